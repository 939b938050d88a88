// The words of the application layer's statuses (app/app_status.h): each
// AppStatus as the command's Outcome, its status and its one line; and the
// warnings of what a view shows in part (a secret not readable, a journal
// entry left out).
#ifndef KJOBS_CLI_APP_OUTCOME_H_
#define KJOBS_CLI_APP_OUTCOME_H_

#include <string>
#include <vector>

#include "agent/journal.h"
#include "app/app_status.h"
#include "app/event_edits.h"
#include "app/run_control_edits.h"
#include "cli/outcome.h"

namespace kjobs {

struct Invocation;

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

// The outcome of a view of event number alone (app/events_view.h): "no
// event numbered N" when the schedule has none.
Outcome EventShownOutcome(AppStatus const& status, unsigned long number);

// The outcome of the view of session name (app/sessions_view.h), warned
// first through invocation of a stored secret (secret, of the bundle read)
// that this machine's key cannot decrypt, once the session was read.
Outcome SessionShownOutcome(Invocation const& invocation, AppStatus const& read,
                            UnreadableSecret secret, std::string const& name);

// The warning of a journal entry left out of a view: "event 4: journal
// entry KEY: why; left out".
std::string LeftOutWarning(LeftOut const& entry);

// "backup set password" or "encryption key".
char const* SecretWords(UnreadableSecret secret);

// "event 4" or "events 1 and 4".
std::string EventWords(std::vector<unsigned long> const& numbers);
// "1, 4 and 7".
std::string NumberList(std::vector<unsigned long> const& numbers);

}  // namespace kjobs

#endif  // KJOBS_CLI_APP_OUTCOME_H_
