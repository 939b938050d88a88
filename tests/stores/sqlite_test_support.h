// Helpers of the SQLite store's tests: a scratch directory, opening a store
// that must open, and child processes that talk to the test over pipes.
#ifndef KJOBS_TESTS_STORES_SQLITE_TEST_SUPPORT_H_
#define KJOBS_TESTS_STORES_SQLITE_TEST_SUPPORT_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "stores/sqlite_profile.h"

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

#endif  // KJOBS_TESTS_STORES_SQLITE_TEST_SUPPORT_H_
