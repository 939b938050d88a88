// The PostgreSQL profile store.
//
// Tables, in the schema "kjobs":
//   schema_version(version)  the layout version, one row.
//   section(id, parent, seq, name, path)
//       One row per level of a section name. The root (id 0, path '') has no
//       parent and is never removed. name is the level as first written; path
//       is, for every level from the top, a TAB and the level with ASCII
//       letters folded to lower case, so that one indexed lookup finds any
//       section. seq orders siblings by creation; a section moved under
//       another parent takes a new one.
//   entry(section, folded, name, value)  the keys of a section.
//   list_value(id, section, value)       the value list of a section, by id.
// Every row but the root holds an entry, a list value or a child: whatever
// empties a row removes it and then its emptied ancestors (Prune), so "the
// row exists" and "the section exists" are the same thing.
//
// Every statement is prepared once per connection and takes its names and
// values as binary bytea parameters; none is ever built from outside input.
//
// Transactions: the first write after a Flush opens one and Flush commits
// it. A failed statement aborts it on the server, so the store rolls back at
// once and refuses every later write until Flush reports kProfileRolledBack:
// a save lands whole or not at all.
//
// Locks: a section lock is the session-level advisory lock of the section's
// key (PgSectionLockKey) on this store's connection, taken with
// pg_try_advisory_lock, which never waits. Between the contexts of this one
// store a table (folded name -> holder) decides; the server decides between
// stores, here or on other machines, and releases every lock of a
// connection that ends. A lock released while writes are pending stays held
// on the server until they are committed or rolled back, so that no other
// machine acts on the section before it can see them.
//
// Connection loss: the call that meets it gives kProfileConnectionLost, and
// the next call reconnects and prepares the statements again. The server
// has rolled back the open transaction, if any: every later write is
// refused until Flush reports kProfileRolledBack. It has also dropped the
// locks: a context that held one finds its writes refused in the same way
// (so nothing decided under a lost lock is committed) until it unlocks the
// section, which succeeds, or locks it again.
#include "stores/pg_profile.h"

#include <libpq-fe.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stores/pg_profile_internal.h"

using kjobs::FoldedName;
using kjobs::IsStoredRadix;
using kjobs::kSectionLockHashKey;
using kjobs::ParseStoredNumber;
using kjobs::SipHash24;
using kjobs::StoredNumberText;
using kjobs::StoredNumberToUShort;

namespace {

constexpr char kSeparator = '\t';

// Open listings, as in every store: at most this many per context and in
// all; a new one pushes out the oldest.
constexpr std::size_t kCursorsPerContext = 16;
constexpr std::size_t kCursorsPerStore = 4096;

// How long a write waits for a row that another store's open transaction
// holds before it gives up with kProfileBusy. Set only when the connection
// string or the role leaves lock_timeout at its default of 0 (no limit).
constexpr char kLockTimeout[] = "5s";

// The transaction-level advisory lock (two-int4 form, a key space apart from
// the section locks) that serialises creating the schema.
constexpr int kSchemaLockClass = 0x6b6a6f62;  // "kjob"
constexpr int kSchemaLockObject = 1;

constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;

// ---- names ------------------------------------------------------------------

// The path of a section: TAB and the folded level, for each level.
std::string PathOf(std::string_view section) {
  std::string path;
  path.reserve(section.size() + 1);
  path += kSeparator;
  path += FoldedName(section);
  return path;
}

// The level after the last TAB, and everything before it ("" at the top).
std::pair<std::string_view, std::string_view> SplitLast(std::string_view section) {
  std::size_t tab = section.rfind(kSeparator);
  if (tab == std::string_view::npos) return {std::string_view(), section};
  return {section.substr(0, tab), section.substr(tab + 1)};
}

// ---- statements -------------------------------------------------------------

// Paths and folded key names are found through a unique index on their
// SHA-256, since a B-tree cannot index values beyond about 2 kB and names may
// be of any length: the digest finds the row, the comparison makes it exact.
// Two names with one digest would refuse the second; none are known.
#define KJOBS_NAME_IS(column, param) \
  "pg_catalog.sha256(" column ") = pg_catalog.sha256(" param "::bytea) AND " column " = " param

enum Stmt : int {
  kBegin,
  kCommit,
  kRollback,
  kSetLockTimeout,
  kFindSection,
  kAddSection,
  kPutValue,
  kGetValue,
  kDeleteKey,
  kFirstChild,
  kNextChild,
  kDeleteSection,
  kMoveSection,
  kRenameLevel,
  kPruneLock,
  kPruneDelete,
  kPutFirstList,
  kPutNextList,
  kFirstListValue,
  kNextListValue,
  kTryLock,
  kUnlock,
  kStmtCount
};

struct StatementDef {
  Stmt id;
  char const* sql;
  int params;
  Oid types[5];
};

// Index i holds statement i; Impl::Prepare checks the order.
StatementDef const kStatements[kStmtCount] = {
    {kBegin, "BEGIN", 0, {}},
    {kCommit, "COMMIT", 0, {}},
    {kRollback, "ROLLBACK", 0, {}},
    {kSetLockTimeout,
     "SELECT pg_catalog.set_config('lock_timeout', $1, false)"
     " WHERE pg_catalog.current_setting('lock_timeout') = '0'",
     1,
     {kTextOid}},
    // $1 path -> id
    {kFindSection,
     "SELECT id FROM kjobs.section WHERE " KJOBS_NAME_IS("path", "$1"),
     1,
     {kByteaOid}},
    // $1 parent id, $2 name, $3 path -> the id of the row, new or not. Zero
    // rows when a concurrent transaction committed the same path meanwhile
    // (its row is newer than this statement's snapshot): the caller retries.
    {kAddSection,
     "WITH added AS (INSERT INTO kjobs.section (parent, name, path) VALUES ($1, $2, $3)"
     " ON CONFLICT DO NOTHING RETURNING id)"
     " SELECT id FROM added UNION ALL"
     " SELECT id FROM kjobs.section WHERE " KJOBS_NAME_IS("path", "$3"),
     3,
     {kInt8Oid, kByteaOid, kByteaOid}},
    // $1 path, $2 folded key, $3 key, $4 value; no row when the section is not stored.
    {kPutValue,
     "INSERT INTO kjobs.entry (section, folded, name, value)"
     " SELECT id, $2, $3, $4 FROM kjobs.section WHERE " KJOBS_NAME_IS(
         "path", "$1") " ON CONFLICT (section, pg_catalog.sha256(folded)) DO UPDATE SET value = "
                       "EXCLUDED.value",
     4,
     {kByteaOid, kByteaOid, kByteaOid, kByteaOid}},
    // $1 path, $2 folded key -> value
    {kGetValue,
     "SELECT e.value FROM kjobs.section s JOIN kjobs.entry e ON e.section = s.id"
     " WHERE " KJOBS_NAME_IS("s.path", "$1") " AND " KJOBS_NAME_IS("e.folded", "$2"),
     2,
     {kByteaOid, kByteaOid}},
    // $1 path, $2 folded key -> the section's id
    {kDeleteKey,
     "DELETE FROM kjobs.entry e USING kjobs.section s"
     " WHERE e.section = s.id AND " KJOBS_NAME_IS("s.path", "$1") " AND " KJOBS_NAME_IS(
         "e.folded", "$2") " RETURNING s.id",
     2,
     {kByteaOid, kByteaOid}},
    // $1 parent path -> name, seq, parent id of its first child
    {kFirstChild,
     "SELECT c.name, c.seq, p.id FROM kjobs.section p JOIN kjobs.section c ON c.parent = p.id"
     " WHERE " KJOBS_NAME_IS("p.path", "$1") " ORDER BY c.seq LIMIT 1",
     1,
     {kByteaOid}},
    // $1 parent path, $2 parent id, $3 seq given last -> name, seq of the next child
    {kNextChild,
     "SELECT c.name, c.seq FROM kjobs.section p JOIN kjobs.section c ON c.parent = p.id"
     " WHERE " KJOBS_NAME_IS("p.path", "$1") " AND p.id = $2 AND c.seq > $3"
                                             " ORDER BY c.seq LIMIT 1",
     3,
     {kByteaOid, kInt8Oid, kInt8Oid}},
    // $1 path -> parent id; the rows below go with it (ON DELETE CASCADE).
    {kDeleteSection,
     "DELETE FROM kjobs.section WHERE " KJOBS_NAME_IS("path", "$1") " RETURNING parent",
     1,
     {kByteaOid}},
    // $1 old path, $2 new path, $3 new parent id, $4 new level name: moves the
    // section and every row below it.
    {kMoveSection,
     "WITH RECURSIVE top AS (SELECT id FROM kjobs.section WHERE " KJOBS_NAME_IS(
         "path",
         "$1") "),"
               " below (id) AS (SELECT id FROM top UNION ALL"
               " SELECT c.id FROM kjobs.section c JOIN below b ON c.parent = b.id)"
               " UPDATE kjobs.section s SET path = $2 || substring(s.path FROM length($1) + 1),"
               " seq = CASE WHEN s.id = top.id AND s.parent <> $3"
               " THEN pg_catalog.nextval('kjobs.section_seq') ELSE s.seq END,"
               " parent = CASE WHEN s.id = top.id THEN $3 ELSE s.parent END,"
               " name = CASE WHEN s.id = top.id THEN $4 ELSE s.name END"
               " FROM top WHERE s.id IN (SELECT id FROM below)",
     4,
     {kByteaOid, kByteaOid, kInt8Oid, kByteaOid}},
    // $1 path, $2 level name: the stored case of the section's own level.
    {kRenameLevel,
     "UPDATE kjobs.section SET name = $2 WHERE " KJOBS_NAME_IS("path", "$1"),
     2,
     {kByteaOid, kByteaOid}},
    // $1 id. The row lock keeps other transactions from adding below the row
    // until this one ends, so the next statement, with a fresh snapshot,
    // cannot remove a row that another store is filling.
    {kPruneLock, "SELECT parent FROM kjobs.section WHERE id = $1 FOR UPDATE", 1, {kInt8Oid}},
    // $1 id -> parent id, when the row was empty and is gone.
    {kPruneDelete,
     "DELETE FROM kjobs.section s WHERE s.id = $1 AND s.parent IS NOT NULL"
     " AND NOT EXISTS (SELECT 1 FROM kjobs.entry e WHERE e.section = s.id)"
     " AND NOT EXISTS (SELECT 1 FROM kjobs.list_value l WHERE l.section = s.id)"
     " AND NOT EXISTS (SELECT 1 FROM kjobs.section c WHERE c.parent = s.id)"
     " RETURNING s.parent",
     1,
     {kInt8Oid}},
    // $1 path, $2 value; no row when the section is not stored.
    {kPutFirstList,
     "WITH target AS (SELECT id FROM kjobs.section WHERE " KJOBS_NAME_IS(
         "path",
         "$1") "),"
               " cleared AS (DELETE FROM kjobs.list_value WHERE section IN (SELECT id FROM target))"
               " INSERT INTO kjobs.list_value (section, value) SELECT id, $2 FROM target",
     2,
     {kByteaOid, kByteaOid}},
    {kPutNextList,
     "INSERT INTO kjobs.list_value (section, value)"
     " SELECT id, $2 FROM kjobs.section WHERE " KJOBS_NAME_IS("path", "$1"),
     2,
     {kByteaOid, kByteaOid}},
    // $1 path -> value, id, section id of the first list value
    {kFirstListValue,
     "SELECT l.value, l.id, s.id FROM kjobs.section s JOIN kjobs.list_value l ON l.section = s.id"
     " WHERE " KJOBS_NAME_IS("s.path", "$1") " ORDER BY l.id LIMIT 1",
     1,
     {kByteaOid}},
    // $1 path, $2 section id, $3 id given last, $4 values given -> value, id.
    // While the value given last is still stored, the next one after it;
    // once the list was started anew, the one after as many values as were
    // given.
    {kNextListValue,
     "WITH s AS (SELECT id FROM kjobs.section WHERE " KJOBS_NAME_IS(
         "path", "$1") " AND id = $2),"
                       " kept AS (SELECT EXISTS (SELECT 1 FROM kjobs.list_value WHERE id = $3 AND "
                       "section = $2)"
                       " AS yes)"
                       " (SELECT l.value, l.id FROM kjobs.list_value l, s, kept"
                       " WHERE kept.yes AND l.section = s.id AND l.id > $3 ORDER BY l.id LIMIT 1)"
                       " UNION ALL"
                       " (SELECT l.value, l.id FROM kjobs.list_value l, s, kept"
                       " WHERE NOT kept.yes AND l.section = s.id ORDER BY l.id OFFSET $4 LIMIT 1)",
     4,
     {kByteaOid, kInt8Oid, kInt8Oid, kInt8Oid}},
    {kTryLock, "SELECT pg_catalog.pg_try_advisory_lock($1)", 1, {kInt8Oid}},
    {kUnlock, "SELECT pg_catalog.pg_advisory_unlock($1)", 1, {kInt8Oid}},
};

// The layout of version 1, created in one transaction. Constant texts.
char const* const kCreateSchema[] = {
    "CREATE SCHEMA kjobs",
    "CREATE TABLE kjobs.schema_version (version integer NOT NULL)",
    "CREATE SEQUENCE kjobs.section_seq",
    "CREATE TABLE kjobs.section ("
    " id bigserial PRIMARY KEY,"
    " parent bigint REFERENCES kjobs.section (id) ON DELETE CASCADE,"
    " seq bigint NOT NULL DEFAULT pg_catalog.nextval('kjobs.section_seq'),"
    " name bytea NOT NULL,"
    " path bytea NOT NULL,"
    " CHECK ((parent IS NULL) = (id = 0)))",
    "CREATE UNIQUE INDEX section_path ON kjobs.section (pg_catalog.sha256(path))",
    "CREATE INDEX section_children ON kjobs.section (parent, seq)",
    "CREATE TABLE kjobs.entry ("
    " section bigint NOT NULL REFERENCES kjobs.section (id) ON DELETE CASCADE,"
    " folded bytea NOT NULL,"
    " name bytea NOT NULL,"
    " value bytea NOT NULL)",
    "CREATE UNIQUE INDEX entry_key ON kjobs.entry (section, pg_catalog.sha256(folded))",
    "CREATE TABLE kjobs.list_value ("
    " id bigserial PRIMARY KEY,"
    " section bigint NOT NULL REFERENCES kjobs.section (id) ON DELETE CASCADE,"
    " value bytea NOT NULL)",
    "CREATE INDEX list_value_order ON kjobs.list_value (section, id)",
    "INSERT INTO kjobs.section (id, parent, seq, name, path) VALUES (0, NULL, 0, '', '')",
};

// ---- libpq helpers ----------------------------------------------------------

// Up to five parameters of one statement. Bytes point into strings that
// must outlive the call; numbers are kept here as decimal text.
class Params {
 public:
  Params& Bytes(std::string const& bytes) {
    Add(bytes.data(), static_cast<int>(bytes.size()), 1);
    return *this;
  }
  Params& Int(long long value) {
    numbers_[count_] = std::to_string(value);
    Add(numbers_[count_].c_str(), 0, 0);
    return *this;
  }
  Params& Text(char const* text) {
    Add(text, 0, 0);
    return *this;
  }

  int count() const { return count_; }
  char const* const* values() const { return values_; }
  int const* lengths() const { return lengths_; }
  int const* formats() const { return formats_; }

 private:
  void Add(char const* value, int length, int format) {
    values_[count_] = value;
    lengths_[count_] = length;
    formats_[count_] = format;
    ++count_;
  }

  char const* values_[5] = {};
  int lengths_[5] = {};
  int formats_[5] = {};
  std::string numbers_[5];
  int count_ = 0;
};

// Owns one PGresult; columns are read in the binary format.
class Result {
 public:
  Result() = default;
  Result(Result const&) = delete;
  Result& operator=(Result const&) = delete;
  ~Result() { PQclear(res_); }

  void Reset(PGresult* res) {
    PQclear(res_);
    res_ = res;
  }
  PGresult* get() const { return res_; }
  int Rows() const { return PQntuples(res_); }
  long long Affected() const { return std::atoll(PQcmdTuples(res_)); }
  std::string Bytes(int row, int column) const {
    return std::string(PQgetvalue(res_, row, column),
                       static_cast<std::size_t>(PQgetlength(res_, row, column)));
  }
  long long Int8(int row, int column) const {
    if (PQgetlength(res_, row, column) != 8) return 0;
    unsigned char const* p = reinterpret_cast<unsigned char const*>(PQgetvalue(res_, row, column));
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return static_cast<long long>(v);
  }
  bool Bool(int row, int column) const {
    return PQgetlength(res_, row, column) == 1 && PQgetvalue(res_, row, column)[0] != 0;
  }

 private:
  PGresult* res_ = nullptr;
};

bool StartsWith(char const* text, char const* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether a statement's SQLSTATE means the connection is gone.
bool IsConnectionState(char const* state) {
  return state != nullptr && (StartsWith(state, "08") || std::strcmp(state, "57P01") == 0 ||
                              std::strcmp(state, "57P02") == 0 || std::strcmp(state, "57P03") == 0);
}

// The store status of a failed statement's SQLSTATE.
unsigned long StatusOfState(char const* state) {
  if (state == nullptr) return kProfileIoError;
  if (std::strcmp(state, "53100") == 0) return kProfileFull;  // disk_full
  if (StartsWith(state, "53")) return kProfileNoResources;    // memory, connections
  if (std::strcmp(state, "55P03") == 0 ||                     // lock_not_available
      std::strcmp(state, "40P01") == 0 ||                     // deadlock_detected
      std::strcmp(state, "40001") == 0 ||                     // serialization_failure
      std::strcmp(state, "57014") == 0)                       // query_canceled
    return kProfileBusy;
  if (std::strcmp(state, "25006") == 0 || std::strcmp(state, "42501") == 0)  // read-only, denied
    return kProfileReadOnly;
  if (std::strcmp(state, "54000") == 0)
    return kProfileBadArgument;  // a name beyond the index limit
  if (StartsWith(state, "42") || StartsWith(state, "XX")) return kProfileCorrupt;  // layout, damage
  return kProfileIoError;
}

std::string Trimmed(char const* text) {
  std::string out = text != nullptr ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

void IgnoreNotice(void*, char const*) {}

void Assign(QString* out, std::string const& bytes) {
  *out = QString(bytes.data(), bytes.size());
}

}  // namespace

// ---- the lock key ------------------------------------------------------------

// Two different sections may share a key. That can only refuse a lock, never
// grant one section to two holders: the server sees one lock for both, so a
// holder of either keeps every other store from both; within one store the
// table of held sections decides and the shared key is simply held once more.
std::int64_t PgSectionLockKey(std::string_view section) {
  std::string folded = FoldedName(section);
  return static_cast<std::int64_t>(SipHash24(kSectionLockHashKey, folded.data(), folded.size()));
}

// ---- the store ----------------------------------------------------------------

class KJOBS_NO_EXPORT QPgProfile::Impl {
 public:
  Impl() = default;
  Impl(Impl const&) = delete;
  Impl& operator=(Impl const&) = delete;
  ~Impl() {
    if (conn == nullptr) return;
    // Like the other stores, keep what was written; a transaction that
    // failed is already gone.
    if (inTxn && !broken) {
      Result r;
      Exec(kCommit, Params(), &r);
    }
    PQfinish(conn);
  }

  struct Cursor {
    unsigned long context = 0;
    bool isList = false;
    std::string path;     // the listed prefix, or the list's section
    long long rowId = 0;  // the row that path named when the listing began
    long long last = 0;   // the seq (listing) or id (list) of the item given last
    long long given = 0;  // list: values given so far
  };

  std::mutex mutex;
  PGconn* conn = nullptr;
  bool broken = false;    // the connection must be reset before its next use
  bool inTxn = false;     // a transaction is open on the server
  bool poisoned = false;  // writes are refused until Flush reports the loss
  unsigned long nextContext = 1;
  unsigned long nextCursor = 1;
  std::map<unsigned long, Cursor> cursors;                       // by id: oldest first
  std::map<unsigned long, std::deque<unsigned long>> cursorsOf;  // by context, oldest first
  std::map<std::string, unsigned long> locks;                    // folded section -> holder
  std::map<std::int64_t, int> keyUses;                           // key -> sections held under it
  std::set<std::int64_t> pendingRelease;                         // released, awaiting txn end
  std::set<std::pair<unsigned long, std::string>> lostLocks;     // dropped with a connection

  bool KnownContext(unsigned long context) const { return context >= 1 && context < nextContext; }

  // ---- connection -------------------------------------------------------------

  // Prepares every statement on the current connection.
  unsigned long Prepare(std::string* detail) {
    for (int i = 0; i < kStmtCount; ++i) {
      StatementDef const& def = kStatements[i];
      if (def.id != i) return kProfileCorrupt;  // the table is out of order
      Result r;
      r.Reset(PQprepare(conn, Name(def.id).c_str(), def.sql, def.params, def.types));
      if (r.get() == nullptr || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        if (detail != nullptr) *detail = Trimmed(PQerrorMessage(conn));
        return Failed(r.get());
      }
    }
    Result r;
    return Exec(kSetLockTimeout, Params().Text(kLockTimeout), &r);
  }

  // Makes the connection usable: after a loss, resets it and prepares again.
  unsigned long Ready() {
    if (!broken && PQstatus(conn) == CONNECTION_OK) return kProfileOk;
    PQreset(conn);
    if (PQstatus(conn) != CONNECTION_OK) {
      broken = true;
      return kProfileConnectionLost;
    }
    broken = false;
    unsigned long status = Prepare(nullptr);
    if (status != kProfileOk) broken = true;
    return status;
  }

  static std::string Name(int id) { return "kjobs_" + std::to_string(id); }

  // Runs a prepared statement; results in binary.
  unsigned long Exec(Stmt id, Params const& params, Result* out) {
    out->Reset(PQexecPrepared(conn, Name(id).c_str(), params.count(), params.values(),
                              params.lengths(), params.formats(), 1));
    ExecStatusType state = out->get() != nullptr ? PQresultStatus(out->get()) : PGRES_FATAL_ERROR;
    if (state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK) return kProfileOk;
    return Failed(out->get());
  }

  // Accounts for a failed statement and gives its status.
  unsigned long Failed(PGresult const* res) {
    char const* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    if (PQstatus(conn) != CONNECTION_OK || IsConnectionState(state)) {
      Lost();
      return kProfileConnectionLost;
    }
    if (inTxn) Abort();
    return StatusOfState(state);
  }

  // The connection is gone, and with it the transaction and every lock.
  void Lost() {
    if (inTxn) poisoned = true;
    inTxn = false;
    broken = true;
    for (auto const& held : locks) lostLocks.emplace(held.second, held.first);
    locks.clear();
    keyUses.clear();
    pendingRelease.clear();
  }

  // Rolls the open transaction back after a failure inside it.
  void Abort() {
    inTxn = false;
    poisoned = true;
    Result r;
    if (Exec(kRollback, Params(), &r) == kProfileOk) ReleasePending();
  }

  // Releases on the server the locks whose holders let go while the
  // transaction was open.
  void ReleasePending() {
    std::set<std::int64_t> keys;
    keys.swap(pendingRelease);
    for (std::int64_t key : keys) {
      Result r;
      if (Exec(kUnlock, Params().Int(key), &r) != kProfileOk) return;
    }
  }

  // Opens the transaction of the writes to come.
  unsigned long BeginWrite(unsigned long context) {
    if (poisoned) return kProfileRolledBack;
    auto lost = lostLocks.lower_bound({context, std::string()});
    if (lost != lostLocks.end() && lost->first == context) {
      // This context still counts on a lock that went with a connection:
      // whatever it writes now was decided without that lock.
      if (inTxn) {
        Abort();
      } else {
        poisoned = true;
      }
      return kProfileRolledBack;
    }
    unsigned long status = Ready();
    if (status != kProfileOk || inTxn) return status;
    Result r;
    status = Exec(kBegin, Params(), &r);
    if (status == kProfileOk) inTxn = true;
    return status;
  }

  // ---- sections -----------------------------------------------------------------

  // The id of a stored section, 0 (the root) for "", -1 when not stored.
  unsigned long FindSection(std::string_view section, long long* id) {
    *id = 0;
    if (section.empty()) return kProfileOk;
    Result r;
    std::string path = PathOf(section);
    unsigned long status = Exec(kFindSection, Params().Bytes(path), &r);
    if (status != kProfileOk) return status;
    *id = r.Rows() == 1 ? r.Int8(0, 0) : -1;
    return kProfileOk;
  }

  // The id of a section, creating the missing levels ("" is the root).
  unsigned long EnsureSection(std::string_view section, long long* id) {
    unsigned long status = FindSection(section, id);
    if (status != kProfileOk || *id >= 0) return status;
    long long parent = 0;
    std::string path;
    std::size_t start = 0;
    for (;;) {
      std::size_t tab = section.find(kSeparator, start);
      std::string name(
          section.substr(start, tab == std::string_view::npos ? section.npos : tab - start));
      path += kSeparator;
      path += FoldedName(name);
      Result r;
      status = Exec(kAddSection, Params().Int(parent).Bytes(name).Bytes(path), &r);
      if (status == kProfileOk && r.Rows() == 0) {
        status = Exec(kAddSection, Params().Int(parent).Bytes(name).Bytes(path), &r);
      }
      if (status != kProfileOk) return status;
      if (r.Rows() != 1) return Unexpected();
      parent = r.Int8(0, 0);
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    *id = parent;
    return kProfileOk;
  }

  // Removes the row id and then its ancestors for as long as they are empty.
  unsigned long Prune(long long id) {
    while (id > 0) {
      Result lock;
      unsigned long status = Exec(kPruneLock, Params().Int(id), &lock);
      if (status != kProfileOk || lock.Rows() == 0) return status;
      Result gone;
      status = Exec(kPruneDelete, Params().Int(id), &gone);
      if (status != kProfileOk || gone.Rows() == 0) return status;
      id = gone.Int8(0, 0);
    }
    return kProfileOk;
  }

  // A write that the server accepted but that did not do what it must: the
  // transaction cannot be trusted any more.
  unsigned long Unexpected() {
    if (inTxn) Abort();
    return kProfileIoError;
  }

  // Runs a statement that touches one stored section and reports its rows;
  // when the section is not stored, creates it and runs the statement again.
  unsigned long WriteInto(std::string_view section, Stmt id, Params const& params) {
    Result r;
    unsigned long status = Exec(id, params, &r);
    if (status != kProfileOk || r.Affected() == 1) return status;
    long long row = 0;
    status = EnsureSection(section, &row);
    if (status != kProfileOk) return status;
    status = Exec(id, params, &r);
    if (status != kProfileOk) return status;
    return r.Affected() == 1 ? kProfileOk : Unexpected();
  }

  unsigned long PutKey(std::string const& section, std::string const& key, std::string const& value,
                       unsigned long context) {
    unsigned long status = BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section);
    std::string folded = FoldedName(key);
    return WriteInto(section, kPutValue,
                     Params().Bytes(path).Bytes(folded).Bytes(key).Bytes(value));
  }

  // The stored text of a key into *value.
  unsigned long GetKey(std::string const& section, std::string const& key, std::string* value) {
    unsigned long status = Ready();
    if (status != kProfileOk) return status;
    std::string path = PathOf(section);
    std::string folded = FoldedName(key);
    Result r;
    status = Exec(kGetValue, Params().Bytes(path).Bytes(folded), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) return kProfileNotFound;
    *value = r.Bytes(0, 0);
    return kProfileOk;
  }

  unsigned long GetNumber(std::string const& section, std::string const& key, unsigned int radix,
                          long* value) {
    std::string text;
    unsigned long status = GetKey(section, key, &text);
    if (status != kProfileOk) return status;
    return ParseStoredNumber(text, radix, value) ? kProfileOk : kProfileBadValue;
  }

  unsigned long PutList(std::string const& section, std::string const& value, bool first,
                        unsigned long context) {
    unsigned long status = BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section);
    return WriteInto(section, first ? kPutFirstList : kPutNextList,
                     Params().Bytes(path).Bytes(value));
  }

  unsigned long Rename(std::string const& from, std::string const& to, unsigned long context) {
    unsigned long status = BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string fromPath = PathOf(from);
    std::string toPath = PathOf(to);
    long long node = 0;
    status = FindSection(from, &node);
    if (status != kProfileOk) return status;
    if (node < 0) return kProfileNotFound;
    std::string name(SplitLast(to).second);
    if (fromPath == toPath) {
      // The same section: only the stored case of its own level changes.
      Result r;
      return Exec(kRenameLevel, Params().Bytes(fromPath).Bytes(name), &r);
    }
    if (toPath.compare(0, fromPath.size(), fromPath) == 0 && toPath[fromPath.size()] == kSeparator)
      return kProfileBadArgument;  // into its own subtree
    long long existing = 0;
    status = FindSection(to, &existing);
    if (status != kProfileOk) return status;
    if (existing >= 0) return kProfileExists;
    long long oldParent = 0;
    status = FindSection(SplitLast(from).first, &oldParent);
    if (status != kProfileOk) return status;
    long long newParent = 0;
    status = EnsureSection(SplitLast(to).first, &newParent);
    if (status != kProfileOk) return status;
    Result r;
    status =
        Exec(kMoveSection, Params().Bytes(fromPath).Bytes(toPath).Int(newParent).Bytes(name), &r);
    if (status != kProfileOk) return status;
    return oldParent != newParent ? Prune(oldParent) : kProfileOk;
  }

  // ---- cursors --------------------------------------------------------------------

  void CloseCursor(unsigned long id) {
    auto it = cursors.find(id);
    if (it == cursors.end()) return;
    auto owner = cursorsOf.find(it->second.context);
    std::deque<unsigned long>& ids = owner->second;
    for (auto at = ids.begin(); at != ids.end(); ++at) {
      if (*at == id) {
        ids.erase(at);
        break;
      }
    }
    if (ids.empty()) cursorsOf.erase(owner);
    cursors.erase(it);
  }

  unsigned long OpenCursor(Cursor cursor) {
    if (cursors.size() >= kCursorsPerStore) CloseCursor(cursors.begin()->first);
    auto owner = cursorsOf.find(cursor.context);
    if (owner != cursorsOf.end() && owner->second.size() >= kCursorsPerContext)
      CloseCursor(owner->second.front());
    unsigned long id = nextCursor++;
    cursorsOf[cursor.context].push_back(id);
    cursors.emplace(id, std::move(cursor));
    return id;
  }

  Cursor* FindCursor(unsigned long id, unsigned long context, bool isList) {
    auto it = cursors.find(id);
    if (it == cursors.end() || it->second.context != context || it->second.isList != isList)
      return nullptr;
    return &it->second;
  }

  // ---- locks ------------------------------------------------------------------------

  unsigned long Lock(std::string const& folded, unsigned long context) {
    auto held = locks.find(folded);
    if (held != locks.end()) return held->second == context ? kProfileOk : kProfileLocked;
    std::int64_t key = PgSectionLockKey(folded);
    if (keyUses.count(key) == 0 && pendingRelease.count(key) == 0) {
      unsigned long status = Ready();
      if (status != kProfileOk) return status;
      Result r;
      status = Exec(kTryLock, Params().Int(key), &r);
      if (status != kProfileOk) return status;
      if (r.Rows() != 1 || !r.Bool(0, 0)) return kProfileLocked;
    }
    pendingRelease.erase(key);
    ++keyUses[key];
    locks.emplace(folded, context);
    lostLocks.erase({context, folded});
    return kProfileOk;
  }

  unsigned long Unlock(std::string const& folded, unsigned long context) {
    auto held = locks.find(folded);
    if (held == locks.end() || held->second != context) {
      // A lock that went with a lost connection is released already.
      return lostLocks.erase({context, folded}) != 0 ? kProfileOk : kProfileNotLocked;
    }
    locks.erase(held);
    std::int64_t key = PgSectionLockKey(folded);
    auto uses = keyUses.find(key);
    if (--uses->second > 0) return kProfileOk;
    keyUses.erase(uses);
    if (inTxn) {
      pendingRelease.insert(key);
      return kProfileOk;
    }
    Result r;
    Exec(kUnlock, Params().Int(key), &r);  // a lost connection released it too
    return kProfileOk;
  }
};

// ---- construction ----------------------------------------------------------------

namespace {

// Creates the schema when it is missing and checks its version. On failure
// sets *error.
bool SetUpSchema(PGconn* conn, std::string* error) {
  auto run = [&](char const* sql, Params const& params, Result* r) {
    r->Reset(PQexecParams(conn, sql, params.count(), nullptr, params.values(), params.lengths(),
                          params.formats(), 0));
    ExecStatusType state = r->get() != nullptr ? PQresultStatus(r->get()) : PGRES_FATAL_ERROR;
    return state == PGRES_COMMAND_OK || state == PGRES_TUPLES_OK;
  };
  // Reads the catalog as tables, not through the backend's name cache: a
  // backend that waited for the creation lock may not have taken in yet the
  // schema that another one committed meanwhile.
  auto present = [&](Result* r) {
    return run("SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class c"
               " JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
               " WHERE n.nspname = 'kjobs' AND c.relname = 'schema_version')",
               Params(), r) &&
           r->Rows() == 1 && std::strcmp(PQgetvalue(r->get(), 0, 0), "t") == 0;
  };
  Result r;
  if (!present(&r)) {
    if (r.get() == nullptr || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
      *error = "cannot read the profile server's catalog: " + Trimmed(PQerrorMessage(conn));
      return false;
    }
    // Creators on other machines wait here for each other; the one that comes
    // second finds the schema made.
    bool made = run("BEGIN", Params(), &r) &&
                run("SELECT pg_catalog.pg_advisory_xact_lock($1::int4, $2::int4)",
                    Params().Int(kSchemaLockClass).Int(kSchemaLockObject), &r);
    if (made && !present(&r)) {
      for (char const* sql : kCreateSchema) {
        made = made && run(sql, Params(), &r);
      }
      std::string version = std::to_string(kPgProfileSchemaVersion);
      made = made && run("INSERT INTO kjobs.schema_version (version) VALUES ($1::int4)",
                         Params().Text(version.c_str()), &r);
    }
    if (!made) {
      *error = "cannot create the schema \"kjobs\" on the profile server: " +
               Trimmed(PQerrorMessage(conn));
      run("ROLLBACK", Params(), &r);
      return false;
    }
    if (!run("COMMIT", Params(), &r)) {
      *error = "cannot create the schema \"kjobs\" on the profile server: " +
               Trimmed(PQerrorMessage(conn));
      return false;
    }
  }
  if (!run("SELECT max(version) FROM kjobs.schema_version", Params(), &r) || r.Rows() != 1 ||
      PQgetisnull(r.get(), 0, 0)) {
    *error = "the schema \"kjobs\" on the profile server is not a kjobs profile: " +
             (r.get() != nullptr && PQresultStatus(r.get()) != PGRES_TUPLES_OK
                  ? Trimmed(PQerrorMessage(conn))
                  : std::string("it records no layout version"));
    return false;
  }
  long version = std::atol(PQgetvalue(r.get(), 0, 0));
  if (version > kPgProfileSchemaVersion) {
    *error = "the profile on the server has layout version " + std::to_string(version) +
             ", newer than this kjobs reads (" + std::to_string(kPgProfileSchemaVersion) +
             "): use a newer kjobs";
    return false;
  }
  return true;
}

}  // namespace

QPgProfile::QPgProfile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

QPgProfile::~QPgProfile() = default;

bool QPgProfile::IsConnectionUri(std::string const& text) {
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

std::unique_ptr<QPgProfile> QPgProfile::Open(std::string const& conninfo, std::string* error) {
  std::string scratch;
  std::string& why = error != nullptr ? *error : scratch;
  why.clear();
  try {
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    if (options == nullptr) {
      why = "the profile connection string is not valid: " +
            (parseError != nullptr ? Trimmed(parseError) : std::string("out of memory"));
      PQfreemem(parseError);
      return nullptr;
    }
    PQconninfoFree(options);

    char const* const keys[] = {"dbname", "fallback_application_name", nullptr};
    char const* const values[] = {conninfo.c_str(), "kjobs", nullptr};
    auto impl = std::make_unique<Impl>();
    impl->conn = PQconnectdbParams(keys, values, 1);
    if (impl->conn == nullptr) {
      why = "cannot connect to the profile server: out of memory";
      return nullptr;
    }
    PQsetNoticeProcessor(impl->conn, IgnoreNotice, nullptr);
    if (PQstatus(impl->conn) != CONNECTION_OK) {
      std::string detail = Trimmed(PQerrorMessage(impl->conn));
      if (PQconnectionNeedsPassword(impl->conn)) {
        why = "the profile server asks for a password and none was given: " + detail;
      } else {
        switch (PQpingParams(keys, values, 1)) {
          case PQPING_OK:
            why = "the profile server refused the login: " + detail;
            break;
          case PQPING_REJECT:
            why = "the profile server accepts no connections now: " + detail;
            break;
          case PQPING_NO_RESPONSE:
            why = "cannot reach the profile server: " + detail;
            break;
          default:
            why = "cannot connect to the profile server: " + detail;
            break;
        }
      }
      return nullptr;
    }
    if (!SetUpSchema(impl->conn, &why)) return nullptr;
    std::string detail;
    if (impl->Prepare(&detail) != kProfileOk) {
      why = "the schema \"kjobs\" on the profile server is not a kjobs profile: " + detail;
      return nullptr;
    }
    return std::unique_ptr<QPgProfile>(new QPgProfile(std::move(impl)));
  } catch (std::bad_alloc const&) {
    why = "cannot open the profile: out of memory";
    return nullptr;
  }
}

// ---- operations --------------------------------------------------------------------

namespace {

// Runs one operation under the store's mutex; running out of memory becomes
// kProfileNoResources, so nothing escapes the library.
template <typename F>
unsigned long Guarded(std::mutex& mutex, F&& body) {
  std::lock_guard<std::mutex> hold(mutex);
  try {
    return body();
  } catch (std::bad_alloc const&) {
    return kProfileNoResources;
  } catch (std::length_error const&) {
    return kProfileNoResources;
  }
}

}  // namespace

unsigned long QPgProfile::Flush() {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    if (s.poisoned) {
      s.poisoned = false;
      return kProfileRolledBack;
    }
    if (!s.inTxn) return kProfileOk;
    Result r;
    unsigned long status = s.Exec(kCommit, Params(), &r);
    if (status == kProfileOk) {
      s.inTxn = false;
      s.ReleasePending();
      return kProfileOk;
    }
    // A refused commit rolled everything back, and a commit that met a lost
    // connection may or may not have landed: either way the transaction is
    // over, and its status says what became of it.
    s.poisoned = false;
    return status;
  });
}

unsigned long QPgProfile::GetContext(unsigned long* context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (context == nullptr) return kProfileBadArgument;
    if (impl_->nextContext > UINT32_MAX) return kProfileNoResources;
    *context = impl_->nextContext++;
    return kProfileOk;
  });
}

unsigned long QPgProfile::LockSection(QString const& section, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    return impl_->Lock(FoldedName(section.Str()), context);
  });
}

unsigned long QPgProfile::UnlockSection(QString const& section, QProfileTime* stamp,
                                        unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    unsigned long status = impl_->Unlock(FoldedName(section.Str()), context);
    if (status == kProfileOk && stamp != nullptr)
      stamp->secondsSinceEpoch = static_cast<long long>(std::time(nullptr));
    return status;
  });
}

unsigned long QPgProfile::SectionExists(QString const& section, int* exists,
                                        unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty() || exists == nullptr)
      return kProfileBadArgument;
    unsigned long status = impl_->Ready();
    if (status != kProfileOk) return status;
    long long id = 0;
    status = impl_->FindSection(section.Str(), &id);
    if (status == kProfileOk) *exists = id >= 0 ? 1 : 0;
    return status;
  });
}

unsigned long QPgProfile::PutString(QString const& section, QString const& key,
                                    QString const& value, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    return impl_->PutKey(section.Str(), key.Str(), value.Str(), context);
  });
}

unsigned long QPgProfile::GetString(QString const& section, QString const& key, QString* value,
                                    unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty() || value == nullptr)
      return kProfileBadArgument;
    std::string text;
    unsigned long status = impl_->GetKey(section.Str(), key.Str(), &text);
    if (status == kProfileOk) Assign(value, text);
    return status;
  });
}

unsigned long QPgProfile::PutLong(QString const& section, QString const& key, long value,
                                  unsigned int radix, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty() || !IsStoredRadix(radix))
      return kProfileBadArgument;
    return impl_->PutKey(section.Str(), key.Str(), StoredNumberText(value, radix), context);
  });
}

unsigned long QPgProfile::GetLong(QString const& section, QString const& key, long* value,
                                  unsigned int radix, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty() || value == nullptr ||
        !IsStoredRadix(radix))
      return kProfileBadArgument;
    return impl_->GetNumber(section.Str(), key.Str(), radix, value);
  });
}

unsigned long QPgProfile::GetUShort(QString const& section, QString const& key,
                                    unsigned short* value, unsigned int radix,
                                    unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty() || value == nullptr ||
        !IsStoredRadix(radix))
      return kProfileBadArgument;
    long number = 0;
    unsigned long status = impl_->GetNumber(section.Str(), key.Str(), radix, &number);
    if (status != kProfileOk) return status;
    return StoredNumberToUShort(number, value);
  });
}

unsigned long QPgProfile::GetBool(QString const& section, QString const& key, int* value,
                                  unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty() || value == nullptr)
      return kProfileBadArgument;
    long number = 0;
    unsigned long status = impl_->GetNumber(section.Str(), key.Str(), 10, &number);
    if (status != kProfileOk) return status;
    *value = number != 0 ? 1 : 0;
    return kProfileOk;
  });
}

unsigned long QPgProfile::GetFirstSection(QString const& prefix, QString* name,
                                          unsigned long* cursor, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.KnownContext(context) || name == nullptr || cursor == nullptr)
      return kProfileBadArgument;
    unsigned long status = s.Ready();
    if (status != kProfileOk) return status;
    std::string path = prefix.IsEmpty() ? std::string() : PathOf(prefix.Str());
    Result r;
    status = s.Exec(kFirstChild, Params().Bytes(path), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) return kProfileEndOfList;
    Impl::Cursor state;
    state.context = context;
    state.path = std::move(path);
    state.last = r.Int8(0, 1);
    state.rowId = r.Int8(0, 2);
    QString text;
    Assign(&text, r.Bytes(0, 0));
    *cursor = s.OpenCursor(std::move(state));
    *name = std::move(text);
    return kProfileOk;
  });
}

unsigned long QPgProfile::GetNextSection(QString* name, unsigned long* cursor,
                                         unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.KnownContext(context) || name == nullptr || cursor == nullptr)
      return kProfileBadArgument;
    Impl::Cursor* state = s.FindCursor(*cursor, context, false);
    if (state == nullptr) return kProfileBadCursor;
    unsigned long status = s.Ready();
    if (status != kProfileOk) return status;
    Result r;
    status = s.Exec(kNextChild, Params().Bytes(state->path).Int(state->rowId).Int(state->last), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) {
      s.CloseCursor(*cursor);
      return kProfileEndOfList;
    }
    Assign(name, r.Bytes(0, 0));
    state->last = r.Int8(0, 1);
    return kProfileOk;
  });
}

unsigned long QPgProfile::PutFirstListValue(QString const& section, QString const& value,
                                            unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    return impl_->PutList(section.Str(), value.Str(), true, context);
  });
}

unsigned long QPgProfile::PutNextListValue(QString const& section, QString const& value,
                                           unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    return impl_->PutList(section.Str(), value.Str(), false, context);
  });
}

unsigned long QPgProfile::GetFirstListValue(QString const& section, QString* value,
                                            unsigned long* cursor, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.KnownContext(context) || section.IsEmpty() || value == nullptr || cursor == nullptr)
      return kProfileBadArgument;
    unsigned long status = s.Ready();
    if (status != kProfileOk) return status;
    std::string path = PathOf(section.Str());
    Result r;
    status = s.Exec(kFirstListValue, Params().Bytes(path), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) return kProfileEndOfList;
    Impl::Cursor state;
    state.context = context;
    state.isList = true;
    state.path = std::move(path);
    state.last = r.Int8(0, 1);
    state.rowId = r.Int8(0, 2);
    state.given = 1;
    QString text;
    Assign(&text, r.Bytes(0, 0));
    *cursor = s.OpenCursor(std::move(state));
    *value = std::move(text);
    return kProfileOk;
  });
}

unsigned long QPgProfile::GetNextListValue(QString* value, unsigned long* cursor,
                                           unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.KnownContext(context) || value == nullptr || cursor == nullptr)
      return kProfileBadArgument;
    Impl::Cursor* state = s.FindCursor(*cursor, context, true);
    if (state == nullptr) return kProfileBadCursor;
    unsigned long status = s.Ready();
    if (status != kProfileOk) return status;
    Result r;
    status = s.Exec(
        kNextListValue,
        Params().Bytes(state->path).Int(state->rowId).Int(state->last).Int(state->given), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) {
      s.CloseCursor(*cursor);
      return kProfileEndOfList;
    }
    Assign(value, r.Bytes(0, 0));
    state->last = r.Int8(0, 1);
    ++state->given;
    return kProfileOk;
  });
}

unsigned long QPgProfile::DeleteSection(QString const& section, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    unsigned long status = s.BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section.Str());
    Result r;
    status = s.Exec(kDeleteSection, Params().Bytes(path), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) return kProfileNotFound;
    return s.Prune(r.Int8(0, 0));
  });
}

unsigned long QPgProfile::RenameSection(QString const& oldSection, QString const& newSection,
                                        unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || oldSection.IsEmpty() || newSection.IsEmpty())
      return kProfileBadArgument;
    return impl_->Rename(oldSection.Str(), newSection.Str(), context);
  });
}

unsigned long QPgProfile::DeleteKey(QString const& section, QString const& key,
                                    unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    unsigned long status = s.BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section.Str());
    std::string folded = FoldedName(key.Str());
    Result r;
    status = s.Exec(kDeleteKey, Params().Bytes(path).Bytes(folded), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) return kProfileNotFound;
    return s.Prune(r.Int8(0, 0));
  });
}

int QPgProfile::ServerProcessId() {
  std::lock_guard<std::mutex> hold(impl_->mutex);
  if (impl_->broken || PQstatus(impl_->conn) != CONNECTION_OK) return 0;
  return PQbackendPID(impl_->conn);
}
