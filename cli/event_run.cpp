// Running one event (event_run.h): the claim and the journal's record
// around it, the environment of the command, starting it without a shell,
// and carrying its output to the log and the journal.
#include "cli/event_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>

#include "cli/shown_text.h"

// Runs the commands of one event and leaves a record of how they ended. BeginRun takes the claim
// and records the start; CompleteRun then walks the sessions, building an environment and starting
// one command for each, and records the end before it lets the claim go. Output flows from a pipe
// through an Output object, which writes whole lines to the log and keeps the last part for the
// journal. RunningCommands is shared with whoever stops the agent: it holds the live process
// groups and the stop flag, which is looked at before and after each command.
extern char** environ;

namespace kjobs {

namespace {

// The agent's environment without the names a run sets, then those.
std::vector<std::string> RunEnvironment(RunSettings const& settings, RunRequest const& request,
                                        std::string const& session, SessionFacts const& facts,
                                        std::string const& runId) {
  // The '=' is part of each entry so that a whole name is matched: "KJOBS_EVENT=" does not catch
  // KJOBS_EVENT_DESCRIPTION. KJOBS_CATCH_UP is dropped here though it is set below only for a
  // catch-up, or an inherited one would mark an ordinary run. A variable added below belongs in
  // this list too, or the command could receive it twice.
  static char const* const kSet[] = {"KJOBS_PROFILE=",     "KJOBS_SESSION=",
                                     "KJOBS_OPERATION=",   "KJOBS_EVENT=",
                                     "KJOBS_EVENT_DESCRIPTION=", "KJOBS_BACKUP_TYPE=",
                                     "KJOBS_UNATTENDED=",  "KJOBS_SCHEDULED_AT=",
                                     "KJOBS_RUN_ID=",      "KJOBS_CATCH_UP="};
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    bool replaced = false;
    for (char const* name : kSet) replaced = replaced || std::strncmp(*entry, name, std::strlen(name)) == 0;
    if (!replaced) env.emplace_back(*entry);
  }
  AgentEvent const& event = request.event;
  env.push_back("KJOBS_PROFILE=" + settings.profileName);
  env.push_back("KJOBS_SESSION=" + session);
  env.push_back("KJOBS_OPERATION=" + facts.operation);
  env.push_back("KJOBS_EVENT=" + std::to_string(event.planned.number));
  env.push_back("KJOBS_EVENT_DESCRIPTION=" + event.description);
  // The event's own backup type wins when it has one; otherwise the session's stored one is used.
  // The unattended setting follows the same rule.
  env.push_back("KJOBS_BACKUP_TYPE=" +
                std::to_string(event.backupTypeSet ? event.backupType : facts.backupType));
  env.push_back("KJOBS_UNATTENDED=" +
                std::to_string(event.unattendedSet ? event.unattended : facts.unattended));
  env.push_back("KJOBS_SCHEDULED_AT=" + settings.zone.Iso8601(request.scheduled));
  env.push_back("KJOBS_RUN_ID=" + runId);
  if (request.catchUp) env.push_back("KJOBS_CATCH_UP=1");
  return env;
}

// The pointers lead into the strings themselves, so texts must outlive them and stay unchanged
// while they are used. The closing null is how the spawn call finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// How one command ended.
struct CommandEnd {
  bool started = false;
  // Stays -1 when a signal ended the command; signal then holds its number.
  int exitStatus = -1;
  int signal = 0;
  std::string reason;
};

// One object serves all sessions of a run, so the tail kept for the journal can span several
// commands. Finish is called after each command; without it an unfinished last line would run into
// the next command's first.
class Output {
 public:
  Output(AgentLog* log, std::string prefix) : log_(log), prefix_(std::move(prefix)) {}
  void Add(char const* bytes, std::size_t size) {
    tail_.append(bytes, size);
    // Cutting back only once the text passes twice the limit avoids shifting the kept bytes on
    // every read. Tail makes the exact cut, by bytes, so it may begin in the middle of a line.
    if (tail_.size() > 2 * kjobs::Journal::kOutputKept) {
      tail_.erase(0, tail_.size() - kjobs::Journal::kOutputKept);
    }
    // A read can end anywhere, so the rest of a line waits here: "ab\ncd" logs "ab" and holds "cd"
    // until its newline or Finish.
    line_.append(bytes, size);
    for (std::size_t end = line_.find('\n'); end != std::string::npos; end = line_.find('\n')) {
      log_->Line(prefix_ + line_.substr(0, end));
      line_.erase(0, end + 1);
    }
  }
  void Finish() {
    if (!line_.empty()) log_->Line(prefix_ + line_);
    line_.clear();
  }
  std::string Tail() const {
    return tail_.size() > kjobs::Journal::kOutputKept
               ? tail_.substr(tail_.size() - kjobs::Journal::kOutputKept)
               : tail_;
  }

 private:
  AgentLog* log_;
  std::string prefix_;
  std::string line_;
  std::string tail_;
};

CommandEnd RunCommand(RunSettings const& settings, std::vector<std::string> env, Output* output) {
  CommandEnd end;
  int pipeEnds[2];
  // Close-on-exec keeps these descriptors out of commands started from other threads. One that
  // inherited the write end would hold the pipe open after this command had ended. The copies that
  // dup2 makes as 1 and 2 do not carry the flag.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    end.reason = std::string("cannot make a pipe: ") + std::strerror(errno);
    return end;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a stop reaches what it starts; the
  // signals the agent blocks are open again, at their defaults.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Group 0 makes the child the leader of a new group whose id is its own pid, which is why pid
  // can be registered as the group and signalled as -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> argv = settings.command;
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(env);
  pid_t pid = -1;
  // The spawn call returns its error number instead of setting errno, so the message below is made
  // from spawned.
  int const spawned = posix_spawnp(&pid, argvPointers[0], &actions, &attributes,
                                   argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // This process must give up its own write end, or the read below would never see the end of the
  // pipe.
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    // 127 is what shells report for a command they cannot find.
    end.exitStatus = 127;
    end.reason = "cannot start " + settings.command[0] + ": " + std::strerror(spawned);
    return end;
  }
  end.started = true;
  // The group is registered before the flag is checked. A stop that sets the flag and then signals
  // either finds the group in the set or has set the flag in time for the next line; in the other
  // order it could fall between the two and miss the command.
  settings.running->Add(pid);
  if (settings.running->Stopping()) kill(-pid, SIGTERM);  // a stop that came just now

  // Output until the pipe ends, or until the command has ended and what is
  // left to read is read (a process it left behind may keep the pipe open).
  int status = 0;
  bool reaped = false;
  char buffer[4096];
  for (;;) {
    pollfd watched = {pipeEnds[0], POLLIN, 0};
    // While the command lives, a silent pipe is waited on for 200 ms at a time, and each timeout
    // leads to a look at whether it has ended. Once it is reaped the wait is 0: what is already in
    // the pipe is still read, and the first empty poll ends the loop.
    int const ready = poll(&watched, 1, reaped ? 0 : 200);
    if (ready > 0) {
      ssize_t const got = read(pipeEnds[0], buffer, sizeof buffer);
      if (got > 0) {
        output->Add(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // Zero bytes mean that every write end is closed. An interrupted read is tried again; any
      // other error ends the reading, not the command.
      if (got == 0 || errno != EINTR) break;
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (reaped) break;
    reaped = waitpid(pid, &status, WNOHANG) == pid;
  }
  close(pipeEnds[0]);
  output->Finish();
  // The pipe can close before the command has ended, so its end is waited for here. After a
  // successful WNOHANG wait this must be skipped, as a child can be reaped only once.
  if (!reaped) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  settings.running->Remove(pid);
  // An exit with 0 leaves the reason empty.
  if (WIFEXITED(status)) {
    end.exitStatus = WEXITSTATUS(status);
    if (end.exitStatus != 0) end.reason = "exited " + std::to_string(end.exitStatus);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
    end.reason = std::string("killed by signal ") + std::to_string(end.signal) + " (" +
                 strsignal(end.signal) + ")";
  }
  return end;
}

}  // namespace

kjobs::UnixTime NowSeconds() {
  return static_cast<kjobs::UnixTime>(::time(nullptr));
}

long long MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void AgentLog::Line(std::string const& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Lines quote stored session names and the engine's output: escaped.
  *out_ << "kjobs: " << kjobs::ShownText(text) << '\n';
  out_->flush();
}

void RunningCommands::Add(pid_t group) {
  std::lock_guard<std::mutex> hold(mutex_);
  groups_.insert(group);
}

void RunningCommands::Remove(pid_t group) {
  std::lock_guard<std::mutex> hold(mutex_);
  groups_.erase(group);
}

void RunningCommands::SignalAll(int signal) {
  std::lock_guard<std::mutex> hold(mutex_);
  // A negative number addresses the whole group. The lock is held throughout, so Add and Remove
  // wait until every group has been signalled.
  for (pid_t const group : groups_) kill(-group, signal);
}

bool RunningCommands::Empty() {
  std::lock_guard<std::mutex> hold(mutex_);
  return groups_.empty();
}

std::string NewRunId() {
  unsigned char bytes[8] = {};
  // A short read counts as a failure too. Each byte then becomes two digits: 0xa7 gives 10 and 7,
  // written "a7".
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy to be had: the time and the process make it unique enough.
    auto const now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::uint64_t const mixed = static_cast<std::uint64_t>(now) ^
                                (static_cast<std::uint64_t>(getpid()) << 40);
    std::memcpy(bytes, &mixed, sizeof bytes);
  }
  static char const kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  return id;
}

std::string MachineName() {
  char name[256] = {};
  // The last byte is kept out of the call's reach and stays zero, so the name is terminated even
  // if it was cut.
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

RunEnd BeginRun(RunSettings const& settings, RunRequest const& request, StartedRun* started) {
  RunEnd end;
  unsigned long const number = request.event.planned.number;
  // Any claim still held from an earlier use is released before a new one is taken.
  started->claim.reset();
  end.storeStatus = settings.journal->TakeClaim(number, request.key, &started->claim);
  if (end.storeStatus != kProfileOk) {
    // A locked or existing entry means that the firing is in other hands; every other refusal
    // counts as a journal that could not record. In both cases started->claim is expected to be
    // empty and end.entry is still blank.
    end.result = end.storeStatus == kProfileLocked || end.storeStatus == kProfileExists
                     ? RunResult::kNotClaimed
                     : RunResult::kNotRecorded;
    return end;
  }
  started->request = request;
  kjobs::RunEntry& entry = started->entry;
  entry = kjobs::RunEntry();
  entry.event = number;
  entry.record.key = request.key;
  entry.record.scheduled = request.scheduled;
  entry.record.state = kjobs::RunState::kRunning;
  entry.record.attempt = request.attempt;
  entry.record.manual = request.manual;
  entry.catchUp = request.catchUp;
  entry.missed = request.missed;
  entry.runId = NewRunId();
  entry.machine = settings.machine;
  entry.started = NowSeconds();
  // Copied before the record is written, so that the caller has the entry, with its run id, even
  // if the journal refuses it.
  end.entry = entry;
  end.storeStatus = settings.journal->RecordStart(*started->claim, entry);
  if (end.storeStatus != kProfileOk) {
    // Besides freeing the firing, the empty claim tells RunEvent not to go on.
    started->claim.reset();
    end.result = RunResult::kNotRecorded;
    settings.log->Line("run " + entry.runId + " event " + std::to_string(number) +
                       ": not started, the journal refused it: " + StatusText(end.storeStatus));
    return end;
  }
  // Here this says only that the start is recorded; CompleteRun gives the outcome of the commands.
  end.result = RunResult::kSucceeded;
  return end;
}

// Needs a *started whose claim BeginRun has filled: the claim is dereferenced at the end without a
// test.
RunEnd CompleteRun(RunSettings const& settings, StartedRun* started) {
  RunEnd end;
  RunRequest const& request = started->request;
  kjobs::RunEntry& entry = started->entry;
  unsigned long const number = request.event.planned.number;
  std::string const what = "run " + entry.runId + " event " + std::to_string(number);
  settings.log->Line(what + ": started" + (request.catchUp ? " (catch-up)" : "") +
                     ", scheduled " + settings.zone.Iso8601(request.scheduled));

  // The duration comes from the monotonic clock, so setting the system's time during a run does
  // not distort it; the start and end stamps are wall-clock times.
  long long const startMs = MonotonicMs();
  Output output(settings.log, what + ": ");
  std::string reason;
  bool stopped = false;
  // A failed session does not keep the later ones from running; only a stop ends the loop early.
  // The first failure decides the exit code and the reason: commands ending 0, 3 and 1 give 3 and
  // the second session's reason.
  for (std::string const& session : request.event.sessions) {
    if (settings.running->Stopping()) {
      stopped = true;
      if (reason.empty()) reason = "the agent stopped before session " + session;
      break;
    }
    auto const facts = request.sessions.find(session);
    if (facts == request.sessions.end() || !facts->second.stored) {
      if (reason.empty()) reason = "session \"" + session + "\" is not stored";
      // A session that is not stored fails the event with 1, unless an earlier failure has already
      // set the code.
      if (end.exitCode == 0) end.exitCode = 1;
      settings.log->Line(what + ": session " + session + " is not stored; not run");
      continue;
    }
    settings.log->Line(what + ": session " + session);
    CommandEnd const command = RunCommand(
        settings, RunEnvironment(settings, request, session, facts->second, entry.runId), &output);
    entry.exitStatus = command.exitStatus;
    entry.signal = command.signal;
    bool const failed = command.exitStatus != 0 || command.signal != 0;
    // A failure during a stop is put down to the stop, and the run is recorded as interrupted. A
    // command that still ends with 0 does not set this by itself.
    if (failed && settings.running->Stopping()) stopped = true;
    if (failed && end.exitCode == 0) {
      // A command ended by SIGTERM, signal 15, gives 143.
      end.exitCode = command.signal != 0 ? 128 + command.signal : command.exitStatus;
      reason = "session " + session + ": " + command.reason;
    }
  }
  entry.ended = NowSeconds();
  entry.durationMs = static_cast<long>(MonotonicMs() - startMs);
  entry.output = output.Tail();
  entry.reason = reason;
  entry.record.state = stopped             ? kjobs::RunState::kInterrupted
                       : end.exitCode == 0 ? kjobs::RunState::kSucceeded
                                           : kjobs::RunState::kFailed;
  end.result = stopped             ? RunResult::kStopped
               : end.exitCode == 0 ? RunResult::kSucceeded
                                   : RunResult::kFailed;
  // The end is written while the claim is still held. If the journal refuses it, the result of the
  // commands stands, and the refusal shows in storeStatus and in the last log line.
  end.storeStatus = settings.journal->RecordEnd(*started->claim, entry);
  started->claim.reset();
  end.entry = entry;
  settings.log->Line(what + ": " + kjobs::RunStateName(entry.record.state) +
                     (reason.empty() ? "" : " (" + reason + ")") +
                     (end.storeStatus == kProfileOk
                          ? ""
                          : std::string("; its end is not in the journal: ") +
                                StatusText(end.storeStatus)));
  return end;
}

RunEnd RunEvent(RunSettings const& settings, RunRequest const& request) {
  StartedRun started;
  RunEnd const begun = BeginRun(settings, request, &started);
  // The claim, not the result, decides: it is held exactly when the start was recorded.
  if (started.claim == nullptr) return begun;
  return CompleteRun(settings, &started);
}

}  // namespace kjobs
