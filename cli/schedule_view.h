// The schedule as the commands read it: each event of a loaded editor with
// its number, its own fields and copies of its triggers and relationships,
// and the firings of triggers after an instant in a zone.
#ifndef KJOBS_CLI_SCHEDULE_VIEW_H_
#define KJOBS_CLI_SCHEDULE_VIEW_H_

#include <optional>
#include <string>
#include <vector>

#include "cli/outcome.h"
#include "schedule/schedule_editor.h"
#include "schedule/stored_event.h"
#include "zones/zoned_firing.h"

namespace kjobs {

class GuardedProfile;

struct EventView {
  void* handle = nullptr;  // names the editor's own event
  unsigned long number = 0;
  QScheduledEventInfo info;                         // own fields
  std::vector<QEventTrigger> triggers;              // linked copies, in order
  std::vector<QSessionRelationship> relationships;  // linked copies, in order

  // The text forms of the triggers and of the valid relationships.
  std::vector<std::string> TriggerTexts() const;
  std::vector<std::string> RelationshipTexts() const;
  // The sessions the valid relationships name, first and second, in order.
  std::vector<std::string> SessionNames() const;
};

// Every event of editor, in its order.
std::vector<EventView> ReadSchedule(QScheduleEditor* editor);

// The event numbered number, or null.
EventView const* FindEventNumbered(std::vector<EventView> const& events, unsigned long number);

// The first wall time at which trigger fires strictly after the wall time
// from, or nothing when it has none (a once rule whose moment is not after
// from).
std::optional<QDateTime> NextFiring(QEventTrigger trigger, QDateTime const& from);

// The firings of trigger in zone after from, each the first after the one
// before: at most count of them, and none after until when until is given.
std::vector<kjobs::ZonedFiring> ZonedFirings(QEventTrigger const& trigger, kjobs::Zone const& zone,
                                             kjobs::Instant from, std::size_t count,
                                             std::optional<kjobs::Instant> const& until);

// Takes the lock of "Schedule" and holds it to the command's end, so that no
// other writer changes the schedule between the command's reads and its
// write; a lock held elsewhere is kTempFail.
Outcome HoldScheduleLock(GuardedProfile* guard);

// Loads the stored schedule into editor. With forWriting the command first
// takes the lock of "Schedule" and holds it to its end, so that no other
// writer changes the schedule between this load and the save; a lock held
// elsewhere is kTempFail. A read that failed is reported, so that a schedule
// read in part is never saved over the whole.
Outcome LoadSchedule(GuardedProfile* guard, QScheduleEditor* editor, bool forWriting);

// Saves the editor's schedule, its change recorded. A refused lock of
// "Schedule" is kTempFail; a failed commit the store's failure.
Outcome SaveSchedule(QScheduleEditor* editor, GuardedProfile* guard);

// Reads the one event numbered number, its triggers computed after now; a
// number that is no event's is kNoInput, naming the events there are.
Outcome ReadEventToEdit(GuardedProfile* guard, unsigned long number, StoredEvent* event);

// The outcome of a one-event write (stored_event.h) that gave status; call
// guard->ForgetFailure() before the write.
Outcome EventWritten(GuardedProfile* guard, unsigned long status);

}  // namespace kjobs

#endif  // KJOBS_CLI_SCHEDULE_VIEW_H_
