// The events view, read in one pass over the schedule and the stored
// session names.
#include "app/events_view.h"

#include "agent/event_placement.h"

#include "agent/run_policy_store.h"
#include "app/run_control_edits.h"
#include "app/event_sessions.h"
#include "app/profile_read.h"
#include "app/schedule_view.h"
#include "app/store_transaction.h"

namespace kjobs {

namespace {

AppStatus ReadOnce(QProfile* profile, Zone const& zone, Instant from, std::vector<EventRow>* rows,
                   std::vector<std::string>* storedSessions) {
  rows->clear();
  StoreTransaction through(profile);  // reads only: for their statuses
  QScheduleEditor editor;
  AppStatus status = LoadSchedule(&through, &editor);
  if (!status.ok()) return status;
  std::vector<std::string> stored;
  unsigned long const listed = ListSessionNames(&through, &stored);
  if (listed != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, "", listed);
  }
  RunControls const all = ControlsAhead(ReadRunControls(&through, kAllEvents), UnixSeconds(from));
  for (EventView const& event : ReadSchedule(&editor)) {
    EventRow row;
    row.number = event.number;
    row.description = event.info.description.Str();
    row.active = event.info.activeFlag != 0;
    long backupType = 0;
    int isSet = 0;
    event.info.GetBackupTypeOverride(&backupType, &isSet);
    if (isSet != 0) row.backupType = backupType;
    int mode = 0;
    event.info.GetUnattendedMode(&mode, &isSet);
    if (isSet != 0) row.unattended = mode;
    row.relationships = event.RelationshipTexts();
    row.sessions = event.SessionNames();
    row.missingSessions = MissingSessions(stored, event);
    for (QEventTrigger const& trigger : event.triggers) {
      QString rule;
      if (!trigger.Get(&rule)) continue;
      TriggerRow shown{rule.Str(), std::nullopt};
      ZonedFiring firing;
      if (NextZonedFiring(trigger, zone, from, &firing)) shown.next = firing;
      if (shown.next && (!row.next || shown.next->instant < row.next->instant)) row.next = shown.next;
      row.triggers.push_back(std::move(shown));
    }
    row.policy = ReadRunPolicy(&through, event.number);
    row.controls = ControlsAhead(ReadRunControls(&through, event.number), UnixSeconds(from));
    row.allPause = all.pause;
    row.placement = ReadPlacement(&through, event.number);
    rows->push_back(std::move(row));
  }
  if (storedSessions != nullptr) *storedSessions = std::move(stored);
  return AppOk();
}

}  // namespace

AppStatus ReadEvents(QProfile* profile, Zone const& zone, Instant from,
                     std::vector<EventRow>* rows, std::vector<std::string>* storedSessions) {
  return ReadAsOfOneChange(profile, [&] {
    return ReadOnce(profile, zone, from, rows, storedSessions);
  });
}

AppStatus ReadEvent(QProfile* profile, Zone const& zone, Instant from, unsigned long number,
                    EventRow* row) {
  std::vector<EventRow> rows;
  AppStatus const read = ReadEvents(profile, zone, from, &rows);
  if (!read.ok()) return read;
  for (EventRow& each : rows) {
    if (each.number == number) {
      *row = std::move(each);
      return AppOk();
    }
  }
  return AppFailure(AppCode::kNotFound, AppSubject::kEvent);
}

}  // namespace kjobs
