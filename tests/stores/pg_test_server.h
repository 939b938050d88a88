// A throw-away PostgreSQL server for the tests of the PostgreSQL store.
//
// Every test program that links pg_test_server.cpp starts one server of its
// own before its first test (a GoogleTest global environment) and stops it
// and removes its folder after the last one, whether the tests passed or
// not. The server lives in a fresh folder under $TMPDIR (else /tmp), listens
// on a Unix socket there and on no network address, and trusts local logins
// of any name except two kept for the login tests (kRejectedUser,
// kPasswordUser). Run as root, it runs as the unprivileged user "nobody",
// since initdb refuses root.
//
// initdb costs about two seconds; with $KJOBS_TEST_TMPDIR set (ctest sets
// it), the first program that needs a cluster keeps a copy of a fresh one
// there, per server version and user, and later programs start from a copy
// of it.
//
// When no server binaries are found the tests skip (PgUnavailable() gives the
// reason); when they are found but the server does not start, the tests fail.
#ifndef KJOBS_TESTS_STORES_PG_TEST_SERVER_H_
#define KJOBS_TESTS_STORES_PG_TEST_SERVER_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

class PgTestServer {
 public:
  // The superuser of the cluster; every test store connects as this user.
  static constexpr char const* kUser = "kjobs";
  // pg_hba refuses this user outright ...
  static constexpr char const* kRejectedUser = "kjobs_rejected";
  // ... and asks this one for a password.
  static constexpr char const* kPasswordUser = "kjobs_password";

  // The folder that holds initdb and postgres: $KJOBS_PG_BINDIR, else the
  // folder of initdb on PATH, else `pg_config --bindir`, else the newest
  // /usr/lib/postgresql/<version>/bin. Empty when none holds both.
  static std::string FindBinaries();

  PgTestServer() = default;
  PgTestServer(PgTestServer const&) = delete;
  PgTestServer& operator=(PgTestServer const&) = delete;
  ~PgTestServer() { Stop(); }

  // Server settings ("name=value", as postgres -c takes them) given after
  // the tests' own, so that they win; set before Start.
  void AddSettings(std::vector<std::string> const& settings) {
    settings_.insert(settings_.end(), settings.begin(), settings.end());
  }

  // Makes a cluster and starts the server from bindir; false with *why set
  // when it does not come up.
  bool Start(std::string const& bindir, std::string* why);
  // Stops the server (fast shutdown, then a kill) and removes its folder.
  void Stop();
  // Stops the server (with immediate, as a crash does: no session is told)
  // and starts it again on the same cluster; false with *why set when it
  // does not come back. Every connection is gone afterwards.
  bool Restart(bool immediate, std::string* why);

  // The postmaster's process id; -1 while stopped.
  pid_t pid() const { return postmaster_; }

  // A key=value connection string for database dbname as user.
  std::string ConnInfo(std::string const& dbname, std::string const& user = kUser) const;
  // Creates a new empty database and gives its connection string; empty,
  // with *why set, on failure.
  std::string NewDatabase(std::string* why);
  // Runs one statement as the superuser in dbname, with text parameters.
  // Returns true and sets *value (when not null) to the first column of the
  // first row ("" without rows); false with *value set to the error.
  bool Query(std::string const& dbname, std::string const& sql,
             std::vector<std::string> const& params, std::string* value) const;
  // Ends the server backend pid and waits until it is gone.
  bool Terminate(int pid, std::string* why) const;
  // Waits (up to ten seconds) until the backend pid has gone, as it does
  // some moments after its client closed the connection.
  bool WaitGone(int pid, std::string* why) const;

 private:
  bool MakeCluster(std::string const& bindir, std::string* why);
  // Starts the postmaster on the cluster and waits until it answers.
  bool Launch(std::string* why);

  std::string bindir_;
  std::string root_;  // the throw-away folder: data/, the socket, server.log
  std::string data_;
  pid_t postmaster_ = -1;
  uid_t uid_ = 0;  // the server's user and group
  gid_t gid_ = 0;
  int databases_ = 0;
  std::vector<std::string> settings_;
};

// The postgresql:// URI of the database that a key=value connection string
// of ConnInfo names, as a command line gives it.
std::string PgUriOf(std::string const& conninfo);

// The server of this test program, or null when it is not running.
PgTestServer* PgServer();
// Why the PostgreSQL tests skip (no binaries), or "" when they run.
std::string PgUnavailable();
// Why the server did not start although its binaries were found, or "".
std::string PgStartFailure();

// Runs body in a child process and gives its exit status (0 to 255), or -1
// when the child did not exit normally. The child must not use GoogleTest.
int RunInChild(std::function<int()> const& body);
// Starts body in a child process and gives its pid, for WaitChild.
pid_t StartChild(std::function<int()> const& body);
int WaitChild(pid_t pid);

#endif  // KJOBS_TESTS_STORES_PG_TEST_SERVER_H_
