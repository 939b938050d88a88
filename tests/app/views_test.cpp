// The views over every store: the agenda's merge (instant order, one firing
// per event and instant, the bound of until, inactive events left out) and
// the sessions that events name but the profile no longer stores, one
// event's row read alone, and kjobs' own rows of every event read at once
// against a read of each.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "agent/agent_schedule.h"
#include "agent/event_placement.h"
#include "agent/held_starts.h"
#include "agent/run_controls.h"
#include "agent/run_policy_store.h"
#include "app/agenda.h"
#include "app/event_edits.h"
#include "app/events_view.h"
#include "app/run_control_edits.h"
#include "app/session_edits.h"
#include "tests/app/app_stores.h"

namespace kjobs {
namespace {

// 2026-01-05 00:00:00 UTC, a Monday.
Instant const kMonday = InstantFromUnixSeconds(1767571200);

// The division drops what is left of an hour. The agenda tests use rules on the full hour, so
// nothing is lost: 06:00 on Monday is 6 and 06:00 on Tuesday is 30.
std::int64_t HoursAfterMonday(Instant instant) {
  return (UnixSeconds(instant) - UnixSeconds(kMonday)) / 3600;
}

class ViewsTest : public AppStoreTest {
 protected:
  // Only the sessions are made here. Each test makes its own events and counts on their numbers
  // starting at 1.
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
    // A failed Open is recorded with EXPECT, as ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(agenda.Open(store(), Zone(), kMonday, until).ok());
    std::vector<std::pair<std::int64_t, unsigned long>> firings;
    AgendaFiring next;
    // The size is checked first, so Next is not asked for a firing beyond count. A schedule that
    // runs out earlier gives a shorter list.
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
  // Were this event not left out, its firing at hour 1 would come first in the list below.
  unsigned long const inactive = MakeEvent({"A"}, {"DAILY 01:00:00"});
  EventEditResult result;
  EventChange off;
  off.active = false;
  ASSERT_TRUE(ChangeEvent(store(), inactive, off, &result).ok());

  using Firing = std::pair<std::int64_t, unsigned long>;
  // Both events are due at hour 6 and come in the order of their numbers. Event 2 is there once,
  // although its weekly and its daily rule both fire then. Tuesday follows with 24 + 6 = 30, where
  // only the daily rule of event 2 is due, and 24 + 18 = 42.
  EXPECT_EQ(Firings(6), (std::vector<Firing>{{6, 1}, {6, 2}, {18, 1}, {30, 1}, {30, 2}, {42, 1}}));
  // until is inclusive; nothing after it, whatever the count.
  EXPECT_EQ(Firings(100, kMonday + std::chrono::hours(30)),
            (std::vector<Firing>{{6, 1}, {6, 2}, {18, 1}, {30, 1}, {30, 2}}));
  Agenda agenda;
  ASSERT_TRUE(agenda.Open(store(), Zone(), kMonday).ok());
  // The count is of events and not of rules: the two active ones have four rules between them.
  EXPECT_EQ(agenda.ActiveEvents(), 2u);
}

TEST_P(ViewsTest, AnEmptyOrInactiveScheduleHasNoFirings) {
  // Firings also expects Open to succeed, so a schedule without events is an empty agenda and not
  // an error.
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
  // The row keeps the names as the event has them, with the deleted one still among them.
  // missingSessions repeats that name in the event's spelling, "A", though the delete was typed as
  // "a".
  EXPECT_EQ(rows[0].sessions, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(rows[0].missingSessions, (std::vector<std::string>{"A"}));
  EXPECT_TRUE(rows[1].missingSessions.empty());
  ASSERT_TRUE(rows[0].next);
  EXPECT_EQ(HoursAfterMonday(rows[0].next->instant), 6);
  EventRow one;
  ASSERT_TRUE(ReadEvent(store(), Zone(), kMonday, 2, &one).ok());
  EXPECT_EQ(one.number, 2u);
  EXPECT_EQ(one.sessions, (std::vector<std::string>{"B"}));
  // The schedule holds events 1 and 2, so 3 is the first number without one.
  AppStatus const none = ReadEvent(store(), Zone(), kMonday, 3, &one);
  EXPECT_EQ(none.code, AppCode::kNotFound);
  EXPECT_EQ(none.subject, AppSubject::kEvent);

  Agenda agenda;
  ASSERT_TRUE(agenda.Open(store(), Zone(), kMonday).ok());
  AgendaFiring next;
  // An event whose session is gone still has its firings listed, with the session marked as
  // missing.
  ASSERT_TRUE(agenda.Next(&next));
  EXPECT_EQ(next.event, 1u);
  EXPECT_EQ(next.missingSessions, (std::vector<std::string>{"A"}));
  ASSERT_TRUE(agenda.Next(&next));
  // The same AgendaFiring is filled again for event 2, so this also checks that the missing names
  // of event 1 do not stay in it.
  EXPECT_TRUE(next.missingSessions.empty());
}

// Random run policies, run controls, pins and held starts on some events
// (and rows of numbers the schedule does not hold, and children of names
// that are no event number): the reads of every event's rows at once, and
// the views made from them, give what reading each event's rows on its own
// gives.
TEST_P(ViewsTest, EveryEventsOwnRowsReadAtOnceAreWhatAReadOfEachGives) {
  constexpr unsigned long kEvents = 9;
  for (unsigned long i = 0; i < kEvents; ++i) MakeEvent({i % 2 == 0 ? "A" : "B"}, {"HOURLY 00:15"});
  // The seed comes from the length of the store's name, and the standard fixes the numbers this
  // generator gives, so a failure comes back with the same rows on the next run.
  std::mt19937 random(GetParam().name.size() * 104729u);
  unsigned long context = 0;
  store()->GetContext(&context);
  UnixTime const base = UnixSeconds(kMonday);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The numbers 1 to 9 are events, while 10 and 11 have rows but no event. 0 gets random run
    // controls only; its policy, placement and held starts are written with their default values.
    for (unsigned long number = 0; number <= kEvents + 2; ++number) {
      RunPolicy policy;
      if (number != 0 && random() % 2 == 0) {
        policy.jitter = static_cast<Seconds>(random() % 3) * 600;
        policy.retries = static_cast<int>(random() % 3);
        // The window starts at a multiple of 60 from 0 to 1320, so its start is below its end of
        // 1380 whatever is drawn.
        if (random() % 3 == 0) policy.window = DailyWindow{60 * static_cast<int>(random() % 23), 60 * 23};
      }
      // Default values are written as well as random ones, here and below, so a later round also
      // goes over rows that had other content in the round before.
      ASSERT_EQ(WriteRunPolicy(store(), number, policy), kProfileOk);
      RunControls controls;
      if (random() % 2 == 0) {
        // 900 seconds is 00:15, the time in the events' rule. The skip falls on one of 00:15 to
        // 03:15 and the postponed start on one of 01:15 to 04:15, so one instant can get both.
        // 90000 seconds is 01:00 on the next day.
        controls.skips.insert(base + 900 + 3600 * static_cast<UnixTime>(random() % 4));
        controls.postpones[base + 4500 + 3600 * static_cast<UnixTime>(random() % 4)] = base + 90000;
        if (random() % 3 == 0) controls.pause = Pause{base + 3600 * 5, base + 3600 * 7, "why", {}, false};
      }
      ASSERT_EQ(WriteRunControls(store(), number, controls), kProfileOk);
      EventPlacement placement;
      if (number != 0 && random() % 2 == 0) {
        placement.on = random() % 2 == 0 ? "host-a" : "pool:nightly";
        placement.priority = static_cast<long>(random() % 5);
      }
      ASSERT_EQ(WritePlacement(store(), number, placement), kProfileOk);
      HeldStarts held;
      if (number != 0 && random() % 3 == 0) {
        HeldStart one;
        one.start.action.scheduled = base + 900;
        one.start.action.key = EntryKey(base + 900, 1);
        one.start.at = base + 1800;
        if (random() % 2 == 0) {
          one.waitingSince = base + 1000;
          one.waitingFor = "network";
        }
        // The map is keyed by the action's own key, so the two have to agree.
        held[one.start.action.key] = one;
      }
      ASSERT_EQ(WriteHeldStarts(store(), context, number, held), kProfileOk);
    }
    // Rows under names no event has: another host's, or damaged.
    for (char const* section : {"kjobs\tRun Policy\t07", "kjobs\tPlacement\tx1",
                                "kjobs\tRun Policy\t99999999999999999999999"}) {
      // Read carelessly, "07" would pass for event 7 and change its row in the reads of every
      // event, while a read of event 7 alone would not see it. "x1" is no number, and the long run
      // of digits does not fit into an unsigned long. Each section gets a policy value and a
      // placement value, whichever kind its name is of.
      ASSERT_EQ(store()->PutString(section, "Jitter", "1h", context), kProfileOk);
      ASSERT_EQ(store()->PutString(section, "On", "host-b", context), kProfileOk);
    }
    ASSERT_EQ(store()->Flush(), kProfileOk);

    std::map<unsigned long, RunPolicy> policies;
    std::map<unsigned long, RunControls> controls;
    std::map<unsigned long, EventPlacement> placements;
    std::map<unsigned long, HeldStarts> held;
    ASSERT_EQ(ReadRunPolicies(store(), &policies), kProfileOk);
    ASSERT_EQ(ReadEveryRunControls(store(), &controls), kProfileOk);
    ASSERT_EQ(ReadPlacements(store(), &placements), kProfileOk);
    ASSERT_EQ(ReadEveryHeldStarts(store(), &held), kProfileOk);
    // The loop goes one number past the last one written. 12 has no rows at all, so both ways of
    // reading must give the default there.
    for (unsigned long number = 0; number <= kEvents + 3; ++number) {
      SCOPED_TRACE(number);
      // A number that the map does not hold stands for the default value, as in a read of that
      // number alone. decay_t takes the const and the reference off the parameter's type, without
      // which mapped_type could not be named.
      auto found = [number](auto const& map) {
        auto const it = map.find(number);
        return it != map.end() ? it->second : typename std::decay_t<decltype(map)>::mapped_type();
      };
      EXPECT_TRUE(found(policies) == ReadRunPolicy(store(), number));
      EXPECT_TRUE(found(controls) == ReadRunControls(store(), number));
      EXPECT_TRUE(found(placements) == ReadPlacement(store(), number));
      EXPECT_TRUE(found(held) == ReadHeldStarts(store(), number));
    }

    std::vector<EventRow> rows;
    ASSERT_TRUE(ReadEvents(store(), Zone(), kMonday, &rows).ok());
    // The rows of 0, 10 and 11 must not turn into events of the view.
    ASSERT_EQ(rows.size(), kEvents);
    RunControls const all = ReadRunControls(store(), kAllEvents);
    for (EventRow const& row : rows) {
      SCOPED_TRACE(row.number);
      EXPECT_TRUE(row.policy == ReadRunPolicy(store(), row.number));
      // The view shows what is still ahead of the instant it was asked about, so the controls read
      // alone go through ControlsAhead with the same instant before they are compared.
      EXPECT_TRUE(row.controls == ControlsAhead(ReadRunControls(store(), row.number), base));
      EXPECT_TRUE(row.placement == ReadPlacement(store(), row.number));
      EXPECT_EQ(row.allPause, ControlsAhead(all, base).pause);
    }

    AgentSchedule schedule;
    ASSERT_EQ(ReadAgentSchedule(store(), AgentZone(), &schedule), kProfileOk);
    ASSERT_EQ(schedule.events.size(), kEvents);
    for (AgentEvent const& event : schedule.events) {
      unsigned long const number = event.planned.number;
      SCOPED_TRACE(number);
      // The agent's schedule has the defaults filled into each policy, whereas the event rows
      // above show the policy as it is stored. Its controls are compared whole, without
      // ControlsAhead.
      EXPECT_TRUE(event.policy == WithDefaults(ReadRunPolicy(store(), number),
                                               ReadPolicyDefaults(store())));
      EXPECT_TRUE(event.controls == ReadRunControls(store(), number));
      EXPECT_TRUE(event.placement == ReadPlacement(store(), number));
    }

    Agenda agenda;
    ASSERT_TRUE(agenda.Open(store(), Zone(), kMonday).ok());
    AgendaFiring next;
    // With nine events due once an hour, 60 firings reach into the seventh hour, which is past the
    // last instant that a skip or a postponed start is drawn for.
    for (int shown = 0; shown < 60 && agenda.Next(&next); ++shown) {
      SCOPED_TRACE(shown);
      UnixTime const at = UnixSeconds(next.firing.instant);
      RunControls const own = ReadRunControls(store(), next.event);
      EXPECT_EQ(next.on, ReadPlacement(store(), next.event).on);
      EXPECT_EQ(next.skipped, own.skips.count(at) != 0);
      EXPECT_EQ(next.postponed, own.postpones.count(at) != 0);
      bool paused = false;
      // A firing is paused by its own event's pause or by the one for all events. Either counts
      // only if it is active at that instant and began no later. The loop goes over pointers, so
      // neither optional is copied.
      for (std::optional<Pause> const* pause : {&own.pause, &all.pause}) {
        if (*pause && (*pause)->ActiveAt(at) && (*pause)->since <= at) paused = true;
      }
      EXPECT_EQ(next.paused, paused);
      // A postponed firing or a policy other than the default may have a planned start, so its
      // absence is expected only where neither applies.
      if (!next.postponed && ReadRunPolicy(store(), next.event) == RunPolicy()) {
        EXPECT_FALSE(next.plannedStart);  // the default policy moves no start
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, ViewsTest, ::testing::ValuesIn(AllStores()),
                         [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace kjobs
