// The health of a profile's schedule for a monitoring check: whether an
// agent is alive, and for each active event whether its last run failed and
// whether its last success is recent enough. Data only: a front end words
// the findings (`kjobs check` in the plugin conventions).
#ifndef KJOBS_APP_HEALTH_CHECK_H_
#define KJOBS_APP_HEALTH_CHECK_H_

#include <optional>
#include <vector>

#include "agent/agent_zone.h"
#include "agent/journal.h"
#include "app/agents_view.h"
#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// In the order of severity; the numbers are the plugin conventions' exit
// codes.
enum class HealthState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

KJOBS_EXPORT char const* HealthStateName(HealthState state);  // "OK", "WARNING", ...

enum class HealthProblem {
  kNoAgent,           // critical: no agent alive, nothing will run
  kLastRunFailed,     // critical: the event's latest run failed
  kSuccessTooOld,     // critical: its last success is older than the allowed age
  kNeverSucceeded,    // critical: no success kept, and firings passed for longer than the age
  kLastRunInterrupted,  // warning: its latest run was interrupted (it is owed again)
  kMissed,            // warning: firings passed unrun
  kNotInSchedule,     // unknown: the event asked for is not in the schedule
};

struct HealthFinding {
  HealthState state = HealthState::kOk;
  HealthProblem problem = HealthProblem::kNoAgent;
  unsigned long event = 0;      // 0 for kNoAgent
  UnixTime age = 0;             // of the last success (kSuccessTooOld)
  UnixTime maxAge = 0;          // allowed (kSuccessTooOld, kNeverSucceeded)
  long missed = 0;              // firings passed unrun (kMissed)
  std::optional<RunEntry> last; // the latest run (kLastRunFailed, kLastRunInterrupted)
};

struct HealthReport {
  HealthState state = HealthState::kOk;  // the worst of the findings
  std::vector<HealthFinding> findings;   // worst first
  int agentsAlive = 0;
  int eventsChecked = 0;
};

struct HealthOptions {
  // The age a last success may have; without it, twice each event's
  // interval (the span between its next two firings). An event with no
  // interval (a single firing) is then not checked for age.
  std::optional<UnixTime> maxAge;
  unsigned long event = 0;  // 0: every active event
  AgentsViewOptions agents;
};

// The report as of now. A read that failed is its status (the check is then
// UNKNOWN).
KJOBS_EXPORT AppStatus CheckHealth(QProfile* store, AgentZone const& zone, UnixTime now,
                                   HealthOptions const& options, HealthReport* report);

}  // namespace kjobs

#endif  // KJOBS_APP_HEALTH_CHECK_H_
