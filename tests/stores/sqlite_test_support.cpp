/*
 * Supports the SQLite store tests with temporary files, forked helpers and a lock probe. Spawn
 * joins parent and child by two pipes, WriteLine and ReadLine carry text over them, and Reap
 * closes the parent's ends before it waits; AsUnprivileged is built from these four. Setup
 * failures are recorded as test failures without ending the test, so callers may still get a null
 * store or a Child whose pid is -1.
 */
#include "tests/stores/sqlite_test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "stores/sqlite_section_locks_internal.h"

ScratchDir::ScratchDir() {
  char const* base = std::getenv("KJOBS_TEST_TMPDIR");
  std::string root = base != nullptr && *base != '\0' ? base : "/tmp";
  std::error_code error;
  std::filesystem::create_directories(root, error);
  std::string pattern = root + "/sqlite-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so it needs a writable string. On
  // failure path_ stays empty, and the destructor then removes nothing.
  if (mkdtemp(&pattern[0]) == nullptr) {
    ADD_FAILURE() << "cannot create a scratch directory under " << root;
    return;
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

std::unique_ptr<QSqliteProfile> OpenStore(std::string const& path, QSqliteOptions const& options) {
  std::string error;
  std::unique_ptr<QSqliteProfile> store = QSqliteProfile::Open(path, options, &error);
  EXPECT_NE(nullptr, store) << error;
  return store;
}

Child Spawn(std::function<int(int in, int out)> const& body) {
  int down[2], up[2];
  Child child;
  if (pipe(down) != 0 || pipe(up) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return child;
  }
  pid_t const pid = fork();
  if (pid == 0) {
    // Each process closes the ends it doesn't use: a read sees the end of a pipe only once every
    // copy of its write end is closed.
    close(down[1]);
    close(up[0]);
    int const result = body(down[0], up[1]);
    _exit(result);
  }
  close(down[0]);
  close(up[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(down[1]);
    close(up[0]);
    return child;
  }
  child.pid = pid;
  child.toChild = down[1];
  child.fromChild = up[0];
  return child;
}

int Reap(Child& child) {
  // Closed before the wait, so a child still reading its input meets the end of it instead of
  // blocking both processes.
  if (child.toChild >= 0) close(child.toChild);
  if (child.fromChild >= 0) close(child.fromChild);
  child.toChild = child.fromChild = -1;
  if (child.pid < 0) return -1;
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // For example, a child killed by SIGKILL (9) gives 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

void WriteLine(int fd, std::string const& line) {
  std::string const text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t const n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool ReadLine(int fd, std::string* line) {
  line->clear();
  char c;
  while (true) {
    // One byte per read, so nothing after the newline is taken from the pipe and lost to the next
    // call.
    ssize_t const n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

std::string FileBytes(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string AsUnprivileged(std::function<std::string()> const& body) {
  if (geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;
  Child child = Spawn([&](int, int out) {
    // The user changes last: once root is given up, the group calls would be refused.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      WriteLine(out, "<cannot drop root>");
      return 1;
    }
    WriteLine(out, body());
    return 0;
  });
  std::string text;
  if (!ReadLine(child.fromChild, &text)) text = "<no answer>";
  EXPECT_EQ(0, Reap(child));
  return text;
}

LockByteWatch::LockByteWatch(std::string const& database, off_t offset) : offset_(offset) {
  // Through the process's table of descriptions: closing one of its own
  // would drop this process's SQLite locks on the file.
  EXPECT_TRUE(use_.Enter(database)) << database << ": " << std::strerror(errno);
  fd_ = use_.TakeDescription(database, true);
  EXPECT_LE(0, fd_) << database << ": " << std::strerror(errno);
  kjobs::detail::SetLockChangeProbeForTesting([this] {
    // F_OFD_GETLK needs l_pid zero, and sets l_type to F_UNLCK when nothing conflicts. Asking for
    // a write lock makes shared locks count as held too.
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset_;
    probe.l_len = 1;
    if (fcntl(fd_, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK) seenFree_ = true;
  });
}

LockByteWatch::~LockByteWatch() {
  // The probe captures this, so it is removed before the descriptor goes back.
  kjobs::detail::SetLockChangeProbeForTesting(nullptr);
  if (fd_ >= 0) use_.GiveBack(fd_, true);
}
