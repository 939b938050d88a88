// The SQLite store's write batches and read units.
#include "stores/sqlite_transactions_internal.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

namespace kjobs::detail {

bool WithinSection(std::string const& inner, std::string const& unit) {
  return unit.empty() || (inner.size() >= unit.size() && inner.compare(0, unit.size(), unit) == 0 &&
                          (inner.size() == unit.size() || inner[unit.size()] == '\t'));
}

SqliteTransactions::SqliteTransactions(sqlite3* db, SqliteStatements const& stmts,
                                       std::function<void()> writesEnded)
    : db_(db), stmts_(stmts), writesEnded_(std::move(writesEnded)) {}

// SQLite keeps the errno of a failed write only until its own clean-up
// makes further calls, so a write that met the process's file size limit
// is also recognised by the files' sizes: one of them reaches to within a
// few pages of the limit.
unsigned long SqliteTransactions::Failure(unsigned long status) const {
  if (status != kProfileIoError) return status;
  if (sqlite3_system_errno(db_) == EFBIG) return kProfileFull;
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return status;
  char const* const main = sqlite3_db_filename(db_, "main");
  if (main == nullptr || *main == '\0') return status;
  constexpr off_t kSlack = 16 * 4096;
  for (std::string const& file : {std::string(main), std::string(main) + "-wal"}) {
    struct stat info {};
    if (stat(file.c_str(), &info) == 0 &&
        static_cast<rlim_t>(info.st_size) + kSlack >= limit.rlim_cur)
      return kProfileFull;
  }
  return status;
}

// Drops the section ids when the file changed since stamp_; true then.
bool SqliteTransactions::Revalidate() {
  unsigned int version = 0;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version);
  if (version == stamp_) return false;
  ids.Clear();
  stamp_ = version;
  return true;
}

void SqliteTransactions::ResampleStamp() {
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &stamp_);
}

void SqliteTransactions::LeaveUnit() {
  if (txn_ != Txn::kRead) return;
  Use(stmts_[kCommit]).Step();  // a read transaction: nothing to lose
  txn_ = Txn::kNone;
  unit_.clear();
}

void SqliteTransactions::EnterUnit(std::string const& folded) {
  if (txn_ == Txn::kWrite) return;  // the write transaction is consistent already
  if (txn_ == Txn::kRead && WithinSection(folded, unit_)) return;
  LeaveUnit();
  if (Use(stmts_[kBegin]).Step() != SQLITE_DONE) return;
  if (Use(stmts_[kDataVersion]).Step() != SQLITE_ROW) {  // opens the read transaction
    if (!sqlite3_get_autocommit(db_)) Use(stmts_[kRollback]).Step();
    return;
  }
  txn_ = Txn::kRead;
  unit_ = folded;
  Revalidate();
}

void SqliteTransactions::StartUnit(std::string const& folded) {
  if (txn_ == Txn::kRead) LeaveUnit();
  EnterUnit(folded);
}

unsigned long SqliteTransactions::BeginWrite() {
  if (poisoned_) return kProfileRolledBack;
  if (txn_ == Txn::kWrite) return kProfileOk;
  LeaveUnit();
  int const rc = Use(stmts_[kBeginWrite]).Step();
  if (rc != SQLITE_DONE) return Poison(Failure(StatusOfSqlite(rc)));
  txn_ = Txn::kWrite;
  batch.Clear();
  Revalidate();
  return kProfileOk;
}

unsigned long SqliteTransactions::Poison(unsigned long status) {
  if (!sqlite3_get_autocommit(db_)) Use(stmts_[kRollback]).Step();
  txn_ = Txn::kNone;
  unit_.clear();
  poisoned_ = true;
  ids.Clear();
  batch.Clear();
  ResampleStamp();
  writesEnded_();
  return status;
}

void SqliteTransactions::EndWrite() {
  txn_ = Txn::kNone;
  batch.Clear();
  ResampleStamp();
  writesEnded_();
}

unsigned long SqliteTransactions::Commit() {
  LeaveUnit();
  if (poisoned_) {
    poisoned_ = false;
    return kProfileRolledBack;
  }
  if (txn_ != Txn::kWrite) return kProfileOk;
  unsigned long status = kProfileOk;
  {
    Use commit(stmts_[kCommit]);
    int const rc = commit.Step();
    // Read before the reset, which may meet another system error.
    if (rc != SQLITE_DONE) status = Failure(StatusOfSqlite(rc));
  }
  if (status != kProfileOk) {
    Poison(status);
    poisoned_ = false;  // this Commit ends the batch
    return status;
  }
  EndWrite();
  return kProfileOk;
}

unsigned long SqliteTransactions::Refuse(unsigned long status) {
  LeaveUnit();
  Poison(status);
  poisoned_ = false;  // this ends the batch
  return status;
}

void SqliteTransactions::Close() {
  LeaveUnit();
  if (txn_ != Txn::kWrite) return;
  int const rc = Use(stmts_[kCommit]).Step();
  if (rc != SQLITE_DONE && !sqlite3_get_autocommit(db_)) Use(stmts_[kRollback]).Step();
  txn_ = Txn::kNone;
  batch.Clear();
}

}  // namespace kjobs::detail
