// SqliteLockFile: the section locks of an SQLite profile, held between
// processes in a file beside the database, "<path>-lock", that is never
// written. A section lock is a write lock, through an open-file-description
// lock (F_OFD_SETLK), on one byte of it at an offset given by the section
// lock hash of the folded section name. Each context locks through its own
// open file description, so contexts of one process exclude each other just
// as processes do, and the kernel drops the locks of a process that dies.
// Two names that share a byte can only make a lock refused, never granted
// twice; a context that holds both holds the byte once per name.
//
// The file must stay where it is while locks are held: a lock in a file that
// was removed (or replaced by another) keeps nobody out, since the others
// lock the new one. So the file is opened without following a symbolic link
// and must be a regular file; every description remembers the device and
// inode it opened, a lock is granted only while the path still names that
// file, and Verify tells the store, before it commits, whether every lock
// held is still in the file the path names.
//
// Never waits. The caller serialises the calls (the store's mutex).
// Internal to the library.
#ifndef KJOBS_STORES_SQLITE_LOCK_FILE_INTERNAL_H_
#define KJOBS_STORES_SQLITE_LOCK_FILE_INTERNAL_H_

#include <sys/types.h>

#include <string>
#include <unordered_map>

namespace kjobs::detail {

// The byte of the lock file that stands for a section, by its folded name;
// in [0, 2^62), so that the one-byte range never overflows off_t.
off_t SectionLockOffset(std::string const& foldedSection);

class SqliteLockFile {
 public:
  // path: the lock file, created with mode when missing.
  SqliteLockFile(std::string path, mode_t mode);
  ~SqliteLockFile();  // closes every description, which drops its locks
  SqliteLockFile(SqliteLockFile const&) = delete;
  SqliteLockFile& operator=(SqliteLockFile const&) = delete;

  // Opens the file once and closes it again: whether it can be used. On
  // failure sets *error to a readable reason.
  bool Check(std::string* error) const;

  // Locks the byte of the folded section for holder: kProfileOk,
  // kProfileLocked when another description holds it,
  // kProfileLockFileReplaced when the path names another file than the one
  // holder locks in, kProfileNoResources when no file can be opened, else
  // kProfileIoError (a symbolic link or another kind of file among them).
  unsigned long Lock(unsigned long holder, std::string const& folded);
  // Gives back one hold of holder on that byte; the last one unlocks it,
  // and a holder that holds nothing more closes its description.
  void Unlock(unsigned long holder, std::string const& folded);

  // Whether every lock held is in the file the path names now.
  bool Verify() const;

  std::string const& path() const { return path_; }

 private:
  struct Holder {
    int fd = -1;                            // its own open file description
    dev_t device = 0;                       // of the file fd opened
    ino_t inode = 0;
    std::unordered_map<off_t, int> bytes;  // bytes it locks, and its holds of each
  };

  // Opens the lock file, a regular file reached without a symbolic link:
  // the descriptor and its file's identity, or -1 with errno set (ELOOP for
  // a link, EINVAL for a file of another kind).
  int OpenFile(dev_t* device, ino_t* inode) const;
  // Whether the path names the file of that identity.
  bool PathNames(dev_t device, ino_t inode) const;
  void Forget(unsigned long holder);

  std::string path_;
  mode_t mode_;
  std::unordered_map<unsigned long, Holder> holders_;
};

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_SQLITE_LOCK_FILE_INTERNAL_H_
