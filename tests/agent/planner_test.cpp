// The planner's decisions one at a time, as tables: an event, its journal
// and the instant in, the plan out. (The loop that acts on the plans runs on
// a virtual clock in agent_loop_test.cpp.)
#include "agent/planner.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "agent/event_identity.h"
#include "tests/agent/utc_rules.h"
#include "zones/zone.h"
#include "zones/zoned_firing.h"

namespace {

using kjobs::ActionKind;
using kjobs::EventJournal;
using kjobs::EventPlan;
using kjobs::UnixTime;
using kjobs::PlannedEvent;
using kjobs::PlanOptions;
using kjobs::RunRecord;
using kjobs::RunState;
using kjobs_test::At;
using kjobs_test::Text;
using kjobs_test::UtcRules;

constexpr UnixTime kHour = 3600;
constexpr UnixTime kDay = 86400;

PlannedEvent Event(unsigned long number, std::vector<std::string> const& rules,
                   std::string const& session = "Weekly") {
  PlannedEvent event;
  event.number = number;
  event.identity = kjobs::EventIdentity({session});
  event.rule = kjobs::EventRule(rules, true, "UTC");
  event.nextFiring = UtcRules(rules);
  return event;
}

// A journal that has seen the event since since, with runs.
EventJournal Seen(PlannedEvent const& event, UnixTime since, std::vector<RunRecord> runs = {}) {
  EventJournal journal;
  journal.known = true;
  journal.identity = event.identity;
  journal.rule = event.rule;
  journal.since = since;
  journal.runs = std::move(runs);
  return journal;
}

RunRecord Entry(UnixTime scheduled, RunState state, int attempt = 1) {
  RunRecord record;
  record.scheduled = scheduled;
  record.state = state;
  record.attempt = attempt;
  record.key = kjobs::EntryKey(scheduled, attempt);
  return record;
}

// A firing at most the grace late runs on time; one second more is missed.
TEST(PlannerTest, TheGraceEndsAtItsLastSecond) {
  PlannedEvent const event = Event(1, {"DAILY 02:30:00"});
  UnixTime const firing = At("2026-03-10 02:30:00");
  struct Case {
    UnixTime late;
    bool catchUp;
    ActionKind kind;
    bool asCatchUp;
  } const cases[] = {
      {0, true, ActionKind::kRun, false},
      {60, true, ActionKind::kRun, false},
      {61, true, ActionKind::kRun, true},
      {60, false, ActionKind::kRun, false},
      {61, false, ActionKind::kRecordMissed, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.late) + (c.catchUp ? "s late" : "s late, --missed skip"));
    PlanOptions options;
    options.catchUp = c.catchUp;
    EventPlan const plan =
        kjobs::PlanEvent(event, Seen(event, firing - kDay), firing + c.late, options);
    ASSERT_EQ(plan.actions.size(), 1u);
    EXPECT_EQ(plan.actions[0].kind, c.kind);
    EXPECT_EQ(plan.actions[0].scheduled, firing);
    EXPECT_EQ(plan.actions[0].catchUp, c.asCatchUp);
    EXPECT_EQ(plan.actions[0].missed, c.asCatchUp || c.kind == ActionKind::kRecordMissed ? 1 : 0);
  }
}

// While a run is live (ours, or another agent's that may die), the event is
// looked at again within the recheck, whatever its next firing.
TEST(PlannerTest, ALiveRunIsLookedAtAgainSoon) {
  PlannedEvent const event = Event(1, {"DAILY 02:30:00"});
  UnixTime const firing = At("2026-03-10 02:30:00");
  struct Case {
    char const* name;
    std::vector<RunRecord> runs;
    UnixTime wake;
  } const cases[] = {
      {"running", {Entry(firing, RunState::kRunning)}, firing + 10 + 5},
      {"ended", {Entry(firing, RunState::kSucceeded)}, firing + kDay},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    EventPlan const plan =
        kjobs::PlanEvent(event, Seen(event, firing - kDay, c.runs), firing + 10, PlanOptions());
    EXPECT_TRUE(plan.actions.empty());
    ASSERT_TRUE(plan.wake.has_value());
    EXPECT_EQ(*plan.wake, c.wake);
  }
}

// Firings are owed from when kjobs wrote the event, when that is known;
// else, and for a change that was no edit of the event (its zone), from when
// the planner first sees its rule.
TEST(PlannerTest, AnEventOwesFromItsRecordedChange) {
  PlannedEvent event = Event(1, {"DAILY 02:30:00"});
  UnixTime const firing = At("2026-03-10 02:30:00");
  UnixTime const now = firing + 30;
  EventJournal oldRule = Seen(event, firing - 2 * kDay);
  oldRule.rule = kjobs::EventRule({"DAILY 05:00:00"}, true, "UTC");
  EventJournal otherEvent = oldRule;
  otherEvent.identity = kjobs::EventIdentity({"Offsite"});
  struct Case {
    char const* name;
    EventJournal journal;
    std::optional<UnixTime> changedAt;
    UnixTime since;
  } const cases[] = {
      {"new, no record", EventJournal(), std::nullopt, now},
      {"new, written before the firing", EventJournal(), firing - 60, firing - 60},
      {"new, written ahead of now (another machine's clock)", EventJournal(), now + 10, now},
      {"its rule edited after the journal began", oldRule, firing - 60, firing - 60},
      {"its rule changed, the record older than the journal (a zone set)", oldRule,
       firing - 3 * kDay, now},
      {"another event of its number", otherEvent, firing - 3 * kDay, firing - 3 * kDay},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    event.changedAt = c.changedAt;
    EventPlan const plan = kjobs::PlanEvent(event, c.journal, now, PlanOptions());
    EXPECT_TRUE(plan.renew);
    EXPECT_EQ(plan.since, c.since);
    EXPECT_EQ(plan.actions.size(), c.since < firing ? 1u : 0u);
  }
}

TEST(PlannerTest, ADenseRuleOverYearsOfDowntimeIsOneCatchUpOfItsLatestFiring) {
  PlannedEvent const event = Event(1, {"DAILY 00:00:00"});
  PlanOptions options;
  options.maxCounted = 1000;
  UnixTime const last = At("2020-01-01 00:00:00");
  EventPlan const plan = kjobs::PlanEvent(
      event, Seen(event, last - 10, {Entry(last, RunState::kSucceeded)}),
      At("2026-03-05 12:00:00"), options);
  ASSERT_EQ(plan.actions.size(), 1u);
  EXPECT_TRUE(plan.actions[0].catchUp);
  EXPECT_EQ(plan.actions[0].scheduled, At("2026-03-05 00:00:00"));
  EXPECT_EQ(plan.actions[0].missed, 1000);
}

TEST(PlannerTest, EntryKeysNameTheFiringInUtcAndItsAttempt) {
  EXPECT_EQ(kjobs::EntryKey(At("2026-03-29 01:00:00"), 1), "20260329T010000Z");
  EXPECT_EQ(kjobs::EntryKey(At("2026-03-29 01:00:00"), 3), "20260329T010000Z#3");
  EXPECT_EQ(kjobs::ManualEntryKey(0, "ab12"), "run-19700101T000000Z-ab12");
  for (RunState state : {RunState::kRunning, RunState::kSucceeded, RunState::kFailed,
                         RunState::kInterrupted, RunState::kSkipped, RunState::kMissed}) {
    RunState back = RunState::kRunning;
    ASSERT_TRUE(kjobs::RunStateFromName(kjobs::RunStateName(state), &back));
    EXPECT_EQ(back, state);
  }
}

}  // namespace
