// Clock-free forms of the trigger operations, for the schedule loader (which
// reads the clock once per load) and for tests. Internal to the library.
#ifndef KJOBS_SCHEDULE_EVENT_TRIGGER_INTERNAL_H_
#define KJOBS_SCHEDULE_EVENT_TRIGGER_INTERNAL_H_

#include "outside/base_services.h"
#include "schedule/event_trigger.h"

// QEventTrigger::Set(char const*) with now standing for the current moment:
// the rule fields restart from those of a trigger made at now (once date the
// day before now), the text is read, and the firing time is computed after
// now. Returns the valid flag.
namespace kjobs::detail {
int SetTriggerText(QEventTrigger* trigger, char const* text, QDateTime const& now);
}  // namespace kjobs::detail

#endif  // KJOBS_SCHEDULE_EVENT_TRIGGER_INTERNAL_H_
