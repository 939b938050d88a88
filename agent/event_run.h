// Running one event of the schedule, the one path of `kjobs agent` and
// `kjobs run`: claim the journal entry, record the start and commit, run
// each session's engine (engines/engine_launch.h: its adapter or program,
// else the run's command) once per session the event names (in the order
// of the relationships, each after the previous has ended, standard input
// /dev/null, output to the agent's log with the run id), then record the
// end with the figures of the engines' result documents. The commands are
// started and watched through the Spawner, so a run is a value that the
// loop advances whenever it wakes; nothing here blocks.
//
// A run's commands hold the event's name on the machine (the Spawner's
// exclusive name) for as long as any process they started lives: the rerun
// of a run whose agent died waits until the earlier run's processes are
// gone, so that one firing never runs twice at once on a machine.
#ifndef KJOBS_AGENT_EVENT_RUN_H_
#define KJOBS_AGENT_EVENT_RUN_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_env.h"
#include "agent/agent_log.h"
#include "agent/agent_schedule.h"
#include "agent/agent_zone.h"
#include "agent/journal.h"
#include "agent/run_listener.h"
#include "agent/run_output.h"
#include "agent/run_policy.h"
#include "engines/engine_launch.h"
#include "outside/export.h"

namespace kjobs {

struct KJOBS_EXPORT RunSettings {
  std::vector<std::string> command;  // for sessions that name no engine; may be empty
  std::string profileName;           // KJOBS_PROFILE of the command
  std::string machine;               // recorded with each run
  AgentZone zone;
  // The environment every command starts from ("NAME=value"; the agent's
  // own), without the KJOBS_ names that a run sets itself.
  std::vector<std::string> environment;
  // When set, called before each command starts with its session and the
  // environment it is to get, which it may change: how a host gives an
  // engine what the engine needs.
  std::function<void(std::string const& session, std::vector<std::string>* environment)>
      amendEnvironment;
  // When set, called after each command ends with its session, the
  // environment it had and how it ended, which it may change: how a host
  // reads what the engine left (a result file the environment named).
  std::function<void(std::string const& session, std::vector<std::string> const& environment,
                     ProcessEnd* end)>
      commandEnded;
  Journal* journal = nullptr;  // borrowed
  AgentLog* log = nullptr;     // borrowed
  AgentEnv env;
  // Told of each run's start and end once the journal has them; borrowed,
  // may be null.
  RunListener* listener = nullptr;
};

// What to run: an event (copied, so that a reload does not change a run
// under way), the stored facts of its sessions, and the firing.
struct KJOBS_EXPORT RunRequest {
  AgentEvent event;
  std::map<std::string, SessionFacts> sessions;
  UnixTime scheduled = 0;
  std::string key;
  int attempt = 1;
  bool catchUp = false;
  long missed = 0;
  bool manual = false;
};

enum class RunResult {
  kNotClaimed,        // another agent holds or has recorded this firing
  kNotRecorded,       // the journal refused the start (or could not be read): nothing ran
  kRunningElsewhere,  // a run of the event is under way (kjobs run): nothing ran
  kSucceeded,
  kFailed,
  kStopped,           // cut short by a stop: recorded interrupted
};

struct KJOBS_EXPORT RunEnd {
  RunResult result = RunResult::kNotClaimed;
  RunEntry entry;
  int exitCode = 0;  // of the event: 0, the failing command's status, or 128 + signal
  unsigned long storeStatus = kProfileOk;  // of a refused claim or record
};

// A fresh run id: 16 hexadecimal digits.
KJOBS_EXPORT std::string NewRunId();
// The machine's host name.
KJOBS_EXPORT std::string MachineName();
// The exclusive name that a run of event on the profile holds on the machine
// (a SQLite profile's path made absolute, so that every spelling is one).
KJOBS_EXPORT std::string RunHoldName(std::string const& profileName, unsigned long event);

// A run whose entry is claimed and recorded "running": its commands may start.
struct KJOBS_EXPORT StartedRun {
  std::unique_ptr<Journal::Claim> claim;
  RunRequest request;
  RunEntry entry;
};

// Claims the firing and records its start (committed). On success
// *started holds the claim and the result is kSucceeded; otherwise
// kNotClaimed or kNotRecorded, and nothing may run. A start in doubt (its
// commit reported a failure and the store cannot be read to tell whether it
// landed) is kNotRecorded with storeStatus kProfileOutcomeUnknown, *started
// holding the claim: Journal::Recorded tells later whether it may run.
KJOBS_EXPORT RunEnd BeginRun(RunSettings const& settings, RunRequest const& request,
                             StartedRun* started);

// A begun run, carried out by Advance.
class KJOBS_EXPORT EventRun {
 public:
  // settings is copied, but for what it borrows.
  EventRun(RunSettings const& settings, StartedRun started);
  // A run dropped before its end (its agent gone) leaves its entry running
  // and gives up its claim, as a killed agent does.
  ~EventRun();
  EventRun(EventRun const&) = delete;
  EventRun& operator=(EventRun const&) = delete;

  unsigned long event() const { return started_.request.event.planned.number; }
  // Starts the next command once the one before ended; true once the run
  // is over and its end recorded (end() tells it).
  bool Advance();
  // Set while a command waits for processes of an earlier run of the event
  // on this machine to end: when to Advance again.
  std::optional<UnixTime> retryAt() const { return retryAt_; }
  // The first call ends the run after the running command (none further
  // starts); each sends signal to the running command.
  void Stop(int signal);
  // Stops the run as Stop(SIGTERM) does, but as its time limit: the run is
  // then recorded timed out, with why, and is not a stop of the
  // agent (a retry may follow).
  void TimeOut(std::string const& why);
  bool timedOut() const { return timedOut_; }
  RunEnd const& end() const { return end_; }

 private:
  bool StartNext();
  void Finish();
  RunHeard Heard() const;

  RunSettings settings_;
  StartedRun started_;
  std::unique_ptr<RunOutput> output_;
  std::string what_;  // "run ID event N"
  std::size_t next_ = 0;  // the session whose command is next
  std::size_t headed_ = 0;  // 1 + the session whose heading the output has
  std::optional<Spawner::Id> process_;
  std::unique_ptr<EngineLaunch> launch_;  // of the running command
  EngineResult results_;                  // of every session that wrote a document
  std::vector<std::string> environment_;  // of the running command, but the engine's own
  std::optional<UnixTime> retryAt_;
  bool waitLogged_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  bool timedOut_ = false;
  bool over_ = false;
  long long startMs_ = 0;
  std::string reason_;
  RunEnd end_;
};

// `kjobs run`: runs event now as a manual run, waiting up to waitMs for a
// run of it under way elsewhere to end (kRunningElsewhere when it does not;
// another run by hand that is starting, on any machine, counts as one: the
// look for live runs and the start are under the event's start gate),
// and stopping it on the waker's stop: SIGTERM, then SIGKILL after
// stopTimeoutMs. policy's time limit stops a run the same way (recorded
// failed, timed out), and a failed or timed-out run is run again as its
// retries say (each a manual run of its own, attempt 2, 3, ...), waiting
// for each retry's instant (and window); attempted, when given, hears of
// each attempt's end and the retry that follows it, if any.
using AttemptReport = std::function<void(RunEnd const& end, int attempt, bool timedOut,
                                         std::optional<UnixTime> retryAt)>;
KJOBS_EXPORT RunEnd RunEventNow(RunSettings const& settings, AgentEvent const& event,
                                std::map<std::string, SessionFacts> const& sessions,
                                long long waitMs, long long stopTimeoutMs,
                                RunPolicy const& policy = RunPolicy(),
                                AttemptReport const& attempted = nullptr);

}  // namespace kjobs

#endif  // KJOBS_AGENT_EVENT_RUN_H_
