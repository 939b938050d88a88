// The calendar of a run of days over every store: firings on the day their
// wall clock shows, the spring gap and the autumn fold of Europe/Berlin,
// the clock change's day, one firing per event and instant, inactive events
// and events without a firing in the range left out, the bound a day lists,
// and the marks of the run controls; and the days a month or a week names.
#include <algorithm>

#include <gtest/gtest.h>

#include "app/calendar.h"
#include "app/event_edits.h"
#include "app/run_control_edits.h"
#include "tests/app/app_stores.h"

namespace kjobs {
namespace {

QDate Day(int year, int month, int day) {
  QDate date;
  date.SetDate(year, month, day);
  return date;
}

class CalendarTest : public AppStoreTest {
 protected:
  void SetUp() override {
    AppStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    MakeSession("A");
    MakeSession("B");
    std::string error;
    ASSERT_TRUE(Zone::Load("Europe/Berlin", &berlin_, &error)) << error;
  }

  CalendarRange Read(QDate const& first, int days, std::size_t perDay = 100) {
    CalendarRange range;
    EXPECT_TRUE(ReadCalendar(store(), berlin_, first, days, perDay, &range).ok());
    return range;
  }

  Zone berlin_;
};

TEST_P(CalendarTest, TheSpringGapMovesAFiringOnItsOwnDay) {
  unsigned long const nightly = MakeEvent({"A"}, {"DAILY 02:30:00"});
  CalendarRange const march = Read(Day(2027, 3, 1), 31);
  ASSERT_EQ(march.days.size(), 31u);
  EXPECT_EQ(march.firings, 31u);
  for (CalendarDay const& day : march.days) {
    ASSERT_EQ(day.count, 1u) << day.date.GetDay();
    EXPECT_EQ(day.firings[0].event, nightly);
    EXPECT_EQ(day.firings[0].firing.wall.date, day.date);
    EXPECT_EQ(day.change.has_value(), day.date.GetDay() == 28) << day.date.GetDay();
  }
  CalendarDay const& change = march.days[27];
  ZonedFiring const& moved = change.firings[0].firing;
  EXPECT_EQ(moved.mark, WallMark::kGap);
  EXPECT_EQ(moved.wall.time.GetHours(), 3);
  EXPECT_EQ(moved.wall.time.GetMinutes(), 0);
  EXPECT_EQ(moved.ruleWall.time.GetHours(), 2);
  EXPECT_EQ(moved.abbreviation, "CEST");
  EXPECT_EQ(change.moved, 1u);
  EXPECT_EQ(change.change->before.abbreviation, "CET");
  EXPECT_EQ(change.change->after.abbreviation, "CEST");
  EXPECT_EQ(march.days[26].firings[0].firing.mark, WallMark::kNone);
  EXPECT_EQ(march.days[26].moved, 0u);
}

TEST_P(CalendarTest, TheAutumnFoldFiresOnceAtTheFirstOfTheTwo) {
  MakeEvent({"A"}, {"DAILY 02:30:00"});
  CalendarRange const week = Read(Day(2027, 10, 25), 7);
  CalendarDay const& sunday = week.days[6];
  EXPECT_EQ(sunday.date, Day(2027, 10, 31));
  ASSERT_EQ(sunday.count, 1u);
  EXPECT_EQ(sunday.firings[0].firing.mark, WallMark::kFold);
  EXPECT_EQ(sunday.firings[0].firing.abbreviation, "CEST");
  EXPECT_EQ(sunday.moved, 0u);  // a fold moves nothing
  ASSERT_TRUE(sunday.change);
  EXPECT_EQ(sunday.change->after.abbreviation, "CET");
  EXPECT_EQ(week.firings, 7u);
}

TEST_P(CalendarTest, EachEventFiresOnceAnInstantAndADayListsItsFirst) {
  // Two rules at one instant on Mondays: one firing there.
  unsigned long const both = MakeEvent({"A"}, {"WEEKLY 06:00:00 MON", "DAILY 06:00:00"});
  unsigned long const later = MakeEvent({"B"}, {"DAILY 07:00:00"});
  unsigned long const earlier = MakeEvent({"B"}, {"DAILY 05:00:00"});
  unsigned long const off = MakeEvent({"A"}, {"DAILY 04:00:00"});
  EventEditResult result;
  EventChange inactive;
  inactive.active = false;
  ASSERT_TRUE(ChangeEvent(store(), off, inactive, &result).ok());
  MakeEvent({"A"}, {"ONCE 09:00:00 2027-06-01"});  // outside the range

  CalendarRange const week = Read(Day(2027, 1, 4), 7, 2);  // Monday 4 January
  EXPECT_EQ(week.firings, 21u);
  for (CalendarDay const& day : week.days) {
    EXPECT_EQ(day.count, 3u);
    ASSERT_EQ(day.firings.size(), 2u);
    EXPECT_EQ(day.firings[0].event, earlier);
    EXPECT_EQ(day.firings[1].event, both);
  }
  // Three events fire; the two a day lists are named, with their sessions.
  EXPECT_EQ(week.firing, 3u);
  std::vector<unsigned long> events;
  for (CalendarEvent const& event : week.events) events.push_back(event.number);
  EXPECT_EQ(events, (std::vector<unsigned long>{both, earlier}));
  EXPECT_EQ(week.events[1].sessions, (std::vector<std::string>{"B"}));
  std::vector<CalendarEvent> const all = Read(Day(2027, 1, 4), 7).events;
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].number, later);
  EXPECT_EQ(Read(Day(2027, 1, 4), 1, 0).days[0].firings.size(), 0u);
  EXPECT_EQ(Read(Day(2027, 1, 4), 1, 0).days[0].count, 3u);
}

// The run controls on the days: a skipped firing, a postponed one with its
// new start, the firings inside a pause of the event and inside a pause of
// every event; the others unmarked.
TEST_P(CalendarTest, SkippedPostponedAndPausedFiringsAreMarked) {
  unsigned long const nightly = MakeEvent({"A"}, {"DAILY 02:00:00"});  // 00:00 UTC in May
  unsigned long const early = MakeEvent({"B"}, {"DAILY 05:00:00"});    // 03:00 UTC
  AgentZone zone;
  std::string error;
  ASSERT_TRUE(AgentZone::Resolve("Europe/Berlin", store(), &zone, &error)) << error;
  UnixTime const may1 = 1809129600;  // 2027-05-01 00:00 UTC
  UnixTime const day = 86400;
  RunControlResult result;
  ASSERT_TRUE(SkipFiring(store(), zone, nightly, may1 + 2 * day, may1, &result).ok());
  Postponement later;
  later.at = may1 + 3 * day;
  later.by = 3600;
  ASSERT_TRUE(PostponeFiring(store(), zone, nightly, later, may1, &result).ok());
  // The early event paused from midday of the 4th to the 6th, every event on the 8th.
  ASSERT_TRUE(PauseEvent(store(), early, may1 + 5 * day, "", may1 + 3 * day + day / 2, &result).ok());
  ASSERT_TRUE(PauseEvent(store(), kAllEvents, may1 + 8 * day, "", may1 + 7 * day, &result).ok());

  CalendarRange const may = Read(Day(2027, 5, 1), 10);
  struct Expected {
    int day;
    unsigned long event;
    bool skipped, paused;
    std::optional<UnixTime> postponedTo;
  };
  Expected const cases[] = {
      {2, nightly, false, false, std::nullopt},         {3, nightly, true, false, std::nullopt},
      {4, nightly, false, false, may1 + 3 * day + 3600}, {4, early, false, false, std::nullopt},
      {5, early, false, true, std::nullopt},            {6, early, false, false, std::nullopt},
      {8, nightly, false, true, std::nullopt},          {8, early, false, true, std::nullopt},
      {9, nightly, false, false, std::nullopt},
  };
  for (Expected const& c : cases) {
    CalendarDay const& shown = may.days[static_cast<std::size_t>(c.day - 1)];
    auto firing = std::find_if(shown.firings.begin(), shown.firings.end(),
                               [&c](CalendarFiring const& f) { return f.event == c.event; });
    ASSERT_NE(firing, shown.firings.end()) << c.day << " " << c.event;
    EXPECT_EQ(firing->skipped, c.skipped) << c.day << " " << c.event;
    EXPECT_EQ(firing->paused, c.paused) << c.day << " " << c.event;
    std::optional<UnixTime> const to =
        firing->postponedTo ? std::optional<UnixTime>(UnixSeconds(*firing->postponedTo)) : std::nullopt;
    EXPECT_EQ(to, c.postponedTo) << c.day << " " << c.event;
  }
}

// A week runs Monday to Sunday whatever its day; a month has its own
// length; without either, the month is now's in the zone, not in UTC.
TEST(CalendarSpanTest, AWeekOrAMonthNamesItsDays) {
  Zone berlin;
  std::string error;
  ASSERT_TRUE(Zone::Load("Europe/Berlin", &berlin, &error)) << error;
  Instant const lateMarchUtc = InstantFromUnixSeconds(1806535800);  // 2027-03-31 23:30 UTC
  struct Case {
    char const* month;
    char const* week;
    bool ok;
    QDate first;
    int days;
  };
  Case const kCases[] = {
      {"", "2027-03-31", true, Day(2027, 3, 29), 7},
      {"", "2027-04-04", true, Day(2027, 3, 29), 7},
      {"2027-02", "", true, Day(2027, 2, 1), 28},
      {"2028-02", "", true, Day(2028, 2, 1), 29},
      {"", "", true, Day(2027, 4, 1), 30},
      {"2027-13", "", false, QDate(), 0},
      {"2027-2", "", false, QDate(), 0},
      {"", "next week", false, QDate(), 0},
  };
  for (Case const& c : kCases) {
    QDate first;
    int days = 0;
    AppStatus const status = CalendarSpan(c.month, c.week, berlin, lateMarchUtc, &first, &days);
    EXPECT_EQ(status.ok(), c.ok) << c.month << c.week;
    if (!c.ok) continue;
    EXPECT_EQ(first.GetSerialDay(), c.first.GetSerialDay()) << c.month << c.week;
    EXPECT_EQ(days, c.days) << c.month << c.week;
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, CalendarTest, ::testing::ValuesIn(AllStores()),
                         [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace kjobs
