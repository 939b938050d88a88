// The SQLite store's schema, statement texts and status mapping.
#include "stores/sqlite_statements_internal.h"

#include "outside/profile_status.h"

namespace kjobs::detail {

char const kSqliteSchema[] =
    "CREATE TABLE sections("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER REFERENCES sections(id) ON DELETE CASCADE,"
    "  folded TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  UNIQUE(parent, folded));"
    "CREATE INDEX sections_in_order ON sections(parent, seq);"
    "CREATE TABLE keys("
    "  section INTEGER NOT NULL REFERENCES sections(id) ON DELETE CASCADE,"
    "  folded TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  value TEXT NOT NULL,"
    "  PRIMARY KEY(section, folded)) WITHOUT ROWID;"
    "CREATE TABLE list_values("
    "  section INTEGER NOT NULL REFERENCES sections(id) ON DELETE CASCADE,"
    "  pos INTEGER NOT NULL,"
    "  value TEXT NOT NULL,"
    "  PRIMARY KEY(section, pos)) WITHOUT ROWID;"
    "INSERT INTO sections(id, parent, folded, name, seq) VALUES(0, NULL, '', '', 0);"
    "PRAGMA application_id = 1802137442;"  // kSqliteApplicationId
    "PRAGMA user_version = 2;";            // kSqliteSchemaVersion

namespace {

char const* const kSqlText[kSqlCount] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "PRAGMA data_version",
    "SELECT id FROM sections WHERE parent = ?1 AND folded = ?2",
    // seq: the id the row is given, or after the last sibling if that is higher.
    "INSERT INTO sections(parent, folded, name, seq) VALUES(?1, ?2, ?3,"
    " max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'sections'), 0),"
    " ifnull((SELECT max(seq) FROM sections WHERE parent = ?1), 0)) + 1)",
    "SELECT name, seq FROM sections WHERE parent = ?1 AND seq > ?2 ORDER BY seq LIMIT 1",
    "DELETE FROM sections WHERE id = ?1 RETURNING parent",
    "INSERT INTO temp.doomed(id) WITH RECURSIVE below(id) AS ("
    " SELECT ?1 UNION ALL SELECT s.id FROM sections s JOIN below ON s.parent = below.id)"
    " SELECT id FROM below",
    "DELETE FROM keys WHERE section IN (SELECT id FROM temp.doomed)",
    "DELETE FROM list_values WHERE section IN (SELECT id FROM temp.doomed)",
    "DELETE FROM sections WHERE id IN (SELECT id FROM temp.doomed) AND id <> ?1",
    "DELETE FROM temp.doomed",
    "DELETE FROM sections WHERE id = ?1 AND id <> 0"
    " AND NOT EXISTS (SELECT 1 FROM keys WHERE section = ?1)"
    " AND NOT EXISTS (SELECT 1 FROM list_values WHERE section = ?1)"
    " AND NOT EXISTS (SELECT 1 FROM sections WHERE parent = ?1) RETURNING parent",
    // A section renamed under the same parent keeps its place; one moved
    // elsewhere comes last among its new siblings, with ?5, a number taken
    // from the id sequence (kReserveSeq).
    "UPDATE sections SET folded = ?3, name = ?4, seq = CASE WHEN parent = ?2 THEN seq ELSE"
    " max(?5, (SELECT ifnull(max(seq), 0) + 1 FROM sections WHERE parent = ?2)) END,"
    " parent = ?2 WHERE id = ?1",
    "UPDATE sqlite_sequence SET seq = seq + 1 WHERE name = 'sections' RETURNING seq",
    "UPDATE sections SET name = ?2 WHERE id = ?1",
    "SELECT value FROM keys WHERE section = ?1 AND folded = ?2",
    ("INSERT INTO keys(section, folded, name, value) VALUES(?1, ?2, ?3, ?4)"
     " ON CONFLICT(section, folded) DO UPDATE SET value = excluded.value"),
    "DELETE FROM keys WHERE section = ?1 AND folded = ?2",
    "DELETE FROM list_values WHERE section = ?1",
    "SELECT ifnull(max(pos), 0) FROM list_values WHERE section = ?1",
    "INSERT INTO list_values(section, pos, value) VALUES(?1, ?2, ?3)",
    "SELECT pos, value FROM list_values WHERE section = ?1 AND pos > ?2 ORDER BY pos LIMIT 1",
    "SELECT s.name, k.value FROM sections s"
    " LEFT JOIN keys k ON k.section = s.id AND k.folded = ?2"
    " WHERE s.parent = ?1 ORDER BY s.seq",
    "SELECT folded, value FROM keys WHERE section = ?1 ORDER BY folded",
    // Each child's keys follow one another, a child without keys once with
    // NULLs. Ordering by k.folded too would sort every child's keys in a
    // temporary tree; they come in the key's primary order anyway, and the
    // reader checks that.
    "SELECT s.id, s.name, k.folded, k.value FROM sections s"
    " LEFT JOIN keys k ON k.section = s.id"
    " WHERE s.parent = ?1 ORDER BY s.seq",
    // Answered from the (parent, folded) index alone: no row of the table
    // itself is read.
    "SELECT folded FROM sections WHERE parent = ?1 ORDER BY folded",
};

}  // namespace

// On failure the statements already made stay in stmts_ for Finalize, and the rest stay null. A
// second call needs a Finalize first, or the old handles are overwritten and lost.
int SqliteStatements::Prepare(sqlite3* db) {
  // Comes before the loop because the statements that name temp.doomed fail to compile while the
  // table is missing.
  int const made = sqlite3_exec(
      db, "CREATE TEMP TABLE IF NOT EXISTS doomed(id INTEGER PRIMARY KEY)",
      nullptr, nullptr, nullptr);
  if (made != SQLITE_OK) return made;
  for (int i = 0; i < kSqlCount; ++i) {
    int const rc =
        sqlite3_prepare_v3(db, kSqlText[i], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[i], nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

// Must run before the connection is closed, since sqlite3_close refuses while statements remain.
// Finalizing null does nothing, so the destructor may follow an explicit call.
void SqliteStatements::Finalize() {
  for (sqlite3_stmt*& stmt : stmts_) {
    sqlite3_finalize(stmt);
    stmt = nullptr;
  }
}

std::string Use::Text(int column) const {
  std::string text;
  TextInto(column, &text);
  return text;
}

void Use::TextInto(int column, std::string* out) const {
  // The text is fetched before its length because this call may convert the value, and
  // sqlite3_column_bytes then counts the converted bytes. The pointer lasts only until the next
  // step or reset, hence the copy.
  auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(stmt_, column));
  // An SQL NULL gives a null pointer and length 0, which becomes an empty string. The explicit
  // length keeps embedded zero bytes.
  out->assign(text != nullptr ? text : "",
              static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

unsigned long StatusOfSqlite(int rc) {
  // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
  // which is SQLITE_BUSY.
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kProfileOk;
    case SQLITE_FULL:
      return kProfileFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kProfileBusy;
    case SQLITE_READONLY:
      return kProfileReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      return kProfileCorrupt;
    case SQLITE_NOMEM:
      return kProfileNoResources;
    // These two come from the values or indexes of a call, not from the file, so the batch
    // survives them.
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
      return kProfileBadArgument;
    default:  // SQLITE_IOERR_*, SQLITE_CANTOPEN, SQLITE_PROTOCOL, ...
      // Needs the whole rc, because the low byte of SQLITE_IOERR_NOMEM is plain SQLITE_IOERR.
      return rc == SQLITE_IOERR_NOMEM ? kProfileNoResources : kProfileIoError;
  }
}

bool IsStorageFailure(unsigned long status) {
  return status == kProfileIoError || status == kProfileFull || status == kProfileBusy ||
         status == kProfileReadOnly || status == kProfileCorrupt || status == kProfileNoResources;
}

}  // namespace kjobs::detail
