// The edits of the schedule's events, each one transaction of the store
// under the lock of "Schedule": the one event changed is read and written on
// its own (schedule/stored_event.h), whatever the schedule's size, and
// committed once. An event keeps its number through every change.
//
// Each returns kOk or the status of the step that refused (nothing is
// written then): kNotFound (subject kEvent) for an event number that is not
// in the schedule, kNoSuchRule for a rule the event does not have,
// kNotFound (subject kSession) for a session to name that is not stored.
// The result carries what a front end reports.
#ifndef KJOBS_APP_EVENT_EDITS_H_
#define KJOBS_APP_EVENT_EDITS_H_

#include <optional>
#include <string>
#include <vector>

#include "agent/event_placement.h"
#include "agent/run_policy.h"
#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "schedule/event_trigger.h"
#include "schedule/scheduled_event_info.h"
#include "schedule/session_relationship.h"

namespace kjobs {

struct EventEditResult {
  unsigned long number = 0;           // the event added or changed
  std::vector<unsigned long> events;  // kNotFound of an event: the numbers there are
  std::vector<std::string> rules;     // kNoSuchRule: the event's rules
  QScheduledEventInfo info;           // the event's own fields as saved
  RunPolicy policy;                   // how it runs, as saved (agent/run_policy_store.h)
  // The notification targets it names for itself (alerts/notify_targets.h);
  // nullopt: it tells every target.
  std::optional<std::vector<std::string>> notify;
  EventPlacement placement;           // where and in what order, as saved
};

// The relationship that names sessions (one or two, none empty), checked to
// read back as given: its text form keeps "<", "-" and ">" for itself.
// kCannotCarryName when it would not.
KJOBS_EXPORT AppStatus MakeRelationship(std::vector<std::string> const& sessions,
                                        QSessionRelationship* relationship);

struct NewEvent {
  std::vector<std::string> sessions;  // one or two, each stored
  std::vector<QEventTrigger> triggers;
  std::string description;
  bool active = true;
  std::optional<long> backupType;
  std::optional<int> unattended;
  RunPolicy policy;
  EventPlacement placement;  // checked: on a pin CheckPin takes, or ""
};
KJOBS_EXPORT AppStatus AddEvent(QProfile* profile, NewEvent const& event, EventEditResult* result);

// What to change of an event's own fields; what is not given stays.
struct EventChange {
  std::optional<bool> active;
  std::optional<std::string> description;
  std::optional<long> backupType;
  bool clearBackupType = false;
  std::optional<int> unattended;
  bool clearUnattended = false;
  RunPolicyEdit policy;  // kept in kjobs' own rows, in the same commit
  // When given, the targets it is to tell (each stored: kNotFound, subject
  // kNotifyTarget, names the first that is not); an inner nullopt: every
  // target again.
  std::optional<std::optional<std::vector<std::string>>> notify;
  std::optional<std::string> on;  // the pin ("" drops it); checked as NewEvent's
  std::optional<long> priority;
};
KJOBS_EXPORT AppStatus ChangeEvent(QProfile* profile, unsigned long number,
                                   EventChange const& change, EventEditResult* result);

KJOBS_EXPORT AppStatus RemoveEvent(QProfile* profile, unsigned long number,
                                   EventEditResult* result);

// Adds a rule to the event.
KJOBS_EXPORT AppStatus AddRule(QProfile* profile, unsigned long number,
                               QEventTrigger const& trigger, EventEditResult* result);
// Removes the event's rule whose text is rule, else one that reads alike
// (the same words, ignoring case and the blanks between them).
KJOBS_EXPORT AppStatus RemoveRule(QProfile* profile, unsigned long number,
                                  std::string const& rule, EventEditResult* result);

}  // namespace kjobs

#endif  // KJOBS_APP_EVENT_EDITS_H_
