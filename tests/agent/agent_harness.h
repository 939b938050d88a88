// Real agents for the process tests: a profile in a scratch folder (SQLite,
// or a PostgreSQL database), events of ONCE firings written through the
// library, an engine script that logs each run it is given, and kjobs agent
// processes started, signalled and reaped.
#ifndef KJOBS_TESTS_AGENT_AGENT_HARNESS_H_
#define KJOBS_TESTS_AGENT_AGENT_HARNESS_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/journal.h"
#include "outside/profile_store.h"
#include "tests/cli/cli_runner.h"

namespace kjobs_test {

// One line of the engine's log: a run it was given.
struct LoggedRun {
  unsigned long event = 0;
  std::string scheduledAt;  // KJOBS_SCHEDULED_AT
  std::string runId;
  bool catchUp = false;
  std::string session;
  std::string operation;
};

class AgentHarness {
 public:
  // A SQLite profile in the scratch folder, or the PostgreSQL database uri
  // (key=value conninfo for the library) when given.
  AgentHarness();
  AgentHarness(std::string const& uri, std::string const& conninfo);
  ~AgentHarness();  // kills the agents still running

  CliRunner const& cli() const { return cli_; }
  std::string const& profile() const { return profile_; }
  // A store on the profile, for the test's own reads and writes.
  std::unique_ptr<QProfile> OpenStore() const;

  // Runs kjobs with --profile.
  RunResult Kjobs(std::vector<std::string> args,
                  std::map<std::string, std::string> const& environment = {}) const;

  // Adds one event per element of firings (UTC instants of ONCE triggers)
  // naming session; gives the events' numbers.
  std::vector<unsigned long> AddEvents(std::vector<std::vector<kjobs::UnixTime>> const& firings,
                                       std::string const& session);

  // Writes the engine script: it sleeps sleepSeconds, appends one line per
  // run to the log, copies its environment to env.<run id>, says "engine
  // output" and exits with exitCode. Gives its path.
  std::string Engine(double sleepSeconds = 0, int exitCode = 0);
  std::vector<LoggedRun> Logged() const;
  // How many engine processes of this harness are running (those a killed
  // agent left go on to their end).
  int EnginesRunning() const;
  std::string EnvironmentOf(std::string const& runId) const;

  // Starts `kjobs --profile P agent --tz UTC args... -- engine`, its
  // standard error going to agent.<n>.log; with waitReady returns once the
  // agent has planned the schedule (an event it first sees after one of its
  // firings owes nothing for it); environment is added to the agent's.
  pid_t StartAgent(std::vector<std::string> const& args, std::string const& engine,
                   bool waitReady = true,
                   std::map<std::string, std::string> const& environment = {});
  // Waits for the agent; its exit status, or 128 + signal.
  int WaitAgent(pid_t pid);
  std::string AgentLog(pid_t pid) const;

  // Every entry of the journal.
  std::vector<kjobs::RunEntry> Journal() const;

 private:
  CliRunner cli_;
  std::string profile_;
  std::string conninfo_;
  std::map<pid_t, std::string> agents_;  // running, with their logs
  std::map<pid_t, std::string> logs_;
};

// Whether done() becomes true within seconds, looking every 50 ms.
bool WaitUntil(std::function<bool()> const& done, double seconds);

kjobs::UnixTime NowSeconds();
// "2026-03-29T01:00:00+00:00".
std::string IsoUtc(kjobs::UnixTime at);

// Two agents on the harness's profile over 100 events of two firings each,
// 25 a second: each of the 200 firings runs exactly once (a GoogleTest check).
void ExpectTwoAgentsRunEachFiringOnce(AgentHarness* harness);

}  // namespace kjobs_test

#endif  // KJOBS_TESTS_AGENT_AGENT_HARNESS_H_
