// Agent: the runtime of `kjobs agent`. It keeps a queue of the instants each
// event asked to be planned again, sleeps on the Waker until the earliest,
// has the planner (planner.h) decide what is due, and starts, advances and
// ends runs (event_run.h). When the Waker says the profile changed it reads
// the schedule's change counter and only the events that changed
// (agent_schedule.h), the whole schedule only when a write the counter does
// not record may have been made (the zone too: a zone set in the profile is
// taken up like any other change), plans every event again when the clock was set,
// forgets the journals of events that left the schedule, and on a stop ends
// its runs: SIGTERM, then SIGKILL after the stop timeout. A run of an event
// with a time limit (agent/run_policy.h) is stopped the same way once it has
// run that long, and is recorded timed out. The rest of the policy
// holds a start for later (pending_starts.h): a jittered or windowed firing,
// the retry of a failed run, a firing queued behind its event's live run (or
// replacing it); a catch-up older than its event allows is recorded missed.
// An operator's controls come first (run_controls.h): a skipped firing is
// recorded skipped by request, one during a pause paused, a postponed one
// held to its new start; a resume with catch-up owes the paused firings one
// catch-up run. A start whose conditions do not hold waits for them,
// looked at every kConditionRecheck seconds, up to the event's wait limit;
// then the firing is recorded skipped, "condition not met: ...".

// How often a start that waits for its conditions asks again.
constexpr long kConditionRecheck = 5;
//
// It reaches time, sleep and processes only through its AgentEnv, so that
// the tests run it, unchanged, on a virtual clock.
#ifndef KJOBS_AGENT_AGENT_LOOP_H_
#define KJOBS_AGENT_AGENT_LOOP_H_

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "agent/agent_env.h"
#include "agent/agent_log.h"
#include "agent/agent_schedule.h"
#include "agent/event_run.h"
#include "agent/fleet_limits.h"
#include "agent/heartbeat.h"
#include "agent/held_starts.h"
#include "agent/journal.h"
#include "agent/pending_starts.h"
#include "agent/planner.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

struct KJOBS_EXPORT AgentSettings {
  // The runs' command, profile name, machine, zone (the first; see
  // zoneOption) and environment; its journal, log and env are the agent's.
  RunSettings run;
  QProfile* profile = nullptr;  // borrowed: the schedule and the journal
  // The --tz the zone was resolved with; resolved again with it at each read
  // of the schedule.
  std::string zoneOption;
  PlanOptions plan;
  long long stopTimeoutMs = 30000;
  // Runs at once at most; the starts beyond wait for a run to end, in the
  // order of their firings. 0: no limit.
  std::size_t maxParallel = 0;
  // The heartbeat (heartbeat.h): written at the start and every
  // heartbeatMs of the monotonic clock, removed at a clean stop. pid and
  // version name the agent in it (version: the library's when empty).
  bool heartbeat = true;
  long long heartbeatMs = kHeartbeatSeconds * 1000;
  long pid = 0;
  std::string version;
  // The agent's name (run.machine's when empty) and pools: it plans and
  // claims only the events whose placement they match (event_placement.h).
  std::string name;
  std::vector<std::string> pools;
};

// The engines of schedule's sessions that cannot start on this machine, one
// line each with the sessions it fails ("restic is not installed; runs of
// Home, Mail will fail"): a missing engine or adapter, a session's program
// or run's command not found along run's PATH, no engine and no command.
// Names are shown as log shows them (as stored when log is null).
KJOBS_EXPORT std::vector<std::string> MissingEngines(AgentSchedule const& schedule,
                                                     RunSettings const& run, AgentLog* log);

class KJOBS_EXPORT Agent {
 public:
  // env and log are borrowed and must outlive the agent.
  Agent(AgentSettings const& settings, AgentEnv env, AgentLog* log);
  ~Agent();
  Agent(Agent const&) = delete;
  Agent& operator=(Agent const&) = delete;

  // Reads the schedule and plans every event. kProfileOk, or the status of
  // the read that failed: the agent must not go on.
  unsigned long Start();
  // Waits once and does what the wake asks; false once stopped and every
  // run has ended.
  bool Step();
  // Steps until stopped.
  void Run();

  std::size_t EventCount() const { return schedule_.events.size(); }
  // The agent's journal, for a listener that reads and writes beside it.
  Journal* journal() { return &journal_; }
  // Tells listener (borrowed; null for none) of the runs from now on; set
  // before Start.
  void Listen(RunListener* listener) { settings_.run.listener = listener; }
  std::string ZoneName() const { return settings_.run.zone.Name(); }

 private:
  // Reads the schedule (first: whole), or after wake what changed of it.
  unsigned long Reload(bool first, Wake const& wake);
  void PlanOne(AgentEvent const& event, UnixTime now);
  void PlanDue(UnixTime now);
  void PlanAll(UnixTime now);
  // Commits the journals that PlanOne started anew.
  void CommitRenewals();
  void Start(AgentEvent const& event, PlanAction const& action);
  // Starts the commands of a run whose start is committed.
  void Launch(AgentEvent const& event, StartedRun started, bool entered);
  // Commits the starts that Start recorded while PlanDue deferred them, and
  // launches them; each one again on its own when that commit failed.
  void LaunchDeferred();
  // Launches the starts in doubt found stored; plans again those found not
  // stored, or still in doubt past kDoubtSeconds.
  void LookAgain();
  // Whether the event's conditions (--when-available) hold for action now;
  // if not, holds it to be looked at again, or past its wait limit records
  // it not run.
  bool Available(AgentEvent const& event, PlanAction const& action);
  // Starts action now, holds it for later, or records it missed, as the
  // event's policy says.
  void StartOrHold(AgentEvent const& event, PlanAction const& action, UnixTime now);
  // A firing due while the event runs, under overlap queue or replace.
  void Overlapped(AgentEvent const& event, PlanAction const& action);
  // The retry a run that ended is owed, if any.
  void Ended(EventRun const& run);
  void StartPending(UnixTime now);
  // Writes the held starts that changed since the last write
  // (held_starts.h); RestoreHeld takes up an event's as another agent, or
  // this one before it stopped, left them, but for those that have an
  // entry already: listed, when not null, as read for every event at once,
  // else read here.
  void SaveHeld();
  void RestoreHeld(AgentEvent const& event, HeldStarts const* listed);
  // A run of event under way here or, by the journal, on another agent.
  bool Running(unsigned long event);
  void Record(AgentEvent const& event, PlanAction const& action);
  void Record(AgentEvent const& event, PlanAction const& action, RunState state,
              std::string const& reason);
  // Whether the event's run controls (run_controls.h) take the start of
  // action at now: recorded skipped or paused, or held to its postponed
  // start.
  bool Controlled(AgentEvent const& event, PlanAction const& action, UnixTime now);
  void AdvanceRuns();
  // Stops each run past its time limit, and kills each stopped so that
  // has had the stop timeout; the earliest instant (monotonic ms) at which
  // one is due next, or -1.
  long long EnforceTimeLimits();
  bool Busy(unsigned long event) const;
  std::string const& Name() const;
  void SetWake(unsigned long event, std::optional<UnixTime> at);
  void Beat();

  AgentSettings settings_;
  AgentEnv env_;
  AgentLog* log_;  // borrowed
  Journal journal_;
  AgentSchedule schedule_;
  // A whole read failed after the old schedule was let go: nothing is
  // planned or started until a read, tried again from lostRetryAtMs_
  // (monotonic), gives one.
  static constexpr long long kLostScheduleRetryMs = 5000;
  bool scheduleLost_ = false;
  long long lostRetryAtMs_ = 0;
  std::map<unsigned long, UnixTime> wakeOf_;
  std::set<std::pair<UnixTime, unsigned long>> wakes_;
  std::list<std::unique_ptr<EventRun>> runs_;
  // Runs recorded started and not committed yet (PlanDue defers the commit).
  bool deferStarts_ = false;
  struct DeferredStart {
    StartedRun started;
    bool entered = false;  // through the fleet's gate (a capped start)
  };
  std::vector<DeferredStart> deferred_;
  // Starts whose commit reported a failure while the store could not be read
  // to tell whether it landed: their claims held, looked at again each step
  // (LookAgain) until the store tells, for up to kDoubtSeconds from their
  // start (well within the lease their entry was written with).
  static constexpr UnixTime kDoubtSeconds = Journal::kLeaseSeconds / 2;
  static constexpr long long kDoubtLookMs = 500;
  std::vector<DeferredStart> doubtful_;
  // Of the runs with a time limit: when it is reached, and once it has
  // stopped the run, when SIGKILL follows (monotonic ms).
  struct RunLimit {
    long long stopAtMs = 0;
    std::optional<long long> killAtMs;
  };
  std::map<EventRun const*, RunLimit> limits_;
  std::set<EventRun const*> replaced_;  // stopped by a newer firing: no retry
  FleetGate gate_;  // the fleet's caps (fleet_limits.h)
  std::map<EventRun const*, std::string> capped_;  // runs that entered through the gate: their keys
  std::set<std::pair<unsigned long, std::string>> capWaits_;  // logged waiting for a cap
  // The second in which the gate was found held by another agent, by the
  // scope of the pins ("pool:NAME", "" any other) of the starts that asked.
  std::map<std::string, UnixTime> gateBusy_;
  // The gate's cost grows with the starts that wait, so an agent asks it
  // only for what may enter: once a start of a scope was held in a second
  // for a full cap, the starts of that scope ranked after it wait for the
  // next round too, each still renewing its waiting record every
  // kCapRenewSeconds.
  struct CapHeld {
    UnixTime at = 0;
    std::tuple<long, UnixTime, unsigned long, std::string> rank;  // the best held
  };
  std::map<std::string, CapHeld> capHeld_;                             // by scope
  std::map<std::pair<unsigned long, std::string>, UnixTime> capAsked_;  // last asked the gate
  PendingStarts pending_;
  // Since when each start (event, entry key) waits for its conditions.
  std::map<std::pair<unsigned long, std::string>, UnixTime> waitingSince_;
  std::map<std::pair<unsigned long, std::string>, std::string> waitingFor_;
  std::map<unsigned long, HeldStarts> saved_;  // the held starts as last written
  bool renewed_ = false;  // journals renewed and not committed yet
  std::set<std::string> reported_;  // unreadable journal entries logged once
  bool stopping_ = false;
  bool killed_ = false;
  long long killAtMs_ = 0;
  UnixTime lastNow_ = 0;
  std::unique_ptr<Heartbeat> heartbeat_;
  long long nextBeatMs_ = 0;  // monotonic
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_AGENT_LOOP_H_
