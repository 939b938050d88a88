// The layout of a PostgreSQL profile: the statements of the store and the
// set-up of the schema "kjobs".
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
// empties a row removes it and then its emptied ancestors (the store's
// Prune), so "the row exists" and "the section exists" are the same thing.
//
// Every statement takes its names and values as binary bytea parameters;
// none is ever built from outside input.
#include "stores/pg_schema_internal.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "stores/pg_connection_internal.h"
#include "stores/pg_profile.h"
#include "stores/pg_schedule_notice_internal.h"

namespace kjobs {
namespace pg {

namespace {

// The transaction-level advisory lock (two-int4 form, a key space apart from
// the section locks) that serialises creating the schema.
constexpr int kSchemaLockClass = 0x6b6a6f62;  // "kjob"
constexpr int kSchemaLockObject = 1;

constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;
constexpr Oid kByteaArrayOid = 1001;
constexpr Oid kInt8ArrayOid = 1016;

// Paths and folded key names are found through a unique index on their
// SHA-256, since a B-tree cannot index values beyond about 2 kB and names may
// be of any length: the digest finds the row, the comparison makes it exact.
// Two names with one digest would refuse the second; none are known.
#define KJOBS_NAME_IS(column, param) \
  "pg_catalog.sha256(" column ") = pg_catalog.sha256(" param "::bytea) AND " column " = " param

// Index i holds statement i (checked below).
constexpr StatementDef kStatements[kStmtCount] = {
    {kBegin, "BEGIN", 0, {}},
    {kCommit, "COMMIT", 0, {}},
    {kRollback, "ROLLBACK", 0, {}},
    {kSetLockTimeout,
     "SELECT pg_catalog.set_config('lock_timeout', $1, false)"
     " WHERE pg_catalog.current_setting('lock_timeout') = '0'",
     1,
     {kTextOid}},
    // Every statement here finds its rows through an index. A planner that
    // misjudges the size of a recursive tree (kReadSubtree) or of a fresh
    // table must not scan a whole table instead: a session's read on a large
    // profile would read every key and value of the profile.
    // Nor is a statement compiled to machine code: the planner's guesses of
    // a recursive tree's size are far too large, and the compiling alone
    // would cost more than the statement.
    {kPreferIndexes,
     "SELECT pg_catalog.set_config('enable_seqscan', 'off', false),"
     " pg_catalog.set_config('jit', 'off', false)",
     0,
     {}},
    {kTransactionId, "SELECT pg_catalog.txid_current()", 0, {}},
    // $1 a transaction id -> 'committed', 'aborted', 'in progress', or no
    // value when the server no longer knows it.
    {kTransactionStatus, "SELECT pg_catalog.txid_status($1)", 1, {kInt8Oid}},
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
    // $1 path -> every section, key and list value of the section and all
    // below it, in one statement and so as of one commit: a section as
    // (0, id, parent, seq, name, path), a key as (1, section, 0, 0, folded
    // name, value), a list value as (2, section, id, 0, NULL, value).
    {kReadSubtree,
     "WITH RECURSIVE tree AS (SELECT id, parent, seq, name, path FROM kjobs.section"
     " WHERE " KJOBS_NAME_IS("path", "$1")
     " UNION ALL SELECT c.id, c.parent, c.seq, c.name, c.path"
     " FROM kjobs.section c JOIN tree t ON c.parent = t.id)"
     " SELECT 0::int8, id, parent, seq, name, path FROM tree"
     // Keys and values by the ids of the tree, through their indexes,
     // whatever the planner guesses of the tree's size.
     " UNION ALL SELECT 1::int8, e.section, 0::int8, 0::int8, e.folded, e.value FROM kjobs.entry e"
     " WHERE e.section = ANY (ARRAY(SELECT id FROM tree))"
     " UNION ALL SELECT 2::int8, l.section, l.id, 0::int8, NULL::bytea, l.value"
     " FROM kjobs.list_value l WHERE l.section = ANY (ARRAY(SELECT id FROM tree))",
     1,
     {kByteaOid}},
    // $1 how many -> that many new section ids, for rows this store makes
    // with ids of its own choosing (sections made inside a batch of writes).
    {kReserveIds,
     "SELECT pg_catalog.nextval(pg_catalog.pg_get_serial_sequence('kjobs.section', 'id'))"
     " FROM pg_catalog.generate_series(1, $1)",
     1,
     {kInt8Oid}},
    // The writes of a batch, many rows a statement, in the order given (ids
    // and seqs come from their sequences row by row).
    // $1 ids, $2 parent ids, $3 names, $4 paths: sections not stored before.
    {kInsertSections,
     "INSERT INTO kjobs.section (id, parent, name, path)"
     " SELECT i, p, n, a FROM ROWS FROM (pg_catalog.unnest($1), pg_catalog.unnest($2),"
     " pg_catalog.unnest($3), pg_catalog.unnest($4)) WITH ORDINALITY AS u(i, p, n, a, o)"
     " ORDER BY o",
     4,
     {kInt8ArrayOid, kInt8ArrayOid, kByteaArrayOid, kByteaArrayOid}},
    // $1 section ids, $2 folded keys, $3 keys, $4 values; no key twice.
    {kPutValuesInto,
     "INSERT INTO kjobs.entry (section, folded, name, value)"
     " SELECT s, f, n, v FROM ROWS FROM (pg_catalog.unnest($1), pg_catalog.unnest($2),"
     " pg_catalog.unnest($3), pg_catalog.unnest($4)) AS u(s, f, n, v)"
     " ON CONFLICT (section, pg_catalog.sha256(folded)) DO UPDATE SET value = EXCLUDED.value",
     4,
     {kInt8ArrayOid, kByteaArrayOid, kByteaArrayOid, kByteaArrayOid}},
    // $1 section ids: their value lists emptied.
    {kClearListsOf,
     "DELETE FROM kjobs.list_value WHERE section = ANY ($1)",
     1,
     {kInt8ArrayOid}},
    // $1 section ids, $2 values: each appended to its section's list.
    {kAppendValuesTo,
     "INSERT INTO kjobs.list_value (section, value)"
     " SELECT s, v FROM ROWS FROM (pg_catalog.unnest($1), pg_catalog.unnest($2)) WITH ORDINALITY AS u(s, v, o) ORDER BY o",
     2,
     {kInt8ArrayOid, kByteaArrayOid}},
    {kTryLock, "SELECT pg_catalog.pg_try_advisory_lock($1)", 1, {kInt8Oid}},
    {kUnlock, "SELECT pg_catalog.pg_advisory_unlock($1)", 1, {kInt8Oid}},
    // $1 a lock key: the session that holds it in this database, as the
    // server records a bigint key (its high and low halves, objsubid 1).
    {kLockHolder,
     "SELECT l.pid::pg_catalog.int8, a.application_name, a.usename::pg_catalog.text,"
     " pg_catalog.host(a.client_addr)"
     " FROM pg_catalog.pg_locks l LEFT JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid"
     " WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1"
     " AND l.database = (SELECT oid FROM pg_catalog.pg_database"
     " WHERE datname = pg_catalog.current_database())"
     " AND l.classid = (($1 >> 32) & 4294967295)::pg_catalog.oid"
     " AND l.objid = ($1 & 4294967295)::pg_catalog.oid"
     " ORDER BY l.pid LIMIT 1",
     1,
     {kInt8Oid}},
    // A read of every row (kScanAll) is cheaper by scanning the tables than
    // by an index search per section, and sorts all of them: for the rest of
    // its transaction (kPreferIndexes sets the rule back within one).
    {kAllowScans,
     "SELECT pg_catalog.set_config('enable_seqscan', 'on', true),"
     " pg_catalog.set_config('work_mem', '128MB', true)",
     0,
     {}},
    // Every section but the root with its keys and list values, in one
    // statement and so as of one commit, depth first with the children of
    // each section in creation order: a section as (0, depth, level name,
    // NULL), then its keys as (1, 0, name, value) and its list as (2, 0,
    // NULL, value) in order.
    {kScanAll,
     "WITH RECURSIVE tree AS (SELECT id, ARRAY[seq] AS ord, name FROM kjobs.section"
     " WHERE parent = 0"
     " UNION ALL SELECT c.id, t.ord || c.seq, c.name"
     " FROM kjobs.section c JOIN tree t ON c.parent = t.id),"
     // Each section's place in that order, so that the rows sort on a number.
     " ranked AS MATERIALIZED (SELECT id, name, pg_catalog.cardinality(ord)::int8 AS depth,"
     " pg_catalog.row_number() OVER (ORDER BY ord) AS r FROM tree)"
     " SELECT kind, depth, name, value FROM ("
     " SELECT r, 0::int8 AS kind, depth, 0::int8 AS n, name, NULL::bytea AS value FROM ranked"
     " UNION ALL SELECT t.r, 1::int8, 0::int8, 0::int8, e.name, e.value"
     " FROM ranked t JOIN kjobs.entry e ON e.section = t.id"
     " UNION ALL SELECT t.r, 2::int8, 0::int8, l.id, NULL::bytea, l.value"
     " FROM ranked t JOIN kjobs.list_value l ON l.section = t.id) AS row"
     " ORDER BY r, kind, n",
     0,
     {}},
    // $1 path, $2 how many at most -> (id, path, parent, name) of the section
    // and of the sections below it, the section first; read after its lock
    // was taken, so that what it gives holds while the lock does. The
    // recursion stops once that many rows were read.
    {kLockedTree,
     "WITH RECURSIVE tree AS (SELECT id, path, parent, name FROM kjobs.section WHERE "
     KJOBS_NAME_IS("path", "$1")
     " UNION ALL SELECT c.id, c.path, c.parent, c.name FROM kjobs.section c"
     " JOIN tree t ON c.parent = t.id)"
     " SELECT id, path, parent, name FROM tree LIMIT $2",
     2,
     {kByteaOid, kInt8Oid}},
    // $1 path -> as kReadSubtree, a key's row with its name as a seventh
    // column: the stored rows of a section that is rewritten.
    {kReadRewritten,
     "WITH RECURSIVE tree AS (SELECT id, parent, seq, name, path FROM kjobs.section"
     " WHERE " KJOBS_NAME_IS("path", "$1")
     " UNION ALL SELECT c.id, c.parent, c.seq, c.name, c.path"
     " FROM kjobs.section c JOIN tree t ON c.parent = t.id)"
     " SELECT 0::int8, id, parent, seq, name, path, NULL::bytea FROM tree"
     " UNION ALL SELECT 1::int8, e.section, 0::int8, 0::int8, e.folded, e.value, e.name"
     " FROM kjobs.entry e WHERE e.section = ANY (ARRAY(SELECT id FROM tree))"
     " UNION ALL SELECT 2::int8, l.section, l.id, 0::int8, NULL::bytea, l.value, NULL::bytea"
     " FROM kjobs.list_value l WHERE l.section = ANY (ARRAY(SELECT id FROM tree))",
     1,
     {kByteaOid}},
    // $1 section ids: the sections and every row below them removed.
    {kDeleteSectionsById, "DELETE FROM kjobs.section WHERE id = ANY ($1)", 1, {kInt8ArrayOid}},
    // $1 section ids, $2 folded keys: those keys removed.
    {kDeleteKeysOf,
     "DELETE FROM kjobs.entry e USING ROWS FROM (pg_catalog.unnest($1), pg_catalog.unnest($2))"
     " AS u(s, f) WHERE e.section = u.s AND pg_catalog.sha256(e.folded) = pg_catalog.sha256(u.f)"
     " AND e.folded = u.f",
     2,
     {kInt8ArrayOid, kByteaArrayOid}},
    // $1 section ids, $2 list value ids: each list's values after that one removed.
    {kTrimListsOf,
     "DELETE FROM kjobs.list_value l USING ROWS FROM (pg_catalog.unnest($1), pg_catalog.unnest($2))"
     " AS u(s, a) WHERE l.section = u.s AND l.id > u.a",
     2,
     {kInt8ArrayOid, kInt8ArrayOid}},
    // $1 section ids, $2 level names: the stored case of each section's level.
    {kRenameLevelsOf,
     "UPDATE kjobs.section s SET name = u.n FROM ROWS FROM (pg_catalog.unnest($1),"
     " pg_catalog.unnest($2)) AS u(i, n) WHERE s.id = u.i",
     2,
     {kInt8ArrayOid, kByteaArrayOid}},
    // $1 a section id: listed after every sibling made so far.
    {kNewSeqOf,
     "UPDATE kjobs.section SET seq = pg_catalog.nextval('kjobs.section_seq') WHERE id = $1",
     1,
     {kInt8Oid}},
    // $1 ids, $2 parent ids, $3 names, $4 paths: sections known under a lock,
    // made again with their ids where another writer removed them (ids are
    // never given twice, so an id is that section's or no one's).
    {kReviveSections,
     "INSERT INTO kjobs.section (id, parent, name, path)"
     " SELECT i, p, n, a FROM ROWS FROM (pg_catalog.unnest($1), pg_catalog.unnest($2),"
     " pg_catalog.unnest($3), pg_catalog.unnest($4)) WITH ORDINALITY AS u(i, p, n, a, o)"
     " ORDER BY o ON CONFLICT DO NOTHING",
     4,
     {kInt8ArrayOid, kInt8ArrayOid, kByteaArrayOid, kByteaArrayOid}},
    // Whether this login may add and change keys and list values.
    {kMayWrite,
     "SELECT pg_catalog.has_table_privilege('kjobs.entry', 'INSERT, UPDATE')"
     " AND pg_catalog.has_table_privilege('kjobs.list_value', 'INSERT, DELETE')",
     0,
     {}},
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

constexpr bool InOrder() {
  for (int i = 0; i < kStmtCount; ++i) {
    if (kStatements[i].id != i) return false;
  }
  return true;
}
static_assert(InOrder(), "kStatements[i] must define statement i");

}  // namespace

StatementDef const& Statement(Stmt id) { return kStatements[id]; }

std::string StatementName(Stmt id) { return "kjobs_" + std::to_string(static_cast<int>(id)); }

bool SetUpSchema(PGconn* conn, std::string* error) {
  auto run = [&](char const* sql, Params const& params, Result* r) {
    r->Reset(ExecParams(conn, sql, params));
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
                         Params().Text(version), &r);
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
  EnsureScheduleNotice(conn);
  return true;
}

}  // namespace pg
}  // namespace kjobs
