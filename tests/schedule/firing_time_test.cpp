// QEventTrigger::CalculateNextFiringTime: worked cases around month ends,
// leap days and equal times, and a comparison with a day-by-day search over
// many random rules and reference moments.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "outside/base_services.h"
#include "schedule/event_trigger.h"
#include "schedule/event_trigger_internal.h"
#include "tests/schedule/schedule_test_util.h"

using kjobs::detail::SetTriggerText;

namespace {

// With one shared whole hour, a reference of 09:59 lies just before the firing moment and one of
// 10:00 exactly on it.
QTime const kTen = Time(10, 0);

struct Case {
  char const* name;
  std::function<void(QEventTrigger&)> set;
  QDateTime reference;
  QDateTime expected;
};

TEST(FiringTime, WorkedCases) {
  // The helpers build setters for the table. They capture by copy because the parameter no longer
  // exists when the loop calls the setter.
  auto daily = [](QTime t) { return [t](QEventTrigger& e) { e.SetDaily(t); }; };
  auto weekly = [](unsigned long mask) {
    return [mask](QEventTrigger& e) { e.SetWeekly(mask, kTen); };
  };
  auto onDay = [](unsigned long day) {
    return [day](QEventTrigger& e) { e.SetMonthly(day, kTen); };
  };
  // With several days in the mask, the lowest bit decides, not the earliest date. For the second
  // Wednesday or Friday after 2024-02-01 the result is Wednesday the 14th, although the second
  // Friday is the 9th.
  auto nth = [](unsigned long ordinal, unsigned long mask) {
    return [ordinal, mask](QEventTrigger& e) { e.SetMonthly(ordinal, mask, kTen); };
  };
  // Unlike the helpers above it takes no argument and is itself the setter, so the table names it
  // without calling it.
  auto lastDay = [](QEventTrigger& e) { e.SetMonthlyLastDay(kTen); };
  // Bit n stands for weekday n with Sunday as 0, the same numbering FiresOn relies on when it
  // shifts the mask.
  unsigned long const kSun = 0x01, kMon = 0x02, kWed = 0x08, kThu = 0x10, kFri = 0x20;

  // A day beyond the end of the month moves back to its last day and does not skip the month: day
  // 31 gives April 30, and February 29 in 2000 but 28 in 2100, which is no leap year. An empty
  // weekly mask fires daily. The last Sunday is the fifth in March 2024, the 31st, and the fourth
  // in April, the 28th, while ordinal 4 stays on March 24.
  Case const cases[] = {
      // Daily: a time equal to the reference's is not later.
      {"daily before", daily(kTen), At(2024, 3, 5, 9, 59), At(2024, 3, 5, 10, 0)},
      {"daily equal", daily(kTen), At(2024, 3, 5, 10, 0), At(2024, 3, 6, 10, 0)},
      {"daily one hundredth later", daily(Time(10, 0, 0, 1)), At(2024, 3, 5, 10, 0),
       At(2024, 3, 5, 10, 0, 0, 1)},
      {"daily into the leap day", daily(QTime()), At(2024, 2, 28, 0, 0), At(2024, 2, 29, 0, 0)},
      {"daily into a new year", daily(kTen), At(2023, 12, 31, 23, 0), At(2024, 1, 1, 10, 0)},
      // Weekly. 2024-03-04 is a Monday.
      {"weekly later that week", weekly(kMon | kFri), At(2024, 3, 4, 11, 0), At(2024, 3, 8, 10, 0)},
      {"weekly the same day", weekly(kMon | kFri), At(2024, 3, 4, 9, 0), At(2024, 3, 4, 10, 0)},
      {"weekly only today, passed", weekly(kMon), At(2024, 3, 4, 10, 0), At(2024, 3, 11, 10, 0)},
      {"weekly empty mask, before", weekly(0), At(2024, 3, 4, 9, 0), At(2024, 3, 4, 10, 0)},
      {"weekly empty mask, after", weekly(0), At(2024, 3, 4, 10, 0), At(2024, 3, 5, 10, 0)},
      {"weekly high bits only", weekly(0x180), At(2024, 3, 4, 10, 0), At(2024, 3, 5, 10, 0)},
      {"weekly Sunday from Saturday night", weekly(kSun), At(2024, 12, 28, 23, 0),
       At(2024, 12, 29, 10, 0)},
      {"weekly across the year", weekly(kSun), At(2023, 12, 31, 11, 0), At(2024, 1, 7, 10, 0)},
      // Monthly on a day.
      {"day 31 in a 30-day month", onDay(31), At(2024, 4, 15, 8, 0), At(2024, 4, 30, 10, 0)},
      {"day 31 into February 2024", onDay(31), At(2024, 1, 31, 11, 0), At(2024, 2, 29, 10, 0)},
      {"day 31 into February 2023", onDay(31), At(2023, 1, 31, 11, 0), At(2023, 2, 28, 10, 0)},
      {"day 31 into February 2100", onDay(31), At(2100, 1, 31, 11, 0), At(2100, 2, 28, 10, 0)},
      {"day 31 into February 2000", onDay(31), At(2000, 1, 31, 11, 0), At(2000, 2, 29, 10, 0)},
      {"day 29 in February 2100", onDay(29), At(2100, 2, 10, 0, 0), At(2100, 2, 28, 10, 0)},
      {"day 15 at the very time", onDay(15), At(2024, 3, 15, 10, 0), At(2024, 4, 15, 10, 0)},
      {"day 15 into a new year", onDay(15), At(2024, 12, 20, 0, 0), At(2025, 1, 15, 10, 0)},
      {"day 40 is the last day", onDay(40), At(2024, 2, 5, 0, 0), At(2024, 2, 29, 10, 0)},
      // Monthly on the nth weekday.
      {"last Sunday, five in March 2024", nth(5, kSun), At(2024, 3, 1, 0, 0),
       At(2024, 3, 31, 10, 0)},
      {"last Sunday, four in April 2024", nth(5, kSun), At(2024, 3, 31, 10, 0),
       At(2024, 4, 28, 10, 0)},
      {"fourth Sunday", nth(4, kSun), At(2024, 3, 1, 0, 0), At(2024, 3, 24, 10, 0)},
      {"first Monday, that day", nth(1, kMon), At(2024, 1, 1, 9, 0), At(2024, 1, 1, 10, 0)},
      {"first Monday, passed", nth(1, kMon), At(2024, 1, 1, 10, 0), At(2024, 2, 5, 10, 0)},
      {"second Wednesday", nth(2, kWed), At(2024, 2, 1, 0, 0), At(2024, 2, 14, 10, 0)},
      {"last Thursday on the leap day", nth(5, kThu), At(2024, 2, 1, 0, 0), At(2024, 2, 29, 10, 0)},
      {"last Thursday of February 2023", nth(5, kThu), At(2023, 2, 1, 0, 0),
       At(2023, 2, 23, 10, 0)},
      {"last Friday into a new year", nth(5, kFri), At(2024, 12, 27, 10, 0),
       At(2025, 1, 31, 10, 0)},
      {"lowest day of several", nth(2, kFri | kWed), At(2024, 2, 1, 0, 0), At(2024, 2, 14, 10, 0)},
      {"ordinal 0 is the first", nth(0, kMon), At(2024, 1, 2, 0, 0), At(2024, 2, 5, 10, 0)},
      {"ordinal 9 is the last", nth(9, kThu), At(2024, 2, 1, 0, 0), At(2024, 2, 29, 10, 0)},
      // Monthly on the last day.
      {"last day from the leap day", lastDay, At(2024, 2, 29, 11, 0), At(2024, 3, 31, 10, 0)},
      {"last day ahead", lastDay, At(2024, 2, 10, 0, 0), At(2024, 2, 29, 10, 0)},
      {"last day of February 2100", lastDay, At(2100, 2, 28, 9, 0), At(2100, 2, 28, 10, 0)},
      {"last day from the last of December", lastDay, At(2024, 12, 31, 10, 0),
       At(2025, 1, 31, 10, 0)},
      // A reference one hundredth before a firing moment: that very moment.
      {"daily a hundredth before", daily(kTen), At(2024, 3, 5, 9, 59, 59, 99),
       At(2024, 3, 5, 10, 0)},
      {"daily midnight a hundredth before", daily(QTime()), At(2024, 12, 31, 23, 59, 59, 99),
       At(2025, 1, 1, 0, 0)},
      {"weekly a hundredth before", weekly(kMon | kFri), At(2024, 3, 8, 9, 59, 59, 99),
       At(2024, 3, 8, 10, 0)},
      {"day 31 a hundredth before", onDay(31), At(2024, 4, 30, 9, 59, 59, 99),
       At(2024, 4, 30, 10, 0)},
      {"last Sunday a hundredth before", nth(5, kSun), At(2024, 3, 31, 9, 59, 59, 99),
       At(2024, 3, 31, 10, 0)},
      {"last day a hundredth before", lastDay, At(2024, 2, 29, 9, 59, 59, 99),
       At(2024, 2, 29, 10, 0)},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    QEventTrigger trigger;
    c.set(trigger);
    // A repeating rule has a later moment for each of these references, so the result is 1
    // throughout, even where the firing falls in the next year.
    EXPECT_EQ(trigger.CalculateNextFiringTime(&c.reference), 1);
    EXPECT_EQ(trigger.IsValid(), 1);
    EXPECT_EQ(trigger.GetFiringTime(), c.expected);
  }
}

// For a once rule the result 0 does not mean failure: the trigger stays valid and its firing time
// is still set, to a moment that is not after the reference. Callers have to ask IsValid to tell
// this from an unusable rule.
TEST(FiringTime, OnceRuleGivesItsMomentAndWhetherItIsAhead) {
  QEventTrigger trigger;
  trigger.SetOnce(Day(2024, 2, 29), kTen);
  struct {
    QDateTime reference;
    int ahead;
  } const cases[] = {
      {At(2024, 2, 29, 9, 59), 1},
      {At(2024, 2, 29, 9, 59, 59, 99), 1},
      {At(2024, 2, 29, 10, 0), 0},
      {At(2024, 3, 1, 0, 0), 0},
  };
  // One trigger serves all the references, so this also shows that an answer depends on the rule
  // and the reference and not on the calculation before it.
  for (auto const& c : cases) {
    SCOPED_TRACE(TextOf(c.reference));
    EXPECT_EQ(trigger.CalculateNextFiringTime(&c.reference), c.ahead);
    EXPECT_EQ(trigger.IsValid(), 1);
    EXPECT_EQ(trigger.GetFiringTime(), At(2024, 2, 29, 10, 0));
  }
}

TEST(FiringTime, UnusableRulesAreInvalidAndKeepTheFiringTime) {
  QDateTime const r = At(2024, 3, 5, 12, 0);
  struct {
    char const* name;
    bool typed;  // a typed setter, which leaves the earlier firing time
    std::function<void(QEventTrigger&)> set;
  } const cases[] = {
      {"no rule", true,
       [](QEventTrigger& t) { t.Set(QEventTrigger::Unset, QDate(), 0, 0, 0, kTen); }},
      {"nth weekday, day of month 0", true, [](QEventTrigger& t) { t.SetMonthly(0ul, kTen); }},
      {"nth weekday, empty mask", true, [](QEventTrigger& t) { t.SetMonthly(3, 0, kTen); }},
      {"nth weekday, high bits only", true, [](QEventTrigger& t) { t.SetMonthly(3, 0x100, kTen); }},
      {"day of month below 0", true, [](QEventTrigger& t) { t.SetMonthly(0xFFFFFFFFul, kTen); }},
      // The text reader starts from a new trigger's fields, firing time included.
      {"text: day 0", false, [&](QEventTrigger& t) { SetTriggerText(&t, "MONTHLY 10:00 0", r); }},
      {"text: nothing after the time", false,
       [&](QEventTrigger& t) { SetTriggerText(&t, "MONTHLY 10:00", r); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    QEventTrigger trigger;
    // A valid rule first, so that the firing time has a known value.
    trigger.SetDaily(kTen);
    // At noon the 10:00 firing of that day is over, so the known value is 2024-03-06 10:00.
    trigger.CalculateNextFiringTime(&r);
    QDateTime const before = trigger.GetFiringTime();
    c.set(trigger);
    EXPECT_EQ(trigger.IsValid(), 0);
    QDateTime const kept = trigger.GetFiringTime();
    // The text rows are left out because reading a text replaces the firing time as well; for them
    // only the later calculation must leave it alone.
    if (c.typed) {
      EXPECT_EQ(kept, before);
    }
    // Years away from the first reference, so a failed calculation that stored a time all the same
    // would differ from the kept one.
    QDateTime const later = At(2030, 1, 1, 0, 0);
    EXPECT_EQ(trigger.CalculateNextFiringTime(&later), 0);
    EXPECT_EQ(trigger.IsValid(), 0);
    EXPECT_EQ(trigger.GetFiringTime(), kept);
    QString text = "untouched";
    EXPECT_EQ(trigger.Get(&text), 0);
    EXPECT_EQ(text, "untouched");
  }
}

// --- Comparison with a day-by-day search --------------------------------------

enum class Kind { kDaily, kWeekly, kDayOfMonth, kNthWeekday, kLastDay };

// AnyRule fills in all the fields whatever the kind, so a value in a field that the kind does not
// use has no meaning.
struct Rule {
  Kind kind;
  QTime time;
  unsigned long mask;     // weekly, nth weekday
  unsigned long ordinal;  // nth weekday
  unsigned long day;      // day of month
};

std::string Describe(Rule const& rule) {
  // Indexed by the value of Kind, so the names must stay in the order of the enumerators.
  static char const* const kKinds[] = {"daily", "weekly", "day-of-month", "nth-weekday",
                                       "last-day"};
  return std::string(kKinds[static_cast<int>(rule.kind)]) + " at " + TextOf(rule.time) + " mask " +
         std::to_string(rule.mask) + " ordinal " + std::to_string(rule.ordinal) + " day " +
         std::to_string(rule.day);
}

// The setters' results are dropped, since the callers judge the rule by Usable and by what the
// trigger does afterwards.
void Apply(Rule const& rule, QEventTrigger* trigger) {
  switch (rule.kind) {
    case Kind::kDaily:
      trigger->SetDaily(rule.time);
      break;
    case Kind::kWeekly:
      trigger->SetWeekly(rule.mask, rule.time);
      break;
    case Kind::kDayOfMonth:
      trigger->SetMonthly(rule.day, rule.time);
      break;
    case Kind::kNthWeekday:
      trigger->SetMonthly(rule.ordinal, rule.mask, rule.time);
      break;
    case Kind::kLastDay:
      trigger->SetMonthlyLastDay(rule.time);
      break;
  }
}

// Only an nth weekday can be unusable: a mask such as 0x80 has no day among its low seven bits. A
// weekly rule with that mask fires daily, and AnyRule does not draw a day of the month below 1.
bool Usable(Rule const& rule) {
  return rule.kind != Kind::kNthWeekday || (rule.mask & 0x7F) != 0;
}

// Whether the rule fires on date, straight from its meaning.
bool FiresOn(Rule const& rule, QDate const& date) {
  int const day = date.GetDay();
  int const length = date.GetDaysInMonth();
  // Has to be 0 for Sunday to 6 for Saturday, since it is used directly as a bit position in the
  // mask.
  int const weekday = date.GetDayOfWeek();
  switch (rule.kind) {
    case Kind::kDaily:
      return true;
    case Kind::kWeekly:
      // The test for an empty mask looks at the low seven bits alone, so 0x180 counts as empty and
      // fires on each day.
      return (rule.mask & 0x7F) == 0 || ((rule.mask >> weekday) & 1) != 0;
    case Kind::kDayOfMonth:
      // The smaller of the day and the month's length: day 31 gives 30 in April, and day 40 gives
      // 29 in February 2024.
      return day == (static_cast<int>(rule.day) < length ? static_cast<int>(rule.day) : length);
    case Kind::kNthWeekday: {
      // The loop below needs a set bit to stop at, so callers must rule out an empty mask with
      // Usable first.
      int lowest = 0;
      while (((rule.mask >> lowest) & 1) == 0) ++lowest;
      if (weekday != lowest) return false;
      // Days 1 to 7 are the first occurrence of their weekday, 8 to 14 the second: the 14th gives
      // 13 / 7 + 1 = 2.
      unsigned long const occurrence = (day - 1) / 7 + 1;  // 1 to 5
      // A day is the last of its weekday if a week later lies outside the month. In April the 24th
      // passes, as 31 > 30, but the 23rd does not.
      if (rule.ordinal >= 5) return day + 7 > length;      // the last one
      return occurrence == (rule.ordinal == 0 ? 1 : rule.ordinal);
    }
    case Kind::kLastDay:
      return day == length;
  }
  return false;
}

// The first moment strictly after reference at which the rule fires,
// searched one day at a time.
QDateTime SearchDayByDay(Rule const& rule, QDateTime const& reference) {
  // Begins on the reference's own date, because the rule's time may still lie ahead on that day.
  QDateTime moment = At(reference.date, rule.time);
  // The longest wait is that of an nth weekday, five weeks from one month to the next, so seventy
  // days leave ample room.
  for (int i = 0; i < 70; ++i) {
    // The comparison is strict, so a rule that fires exactly at the reference moves on to its next
    // date.
    if (FiresOn(rule, moment.date) && moment > reference) return moment;
    moment.date.IncrementDay(1);
  }
  // Getting here points to FiresOn or an unusable rule, not to the trigger. The failure is
  // recorded, and a moment is still returned so that the caller can go on.
  ADD_FAILURE() << "no firing within 70 days for " << Describe(rule);
  return moment;
}

// A source of references and rules driven by one seeded engine. Each draw advances it, so adding,
// removing or reordering draws changes all the cases that follow.
class RandomMoments {
 public:
  explicit RandomMoments(std::uint64_t seed) : random_(seed) {}

  long Uniform(long low, long high) {
    // Both ends are included. How the engine's output is mapped to the range is left to the
    // standard library, so a seed need not give the same cases on another platform.
    return std::uniform_int_distribution<long>(low, high)(random_);
  }

  QTime AnyTime() { return Time(Uniform(0, 23), Uniform(0, 59), Uniform(0, 59), Uniform(0, 99)); }

  // Month ends, the first days and whole hours are drawn more often than
  // chance would, since that is where the edges lie.
  QDateTime Reference() {
    // One year in four is a century, from 100 to 9900, where the leap rule has its exception: 1900
    // has no leap day and 2000 has one. Stopping at 9998 keeps the search within four-digit years.
    long const year = Uniform(0, 3) == 0 ? 2000 + 100 * Uniform(-19, 79) : Uniform(1, 9998);
    long const month = Uniform(1, 12);
    // Day 1 exists in each month, so the length can be asked for before the real day is chosen.
    QDate date = Day(year, month, 1);
    long const length = date.GetDaysInMonth();
    long const pick = Uniform(0, 3);
    // A quarter of the picks fall on the last four days, a quarter on the first seven and half
    // anywhere in the month. Even in a 28-day February the first branch gives at least 25.
    date.SetDay(pick == 0   ? length - Uniform(0, 3)
                : pick == 1 ? Uniform(1, 7)
                            : Uniform(1, length));
    return At(date, Uniform(0, 1) == 0 ? Time(Uniform(0, 23), 0) : AnyTime());
  }

  Rule AnyRule(QDateTime const& reference) {
    Rule rule;
    // The upper bound is the last enumerator of Kind and has to grow with it.
    rule.kind = static_cast<Kind>(Uniform(0, 4));
    // Often the very time of the reference, or a whole hour near it.
    long const pick = Uniform(0, 2);
    // Taking over the reference's exact time tests that an equal moment does not count as later.
    rule.time = pick == 0 ? reference.time : pick == 1 ? Time(Uniform(0, 23), 0) : AnyTime();
    rule.mask = static_cast<unsigned long>(Uniform(0, 0x7F));
    // One rule in eight gets bits from 7 upwards, which must not affect when it fires.
    if (Uniform(0, 7) == 0) rule.mask |= static_cast<unsigned long>(Uniform(1, 0xFF)) << 7;
    // This comes after the high bits are added and strips them again. It leaves 0 when the chosen
    // day was not set: 0x22 & 0x04 is 0, which yields unusable nth weekday rules too.
    if (Uniform(0, 3) == 0) rule.mask &= 1ul << Uniform(0, 6);  // a single day
    // Reaches past both ends, as 0 counts as the first occurrence and everything from 5 up as the
    // last.
    rule.ordinal = static_cast<unsigned long>(Uniform(0, 7));
    // Days up to 40 are drawn on purpose in one case of four, to exercise the move back to the
    // month's end.
    rule.day = static_cast<unsigned long>(Uniform(0, 3) == 0 ? Uniform(28, 40) : Uniform(1, 31));
    return rule;
  }

 private:
  std::mt19937_64 random_;
};

TEST(FiringTime, AgreesWithADayByDaySearch) {
  // The fixed seed repeats the same cases from run to run, so a failure can be reproduced.
  RandomMoments random(20240229);
  int failures = 0;
  // Stops after ten mismatches, so that one mistake in the rule logic does not flood the output
  // with thousands of messages.
  for (int i = 0; i < 200000 && failures < 10; ++i) {
    QDateTime const reference = random.Reference();
    Rule const rule = random.AnyRule(reference);
    QEventTrigger trigger;
    Apply(rule, &trigger);
    int const result = trigger.CalculateNextFiringTime(&reference);
    // The search must not be run for these: its loop for the lowest day would not find one.
    if (!Usable(rule)) {
      EXPECT_EQ(result, 0) << Describe(rule);
      EXPECT_EQ(trigger.IsValid(), 0) << Describe(rule);
      continue;
    }
    QDateTime const expected = SearchDayByDay(rule, reference);
    if (result != 1 || trigger.GetFiringTime() != expected) {
      ++failures;
      ADD_FAILURE() << Describe(rule) << " after " << TextOf(reference) << ": got "
                    << TextOf(trigger.GetFiringTime()) << " (result " << result << "), expected "
                    << TextOf(expected);
    }
  }
}

TEST(FiringTime, TextFormsReadBackToTheSameFiringTime) {
  RandomMoments random(7);
  int failures = 0;
  for (int i = 0; i < 50000 && failures < 10; ++i) {
    QDateTime const reference = random.Reference();
    Rule const rule = random.AnyRule(reference);
    QEventTrigger written;
    Apply(rule, &written);
    QString text;
    // Get may refuse only an unusable rule; a usable one without a text is a failure. There is
    // nothing to read back in either case.
    if (!written.Get(&text)) {
      EXPECT_FALSE(Usable(rule)) << Describe(rule);
      continue;
    }
    // The firing time is taken from the same reference that the reader gets below, as otherwise
    // the two would start from different moments.
    written.CalculateNextFiringTime(&reference);
    QEventTrigger read;
    EXPECT_EQ(SetTriggerText(&read, text.Text(), reference), 1) << text.Text();
    // Firing times are compared and not fields, because the text does not keep each field: an
    // ordinal of 5 with mask 0x41 is written as "LAST SUN SAT" and read back with mask 0x01, yet
    // it fires at the same moments.
    if (read.GetFiringTime() != written.GetFiringTime()) {
      ++failures;
      ADD_FAILURE() << text.Text() << " after " << TextOf(reference) << ": read back gives "
                    << TextOf(read.GetFiringTime()) << ", written gives "
                    << TextOf(written.GetFiringTime());
    }
  }
}

}  // namespace
