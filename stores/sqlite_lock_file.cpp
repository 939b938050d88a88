// The SQLite store's section lock file.
#include "stores/sqlite_lock_file_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "outside/profile_status.h"
#include "stores/section_lock_hash_internal.h"

namespace kjobs::detail {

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
    if (h.fd >= 0 && !h.bytes.empty() && !PathNames(h.device, h.inode)) return false;
  }
  return true;
}

unsigned long SqliteLockFile::Lock(unsigned long holder, std::string const& folded) {
  off_t const offset = SectionLockOffset(folded);
  Holder& mine = holders_[holder];
  auto const held = mine.bytes.find(offset);
  if (held != mine.bytes.end()) {
    ++held->second;
    return kProfileOk;
  }
  if (mine.fd < 0) mine.fd = OpenFile(&mine.device, &mine.inode);
  if (mine.fd < 0) {
    int const err = errno;
    Forget(holder);
    return err == EMFILE || err == ENFILE ? kProfileNoResources : kProfileIoError;
  }
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  if (fcntl(mine.fd, F_OFD_SETLK, &lock) != 0) {
    int const err = errno;
    Forget(holder);
    return err == EAGAIN || err == EACCES ? kProfileLocked : kProfileIoError;
  }
  // Granted, but in the file the path names now? A lock in a file that has
  // gone from the path keeps nobody out.
  if (!PathNames(mine.device, mine.inode)) {
    lock.l_type = F_UNLCK;
    fcntl(mine.fd, F_OFD_SETLK, &lock);
    Forget(holder);
    return kProfileLockFileReplaced;
  }
  try {
    mine.bytes.emplace(offset, 1);
  } catch (...) {
    lock.l_type = F_UNLCK;
    fcntl(mine.fd, F_OFD_SETLK, &lock);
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
  if (it == mine->second.bytes.end() || --it->second > 0) return;
  mine->second.bytes.erase(it);
  struct flock unlock = {};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  unlock.l_start = offset;
  unlock.l_len = 1;
  fcntl(mine->second.fd, F_OFD_SETLK, &unlock);
  Forget(holder);
}

// Closes the description of a holder that holds nothing.
void SqliteLockFile::Forget(unsigned long holder) {
  auto const it = holders_.find(holder);
  if (it == holders_.end() || !it->second.bytes.empty()) return;
  if (it->second.fd >= 0) close(it->second.fd);
  holders_.erase(it);
}

}  // namespace kjobs::detail
