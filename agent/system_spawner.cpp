// The system's spawner (system_spawner.h): a child that borrows the agent's
// memory until its exec, the hold of an exclusive name, and the threads that
// carry each command's output.
#include "agent/system_spawner.h"

#include "agent/hold_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace kjobs {

namespace {

// Closes descriptors first to last (~0U: all from first), in a child between
// clone and exec: only async-signal-safe calls. openMax bounds the loop where
// the kernel has no close_range.
void CloseFrom(unsigned first, unsigned last, long openMax) {
  if (first > last) return;
  if (close_range(first, last, 0) == 0) return;
  unsigned long const end = std::min<unsigned long>(last, static_cast<unsigned long>(openMax) - 1);
  for (unsigned long fd = first; fd <= end; ++fd) close(static_cast<int>(fd));
}

// Closes every descriptor above 2 but those in kept (ascending; -1: none), so that
// what the agent's process has open (the console's sockets among them,
// which their library opens without close-on-exec) reaches no command.
void CloseAllBut(int const (&kept)[3], long openMax) {
  unsigned next = 3;
  for (int fd : kept) {
    if (fd < static_cast<int>(next)) continue;
    CloseFrom(next, static_cast<unsigned>(fd) - 1, openMax);
    next = static_cast<unsigned>(fd) + 1;
  }
  CloseFrom(next, ~0U, openMax);
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Wipes texts as it goes (a copy of an environment that holds secrets); a
// child leaves by exec or _exit and never runs it.
class WipedAtEnd {
 public:
  explicit WipedAtEnd(std::vector<std::string>* texts) : texts_(texts) {}
  ~WipedAtEnd() {
    for (std::string& text : *texts_) {
      if (!text.empty()) explicit_bzero(&text[0], text.size());
    }
  }
  WipedAtEnd(WipedAtEnd const&) = delete;
  WipedAtEnd& operator=(WipedAtEnd const&) = delete;

 private:
  std::vector<std::string>* texts_;
};

// The program argv0 names, found as execvp finds it; "" with *error when none.
std::string ProgramPath(std::string const& argv0, std::string* error) {
  if (argv0.find('/') != std::string::npos) return argv0;
  char const* path = std::getenv("PATH");
  std::string const folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  int failure = ENOENT;
  for (std::size_t begin = 0; begin <= folders.size();) {
    std::size_t end = folders.find(':', begin);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(begin, end - begin);
    if (folder.empty()) folder = ".";
    std::string const candidate = folder + "/" + argv0;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      failure = EACCES;
    }
    begin = end + 1;
  }
  *error = std::strerror(failure);
  return "";
}

// FNV-1a: the same name gives the same file in every kjobs.
std::string NameHash(std::string const& name) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// What the child of SpawnChild does between the clone and the exec, all
// set up by the parent: the child shares the parent's memory and may only
// read it, and write execFailure.
struct ChildPlan {
  char const* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int output = -1;   // the write end of the command's output: its 1 and 2
  int hold = -1;     // the exclusive name's description, or -1
  int inherit = -1;  // a descriptor the command inherits, or -1
  int kept[3] = {-1, -1, -1};  // ascending: what CloseAllBut leaves open
  long openMax = 1024;
  pid_t parent = -1;
  int execFailure = 0;  // the errno of a failed exec, set by the child
};

// The child, on a stack of its own in the parent's memory while the parent's
// thread waits (CLONE_VFORK): only async-signal-safe calls, no allocation,
// and nothing written but execFailure, until the exec gives it memory of its
// own. Every signal is blocked on entry (SpawnChild), so that no handler of
// the parent's runs here; the handlers are reset before the mask is cleared.
int StartChild(void* raw) {
  ChildPlan* plan = static_cast<ChildPlan*>(raw);
  setpgid(0, 0);
  // The parent's thread cannot end while it waits for the exec; the rest
  // of the agent can, and its child is then given to another parent.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != plan->parent) _exit(127);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int const input = open("/dev/null", O_RDONLY);
  if (input >= 0 && input != 0) {
    dup2(input, 0);
    close(input);
  }
  dup2(plan->output, 1);
  dup2(plan->output, 2);
  CloseAllBut(plan->kept, plan->openMax);
  if (plan->hold >= 0) fcntl(plan->hold, F_SETFD, 0);  // held by the command and what it starts
  if (plan->inherit > 2) fcntl(plan->inherit, F_SETFD, 0);
  execve(plan->program, plan->argv, plan->envp);
  plan->execFailure = errno;
  _exit(127);
}

// The child's stack: enough for StartChild (sanitizer builds included),
// below it a page that is never mapped so that an overflow faults.
constexpr std::size_t kChildStack = 64 * 1024;

std::size_t ChildArea() {
  return kChildStack + static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// A stack for StartChild: the top of the area, or null with *failure set.
void* MapChildStack(int* failure) {
  std::size_t const size = ChildArea();
  void* const area = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (area == MAP_FAILED) {
    *failure = errno;
    return nullptr;
  }
  char* const top = static_cast<char*>(area) + size;
  if (mprotect(top - kChildStack, kChildStack, PROT_READ | PROT_WRITE) != 0) {
    *failure = errno;
    munmap(area, size);
    return nullptr;
  }
  return top;
}

void UnmapChildStack(void* top) {
  if (top != nullptr) munmap(static_cast<char*>(top) - ChildArea(), ChildArea());
}

// Starts StartChild(plan) on the stack whose top is given, in a process that
// shares this one's memory until its exec (clone with CLONE_VM |
// CLONE_VFORK, as posix_spawn does), so that no page table of the agent is
// copied, however large it is. Returns once the child has execed or ended:
// its pid, or -1 with *failure set.
pid_t SpawnChild(ChildPlan* plan, void* stackTop, int* failure) {
  // Every signal blocked, those the C library keeps for itself too (hence
  // the system call): the kernel's set is 64 bits.
  std::uint64_t all = ~std::uint64_t{0};
  std::uint64_t old = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &old, sizeof all);
  pid_t const pid = clone(StartChild, stackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, plan);
  *failure = errno;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, nullptr, sizeof old);
  return pid;
}

// Removes the hold file of a command whose leader was reaped, once its last
// holder is gone: the rest of its group was just killed and may take a
// moment to let go, so it tries again while the group has members (probed
// by kill without a signal), for a second at most. A process that left the
// group with the hold keeps it, and the file with it, for the next taker to
// remove at the end of its own run.
void ReleaseHold(std::string const& path, pid_t group) {
  for (int wait = 1;; wait *= 2) {
    bool const groupGone = kill(-group, 0) != 0 && errno == ESRCH;
    if (RemoveHoldFile(path) != HoldRemoved::kHeld || groupGone || wait > 512) return;
    usleep(static_cast<useconds_t>(wait) * 1000);
  }
}

}  // namespace

bool HoldFolder(std::string* folder, std::string* error) {
  char const* runtime = std::getenv("XDG_RUNTIME_DIR");
  *folder = runtime != nullptr && *runtime == '/'
                ? std::string(runtime) + "/kjobs"
                : "/tmp/kjobs-" + std::to_string(static_cast<unsigned long>(getuid()));
  if (mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + *folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (lstat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
    *error = *folder + " is not a folder of this user's";
    return false;
  }
  // Anyone who may write the folder may plant or hold its files and so
  // start or block runs; one that others may even read is not ours alone.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    *error = *folder + " may be used by other users (mode " + mode +
             "), so its holds cannot be trusted; remove it or make it private "
             "(chmod 700 " + *folder + ")";
    return false;
  }
  return true;
}

SystemSpawner::~SystemSpawner() {
  std::vector<Process*> left;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto& [id, process] : processes_) {
      if (!process->done) kill(-process->pid, SIGKILL);
      left.push_back(process.get());
    }
  }
  for (Process* process : left) process->carrier.join();
  UnmapChildStack(childStack_);
}

SpawnResult SystemSpawner::Start(SpawnRequest const& request, OutputSink* sink, Id* id,
                                 std::string* error) {
  if (request.argv.empty()) {
    *error = "no command";
    return SpawnResult::kFailed;
  }
  int holdFd = -1;
  std::string holdPath;
  if (!request.exclusive.empty()) {
    std::string folder;
    if (!HoldFolder(&folder, error)) return SpawnResult::kFailed;
    std::string const path = folder + "/" + NameHash(request.exclusive) + ".hold";
    HoldTaken const taken = TakeHold(path, &holdFd, error);
    if (taken == HoldTaken::kBusy) return SpawnResult::kBusy;
    if (taken == HoldTaken::kFailed) return SpawnResult::kFailed;
    holdPath = path;
  }
  auto closeHold = [&holdFd] {
    if (holdFd >= 0) close(holdFd);
    holdFd = -1;
  };
  auto dropHold = [&] {  // nothing started: nothing else holds it
    closeHold();
    if (!holdPath.empty()) RemoveHoldFile(holdPath);
  };
  std::string const program = ProgramPath(request.argv[0], error);
  if (program.empty()) {
    dropHold();
    return SpawnResult::kFailed;
  }
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    dropHold();
    return SpawnResult::kFailed;
  }
  std::vector<std::string> argv = request.argv;
  std::vector<std::string> env = request.environment;
  WipedAtEnd const wipeEnv(&env);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);
  ChildPlan plan;
  plan.program = program.c_str();
  plan.argv = argvPointers.data();
  plan.envp = envPointers.data();
  plan.output = output[1];
  plan.hold = holdFd;
  plan.inherit = request.inherit;
  plan.kept[0] = holdFd;
  plan.kept[1] = request.inherit;
  std::sort(std::begin(plan.kept), std::end(plan.kept));
  plan.openMax = std::max(sysconf(_SC_OPEN_MAX), 1024L);
  plan.parent = getpid();
  int spawnFailure = 0;
  pid_t pid = -1;
  {
    // One child at a time on the one stack; each is gone from it at its exec.
    std::lock_guard<std::mutex> one(spawning_);
    if (childStack_ == nullptr) childStack_ = MapChildStack(&spawnFailure);
    if (childStack_ != nullptr) pid = SpawnChild(&plan, childStack_, &spawnFailure);
  }
  close(output[1]);
  closeHold();  // the command holds it now
  if (pid < 0) {
    close(output[0]);
    dropHold();
    *error = std::string("cannot start a process: ") + std::strerror(spawnFailure);
    return SpawnResult::kFailed;
  }
  if (plan.execFailure != 0) {
    close(output[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    dropHold();
    *error = std::strerror(plan.execFailure);
    return SpawnResult::kFailed;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  *id = next_++;
  auto process = std::make_unique<Process>();
  process->pid = pid;
  process->output = output[0];
  process->sink = sink;
  process->holdPath = std::move(holdPath);
  Process* raw = process.get();
  processes_[*id] = std::move(process);
  raw->carrier = std::thread([this, raw] { Carry(raw); });
  return SpawnResult::kStarted;
}

// The output until the pipe ends, or until the command has ended and what
// is left to read is read (a process that left the group may keep the pipe
// open); then the rest of the group is killed and the command reaped.
void SystemSpawner::Carry(Process* process) {
  bool exited = false;
  char buffer[65536];
  for (;;) {
    pollfd watched = {process->output, POLLIN, 0};
    int const ready = poll(&watched, 1, exited ? 0 : 200);
    if (ready > 0) {
      ssize_t const got = read(process->output, buffer, sizeof buffer);
      if (got > 0) {
        process->sink->Add(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 || errno != EINTR) break;
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (exited) break;
    siginfo_t info = {};
    // Not reaped yet: while the leader is a zombie its group id is not given again.
    if (waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == process->pid) {
      exited = true;
      kill(-process->pid, SIGKILL);
    }
  }
  close(process->output);
  if (!exited) {  // it closed its output and goes on
    siginfo_t info = {};
    while (waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
  }
  kill(-process->pid, SIGKILL);  // what the command left behind goes with it
  {
    // Reaped and marked done in one step under the lock that Signal and the
    // destructor take: once the leader is reaped its group id may be given
    // to another process, which they must never signal. The leader has
    // exited (waitid above), so this does not block.
    std::lock_guard<std::mutex> hold(mutex_);
    int status = 0;
    while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
      process->end.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      process->end.signal = WTERMSIG(status);
    }
    process->done = true;
    if (probe_.reaped) probe_.reaped(process->pid);
  }
  // Before the bell, and Ended waits for this thread: a run's end is
  // learnt once its name is free, unless a process that left holds it.
  if (!process->holdPath.empty()) ReleaseHold(process->holdPath, process->pid);
  doorbell_->Ring();
}

void SystemSpawner::Signal(Id id, int signal) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto const found = processes_.find(id);
  if (found == processes_.end() || found->second->done) return;
  if (probe_.signalled) probe_.signalled(found->second->pid);
  kill(-found->second->pid, signal);
}

bool SystemSpawner::Ended(Id id, ProcessEnd* end) {
  std::unique_ptr<Process> process;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto const found = processes_.find(id);
    if (found == processes_.end() || !found->second->done) return false;
    *end = found->second->end;
    process = std::move(found->second);
    processes_.erase(found);
  }
  process->carrier.join();
  return true;
}

}  // namespace kjobs
