// StoreTransaction: one edit of the profile made as one transaction of the
// store, whatever library calls it takes.
//
// The stores gather the writes made since the last Flush into one
// transaction (SQLite, PostgreSQL), and keep a lock released while writes
// are pending closed to everyone else until they are committed. The library
// calls that an edit is made of (a session's Save, the session finder's
// rename, the schedule editor's Save) each end with their own Flush; run
// through a StoreTransaction, those Flushes wait for the one Commit, so that
// a rename of a session and of every event naming it is one commit: a
// process killed half way leaves neither, and a reader sees both or
// neither.
//
// Every library object made over the transaction gets the transaction's one
// context from GetContext, so the locks that Lock takes for the whole edit
// are the same holder's as the locks the library takes inside it: the
// store counts the holds and grants the inner ones itself.
//
// The transaction keeps the first failed status of a write and of a read
// that passes through it (the library's Load and Save return no statuses):
// a read that failed means what was read is incomplete and must not be
// written back; a write that failed means Commit commits nothing (the
// store has rolled the transaction back; it then reports the write's own
// status). A memory store cannot roll back: what it wrote before a failed
// write stays written.
//
// A transaction that wrote must be committed: the layer's edits decide
// everything before their first write. One that did not write need not be.
// The locks are released when the transaction ends.
#ifndef KJOBS_APP_STORE_TRANSACTION_H_
#define KJOBS_APP_STORE_TRANSACTION_H_

#include <string>
#include <vector>

#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "stores/forwarding_profile.h"

namespace kjobs {

class KJOBS_EXPORT StoreTransaction : public ForwardingProfile {
 public:
  // store is borrowed and outlives the transaction.
  explicit StoreTransaction(QProfile* store);
  // Commits what was written and not yet committed, then releases the locks.
  ~StoreTransaction() override;
  StoreTransaction(StoreTransaction const&) = delete;
  StoreTransaction& operator=(StoreTransaction const&) = delete;

  // Takes the lock of section for the rest of the transaction. A refusal is
  // the status of subject and name (see LockRefused).
  AppStatus Lock(std::string const& section, AppSubject subject, std::string const& name = "");

  // The one Flush of the store: its status, or the status of the first write
  // that failed (nothing was committed then). 0 when nothing was written.
  unsigned long Commit();

  // The first status of a failed read (not a missing section, key or value,
  // the end of a listing, or a value of another form), 0 when none failed.
  unsigned long ReadFailure() const { return readFailure_; }
  void ForgetReadFailure() { readFailure_ = kProfileOk; }
  // The first status of a failed write, 0 when none failed.
  unsigned long WriteFailure() const { return writeFailure_; }
  // Whether a write reached the store since the last Commit.
  bool Wrote() const { return wrote_; }
  unsigned long context() const { return context_; }

  // The transaction's one context for every caller.
  unsigned long GetContext(unsigned long* context) override;
  // Waits for Commit: reports success without reaching the store.
  unsigned long Flush() override;

 protected:
  // ForwardingProfile's hooks, which every read and write passes through.
  unsigned long AfterRead(unsigned long status) override;
  unsigned long BeforeWrite() override;
  // A delete of what is not there leaves the profile as wanted.
  unsigned long AfterWrite(unsigned long status, bool deletes) override;

 private:
  unsigned long context_ = 0;
  unsigned long readFailure_ = kProfileOk;
  unsigned long writeFailure_ = kProfileOk;
  bool wrote_ = false;
  std::vector<std::string> held_;  // the sections Lock took, in order
};

}  // namespace kjobs

#endif  // KJOBS_APP_STORE_TRANSACTION_H_
