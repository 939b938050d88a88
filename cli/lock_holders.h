// Who holds the section locks of a SQLite profile. The store's locks are
// open-file-description locks on the profile's file, which record no process
// (the kernel lists them with the pid -1), so the holders are found the way
// lsof finds them: each process's open files, whose fdinfo lists the locks
// they hold. Only processes this user may inspect are seen; the lock held is
// not told apart from the profile's other locks.
#ifndef KJOBS_CLI_LOCK_HOLDERS_H_
#define KJOBS_CLI_LOCK_HOLDERS_H_

#include <string>

namespace kjobs {

// "process 1234 (kjobs event add --session A ...)", several joined by "; ",
// for the other processes that hold a lock in the SQLite profile at path;
// empty when none is seen.
std::string SqliteLockHolders(std::string const& path);

}  // namespace kjobs

#endif  // KJOBS_CLI_LOCK_HOLDERS_H_
