// QSqliteProfile: the default profile store, one SQLite file that several
// processes share. Sections are kept as a tree (parent, level name, creation
// order); writes gather in one transaction that Flush commits, so a save is
// seen whole or not at all; section locks hold between processes and die
// with their holder.
//
// One object may be used from several threads; its calls are serialised.
// Do not use an object in a child process after fork(): open another there.
#ifndef KJOBS_STORES_SQLITE_PROFILE_H_
#define KJOBS_STORES_SQLITE_PROFILE_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outside/export.h"
#include "outside/profile_store.h"
#include "stores/forwarding_profile.h"

struct KJOBS_EXPORT QSqliteOptions {
  // 1: a committed Flush survives power loss (synchronous=FULL). 0: it
  // survives a crash of the process but may be lost on power loss
  // (synchronous=NORMAL), at a fraction of the cost.
  int durable = 1;
  // How long a call waits for another process that holds the file's write
  // lock before it gives up with kProfileBusy.
  int busyTimeoutMs = 5000;
  // 0: no limit. Otherwise the file never grows beyond this many pages of
  // 4096 bytes; a write that needs more fails with kProfileFull.
  unsigned long maxPageCount = 0;
  // 1: open an existing profile for reading only, as a user who may not
  // write it can: nothing is created or changed, writes are refused with
  // kProfileReadOnly, and so are locks, except that a lock another store
  // holds is refused with kProfileLocked (a reader can tell whether a
  // section is held).
  int readOnly = 0;
};

// A key of a section as QSqliteProfile::SectionKeys and ChildrenKeys give it:
// its name folded as the store compares names (ASCII letters in lower case),
// and its value.
struct QSqliteKey {
  std::string folded;
  std::string value;
};

// A child section and its keys, as QSqliteProfile::ChildrenKeys gives it.
struct QSqliteChild {
  std::string name;              // its own level, as first written
  std::vector<QSqliteKey> keys;  // in the order of their folded names
};

// Every QProfile call passes on to the store proper (ForwardingProfile).
class KJOBS_EXPORT QSqliteProfile : public kjobs::ForwardingProfile {
 public:
  // Opens the profile at path, creating the file (mode 0600) and its tables
  // when the file is missing or empty. Beside it lie SQLite's own "-wal" and
  // "-shm" files; the section locks are held on the file itself. On failure returns null and sets
  // *error (when not null) to a readable text; a file that is not a profile,
  // a path that cannot be created or read, a read-only file and a profile
  // written by a newer kjobs are refused before anything is created or
  // changed.
  static std::unique_ptr<QSqliteProfile> Open(std::string const& path,
                                              QSqliteOptions const& options, std::string* error);
  // The same, and on failure sets *status (when not null) to what kind of
  // failure it was: kProfileBusy (another process kept the file busy beyond
  // the waiting time), kProfileReadOnly (the file or its folder may not be
  // written), kProfileNotFound (nothing to read), kProfileCorrupt (not a
  // profile, damaged, or newer), kProfileBadArgument, kProfileIoError, ...
  static std::unique_ptr<QSqliteProfile> Open(std::string const& path,
                                              QSqliteOptions const& options, std::string* error,
                                              unsigned long* status);

  // Commits what was written and not yet flushed, then releases every lock.
  ~QSqliteProfile() override;
  QSqliteProfile(QSqliteProfile const&) = delete;
  QSqliteProfile& operator=(QSqliteProfile const&) = delete;

  // Whether another connection to the file (another process's, or another
  // store's of this one) committed since the last call; true at the first
  // call and whenever it cannot tell (a write of this store's is open). For
  // a watcher of the file that must tell its own commits from others'.
  bool OthersCommitted();

  // The child sections of section in creation order (as GetFirstSection and
  // GetNextSection list them), each with its value of key (nothing where it
  // has none), read in one statement: a reader that wants one key of every
  // child saves a lookup of each child's id. A missing section has no
  // children. kProfileOk or the store status of the failure.
  unsigned long ChildrenWithKey(
      QString const& section, QString const& key,
      std::vector<std::pair<std::string, std::optional<std::string>>>* children,
      unsigned long context);

  // Every key of section with its value, in the order of their folded names,
  // read in one statement: a reader of a whole section saves a lookup of
  // each key. kProfileNotFound when the section is missing; kProfileOk or
  // the store status of the failure otherwise.
  unsigned long SectionKeys(QString const& section, std::vector<QSqliteKey>* keys,
                            unsigned long context);
  // The child sections of section in creation order (as GetFirstSection and
  // GetNextSection list them), each with its keys as SectionKeys gives them,
  // all in one statement; when only is not empty, of each child only the
  // keys whose folded names it holds. A missing section has no children.
  // kProfileOk or the store status of the failure.
  unsigned long ChildrenKeys(QString const& section, std::vector<std::string> const& only,
                             std::vector<QSqliteChild>* children, unsigned long context);

  // The names of the child sections of section folded as the store compares
  // them (ASCII letters in lower case), in the order of those folded names,
  // read from the names' index alone: a reader that needs only which
  // children there are reads no child's row. A missing section has none.
  // kProfileOk or the store status of the failure.
  unsigned long ChildrenFolded(QString const& section, std::vector<std::string>* folded,
                               unsigned long context);

  // Flush commits the writes gathered since the last Flush. When a write of
  // them failed, nothing of them is kept and the result is
  // kProfileRolledBack; when the commit itself fails, the storage's status
  // (kProfileFull, kProfileIoError, ...), again with nothing kept.
  //
  // LockSection never waits: a section locked by another context, here or in
  // another process, is refused at once with kProfileLocked. A lock released
  // while writes are pending stays closed to other processes until they are
  // committed or rolled back.

 private:
  struct Impl;
  class Opening;
  explicit QSqliteProfile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#endif  // KJOBS_STORES_SQLITE_PROFILE_H_
