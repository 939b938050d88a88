// The events view: every event of the stored schedule as data, with its
// overrides, relationships, the sessions it names and which of them are not
// stored, each trigger's rule and next firing in a zone, and the event's
// next firing, its run policy and its run controls; of every event or of
// one. Read as of one state of the schedule (profile_read.h).
#ifndef KJOBS_APP_EVENTS_VIEW_H_
#define KJOBS_APP_EVENTS_VIEW_H_

#include <optional>
#include <string>
#include <vector>

#include "agent/run_controls.h"
#include "agent/event_placement.h"
#include "agent/run_policy.h"
#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "zones/zoned_firing.h"

namespace kjobs {

struct TriggerRow {
  std::string rule;                  // the stored text form
  std::optional<ZonedFiring> next;   // the first firing after the view's instant
};

struct EventRow {
  unsigned long number = 0;
  std::string description;
  bool active = false;
  std::optional<long> backupType;  // the override, when set
  std::optional<int> unattended;   // the override, when set
  std::vector<std::string> relationships;    // text forms of the valid ones
  std::vector<std::string> sessions;         // named, first and second, in order
  std::vector<std::string> missingSessions;  // of sessions, those not stored, each once
  std::vector<TriggerRow> triggers;          // those with a text form, in order
  std::optional<ZonedFiring> next;           // the earliest of the triggers' next
  RunPolicy policy;                          // agent/run_policy_store.h
  // Its skips and postponements not before the view's instant, and its
  // pause while it holds (agent/run_controls.h); the profile-wide pause
  // while it holds.
  RunControls controls;
  std::optional<Pause> allPause;
  EventPlacement placement;                  // agent/event_placement.h
};

// The events of the schedule stored in profile, in the schedule's order,
// firings read in zone after from; with storedSessions, also the names of
// the stored sessions, as of the same commit. A read that failed is
// kReadFailed (subject kSchedule, or kProfile for the listing of the
// sessions).
KJOBS_EXPORT AppStatus ReadEvents(QProfile* profile, Zone const& zone, Instant from,
                                  std::vector<EventRow>* rows,
                                  std::vector<std::string>* storedSessions = nullptr);

// The row of event number alone, read as ReadEvents reads them all:
// kNotFound (subject kEvent) when the schedule has no event of that number.
KJOBS_EXPORT AppStatus ReadEvent(QProfile* profile, Zone const& zone, Instant from,
                                 unsigned long number, EventRow* row);

}  // namespace kjobs

#endif  // KJOBS_APP_EVENTS_VIEW_H_
