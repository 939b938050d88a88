// The SQLite store's section lock file.
#include "stores/sqlite_lock_file_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "outside/profile_status.h"
#include "stores/section_lock_hash_internal.h"

namespace kjobs::detail {

// Turns section names into byte offsets, and grants, moves and frees write locks on those bytes
// for numbered holders. Lock opens a holder's descriptor when it first needs one, and Forget
// closes it once it locks nothing. Two records per holder steer this: bytes tells what it holds,
// locked what its descriptor carries, and the two differ after a handover. The shift drops two
// hash bits, so hashes 4 to 7 share offset 1 and the largest hash gives 2^62 - 1.
off_t SectionLockOffset(std::string const& folded) {
  return static_cast<off_t>(SipHash24(kSectionLockHashKey, folded.data(), folded.size()) >> 2);
}

SqliteLockFile::SqliteLockFile(std::string path, mode_t mode) : path_(std::move(path)), mode_(mode) {}

SqliteLockFile::~SqliteLockFile() {
  for (auto& entry : holders_) {
    if (entry.second.fd >= 0) close(entry.second.fd);
  }
}

int SqliteLockFile::OpenFile(dev_t* device, ino_t* inode) const {
  int const fd = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode_);
  if (fd < 0) return -1;
  struct stat info;
  int const statted = fstat(fd, &info);
  if (statted != 0 || !S_ISREG(info.st_mode)) {
    // Saved before close, which may change errno; when fstat succeeded there is no errno to pass
    // on, so EINVAL stands for the wrong kind of file.
    int const err = statted != 0 ? errno : EINVAL;
    close(fd);
    errno = err;
    return -1;
  }
  *device = info.st_dev;
  *inode = info.st_ino;
  return fd;
}

bool SqliteLockFile::PathNames(dev_t device, ino_t inode) const {
  // lstat, not stat: a symbolic link put at the path fails the regular-file test even when it
  // leads to the same inode.
  struct stat info;
  return lstat(path_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == device &&
         info.st_ino == inode;
}

bool SqliteLockFile::Check(std::string* error) const {
  dev_t device;
  ino_t inode;
  int const fd = OpenFile(&device, &inode);
  if (fd < 0) {
    int const err = errno;
    *error = "cannot open the lock file " + path_ + ": " +
             (err == ELOOP    ? std::string("it is a symbolic link")
              : err == EINVAL ? std::string("it is not a regular file")
                              : std::string(std::strerror(err)));
    return false;
  }
  close(fd);
  return true;
}

bool SqliteLockFile::Verify() const {
  for (auto const& entry : holders_) {
    Holder const& h = entry.second;
    // A holder whose byte was handed to it locks nothing itself; the carrier's entry is the one
    // checked for it.
    if (h.fd >= 0 && !h.locked.empty() && !PathNames(h.device, h.inode)) return false;
  }
  return true;
}

namespace {

std::function<void()>& LockChangeProbe() {
  static std::function<void()> probe;
  return probe;
}

}  // namespace

void SetLockChangeProbeForTesting(std::function<void()> probe) {
  LockChangeProbe() = std::move(probe);
}

int SqliteLockFile::Change(int fd, short type, off_t offset) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  int const rc = fcntl(fd, F_OFD_SETLK, &lock);
  // Lock reads errno after this returns, so whatever the probe does must not disturb it.
  int const err = errno;
  if (LockChangeProbe()) LockChangeProbe()();
  errno = err;
  return rc;
}

bool SqliteLockFile::Held(std::string const& folded) const {
  int const fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // Zeroed because open-file-description locks require l_pid to be 0.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = SectionLockOffset(folded);
  lock.l_len = 1;
  bool const held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return held;
}

unsigned long SqliteLockFile::Lock(unsigned long holder, std::string const& folded) {
  off_t const offset = SectionLockOffset(folded);
  // This adds an entry for a new holder, so the failure paths below call Forget to drop it again.
  // That may destroy mine, which is why errno is copied first.
  Holder& mine = holders_[holder];
  auto const held = mine.bytes.find(offset);
  if (held != mine.bytes.end()) {
    ++held->second.count;
    return kProfileOk;
  }
  // Its description carries the byte for a holder it was handed to; the
  // kernel would grant it again to the same description.
  if (mine.locked.count(offset) != 0) return kProfileLocked;
  if (mine.fd < 0) mine.fd = OpenFile(&mine.device, &mine.inode);
  if (mine.fd < 0) {
    int const err = errno;
    Forget(holder);
    return err == EMFILE || err == ENFILE ? kProfileNoResources : kProfileIoError;
  }
  if (Change(mine.fd, F_WRLCK, offset) != 0) {
    int const err = errno;
    Forget(holder);
    return err == EAGAIN || err == EACCES ? kProfileLocked : kProfileIoError;
  }
  // Granted, but in the file the path names now? A lock in a file that has
  // gone from the path keeps nobody out.
  if (!PathNames(mine.device, mine.inode)) {
    Change(mine.fd, F_UNLCK, offset);
    Forget(holder);
    return kProfileLockFileReplaced;
  }
  // Both records are made or neither: if an insertion throws, the kernel lock is undone too, since
  // no later Unlock would find it.
  try {
    mine.locked.insert(offset);
    mine.bytes.emplace(offset, Hold{1, holder});
  } catch (...) {
    mine.locked.erase(offset);
    Change(mine.fd, F_UNLCK, offset);
    Forget(holder);
    throw;
  }
  return kProfileOk;
}

void SqliteLockFile::Unlock(unsigned long holder, std::string const& folded) {
  auto const mine = holders_.find(holder);
  if (mine == holders_.end()) return;
  off_t const offset = SectionLockOffset(folded);
  auto const it = mine->second.bytes.find(offset);
  if (it == mine->second.bytes.end() || --it->second.count > 0) return;
  // After A hands its byte to B, B's hold names A as carrier: B's Unlock frees the byte on A's
  // descriptor, then Forget closes that if it carries nothing else.
  unsigned long const carrier = it->second.carrier;
  mine->second.bytes.erase(it);
  auto const by = holders_.find(carrier);
  if (by != holders_.end() && by->second.locked.erase(offset) != 0) {
    Change(by->second.fd, F_UNLCK, offset);
    Forget(carrier);
  }
  Forget(holder);
}

unsigned long SqliteLockFile::HandOver(unsigned long from, unsigned long to,
                                       std::string const& folded) {
  off_t const offset = SectionLockOffset(folded);
  auto const giver = holders_.find(from);
  if (giver == holders_.end() || giver->second.bytes.count(offset) == 0) return Lock(to, folded);
  if (from == to) return kProfileOk;
  Hold& hold = giver->second.bytes.at(offset);  // references survive a rehash
  if (hold.count > 1) {
    --hold.count;
    return kProfileLocked;
  }
  Hold const moved = hold;
  try {
    holders_[to].bytes.emplace(offset, moved);
  } catch (...) {
    // When the hold cannot be recorded for the receiver, the giver loses it as well, so the byte
    // ends up unlocked.
    Forget(to);
    Unlock(from, folded);
    throw;
  }
  // Looked up afresh because inserting the receiver may have rehashed the map and invalidated
  // giver.
  holders_.at(from).bytes.erase(offset);
  Forget(from);  // its description stays open while it carries the byte
  return kProfileOk;
}

void SqliteLockFile::Forget(unsigned long holder) {
  auto const it = holders_.find(holder);
  // Closing the descriptor would drop every lock on it, including bytes carried for other holders.
  if (it == holders_.end() || !it->second.locked.empty()) return;
  if (it->second.fd >= 0) close(it->second.fd);
  // A holder may stay on with only handed-over bytes; -1 makes its next Lock open the path anew.
  it->second.fd = -1;
  if (it->second.bytes.empty()) holders_.erase(it);
}

}  // namespace kjobs::detail
