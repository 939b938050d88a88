// The file that holds an exclusive name (hold_file.h): its take, checked
// against the path, and its removal under its own lock.
#include "agent/hold_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kjobs {

namespace {

// Each failed check means the file was removed or replaced between an open
// and its check, which takes a remover per round: a bound far above any
// real contention, that still ends a loop against a hostile writer.
constexpr int kTakeAttempts = 64;

// Whether path (not followed) still names the file fd describes.
bool StillNamed(int fd, std::string const& path) {
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

HoldTaken TakeHold(std::string const& path, int* fd, std::string* error) {
  for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
    int const opened = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (opened < 0) {
      if (errno == EINTR) continue;
      *error = "cannot open " + path + ": " + std::strerror(errno);
      return HoldTaken::kFailed;
    }
    int const failure = flock(opened, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (failure != 0 && failure != EWOULDBLOCK && failure != EINTR) {
      close(opened);
      *error = "cannot lock " + path + ": " + std::strerror(failure);
      return HoldTaken::kFailed;
    }
    // Checked whether locked or not: a remover holds the lock of the file it
    // is about to unlink, which then holds nothing.
    if (failure == EINTR || !StillNamed(opened, path)) {
      close(opened);
      continue;
    }
    if (failure != 0) {
      close(opened);
      return HoldTaken::kBusy;
    }
    *fd = opened;
    return HoldTaken::kTaken;
  }
  *error = path + " was removed or replaced under every one of " +
           std::to_string(kTakeAttempts) + " takes";
  return HoldTaken::kFailed;
}

HoldRemoved RemoveHoldFile(std::string const& path) {
  int const opened = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (opened < 0) return errno == ENOENT ? HoldRemoved::kGone : HoldRemoved::kHeld;
  HoldRemoved removed = HoldRemoved::kHeld;
  if (flock(opened, LOCK_EX | LOCK_NB) == 0) {
    // Unlinked before the lock goes (at the close): a taker that opened it
    // meanwhile then finds the path names another file, or none.
    if (!StillNamed(opened, path)) {
      removed = HoldRemoved::kGone;
    } else if (unlink(path.c_str()) == 0) {
      removed = HoldRemoved::kRemoved;
    }
  }
  close(opened);
  return removed;
}

}  // namespace kjobs
