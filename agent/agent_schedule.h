// The schedule as the agent, run, status and history read it: each event
// with what the planner needs (its number, fingerprints and firings in the
// zone) and what a run needs (description, overrides, the sessions it names
// and the stored facts of each session).
#ifndef KJOBS_AGENT_AGENT_SCHEDULE_H_
#define KJOBS_AGENT_AGENT_SCHEDULE_H_

#include <map>
#include <string>
#include <vector>

#include "agent/agent_zone.h"
#include "agent/planner.h"
#include "engines/engine_launch.h"
#include "agent/run_controls.h"
#include "agent/run_policy.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// What a run of a session needs from its stored form.
struct KJOBS_EXPORT SessionFacts {
  bool stored = false;
  std::string operation;  // backup, restore or compare
  long backupType = 0;
  int unattended = 0;
  EngineJob job;  // what its engine is given: settings, selections, restore target
};

struct KJOBS_EXPORT AgentEvent {
  PlannedEvent planned;
  std::string description;
  std::vector<std::string> sessions;      // in the order of the relationships
  std::vector<std::string> triggerTexts;  // text forms, in order
  bool backupTypeSet = false;
  long backupType = 0;
  bool unattendedSet = false;
  int unattended = 0;
  RunPolicy policy;  // agent/run_policy_store.h
  RunControls controls;  // skips, postponements and a pause (agent/run_controls.h)
};

struct KJOBS_EXPORT AgentSchedule {
  std::vector<AgentEvent> events;  // in the schedule's order
  std::map<std::string, SessionFacts> sessions;  // of every name an event names
  std::string zone;
  RunControls allControls;  // the profile-wide pause

  AgentEvent const* Find(unsigned long number) const;
  // The names of sessions that event names and the profile does not store.
  std::vector<std::string> MissingSessions(AgentEvent const& event) const;
};

// Reads the stored schedule and the sessions its events name, the firings
// in zone. Returns kProfileOk, or the status of the first read that failed
// for another reason than a missing section, key or value: a schedule read
// in part is never taken for the whole (nor an empty one for none).
KJOBS_EXPORT unsigned long ReadAgentSchedule(QProfile* profile, AgentZone const& zone,
                                             AgentSchedule* schedule);

}  // namespace kjobs

#endif  // KJOBS_AGENT_AGENT_SCHEDULE_H_
