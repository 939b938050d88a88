// The throw-away PostgreSQL server of the PostgreSQL store's tests, and the
// global test environment that runs it.
#include "tests/stores/pg_test_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The check follows the real user of this process, not the user that the server will run as.
bool IsExecutable(fs::path const& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

// An empty dir is refused first: joined with "initdb" it would name a file in the current folder.
bool HoldsServer(fs::path const& dir) {
  return !dir.empty() && IsExecutable(dir / "initdb") && IsExecutable(dir / "postgres");
}

// The first line that a command prints, or "".
std::string FirstLineOf(std::string const& command) {
  // The deleter is pclose, which also waits for the command, so no child is left over on any
  // return path.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return "";
  char line[4096];
  if (std::fgets(line, sizeof line, pipe.get()) == nullptr) return "";
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string ReadFile(std::string const& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(std::string const& path, std::string const& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

void SleepMs(long ms) {
  // nanosleep wants the nanoseconds below one second, so 1500 ms becomes 1 s and 500000000 ns. A
  // signal may cut the pause short; the callers poll in a loop and simply look again.
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  ::nanosleep(&pause, nullptr);
}

// Gives path and everything below it to uid:gid.
void ChownTree(fs::path const& path, uid_t uid, gid_t gid) {
  std::error_code ec;
  // lchown changes a symbolic link itself and not its target, so nothing outside the tree changes
  // hands.
  if (::lchown(path.c_str(), uid, gid) != 0) return;
  // increment(ec) reports an unreadable folder through ec, which ends the walk, where ++ would
  // throw.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (::lchown(it->path().c_str(), uid, gid) != 0) return;
  }
}

// Runs argv as uid:gid (when switching is asked for), its output appended to
// log; with dieWithParent the child gets SIGQUIT (an immediate shutdown for
// the postmaster) should this process die first.
pid_t Spawn(std::vector<std::string> const& argv, std::string const& log, bool switchUser,
            uid_t uid, gid_t gid, bool dieWithParent) {
  // The pointer array is built before the fork because allocating memory is not async-signal-safe.
  // It borrows the strings of argv, which outlive the call.
  std::vector<char*> args;
  for (std::string const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  // This returns in the parent and also when fork failed, so callers must check for -1.
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls from here on.
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  int in = ::open("/dev/null", O_RDONLY);
  // Exit status 126 means that the child's set-up failed, 127 below that the program could not be
  // executed.
  if (out < 0 || in < 0) ::_exit(126);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(out, 2);
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  if (switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
    ::_exit(126);
  // This comes after the change of user because Linux clears the parent-death signal when a
  // process changes its effective user or group.
  if (dieWithParent) {
    ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
    // A parent that died between fork and prctl sends no signal any more; the changed parent id
    // shows it and the child leaves by itself.
    if (::getppid() != parent) ::_exit(1);
  }
  ::execv(args[0], args.data());
  ::_exit(127);
}

// Returns the exit status, or -1 when the child was ended by a signal or could not be waited for.
// A wait interrupted by a signal is taken up again.
int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tail of a log, for a failure message.
std::string Tail(std::string const& path) {
  std::string text = ReadFile(path);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// PostgreSQL uses the first line that matches, so the two special users must stand before the line
// for all. "local" covers Unix sockets, the only way in, since Launch gives an empty listen
// address.
char const kHba[] =
    "# Written by the kjobs tests: local logins only.\n"
    "local all kjobs_rejected reject\n"
    "local all kjobs_password scram-sha-256\n"
    "local all all trust\n";

}  // namespace

// Looks in KJOBS_PG_BINDIR, then PATH, then where pg_config points, then Debian's folders. A set
// KJOBS_PG_BINDIR is final: if it lacks the programs the answer is "", with no fallback to another
// server. "" makes the environment report PostgreSQL as unavailable.
std::string PgTestServer::FindBinaries() {
  if (char const* dir = std::getenv("KJOBS_PG_BINDIR")) return HoldsServer(dir) ? dir : "";
  if (char const* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      if (!dir.empty() && IsExecutable(fs::path(dir) / "initdb")) {
        // PATH may hold only a link to initdb, with postgres beside the link's target, so the
        // resolved folder is tried before the folder as listed.
        fs::path real = fs::weakly_canonical(fs::path(dir) / "initdb").parent_path();
        if (HoldsServer(real)) return real.string();
        if (HoldsServer(dir)) return dir;
      }
    }
  }
  std::string configured = FirstLineOf("pg_config --bindir 2>/dev/null");
  if (HoldsServer(configured)) return configured;
  std::error_code ec;
  std::string best;
  long bestVersion = -1;
  for (auto const& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    // Versions compare as numbers, so a folder "10" beats "9", which it would not as text. A name
    // without leading digits counts as 0 and is taken only if nothing higher holds a server.
    long version = std::strtol(entry.path().filename().c_str(), nullptr, 10);
    if (version > bestVersion && HoldsServer(entry.path() / "bin")) {
      bestVersion = version;
      best = (entry.path() / "bin").string();
    }
  }
  return best;
}

// Fills data_ by copying a kept cluster or, failing that, by running initdb. Start must have set
// root_, data_, uid_ and gid_ before.
bool PgTestServer::MakeCluster(std::string const& bindir, std::string* why) {
  std::string log = root_ + "/initdb.log";
  std::string version = FirstLineOf("'" + bindir + "/postgres' --version 2>/dev/null");
  std::vector<std::string> const initdb = {bindir + "/initdb",
                                           "-D",
                                           data_,
                                           "-U",
                                           kUser,
                                           "-A",
                                           "trust",
                                           "-N",
                                           "--no-locale",
                                           "-E",
                                           "UTF8",
                                           "--no-instructions"};
  std::string cache;
  // Without the variable, or if postgres printed no version, cache stays empty and initdb runs
  // each time.
  if (char const* tmp = std::getenv("KJOBS_TEST_TMPDIR"); tmp != nullptr && !version.empty()) {
    // The kept cluster is named by the server version, the user and what
    // made it (initdb's options, pg_hba.conf), so that it never outlives a
    // change of any of them.
    std::uint64_t recipe = 14695981039346656037ull;
    std::string made = kHba;
    // Starts at 3 to leave out the program's path, "-D" and data_: the data folder is new on each
    // run and would give a new name each time.
    for (std::size_t i = 3; i < initdb.size(); ++i) made += initdb[i] + "\n";
    // Each byte is mixed in by xor and a multiplication that wraps at 64 bits, so the order of the
    // bytes counts too.
    for (char c : made) recipe = (recipe ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    std::string tag;
    // Anything but letters and digits becomes an underscore, so that the tag is a plain file name:
    // "x (y)" gives "x__y_".
    for (char c : version) tag += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    // Sixteen hex digits and the closing NUL.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(recipe));
    cache = std::string(tmp) + "/pg-cluster-" + tag + "-" + std::to_string(uid_) + "-" + hex;
  }
  std::error_code ec;
  if (!cache.empty() && fs::exists(cache + "/PG_VERSION", ec)) {
    fs::copy(cache, data_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) {
      // The copies belong to the user running the tests, which may be root. The server must own
      // its data folder and refuses one that is open to other users.
      ChownTree(data_, uid_, gid_);
      ::chmod(data_.c_str(), 0700);
      return true;
    }
    // A copy that broke off must go, because initdb refuses a folder that is not empty.
    fs::remove_all(data_, ec);
  }
  pid_t pid = Spawn(initdb, log, ::geteuid() == 0, uid_, gid_, true);
  if (pid < 0 || Wait(pid) != 0) {
    *why = "initdb failed:\n" + Tail(log);
    return false;
  }
  std::string hba = data_ + "/pg_hba.conf";
  if (!WriteFile(hba, kHba) || ::lchown(hba.c_str(), uid_, gid_) != 0) {
    *why = "cannot write " + hba;
    return false;
  }
  // The cache is filled only after pg_hba.conf was replaced, so a kept cluster already has these
  // rules and the copying path above need not write them.
  if (!cache.empty()) {
    // Another program may be filling the same cache: the rename is atomic
    // and the loser's copy goes.
    std::string scratch = cache + ".tmp." + std::to_string(::getpid());
    fs::create_directories(fs::path(cache).parent_path(), ec);
    fs::copy(data_, scratch, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    // A failure here is no error: the cluster in data_ is complete, and only the next run loses
    // the shortcut.
    if (ec || ::rename(scratch.c_str(), cache.c_str()) != 0) fs::remove_all(scratch, ec);
  }
  return true;
}

// Picks the server's user, makes its private folder, fills the cluster and launches, in that
// order, as each step uses the one before. After a failure the folder may remain until Stop
// removes it.
bool PgTestServer::Start(std::string const& bindir, std::string* why) {
  // postgres refuses to run as root, so a root test run hands the server to another user.
  if (::geteuid() == 0) {
    passwd const* user = ::getpwnam("nobody");
    if (user == nullptr) {
      *why = "running as root, and there is no user \"nobody\" to run the server as";
      return false;
    }
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
  } else {
    uid_ = ::geteuid();
    gid_ = ::getegid();
  }
  // The socket's path must stay within the 107 bytes of sun_path.
  char const* tmp = std::getenv("TMPDIR");
  // A TMPDIR of at most 63 bytes, 16 for the folder's name and 14 for "/.s.PGSQL.5432" make 93,
  // within the limit. A longer one gives way to /tmp.
  std::string base = tmp != nullptr && *tmp != '\0' && std::strlen(tmp) < 64 ? tmp : "/tmp";
  std::string pattern = base + "/kjobs-pg-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    *why = "cannot make a folder for the server: " + std::string(std::strerror(errno));
    return false;
  }
  root_ = buffer.data();
  data_ = root_ + "/data";
  if (::chown(root_.c_str(), uid_, gid_) != 0 || ::chmod(root_.c_str(), 0700) != 0) {
    *why = "cannot give " + root_ + " to the server's user";
    return false;
  }
  if (!MakeCluster(bindir, why)) return false;

  // Kept so that Restart can launch the same binaries again.
  bindir_ = bindir;
  return Launch(why);
}

// Starts postgres on the existing cluster and returns once it accepts connections. The folder and
// port are the same at each launch, so connection strings handed out earlier still hold after
// Restart.
bool PgTestServer::Launch(std::string* why) {
  std::string const& bindir = bindir_;
  std::string log = root_ + "/server.log";
  // fsync is off, but commits are synchronous: what was committed is in the
  // operating system's hands before the answer, so that it outlives an
  // immediate stop (Restart).
  std::vector<std::string> argv = {bindir + "/postgres",
                                   "-D",
                                   data_,
                                   "-k",
                                   root_,
                                   "-h",
                                   "",
                                   "-p",
                                   "5432",
                                   "-F",
                                   "-c",
                                   "full_page_writes=off",
                                   "-c",
                                   "shared_buffers=16MB",
                                   "-c",
                                   "max_connections=60",
                                   "-c",
                                   "log_min_messages=warning",
                                   "-c",
                                   "logging_collector=off"};
  // These come after the fixed options because PostgreSQL lets the last value given for a setting
  // win.
  for (std::string const& setting : settings_) {
    argv.push_back("-c");
    argv.push_back(setting);
  }
  postmaster_ = Spawn(argv, log, ::geteuid() == 0, uid_, gid_, true);
  if (postmaster_ < 0) {
    *why = "cannot start postgres";
    return false;
  }
  std::string conninfo = ConnInfo("postgres") + " connect_timeout=2";
  for (int attempt = 0; attempt < 3000; ++attempt) {  // up to a minute
    // PQping needs no valid login. A server still starting up gives another answer, and the loop
    // goes on.
    if (PQping(conninfo.c_str()) == PQPING_OK) return true;
    int status = 0;
    if (::waitpid(postmaster_, &status, WNOHANG) == postmaster_) {
      // The process has been reaped, so its id may be used again by another one; -1 keeps Stop
      // from signalling that.
      postmaster_ = -1;
      *why = "postgres stopped at start:\n" + Tail(log);
      return false;
    }
    SleepMs(20);
  }
  *why = "postgres did not come up within a minute:\n" + Tail(log);
  return false;
}

// Stops the server and launches it on the same data. Open connections are lost in both modes; the
// clients have to reconnect.
bool PgTestServer::Restart(bool immediate, std::string* why) {
  if (postmaster_ <= 0) {
    *why = "the server is not running";
    return false;
  }
  // Immediate: the backends go at once and nothing is said to the clients
  // (as after a crash); fast: each session is told it ends.
  ::kill(postmaster_, immediate ? SIGQUIT : SIGINT);
  int status = 0;
  bool gone = false;
  for (int attempt = 0; attempt < 1500 && !gone; ++attempt) {  // up to 30 s
    // With WNOHANG waitpid gives 0 while the server still runs, and its id once it has ended and
    // been reaped.
    gone = ::waitpid(postmaster_, &status, WNOHANG) == postmaster_;
    if (!gone) SleepMs(20);
  }
  if (!gone) {
    ::kill(postmaster_, SIGKILL);
    ::waitpid(postmaster_, &status, 0);
  }
  postmaster_ = -1;
  return Launch(why);
}

// May be called again, as after a failed start, where both SetUp and TearDown call it: postmaster_
// at -1 and an empty root_ leave nothing to do. The folder goes last, since the running server
// still uses it.
void PgTestServer::Stop() {
  if (postmaster_ > 0) {
    ::kill(postmaster_, SIGINT);  // fast shutdown: ends the sessions, no waiting for them
    int status = 0;
    bool gone = false;
    for (int attempt = 0; attempt < 1500 && !gone; ++attempt) {  // up to 30 s
      gone = ::waitpid(postmaster_, &status, WNOHANG) == postmaster_;
      if (!gone) SleepMs(20);
    }
    if (!gone) {
      ::kill(postmaster_, SIGKILL);
      ::waitpid(postmaster_, &status, 0);
    }
    postmaster_ = -1;
  }
  if (!root_.empty()) {
    std::error_code ec;
    fs::remove_all(root_, ec);
    root_.clear();
  }
}

std::string PgTestServer::ConnInfo(std::string const& dbname, std::string const& user) const {
  // To libpq a host that begins with a slash is the folder of a Unix socket, and the port only
  // picks the socket file in it.
  return "host=" + root_ + " port=5432 dbname=" + dbname + " user=" + user;
}

// Runs one statement on a connection of its own. value receives the first field of the first row
// or, on failure, the error text, so callers must look at the result before reading it. A null
// value is allowed and drops both.
bool PgTestServer::Query(std::string const& dbname, std::string const& sql,
                         std::vector<std::string> const& params, std::string* value) const {
  std::string scratch;
  std::string& out = value != nullptr ? *value : scratch;
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(ConnInfo(dbname).c_str()), PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    out = PQerrorMessage(conn.get());
    return false;
  }
  std::vector<char const*> values;
  for (std::string const& p : params) values.push_back(p.c_str());
  // Declared after conn, so the result is cleared before the connection closes. PQexecParams takes
  // a single command per call, and the parameters travel apart from the SQL text.
  std::unique_ptr<PGresult, void (*)(PGresult*)> res(
      PQexecParams(conn.get(), sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                   nullptr, nullptr, 0),
      PQclear);
  ExecStatusType state = PQresultStatus(res.get());
  if (state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK) {
    out = PQerrorMessage(conn.get());
    return false;
  }
  // No rows, an SQL NULL and an empty text all come out as "".
  out = PQntuples(res.get()) > 0 ? PQgetvalue(res.get(), 0, 0) : "";
  return true;
}

std::string PgTestServer::NewDatabase(std::string* why) {
  // The counter moves on even if the creation fails, so no name is tried twice: the first is
  // kjobs_test_1, the next kjobs_test_2.
  std::string name = "kjobs_test_" + std::to_string(++databases_);
  // The name is made here of letters and digits; CREATE DATABASE takes no
  // parameters.
  if (!Query("postgres", "CREATE DATABASE " + name, {}, why)) return "";
  return ConnInfo(name);
}

// The second argument makes the server wait up to 10000 ms for the backend to end, so after true
// it is really gone. A boolean arrives as the text "t" or "f".
bool PgTestServer::Terminate(int pid, std::string* why) const {
  std::string ended;
  if (!Query("postgres", "SELECT pg_catalog.pg_terminate_backend($1::int, 10000)",
             {std::to_string(pid)}, &ended)) {
    *why = ended;
    return false;
  }
  if (ended != "t") *why = "the backend " + std::to_string(pid) + " did not end";
  return ended == "t";
}

// Only watches for a backend to go and does not end it. It looks up to 1000 times, 10 ms apart,
// each time over a new connection.
bool PgTestServer::WaitGone(int pid, std::string* why) const {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string left;
    if (!Query("postgres", "SELECT count(*) FROM pg_catalog.pg_stat_activity WHERE pid = $1::int",
               {std::to_string(pid)}, &left)) {
      *why = left;
      return false;
    }
    if (left == "0") return true;
    SleepMs(10);
  }
  *why = "the backend " + std::to_string(pid) + " is still there";
  return false;
}

// ---- the environment ------------------------------------------------------------

namespace {

// At most one of the three outcomes holds after SetUp: running, unavailable for missing binaries,
// on which the tests skip, or failure for a server that did not start, on which they fail.
struct State {
  PgTestServer server;
  bool running = false;
  std::string unavailable;
  std::string failure;
};

State& TheState() {
  // Made at first use, so it does not depend on the order in which static objects of different
  // files are built.
  static State state;
  return state;
}

// Runs one server for the whole test program; the tests stay apart by taking a new database each
// from NewDatabase.
class PgEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    State& state = TheState();
    std::string bindir = PgTestServer::FindBinaries();
    if (bindir.empty()) {
      state.unavailable =
          "no PostgreSQL server binaries (initdb, postgres) found; install Debian's postgresql "
          "or set KJOBS_PG_BINDIR";
      return;
    }
    std::string why;
    state.running = state.server.Start(bindir, &why);
    if (!state.running) {
      state.failure = "the test PostgreSQL server did not start: " + why;
      // Ends what was half started and removes its folder; the log's tail is already in failure.
      state.server.Stop();
    }
  }
  void TearDown() override {
    TheState().server.Stop();
    TheState().running = false;
  }
};

// Registered while static objects are built, before the tests run. GoogleTest takes ownership and
// deletes the environment; the variable exists only for its initialiser.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PgEnvironment);

}  // namespace

// The pointer is borrowed and must not be deleted. It is null before SetUp, after TearDown and
// whenever no server runs.
PgTestServer* PgServer() {
  return TheState().running ? &TheState().server : nullptr;
}

std::string PgUnavailable() {
  return TheState().unavailable;
}

std::string PgStartFailure() {
  return TheState().failure;
}

pid_t StartChild(std::function<int()> const& body) {
  // Output still buffered at the fork would be in both processes and be printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The body should open its own store, as a libpq connection must not be shared across a fork.
    // Only the low 8 bits of its result reach the parent. _exit then skips the exit handlers and
    // static destructors, which belong to the parent.
    int status = body();
    std::fflush(nullptr);
    ::_exit(status);
  }
  return pid;
}

int WaitChild(pid_t pid) {
  // A failed fork must not reach waitpid, where -1 means any child.
  return pid < 0 ? -1 : Wait(pid);
}

int RunInChild(std::function<int()> const& body) {
  return WaitChild(StartChild(body));
}

std::string PgUriOf(std::string const& conninfo) {
  std::istringstream words(conninfo);
  std::string host;
  std::string port;
  std::string dbname;
  std::string user;
  for (std::string word; words >> word;) {
    std::size_t const equals = word.find('=');
    std::string const key = word.substr(0, equals);
    std::string const value = word.substr(equals + 1);
    if (key == "host") host = value;
    if (key == "port") port = value;
    if (key == "dbname") dbname = value;
    if (key == "user") user = value;
  }
  // The host part before the path stays empty, because the slashes of a socket folder would end
  // it; the folder goes into the query instead.
  return "postgresql://" + user + "@/" + dbname + "?host=" + host + "&port=" + port;
}
