// The keys an event writes into its own section ("Schedule", TAB, number),
// in the order of QScheduleEditor::Save. Its triggers and relationships are
// the lists of the sections below it, not keys.
#ifndef KJOBS_SCHEDULE_EVENT_KEYS_H_
#define KJOBS_SCHEDULE_EVENT_KEYS_H_

#include "outside/export.h"
#include "vocabulary/stored_keys.h"

namespace kjobs {

KJOBS_EXPORT KeyTable EventKeys();

}  // namespace kjobs

#endif  // KJOBS_SCHEDULE_EVENT_KEYS_H_
