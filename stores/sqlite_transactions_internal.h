// SqliteTransactions: the transactions of an SQLite profile connection.
//
// Writes. The writes made since the last Flush form one transaction (BEGIN
// IMMEDIATE at the first of them), which Commit ends. A write that fails in
// the storage (full, I/O error, busy) rolls the transaction back at once and
// poisons the batch: every later write and the Commit that ends the batch
// report kProfileRolledBack, so nothing of a half-done save is ever
// committed. Whenever a batch ends, committed or not, writesEnded runs.
//
// Read units. A read unit is a read transaction over one section S and the
// sections below it: the reads within S that follow share it, so a session
// or a schedule read call by call is seen as of one commit. The store opens
// a unit at the calls with which a load begins (SectionExists(S),
// GetFirstSection(S), GetFirstListValue(S)); QSession's Load begins with
// SectionExists of its section, the schedule's load with GetFirstSection of
// "Schedule" (session/session_persistence.cpp, schedule/schedule_persistence.cpp).
// The unit ends with its listing, with a read outside S, and with any call
// that is not a read. Reads outside a unit run on their own.
//
// Section ids. The ids of recently used sections are kept by folded name
// (ids), valid as of the data version stamp_. A transaction or a lone read
// that finds the file changed by another connection drops them (a lone read
// is then repeated inside a transaction).
//
// The batch. What the open write batch did, which spares later calls of the
// same batch a statement: the sections it created (none of their keys or
// list values can be older than the batch), those of them it gave a key,
// and the last position of each value list it wrote. Section ids come from
// an AUTOINCREMENT sequence and never come back once deleted, so all of it
// stays true until the batch ends.
//
// The caller serialises the calls (the store's mutex). Internal to the library.
#ifndef KJOBS_STORES_SQLITE_TRANSACTIONS_INTERNAL_H_
#define KJOBS_STORES_SQLITE_TRANSACTIONS_INTERNAL_H_

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "outside/profile_status.h"
#include "stores/section_id_cache_internal.h"
#include "stores/sqlite_statements_internal.h"
#include "outside/thread_annotations.h"

namespace kjobs::detail {

class SqliteTransactions {
 public:
  // db and stmts are borrowed and outlive this.
  SqliteTransactions(sqlite3* db, SqliteStatements const& stmts, std::function<void()> writesEnded);
  SqliteTransactions(SqliteTransactions const&) = delete;
  SqliteTransactions& operator=(SqliteTransactions const&) = delete;

  // Ends the open read unit, if any.
  void LeaveUnit();
  // Opens a read unit on folded unless the open transaction covers it.
  void EnterUnit(std::string const& folded);
  // Opens a read unit on folded, ending any other read unit first.
  void StartUnit(std::string const& folded);
  // Whether a read unit on exactly folded is open.
  bool InUnitOf(std::string const& folded) const { return txn_ == Txn::kRead && unit_ == folded; }

  // Runs read (which leaves its results in its own variables and may run
  // twice) inside the open transaction when it covers folded, else alone.
  // Both run their function under the store's lock, which the caller holds.
  template <class F>
  unsigned long Read(std::string const& folded, F&& read) KJOBS_NO_THREAD_SAFETY_ANALYSIS;
  // Runs write inside the batch, opening it first.
  template <class F>
  unsigned long Write(F&& write) KJOBS_NO_THREAD_SAFETY_ANALYSIS;

  bool writing() const { return txn_ == Txn::kWrite; }
  // Ends the batch: commits it, or reports what became of it.
  unsigned long Commit();
  // A write failed: nothing of the batch may be committed. Rolls back what
  // the storage has not rolled back itself and refuses writes until Commit.
  unsigned long Poison(unsigned long status);
  // Ends the batch without committing it, reporting status.
  unsigned long Refuse(unsigned long status);
  // At the close of the connection: commits what was written.
  void Close();
  // After a commit of our own: the ids reflect it, only the stamp moves.
  void ResampleStamp();

  static constexpr std::size_t kCachedSections = 4096;
  SectionIdCache ids{kCachedSections};  // folded name -> section id

  struct Batch {
    std::unordered_set<sqlite3_int64> created;
    std::unordered_set<sqlite3_int64> keysPut;                 // created sections only
    std::unordered_map<sqlite3_int64, sqlite3_int64> lastPos;  // section -> pos
    void Clear() {
      created.clear();
      keysPut.clear();
      lastPos.clear();
    }
  };
  Batch batch;  // of the open write batch; empty outside one

 private:
  enum class Txn { kNone, kRead, kWrite };

  bool Revalidate();
  // A failed write's status; a file beyond the process's size limit
  // (EFBIG, with SIGXFSZ ignored) is storage that is full.
  unsigned long Failure(unsigned long status) const;
  unsigned long BeginWrite();
  void EndWrite();

  sqlite3* db_;
  SqliteStatements const& stmts_;
  std::function<void()> writesEnded_;
  Txn txn_ = Txn::kNone;
  bool poisoned_ = false;   // a write of this batch failed; Commit ends it
  std::string unit_;        // the folded section of the open read unit
  unsigned int stamp_ = 0;  // data version at which ids are known valid
};

// Whether folded section name inner is unit itself or lies below it; the
// empty unit, the root, holds every section.
bool WithinSection(std::string const& inner, std::string const& unit);

template <class F>
unsigned long SqliteTransactions::Read(std::string const& folded, F&& read) {
  if (txn_ == Txn::kRead && !WithinSection(folded, unit_)) LeaveUnit();
  if (txn_ != Txn::kNone) {
    unsigned long const status = read();
    if (sqlite3_get_autocommit(db_)) {  // the storage ended the transaction
      if (txn_ == Txn::kWrite) Poison(status);
      txn_ = Txn::kNone;
      unit_.clear();
    }
    return status;
  }
  unsigned long status = read();
  if (!Revalidate()) return status;
  // Another connection committed while cached ids were in use: read again,
  // all of it as of one commit.
  EnterUnit(folded);
  status = read();
  LeaveUnit();
  return status;
}

template <class F>
unsigned long SqliteTransactions::Write(F&& write) {
  unsigned long status = BeginWrite();
  if (status != kProfileOk) return status;
  status = Failure(write());  // write's statements are reset by now, errno kept
  if (IsStorageFailure(status)) return Poison(status);
  // The storage rolled the transaction back on its own: the batch is lost.
  if (sqlite3_get_autocommit(db_)) return Poison(status == kProfileOk ? kProfileIoError : status);
  return status;
}

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_SQLITE_TRANSACTIONS_INTERNAL_H_
