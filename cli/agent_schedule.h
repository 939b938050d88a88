// The schedule as the agent, run, status and history read it: each event
// with what the planner needs (its number, fingerprints and firings in the
// zone) and what a run needs (description, overrides, the sessions it names
// and the stored facts of each session).
#ifndef KJOBS_CLI_AGENT_SCHEDULE_H_
#define KJOBS_CLI_AGENT_SCHEDULE_H_

#include <map>
#include <string>
#include <vector>

#include <memory>

#include <nlohmann/json.hpp>

#include "agent/journal.h"
#include "agent/planner.h"
#include "cli/agent_zone.h"
#include "cli/outcome.h"
#include "cli/profile_access.h"
#include "engines/engine_launch.h"

namespace kjobs {

struct Invocation;

// What a run of a session needs from its stored form.
struct SessionFacts {
  bool stored = false;
  std::string operation;  // backup, restore or compare
  long backupType = 0;
  int unattended = 0;
  kjobs::EngineJob job;  // what its engine is given: settings, selections, restore target
};

struct AgentEvent {
  kjobs::PlannedEvent planned;
  std::string description;
  std::vector<std::string> sessions;      // in the order of the relationships
  std::vector<std::string> triggerTexts;  // text forms, in order
  bool backupTypeSet = false;
  long backupType = 0;
  bool unattendedSet = false;
  int unattended = 0;
  kjobs::EngineJob job;  // what its engine is given: settings, selections, restore target
};

struct AgentSchedule {
  std::vector<AgentEvent> events;  // in the schedule's order
  std::map<std::string, SessionFacts> sessions;  // of every name an event names
  std::string zone;

  AgentEvent const* Find(unsigned long number) const;
  // The names of sessions that event names and the profile does not store.
  std::vector<std::string> MissingSessions(AgentEvent const& event) const;
};

// Reads the stored schedule and the sessions its events name. A read that
// failed is reported, never taken for an empty schedule.
Outcome ReadAgentSchedule(GuardedProfile* profile, AgentZone const& zone, AgentSchedule* schedule);

// What agent, run, status and history begin with: the profile opened in
// mode, the zone of tz resolved, and, when schedule is not null, the
// schedule read.
Outcome OpenAgentProfile(Invocation const& invocation, ProfileMode mode, std::string const& tz,
                         std::unique_ptr<OpenProfile>* opened, AgentZone* zone,
                         AgentSchedule* schedule);

// The command a run starts for a session that names no engine: given (the
// words after "--") when not empty, else the program that KJOBS_ENGINE
// names; kUsage when there is neither and required.
Outcome EngineCommand(std::vector<std::string> const& given, std::vector<std::string>* command,
                      bool required = true);

// When an entry happened: its start, else when it was recorded.
UnixTime EntryMoment(RunEntry const& entry);

// What the engines reported for a run, as history and status show it: "2
// files (1 new), 1.2 MiB (3.4 KiB new)"; "" when none reported.
std::string RunFigures(RunEntry const& entry);
// The snapshot of a run as shown: a restic id cut to its short form.
std::string ShownSnapshot(std::string const& snapshot);
// The figures of entry as JSON members (null where not known).
void AddRunFigures(RunEntry const& entry, nlohmann::ordered_json* item);

// A span as people read it: "120ms", "42s", "5min 3s", "14h 20min", "3 days 13h".
std::string ShownSpan(long long milliseconds);

}  // namespace kjobs

#endif  // KJOBS_CLI_AGENT_SCHEDULE_H_
