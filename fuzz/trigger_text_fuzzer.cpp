// The trigger text form: any text read with QEventTrigger::Set(char const*),
// given back by both Get operations, its next firing time after a reference
// moment from the input checked against a day-by-day search, and copies of
// the trigger. Then a trigger built by a typed setter from the parameter
// bytes: its written text must read back to the same rule, noted only for
// the further day names the reader skips. The notes on any text name words
// of that text, in order.
//
// Input: the text, a NUL, then the reference moment (8 bytes) and the typed
// setter's choice and values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "outside/base_services.h"
#include "schedule/event_trigger.h"
#include "schedule/trigger_text_notes.h"

namespace {

using fuzz::Check;
using fuzz::Fail;
using fuzz::Shown;
using fuzz::TextOf;

// Out-parameter values that no trigger field can produce (the fields are 32
// bits wide), so an untouched out-parameter is recognisable.
constexpr unsigned long kUntouched = 0xDEADBEEFDEADBEEFul;
constexpr std::uint32_t kWeekMask = 0x7F;
constexpr int kSearchDays = 62;  // two months: every repeating rule fires in them

QDate UntouchedDate() {
  QDate date;
  date.SetDate(1234, 5, 6);
  return date;
}

QTime UntouchedTime() {
  QTime time;
  time.SetTime(1, 2, 3, 4);
  return time;
}

// What the typed Get gives out, each out-parameter filled beforehand with a
// value that shows whether Get wrote it.
struct Rule {
  int result = 0;
  QEventTrigger::Class triggerClass = static_cast<QEventTrigger::Class>(-7);
  QDate date = UntouchedDate();
  unsigned long dayOfMonth = kUntouched;
  unsigned long weekOrdinal = kUntouched;
  unsigned long dayMask = kUntouched;
  QTime time = UntouchedTime();

  bool operator==(Rule const& o) const {
    return result == o.result && triggerClass == o.triggerClass && date == o.date &&
           dayOfMonth == o.dayOfMonth && weekOrdinal == o.weekOrdinal && dayMask == o.dayMask &&
           time == o.time;
  }
  bool operator!=(Rule const& o) const { return !(*this == o); }
};

Rule RuleOf(QEventTrigger const& trigger) {
  Rule rule;
  rule.result = trigger.Get(&rule.triggerClass, &rule.date, &rule.dayOfMonth, &rule.weekOrdinal,
                            &rule.dayMask, &rule.time);
  return rule;
}

std::string Describe(Rule const& rule) {
  return "result " + std::to_string(rule.result) + " class " +
         std::to_string(static_cast<int>(rule.triggerClass)) + " date " + TextOf(rule.date) +
         " day " + std::to_string(rule.dayOfMonth) + " ordinal " +
         std::to_string(rule.weekOrdinal) + " mask " + std::to_string(rule.dayMask) + " time " +
         TextOf(rule.time);
}

// Which out-parameters Get may write, by class and monthly form.
void CheckGetWritesOnlyWhatTheRuleUses(Rule const& rule, std::string const& text) {
  Rule const untouched;
  std::string const detail = Shown(text) + ": " + Describe(rule);
  if (rule.result == 0) {
    Check(rule == untouched, "an invalid trigger's Get writes nothing", detail);
    return;
  }
  Check(rule.result == 1, "Get returns the valid flag, 1", detail);
  bool const dateUntouched = rule.date == untouched.date;
  bool const dayUntouched = rule.dayOfMonth == kUntouched;
  bool const ordinalUntouched = rule.weekOrdinal == kUntouched;
  bool const maskUntouched = rule.dayMask == kUntouched;
  switch (rule.triggerClass) {
    case QEventTrigger::Once:
      Check(dayUntouched && ordinalUntouched && maskUntouched, "once: only date and time", detail);
      break;
    case QEventTrigger::Daily:
      Check(dateUntouched && dayUntouched && ordinalUntouched && maskUntouched,
            "daily: only the time", detail);
      break;
    case QEventTrigger::Weekly:
      Check(dateUntouched && dayUntouched && ordinalUntouched && !maskUntouched,
            "weekly: the time and the mask", detail);
      break;
    case QEventTrigger::Monthly:
      Check(dateUntouched, "monthly: no date", detail);
      // Either the day of month (50 for the last day) or the nth weekday.
      Check(
          dayUntouched != (ordinalUntouched && maskUntouched) && ordinalUntouched == maskUntouched,
          "monthly: a day of month, or an ordinal and a mask", detail);
      break;
    default:
      Fail("a valid trigger has a class from 1 to 4", detail);
  }
}

bool IsNthWeekday(Rule const& rule) {
  return rule.triggerClass == QEventTrigger::Monthly && rule.weekOrdinal != kUntouched;
}

// Whether a valid repeating rule fires on date: the rule as the library
// documents it, written independently of the computation under test.
bool FiresOn(Rule const& rule, QDate const& date) {
  int const weekday = date.GetDayOfWeek();
  int const day = date.GetDay();
  int const length = date.GetDaysInMonth();
  switch (rule.triggerClass) {
    case QEventTrigger::Daily:
      return true;
    case QEventTrigger::Weekly: {
      // An empty mask fires every day; bits above Saturday are ignored.
      unsigned long const mask = rule.dayMask & kWeekMask;
      return mask == 0 || ((mask >> weekday) & 1) != 0;
    }
    case QEventTrigger::Monthly: {
      if (IsNthWeekday(rule)) {
        // The lowest day of the mask; ordinal 0 counts as 1, above 5 as 5.
        if (weekday != __builtin_ctzl(rule.dayMask & kWeekMask)) return false;
        unsigned long const ordinal =
            rule.weekOrdinal == 0 ? 1 : (rule.weekOrdinal > 5 ? 5 : rule.weekOrdinal);
        if (ordinal == 5) return day + 7 > length;  // the last one of the month
        return static_cast<unsigned long>((day - 1) / 7 + 1) == ordinal;
      }
      // A day beyond the month's end (50 included) is its last day.
      unsigned long const wanted = rule.dayOfMonth;
      return static_cast<unsigned long>(day) == (wanted > static_cast<unsigned long>(length)
                                                     ? static_cast<unsigned long>(length)
                                                     : wanted);
    }
    default:
      return false;
  }
}

// The first moment after reference at which the rule fires, found day by day.
QDateTime SearchFiringTime(Rule const& rule, QDateTime const& reference, std::string const& what) {
  QDateTime candidate;
  candidate.time = rule.time;
  for (int i = 0; i <= kSearchDays; ++i) {
    candidate.date = reference.date;
    candidate.date.IncrementDay(i);
    if (FiresOn(rule, candidate.date) && candidate > reference) return candidate;
  }
  Fail("a repeating rule fires within two months", what);
}

// Runs the computation after reference and checks it against the rule that
// the trigger held before (the computation must not change the rule).
void CheckFiringTime(QEventTrigger* trigger, Rule const& before, QDateTime const& reference,
                     std::string const& text) {
  QDateTime const previous = trigger->GetFiringTime();
  int const result = trigger->CalculateNextFiringTime(&reference);
  QDateTime const& firing = trigger->GetFiringTime();
  std::string const detail = Shown(text) + " after " + TextOf(reference) + ": result " +
                             std::to_string(result) + ", firing " + TextOf(firing) + "; " +
                             Describe(before);
  Check(RuleOf(*trigger) == before, "the computation keeps the rule and the valid flag", detail);
  if (before.result == 0) {
    // No rule, or a monthly rule without a usable day: nothing fires.
    Check(result == 0, "an invalid trigger computes nothing", detail);
    Check(firing == previous, "an invalid trigger keeps its firing time", detail);
    return;
  }
  if (before.triggerClass == QEventTrigger::Once) {
    QDateTime moment;
    moment.date = before.date;
    moment.time = before.time;
    Check(firing == moment, "a once rule fires at its moment", detail);
    Check(result == (moment > reference), "a once result says whether it lies ahead", detail);
    return;
  }
  Check(result == 1, "a valid repeating rule computes", detail);
  Check(firing > reference, "a repeating rule fires strictly later than the reference", detail);
  QDateTime const expected = SearchFiringTime(before, reference, detail);
  Check(firing == expected, "the firing time is the first firing after the reference",
        detail + "; day by day: " + TextOf(expected));
}

void CheckCopy(QEventTrigger const& copy, QEventTrigger const& original, char const* how,
               std::string const& text) {
  QString copyText = "untouched";
  QString originalText = "untouched";
  int const copyResult = copy.Get(&copyText);
  int const originalResult = original.Get(&originalText);
  Check(copyResult == originalResult && copyText == originalText &&
            RuleOf(copy) == RuleOf(original) && copy.IsValid() == original.IsValid() &&
            copy.GetFiringTime() == original.GetFiringTime() &&
            copy.GetEditorLink() == original.GetEditorLink() && copy.Next() == nullptr &&
            copy.Previous() == nullptr,
        how, Shown(text));
}

void CheckTextForm(std::string const& text, QDateTime const& reference) {
  QEventTrigger trigger;
  int const valid = trigger.Set(text.c_str());
  Check(valid == trigger.IsValid(), "Set returns the valid flag", Shown(text));

  QString given = "untouched";
  int const result = trigger.Get(&given);
  Check(result == valid, "Get(QString*) returns the valid flag", Shown(text));
  Check(valid ? given == text.c_str() : given == "untouched",
        "a valid trigger gives back its text verbatim; an invalid one writes nothing",
        Shown(text) + " gave " + Shown(given.Str()));

  Rule const rule = RuleOf(trigger);
  Check(rule.result == valid, "both Get operations agree on validity", Shown(text));
  CheckGetWritesOnlyWhatTheRuleUses(rule, text);

  CheckFiringTime(&trigger, rule, reference, text);

  std::vector<kjobs::TriggerTextNote> notes;
  Check(kjobs::NoteTriggerText(text.c_str(), &notes) == 1, "a text can be noted", Shown(text));
  std::size_t after = 0;
  for (kjobs::TriggerTextNote const& note : notes) {
    Check(note.offset >= after && note.offset <= text.size() &&
              text.compare(note.offset, note.word.size(), note.word) == 0,
          "a note names a word of the text, after the one before", Shown(text));
    after = note.offset + note.word.size();
  }

  QEventTrigger const copied(&trigger);
  CheckCopy(copied, trigger, "QEventTrigger(QEventTrigger*) copies every field", text);
  QEventTrigger assigned;
  assigned.SetDaily(QTime());
  assigned = trigger;
  CheckCopy(assigned, trigger, "assignment copies every field", text);
}

// Mostly small values, which name days and ordinals; now and then any value.
unsigned long SmallOrAny(fuzz::Bytes& bytes) {
  std::uint8_t const b = bytes.Byte();
  return (b & 0x80) != 0 ? bytes.U64() : b;
}

// The rule as it fires: mask bits above Saturday are never written, the nth
// weekday keeps only its lowest day, and its ordinal counts 0 as 1 and
// anything above 5 as 5.
Rule Normalized(Rule rule) {
  if (rule.triggerClass == QEventTrigger::Weekly) rule.dayMask &= kWeekMask;
  if (IsNthWeekday(rule)) {
    rule.dayMask = 1ul << __builtin_ctzl(rule.dayMask & kWeekMask);
    if (rule.weekOrdinal == 0) rule.weekOrdinal = 1;
    if (rule.weekOrdinal > 5) rule.weekOrdinal = 5;
  }
  return rule;
}

void CheckTypedRoundTrip(fuzz::Bytes& bytes, QDateTime const& reference) {
  std::uint8_t const setter = bytes.Byte();
  QTime const time = fuzz::TimeOf(bytes.U32());
  QDate const date = fuzz::DateOf(bytes.U32(), 3652058);
  unsigned long const first = SmallOrAny(bytes);
  unsigned long const second = SmallOrAny(bytes);
  unsigned long const third = SmallOrAny(bytes);

  QEventTrigger typed;
  switch (setter % 7) {
    case 0:
      typed.SetOnce(date, time);
      break;
    case 1:
      typed.SetDaily(time);
      break;
    case 2:
      typed.SetWeekly(first, time);
      break;
    case 3:
      typed.SetMonthly(first, time);
      break;
    case 4:
      typed.SetMonthly(first, second, time);
      break;
    case 5:
      typed.SetMonthlyLastDay(time);
      break;
    default:
      // The general setter with any class from -8 to 28, 0 to 4 the real ones.
      typed.Set(static_cast<QEventTrigger::Class>(static_cast<std::int32_t>(setter / 7) - 8), date,
                first, second, third, time);
      break;
  }
  QString written = "untouched";
  if (!typed.Get(&written)) {
    Check(written == "untouched", "an invalid typed trigger gives out no text");
    return;
  }
  QEventTrigger read;
  read.Set(written.Text());
  Rule const expected = Normalized(RuleOf(typed));
  Rule const got = Normalized(RuleOf(read));
  Check(got == expected, "a written text reads back to the same rule",
        Shown(written.Str()) + ": written from " + Describe(expected) + ", read " + Describe(got));

  std::vector<kjobs::TriggerTextNote> notes;
  kjobs::NoteTriggerText(written.Text(), &notes);
  for (kjobs::TriggerTextNote const& note : notes) {
    Check(note.kind == kjobs::TriggerTextNote::kFurtherDayName,
          "a written text is noted only for further day names", Shown(written.Str()));
  }

  int const typedResult = typed.CalculateNextFiringTime(&reference);
  int const readResult = read.CalculateNextFiringTime(&reference);
  Check(typedResult == readResult && typed.GetFiringTime() == read.GetFiringTime(),
        "a written text fires when its trigger does",
        Shown(written.Str()) + " after " + TextOf(reference));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  fuzz::Input input = fuzz::Split(data, size);
  QDateTime const reference = fuzz::ReferenceOf(input.parameters);
  CheckTextForm(input.text, reference);
  CheckTypedRoundTrip(input.parameters, reference);
  return 0;
}
