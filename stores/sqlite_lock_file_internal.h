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
// A lock can be handed from one holder to another without ever being let
// go (HandOver): the byte stays locked on the first holder's description,
// which then carries it for the second and stays open until that hold ends.
// Unlocking and locking again would leave the byte free for a moment, long
// enough for another process to take the section.
//
// Never waits. The caller serialises the calls (the store's mutex).
// Internal to the library.
#ifndef KJOBS_STORES_SQLITE_LOCK_FILE_INTERNAL_H_
#define KJOBS_STORES_SQLITE_LOCK_FILE_INTERNAL_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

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

  // Whether another description holds the byte of the folded section, asked
  // through a description opened for reading only (F_OFD_GETLK): how a store
  // that may not lock tells a held lock from a free one. A missing lock file
  // holds nothing.
  bool Held(std::string const& folded) const;

  // Locks the byte of the folded section for holder: kProfileOk,
  // kProfileLocked when another description holds it,
  // kProfileLockFileReplaced when the path names another file than the one
  // holder locks in, kProfileNoResources when no file can be opened, else
  // kProfileIoError (a symbolic link or another kind of file among them).
  unsigned long Lock(unsigned long holder, std::string const& folded);
  // Gives back one hold of holder on that byte; the last one unlocks it,
  // and a holder that holds nothing more closes its description.
  void Unlock(unsigned long holder, std::string const& folded);
  // Moves one hold of from on that byte to to, leaving the byte locked
  // where it is: kProfileOk, or kProfileLocked (the hold given back) when
  // from holds the byte for another name too, since one byte is never held
  // by two holders. A byte locked in a file the path no longer names moves
  // as it is: Verify refuses every commit while it is held.
  unsigned long HandOver(unsigned long from, unsigned long to, std::string const& folded);

  // Whether every lock held is in the file the path names now.
  bool Verify() const;

  std::string const& path() const { return path_; }

 private:
  struct Hold {
    int count;              // holds of the byte
    unsigned long carrier;  // the holder whose description locks it
  };
  struct Holder {
    int fd = -1;       // its own open file description, open while it locks a byte
    dev_t device = 0;  // of the file fd opened
    ino_t inode = 0;
    std::unordered_map<off_t, Hold> bytes;  // bytes it holds
    std::unordered_set<off_t> locked;       // bytes fd locks, for it or for another
  };

  // Opens the lock file, a regular file reached without a symbolic link:
  // the descriptor and its file's identity, or -1 with errno set (ELOOP for
  // a link, EINVAL for a file of another kind).
  int OpenFile(dev_t* device, ino_t* inode) const;
  // Whether the path names the file of that identity.
  bool PathNames(dev_t device, ino_t inode) const;
  // Sets a byte of fd to the lock type (F_WRLCK, F_UNLCK): the fcntl result.
  static int Change(int fd, short type, off_t offset);
  // Closes the description of a holder that locks nothing, and forgets a
  // holder that also holds nothing.
  void Forget(unsigned long holder);

  std::string path_;
  mode_t mode_;
  std::unordered_map<unsigned long, Holder> holders_;
};

// For tests: called after every change of a lock in any lock file of this
// process, so that a test can look at the file between the steps of a call.
// Empty unless a test sets it.
void SetLockChangeProbeForTesting(std::function<void()> probe);

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_SQLITE_LOCK_FILE_INTERNAL_H_
