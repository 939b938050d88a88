// QScheduleEditor: the schedule in memory, and its load from and save to the
// profile store.
//
// The editor owns its events and each event its triggers and relationships;
// the host only holds copies of them. It names an event by its handle and a
// trigger or relationship by the editor link in the host's copy (and in the
// editor's own). Handles and links are opaque pointer-sized values that
// carry a generation: one of a removed object, of the schedule an earlier
// Load replaced, or of another editor names nothing, even when the memory
// of its object is in use again, and is refused with a status. Each is
// checked in constant time before use.
//
// Statuses: 0 success; 3 the position passed (the handle given to
// GetNextEvent, the link of a trigger or relationship given to a next, modify
// or remove operation) is not in the list searched; 10 the event handle is
// not listed, or there is no first or no further element; 17 (kNoMemory) the
// memory for a new object or a copy could not be had: nothing was added,
// though a host's object being assigned may hold part of the copy.
//
// Stored layout, below the section "Schedule" (TAB between the levels):
//   "Schedule" TAB n                       "Active", "Backup Type",
//                                          "Unattended Operation", "Description"
//   "Schedule" TAB n TAB "Relationships"   text forms of the valid relationships
//   "Schedule" TAB n TAB "When"            text forms of the valid triggers
// n is the event number in decimal.
#ifndef KJOBS_SCHEDULE_SCHEDULE_EDITOR_H_
#define KJOBS_SCHEDULE_SCHEDULE_EDITOR_H_

#include <cstdint>

#include "outside/base_services.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "schedule/event_trigger.h"
#include "schedule/scheduled_event_info.h"
#include "schedule/session_relationship.h"

class QScheduleEditor;
namespace kjobs {
KJOBS_EXPORT int SaveCountedSchedule(QScheduleEditor* editor);  // schedule/stored_event.h
}  // namespace kjobs

class KJOBS_EXPORT QScheduleEditor {
 public:
  static constexpr unsigned long kOk = 0;
  static constexpr unsigned long kNotInList = 3;
  static constexpr unsigned long kNoSuchElement = 10;
  static constexpr unsigned long kNoMemory = 17;

  // An empty schedule without a profile; Load gives it one.
  QScheduleEditor();
  // Destroys every event; saves nothing.
  virtual ~QScheduleEditor();
  QScheduleEditor(QScheduleEditor const&) = delete;
  QScheduleEditor& operator=(QScheduleEditor const&) = delete;

  // --- Events -------------------------------------------------------------

  // Appends an event with info's own fields (no triggers, no relationships),
  // the next event number and the editor's profile; *handle names it.
  unsigned long CreateEvent(void** handle, QScheduledEventInfo const& info);
  // *info := the event's own fields (not its number or lists).
  unsigned long GetScheduledEventInfo(void* const handle, QScheduledEventInfo* info);
  // Sets the event's own fields (description, active flag, both overrides)
  // from info, keeping its number, its place, its triggers and relationships;
  // the event becomes modified.
  unsigned long ModifyEvent(void* const handle, QScheduledEventInfo const& info);
  // Destroys the event with its triggers and relationships.
  unsigned long RemoveEvent(void* const handle);
  // *handle names the first event; untouched on 10.
  unsigned long GetFirstEvent(void** handle);
  // *handle moves to the following event; untouched on 3 and 10.
  unsigned long GetNextEvent(void** handle);
  // *number := the event's number, which names its stored section (the copy
  // that GetScheduledEventInfo gives does not carry it); untouched on 10.
  unsigned long GetEventNumber(void* const handle, unsigned long* number) const;

  // --- Triggers and relationships of an event -----------------------------
  // Each returns 10 and touches nothing when event is not listed.

  // Stores a copy of *trigger (valid or not) at the end of the event's list
  // and sets both links to the copy; the event becomes modified.
  unsigned long CreateTrigger(void* const event, QEventTrigger* trigger);
  // *trigger := the first / the following stored trigger, linked to it.
  unsigned long GetFirstTrigger(void* const event, QEventTrigger* trigger);
  unsigned long GetNextTrigger(void* const event, QEventTrigger* trigger);
  // The linked stored trigger takes every field of trigger but keeps its
  // place and link; nothing is recomputed and the event's modified flag
  // stays as it is.
  unsigned long ModifyTrigger(void* const event, QEventTrigger const& trigger);
  // Destroys the linked stored trigger; the event becomes modified.
  unsigned long RemoveTrigger(void* const event, QEventTrigger const& trigger);

  unsigned long CreateRelationship(void* const event, QSessionRelationship* relationship);
  unsigned long GetFirstRelationship(void* const event, QSessionRelationship* relationship);
  unsigned long GetNextRelationship(void* const event, QSessionRelationship* relationship);
  unsigned long ModifyRelationship(void* const event, QSessionRelationship const& relationship);
  unsigned long RemoveRelationship(void* const event, QSessionRelationship const& relationship);

  // --- The stored schedule ------------------------------------------------

  // Replaces the schedule with the one stored in profile, which the editor
  // then borrows for CreateEvent and Save. Every trigger is rebuilt from its
  // text (firing time computed after the current moment); invalid triggers
  // are dropped, invalid relationships kept. 1; 0 only when memory ran out,
  // which leaves the schedule empty.
  int Load(QProfile* profile);
  // Replaces the stored schedule with this one under the lock of
  // "Schedule", then commits. 1 when committed, and every event is then
  // unmodified; 0 when there is no profile yet, the lock is refused
  // (nothing written), memory ran out or the commit fails, with the
  // modified flags kept.
  int Save();

 private:
  class Index;

  // The editor's own event that handle names, or null.
  KJOBS_NO_EXPORT QScheduledEventInfo* FindEvent(void* handle) const;
  // The event's own stored trigger or relationship that link names, or null.
  KJOBS_NO_EXPORT QEventTrigger* FindTrigger(QScheduledEventInfo const* event,
                                             std::uintptr_t link) const;
  KJOBS_NO_EXPORT QSessionRelationship* FindRelationship(QScheduledEventInfo const* event,
                                                         std::uintptr_t link) const;
  // Lists a loaded or created object (an event before its triggers and
  // relationships) and gives it its handle or link; false, nothing listed,
  // when memory for it ran out.
  KJOBS_NO_EXPORT bool AddEvent(QScheduledEventInfo* event);
  KJOBS_NO_EXPORT bool AddTrigger(QScheduledEventInfo* event, QEventTrigger* stored);
  KJOBS_NO_EXPORT bool AddRelationship(QScheduledEventInfo* event, QSessionRelationship* stored);
  // Notes an event, or a stored trigger or relationship of event, as handed
  // out to the host, so that the walk's next step finds it at once; gives
  // back the event's handle, or the object.
  KJOBS_NO_EXPORT void* HandOut(QScheduledEventInfo* event) const;
  KJOBS_NO_EXPORT QEventTrigger* HandOut(QScheduledEventInfo const* event,
                                         QEventTrigger* stored) const;
  KJOBS_NO_EXPORT QSessionRelationship* HandOut(QScheduledEventInfo const* event,
                                                QSessionRelationship* stored) const;
  // Destroys every event and forgets every handle and link.
  KJOBS_NO_EXPORT void Clear();

  // One Load or Save: its profile, context, names and buffers.
  struct Pass;
  // Reads the event's keys and lists from pass's section into the event,
  // which is listed already (schedule_persistence.cpp). Throws
  // std::bad_alloc, which Load catches, when memory runs out.
  KJOBS_NO_EXPORT void LoadEvent(Pass* pass, QScheduledEventInfo* event);
  // Writes the event's keys and lists into pass's section.
  KJOBS_NO_EXPORT static void SaveEvent(Pass* pass, QScheduledEventInfo const* event);
  // Save, with alsoWrite (when not null) called after the events are
  // written and before the unlock and commit, so that what it writes is
  // committed with them; a non-zero status of it fails the save. It is given
  // the number the editor's next new event would take.
  KJOBS_NO_EXPORT int SaveWith(unsigned long (*alsoWrite)(QProfile* profile, unsigned long context,
                                                          unsigned long nextNumber));
  friend int kjobs::SaveCountedSchedule(QScheduleEditor* editor);

  QObjectList events_;  // of QScheduledEventInfo, owned
  unsigned long nextEventNumber_ = 1;
  QProfile* profile_ = nullptr;  // borrowed; set by Load
  Index* index_;                 // owned: the slots of the editor's own objects; null when
                                 // memory ran out at construction (every operation then fails)
};

#endif  // KJOBS_SCHEDULE_SCHEDULE_EDITOR_H_
