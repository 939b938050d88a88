// The schedule as the agent, run, status and history read it: each event
// with what the planner needs (its number, fingerprints and firings in the
// zone) and what a run needs (description, overrides, the sessions it names
// and the stored facts of each session), read whole or, after a change,
// only the events that changed.
#ifndef KJOBS_AGENT_AGENT_SCHEDULE_H_
#define KJOBS_AGENT_AGENT_SCHEDULE_H_

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/agent_zone.h"
#include "agent/event_placement.h"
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
  EventPlacement placement;  // agent/event_placement.h
};

struct KJOBS_EXPORT AgentSchedule {
  std::vector<AgentEvent> events;  // in the schedule's order
  std::map<std::string, SessionFacts> sessions;  // of every name an event names
  std::string zone;
  // The profile-wide pause: its edit records a change of what events run,
  // so it is read again with the whole schedule.
  RunControls allControls;
  // The schedule's change counter (schedule/stored_event.h) as of the read:
  // read before the events, so that a change made during the read is read
  // again by the next refresh. -1: not known (everything is read next).
  long change = -1;
  // Each event's place in events by its number, kept by ReadAgentSchedule
  // and ApplyScheduleChanges (Reindex after changing events otherwise): Find
  // checks what it finds here and looks through events when it finds nothing
  // or a stale place, so a schedule built by hand needs none.
  std::unordered_map<unsigned long, std::size_t> places;

  // The event of that number: a lookup by places, else a walk of events.
  AgentEvent const* Find(unsigned long number) const;
  void Reindex();
  // The names of sessions that event names and the profile does not store.
  std::vector<std::string> MissingSessions(AgentEvent const& event) const;
};

// Reads the stored schedule and the sessions its events name, the firings
// in zone. Returns kProfileOk, or the status of the first read that failed
// for another reason than a missing section, key or value: a schedule read
// in part is never taken for the whole (nor an empty one for none).
KJOBS_EXPORT unsigned long ReadAgentSchedule(QProfile* profile, AgentZone const& zone,
                                             AgentSchedule* schedule);

// What changed since a read of the schedule, as ReadScheduleChanges found.
struct KJOBS_EXPORT ScheduleChanges {
  bool moved = false;  // the change counter moved since the schedule was read
  long change = 0;     // the counter as read
  bool whole = false;  // everything was read again: all
  AgentSchedule all;
  // Otherwise each event read again, nothing for one found removed, and the
  // facts of the sessions those name.
  std::map<unsigned long, std::optional<AgentEvent>> events;
  std::map<std::string, SessionFacts> sessions;
};

// Reads what changed since schedule (read by ReadAgentSchedule, and kept up
// with ApplyScheduleChanges) as far as the change counter tells: nothing
// beyond the counter when it has not moved; the events its records name,
// with the sessions they name, when it moved; everything when a record says
// a whole save or a change of what events run (kNotAnEvent), or is no
// longer kept. A write the counter does not record (a host that keeps no
// change records) is seen only by ReadAgentSchedule. Returns kProfileOk, or
// the status of the first read that failed (changes then are not to be
// applied).
// With readWhole false, a change that asks for everything is only said
// (changes->whole, all left empty): the caller reads it, after letting go of
// what it holds.
KJOBS_EXPORT unsigned long ReadScheduleChanges(QProfile* profile, AgentZone const& zone,
                                               AgentSchedule const& schedule,
                                               ScheduleChanges* changes, bool readWhole = true);
// Brings schedule up to what changes read: a new event after the others.
KJOBS_EXPORT void ApplyScheduleChanges(ScheduleChanges&& changes, AgentSchedule* schedule);

}  // namespace kjobs

#endif  // KJOBS_AGENT_AGENT_SCHEDULE_H_
