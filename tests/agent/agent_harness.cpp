// Real agents for the process tests (agent_harness.h).
#include "tests/agent/agent_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "schedule/schedule_editor.h"
#include "stores/pg_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/agent/utc_rules.h"

// Runs real agent processes against one profile store and collects what they did. The constructor
// makes the session "Job" by command, AddEvents writes the schedule straight into the store,
// Engine writes a shell script, and StartAgent spawns an agent that is given that script. The
// results come back through files in the scratch folder (runs.log, env files, agent logs) and
// through the journal in the store. Events and the engine script have to exist before the agent
// that needs them starts; agents nobody waited for are killed with the harness.
extern char** environ;

namespace kjobs_test {

namespace {

// A file that cannot be opened reads as empty text. The polling callers count on this: a log may
// not exist yet, and a process may leave /proc between the listing and the read.
std::string ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// How many times each (event, scheduled instant) was given to the engine.
std::map<std::pair<unsigned long, std::string>, int> CountRuns(std::vector<LoggedRun> const& runs) {
  std::map<std::pair<unsigned long, std::string>, int> counts;
  for (LoggedRun const& run : runs) ++counts[{run.event, run.scheduledAt}];
  return counts;
}

}  // namespace

kjobs::UnixTime NowSeconds() {
  return static_cast<kjobs::UnixTime>(::time(nullptr));
}

std::string IsoUtc(kjobs::UnixTime at) {
  std::string const text = Text(at);  // "YYYY-MM-DD HH:MM:SS"
  return text.substr(0, 10) + "T" + text.substr(11) + "+00:00";
}

// The condition is tested before the deadline, so it is tried at least once even with 0 seconds.
// The steady clock keeps the wait right when the wall clock is set.
bool WaitUntil(std::function<bool()> const& done, double seconds) {
  auto const deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// profile_ is taken from cli_, so cli_ must stay declared before it in the class. A failed "new"
// is only printed; the harness is still constructed.
AgentHarness::AgentHarness() : profile_(cli_.profile()) {
  RunResult const made = Kjobs({"new", "Job", "--op", "backup"});
  if (made.code != 0) std::fprintf(stderr, "kjobs new: %s\n", made.err.c_str());
}

// The uri goes to the command lines and the conninfo to OpenStore. Both must name the same store,
// or agents would not see what AddEvents wrote.
AgentHarness::AgentHarness(std::string const& uri, std::string const& conninfo)
    : profile_(uri), conninfo_(conninfo) {
  RunResult const made = Kjobs({"new", "Job", "--op", "backup"});
  if (made.code != 0) std::fprintf(stderr, "kjobs new: %s\n", made.err.c_str());
}

AgentHarness::~AgentHarness() {
  // agents_ holds only agents not yet reaped, since WaitAgent erases its own; the waitpid leaves
  // no zombie behind.
  for (auto const& [pid, log] : agents_) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

std::unique_ptr<QProfile> AgentHarness::OpenStore() const {
  std::string error;
  if (!conninfo_.empty()) return QPgProfile::Open(conninfo_, &error);
  return QSqliteProfile::Open(profile_, QSqliteOptions(), &error);
}

RunResult AgentHarness::Kjobs(std::vector<std::string> args,
                              std::map<std::string, std::string> const& environment) const {
  args.insert(args.begin(), {"--profile", profile_});
  return cli_.RunBare(args, environment);
}

std::vector<unsigned long> AgentHarness::AddEvents(
    std::vector<std::vector<kjobs::UnixTime>> const& firings, std::string const& session) {
  std::unique_ptr<QProfile> store = OpenStore();
  std::vector<unsigned long> numbers;
  if (store == nullptr) return numbers;
  // Declared after the store, so it is destroyed first and its store pointer never dangles.
  QScheduleEditor editor;
  editor.Load(store.get());
  for (std::vector<kjobs::UnixTime> const& moments : firings) {
    QScheduledEventInfo info;
    void* handle = nullptr;
    editor.CreateEvent(&handle, info);
    for (kjobs::UnixTime const at : moments) {
      std::string const text = Text(at);  // "YYYY-MM-DD HH:MM:SS"
      QEventTrigger trigger;
      // The trigger text wants the time before the date, so the two halves of the text swap places
      // around the blank at index 10.
      trigger.Set(("ONCE " + text.substr(11) + " " + text.substr(0, 10)).c_str());
      editor.CreateTrigger(handle, &trigger);
    }
    QSessionRelationship relationship;
    relationship.Set(session.c_str());
    editor.CreateRelationship(handle, &relationship);
    unsigned long number = 0;
    editor.GetEventNumber(handle, &number);
    numbers.push_back(number);
  }
  // An empty result means nothing was saved; callers detect failure by comparing the size with the
  // number of firings.
  if (editor.Save() != 1) numbers.clear();
  return numbers;
}

std::string AgentHarness::Engine(double sleepSeconds, int exitCode) {
  std::string const path = cli_.folder() + "/engine.sh";
  std::ofstream script(path);
  // The sleep comes first, so a run appears in runs.log only once it is over. The env file is
  // written before the log line, so a logged run has its environment on disk. Appending with >>
  // keeps lines of concurrent engines from overwriting one another, and the 0 default for catch-up
  // keeps the words in the positions Logged reads.
  script << "#!/bin/sh\n"
         << (sleepSeconds > 0 ? "sleep " + std::to_string(sleepSeconds) + "\n" : "")
         << "env > " << cli_.folder() << "/env.$KJOBS_RUN_ID\n"
         << "echo \"$KJOBS_EVENT $KJOBS_SCHEDULED_AT $KJOBS_RUN_ID ${KJOBS_CATCH_UP:-0} "
            "$KJOBS_SESSION $KJOBS_OPERATION\" >> "
         << cli_.folder() << "/runs.log\n"
         << "echo engine output\n"
         << "exit " << exitCode << "\n";
  script.close();
  chmod(path.c_str(), 0755);
  return path;
}

std::vector<LoggedRun> AgentHarness::Logged() const {
  std::vector<LoggedRun> runs;
  std::istringstream lines(ReadFile(cli_.folder() + "/runs.log"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    LoggedRun run;
    int catchUp = 0;
    words >> run.event >> run.scheduledAt >> run.runId >> catchUp >> run.session >> run.operation;
    run.catchUp = catchUp != 0;
    runs.push_back(run);
  }
  return runs;
}

int AgentHarness::EnginesRunning() const {
  std::string const engine = cli_.folder() + "/engine.sh";
  int running = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent const* entry = readdir(proc)) {
    // Process directories are named by pid, which never starts with 0; other entries of /proc are
    // skipped.
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    // "/bin/sh\0<engine>\0": the script's interpreter names it first (an
    // agent names it last, after "--").
    std::istringstream command(ReadFile(std::string("/proc/") + entry->d_name + "/cmdline"));
    std::string program, script;
    std::getline(command, program, '\0');
    std::getline(command, script, '\0');
    if (program == engine || script == engine) ++running;
  }
  closedir(proc);
  return running;
}

std::string AgentHarness::EnvironmentOf(std::string const& runId) const {
  return ReadFile(cli_.folder() + "/env." + runId);
}

pid_t AgentHarness::StartAgent(std::vector<std::string> const& args, std::string const& engine,
                               bool waitReady,
                               std::map<std::string, std::string> const& environment) {
  // Static, so the number goes on across harnesses, and two agents of one harness never share a
  // log.
  static int started = 0;
  std::string const log = cli_.folder() + "/agent." + std::to_string(started++) + ".log";
  std::vector<std::string> argv = {KJOBS_CLI_BINARY, "--profile", profile_, "agent", "--tz", "UTC"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--");
  argv.push_back(engine);
  std::vector<char*> argp;
  // The pointers lead into the strings of argv, which must therefore be complete by now: a later
  // push_back could move them.
  for (std::string& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);
  std::vector<std::string> envs;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string const variable = *entry;
    // Settings of the test's own environment must not reach the agent, except KJOBS_TEST_TMPDIR.
    // Names the caller sets are dropped too, so the inherited value does not stand beside the new
    // one.
    if (variable.rfind("KJOBS_", 0) == 0 && variable.rfind("KJOBS_TEST_TMPDIR", 0) != 0) continue;
    if (environment.count(variable.substr(0, variable.find('='))) != 0) continue;
    if (variable.rfind("XDG_RUNTIME_DIR=", 0) == 0) continue;
    envs.push_back(variable);
  }
  envs.push_back("KJOBS_KEY_FILE=" + cli_.keyFile());
  // The runs' hold files, as the commands' (cli_runner.h): in the scratch.
  if (environment.count("XDG_RUNTIME_DIR") == 0) envs.push_back("XDG_RUNTIME_DIR=" + cli_.folder());
  for (auto const& [name, value] : environment) envs.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& env : envs) envp.push_back(env.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data()) != 0) {
    // After a failed spawn the content of pid is unspecified, so it is set back to the failure
    // value.
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (pid > 0) {
    agents_[pid] = log;
    // Kept after WaitAgent has erased the pid from agents_, so AgentLog still works for an agent
    // that has ended.
    logs_[pid] = log;
    // Ready once it has read the schedule and planned every event.
    if (waitReady) {
      // The outcome is not passed on: after 30 seconds the pid is returned all the same.
      WaitUntil([&] { return ReadFile(log).find("agent started") != std::string::npos; }, 30);
    }
  }
  return pid;
}

int AgentHarness::WaitAgent(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // The system may reuse a reaped pid, and the destructor must not kill a stranger.
  agents_.erase(pid);
  // An agent ended by a signal gives 128 plus its number, as in a shell: SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string AgentHarness::AgentLog(pid_t pid) const {
  auto const found = logs_.find(pid);
  return found == logs_.end() ? "" : ReadFile(found->second);
}

std::vector<kjobs::RunEntry> AgentHarness::Journal() const {
  std::vector<kjobs::RunEntry> all;
  std::unique_ptr<QProfile> store = OpenStore();
  // A store that does not open gives the same empty list as a journal without runs.
  if (store == nullptr) return all;
  kjobs::Journal journal(store.get(), false);
  std::vector<unsigned long> numbers;
  journal.Events(&numbers);
  for (unsigned long const number : numbers) {
    kjobs::EventJournal read;
    journal.Read(number, &read, &all);
  }
  return all;
}

void ExpectTwoAgentsRunEachFiringOnce(AgentHarness* harness) {
  using kjobs::RunState;
  using kjobs::UnixTime;

  UnixTime const base = NowSeconds() + FiringLeadSeconds();
  std::vector<std::vector<UnixTime>> firings;
  // Event i fires twice, four seconds apart: i = 6 fires at base + 2 and base + 6. That makes 200
  // firings over eight consecutive seconds, 25 in each, so both agents compete for many at once.
  for (int i = 0; i < 100; ++i) firings.push_back({base + i % 4, base + 4 + i % 4});
  ASSERT_EQ(harness->AddEvents(firings, "Job").size(), 100u);
  std::string const engine = harness->Engine();
  pid_t const first = harness->StartAgent({}, engine);
  pid_t const second = harness->StartAgent({}, engine);
  UnixTime const ready = NowSeconds();
  // This counts lines, not distinct firings, so a doubled run could hide a lost one here; the
  // counts below tell them apart.
  ASSERT_TRUE(WaitUntil([&] { return harness->Logged().size() >= 200; }, FiringLeadSeconds() + 30))
      << harness->Logged().size() << " runs; the agents were ready " << base - ready
      << " s before the first firing\n" << harness->AgentLog(first);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a second run would show now
  // Both are signalled before either is waited for, so they shut down side by side. Exit code 0
  // shows the agent handled SIGTERM; dying of it would give 143.
  kill(first, SIGTERM);
  kill(second, SIGTERM);
  EXPECT_EQ(harness->WaitAgent(first), 0);
  EXPECT_EQ(harness->WaitAgent(second), 0);

  auto const counts = CountRuns(harness->Logged());
  // With 200 distinct firings and a count of 1 for each, none was lost and none ran twice.
  EXPECT_EQ(counts.size(), 200u);
  std::vector<kjobs::RunEntry> const journal = harness->Journal();
  for (auto const& [firing, count] : counts) {
    // Gathered only for the failure message: the journal's entries for the event, covering both of
    // its firings.
    std::string entries;
    for (kjobs::RunEntry const& entry : journal) {
      if (entry.event != firing.first) continue;
      entries += "\n  " + entry.record.key + " " + kjobs::RunStateName(entry.record.state) +
                 " run " + entry.runId + " started " + std::to_string(entry.started);
    }
    EXPECT_EQ(count, 1) << "event " << firing.first << " at " << firing.second << entries
                        << "\nfirst agent:\n" << harness->AgentLog(first) << "\nsecond agent:\n"
                        << harness->AgentLog(second);
  }
  std::size_t succeeded = 0;
  for (kjobs::RunEntry const& entry : journal) {
    succeeded += entry.record.state == RunState::kSucceeded ? 1 : 0;
  }
  // The journal must agree with the engine's log: one succeeded entry per firing.
  EXPECT_EQ(succeeded, 200u);
}

}  // namespace kjobs_test
