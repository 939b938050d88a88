// What agent, run, status and history begin with on the command line: the
// profile opened, the zone resolved and the schedule read (agent/), the
// engine command chosen, and the spans and instants they show.
#ifndef KJOBS_CLI_AGENT_SCHEDULE_H_
#define KJOBS_CLI_AGENT_SCHEDULE_H_

#include <memory>
#include <string>
#include <vector>

#include "agent/agent_schedule.h"
#include "agent/agent_zone.h"
#include "agent/journal.h"
#include "app/journal_rows.h"
#include "cli/outcome.h"
#include "cli/profile_access.h"

namespace kjobs {

struct Invocation;
struct TypedMoment;

// The profile opened in mode, the zone of tz resolved, and, when schedule
// is not null, the schedule read (a read that failed is reported, never
// taken for an empty schedule).
Outcome OpenAgentProfile(Invocation const& invocation, ProfileMode mode, std::string const& tz,
                         std::unique_ptr<OpenProfile>* opened, AgentZone* zone,
                         AgentSchedule* schedule);

// The command a run starts for a session that names no engine: given (the
// words after "--") when not empty, else the program that KJOBS_ENGINE
// names; kUsage when there is neither and required.
Outcome EngineCommand(std::vector<std::string> const& given, std::vector<std::string>* command,
                      bool required = true);

// The environment of this process, "NAME=value" each: what commands start from.
std::vector<std::string> OwnEnvironment();

// The instant a moment typed on the command line names in zone: its offset
// when it has one, "today" (HH:MM) as of now.
UnixTime TypedInstant(AgentZone const& zone, TypedMoment const& moment, UnixTime now);

// What the engines reported for a run, as history shows it: "2 files (1
// new), 1.2 MiB (3.4 KiB new)"; "" when none reported.
std::string RunFigures(RunEntry const& entry);
// The snapshot of a run as shown: a restic id cut to its short form.
std::string ShownSnapshot(std::string const& snapshot);

// A span as people read it: "120ms", "42s", "5min 3s", "14h 20min", "3 days 13h".
std::string ShownSpan(long long milliseconds);

}  // namespace kjobs

#endif  // KJOBS_CLI_AGENT_SCHEDULE_H_
