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

// Builds one row per scheduled event by joining the schedule with the stored session names and
// with kjobs' own policies, controls and placements. ReadOnce does the joining: it makes every
// store read first and returns at the first failure, so a failed read leaves rows empty and
// storedSessions untouched. ReadEvents runs it inside ReadAsOfOneChange, and ReadEvent picks a
// single row out of a full ReadEvents.
AppStatus ReadOnce(QProfile* profile, Zone const& zone, Instant from, std::vector<EventRow>* rows,
                   std::vector<std::string>* storedSessions) {
  // Rows are pushed one by one below, so a second run over the same vector must start from an
  // empty one.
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
  // kjobs' own rows of the events that have them, each section listed once.
  std::map<unsigned long, RunPolicy> policies;
  std::map<unsigned long, RunControls> controls;
  std::map<unsigned long, EventPlacement> placements;
  unsigned long read = ReadRunPolicies(&through, &policies);
  // Each read runs only if the one before it succeeded, so read holds the first failure.
  if (read == kProfileOk) read = ReadEveryRunControls(&through, &controls);
  if (read == kProfileOk) read = ReadPlacements(&through, &placements);
  if (read != kProfileOk) return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "", read);
  // The profile-wide controls sit under the key kAllEvents. The subscript adds an empty entry when
  // there is none, so a profile without them needs no case of its own.
  RunControls const all = ControlsAhead(controls[kAllEvents], UnixSeconds(from));
  for (EventView const& event : ReadSchedule(&editor)) {
    EventRow row;
    row.number = event.number;
    row.description = event.info.description.Str();
    row.active = event.info.activeFlag != 0;
    long backupType = 0;
    int isSet = 0;
    event.info.GetBackupTypeOverride(&backupType, &isSet);
    // The value counts only when isSet says so; otherwise the optional stays empty, which tells
    // "no override" from an override of 0.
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
      // A trigger with no firing after from is still listed, with next left empty.
      if (NextZonedFiring(trigger, zone, from, &firing)) shown.next = firing;
      // Keeps the earliest instant: triggers next firing at 300, 100 and 200 leave 100. Of equal
      // instants the first trigger's stays, as the comparison is strict.
      if (shown.next && (!row.next || shown.next->instant < row.next->instant)) row.next = shown.next;
      row.triggers.push_back(std::move(shown));
    }
    if (auto const policy = policies.find(event.number); policy != policies.end()) {
      row.policy = policy->second;
    }
    // Within this if, stored is the controls entry and hides the list of session names of the same
    // name.
    if (auto const stored = controls.find(event.number); stored != controls.end()) {
      row.controls = ControlsAhead(stored->second, UnixSeconds(from));
    }
    row.allPause = all.pause;
    if (auto const placement = placements.find(event.number); placement != placements.end()) {
      row.placement = placement->second;
    }
    rows->push_back(std::move(row));
  }
  // Moved out only now, because MissingSessions reads the list for each event above.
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

// Costs a read of the whole schedule, whichever event is asked for. *row is written only when the
// number is found.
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
