// The section locks of an SQLite profile, held between processes on the
// database file itself, so that nothing can remove or replace them apart
// from the data they guard (there is no lock file).
//
// - SectionLockOffset: the byte that stands for a section, by its folded
//   name, at 2^62 and beyond: far past the bytes SQLite locks (around 1 GiB)
//   and past any size a profile reaches.
// - DatabaseUse: this process's use of one database file. Closing any
//   descriptor of a file drops every POSIX lock that the process holds on it,
//   SQLite's among them, so no descriptor of a database is closed while a
//   store of this process has the file open: descriptions given back are kept
//   for the next store and closed when the last store of the file has closed
//   its connection.
// - SqliteSectionLocks: the locks of one store, write locks on bytes of its
//   own open file description of the database (F_OFD_SETLK), which the
//   kernel drops when the process dies. Between the contexts of one store the
//   core's table decides; the description decides between stores, in this
//   process or another, since two descriptions exclude each other like two
//   processes. Two sections of one byte are counted, and can only make a
//   lock refused to another store, never granted twice.
//
// Never waits. The caller serialises the calls of one store (its mutex);
// DatabaseUse serialises the process's table itself. Internal to the library.
#ifndef KJOBS_STORES_SQLITE_SECTION_LOCKS_INTERNAL_H_
#define KJOBS_STORES_SQLITE_SECTION_LOCKS_INTERNAL_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <unordered_map>

namespace kjobs::detail {

// The first byte of the section locks; every lock lies in
// [kSectionLockBase, kSectionLockBase + 2^61), so the one-byte range never
// overflows off_t.
constexpr off_t kSectionLockBase = off_t{1} << 62;

// The byte of the database file that stands for a section.
off_t SectionLockOffset(std::string const& foldedSection);

// A database file as the kernel knows it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(FileIdentity const& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator!=(FileIdentity const& other) const { return !(*this == other); }
};

// One store's use of a database file in this process, from just after its
// connection opened the file to just after the connection closed.
class DatabaseUse {
 public:
  DatabaseUse() = default;
  ~DatabaseUse();  // Leave()
  DatabaseUse(DatabaseUse const&) = delete;
  DatabaseUse& operator=(DatabaseUse const&) = delete;

  // Counts this store as a user of the file that path names. false with
  // errno set when it cannot be told (the path is gone).
  bool Enter(std::string const& path);
  // Ends the use; the last user of a file closes the descriptions kept of it.
  void Leave();

  FileIdentity const& file() const { return file_; }
  bool entered() const { return entered_; }

  // A description of the database at path, of the identity file, for
  // reading and writing or for reading only: one kept from an earlier store,
  // else a new one. -1 with errno set when it cannot be opened, EXDEV when
  // path names another file now.
  int TakeDescription(std::string const& path, bool writable) const;
  // Gives back a description that holds no lock any more, for later stores.
  void GiveBack(int fd, bool writable) const;

 private:
  FileIdentity file_;
  bool entered_ = false;
};

class SqliteSectionLocks {
 public:
  SqliteSectionLocks() = default;
  ~SqliteSectionLocks();  // Close()
  SqliteSectionLocks(SqliteSectionLocks const&) = delete;
  SqliteSectionLocks& operator=(SqliteSectionLocks const&) = delete;

  // Takes the store's description of the database at path, which use has
  // entered; writable for a store that locks, else one that only asks
  // whether a lock is held. kProfileOk, or the status of the failure
  // (kProfileReadOnly when the file may not be written) with *error set.
  unsigned long Open(DatabaseUse const* use, std::string const& path, bool writable,
                     std::string* error);
  // Unlocks every byte and gives the description back; before the store's
  // connection closes.
  void Close();

  // Locks the byte of the folded section for the store: kProfileOk,
  // kProfileLocked when another store holds it, else kProfileIoError. A
  // store opened for reading takes no lock: kProfileLocked when another
  // store holds the byte (asked with F_OFD_GETLK), else kProfileReadOnly.
  unsigned long Lock(std::string const& folded);
  // Gives back one Lock of that section; the last of a byte unlocks it.
  void Unlock(std::string const& folded);

  // Whether the path still names the file whose bytes this store locks: a
  // database removed or replaced under a running store takes its locks (and
  // its data) with it, and nothing is committed into it.
  bool StillNamed() const;

 private:
  // Sets a byte to the lock type (F_WRLCK, F_UNLCK): the fcntl result.
  int Change(short type, off_t offset) const;

  DatabaseUse const* use_ = nullptr;  // borrowed; outlives the locks
  std::string path_;
  int fd_ = -1;                          // the store's description, or -1
  bool writable_ = false;                // fd_ may lock
  std::unordered_map<off_t, int> uses_;  // bytes locked: sections held on each
};

// Whether an older kjobs holds a lock in the lock file it kept beside the
// database ("<database>-lock"): a write lock over the whole file is taken
// through a description of its own and kept until ReleaseOldLockFile, so
// that none is taken meanwhile. true when the file is missing, is no
// regular file (an older kjobs refuses such a file), or is free.
bool HoldOldLockFile(std::string const& lockFile, int* fd);
// Removes the old lock file and lets go of the hold.
void ReleaseOldLockFile(std::string const& lockFile, int fd);

// For tests: called after every change of a section lock in this process,
// so that a test can look at the file between the steps of a call. Empty
// unless a test sets it.
void SetLockChangeProbeForTesting(std::function<void()> probe);

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_SQLITE_SECTION_LOCKS_INTERNAL_H_
