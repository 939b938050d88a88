// The edits of the run controls (agent/run_controls.h): one occurrence of
// an event skipped or postponed, an event or every event paused and
// resumed; and the profile's defaults of the run policy. Each is one transaction of the store under the lock of
// "Schedule" (the edits of app/event_edits.h take the same), so that an
// edit of the event and a control of it never cross. Instants are Unix
// seconds; the firings of the event are read in zone.
//
// Each returns kOk or the status of the step that refused (nothing is
// written then): kNotFound (subject kEvent) for a number not in the
// schedule, with the numbers there are in result->events; kNoSuchFiring
// when the event has no firing to skip or postpone (inactive, none to come,
// or at names none of its firings); kOutOfRange for a postponed start that
// is not after the firing and now, or not before the firing that follows
// (result->limit), and for a pause until a moment already past.
#ifndef KJOBS_APP_RUN_CONTROL_EDITS_H_
#define KJOBS_APP_RUN_CONTROL_EDITS_H_

#include <optional>
#include <string>
#include <vector>

#include "agent/agent_zone.h"
#include "agent/run_controls.h"
#include "agent/run_policy.h"
#include "agent/run_policy_store.h"
#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

struct RunControlResult {
  unsigned long number = 0;           // the event, or kAllEvents
  std::optional<UnixTime> firing;     // skip, postpone: the firing it applies to
  std::optional<UnixTime> start;      // postpone: the firing's start now
  std::optional<UnixTime> limit;      // postpone: the firing after it, which a start must precede
  bool changed = true;                // false: it was so already (nothing was written)
  RunControls controls;               // as saved (the event's, or the profile's)
  std::vector<unsigned long> events;  // kNotFound of an event: the numbers there are
};

// Skips the firing at (which must be one of the event's, passed or to
// come), or without at the first firing after now not skipped already.
KJOBS_EXPORT AppStatus SkipFiring(QProfile* profile, AgentZone const& zone, unsigned long number,
                                  std::optional<UnixTime> at, UnixTime now,
                                  RunControlResult* result);

// Moves one firing's start: the firing at, else the first after now not
// skipped; to the instant to, else its start so far (the firing, or where
// an earlier postponement put it) plus by. Exactly one of by and to.
struct Postponement {
  std::optional<UnixTime> at;
  std::optional<Seconds> by;
  std::optional<UnixTime> to;
};
KJOBS_EXPORT AppStatus PostponeFiring(QProfile* profile, AgentZone const& zone,
                                      unsigned long number, Postponement const& postponement,
                                      UnixTime now, RunControlResult* result);

// Pauses event number (kAllEvents: every event) from now, until the
// instant given or a resume. Pausing what is paused keeps its start and
// takes the new end and reason.
KJOBS_EXPORT AppStatus PauseEvent(QProfile* profile, unsigned long number,
                                  std::optional<UnixTime> until, std::string const& reason,
                                  UnixTime now, RunControlResult* result);

// Ends the pause of event number (kAllEvents: of every event) at now. With
// catchUp the firings it paused are owed one catch-up run, under the
// event's catch-up window; without, nothing. changed false when nothing
// was paused.
KJOBS_EXPORT AppStatus ResumeEvent(QProfile* profile, unsigned long number, bool catchUp,
                                   UnixTime now, RunControlResult* result);

// Sets the profile-wide defaults of the run policy (what an event that
// sets none takes) to defaults; result the defaults as saved. Agents read
// every event again.
KJOBS_EXPORT AppStatus SetPolicyDefaults(QProfile* profile, PolicyDefaults const& defaults,
                                         PolicyDefaults* result);

// The controls still to come, as views show them: skips and postponements
// whose instants are not before now, and the pause while it holds.
KJOBS_EXPORT RunControls ControlsAhead(RunControls controls, UnixTime now);

}  // namespace kjobs

#endif  // KJOBS_APP_RUN_CONTROL_EDITS_H_
