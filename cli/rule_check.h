// Trigger rules as a person types them, read with the library's own reader
// (QEventTrigger::Set) and its notes on the words it skips or does not take
// (schedule/trigger_text_notes.h), so that the command takes exactly the
// rules the library takes:
//
//   ONCE HH:MM:SS YYYY-MM-DD
//   DAILY HH:MM:SS
//   WEEKLY HH:MM:SS [SUN|MON|TUE|WED|THU|FRI|SAT]...
//   MONTHLY HH:MM:SS (DAY-OF-MONTH | FIRST|SECOND|THIRD|FOURTH|LAST DAY-NAME | LASTDAY)
//
// Keywords and day names in any case; a time may also be H:MM or HH:MM.
#ifndef KJOBS_CLI_RULE_CHECK_H_
#define KJOBS_CLI_RULE_CHECK_H_

#include <string>
#include <vector>

#include "cli/outcome.h"
#include "schedule/event_trigger.h"

namespace kjobs {

// What the rule is read for.
enum class RuleUse {
  // To show when a stored rule fires (kjobs next): every text the library
  // reads as a rule is taken; each word it ignores is a warning.
  kPreview,
  // To be stored (event add, event trigger add): a word the library would
  // ignore is refused, so that a typo is not stored as a rule that fires at
  // another time than meant; only the words a typed setter itself writes
  // and the reader skips (the further day names of "LAST SUN SAT") are
  // taken, each with a warning.
  kStore,
};

// On success *trigger holds the rule, set from its text exactly as given,
// and *warnings one line for each ignored word that was taken. A rule that
// the library reads as invalid, and for kStore a word it would ignore, is
// kBadData with a message that names the word at fault and what was
// expected there.
Outcome ReadRule(std::string const& rule, RuleUse use, QEventTrigger* trigger,
                 std::vector<std::string>* warnings);

struct Invocation;

// A rule to store, read for kStore; the words it ignores that are taken all
// the same are warnings of invocation.
Outcome ReadStoredRule(Invocation const& invocation, std::string const& rule,
                       QEventTrigger* trigger);
// The rules, each read so, as triggers ready to store.
Outcome CheckRules(Invocation const& invocation, std::vector<std::string> const& rules,
                   std::vector<QEventTrigger>* triggers);
// Warns of each rule that will never fire: a once rule whose moment is past.
void WarnOfPastRules(Invocation const& invocation, std::vector<std::string> const& rules,
                     std::vector<QEventTrigger> const& triggers);

}  // namespace kjobs

#endif  // KJOBS_CLI_RULE_CHECK_H_
