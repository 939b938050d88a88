// Rules every N minutes or hours in the schedule's own trigger texts: one
// DAILY rule (or WEEKLY, on chosen days) per time of the day, so that every
// host that reads the schedule sees the same firings, and the grouping of
// such rules back into the one line they were made from.
//
// The times run from the start of the span (00:00 without one) by the
// interval up to and including its end (23:59:59 without one); a span does
// not cross midnight. An interval under 5 minutes, or more than 288 times,
// is refused: each time is one stored rule.
#ifndef KJOBS_SCHEDULE_EVERY_RULES_H_
#define KJOBS_SCHEDULE_EVERY_RULES_H_

#include <optional>
#include <string>
#include <vector>

#include "outside/export.h"

namespace kjobs {

struct KJOBS_EXPORT EveryRule {
  long intervalSeconds = 0;
  int startSecond = 0;         // of the day
  int endSecond = 86399;       // of the day, at least startSecond
  std::vector<int> days;       // 0 = SUN .. 6 = SAT, ascending; empty: every day
};

// Reads "HH:MM-HH:MM" into rule's span and "MON-FRI", "SAT,SUN" or
// "MON,WED-FRI" into its days: an empty string when it reads, else why.
KJOBS_EXPORT std::string ParseEverySpan(std::string const& text, EveryRule* rule);
KJOBS_EXPORT std::string ParseEveryDays(std::string const& text, EveryRule* rule);

// The trigger texts of rule, in time order ("DAILY 08:00:00", "WEEKLY
// 08:00:00 MON TUE"); nothing, with *why, when refused.
KJOBS_EXPORT std::optional<std::vector<std::string>> EveryRuleTexts(EveryRule const& rule,
                                                                     std::string* why);

// "every 4h 08:00-20:00 Mon-Fri" when texts are, in some order, exactly the
// texts of one EveryRule of at least two times; else nothing.
KJOBS_EXPORT std::optional<std::string> GroupEveryRule(std::vector<std::string> const& texts);

}  // namespace kjobs

#endif  // KJOBS_SCHEDULE_EVERY_RULES_H_
