// The system's spawner (agent/system_spawner.h), against the real kernel:
// its processes (their environment and output, signals at their defaults, a
// group of their own that goes with them, an exclusive name their processes
// hold, and no life beyond the thread that started them).
#include "agent/system_spawner.h"

#include "agent/event_run.h"
#include "agent/hold_file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>


namespace {

using kjobs::ProcessEnd;
using kjobs::SpawnRequest;
using kjobs::SpawnResult;
using kjobs::SystemSpawner;

class Collected : public kjobs::OutputSink {
 public:
  void Add(char const* bytes, std::size_t size) override {
    std::lock_guard<std::mutex> hold(mutex_);
    text_.append(bytes, size);
  }
  std::string text() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

SpawnRequest Shell(std::string const& script, std::string const& exclusive = "") {
  SpawnRequest request;
  request.argv = {"sh", "-c", script};
  request.environment = {"PATH=/usr/bin:/bin"};
  request.exclusive = exclusive;
  return request;
}

// Waits (at most 20 s) for id's end.
ProcessEnd WaitEnd(SystemSpawner* spawner, kjobs::Doorbell* doorbell, kjobs::Spawner::Id id) {
  ProcessEnd end;
  auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!spawner->Ended(id, &end)) {
    EXPECT_LT(std::chrono::steady_clock::now(), give_up) << "the command never ended";
    if (std::chrono::steady_clock::now() > give_up) break;
    pollfd watched = {doorbell->fd(), POLLIN, 0};
    poll(&watched, 1, 100);
    doorbell->Drain();
  }
  return end;
}

// Whether process pid is gone (or a zombie nobody reaps), within seconds.
bool Gone(pid_t pid, double seconds) {
  auto const give_up = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  do {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    std::size_t const close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < give_up);
  return false;
}

// The names in folder (none when it is missing).
std::set<std::string> Listed(std::string const& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent const* entry = readdir(dir)) {
      std::string const name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

// A scratch folder of its own, which also takes the spawner's hold files.
class SystemSpawnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char const* root = std::getenv("KJOBS_TEST_TMPDIR");
    std::string base = root != nullptr && *root != '\0' ? root : "/tmp";
    mkdir(base.c_str(), 0755);  // shared: the tests run as nobody pass through it
    std::string pattern = base + "/system-spawner-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    std::string const command = "rm -rf '" + folder_ + "'";
    [[maybe_unused]] int const removed = std::system(command.c_str());
  }
  std::string folder_;
};

// What a command starts with and how it ends, as the sink and the end
// report: the request's environment and nothing of the agent's, both output
// streams in the order written, the program found as execvp finds it, and
// a program that cannot start refused with the reason (the exec's own
// failure too, which the child reports after the agent has let it go).
TEST_F(SystemSpawnerTest, ACommandGetsItsEnvironmentAndOutputOrTheReasonItCannotStart) {
  std::string const unrunnable = folder_ + "/not-executable";
  std::ofstream(unrunnable) << "#!/bin/sh\necho ran\n";
  ASSERT_EQ(chmod(unrunnable.c_str(), 0600), 0);
  setenv("KJOBS_AGENT_OWN", "leaked", 1);
  struct Case {
    char const* what;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    SpawnResult result;
    char const* output;  // or, when not started, a part of the error
    int exitStatus;      // -1 when a signal ended it
    int signal;
  } const cases[] = {
      {"environment", {"sh", "-c", "echo \"$A|$B|${KJOBS_AGENT_OWN-unset}|${HOME-unset}\""},
       {"PATH=/usr/bin:/bin", "A=1", "B=two words"}, SpawnResult::kStarted,
       "1|two words|unset|unset\n", 0, 0},
      {"both streams", {"sh", "-c", "echo out; echo err >&2; echo out again; exit 4"},
       {"PATH=/usr/bin:/bin"}, SpawnResult::kStarted, "out\nerr\nout again\n", 4, 0},
      {"found as execvp finds it", {"true"}, {}, SpawnResult::kStarted, "", 0, 0},
      {"ended by a signal", {"sh", "-c", "kill -TERM $$"}, {"PATH=/usr/bin:/bin"},
       SpawnResult::kStarted, "", -1, SIGTERM},
      {"not on PATH", {"kjobs-no-such-program"}, {"PATH=/usr/bin:/bin"}, SpawnResult::kFailed,
       "No such file or directory", 0, 0},
      {"missing", {"/nonexistent/program"}, {}, SpawnResult::kFailed, "No such file or directory",
       0, 0},
      {"not executable", {unrunnable}, {}, SpawnResult::kFailed, "Permission denied", 0, 0},
  };
  kjobs::Doorbell doorbell;
  SystemSpawner spawner(&doorbell);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SpawnRequest request;
    request.argv = c.argv;
    request.environment = c.environment;
    Collected output;
    kjobs::Spawner::Id id = 0;
    std::string error;
    ASSERT_EQ(spawner.Start(request, &output, &id, &error), c.result) << error;
    if (c.result != SpawnResult::kStarted) {
      EXPECT_NE(error.find(c.output), std::string::npos) << error;
      continue;
    }
    ProcessEnd const end = WaitEnd(&spawner, &doorbell, id);
    EXPECT_EQ(output.text(), c.output);
    EXPECT_EQ(end.exitStatus, c.exitStatus);
    EXPECT_EQ(end.signal, c.signal);
  }
  unsetenv("KJOBS_AGENT_OWN");
}

// The command goes with the thread that started it, though the process
// lives on.
TEST_F(SystemSpawnerTest, ACommandDoesNotOutliveTheThreadThatStartedIt) {
  kjobs::Doorbell doorbell;
  SystemSpawner spawner(&doorbell);
  Collected output;
  kjobs::Spawner::Id id = 0;
  SpawnResult started = SpawnResult::kFailed;
  std::string error;
  std::thread([&] { started = spawner.Start(Shell("exec sleep 30"), &output, &id, &error); })
      .join();
  ASSERT_EQ(started, SpawnResult::kStarted) << error;
  ProcessEnd const end = WaitEnd(&spawner, &doorbell, id);
  EXPECT_EQ(end.signal, SIGKILL);
}

// kjobs ignores SIGXFSZ (a full file is an error it reports) and blocks the
// signals it reads through its signalfd; its commands get neither.
TEST_F(SystemSpawnerTest, ACommandStartsWithEverySignalAtItsDefaultInAGroupOfItsOwn) {
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGUSR2, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  kjobs::Doorbell doorbell;
  SystemSpawner spawner(&doorbell);
  Collected output;
  kjobs::Spawner::Id id = 0;
  std::string error;
  ASSERT_EQ(spawner.Start(Shell("echo leader $$; grep -E '^Sig(Ign|Blk)' /proc/self/status; "
                                "cut -d' ' -f5 /proc/self/stat; read line; echo input \"$line\"; "
                                "exit 3"),
                          &output, &id, &error),
            SpawnResult::kStarted)
      << error;
  ProcessEnd const end = WaitEnd(&spawner, &doorbell, id);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  signal(SIGXFSZ, SIG_DFL);
  signal(SIGUSR2, SIG_DFL);
  EXPECT_EQ(end.exitStatus, 3);
  EXPECT_EQ(end.signal, 0);
  std::istringstream lines(output.text());
  std::string leader;
  std::string ignored;
  std::string blockedLine;
  std::string group;
  std::string input;
  std::getline(lines, leader);
  std::getline(lines, blockedLine);  // SigBlk comes first in the file
  std::getline(lines, ignored);
  std::getline(lines, group);
  std::getline(lines, input);
  EXPECT_EQ(blockedLine, "SigBlk:\t0000000000000000");
  // The signals the C library keeps for itself (from 32 to below SIGRTMIN)
  // cannot be set through it, so they stay as inherited: make's recipes, for
  // one, start with them ignored. The new program's C library sets them up.
  std::uint64_t reserved = 0;
  for (int number = 32; number < SIGRTMIN; ++number) reserved |= std::uint64_t{1} << (number - 1);
  ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
  EXPECT_EQ(std::stoull(ignored.substr(8), nullptr, 16) & ~reserved, 0u) << ignored;
  EXPECT_EQ("leader " + group, leader) << "the command leads its own group";
  EXPECT_EQ(input, "input ") << "standard input is /dev/null";
}

TEST_F(SystemSpawnerTest, WhatAnEndedCommandLeftInItsGroupIsStopped) {
  kjobs::Doorbell doorbell;
  SystemSpawner spawner(&doorbell);
  Collected output;
  kjobs::Spawner::Id id = 0;
  std::string error;
  ASSERT_EQ(spawner.Start(Shell("sleep 30 >/dev/null 2>&1 & echo $!"), &output, &id, &error),
            SpawnResult::kStarted)
      << error;
  EXPECT_EQ(WaitEnd(&spawner, &doorbell, id).exitStatus, 0);
  pid_t const left = static_cast<pid_t>(std::atol(output.text().c_str()));
  ASSERT_GT(left, 0) << output.text();
  EXPECT_TRUE(Gone(left, 5)) << "process " << left << " outlived its command";
}

// The name is held by every process that inherited it: one that left the
// group (a new session of its own) too, until it ends.
TEST_F(SystemSpawnerTest, AnExclusiveNameIsHeldUntilItsLastProcessIsGone) {
  kjobs::Doorbell doorbell;
  SystemSpawner spawner(&doorbell);
  Collected output;
  kjobs::Spawner::Id first = 0;
  std::string error;
  ASSERT_EQ(spawner.Start(Shell("setsid sh -c 'echo $$ > " + folder_ + "/left; exec sleep 2' >/dev/null 2>&1 & "
                                "while [ ! -s " + folder_ + "/left ]; do sleep 0.05; done; cat " + folder_ + "/left",
                                "event 1"), &output,
                          &first, &error),
            SpawnResult::kStarted)
      << error;
  EXPECT_EQ(WaitEnd(&spawner, &doorbell, first).exitStatus, 0);
  pid_t const left = static_cast<pid_t>(std::atol(output.text().c_str()));
  std::string const holds = folder_ + "/kjobs";
  std::set<std::string> const kept = Listed(holds);
  EXPECT_EQ(kept.size(), 1U) << "the file of a name still held is kept";
  kjobs::Spawner::Id second = 0;
  Collected other;
  EXPECT_EQ(spawner.Start(Shell("exit 0", "event 1"), &other, &second, &error), SpawnResult::kBusy);
  EXPECT_EQ(spawner.Start(Shell("exit 0", "event 2"), &other, &second, &error),
            SpawnResult::kStarted);
  WaitEnd(&spawner, &doorbell, second);
  EXPECT_EQ(Listed(holds), kept);
  ASSERT_TRUE(Gone(left, 10));
  EXPECT_EQ(spawner.Start(Shell("exit 0", "event 1"), &other, &second, &error),
            SpawnResult::kStarted);
  WaitEnd(&spawner, &doorbell, second);
  EXPECT_EQ(Listed(holds), std::set<std::string>{}) << "the next taker removes what it took";
}

// Once a run has ended and nothing holds its name, its file is gone: the
// folder does not grow with every name ever held. What the command left in
// its group is killed at its end and lets go; a command that never started
// leaves nothing either.
TEST_F(SystemSpawnerTest, TheFileOfANameIsRemovedOnceNothingHoldsIt) {
  kjobs::Doorbell doorbell;
  SystemSpawner spawner(&doorbell);
  struct Case {
    char const* what;
    std::vector<std::string> argv;
    SpawnResult started;
  } const cases[] = {
      {"ended", {"sh", "-c", "exit 3"}, SpawnResult::kStarted},
      {"left processes in its group", {"sh", "-c", "sleep 30 >/dev/null 2>&1 & sleep 30 & exit 0"},
       SpawnResult::kStarted},
      {"not found", {"no-such-program-here"}, SpawnResult::kFailed},
      {"not an executable", {"/dev/null"}, SpawnResult::kFailed},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    SpawnRequest request = Shell("", std::string("event of ") + c.what);
    request.argv = c.argv;
    Collected output;
    kjobs::Spawner::Id id = 0;
    std::string error;
    ASSERT_EQ(spawner.Start(request, &output, &id, &error), c.started) << error;
    if (c.started == SpawnResult::kStarted) WaitEnd(&spawner, &doorbell, id);
    EXPECT_EQ(Listed(folder_ + "/kjobs"), std::set<std::string>{});
  }
}

// A remover and a taker interleaved, on two threads each taking, letting go
// and removing the one name's file round after round: a taker that locked a
// file just removed must not count as a holder, or two would hold at once.
TEST_F(SystemSpawnerTest, RemovingAFreeHoldFileNeverGivesTheNameTwoHolders) {
  std::string const path = folder_ + "/race.hold";
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> taken{0};
  std::atomic<int> failed{0};
  auto round = [&] {
    for (int i = 0; i < 20000; ++i) {
      int fd = -1;
      std::string error;
      kjobs::HoldTaken const got = kjobs::TakeHold(path, &fd, &error);
      if (got == kjobs::HoldTaken::kFailed) ++failed;
      if (got != kjobs::HoldTaken::kTaken) continue;
      ++taken;
      if (holders.fetch_add(1) != 0) ++overlaps;
      holders.fetch_sub(1);
      close(fd);
      kjobs::RemoveHoldFile(path);
    }
  };
  std::thread other(round);
  round();
  other.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_GT(taken.load(), 1000) << "the rounds hardly met";
  EXPECT_EQ(kjobs::RemoveHoldFile(path), kjobs::HoldRemoved::kGone);
}

// The hold folder is trusted only when it is this user's alone: a folder
// others may write could hold planted or held files that start or block
// runs. Nothing starts under such a folder, and the line says how to mend it.
TEST_F(SystemSpawnerTest, AHoldFolderOthersMayUseIsRefused) {
  kjobs::Doorbell doorbell;
  SystemSpawner spawner(&doorbell);
  std::string const holds = folder_ + "/kjobs";
  struct Case {
    mode_t mode;
    bool taken;
  } const cases[] = {{0700, true}, {0770, false}, {0707, false}, {0755, false}, {0711, false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.mode);
    mkdir(holds.c_str(), 0700);
    ASSERT_EQ(chmod(holds.c_str(), c.mode), 0);
    Collected output;
    kjobs::Spawner::Id id = 0;
    std::string error;
    SpawnResult const started = spawner.Start(Shell("exit 0", "event 1"), &output, &id, &error);
    if (c.taken) {
      ASSERT_EQ(started, SpawnResult::kStarted) << error;
      WaitEnd(&spawner, &doorbell, id);
    } else {
      EXPECT_EQ(started, SpawnResult::kFailed);
      EXPECT_NE(error.find("may be used by other users"), std::string::npos) << error;
      EXPECT_NE(error.find("chmod 700 " + holds), std::string::npos) << error;
    }
  }
  // A link to a private folder is not the folder.
  ASSERT_EQ(chmod(holds.c_str(), 0700), 0);
  ASSERT_EQ(rename(holds.c_str(), (folder_ + "/elsewhere").c_str()), 0);
  ASSERT_EQ(symlink((folder_ + "/elsewhere").c_str(), holds.c_str()), 0);
  Collected output;
  kjobs::Spawner::Id id = 0;
  std::string error;
  EXPECT_EQ(spawner.Start(Shell("exit 0", "event 1"), &output, &id, &error), SpawnResult::kFailed);
  EXPECT_NE(error.find("is not a folder of this user's"), std::string::npos) << error;
}

// What the agent's process has open without close-on-exec (the console's
// sockets) stays with it: the command has its standard three and its hold.
// Beside those, only the descriptor the request hands on (the engine's
// result file, a memory file named by its /dev/fd path) at its own number.
TEST_F(SystemSpawnerTest, ACommandInheritsOnlyItsStandardDescriptorsItsHoldAndItsResultFile) {
  int const opened = open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  int const leaked = fcntl(opened, F_DUPFD, 40);  // not close-on-exec
  close(opened);
  ASSERT_GE(leaked, 40);
  int const result = memfd_create("result", MFD_CLOEXEC);
  ASSERT_GE(result, 0);
  kjobs::Doorbell doorbell;
  SystemSpawner spawner(&doorbell);
  Collected output;
  kjobs::Spawner::Id id = 0;
  std::string error;
  // ls runs as the shell's child, and lists the shell's descriptors.
  SpawnRequest request = Shell("ls -l /proc/$$/fd; printf written > /dev/fd/" +
                                   std::to_string(result) + "; exit 0",
                               "event 1");
  request.inherit = result;
  SpawnResult const started = spawner.Start(request, &output, &id, &error);
  close(leaked);
  ASSERT_EQ(started, SpawnResult::kStarted) << error;
  EXPECT_EQ(WaitEnd(&spawner, &doorbell, id).exitStatus, 0);
  std::set<std::string> numbers;
  std::string hold;
  std::istringstream lines(output.text());
  for (std::string line; std::getline(lines, line);) {
    std::size_t const arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    std::size_t const space = line.rfind(' ', arrow - 1);
    std::string const number = line.substr(space + 1, arrow - space - 1);
    numbers.insert(number);
    std::string const target = line.substr(arrow + 4);
    if (target.size() > 5 && target.compare(target.size() - 5, 5, ".hold") == 0) hold = number;
  }
  ASSERT_FALSE(hold.empty()) << output.text();
  EXPECT_EQ(numbers, (std::set<std::string>{"0", "1", "2", hold, std::to_string(result)}))
      << output.text();
  char written[16] = {};
  EXPECT_EQ(pread(result, written, sizeof written, 0), 7);
  EXPECT_STREQ(written, "written");
  close(result);
}

// Once a command's leader is reaped its group id may be given to another
// process: a stop that comes while the spawner reaps must not signal it.
// The probe widens the moment after the reap; every signal sent must find
// the leader not reaped yet.
TEST_F(SystemSpawnerTest, NoSignalReachesAGroupWhoseLeaderWasReaped) {
  kjobs::Doorbell doorbell;
  SystemSpawner spawner(&doorbell);
  std::atomic<bool> reaping{false};
  std::atomic<int> late{0};
  std::atomic<int> sent{0};
  SystemSpawner::Probe probe;
  probe.reaped = [&reaping](pid_t) {
    reaping = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  probe.signalled = [&late, &sent](pid_t group) {
    ++sent;
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
        errno == ECHILD) {
      ++late;
    }
  };
  spawner.SetProbe(probe);
  Collected output;
  kjobs::Spawner::Id id = 0;
  std::string error;
  ASSERT_EQ(spawner.Start(Shell("exit 0"), &output, &id, &error), SpawnResult::kStarted) << error;
  auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!reaping && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(reaping);
  spawner.Signal(id, SIGTERM);  // while the probe holds the moment after the reap
  EXPECT_EQ(WaitEnd(&spawner, &doorbell, id).exitStatus, 0);
  EXPECT_EQ(late, 0) << "of " << sent << " signals sent";
}

// An agent killed (SIGKILL) while its command runs takes the command along.
TEST_F(SystemSpawnerTest, ACommandDoesNotOutliveItsAgent) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t const agent = fork();
  ASSERT_GE(agent, 0);
  if (agent == 0) {
    close(report[0]);
    kjobs::Doorbell doorbell;
    SystemSpawner spawner(&doorbell);
    struct Forward : kjobs::OutputSink {
      int fd;
      void Add(char const* bytes, std::size_t size) override {
        [[maybe_unused]] ssize_t wrote = write(fd, bytes, size);
      }
    } forward;
    forward.fd = report[1];
    kjobs::Spawner::Id id = 0;
    std::string error;
    if (spawner.Start(Shell("echo $$; exec sleep 30"), &forward, &id, &error) !=
        SpawnResult::kStarted) {
      _exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(getpid(), SIGKILL);
  }
  close(report[1]);
  char buffer[64] = {};
  ssize_t const got = read(report[0], buffer, sizeof buffer - 1);
  close(report[0]);
  int status = 0;
  waitpid(agent, &status, 0);
  ASSERT_GT(got, 0);
  pid_t const command = static_cast<pid_t>(std::atol(buffer));
  ASSERT_GT(command, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(Gone(command, 5)) << "the command outlived its agent";
}

// Two spellings of one SQLite profile hold one name; other events and other
// profiles others.
TEST_F(SystemSpawnerTest, ARunsHoldNameIsTheProfilesOnePathAndTheEvent) {
  std::string const profile = folder_ + "/profile.db";
  std::ofstream(profile) << "";
  char here[PATH_MAX] = {};
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  std::string const relative = kjobs::RunHoldName("./profile.db", 3);
  ASSERT_EQ(chdir(here), 0);
  EXPECT_EQ(relative, kjobs::RunHoldName(profile, 3));
  EXPECT_EQ(kjobs::RunHoldName(folder_ + "//profile.db", 3), kjobs::RunHoldName(profile, 3));
  EXPECT_NE(kjobs::RunHoldName(profile, 4), kjobs::RunHoldName(profile, 3));
  EXPECT_NE(kjobs::RunHoldName("postgresql://db/kjobs", 3), kjobs::RunHoldName(profile, 3));
}

}  // namespace
