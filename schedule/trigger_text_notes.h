// What the trigger text reader (QEventTrigger::Set(char const*)) makes of a
// text beyond the rule itself: each word it skips or does not take, and each
// word it expected and did not find. The reader is lenient, as stored rules
// from other hosts need it to be; a host that shows or takes a typed rule
// uses these notes to say what the library will ignore.
//
// The notes come from the very reader that Set uses, so a text with no note
// is read word for word; a text with notes still sets the trigger as Set
// says (valid or not: a note does not make a rule invalid by itself).
#ifndef KJOBS_SCHEDULE_TRIGGER_TEXT_NOTES_H_
#define KJOBS_SCHEDULE_TRIGGER_TEXT_NOTES_H_

#include <cstddef>
#include <string>
#include <vector>

#include "outside/export.h"

namespace kjobs {

struct TriggerTextNote {
  enum Kind : int {
    kNoClassKeyword,   // the first word (or no word) is no ONCE, DAILY, WEEKLY, MONTHLY
    kNoTime,           // nothing after the class keyword: the time stays midnight
    kNotATime,         // the time word does not read as a time: midnight
    kNoDate,           // a once rule without its date: the day before today
    kNotADate,         // a once rule's date that does not read as one: the day before today
    kNotADayName,      // a word where a day name was expected: it sets no day
    kNoDayName,        // an ordinal (FIRST .. LAST) with no day name after it
    kFurtherDayName,   // a day name after the one of an nth weekday rule: only the first counts
    kNoMonthlyDay,     // a monthly rule with nothing after its time
    kNotADayOfMonth,   // a number that does not fit a 32-bit day of the month
    kDayOfMonthInPart, // a day of the month followed by other bytes ("12th"): the number counts
    kNotAMonthlyDay,   // a word that is no number, LASTDAY or ordinal
    kAfterTheRule,     // a word after the end of the rule
  };
  Kind kind;
  std::size_t offset;  // where the word starts in the text (its end for a missing word)
  std::string word;    // the word as written; empty for a missing word
};

// *notes := the notes on text, in the order of the text. Returns 1, or 0
// when text or notes is null or the notes could not be allocated (then
// *notes is empty).
KJOBS_EXPORT int NoteTriggerText(char const* text, std::vector<TriggerTextNote>* notes);

}  // namespace kjobs

#endif  // KJOBS_SCHEDULE_TRIGGER_TEXT_NOTES_H_
