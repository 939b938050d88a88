// Helpers of the SQLite store's tests: a scratch directory, opening a store
// that must open, child processes that talk to the test over pipes, and a
// watch on one byte of a database file.
#ifndef KJOBS_TESTS_STORES_SQLITE_TEST_SUPPORT_H_
#define KJOBS_TESTS_STORES_SQLITE_TEST_SUPPORT_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "stores/sqlite_profile.h"
#include "stores/sqlite_section_locks_internal.h"

// A fresh directory under $KJOBS_TEST_TMPDIR (else /tmp), removed with all
// it holds at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(ScratchDir const&) = delete;
  ScratchDir& operator=(ScratchDir const&) = delete;

  std::string const& path() const { return path_; }
  std::string File(std::string const& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Opens the store at path; a failure fails the test and gives null.
std::unique_ptr<QSqliteProfile> OpenStore(std::string const& path,
                                          QSqliteOptions const& options = QSqliteOptions());

// A child process running body(in, out), in reading what the test sends and
// out writing to the test; its exit status is body's result. The child
// leaves with _exit and never returns into the test.
struct Child {
  pid_t pid = -1;
  int toChild = -1;    // the test writes here
  int fromChild = -1;  // the test reads here
};
Child Spawn(std::function<int(int in, int out)> const& body);
// Waits for the child: its exit status, or 128 + the signal that ended it.
int Reap(Child& child);

// One line over a pipe; ReadLine gives false at the end of the pipe.
void WriteLine(int fd, std::string const& line);
bool ReadLine(int fd, std::string* line);

// The file's bytes, or "<missing>".
std::string FileBytes(std::string const& path);

// Runs body in a child without root's power over file permissions (as user
// nobody when the tests run as root) and gives back the text it returns.
std::string AsUnprivileged(std::function<std::string()> const& body);

// Looks at one byte of a database file through a description of its own after
// every change of a lock this process makes (so also between the steps of
// one call), and remembers whether the byte was ever seen unlocked.
class LockByteWatch {
 public:
  LockByteWatch(std::string const& database, off_t offset);
  ~LockByteWatch();  // stops watching
  LockByteWatch(LockByteWatch const&) = delete;
  LockByteWatch& operator=(LockByteWatch const&) = delete;

  bool SeenFree() const { return seenFree_; }
  void Reset() { seenFree_ = false; }

 private:
  kjobs::detail::DatabaseUse use_;
  int fd_ = -1;
  off_t offset_;
  bool seenFree_ = false;
};

#endif  // KJOBS_TESTS_STORES_SQLITE_TEST_SUPPORT_H_
