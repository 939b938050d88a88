// The planner on a virtual clock: a model agent that plans every event at
// each instant the plans ask for, does what they say on a journal in memory,
// and records each run, while the test switches it off, suspends it, sets
// its clock back or edits the schedule.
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

struct StartedRun {
  unsigned long event;
  UnixTime scheduled;
  UnixTime started;
  bool catchUp;
  long missed;
};

// The model agent. Runs last runLength; a run still going when the agent
// goes down is left "running", as a killed agent leaves it.
class ModelAgent {
 public:
  std::vector<PlannedEvent> events;
  PlanOptions options;
  UnixTime runLength = 60;
  std::map<unsigned long, EventJournal> journal;
  std::vector<StartedRun> runs;
  std::vector<std::pair<unsigned long, kjobs::PlanAction>> records;  // missed and skipped

  // The agent runs from from to until on the clock, waking exactly when asked.
  void Up(UnixTime from, UnixTime until) {
    for (UnixTime now = from; now <= until;) {
      UnixTime wake = until + 1;
      for (auto it = ending_.begin(); it != ending_.end();) {
        if (it->second.first <= now) {
          SetState(it->first, it->second.second, RunState::kSucceeded);
          it = ending_.erase(it);
        } else {
          wake = std::min(wake, it->second.first);
          ++it;
        }
      }
      for (PlannedEvent const& event : events) {
        EventPlan const plan = kjobs::PlanEvent(event, journal[event.number], now, options);
        Apply(event, plan, now);
        if (plan.wake) wake = std::min(wake, *plan.wake);
      }
      now = std::max(wake, now + 1);
    }
  }

  // The agent dies: what it ran is left "running", then found interrupted.
  void Die() {
    for (auto const& [number, end] : ending_) SetState(number, end.second, RunState::kInterrupted);
    ending_.clear();
  }
  // The agent stops cleanly at now: its runs end first.
  void Stop() {
    for (auto const& [number, end] : ending_) SetState(number, end.second, RunState::kSucceeded);
    ending_.clear();
  }

  std::vector<UnixTime> RunsOf(unsigned long number) const {
    std::vector<UnixTime> at;
    for (StartedRun const& run : runs) {
      if (run.event == number) at.push_back(run.scheduled);
    }
    return at;
  }

 private:
  void SetState(unsigned long number, std::string const& key, RunState state) {
    for (RunRecord& record : journal[number].runs) {
      if (record.key == key) record.state = state;
    }
  }

  void Apply(PlannedEvent const& event, EventPlan const& plan, UnixTime now) {
    EventJournal& mine = journal[event.number];
    if (plan.renew) {
      if (plan.dropRuns) mine.runs.clear();
      mine.known = true;
      mine.identity = event.identity;
      mine.rule = event.rule;
      mine.since = plan.since;
    }
    for (kjobs::PlanAction const& action : plan.actions) {
      for (RunRecord const& record : mine.runs) {
        ASSERT_NE(record.key, action.key) << "a firing planned twice: " << Text(action.scheduled);
      }
      RunRecord record;
      record.key = action.key;
      record.scheduled = action.scheduled;
      record.attempt = action.attempt;
      if (action.kind == ActionKind::kRun) {
        record.state = RunState::kRunning;
        runs.push_back({event.number, action.scheduled, now, action.catchUp, action.missed});
        ending_[event.number] = {now + runLength, action.key};
      } else {
        record.state =
            action.kind == ActionKind::kRecordSkipped ? RunState::kSkipped : RunState::kMissed;
        records.emplace_back(event.number, action);
      }
      mine.runs.push_back(record);
    }
  }

  std::map<unsigned long, std::pair<UnixTime, std::string>> ending_;  // event: end, key
};

// Every firing of rules in (from, until], by the rules alone.
std::vector<UnixTime> Firings(std::vector<std::string> const& rules, UnixTime from, UnixTime until) {
  std::vector<UnixTime> all;
  kjobs::NextFiringFunction const next = UtcRules(rules);
  for (auto at = next(from); at && *at <= until; at = next(*at)) all.push_back(*at);
  return all;
}

TEST(PlannerTest, AWeekOfAMixedScheduleRunsEveryFiringOnceAndOnTime) {
  std::vector<std::vector<std::string>> const rules = {
      {"DAILY 02:30:00"},
      {"WEEKLY 22:00:00 MON WED FRI", "WEEKLY 06:15:00 SUN"},
      {"MONTHLY 23:30:00 LASTDAY", "MONTHLY 23:30:00 3"},
      {"ONCE 12:00:00 2026-03-04"},
      {"DAILY 02:30:00", "WEEKLY 02:30:00 TUE"},  // two rules, one moment on Tuesdays
  };
  ModelAgent agent;
  for (std::size_t i = 0; i < rules.size(); ++i) agent.events.push_back(Event(i + 1, rules[i]));
  UnixTime const start = At("2026-02-26 09:00:00");
  UnixTime const end = start + 7 * kDay;
  agent.Up(start, end);

  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(agent.RunsOf(i + 1), Firings(rules[i], start, end)) << "event " << i + 1;
  }
  for (StartedRun const& run : agent.runs) {
    EXPECT_EQ(run.started, run.scheduled) << Text(run.scheduled);
    EXPECT_FALSE(run.catchUp);
  }
  EXPECT_TRUE(agent.records.empty());
}

// The agent is down (off, or suspended) across firings, then up again.
TEST(PlannerTest, DowntimeGivesOneCatchUpPerEventOrOneMissedRecord) {
  struct Case {
    char const* name;
    bool catchUp;
    bool died;  // killed (its run left interrupted) rather than stopped or suspended
  } const cases[] = {{"off three days", true, false},
                     {"off three days, --missed skip", false, false},
                     {"killed mid-run", true, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ModelAgent agent;
    agent.options.catchUp = c.catchUp;
    agent.events = {Event(1, {"DAILY 02:30:00"}), Event(2, {"WEEKLY 22:00:00 SAT"}),
                    Event(3, {"MONTHLY 23:30:00 LASTDAY"})};
    UnixTime const start = At("2026-03-01 00:00:00");
    UnixTime const off = At("2026-03-01 02:30:30");  // during event 1's run
    UnixTime const on = off + 3 * kDay + kHour;
    agent.Up(start, off);
    ASSERT_EQ(agent.runs.size(), 1u);
    c.died ? agent.Die() : agent.Stop();
    agent.Up(on, on + kHour);

    // Event 1 missed the firings of the 2nd, 3rd and 4th; events 2 and 3
    // have none in the downtime.
    std::vector<StartedRun> after(agent.runs.begin() + 1, agent.runs.end());
    if (c.catchUp) {
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after[0].event, 1u);
      EXPECT_TRUE(after[0].catchUp);
      EXPECT_EQ(after[0].started, on);
      EXPECT_EQ(after[0].scheduled, At("2026-03-04 02:30:00"));
      EXPECT_EQ(after[0].missed, 3);
      EXPECT_TRUE(agent.records.empty());
    } else {
      EXPECT_TRUE(after.empty());
      ASSERT_EQ(agent.records.size(), 1u);
      EXPECT_EQ(agent.records[0].first, 1u);
      EXPECT_EQ(agent.records[0].second.kind, ActionKind::kRecordMissed);
      EXPECT_EQ(agent.records[0].second.missed, 3);
    }
    // Then on time again, from the next firing on.
    agent.Up(on + kHour, At("2026-03-05 03:00:00"));
    EXPECT_EQ(agent.RunsOf(1).back(), At("2026-03-05 02:30:00"));
    EXPECT_EQ(agent.runs.back().started, At("2026-03-05 02:30:00"));
  }
}

TEST(PlannerTest, AnInterruptedRunIsRunAgainOnceItsAgentIsBackUpToTheAttemptLimit) {
  ModelAgent agent;
  agent.options.maxAttempts = 2;
  agent.runLength = 2 * kHour;
  agent.events = {Event(1, {"DAILY 02:30:00"})};
  UnixTime const firing = At("2026-03-01 02:30:00");
  agent.Up(firing - 10, firing + 60);
  agent.Die();
  agent.Up(firing + 120, firing + 180);  // rerun as attempt 2
  ASSERT_EQ(agent.runs.size(), 2u);
  EXPECT_EQ(agent.runs[1].scheduled, firing);
  EXPECT_TRUE(agent.runs[1].catchUp);
  EXPECT_EQ(agent.runs[1].missed, 0) << "interrupted, not missed";
  EXPECT_EQ(agent.journal[1].runs.back().attempt, 2);
  agent.Die();
  agent.Up(firing + 240, firing + 300);  // the limit: not a third time
  EXPECT_EQ(agent.runs.size(), 2u);
  agent.Up(firing + 300, firing + kDay);  // the next firing runs as usual
  EXPECT_EQ(agent.RunsOf(1), (std::vector<UnixTime>{firing, firing, firing + kDay}));
}

TEST(PlannerTest, SuspendAcrossAFiringCatchesItUpAtResume) {
  ModelAgent agent;
  agent.runLength = 10;
  agent.events = {Event(1, {"DAILY 02:30:00"}), Event(2, {"DAILY 04:00:00"})};
  agent.Up(At("2026-03-10 01:00:00"), At("2026-03-10 02:00:00"));
  // Asleep from 02:00 to 03:15; nothing ended or died meanwhile.
  agent.Up(At("2026-03-10 03:15:00"), At("2026-03-10 05:00:00"));
  ASSERT_EQ(agent.runs.size(), 2u);
  EXPECT_EQ(agent.runs[0].scheduled, At("2026-03-10 02:30:00"));
  EXPECT_EQ(agent.runs[0].started, At("2026-03-10 03:15:00"));
  EXPECT_TRUE(agent.runs[0].catchUp);
  EXPECT_EQ(agent.runs[1].started, At("2026-03-10 04:00:00"));
  EXPECT_FALSE(agent.runs[1].catchUp);
}

TEST(PlannerTest, ClockSetBackRunsNothingTwice) {
  ModelAgent agent;
  agent.events = {Event(1, {"DAILY 02:30:00"}), Event(2, {"DAILY 02:45:00"})};
  agent.Up(At("2026-03-10 02:00:00"), At("2026-03-10 03:00:00"));
  agent.Up(At("2026-03-10 02:00:00"), At("2026-03-10 03:30:00"));  // an hour back
  EXPECT_EQ(agent.RunsOf(1), (std::vector<UnixTime>{At("2026-03-10 02:30:00")}));
  EXPECT_EQ(agent.RunsOf(2), (std::vector<UnixTime>{At("2026-03-10 02:45:00")}));
  agent.Up(At("2026-03-10 03:30:00"), At("2026-03-11 03:00:00"));
  EXPECT_EQ(agent.RunsOf(1).back(), At("2026-03-11 02:30:00"));
}

// A rule's firings in a zone of the tz database, by the zone layer.
kjobs::NextFiringFunction ZonedRule(std::string const& text, kjobs::Zone const& zone) {
  QEventTrigger trigger;
  trigger.Set(text.c_str());
  return [trigger, zone](UnixTime after) -> std::optional<UnixTime> {
    kjobs::ZonedFiring firing;
    kjobs::Instant const from = kjobs::InstantFromUnixSeconds(after) + kjobs::Hundredths(99);
    if (!kjobs::NextZonedFiring(trigger, zone, from, &firing)) return std::nullopt;
    return kjobs::UnixSeconds(firing.instant);
  };
}

TEST(PlannerTest, ADaylightSavingGapAndFoldGiveOneRunEach) {
  kjobs::Zone berlin;
  std::string error;
  ASSERT_TRUE(kjobs::Zone::Load("Europe/Berlin", &berlin, &error)) << error;
  PlannedEvent daily = Event(1, {"DAILY 02:30:00"});
  daily.nextFiring = ZonedRule("DAILY 02:30:00", berlin);
  PlannedEvent later = Event(2, {"DAILY 02:45:00"});  // its run spans the fold's second 02:30
  later.nextFiring = ZonedRule("DAILY 02:45:00", berlin);
  // 02:30 CET is 01:30Z and 02:30 CEST 00:30Z. On 29 March 02:30 falls in
  // the gap and fires at 03:00 CEST, 01:00Z; on 25 October it happens twice,
  // and only the first (CEST, 00:30Z) fires.
  struct Case {
    char const* from;
    char const* until;
    std::vector<UnixTime> daily;
  } const cases[] = {
      {"2026-03-28 00:00:00", "2026-03-30 12:00:00",
       {At("2026-03-28 01:30:00"), At("2026-03-29 01:00:00"), At("2026-03-30 00:30:00")}},
      {"2026-10-24 00:00:00", "2026-10-26 12:00:00",
       {At("2026-10-24 00:30:00"), At("2026-10-25 00:30:00"), At("2026-10-26 01:30:00")}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.from);
    ModelAgent agent;
    agent.runLength = 30 * 60;
    agent.events = {daily, later};
    agent.Up(At(c.from), At(c.until));
    EXPECT_EQ(agent.RunsOf(1), c.daily);
    EXPECT_EQ(agent.RunsOf(2).size(), 3u);
    for (StartedRun const& run : agent.runs) {
      EXPECT_FALSE(run.catchUp) << Text(run.scheduled);
      EXPECT_EQ(run.started, run.scheduled) << Text(run.scheduled);
    }
    EXPECT_TRUE(agent.records.empty());
  }
}

TEST(PlannerTest, AnEventThatOverrunsItsNextFiringIsNotStartedTwice) {
  ModelAgent agent;
  agent.runLength = kDay + kHour;  // each run outlasts the next firing
  agent.events = {Event(1, {"DAILY 02:30:00"})};
  UnixTime const first = At("2026-03-10 02:30:00");
  agent.Up(first - kHour, first + 3 * kDay);
  // 10th runs to the 11th 03:30; the 11th's firing is skipped; the 12th runs.
  EXPECT_EQ(agent.RunsOf(1), (std::vector<UnixTime>{first, first + 2 * kDay}));
  ASSERT_EQ(agent.records.size(), 2u);
  EXPECT_EQ(agent.records[0].second.kind, ActionKind::kRecordSkipped);
  EXPECT_EQ(agent.records[0].second.scheduled, first + kDay);
  EXPECT_EQ(agent.records[1].second.scheduled, first + 3 * kDay);
}

TEST(PlannerTest, AnEventChangedOrReplacedDuringDowntimeOwesNothingFromBefore) {
  struct Case {
    char const* name;
    PlannedEvent changed;
    bool keepsRuns;
  } const cases[] = {
      {"its trigger changed", Event(1, {"DAILY 05:00:00"}), true},
      {"its zone changed", [] {
         PlannedEvent event = Event(1, {"DAILY 02:30:00"});
         event.rule = kjobs::EventRule({"DAILY 02:30:00"}, true, "Europe/Berlin");
         return event;
       }(), true},
      {"its number given to another event", Event(1, {"DAILY 02:30:00"}, "Offsite"), false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ModelAgent agent;
    agent.events = {Event(1, {"DAILY 02:30:00"})};
    agent.Up(At("2026-03-01 02:00:00"), At("2026-03-01 03:00:00"));
    agent.Stop();
    agent.events = {c.changed};
    UnixTime const on = At("2026-03-05 12:00:00");
    agent.Up(on, on + kHour);
    EXPECT_EQ(agent.runs.size(), 1u) << "no catch-up for the old rule";
    EXPECT_EQ(agent.journal[1].since, on);
    EXPECT_EQ(agent.journal[1].runs.size(), c.keepsRuns ? 1u : 0u);
    agent.Up(on + kHour, on + kDay);
    EXPECT_EQ(agent.runs.size(), 2u) << "the new rule runs at its own firing";
    EXPECT_FALSE(agent.runs.back().catchUp);
  }
}

TEST(PlannerTest, AnEventNewToTheJournalOwesNothingAndAnInactiveOneNeverRuns) {
  ModelAgent agent;
  PlannedEvent inactive = Event(2, {"DAILY 02:30:00"});
  inactive.active = false;
  inactive.rule = kjobs::EventRule({"DAILY 02:30:00"}, false, "UTC");
  agent.events = {Event(1, {"DAILY 02:30:00"}), inactive};
  agent.Up(At("2026-03-05 12:00:00"), At("2026-03-06 12:00:00"));
  EXPECT_EQ(agent.RunsOf(1), (std::vector<UnixTime>{At("2026-03-06 02:30:00")}));
  EXPECT_TRUE(agent.RunsOf(2).empty());
  EXPECT_TRUE(agent.journal[2].known);  // its rule is recorded, so a later switch-on is a change
}

TEST(PlannerTest, ADenseRuleOverYearsOfDowntimeIsOneCatchUpOfItsLatestFiring) {
  ModelAgent agent;
  agent.options.maxCounted = 1000;
  agent.runLength = 1;
  agent.events = {Event(1, {"DAILY 00:00:00"})};
  UnixTime const start = At("2020-01-01 00:00:00");
  agent.Up(start - 10, start);
  agent.Up(At("2026-03-05 12:00:00"), At("2026-03-05 12:00:00"));
  ASSERT_EQ(agent.runs.size(), 2u);
  EXPECT_EQ(agent.runs[1].scheduled, At("2026-03-05 00:00:00"));
  EXPECT_EQ(agent.runs[1].missed, 1000);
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
