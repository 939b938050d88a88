// One event of the stored schedule read, added, changed or removed on its
// own, and the change records that every kjobs write of the schedule leaves
// beside it, so that a reader can tell what changed since it last read.
//
// An event is stored exactly as QScheduleEditor::Save stores it (the layout
// of schedule_editor.h); these calls touch only that event's rows and their
// own, whatever the schedule's size, and each write is one transaction under
// the lock of "Schedule" (the editor's lock, so whole-schedule saves and
// one-event writes shut each other out).
//
// kjobs' own rows, never inside "Schedule" (TAB between the levels):
//   "kjobs" TAB "Schedule"                        "Change": the number of the
//       latest change, 0 (or absent) before the first; "Whole": the change of
//       the latest whole-schedule save; "Next Event": the number the next
//       added event takes, unless a section of that number exists already.
//   "kjobs" TAB "Schedule" TAB "Event" TAB n      "Version": the change that
//       last wrote or removed event n; absent, the event's version is
//       "Whole" (a whole-schedule save drops them all).
//   "kjobs" TAB "Schedule" TAB "Change" TAB c     "Event": the event that
//       change c wrote or removed, 0 for the whole schedule, -1 for a write
//       of no event that changes what events run (a session's save). The latest
//       kKeptChanges records are kept; a reader further behind reads the
//       whole schedule again.
// Reading "Change" is one key read: the one question a reader asks before it
// knows whether anything changed.
//
// Every call returns a store status (outside/profile_status.h): kProfileOk,
// kProfileNotFound for an event (or change record) that is not stored, the
// lock's refusal, or the first failed write or the commit's failure, in which
// case nothing of the write was committed.
#ifndef KJOBS_SCHEDULE_STORED_EVENT_H_
#define KJOBS_SCHEDULE_STORED_EVENT_H_

#include <vector>

#include "outside/base_services.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "schedule/event_trigger.h"
#include "schedule/schedule_editor.h"
#include "schedule/scheduled_event_info.h"
#include "schedule/session_relationship.h"

namespace kjobs {

// One event as stored: its number, its own fields (a copy: no lists), its
// relationships (valid or not, as Load keeps them) and its valid triggers,
// in stored order.
struct StoredEvent {
  unsigned long number = 0;
  QScheduledEventInfo info;
  std::vector<QSessionRelationship> relationships;
  std::vector<QEventTrigger> triggers;
};

// How many change records are kept.
constexpr long kKeptChanges = 1024;
// The event of a change record that wrote no event but what events run.
constexpr unsigned long kNotAnEvent = static_cast<unsigned long>(-1);

// The latest change (0 when none is recorded).
KJOBS_EXPORT unsigned long ReadScheduleChange(QProfile* profile, long* change);
// The change that last wrote or removed event number.
KJOBS_EXPORT unsigned long ReadEventVersion(QProfile* profile, unsigned long number,
                                            long* version);
// The event change wrote (0: the whole schedule); kProfileNotFound when the
// record is no longer kept (or was never made).
KJOBS_EXPORT unsigned long ReadChangedEvent(QProfile* profile, long change, unsigned long* event);

// Reads event number as Load reads it, its triggers computed after now;
// kProfileNotFound when the schedule has no such event. The reads share one
// read unit of the store (one snapshot of the event).
KJOBS_EXPORT unsigned long ReadStoredEvent(QProfile* profile, unsigned long number,
                                           QDateTime const& now, StoredEvent* event);

// Gives event the next free number and stores it.
KJOBS_EXPORT unsigned long AddStoredEvent(QProfile* profile, StoredEvent* event);
// Stores after over before, the event as it was read: only the keys and
// lists that differ are written (a list whole), with the change records.
KJOBS_EXPORT unsigned long WriteStoredEvent(QProfile* profile, StoredEvent const& before,
                                            StoredEvent const& after);
// Removes event number and every section below it.
KJOBS_EXPORT unsigned long RemoveStoredEvent(QProfile* profile, unsigned long number);

// Records a change of what events run that wrote no event (a session's
// save or removal), so that a reader that reads only what the counter
// names knows to read everything. Under the lock of "Schedule" (refused
// while another holds it); does not flush: the caller's commit holds it.
KJOBS_EXPORT unsigned long RecordOutsideChange(QProfile* profile);

// QScheduleEditor::Save with its change recorded in the same transaction
// (a whole-schedule change; every event's version becomes it), and "Next
// Event" raised to the editor's next number. 1 when committed, 0 as Save
// gives 0.
KJOBS_EXPORT int SaveCountedSchedule(QScheduleEditor* editor);

}  // namespace kjobs

#endif  // KJOBS_SCHEDULE_STORED_EVENT_H_
