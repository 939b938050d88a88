// The layout of a PostgreSQL profile: the statements the store prepares on
// every connection (by number, with their parameter types), and the set-up
// that creates the schema "kjobs" on first use and checks its version.
// Internal to the library.
#ifndef KJOBS_STORES_PG_SCHEMA_INTERNAL_H_
#define KJOBS_STORES_PG_SCHEMA_INTERNAL_H_

#include <libpq-fe.h>

#include <string>

namespace kjobs {
namespace pg {

// The statements of the store. Each is prepared once per connection under
// the name StatementName(id).
enum Stmt : int {
  kBegin,
  kCommit,
  kRollback,
  kSetLockTimeout,
  kPreferIndexes,
  kTransactionId,
  kTransactionStatus,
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
  kReadSubtree,
  kReserveIds,
  kInsertSections,
  kPutValuesInto,
  kClearListsOf,
  kAppendValuesTo,
  kTryLock,
  kUnlock,
  kLockHolder,
  kAllowScans,
  kScanAll,
  kLockedTree,
  kReadRewritten,
  kDeleteSectionsById,
  kDeleteKeysOf,
  kTrimListsOf,
  kRenameLevelsOf,
  kNewSeqOf,
  kReviveSections,
  kMayWrite,
  kStmtCount
};

constexpr int kMaxStatementParams = 5;

// How many sections kLockedTree reads below a section just locked, at most:
// the store knows a subtree of no more than this many in full.
constexpr long long kKnownSections = 256;

struct StatementDef {
  Stmt id;
  char const* sql;
  int params;
  Oid types[kMaxStatementParams];
};

// The definition of statement id.
StatementDef const& Statement(Stmt id);
// The name it is prepared under: "kjobs_<id>".
std::string StatementName(Stmt id);

// Columns of kReadSubtree: every row is a section, a key or a list value of
// the subtree, told apart by its kind.
enum SubtreeKind : int { kSubtreeSection = 0, kSubtreeKey = 1, kSubtreeListValue = 2 };
// kReadRewritten's rows are kReadSubtree's with a seventh column: a key's
// name as first written.
// kScanAll's rows are (kind, depth, name, value) of the same kinds: a
// section's depth and level name, a key's name and value, a list value.

// How long a write waits for a row that another store's open transaction
// holds before it gives up with kProfileBusy. Set only when the connection
// string or the role leaves lock_timeout at its default of 0 (no limit).
constexpr char kLockTimeout[] = "5s";

// Creates the schema when it is missing, checks its version and adds the
// schedule's notice when the schema lacks it (pg_schedule_notice_internal.h,
// which never fails this). On failure
// returns false and sets *error (which never repeats the connection string).
bool SetUpSchema(PGconn* conn, std::string* error);

}  // namespace pg
}  // namespace kjobs

#endif  // KJOBS_STORES_PG_SCHEMA_INTERNAL_H_
