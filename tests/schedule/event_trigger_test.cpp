// QEventTrigger: the typed setters and getters and the text form, written
// and read.
#include "schedule/event_trigger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "outside/base_services.h"
#include "schedule/event_trigger_internal.h"
#include "tests/schedule/schedule_test_util.h"

using kjobs::detail::SetTriggerText;

namespace {

// Fails the build where the link's integer type and a pointer differ in size, such as a 32-bit
// long beside 64-bit pointers, since an address would then be cut short.
static_assert(sizeof(QEventTrigger::kNoEditorLink) == sizeof(void*),
              "an editor link holds an address");
// The cast sets every bit at pointer width, so a link constant held in a narrower unsigned type
// would compare unequal even if all of its own bits were set.
static_assert(QEventTrigger::kNoEditorLink == static_cast<std::uintptr_t>(-1),
              "a new trigger's link is -1");

// A time with every component non-zero, so its text carries hundredths.
QTime const kT = Time(7, 5, 9, 25);
// Year, month and day all differ, so a setter, getter or text that swapped two of them would not
// match.
QDate const kD = Day(2031, 2, 3);
// The moment that stands for "now" when a text is read.
QDateTime const kNow = At(2024, 3, 5, 12, 0);

// pattern with %T and %D replaced by the texts of kT and kD.
std::string Expand(std::string pattern) {
  // The texts come from TextOf, so the expected strings in the tables follow its format and need
  // not repeat it.
  for (auto const& [marker, text] : {std::pair<std::string, std::string>{"%T", TextOf(kT)},
                                     std::pair<std::string, std::string>{"%D", TextOf(kD)}}) {
    // The search starts again from the front after each replacement, so repeated markers are all
    // filled in. It ends only as long as the inserted text does not contain the marker itself.
    for (std::size_t at = pattern.find(marker); at != std::string::npos;
         at = pattern.find(marker)) {
      pattern.replace(at, marker.size(), text);
    }
  }
  return pattern;
}

// What Get wrote; kUntouched where it wrote nothing.
constexpr unsigned long kUntouched = 0xDEADBEEF;

// A default Fields also serves as the record of what unwritten outputs look like: tests compare
// against Fields().date and a whole untouched instance, so changing a starting value changes what
// they expect.
struct Fields {
  int result = 0;
  // -7 is none of the classes the tests expect, so a Get that succeeds without writing the class
  // cannot pass by chance.
  QEventTrigger::Class triggerClass = static_cast<QEventTrigger::Class>(-7);
  QDate date = Day(1999, 9, 9);
  unsigned long dayOfMonth = kUntouched;
  unsigned long weekOrdinal = kUntouched;
  unsigned long dayMask = kUntouched;
  QTime time = Time(23, 59, 59, 99);
};

// Starts from a fresh Fields on each call, so an output left alone shows its starting value and
// not something an earlier trigger wrote. The return value of Get is kept beside the outputs
// because the two are checked together.
Fields GetFields(QEventTrigger const& trigger) {
  Fields f;
  f.result =
      trigger.Get(&f.triggerClass, &f.date, &f.dayOfMonth, &f.weekOrdinal, &f.dayMask, &f.time);
  return f;
}

TEST(EventTrigger, NewTriggerIsInvalidAndGivesNothingOut) {
  // The constructor gets no moment to work from, so the date it picks depends on the day of the
  // run. That is why the last check of this test compares only the time part of the firing time.
  QEventTrigger trigger;
  Fields const untouched;
  Fields const f = GetFields(trigger);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.triggerClass, untouched.triggerClass);
  EXPECT_EQ(f.date, untouched.date);
  EXPECT_EQ(f.dayOfMonth, kUntouched);
  EXPECT_EQ(f.weekOrdinal, kUntouched);
  EXPECT_EQ(f.dayMask, kUntouched);
  EXPECT_EQ(f.time, untouched.time);
  // Starting with some text makes a string that was left alone distinguishable from one that was
  // cleared.
  QString text = "before";
  EXPECT_EQ(trigger.Get(&text), 0);
  EXPECT_EQ(text, "before");
  EXPECT_EQ(trigger.IsValid(), 0);
  EXPECT_EQ(trigger.GetEditorLink(), QEventTrigger::kNoEditorLink);
  // The firing time of a new trigger is its once date (yesterday) at midnight.
  EXPECT_EQ(trigger.GetFiringTime().time, QTime());
}

// The setter's own result is passed through by set, so the loop can check that the rule was
// accepted before it looks at the text.
struct WrittenCase {
  char const* name;
  std::function<int(QEventTrigger&)> set;
  char const* text;  // %T, %D: the texts of kT, kD
};

TEST(EventTrigger, TypedSettersWriteTheTextForm) {
  // Bit n of a mask is weekday n counted from Sunday, so 0x22, bits 1 and 5, gives MON FRI, and
  // the days are written in that order. Bits above 6 do not reach the text. SetMonthly has two
  // forms: with a day and a time, or with an ordinal, a mask and a time. Day 50 shares its text
  // with the last-day rule.
  WrittenCase const cases[] = {
      {"once", [](QEventTrigger& t) { return t.SetOnce(kD, kT); }, "ONCE %T %D"},
      {"daily", [](QEventTrigger& t) { return t.SetDaily(kT); }, "DAILY %T"},
      {"weekly Monday Friday", [](QEventTrigger& t) { return t.SetWeekly(0x22, kT); },
       "WEEKLY %T MON FRI"},
      {"weekly no day", [](QEventTrigger& t) { return t.SetWeekly(0, kT); }, "WEEKLY %T"},
      {"weekly every day", [](QEventTrigger& t) { return t.SetWeekly(0x7F, kT); },
       "WEEKLY %T SUN MON TUE WED THU FRI SAT"},
      {"weekly high bits not written",
       [](QEventTrigger& t) { return t.SetWeekly(0xFFFFFF80ul | 0x41, kT); }, "WEEKLY %T SUN SAT"},
      {"monthly day 15", [](QEventTrigger& t) { return t.SetMonthly(15, kT); }, "MONTHLY %T 15"},
      {"monthly day 31", [](QEventTrigger& t) { return t.SetMonthly(31, kT); }, "MONTHLY %T 31"},
      {"monthly second Wednesday", [](QEventTrigger& t) { return t.SetMonthly(2, 0x08, kT); },
       "MONTHLY %T SECOND WED"},
      {"monthly last Sunday and Saturday",
       [](QEventTrigger& t) { return t.SetMonthly(5, 0x41, kT); }, "MONTHLY %T LAST SUN SAT"},
      {"monthly ordinal 0 reads as the first",
       [](QEventTrigger& t) { return t.SetMonthly(0, 0x04, kT); }, "MONTHLY %T FIRST TUE"},
      {"monthly ordinal above 5 reads as the last",
       [](QEventTrigger& t) { return t.SetMonthly(9, 0x02, kT); }, "MONTHLY %T LAST MON"},
      {"monthly last day", [](QEventTrigger& t) { return t.SetMonthlyLastDay(kT); },
       "MONTHLY %T LASTDAY"},
      {"monthly day 50", [](QEventTrigger& t) { return t.SetMonthly(50, kT); },
       "MONTHLY %T LASTDAY"},
  };
  for (WrittenCase const& c : cases) {
    SCOPED_TRACE(c.name);
    // A new trigger for each case keeps the text of one rule from hiding a setter that wrote
    // nothing.
    QEventTrigger trigger;
    EXPECT_EQ(c.set(trigger), 1);
    QString text;
    EXPECT_EQ(trigger.Get(&text), 1);
    EXPECT_EQ(text.Str(), Expand(c.text));
  }
}

// There is no flag for the class or the time, since Get has to write both for each kind of rule;
// the date is the only output that needs one, as its untouched value is not kUntouched.
struct GetCase {
  char const* name;
  std::function<int(QEventTrigger&)> set;
  QEventTrigger::Class triggerClass;
  bool writesDate;
  unsigned long dayOfMonth, weekOrdinal, dayMask;  // kUntouched: not written
};

TEST(EventTrigger, GetWritesOnlyTheFieldsTheRuleUses) {
  // Values come back as they were set, not as they are interpreted: 0x1A2 keeps the bits above
  // Saturday and day 45 stays 45. A monthly rule fills either the day or the ordinal with its
  // mask, and the last-day rule reads back as day 50.
  GetCase const cases[] = {
      {"once", [](QEventTrigger& t) { return t.SetOnce(kD, kT); }, QEventTrigger::Once, true,
       kUntouched, kUntouched, kUntouched},
      {"daily", [](QEventTrigger& t) { return t.SetDaily(kT); }, QEventTrigger::Daily, false,
       kUntouched, kUntouched, kUntouched},
      {"weekly keeps high bits", [](QEventTrigger& t) { return t.SetWeekly(0x1A2, kT); },
       QEventTrigger::Weekly, false, kUntouched, kUntouched, 0x1A2},
      {"monthly day", [](QEventTrigger& t) { return t.SetMonthly(31, kT); }, QEventTrigger::Monthly,
       false, 31, kUntouched, kUntouched},
      {"monthly day above 31", [](QEventTrigger& t) { return t.SetMonthly(45, kT); },
       QEventTrigger::Monthly, false, 45, kUntouched, kUntouched},
      {"monthly nth weekday", [](QEventTrigger& t) { return t.SetMonthly(3, 0x10, kT); },
       QEventTrigger::Monthly, false, kUntouched, 3, 0x10},
      {"monthly last day", [](QEventTrigger& t) { return t.SetMonthlyLastDay(kT); },
       QEventTrigger::Monthly, false, 50, kUntouched, kUntouched},
  };
  for (GetCase const& c : cases) {
    SCOPED_TRACE(c.name);
    QEventTrigger trigger;
    // ASSERT leaves the whole test here, because the fields of a rule that was refused would say
    // nothing about Get.
    ASSERT_EQ(c.set(trigger), 1);
    Fields const f = GetFields(trigger);
    EXPECT_EQ(f.result, 1);
    EXPECT_EQ(f.triggerClass, c.triggerClass);
    EXPECT_EQ(f.time, kT);
    // For the other classes the date must still be the one Fields starts with, which shows that
    // Get did not write through the pointer.
    EXPECT_EQ(f.date, c.writesDate ? kD : Fields().date);
    EXPECT_EQ(f.dayOfMonth, c.dayOfMonth);
    EXPECT_EQ(f.weekOrdinal, c.weekOrdinal);
    EXPECT_EQ(f.dayMask, c.dayMask);
  }
}

TEST(EventTrigger, GeneralSetterOutsideTheClassesMakesTheTriggerInvalid) {
  for (int value : {0, 5, -1}) {
    SCOPED_TRACE(value);
    QEventTrigger trigger;
    // A valid rule comes first, so the checks below show that a refused class discards the rule
    // already there and does not merely fail.
    ASSERT_EQ(trigger.SetDaily(kT), 1);
    // The remaining arguments are all plausible, which leaves the class value as the only reason
    // for the 0.
    EXPECT_EQ(trigger.Set(static_cast<QEventTrigger::Class>(value), kD, 1, 1, 1, kT), 0);
    EXPECT_EQ(trigger.IsValid(), 0);
    QString text = "kept";
    EXPECT_EQ(trigger.Get(&text), 0);
    EXPECT_EQ(text, "kept");
    // A later valid rule is written afresh.
    EXPECT_EQ(trigger.SetWeekly(0x01, kT), 1);
    EXPECT_EQ(trigger.Get(&text), 1);
    EXPECT_EQ(text.Str(), Expand("WEEKLY %T SUN"));
  }
}

TEST(EventTrigger, LastDayAndDayFiftyAreTheSameTrigger) {
  QEventTrigger lastDay;
  QEventTrigger fifty;
  lastDay.SetMonthlyLastDay(kT);
  fifty.SetMonthly(50, kT);
  // The time of kT, shortly after seven, has already passed at 08:00 on this last day of February,
  // so both triggers have to move on to 2024-03-31. That exercises the step into a longer month.
  QDateTime const r = At(2024, 2, 29, 8, 0);
  EXPECT_EQ(lastDay.CalculateNextFiringTime(&r), fifty.CalculateNextFiringTime(&r));
  EXPECT_EQ(lastDay.GetFiringTime(), fifty.GetFiringTime());
  Fields const a = GetFields(lastDay);
  Fields const b = GetFields(fifty);
  EXPECT_EQ(a.triggerClass, b.triggerClass);
  EXPECT_EQ(a.dayOfMonth, b.dayOfMonth);
  // Both strings start out the same, so this comparison shows that the two triggers agree; the
  // exact wording is checked in the table of typed setters.
  QString textA, textB;
  lastDay.Get(&textA);
  fifty.Get(&textB);
  EXPECT_EQ(textA, textB);
}

// In rows with valid 0 the class and time are only fillers, because the loop goes on to the next
// case before it compares them.
struct ReadCase {
  char const* text;
  int valid;
  QEventTrigger::Class triggerClass;
  QTime time;
  QDate date;  // written for once rules
  unsigned long dayOfMonth, weekOrdinal, dayMask;
};

TEST(EventTrigger, ReadsTextForms) {
  QTime const midnight;
  QDate const yesterday = Day(2024, 3, 4);  // the day before kNow
  // Stands for a date that Get must leave alone, which is the case for each rule here that is not
  // a once rule.
  QDate const none = Fields().date;
  unsigned long const u = kUntouched;
  // The word after the keyword is always taken as the time, and one that is no time counts as
  // midnight. So in "WEEKLY MON" the day is used up as the time and the mask stays 0, and a date
  // placed first in a once rule is lost. Weekly skips words it does not know, so "mon xyz Fri"
  // gives 0x22, but an ordinal needs its day in the very next word and takes just that one: "LAST
  // SUN SAT" gives 0x01.
  ReadCase const cases[] = {
      {"ONCE 08:30 2031-02-03", 1, QEventTrigger::Once, Time(8, 30), Day(2031, 2, 3), u, u, u},
      {"once 08:30", 1, QEventTrigger::Once, Time(8, 30), yesterday, u, u, u},
      {"ONCE", 1, QEventTrigger::Once, midnight, yesterday, u, u, u},
      {"ONCE 2031-02-03 08:30", 1, QEventTrigger::Once, midnight, yesterday, u, u, u},
      {"DAILY 23:59:59.99", 1, QEventTrigger::Daily, Time(23, 59, 59, 99), none, u, u, u},
      {"  Daily\t08:30   trailing words", 1, QEventTrigger::Daily, Time(8, 30), none, u, u, u},
      {"DAILY", 1, QEventTrigger::Daily, midnight, none, u, u, u},
      {"DAILY 25:00", 1, QEventTrigger::Daily, midnight, none, u, u, u},
      {"weekly 10:00 mon xyz Fri", 1, QEventTrigger::Weekly, Time(10, 0), none, u, u, 0x22},
      {"WEEKLY 10:00 SAT SAT sun", 1, QEventTrigger::Weekly, Time(10, 0), none, u, u, 0x41},
      {"WEEKLY 10:00", 1, QEventTrigger::Weekly, Time(10, 0), none, u, u, 0},
      {"WEEKLY MON", 1, QEventTrigger::Weekly, midnight, none, u, u, 0},
      {"MONTHLY 10:00 31", 1, QEventTrigger::Monthly, Time(10, 0), none, 31, u, u},
      {"MONTHLY 10:00 7th", 1, QEventTrigger::Monthly, Time(10, 0), none, 7, u, u},
      {"MONTHLY 10:00 40", 1, QEventTrigger::Monthly, Time(10, 0), none, 40, u, u},
      {"MONTHLY 10:00 lastday", 1, QEventTrigger::Monthly, Time(10, 0), none, 50, u, u},
      {"monthly 10:00 second wed", 1, QEventTrigger::Monthly, Time(10, 0), none, u, 2, 0x08},
      {"MONTHLY 10:00 LAST SUN SAT", 1, QEventTrigger::Monthly, Time(10, 0), none, u, 5, 0x01},
      {"MONTHLY 10:00 Fourth fri", 1, QEventTrigger::Monthly, Time(10, 0), none, u, 4, 0x20},
      // Not usable: no day named, nothing after the time, no day of the month.
      {"MONTHLY 10:00 FIRST", 0, {}, {}, none, u, u, u},
      {"MONTHLY 10:00 FIRST xyz MON", 0, {}, {}, none, u, u, u},
      {"MONTHLY 10:00", 0, {}, {}, none, u, u, u},
      {"MONTHLY 10:00 sometimes", 0, {}, {}, none, u, u, u},
      {"MONTHLY 10:00 0", 0, {}, {}, none, u, u, u},
      {"MONTHLY 10:00 -3", 0, {}, {}, none, u, u, u},
      {"MONTHLY 10:00 99999999999", 0, {}, {}, none, u, u, u},
      // No class keyword.
      {"YEARLY 10:00", 0, {}, {}, none, u, u, u},
      {"", 0, {}, {}, none, u, u, u},
      {" \t ", 0, {}, {}, none, u, u, u},
      {"10:00 DAILY", 0, {}, {}, none, u, u, u},
      {"DAILYX 10:00", 0, {}, {}, none, u, u, u},
      {"WEEK 10:00 MON", 0, {}, {}, none, u, u, u},
  };
  for (ReadCase const& c : cases) {
    SCOPED_TRACE(c.text);
    QEventTrigger trigger;
    // kNow is passed in so that the date filled in for a once rule without one is the fixed
    // 2024-03-04, whatever day the test runs.
    EXPECT_EQ(SetTriggerText(&trigger, c.text, kNow), c.valid);
    EXPECT_EQ(trigger.IsValid(), c.valid);
    Fields const f = GetFields(trigger);
    QString text = "untouched";
    EXPECT_EQ(trigger.Get(&text), c.valid);
    // A refused text must leave both forms of Get silent; there are no fields to compare after
    // that.
    if (!c.valid) {
      EXPECT_EQ(f.result, 0);
      EXPECT_EQ(text, "untouched");
      continue;
    }
    // The text comes back exactly as given.
    EXPECT_EQ(text.Str(), c.text);
    EXPECT_EQ(f.triggerClass, c.triggerClass);
    EXPECT_EQ(f.time, c.time);
    EXPECT_EQ(f.date, c.date);
    EXPECT_EQ(f.dayOfMonth, c.dayOfMonth);
    EXPECT_EQ(f.weekOrdinal, c.weekOrdinal);
    EXPECT_EQ(f.dayMask, c.dayMask);
  }
}

TEST(EventTrigger, ANewTextReplacesTheWholeRule) {
  // Unset as the class marks a text that has to be refused, and the loop picks its checks by it.
  struct Case {
    char const* name;
    std::function<void(QEventTrigger&)> before;
    char const* text;
    QEventTrigger::Class triggerClass;
    unsigned long dayOfMonth, weekOrdinal, dayMask;
  };
  unsigned long const u = kUntouched;
  // The first row would give 0x22 if the days of two texts were merged; 0x20 shows that Monday is
  // gone. The refused texts must not fall back on the earlier rule, even where its missing part,
  // such as the second Wednesday, could complete them.
  Case const cases[] = {
      {"weekly Monday, then Friday",
       [](QEventTrigger& t) { SetTriggerText(&t, "WEEKLY 10:00 MON", kNow); }, "WEEKLY 10:00 FRI",
       QEventTrigger::Weekly, u, u, 0x20},
      {"typed weekly, then a weekly text", [](QEventTrigger& t) { t.SetWeekly(0x7F, kT); },
       "WEEKLY 10:00 WED", QEventTrigger::Weekly, u, u, 0x08},
      {"nth weekday, then an ordinal without a day",
       [](QEventTrigger& t) { t.SetMonthly(2, 0x08, kT); }, "MONTHLY 10:00 THIRD",
       QEventTrigger::Unset, u, u, u},
      {"day of month, then nothing after the time", [](QEventTrigger& t) { t.SetMonthly(15, kT); },
       "MONTHLY 10:00", QEventTrigger::Unset, u, u, u},
      {"daily, then no keyword", [](QEventTrigger& t) { t.SetDaily(kT); }, "YEARLY 10:00",
       QEventTrigger::Unset, u, u, u},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    QEventTrigger trigger;
    c.before(trigger);
    int const valid = SetTriggerText(&trigger, c.text, kNow);
    Fields const f = GetFields(trigger);
    if (c.triggerClass == QEventTrigger::Unset) {
      EXPECT_EQ(valid, 0);
      EXPECT_EQ(f.result, 0);
      // As in a new trigger made at kNow: yesterday at midnight.
      EXPECT_EQ(trigger.GetFiringTime(), At(Day(2024, 3, 4), QTime()));
      continue;
    }
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(f.triggerClass, c.triggerClass);
    // The typed setters before used kT, so 10:00 can only have come from the new text.
    EXPECT_EQ(f.time, Time(10, 0));
    EXPECT_EQ(f.dayOfMonth, c.dayOfMonth);
    EXPECT_EQ(f.weekOrdinal, c.weekOrdinal);
    EXPECT_EQ(f.dayMask, c.dayMask);
  }
}

TEST(EventTrigger, CopiesTakeEveryFieldWithoutRecomputingOrListLinks) {
  QEventTrigger original;
  original.SetWeekly(0x22, kT);
  // This is a Monday at midnight, so the Monday and Friday rule fires later that same day, decades
  // before the present.
  QDateTime const r = At(1987, 6, 1, 0, 0);
  original.CalculateNextFiringTime(&r);  // a firing time that "now" would not give
  QEventTrigger neighbour;
  QObjectList list;
  // The triggers are local objects, so the list must not take charge of deleting them.
  list.SetOwnsElements(0);
  // Gives the original a successor, without which a copied link and a link left out would both be
  // null.
  list.AddItem(&original);
  list.AddItem(&neighbour);

  QEventTrigger byPointer(&original);
  QEventTrigger assigned;
  // The target of the assignment holds a different rule and time, so a field that the assignment
  // skipped would show up in the comparisons.
  assigned.SetDaily(Time(1, 0));
  assigned = original;
  for (QEventTrigger const* copy : {&byPointer, &assigned}) {
    EXPECT_EQ(copy->Next(), nullptr);
    EXPECT_EQ(copy->IsValid(), 1);
    EXPECT_EQ(copy->GetFiringTime(), original.GetFiringTime());
    EXPECT_EQ(copy->GetEditorLink(), original.GetEditorLink());
    QString a, b;
    copy->Get(&a);
    original.Get(&b);
    EXPECT_EQ(a, b);
    Fields const fc = GetFields(*copy);
    Fields const fo = GetFields(original);
    EXPECT_EQ(fc.triggerClass, fo.triggerClass);
    EXPECT_EQ(fc.dayMask, fo.dayMask);
    EXPECT_EQ(fc.time, fo.time);
  }
  // Copying must not disturb the list the source is in.
  EXPECT_EQ(original.Next(), &neighbour);
  // Clears the list while both of its elements still exist.
  list.Empty();
}

}  // namespace
