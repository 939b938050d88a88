// The views over every store: the agenda's merge (instant order, one firing
// per event and instant, the bound of until, inactive events left out) and
// the sessions that events name but the profile no longer stores, and one
// event's row read alone.
#include <gtest/gtest.h>

#include "app/agenda.h"
#include "app/event_edits.h"
#include "app/events_view.h"
#include "app/session_edits.h"
#include "tests/app/app_stores.h"

namespace kjobs {
namespace {

// 2026-01-05 00:00:00 UTC, a Monday.
Instant const kMonday = InstantFromUnixSeconds(1767571200);

std::int64_t HoursAfterMonday(Instant instant) {
  return (UnixSeconds(instant) - UnixSeconds(kMonday)) / 3600;
}

class ViewsTest : public AppStoreTest {
 protected:
  void SetUp() override {
    AppStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    MakeSession("A");
    MakeSession("B");
  }

  // (hours after kMonday, event) of the agenda's first count firings.
  std::vector<std::pair<std::int64_t, unsigned long>> Firings(
      std::size_t count, std::optional<Instant> until = std::nullopt) {
    Agenda agenda;
    EXPECT_TRUE(agenda.Open(store(), Zone(), kMonday, until).ok());
    std::vector<std::pair<std::int64_t, unsigned long>> firings;
    AgendaFiring next;
    while (firings.size() < count && agenda.Next(&next)) {
      firings.emplace_back(HoursAfterMonday(next.firing.instant), next.event);
    }
    return firings;
  }
};

TEST_P(ViewsTest, TheAgendaMergesEveryTriggerInInstantOrder) {
  MakeEvent({"A"}, {"DAILY 06:00:00", "DAILY 18:00:00"});
  // Two rules at one instant on Mondays: that firing comes once.
  MakeEvent({"B"}, {"WEEKLY 06:00:00 MON", "DAILY 06:00:00"});
  unsigned long const inactive = MakeEvent({"A"}, {"DAILY 01:00:00"});
  EventEditResult result;
  EventChange off;
  off.active = false;
  ASSERT_TRUE(ChangeEvent(store(), inactive, off, &result).ok());

  using Firing = std::pair<std::int64_t, unsigned long>;
  EXPECT_EQ(Firings(6), (std::vector<Firing>{{6, 1}, {6, 2}, {18, 1}, {30, 1}, {30, 2}, {42, 1}}));
  // until is inclusive; nothing after it, whatever the count.
  EXPECT_EQ(Firings(100, kMonday + std::chrono::hours(30)),
            (std::vector<Firing>{{6, 1}, {6, 2}, {18, 1}, {30, 1}, {30, 2}}));
  Agenda agenda;
  ASSERT_TRUE(agenda.Open(store(), Zone(), kMonday).ok());
  EXPECT_EQ(agenda.ActiveEvents(), 2u);
}

TEST_P(ViewsTest, AnEmptyOrInactiveScheduleHasNoFirings) {
  EXPECT_TRUE(Firings(10).empty());
  unsigned long const only = MakeEvent({"A"}, {"DAILY 06:00:00"});
  EventEditResult result;
  EventChange off;
  off.active = false;
  ASSERT_TRUE(ChangeEvent(store(), only, off, &result).ok());
  Agenda agenda;
  ASSERT_TRUE(agenda.Open(store(), Zone(), kMonday).ok());
  AgendaFiring next;
  EXPECT_FALSE(agenda.Next(&next));
  EXPECT_EQ(agenda.ActiveEvents(), 0u);
}

TEST_P(ViewsTest, EventsNamingADeletedSessionShowItAsMissing) {
  MakeEvent({"A", "B"}, {"DAILY 06:00:00"});
  MakeEvent({"B"}, {"DAILY 07:00:00"});
  std::vector<unsigned long> naming;
  ASSERT_TRUE(DeleteSession(store(), "a", true, &naming).ok());  // names ignore case
  std::vector<EventRow> rows;
  ASSERT_TRUE(ReadEvents(store(), Zone(), kMonday, &rows).ok());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].sessions, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(rows[0].missingSessions, (std::vector<std::string>{"A"}));
  EXPECT_TRUE(rows[1].missingSessions.empty());
  ASSERT_TRUE(rows[0].next);
  EXPECT_EQ(HoursAfterMonday(rows[0].next->instant), 6);
  EventRow one;
  ASSERT_TRUE(ReadEvent(store(), Zone(), kMonday, 2, &one).ok());
  EXPECT_EQ(one.number, 2u);
  EXPECT_EQ(one.sessions, (std::vector<std::string>{"B"}));
  AppStatus const none = ReadEvent(store(), Zone(), kMonday, 3, &one);
  EXPECT_EQ(none.code, AppCode::kNotFound);
  EXPECT_EQ(none.subject, AppSubject::kEvent);

  Agenda agenda;
  ASSERT_TRUE(agenda.Open(store(), Zone(), kMonday).ok());
  AgendaFiring next;
  ASSERT_TRUE(agenda.Next(&next));
  EXPECT_EQ(next.event, 1u);
  EXPECT_EQ(next.missingSessions, (std::vector<std::string>{"A"}));
  ASSERT_TRUE(agenda.Next(&next));
  EXPECT_TRUE(next.missingSessions.empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, ViewsTest, ::testing::ValuesIn(AllStores()),
                         [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace kjobs
