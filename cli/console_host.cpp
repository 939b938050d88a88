// The console's host: the commands run in-process for the API, `kjobs
// run` started as a child for "run now", and the console's own thread.
#include "cli/console_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "cli/parse_errors.h"
#include "cli/profile_access.h"

extern char** environ;

namespace kjobs {

namespace {

// How long "run now" waits for the run to end before it answers "running".
constexpr std::chrono::seconds kRunNowWait{3};

std::vector<std::string> LinesOf(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string DefaultTokenFile() {
  char const* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config == '/') return std::string(config) + "/kjobs/console.token";
  char const* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/kjobs/console.token";
}

// What a child `kjobs run` said, and its end, handed from the thread that
// waits for it to the request that started it.
struct ChildRun {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  int exitCode = 0;
  std::string out;
  std::string err;
};

// Reads the child's output to its end, echoes it to the console's log
// (standard error) and waits for the child.
void WatchChild(pid_t pid, int outFd, int errFd, std::shared_ptr<ChildRun> run) {
  std::string out, err;
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t const got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(got));
      std::cerr.write(buffer, got);
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(run->mutex);
  run->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run->out = out;
  run->err = err;
  run->done = true;
  run->ended.notify_all();
}

}  // namespace

void AddServeOptions(CLI::App* sub, ServeOptions* options, bool withListen) {
  if (withListen) {
    sub->add_option("--listen", options->listen,
                    "ADDRESS:PORT to serve (default 127.0.0.1:8470, or a free port when taken); "
                    "port 0 is any free port");
  }
  sub->add_option("--token-file", options->tokenFile,
                  "The token's file, made 0600 at first start (default "
                  "$XDG_CONFIG_HOME/kjobs/console.token)");
  sub->add_option("--read-only-token-file", options->readOnlyTokenFile,
                  "A second token's file, made at first start: every page, no change");
  sub->add_option("--tls-cert", options->tlsCert, "Serve HTTPS with this certificate (PEM)");
  sub->add_option("--tls-key", options->tlsKey, "The certificate's private key (PEM)");
}

Outcome ConsoleSettingsOf(ServeOptions const& options, ConsoleSettings* settings) {
  settings->tokenFile = options.tokenFile.empty() ? DefaultTokenFile() : options.tokenFile;
  settings->readOnlyTokenFile = options.readOnlyTokenFile;
  settings->tlsCert = options.tlsCert;
  settings->tlsKey = options.tlsKey;
  if (options.listen.empty()) return Success();
  std::size_t const colon = options.listen.rfind(':');
  std::string const port = colon == std::string::npos ? "" : options.listen.substr(colon + 1);
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::stoul(port) > 65535 || colon == 0) {
    return Failure(Status::kUsage, "--listen " + options.listen +
                                       ": expected ADDRESS:PORT, as 127.0.0.1:8470 or [::1]:8470");
  }
  settings->host = options.listen.substr(0, colon);
  settings->port = static_cast<int>(std::stoul(port));
  settings->portGiven = true;
  return Success();
}

CommandHost::CommandHost(Invocation const& base, std::vector<std::string> command)
    : base_(base), command_(std::move(command)) {}

CommandAnswer CommandHost::Run(std::vector<std::string> const& args) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out, err;
  Invocation invocation;
  invocation.out = &out;
  invocation.err = &err;
  CLI::App app("", "kjobs");
  DeclareCommandLine(app, &invocation);
  CommandAnswer answer;
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // as the parser takes them
  try {
    app.parse(reversed);
  } catch (CLI::ParseError const& error) {
    answer.exitCode = ExitCode(Status::kUsage);
    answer.message = DescribeParseError(app, error);
    return answer;
  }
  // The console's profile, whatever the settings the parser read say.
  invocation.profile = base_.profile;
  invocation.lockWaitSeconds = base_.lockWaitSeconds;
  invocation.store = base_.store;
  Outcome const outcome = invocation.run ? invocation.run(invocation)
                                         : Failure(Status::kUsage, "no command");
  answer.exitCode = outcome.ok() ? 0 : ExitCode(outcome.status);
  answer.message = outcome.message;
  answer.out = out.str();
  std::string const prefix = "kjobs: warning: ";
  for (std::string const& line : LinesOf(err.str())) {
    if (line.rfind(prefix, 0) == 0) answer.warnings.push_back(line.substr(prefix.size()));
  }
  return answer;
}

CommandAnswer CommandHost::RunNow(unsigned long number) {
  CommandAnswer answer;
  // Without a command of its own, `kjobs run` runs the sessions' engines or
  // KJOBS_ENGINE, and refuses as it would in a shell.
  std::vector<std::string> args = {"kjobs", "run", std::to_string(number)};
  if (!command_.empty()) {
    args.push_back("--");
    args.insert(args.end(), command_.begin(), command_.end());
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The profile goes in the environment, not on the command line that any
  // user can read, since a PostgreSQL one may hold a password.
  std::string const profileName = "KJOBS_PROFILE=";
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind(profileName, 0) != 0) env.emplace_back(*entry);
  }
  if (!base_.profile.empty()) env.push_back(profileName + base_.profile);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    answer.exitCode = ExitCode(Status::kSoftware);
    answer.message = "cannot start `kjobs run`: no pipe";
    return answer;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    answer.exitCode = ExitCode(Status::kSoftware);
    answer.message = "cannot start `kjobs run`: no pipe";
    return answer;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The console's sockets are open without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child gets the signals this thread blocks, and their defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int const spawned = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    answer.exitCode = ExitCode(Status::kSoftware);
    answer.message = std::string("cannot start `kjobs run`: ") + strerror(spawned);
    return answer;
  }
  auto run = std::make_shared<ChildRun>();
  std::thread(WatchChild, pid, outPipe[0], errPipe[0], run).detach();
  std::unique_lock<std::mutex> lock(run->mutex);
  if (!run->ended.wait_for(lock, kRunNowWait, [&run] { return run->done; })) {
    answer.exitCode = -1;  // still running: the history shows its end
    return answer;
  }
  answer.exitCode = run->exitCode;
  answer.out = run->out;
  while (!answer.out.empty() && answer.out.back() == '\n') answer.out.pop_back();
  // A run that happened says so on standard output; a refusal (an unknown
  // event, a run under way) is the command's one line on standard error.
  if (answer.out.empty()) {
    std::vector<std::string> const lines = LinesOf(run->err);
    std::string const last = lines.empty() ? "" : lines.back();
    answer.message = last.rfind("kjobs: ", 0) == 0 ? last.substr(7) : "`kjobs run` failed";
  }
  return answer;
}

Outcome ServedConsole::Start(Invocation const& invocation, ServeOptions const& options,
                             std::vector<std::string> command,
                             std::unique_ptr<ServedConsole>* started) {
  ConsoleSettings settings;
  Outcome const outcome = ConsoleSettingsOf(options, &settings);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<ServedConsole> served(new ServedConsole());
  served->host_ = std::make_unique<CommandHost>(invocation, std::move(command));
  std::string error;
  served->console_ = Console::Open(settings, served->host_.get(), &error);
  if (served->console_ == nullptr) return Failure(Status::kUnavailable, error);
  for (std::string const& line : served->console_->StartLines()) {
    *invocation.out << "kjobs: " << line << '\n';
  }
  invocation.out->flush();
  Console* console = served->console_.get();
  served->thread_ = std::thread([console] {
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&mask, signal);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    console->Serve();
  });
  *started = std::move(served);
  return Success();
}

ServedConsole::~ServedConsole() {
  if (console_ != nullptr) console_->Stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kjobs
