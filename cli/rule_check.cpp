// A trigger rule typed at the command line: the library's reader, a
// message for each of its notes on the words it ignored, and the warnings
// of a rule to store.
#include "cli/rule_check.h"

#include "app/schedule_view.h"
#include "cli/commands.h"
#include "cli/moment.h"
#include "schedule/trigger_text_notes.h"

namespace kjobs {

namespace {

using Note = kjobs::TriggerTextNote;

// This text and the two below are fragments that Explain sets into longer messages, so none of
// them ends with a stop.
constexpr char kExample[] = "as in \"WEEKLY 22:00:00 MON FRI\"";
constexpr char kDayNames[] = "SUN, MON, TUE, WED, THU, FRI or SAT";
constexpr char kMonthlyDays[] =
    "a day of the month from 1 to 31, LASTDAY, or one of FIRST, SECOND, THIRD, FOURTH, LAST and "
    "a day name";

// Puts the word between quotes as it stands; a quote inside the word is not escaped.
std::string Quoted(std::string const& word) {
  return "\"" + word + "\"";
}

// What the reader did with the noted word, or what it missed; with refused,
// said of a rule that is not taken (the reader would have done so).
std::string Explain(Note const& note, bool refused) {
  // Both endings bring their own leading punctuation, so a case appends them straight after its
  // statement. For a kNotATime note on the word "noon", a refused rule reads: "noon" is no time of
  // day HH:MM:SS, which would be ignored; the rule would fire at midnight.
  std::string const ignored = refused ? ", which would be ignored" : " and is ignored";
  std::string const midnight =
      refused ? "; the rule would fire at midnight" : "; the rule fires at midnight";
  // The switch has no default; a kind without a case of its own falls out of it to the general
  // sentence at the end.
  switch (note.kind) {
    case Note::kNoClassKeyword:
      // An empty word means there is nothing to quote, so the message then says only what was
      // expected.
      return note.word.empty()
                 ? std::string("expected a class keyword ONCE, DAILY, WEEKLY or MONTHLY, ") +
                       kExample
                 : Quoted(note.word) + " is no class keyword; expected ONCE, DAILY, WEEKLY or " +
                       "MONTHLY, " + kExample;
    case Note::kNoTime:
      return "expected a time of day HH:MM:SS after the class keyword" + midnight;
    case Note::kNotATime:
      return Quoted(note.word) + " is no time of day HH:MM:SS" + ignored + midnight;
    case Note::kNoDate:
      return "expected a date YYYY-MM-DD after the time";
    case Note::kNotADate:
      return Quoted(note.word) + " is no date YYYY-MM-DD" + ignored;
    case Note::kNotADayName:
      return Quoted(note.word) + " is no day name" + ignored + "; expected " + kDayNames;
    case Note::kNoDayName:
      return std::string("expected a day name (") + kDayNames + ") after the ordinal";
    // Worded alike for both values of refused, since ReadRule takes a rule with this note even for
    // kStore.
    case Note::kFurtherDayName:
      return Quoted(note.word) + " is ignored: a monthly rule on the nth weekday fires on its " +
             "first day name only";
    case Note::kNoMonthlyDay:
      return std::string("expected ") + kMonthlyDays + " after the time";
    case Note::kNotADayOfMonth:
      return Quoted(note.word) + " is no day of the month" + ignored + "; expected " +
             kMonthlyDays;
    // For the word "12th" of a refused rule this gives: only the leading digits of "12th" would be
    // read as the day of the month, the rest ignored.
    case Note::kDayOfMonthInPart:
      return "only the leading digits of " + Quoted(note.word) + (refused ? " would be" : " are") +
             " read as the day of the month" +
             (refused ? ", the rest ignored" : "; the rest is ignored");
    case Note::kNotAMonthlyDay:
      return Quoted(note.word) + " is no monthly day" + ignored + "; expected " + kMonthlyDays;
    case Note::kAfterTheRule:
      return "unexpected " + Quoted(note.word) + " after the end of the rule" +
             (refused ? ", which would be ignored" : " is ignored");
  }
  return Quoted(note.word) + (refused ? " would be ignored" : " is ignored");
}

Outcome Bad(std::string const& rule, std::string const& why) {
  return Failure(Status::kBadData, "invalid rule \"" + rule + "\": " + why);
}

}  // namespace

// The notes are gathered before the trigger is set, because they also explain a failed Set. Notes
// that refuse a rule are looked for in a loop of their own, ahead of the one that warns, so a
// refused rule adds nothing to *warnings. *trigger may already be set when kStore refuses a note,
// so it counts only on success. *warnings is appended to, not cleared.
Outcome ReadRule(std::string const& rule, RuleUse use, QEventTrigger* trigger,
                 std::vector<std::string>* warnings) {
  std::vector<Note> notes;
  // A false result says nothing about the rule itself, hence kSoftware and not the kBadData of a
  // rule that is wrong.
  if (!kjobs::NoteTriggerText(rule.c_str(), &notes)) {
    return Failure(Status::kSoftware, "out of memory reading the rule \"" + rule + "\"");
  }
  if (!trigger->Set(rule.c_str())) {
    std::string const why = "it names no moment at which it could fire";
    // Only the first note is added to the reason; without notes the reason stands alone.
    return Bad(rule, notes.empty() ? why : why + "; " + Explain(notes.front(), true));
  }
  // For kStore any note but kFurtherDayName refuses the rule, and the first such note supplies the
  // message. For kPreview this loop refuses nothing.
  for (Note const& note : notes) {
    if (use == RuleUse::kStore && note.kind != Note::kFurtherDayName) {
      return Bad(rule, Explain(note, true));
    }
  }
  for (Note const& note : notes) {
    warnings->push_back("rule \"" + rule + "\": " + Explain(note, false));
  }
  return Success();
}

// The warnings are collected locally and handed to invocation only after the rule is taken, so a
// refused rule yields its error alone.
Outcome ReadStoredRule(Invocation const& invocation, std::string const& rule,
                       QEventTrigger* trigger) {
  std::vector<std::string> warnings;
  Outcome const read = ReadRule(rule, RuleUse::kStore, trigger, &warnings);
  if (!read.ok()) return read;
  for (std::string const& warning : warnings) invocation.Warn(warning);
  return Success();
}

// Stops at the first rule that is refused. By then the triggers of the earlier rules have been
// appended and their warnings given, so a caller should use *triggers only on success. When
// *triggers starts empty, triggers[i] belongs to rules[i], the pairing WarnOfPastRules depends on.
Outcome CheckRules(Invocation const& invocation, std::vector<std::string> const& rules,
                   std::vector<QEventTrigger>* triggers) {
  for (std::string const& rule : rules) {
    QEventTrigger trigger;
    Outcome const read = ReadStoredRule(invocation, rule, &trigger);
    if (!read.ok()) return read;
    triggers->push_back(trigger);
  }
  return Success();
}

// Pairs the two lists by index, so rules must be in the order of triggers and at least as long.
void WarnOfPastRules(Invocation const& invocation, std::vector<std::string> const& rules,
                     std::vector<QEventTrigger> const& triggers) {
  // Taken once before the loop, so that all the rules are judged against the same moment.
  QDateTime const now = MomentOrNow("");
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    if (!NextFiring(triggers[i], now)) {
      invocation.Warn("\"" + rules[i] + "\" is in the past and will never fire");
    }
  }
}

}  // namespace kjobs
