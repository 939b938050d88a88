// Trigger rules as a person types them. The library reads a rule leniently
// (a stray word is skipped, a bad time keeps midnight); a rule typed at the
// command line is checked word by word first, so that a typo is reported
// instead of stored as a rule that fires at another time than meant.
//
//   ONCE HH:MM:SS YYYY-MM-DD
//   DAILY HH:MM:SS
//   WEEKLY HH:MM:SS [SUN|MON|TUE|WED|THU|FRI|SAT]...
//   MONTHLY HH:MM:SS (1..31 | FIRST|SECOND|THIRD|FOURTH|LAST DAY-NAME | LASTDAY)
//
// Keywords and day names in any case; a time may also be HH:MM.
#ifndef KJOBS_CLI_RULE_CHECK_H_
#define KJOBS_CLI_RULE_CHECK_H_

#include <string>

#include "cli/outcome.h"
#include "schedule/event_trigger.h"

// On success *trigger holds the rule, set from its text exactly as given.
// A rule that does not follow the grammar is kBadData, with a message that
// names the word at fault and what was expected there.
Outcome CheckRule(std::string const& rule, QEventTrigger* trigger);

#endif  // KJOBS_CLI_RULE_CHECK_H_
