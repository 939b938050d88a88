// Caps on how many runs the agents of one profile have going at once: one
// for the whole fleet, one per pool (the runs of events pinned to
// "pool:NAME", event_placement.h), and the gate through which every agent
// starts a capped run so that the caps hold when agents race.
//
// Stored in kjobs' own rows (TAB between the levels):
//   "kjobs" TAB "Limits"                       "Max Running": the fleet's cap.
//   "kjobs" TAB "Limits" TAB "Pool" TAB name   "Max Running": the pool's cap.
//   "kjobs" TAB "Limits" TAB "Running" TAB id  "Scope": a capped run, from
//       the commit of its journal entry until its end ("" the fleet's
//       alone, else "pool:NAME"); id is "EVENT:ENTRY KEY", so one record
//       per firing, kept by the agent that won its claim.
//   "kjobs" TAB "Limits" TAB "Waiting" TAB id  "Scope", "Priority",
//       "Instant" (the firing's), "Renewed", "Running", "Cap": a start that
//       waits for its cap, renewed by its agent every kCapRetrySeconds.
//
// The gate: under the lock of "kjobs" TAB "Limits" (taken without waiting;
// refused, the start tries again shortly) an agent counts the runs of the
// start's scopes (a "Running" record counts while its journal entry is
// stored and running, the journal's own test of a claim whose agent died),
// ranks the fresh waiting starts of those scopes (higher priority first,
// then the earlier firing, then the id), and enters only when its start is
// among the first of them that the free slots take. It then claims and
// records the journal entry with the "Running" record in one commit, and
// only then lets go of the lock: no other agent counts between its count
// and its commit.
#ifndef KJOBS_AGENT_FLEET_LIMITS_H_
#define KJOBS_AGENT_FLEET_LIMITS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/event_placement.h"
#include "agent/journal.h"
#include "agent/planner.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// How often a waiting start tries again, and how long a waiting record
// counts unrenewed (its agent stopped or died).
constexpr UnixTime kCapRetrySeconds = 1;
constexpr UnixTime kWaitingStaleSeconds = 30;
// How long an agent may leave a waiting start's record unrenewed while the
// starts ranked before it keep the cap full (well within the stale time).
constexpr UnixTime kCapRenewSeconds = 10;
// The caps accepted.
constexpr long kMostRunning = 100000;

struct KJOBS_EXPORT FleetLimits {
  std::optional<long> fleet;           // the whole profile's
  std::map<std::string, long> pools;   // by pool name
};

// Every cap stored. A value that does not read (another host's) is no cap.
KJOBS_EXPORT unsigned long ReadFleetLimits(QProfile* profile, FleetLimits* limits);
// Sets the cap of pool ("" for the fleet's) to max (1 to kMostRunning) and
// commits.
KJOBS_EXPORT unsigned long SetFleetLimit(QProfile* profile, std::string const& pool, long max);
// Removes the cap of pool ("" the fleet's) and commits; kProfileNotFound
// when none is set.
KJOBS_EXPORT unsigned long RemoveFleetLimit(QProfile* profile, std::string const& pool);

// A start waiting for its cap, as its agent last wrote it.
struct KJOBS_EXPORT WaitingStart {
  unsigned long event = 0;
  std::string key;    // the journal entry's
  std::string scope;  // "" the fleet's cap, else "pool:NAME"
  long priority = 0;
  UnixTime instant = 0;
  UnixTime renewed = 0;
  long running = 0;   // of its scope, when last counted
  long cap = 0;
};
// The waiting starts renewed since now - kWaitingStaleSeconds.
KJOBS_EXPORT unsigned long ReadWaitingStarts(QProfile* profile, UnixTime now,
                                             std::vector<WaitingStart>* waiting);

class KJOBS_EXPORT FleetGate {
 public:
  enum class Verdict {
    kUncapped,  // no cap applies: start as ever (nothing locked)
    kEnter,     // start now, then Leave
    kWait,      // the cap is reached, or starts ranked before it take the slots
    kBusy,      // another agent holds the gate, or a read failed: try again shortly
  };
  struct Decision {
    Verdict verdict = Verdict::kUncapped;
    std::string scope;  // of the cap that holds it ("" the fleet's)
    long running = 0;   // of that scope
    long cap = 0;
  };

  // profile and journal borrowed; clock gives the wall clock.
  FleetGate(QProfile* profile, Journal* journal, std::function<UnixTime()> clock);
  ~FleetGate();
  FleetGate(FleetGate const&) = delete;
  FleetGate& operator=(FleetGate const&) = delete;

  // Whether the start of entry key of event (of placement, firing at
  // instant) may begin. On kEnter the gate's lock is held and the "Running"
  // record written, uncommitted: the caller claims and records the journal
  // entry (whose commit takes the record with it), then calls Leave. A
  // firing that another agent runs or ran already (its entry is stored)
  // enters too, with no record of its own and never waits (the other's
  // record counts it while it runs; the claim refuses this start). On
  // kWait its waiting record is written and committed.
  Decision Enter(unsigned long event, std::string const& key, EventPlacement const& placement,
                 UnixTime instant);
  // After kEnter: started says whether the journal entry was recorded; the
  // record Enter wrote is removed when it was not (never another agent's:
  // a loser of the race for a firing must not uncount its winner's run).
  // Lets go of the lock.
  void Leave(unsigned long event, std::string const& key, bool started);
  // The capped run of entry key of event ended: its record goes (and is
  // committed). A record left by an agent that died is dropped by the
  // next count that finds its entry not running.
  void Ended(unsigned long event, std::string const& key);
  // A waiting start given up (its event changed or left): its record goes.
  void Forget(unsigned long event, std::string const& key);

 private:
  unsigned long context_ = 0;
  QProfile* profile_;
  Journal* journal_;
  std::function<UnixTime()> clock_;
  bool recordWritten_ = false;  // by the last Enter, until its Leave
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_FLEET_LIMITS_H_
