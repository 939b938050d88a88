// The schedule as the application layer reads it: each event of a loaded
// editor with its number, its own fields and copies of its triggers and
// relationships, the firings of triggers after an instant in a zone, and
// the schedule loaded and saved through a StoreTransaction.
#ifndef KJOBS_APP_SCHEDULE_VIEW_H_
#define KJOBS_APP_SCHEDULE_VIEW_H_

#include <optional>
#include <string>
#include <vector>

#include "app/app_status.h"
#include "app/store_transaction.h"
#include "outside/export.h"
#include "schedule/schedule_editor.h"
#include "schedule/stored_event.h"
#include "zones/zoned_firing.h"

namespace kjobs {

struct KJOBS_EXPORT EventView {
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
KJOBS_EXPORT std::vector<EventView> ReadSchedule(QScheduleEditor* editor);

// The event numbered number, or null.
KJOBS_EXPORT EventView const* FindEventNumbered(std::vector<EventView> const& events, unsigned long number);

// The first wall time at which trigger fires strictly after the wall time
// from, or nothing when it has none (a once rule whose moment is not after
// from).
KJOBS_EXPORT std::optional<QDateTime> NextFiring(QEventTrigger trigger, QDateTime const& from);

// The firings of trigger in zone after from, each the first after the one
// before: at most count of them, and none after until when until is given.
KJOBS_EXPORT std::vector<kjobs::ZonedFiring> ZonedFirings(QEventTrigger const& trigger, kjobs::Zone const& zone,
                                             kjobs::Instant from, std::size_t count,
                                             std::optional<kjobs::Instant> const& until);

// What a preview of one rule says when firings, read from from in zone,
// is empty (a once rule whose moment has passed), so that an empty answer
// is not taken for a fault; "" when there are firings.
KJOBS_EXPORT std::string NextWarning(std::vector<kjobs::ZonedFiring> const& firings,
                                     kjobs::Zone const& zone, kjobs::Instant from);

// "Schedule": the section of the schedule, whose lock a writer of the
// schedule holds.
KJOBS_EXPORT std::string ScheduleSection();

// Loads the stored schedule into editor through through. A read that failed
// is kReadFailed (subject kSchedule), so that a schedule read in part is
// never taken for the whole, nor saved over it.
KJOBS_EXPORT AppStatus LoadSchedule(StoreTransaction* through, QScheduleEditor* editor);

// Saves the editor's schedule (loaded through through), its change recorded
// (schedule/stored_event.h): a failed write is kSaveFailed, subject
// kSchedule. Nothing is committed: through's Commit does that.
KJOBS_EXPORT AppStatus SaveSchedule(QScheduleEditor* editor, StoreTransaction* through);

}  // namespace kjobs

#endif  // KJOBS_APP_SCHEDULE_VIEW_H_
