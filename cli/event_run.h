// Running one event of the schedule, the one path of `kjobs agent` and
// `kjobs run`: claim the journal entry, record the start and commit, run
// the command once per session the event names (in the order of the
// relationships, each after the previous has ended, standard input
// /dev/null, output to the agent's log with the run id), then record the end.
#ifndef KJOBS_CLI_EVENT_RUN_H_
#define KJOBS_CLI_EVENT_RUN_H_

#include <sys/types.h>

#include <atomic>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/journal.h"
#include "cli/agent_schedule.h"
#include "cli/agent_zone.h"

namespace kjobs {

// Lines of the agent's log, each whole, from any thread.
class AgentLog {
 public:
  explicit AgentLog(std::ostream* out) : out_(out) {}
  void Line(std::string const& text);

 private:
  std::mutex mutex_;
  std::ostream* out_;  // borrowed
};

// The process groups of the commands running now, so that a stop reaches
// them all; and whether the agent is stopping.
class RunningCommands {
 public:
  void Add(pid_t group);
  void Remove(pid_t group);
  // Sends signal to every running command's group.
  void SignalAll(int signal);
  bool Empty();
  void Stop() { stopping_ = true; }
  bool Stopping() const { return stopping_; }

 private:
  std::mutex mutex_;
  std::set<pid_t> groups_;
  std::atomic<bool> stopping_{false};
};

struct RunSettings {
  std::vector<std::string> command;  // for sessions naming no engine; may be empty
  std::string profileName;           // KJOBS_PROFILE of the command
  std::string machine;               // recorded with each run
  AgentZone zone;
  kjobs::Journal* journal = nullptr;    // borrowed
  AgentLog* log = nullptr;              // borrowed
  RunningCommands* running = nullptr;   // borrowed
};

// What to run: an event (copied, so that a reload does not change a run
// under way), the stored facts of its sessions, and the firing.
struct RunRequest {
  AgentEvent event;
  std::map<std::string, SessionFacts> sessions;
  kjobs::UnixTime scheduled = 0;
  std::string key;
  int attempt = 1;
  bool catchUp = false;
  long missed = 0;
  bool manual = false;
};

enum class RunResult {
  kNotClaimed,   // another agent holds or has recorded this firing
  kNotRecorded,  // the journal refused the start: nothing ran
  kSucceeded,
  kFailed,
  kStopped,      // cut short by the agent's stop: recorded interrupted
};

struct RunEnd {
  RunResult result = RunResult::kNotClaimed;
  kjobs::RunEntry entry;
  int exitCode = 0;      // of the event: 0, the failing command's status, or 128 + signal
  unsigned long storeStatus = kProfileOk;  // of a refused claim or record
};

// The clock, in whole seconds since the epoch, and a monotonic one in ms.
kjobs::UnixTime NowSeconds();
long long MonotonicMs();

// A fresh run id: 16 hexadecimal digits.
std::string NewRunId();
// The machine's host name.
std::string MachineName();

// A run whose entry is claimed and recorded "running": its commands may start.
struct StartedRun {
  std::unique_ptr<kjobs::Journal::Claim> claim;
  RunRequest request;
  kjobs::RunEntry entry;
};

// Claims the firing and records its start (committed). On success
// *started holds the claim and the result is kSucceeded; otherwise
// kNotClaimed or kNotRecorded, and nothing may run.
RunEnd BeginRun(RunSettings const& settings, RunRequest const& request, StartedRun* started);
// Runs the commands of a begun run and records its end; releases the claim.
RunEnd CompleteRun(RunSettings const& settings, StartedRun* started);
// Both, one after the other.
RunEnd RunEvent(RunSettings const& settings, RunRequest const& request);

}  // namespace kjobs

#endif  // KJOBS_CLI_EVENT_RUN_H_
