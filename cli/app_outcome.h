// The words of the application layer's statuses (app/app_status.h): each
// AppStatus as the command's Outcome, its status and its one line.
#ifndef KJOBS_CLI_APP_OUTCOME_H_
#define KJOBS_CLI_APP_OUTCOME_H_

#include <string>
#include <vector>

#include "app/app_status.h"
#include "app/event_edits.h"
#include "app/run_control_edits.h"
#include "cli/outcome.h"

namespace kjobs {

// The outcome of status in the words every command shares. what names the
// thing a failed save was of where the status's subject does not say it
// well ("the rename of session A"); empty for the subject's own words.
Outcome OutcomeOf(AppStatus const& status, std::string const& what = "");

// The outcome of an edit of event number (app/event_edits.h): a number not
// in the schedule names the numbers there are.
Outcome EventEditOutcome(AppStatus const& status, unsigned long number,
                         EventEditResult const& result);
// The same of the removal of rule, which names the event's rules when it
// has no rule of that text.
Outcome RuleEditOutcome(AppStatus const& status, unsigned long number, std::string const& rule,
                        EventEditResult const& result);

// The outcome of a run control's edit of event number (kAllEvents: of
// every event; app/run_control_edits.h), instants shown in zone.
Outcome ControlOutcome(AppStatus const& status, unsigned long number,
                       RunControlResult const& result, AgentZone const& zone);

// "backup set password" or "encryption key".
char const* SecretWords(UnreadableSecret secret);

// "event 4" or "events 1 and 4".
std::string EventWords(std::vector<unsigned long> const& numbers);
// "1, 4 and 7".
std::string NumberList(std::vector<unsigned long> const& numbers);

}  // namespace kjobs

#endif  // KJOBS_CLI_APP_OUTCOME_H_
