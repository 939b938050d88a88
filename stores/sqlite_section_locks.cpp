// The SQLite store's section locks on the database file, and the process's
// table of the database files its stores use.
#include "stores/sqlite_section_locks_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "outside/profile_status.h"
#include "outside/thread_annotations.h"
#include "stores/section_lock_hash_internal.h"

namespace kjobs::detail {

// Turns section names into one-byte write locks at very high offsets of the database file and
// keeps that file's descriptors from being closed at the wrong moment. DatabaseUse counts a store
// in a process-wide table keyed by device and inode, and SqliteSectionLocks borrows a descriptor
// through it, locks bytes on it and hands it back. The order matters: Enter, then Open, Lock and
// Unlock, then Close, and Leave last, because a descriptor given back for a file without users is
// closed at once. Two helpers at the end deal with a separate lock file.
off_t SectionLockOffset(std::string const& folded) {
  // The shift leaves 61 bits, so the largest offset is 2^62 + 2^61 - 1, still below 2^63. It also
  // makes neighbouring hashes share a byte: 8 to 15 all give the base plus 1.
  return kSectionLockBase +
         static_cast<off_t>(SipHash24(kSectionLockHashKey, folded.data(), folded.size()) >> 3);
}

namespace {

// The database files that stores of this process have open: how many
// stores use each, and the descriptions given back, kept open until the
// last store of the file leaves.
class DatabaseTable {
 public:
  // Holds only idle descriptors; one that is lent to a store is in no list until it is given back.
  struct Entry {
    int users = 0;
    std::vector<int> spare[2];  // [1]: for reading and writing
  };

  static DatabaseTable& Get() {
    static DatabaseTable* table = new DatabaseTable;  // never destroyed: stores may outlive exit
    return *table;
  }

  void Enter(FileIdentity const& file) KJOBS_EXCLUDES(mu_) {
    MutexLock hold(mu_);
    ++files_[Key(file)].users;
  }

  // A file that was never entered is ignored. With two users the first call only lowers the count
  // to 1; the second closes the spares and drops the entry.
  void Leave(FileIdentity const& file) KJOBS_EXCLUDES(mu_) {
    MutexLock hold(mu_);
    auto const entry = files_.find(Key(file));
    if (entry == files_.end() || --entry->second.users > 0) return;
    for (std::vector<int> const& spare : entry->second.spare) {
      for (int fd : spare) close(fd);
    }
    files_.erase(entry);
  }

  int Take(FileIdentity const& file, std::string const& path, bool writable) KJOBS_EXCLUDES(mu_) {
    MutexLock hold(mu_);
    std::vector<int>& spare = files_[Key(file)].spare[writable];
    // A spare leaves the list when lent, since two stores on one open file description would not
    // exclude each other.
    if (!spare.empty()) {
      int const fd = spare.back();
      spare.pop_back();
      return fd;
    }
    // O_CLOEXEC keeps a program started by exec from inheriting the description, which would keep
    // its locks alive after this process ends. O_NONBLOCK keeps the open from hanging should the
    // path name a FIFO.
    int const fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || FileIdentity{info.st_dev, info.st_ino} != file) {
      int const err = errno;
      // Another file took the path meanwhile: keep the description with
      // that file's while a store uses it, else it may go.
      Park(FileIdentity{info.st_dev, info.st_ino}, fd, writable);
      errno = err != 0 ? err : EXDEV;
      return -1;
    }
    return fd;
  }

  void GiveBack(FileIdentity const& file, int fd, bool writable) KJOBS_EXCLUDES(mu_) {
    MutexLock hold(mu_);
    Park(file, fd, writable);
  }

 private:
  using FileKey = std::pair<dev_t, ino_t>;
  static FileKey Key(FileIdentity const& file) { return {file.device, file.inode}; }

  // Runs with mu_ already held, so the user count cannot change between the check and the close or
  // the push.
  void Park(FileIdentity const& file, int fd, bool writable) KJOBS_REQUIRES(mu_) {
    auto const entry = files_.find(Key(file));
    if (entry == files_.end() || entry->second.users == 0) {
      close(fd);  // no store of this process has that file open
      return;
    }
    try {
      entry->second.spare[writable].push_back(fd);
    } catch (...) {
      // Kept open, unrecorded, rather than closed under a live connection.
    }
  }

  Mutex mu_;
  std::map<FileKey, Entry> files_ KJOBS_GUARDED_BY(mu_);
};

std::function<void()>& LockChangeProbe() {
  static std::function<void()> probe;
  return probe;
}

// stat follows symbolic links, so a link and its target give the same identity and share one table
// entry.
bool Identify(std::string const& path, FileIdentity* file) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  *file = FileIdentity{info.st_dev, info.st_ino};
  return true;
}

}  // namespace

void SetLockChangeProbeForTesting(std::function<void()> probe) {
  LockChangeProbe() = std::move(probe);
}

// ---- DatabaseUse ---------------------------------------------------------------

DatabaseUse::~DatabaseUse() {
  Leave();
}

bool DatabaseUse::Enter(std::string const& path) {
  // A second Enter returns true without counting again or touching file_, even for another path,
  // so one Leave always balances it.
  if (entered_ || !Identify(path, &file_)) return entered_;
  DatabaseTable::Get().Enter(file_);
  entered_ = true;
  return true;
}

void DatabaseUse::Leave() {
  if (!entered_) return;
  // Cleared first, so an explicit Leave followed by the destructor lowers the count once.
  entered_ = false;
  DatabaseTable::Get().Leave(file_);
}

int DatabaseUse::TakeDescription(std::string const& path, bool writable) const {
  return DatabaseTable::Get().Take(file_, path, writable);
}

void DatabaseUse::GiveBack(int fd, bool writable) const {
  DatabaseTable::Get().GiveBack(file_, fd, writable);
}

// ---- SqliteSectionLocks ------------------------------------------------------------

SqliteSectionLocks::~SqliteSectionLocks() {
  Close();
}

unsigned long SqliteSectionLocks::Open(DatabaseUse const* use, std::string const& path,
                                       bool writable, std::string* error) {
  use_ = use;
  path_ = path;
  writable_ = writable;
  fd_ = use->TakeDescription(path, writable);
  if (fd_ >= 0) return kProfileOk;
  // Saved before the message is built, as string allocation and strerror may change errno.
  int const err = errno;
  if (err == EXDEV) {
    *error = "the profile's file was replaced while it was opened";
    return kProfileIoError;
  }
  *error = "cannot open the profile for its section locks: " + std::string(std::strerror(err));
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kProfileReadOnly;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return kProfileNoResources;
    default:
      return kProfileIoError;
  }
}

void SqliteSectionLocks::Close() {
  if (fd_ < 0) return;
  // The unlock must be explicit: the description may stay open as a spare, and its locks would
  // stay with it. It also comes before GiveBack, after which another store may take the
  // descriptor.
  if (writable_) {
    // Every byte at once: the range from the first lock to the end of off_t.
    struct flock all = {};
    all.l_type = F_UNLCK;
    all.l_whence = SEEK_SET;
    all.l_start = kSectionLockBase;
    all.l_len = 0;
    fcntl(fd_, F_OFD_SETLK, &all);
  }
  uses_.clear();
  use_->GiveBack(fd_, writable_);
  fd_ = -1;
}

int SqliteSectionLocks::Change(short type, off_t offset) const {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  int const rc = fcntl(fd_, F_OFD_SETLK, &lock);
  // The probe may change errno, and Lock reads it to tell a held byte from a failure.
  int const err = errno;
  if (LockChangeProbe()) LockChangeProbe()();
  errno = err;
  return rc;
}

unsigned long SqliteSectionLocks::Lock(std::string const& folded) {
  if (fd_ < 0) return kProfileReadOnly;
  off_t const offset = SectionLockOffset(folded);
  if (!writable_) {
    struct flock probe = {};
    // Asking for a write lock finds a conflict with a lock of either kind. The kernel sets l_type
    // to F_UNLCK when nothing stands in the way.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = 1;
    bool const held = fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    return held ? kProfileLocked : kProfileReadOnly;
  }
  // The kernel would grant the same description its own byte again without counting, so the count
  // is kept here. Two locks on one byte make it 2; the first Unlock leaves 1 and the byte stays
  // locked.
  auto const held = uses_.find(offset);
  if (held != uses_.end()) {
    ++held->second;
    return kProfileOk;
  }
  if (Change(F_WRLCK, offset) != 0) {
    int const err = errno;
    // POSIX lets a conflicting lock be reported with either value.
    if (err == EAGAIN || err == EACCES) return kProfileLocked;
    return err == ENOLCK ? kProfileNoResources : kProfileIoError;
  }
  try {
    uses_.emplace(offset, 1);
  } catch (...) {
    // Without a record in uses_, Unlock would never find the byte and it would stay locked until
    // Close.
    Change(F_UNLCK, offset);
    throw;
  }
  return kProfileOk;
}

void SqliteSectionLocks::Unlock(std::string const& folded) {
  auto const held = uses_.find(SectionLockOffset(folded));
  if (held == uses_.end() || --held->second > 0) return;
  // Copied out because erase invalidates the iterator.
  off_t const offset = held->first;
  uses_.erase(held);
  Change(F_UNLCK, offset);
}

// Compares the open file with whatever the path names now; a path that is gone counts as no longer
// named. Without a descriptor there are no locks to lose, hence true.
bool SqliteSectionLocks::StillNamed() const {
  if (fd_ < 0) return true;
  struct stat mine;
  FileIdentity named;
  return fstat(fd_, &mine) == 0 && Identify(path_, &named) &&
         named == FileIdentity{mine.st_dev, mine.st_ino};
}

// ---- the lock file of older builds ------------------------------------------------------

bool HoldOldLockFile(std::string const& lockFile, int* fd) {
  *fd = open(lockFile.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (*fd < 0) return true;  // missing, a link, or not ours to lock: nobody locks in it
  struct stat info;
  struct flock all = {};
  all.l_type = F_WRLCK;
  all.l_whence = SEEK_SET;
  all.l_start = 0;
  all.l_len = 0;
  // Only a failed lock on a regular file gives false. Otherwise the descriptor stays open for
  // ReleaseOldLockFile to close.
  if (fstat(*fd, &info) == 0 && S_ISREG(info.st_mode) && fcntl(*fd, F_OFD_SETLK, &all) != 0) {
    close(*fd);
    *fd = -1;
    return false;
  }
  return true;
}

void ReleaseOldLockFile(std::string const& lockFile, int fd) {
  struct stat info;
  // The name goes while the lock is still held, so nobody can lock the file under that name
  // between the two steps. lstat and unlink act on a link itself, and a directory is left alone.
  if (lstat(lockFile.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) unlink(lockFile.c_str());
  if (fd >= 0) close(fd);
}

}  // namespace kjobs::detail
