// The agent's real loop (agent/agent_loop.h) on a virtual clock: a memory
// profile, the virtual world of fake_env.h for time and processes, and the
// journal read back after each stretch. The test starts and stops the
// agent, kills it, suspends the machine, sets its clock and edits the
// schedule; every decision is the runtime's own.
#include "agent/agent_loop.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "agent/event_changes.h"
#include "agent/event_placement.h"
#include "agent/fleet_limits.h"
#include "app/event_edits.h"
#include "agent/event_identity.h"
#include "agent/heartbeat.h"
#include "app/agents_view.h"
#include "agent/run_controls.h"
#include "app/journal_rows.h"
#include "agent/run_policy_store.h"
#include "schedule/schedule_editor.h"
#include "schedule/stored_event.h"
#include "session/session.h"
#include "stores/memory_profile.h"
#include "tests/agent/fake_env.h"
#include "tests/agent/utc_rules.h"
#include "tests/support/recording_profile.h"
#include "zones/schedule_zone.h"

namespace {

using kjobs::RunEntry;
using kjobs::RunState;
using kjobs::UnixTime;
using kjobs_test::At;
using kjobs_test::Behaviour;
using kjobs_test::FakeWorld;
using kjobs_test::Text;

constexpr UnixTime kHour = 3600;
constexpr UnixTime kDay = 86400;

// One profile in memory and the virtual world its agents run in.
class VirtualAgent {
 public:
  explicit VirtualAgent(std::string const& zone = "UTC") {
    for (char const* name : {"Weekly", "Offsite"}) {
      QSession session(&store, nullptr);
      session.New(kBackupSession);
      session.ChangeName(name);
      EXPECT_EQ(session.Save(1), 1);
    }
    SetZone(zone);
    world.behaviour = [this](kjobs::SpawnRequest const&) {
      Behaviour how;
      how.lengthMs = runLengthMs > 0 ? runLengthMs : runLength * 1000;
      return how;
    };
  }

  void SetZone(std::string const& zone) {
    unsigned long context = 0;
    store.GetContext(&context);
    EXPECT_EQ(kjobs::SetScheduleZoneName(&store, context, zone), kProfileOk);
  }

  // Adds an event of rules naming sessions; its number.
  unsigned long AddEvent(std::vector<std::string> const& rules,
                         std::vector<std::string> const& sessions = {"Weekly"},
                         bool active = true) {
    QScheduleEditor editor;
    editor.Load(&store);
    QScheduledEventInfo info;
    info.activeFlag = active ? 1 : 0;
    void* handle = nullptr;
    editor.CreateEvent(&handle, info);
    for (std::string const& rule : rules) {
      QEventTrigger trigger;
      trigger.Set(rule.c_str());
      editor.CreateTrigger(handle, &trigger);
    }
    for (std::string const& session : sessions) {
      QSessionRelationship relationship;
      relationship.Set(session.c_str());
      editor.CreateRelationship(handle, &relationship);
    }
    unsigned long number = 0;
    editor.GetEventNumber(handle, &number);
    EXPECT_EQ(editor.Save(), 1);
    return number;
  }

  // Adds an event as `kjobs event add` does: its own rows, then, with
  // recorded, the record of when (at) it was written.
  unsigned long AddRecorded(std::string const& rule, bool recorded, UnixTime at) {
    kjobs::StoredEvent event;
    QSessionRelationship relationship;
    relationship.Set("Weekly");
    event.relationships.push_back(relationship);
    QEventTrigger trigger;
    trigger.Set(rule.c_str());
    event.triggers.push_back(trigger);
    EXPECT_EQ(kjobs::AddStoredEvent(&store, &event), kProfileOk);
    if (recorded) {
      EXPECT_EQ(kjobs::RecordEventChange(&store, event, at), kProfileOk);
    }
    return event.number;
  }

  // Changes event number's first trigger or first relationship.
  void Edit(unsigned long number, std::string const& rule, std::string const& session) {
    QScheduleEditor editor;
    editor.Load(&store);
    void* handle = nullptr;
    for (unsigned long got = editor.GetFirstEvent(&handle); got == QScheduleEditor::kOk;
         got = editor.GetNextEvent(&handle)) {
      unsigned long n = 0;
      editor.GetEventNumber(handle, &n);
      if (n != number) continue;
      if (!rule.empty()) {
        QEventTrigger trigger;
        ASSERT_EQ(editor.GetFirstTrigger(handle, &trigger), QScheduleEditor::kOk);
        trigger.Set(rule.c_str());
        ASSERT_EQ(editor.ModifyTrigger(handle, trigger), QScheduleEditor::kOk);
      }
      if (!session.empty()) {
        QSessionRelationship relationship;
        ASSERT_EQ(editor.GetFirstRelationship(handle, &relationship), QScheduleEditor::kOk);
        relationship.Set(session.c_str());
        ASSERT_EQ(editor.ModifyRelationship(handle, relationship), QScheduleEditor::kOk);
      }
    }
    ASSERT_EQ(editor.Save(), 1);
  }

  // The agent runs on the clock from from (set there first) to until; then
  // it stops, or with die is killed (its runs left running, its processes
  // ended by their parent's death).
  void Up(UnixTime from, UnixTime until, bool die = false) {
    world.Jump(from);
    Run(until, die);
  }
  // The same from the clock's current instant (and what is scripted).
  void Run(UnixTime until, bool die = false) {
    world.RunUntil(until);
    kjobs::AgentLog log(&logText);
    kjobs::AgentSettings settings;
    settings.run.command = {"engine"};
    settings.run.profileName = "memory";
    settings.run.machine = "virtual";
    std::string error;
    ASSERT_TRUE(kjobs::AgentZone::Resolve("", &store, &settings.run.zone, &error)) << error;
    settings.profile = profile != nullptr ? profile : &store;
    settings.plan = plan;
    settings.stopTimeoutMs = stopTimeoutMs;
    settings.maxParallel = maxParallel;
    settings.name = name;
    settings.pools = pools;
    settings.run.amendEnvironment = amendEnvironment;
    settings.run.commandEnded = commandEnded;
    kjobs::Agent agent(settings, kjobs::AgentEnv{&world, &world, &world, conditions}, &log);
    ASSERT_EQ(agent.Start(), kProfileOk);
    while (!world.AtEnd()) {
      if (!agent.Step()) return;
    }
    if (die) {
      world.KillAll();
      return;
    }
    world.AskStop();
    while (agent.Step()) {
    }
  }

  std::vector<RunEntry> Entries(unsigned long number) {
    kjobs::Journal journal(&store, false);
    kjobs::EventJournal read;
    std::vector<RunEntry> entries;
    EXPECT_EQ(journal.Read(number, &read, &entries), kProfileOk);
    return entries;
  }
  // The entries of runs started (not records), in the order started.
  std::vector<RunEntry> Runs(std::vector<unsigned long> const& numbers = {1, 2, 3, 4, 5}) {
    std::vector<RunEntry> runs;
    for (unsigned long number : numbers) {
      for (RunEntry const& entry : Entries(number)) {
        if (entry.started != 0 && !entry.record.manual) runs.push_back(entry);
      }
    }
    std::stable_sort(runs.begin(), runs.end(), [](RunEntry const& a, RunEntry const& b) {
      return a.started < b.started;
    });
    return runs;
  }
  std::vector<UnixTime> RunsOf(unsigned long number) {
    std::vector<UnixTime> at;
    for (RunEntry const& entry : Runs({number})) at.push_back(entry.record.scheduled);
    return at;
  }
  // Missed and skipped entries.
  std::vector<RunEntry> Records(std::vector<unsigned long> const& numbers = {1, 2, 3, 4, 5}) {
    std::vector<RunEntry> records;
    for (unsigned long number : numbers) {
      for (RunEntry const& entry : Entries(number)) {
        if (entry.started == 0) records.push_back(entry);
      }
    }
    return records;
  }

  QMemoryProfile store;
  QProfile* profile = nullptr;  // when set, what the agent uses in front of store
  FakeWorld world;
  kjobs::PlanOptions plan;
  UnixTime runLength = 60;
  long long runLengthMs = 0;  // when set, in place of runLength
  long long stopTimeoutMs = 30000;
  std::size_t maxParallel = 0;
  kjobs::ConditionProbe* conditions = nullptr;  // what --when-available asks; none: all hold
  std::string name;  // the agent's; "" for the machine's
  std::vector<std::string> pools;
  std::ostringstream logText;
  decltype(kjobs::RunSettings::amendEnvironment) amendEnvironment;
  decltype(kjobs::RunSettings::commandEnded) commandEnded;
};

// Every firing of rules in (from, until], by the rules alone.
std::vector<UnixTime> Firings(std::vector<std::string> const& rules, UnixTime from, UnixTime until) {
  std::vector<UnixTime> all;
  kjobs::NextFiringFunction const next = kjobs_test::UtcRules(rules);
  for (auto at = next(from); at && *at <= until; at = next(*at)) all.push_back(*at);
  return all;
}

TEST(AgentLoopTest, AWeekOfAMixedScheduleRunsEveryFiringOnceAndOnTime) {
  std::vector<std::vector<std::string>> const rules = {
      {"DAILY 02:30:00"},
      {"WEEKLY 22:00:00 MON WED FRI", "WEEKLY 06:15:00 SUN"},
      {"MONTHLY 23:30:00 LASTDAY", "MONTHLY 23:30:00 3"},
      {"ONCE 12:00:00 2026-03-04"},
      {"DAILY 02:30:00", "WEEKLY 02:30:00 TUE"},  // two rules, one moment on Tuesdays
  };
  VirtualAgent agent;
  for (auto const& rule : rules) agent.AddEvent(rule);
  UnixTime const start = At("2026-02-26 09:00:00");
  UnixTime const end = start + 7 * kDay;
  agent.Up(start, end);

  for (std::size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(agent.RunsOf(i + 1), Firings(rules[i], start, end)) << "event " << i + 1;
  }
  for (RunEntry const& run : agent.Runs()) {
    EXPECT_EQ(run.started, run.record.scheduled) << Text(run.record.scheduled);
    EXPECT_FALSE(run.catchUp);
    EXPECT_EQ(run.record.state, RunState::kSucceeded);
    EXPECT_EQ(run.durationMs, 60000);
  }
  EXPECT_TRUE(agent.Records().empty());
  EXPECT_EQ(agent.world.started.size(), agent.Runs().size());
}

TEST(AgentLoopTest, AFiringWhoseClaimTheStoreRefusedRunsOnceSoonAfter) {
  VirtualAgent agent;
  agent.AddEvent({"DAILY 02:30:00"});
  RecordingProfile failing(&agent.store);
  agent.profile = &failing;
  UnixTime const start = At("2026-03-02 01:00:00");
  UnixTime const firing = At("2026-03-02 02:30:00");
  agent.world.Jump(start);
  agent.world.At(firing - 1, {}, [&] {
    failing.AddFault({"LockSection", kProfileIoError, 1});  // the firing's claim
  });
  agent.Run(start + 3 * kHour);

  std::vector<RunEntry> const runs = agent.Runs({1});
  ASSERT_EQ(runs.size(), 1u) << agent.logText.str();
  EXPECT_EQ(runs[0].record.scheduled, firing);
  EXPECT_GT(runs[0].started, firing);
  EXPECT_LE(runs[0].started, firing + 10);
  EXPECT_EQ(runs[0].record.state, RunState::kSucceeded);
  bool refused = false;
  for (RecordingProfile::Record const& record : failing.records()) {
    refused = refused || (record.injected && record.op == "LockSection");
  }
  EXPECT_TRUE(refused);
}

// A commit that reports a failure may still have landed (its answer lost
// with the server): a start stored with its run's id is launched, not
// recorded again or planned again, and so not left running in the journal
// with no run behind it (its claim would then refuse the firing for good).
// The starts of one instant are committed together; a capped start is
// committed on its own, with its record in the fleet's gate. While the
// store cannot be read to tell (the server still away), the start is in
// doubt, its claim held, and looked at again until it can.
TEST(AgentLoopTest, AStartStoredThoughItsCommitReportedAFailureRuns) {
  struct Case {
    char const* name;
    bool capped;
    UnixTime unreadable;  // seconds from the firing on that the look fails
  } const cases[] = {
      {"the starts committed together", false, 0},
      {"each start committed on its own, through the gate", true, 0},
      {"committed together, the look failing for a while", false, 4},
      {"through the gate, the look failing for a while", true, 4},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualAgent agent;
    std::vector<unsigned long> numbers;
    for (int i = 0; i < 3; ++i) numbers.push_back(agent.AddEvent({"DAILY 02:30:00"}));
    if (c.capped) {
      ASSERT_EQ(kjobs::SetFleetLimit(&agent.store, "", 5), kProfileOk);
    }
    RecordingProfile recording(&agent.store);
    agent.profile = &recording;
    UnixTime const start = At("2026-03-02 01:00:00");
    UnixTime const firing = At("2026-03-02 02:30:00");
    agent.world.Jump(start);
    // Every commit of the firing's second says it failed, though the memory
    // store keeps what it was given.
    agent.world.At(firing, {}, [&] {
      recording.AddFault({"Flush", kProfileIoError});
      if (c.unreadable > 0) {
        recording.AddFault({"GetString", kProfileConnectionLost, 0, "", "Run Id"});
      }
    });
    agent.world.At(firing + 1, {}, [&] {
      recording.ClearFaults();
      if (c.unreadable > 0) {
        recording.AddFault({"GetString", kProfileConnectionLost, 0, "", "Run Id"});
      }
    });
    agent.world.At(firing + c.unreadable, {}, [&] { recording.ClearFaults(); });
    agent.Run(start + 3 * kHour);

    EXPECT_EQ(agent.world.started.size(), numbers.size()) << agent.logText.str();
    std::vector<RunEntry> const runs = agent.Runs(numbers);
    ASSERT_EQ(runs.size(), numbers.size()) << agent.logText.str();
    for (RunEntry const& run : runs) {
      EXPECT_EQ(run.record.scheduled, firing);
      EXPECT_EQ(run.record.state, RunState::kSucceeded) << "event " << run.event;
      EXPECT_FALSE(run.catchUp) << "event " << run.event;
    }
  }
}

// The firings of one instant have their starts committed together; when
// that one commit fails and took the starts with it, each start is recorded
// again on its own, and every firing still runs once, on time.
TEST(AgentLoopTest, TheStartsOfOneInstantAreCommittedTogether) {
  for (bool const fails : {false, true}) {
    SCOPED_TRACE(fails ? "the commit fails" : "the commit lands");
    VirtualAgent agent;
    std::vector<unsigned long> numbers;
    for (int i = 0; i < 12; ++i) numbers.push_back(agent.AddEvent({"DAILY 02:30:00"}));
    RecordingProfile recording(&agent.store);
    agent.profile = &recording;
    UnixTime const start = At("2026-03-02 01:00:00");
    UnixTime const firing = At("2026-03-02 02:30:00");
    agent.world.Jump(start);
    agent.world.At(firing - 1, {}, [&] {
      recording.Clear();
      // The first commit of the instant is the agent's look before it plans.
      // (The memory store keeps what a failed commit was given: the starts
      // are not found stored either.)
      if (fails) {
        recording.AddFault({"Flush", kProfileIoError, 2});
        recording.AddFault({"GetString", kProfileNotFound, 0, "", "Run Id"});
      }
    });
    agent.world.At(firing + 1, {}, [&] { recording.ClearFaults(); });
    agent.Run(start + 3 * kHour);

    std::vector<RunEntry> const runs = agent.Runs(numbers);
    ASSERT_EQ(runs.size(), numbers.size()) << agent.logText.str();
    for (RunEntry const& run : runs) {
      EXPECT_EQ(run.record.scheduled, firing);
      EXPECT_LE(run.started, firing + 10);
      EXPECT_EQ(run.record.state, RunState::kSucceeded);
    }
    // Between the first start written and the last no commit, or with the
    // failed one, one for each start recorded again.
    std::vector<RecordingProfile::Record> const& records = recording.records();
    std::size_t first = records.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].op != "PutString" || records[i].key != "Run Id") continue;
      first = std::min(first, i);
      last = i;
    }
    ASSERT_LT(first, last);
    std::size_t commits = 0;
    for (std::size_t i = first; i < last; ++i) {
      if (records[i].op == "Flush") ++commits;
    }
    EXPECT_EQ(commits, fails ? numbers.size() : 0u);
  }
}

// The agent is down (stopped, or killed), then up again.
TEST(AgentLoopTest, DowntimeGivesOneCatchUpPerEventOrOneMissedRecord) {
  struct Case {
    char const* name;
    bool catchUp;
    bool died;  // killed, its run left running, rather than stopped
  } const cases[] = {{"off three days", true, false},
                     {"off three days, --missed skip", false, false},
                     {"killed mid-run", true, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualAgent agent;
    agent.plan.catchUp = c.catchUp;
    agent.AddEvent({"DAILY 02:30:00"});
    agent.AddEvent({"WEEKLY 22:00:00 SAT"});
    agent.AddEvent({"MONTHLY 23:30:00 LASTDAY"});
    UnixTime const off = At("2026-03-01 02:30:30");  // during event 1's run
    UnixTime const on = off + 3 * kDay + kHour;
    agent.Up(At("2026-03-01 00:00:00"), off, c.died);
    ASSERT_EQ(agent.Runs().size(), 1u);
    agent.Up(on, on + kHour);

    // Event 1 missed the firings of the 2nd, 3rd and 4th; events 2 and 3
    // have none in the downtime. The run cut short is interrupted.
    std::vector<RunEntry> const runs = agent.Runs();
    EXPECT_EQ(runs[0].record.state, RunState::kInterrupted);
    std::vector<RunEntry> const after(runs.begin() + 1, runs.end());
    if (c.catchUp) {
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(after[0].event, 1u);
      EXPECT_TRUE(after[0].catchUp);
      EXPECT_EQ(after[0].started, on);
      EXPECT_EQ(after[0].record.scheduled, At("2026-03-04 02:30:00"));
      EXPECT_EQ(after[0].missed, 3);
      EXPECT_TRUE(agent.Records().empty());
    } else {
      EXPECT_TRUE(after.empty());
      std::vector<RunEntry> const records = agent.Records();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].event, 1u);
      EXPECT_EQ(records[0].record.state, RunState::kMissed);
      EXPECT_EQ(records[0].missed, 3);
    }
    // Then on time again, from the next firing on.
    agent.Up(on + kHour, At("2026-03-05 03:00:00"));
    EXPECT_EQ(agent.RunsOf(1).back(), At("2026-03-05 02:30:00"));
    EXPECT_EQ(agent.Runs().back().started, At("2026-03-05 02:30:00"));
  }
}

TEST(AgentLoopTest, AnInterruptedRunIsRunAgainOnceItsAgentIsBackUpToTheAttemptLimit) {
  VirtualAgent agent;
  agent.plan.maxAttempts = 2;
  agent.runLength = 2 * kHour;
  agent.AddEvent({"DAILY 02:30:00"});
  UnixTime const firing = At("2026-03-01 02:30:00");
  agent.Up(firing - 10, firing + 60, true);
  agent.Up(firing + 120, firing + 180, true);  // rerun as attempt 2
  std::vector<RunEntry> runs = agent.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].record.scheduled, firing);
  EXPECT_TRUE(runs[1].catchUp);
  EXPECT_EQ(runs[1].record.attempt, 2);
  EXPECT_EQ(runs[1].missed, 0) << "interrupted, not missed";
  agent.Up(firing + 240, firing + 300);  // the limit: not a third time
  EXPECT_EQ(agent.Runs().size(), 2u);
  agent.Up(firing + 300, firing + kDay);  // the next firing runs as usual
  EXPECT_EQ(agent.RunsOf(1), (std::vector<UnixTime>{firing, firing, firing + kDay}));
}

TEST(AgentLoopTest, ASuspendAcrossAFiringCatchesItUpAtResume) {
  VirtualAgent agent;
  agent.runLength = 10;
  agent.AddEvent({"DAILY 02:30:00"});
  agent.AddEvent({"DAILY 04:00:00"});
  agent.world.Jump(At("2026-03-10 01:00:00"));
  agent.world.SetClockAt(At("2026-03-10 02:00:00"), 75 * 60, true);  // asleep to 03:15
  agent.Run(At("2026-03-10 05:00:00"));
  std::vector<RunEntry> const runs = agent.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].record.scheduled, At("2026-03-10 02:30:00"));
  EXPECT_EQ(runs[0].started, At("2026-03-10 03:15:00"));
  EXPECT_TRUE(runs[0].catchUp);
  EXPECT_EQ(runs[1].started, At("2026-03-10 04:00:00"));
  EXPECT_FALSE(runs[1].catchUp);
}

TEST(AgentLoopTest, AClockSetBackRunsNothingTwice) {
  struct Case {
    char const* name;
    bool restart;  // set while the agent was down, rather than while it ran
  } const cases[] = {{"set while running", false}, {"set while down", true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualAgent agent;
    agent.AddEvent({"DAILY 02:30:00"});
    agent.AddEvent({"DAILY 02:45:00"});
    if (c.restart) {
      agent.Up(At("2026-03-10 02:00:00"), At("2026-03-10 03:00:00"));
      agent.Up(At("2026-03-10 02:00:00"), At("2026-03-10 03:30:00"));  // an hour back
    } else {
      agent.world.Jump(At("2026-03-10 02:00:00"));
      agent.world.SetClockAt(At("2026-03-10 03:00:00"), -kHour, false);
      agent.Run(At("2026-03-10 03:30:00"));
      EXPECT_NE(agent.logText.str().find("the clock changed"), std::string::npos);
    }
    EXPECT_EQ(agent.RunsOf(1), (std::vector<UnixTime>{At("2026-03-10 02:30:00")}));
    EXPECT_EQ(agent.RunsOf(2), (std::vector<UnixTime>{At("2026-03-10 02:45:00")}));
    agent.Up(At("2026-03-10 03:30:00"), At("2026-03-11 03:00:00"));
    EXPECT_EQ(agent.RunsOf(1).back(), At("2026-03-11 02:30:00"));
  }
}

TEST(AgentLoopTest, ADaylightSavingGapAndFoldGiveOneRunEach) {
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
    VirtualAgent agent("Europe/Berlin");
    agent.runLength = 30 * 60;
    agent.AddEvent({"DAILY 02:30:00"});
    agent.AddEvent({"DAILY 02:45:00"});  // its run spans the fold's second 02:30
    agent.Up(At(c.from), At(c.until));
    EXPECT_EQ(agent.RunsOf(1), c.daily);
    EXPECT_EQ(agent.RunsOf(2).size(), 3u);
    for (RunEntry const& run : agent.Runs()) {
      EXPECT_FALSE(run.catchUp) << Text(run.record.scheduled);
      EXPECT_EQ(run.started, run.record.scheduled) << Text(run.record.scheduled);
    }
    EXPECT_TRUE(agent.Records().empty());
  }
}

TEST(AgentLoopTest, AnEventThatOverrunsItsNextFiringIsNotStartedTwice) {
  VirtualAgent agent;
  agent.runLength = kDay + kHour;  // each run outlasts the next firing
  agent.AddEvent({"DAILY 02:30:00"});
  UnixTime const first = At("2026-03-10 02:30:00");
  agent.Up(first - kHour, first + 3 * kDay);
  // 10th runs to the 11th 03:30; the 11th's firing is skipped; the 12th runs.
  EXPECT_EQ(agent.RunsOf(1), (std::vector<UnixTime>{first, first + 2 * kDay}));
  std::vector<RunEntry> const records = agent.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].record.state, RunState::kSkipped);
  EXPECT_EQ(records[0].record.scheduled, first + kDay);
  EXPECT_EQ(records[1].record.scheduled, first + 3 * kDay);
  EXPECT_EQ(agent.world.started.size(), 2u);
}

TEST(AgentLoopTest, AnEventChangedOrReplacedDuringDowntimeOwesNothingFromBefore) {
  struct Case {
    char const* name;
    char const* rule;     // its trigger becomes this
    char const* session;  // its relationship becomes this
    char const* zone;     // the profile's zone becomes this
    bool keepsRuns;
  } const cases[] = {
      {"its trigger changed", "DAILY 05:00:00", "", "", true},
      {"its zone changed", "", "", "Europe/Berlin", true},
      {"its number given to another event", "", "Offsite", "", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualAgent agent;
    agent.AddEvent({"DAILY 02:30:00"});
    agent.Up(At("2026-03-01 02:00:00"), At("2026-03-01 03:00:00"));
    if (*c.zone != '\0') agent.SetZone(c.zone);
    if (*c.rule != '\0' || *c.session != '\0') agent.Edit(1, c.rule, c.session);
    UnixTime const on = At("2026-03-05 12:00:00");
    agent.Up(on, on + kHour);
    EXPECT_EQ(agent.Runs().size(), c.keepsRuns ? 1u : 0u) << "no catch-up for the old rule";
    agent.Up(on + kHour, on + kDay);
    ASSERT_EQ(agent.Runs().size(), c.keepsRuns ? 2u : 1u) << "the new rule runs at its own firing";
    EXPECT_FALSE(agent.Runs().back().catchUp);
  }
}

TEST(AgentLoopTest, AnEventNewToTheJournalOwesNothingAndAnInactiveOneNeverRuns) {
  VirtualAgent agent;
  agent.AddEvent({"DAILY 02:30:00"});
  agent.AddEvent({"DAILY 02:30:00"}, {"Weekly"}, false);
  agent.Up(At("2026-03-05 12:00:00"), At("2026-03-06 12:00:00"));
  EXPECT_EQ(agent.RunsOf(1), (std::vector<UnixTime>{At("2026-03-06 02:30:00")}));
  EXPECT_TRUE(agent.RunsOf(2).empty());
  std::vector<unsigned long> journaled;
  kjobs::Journal(&agent.store, false).Events(&journaled);
  // Its rule is recorded, so that a later switch-on is a change.
  EXPECT_NE(std::find(journaled.begin(), journaled.end(), 2u), journaled.end());
}

// An event owes its firings from when kjobs wrote it: one added while no
// agent ran, or a second before its firing while one ran, runs that firing.
// One that a host wrote without the record owes from when an agent first
// saw it.
TEST(AgentLoopTest, AnEventOwesItsFiringsFromWhenItWasWritten) {
  UnixTime const added = At("2026-03-10 02:29:00");
  UnixTime const firing = At("2026-03-10 02:30:00");
  struct Case {
    char const* name;
    bool recorded;
    bool agentUp;      // running when the event was added, else started at start
    UnixTime writtenAt;
    UnixTime start;    // of the agent
    bool runs;
  } const cases[] = {
      {"added a minute ahead, agent started two minutes later", true, false, added, added + 120,
       true},
      {"the same, written by a host that records nothing", false, false, added, added + 120, false},
      {"added a second before the firing, read a second after", true, true, firing - 1,
       firing - 3600, true},
      {"the same by a host that records nothing", false, true, firing - 1, firing - 3600, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualAgent agent;
    agent.AddEvent({"DAILY 05:00:00"});  // one the agent knows
    if (c.agentUp) {
      agent.world.Jump(c.start);
      kjobs::Wake changed;
      agent.world.At(c.writtenAt, {}, [&] { agent.AddRecorded("DAILY 02:30:00", c.recorded, c.writtenAt); });
      changed.profileChanged = true;  // the watch reads a second after the write
      agent.world.At(c.writtenAt + 2, changed);
      agent.Run(firing + 600);
    } else {
      agent.AddRecorded("DAILY 02:30:00", c.recorded, c.writtenAt);
      agent.Up(c.start, c.start + 600);
    }
    std::vector<RunEntry> const runs = agent.Runs({2});
    if (!c.runs) {
      EXPECT_TRUE(runs.empty());
      EXPECT_TRUE(agent.Records({2}).empty());
      continue;
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].record.scheduled, firing);
    EXPECT_FALSE(runs[0].catchUp) << "within the grace";
  }
}

// `kjobs zone set` while the agent runs: the next read of the profile takes
// the new zone up, and the firings are the new zone's.
TEST(AgentLoopTest, AZoneSetWhileRunningIsTakenUp) {
  VirtualAgent agent;
  agent.AddEvent({"DAILY 12:00:00"});
  agent.world.Jump(At("2026-03-10 08:00:00"));
  kjobs::Wake changed;
  changed.profileChanged = true;
  agent.world.At(At("2026-03-10 09:00:00"), changed, [&] { agent.SetZone("Europe/Berlin"); });
  agent.Run(At("2026-03-11 12:00:00"));
  // 12:00 CET is 11:00Z.
  EXPECT_EQ(agent.RunsOf(1),
            (std::vector<UnixTime>{At("2026-03-10 11:00:00"), At("2026-03-11 11:00:00")}));
  EXPECT_NE(agent.logText.str().find("the zone changed from UTC to Europe/Berlin"),
            std::string::npos);
}

// A stop gives running commands SIGTERM, and SIGKILL once the stop timeout
// is over; the run is recorded interrupted.
TEST(AgentLoopTest, AStopEndsRunsWithinTheStopTimeout) {
  for (bool const ignoresTerm : {false, true}) {
    SCOPED_TRACE(ignoresTerm ? "ignores SIGTERM" : "ends on SIGTERM");
    VirtualAgent agent;
    agent.stopTimeoutMs = 7000;
    agent.world.behaviour = [ignoresTerm](kjobs::SpawnRequest const&) {
      Behaviour how;
      how.lengthMs = 3600 * 1000;
      how.ignoresTerm = ignoresTerm;
      return how;
    };
    agent.AddEvent({"DAILY 02:30:00"});
    agent.Up(At("2026-03-10 02:00:00"), At("2026-03-10 02:40:00"));
    std::vector<RunEntry> const runs = agent.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].record.state, RunState::kInterrupted);
    EXPECT_EQ(runs[0].signal, ignoresTerm ? SIGKILL : SIGTERM);
    EXPECT_EQ(runs[0].durationMs, (600 + (ignoresTerm ? 7 : 0)) * 1000);
    std::vector<int> sent;
    for (auto const& [name, signal] : agent.world.signals) sent.push_back(signal);
    std::vector<int> const expected =
        ignoresTerm ? std::vector<int>{SIGTERM, SIGKILL} : std::vector<int>{SIGTERM};
    EXPECT_EQ(sent, expected);
  }
}

// A time limit stops a hung run as a stop would (SIGTERM, SIGKILL after the
// stop timeout) while the agent goes on: the run is failed, timed out, and
// the next firing is not skipped for it.
TEST(AgentLoopTest, ATimeLimitStopsAHungRunAndTheNextFiringRuns) {
  for (bool const ignoresTerm : {false, true}) {
    SCOPED_TRACE(ignoresTerm ? "ignores SIGTERM" : "ends on SIGTERM");
    VirtualAgent agent;
    agent.stopTimeoutMs = 7000;
    agent.world.behaviour = [ignoresTerm](kjobs::SpawnRequest const&) {
      Behaviour how;
      how.lengthMs = 30 * 3600 * 1000LL;  // hung
      how.ignoresTerm = ignoresTerm;
      return how;
    };
    unsigned long const number = agent.AddEvent({"DAILY 02:30:00"});
    kjobs::RunPolicy policy;
    policy.timeLimit = 600;
    ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, number, policy), kProfileOk);
    agent.Up(At("2026-03-10 02:00:00"), At("2026-03-11 02:50:00"));
    std::vector<RunEntry> const runs = agent.Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].record.state, RunState::kTimedOut);
    EXPECT_EQ(runs[0].reason, "timed out: ran longer than its time limit of 10m");
    EXPECT_EQ(runs[0].signal, ignoresTerm ? SIGKILL : SIGTERM);
    EXPECT_EQ(runs[0].durationMs, (600 + (ignoresTerm ? 7 : 0)) * 1000);
    EXPECT_EQ(runs[1].record.scheduled, At("2026-03-11 02:30:00"));
    EXPECT_EQ(runs[1].record.state, RunState::kTimedOut);
    EXPECT_TRUE(agent.Records().empty());  // nothing skipped as still running
  }
}

// Retries of a failing engine: each an attempt of the same firing, after the
// delay grown by the backoff, held to the window; the last allowed ends it.
TEST(AgentLoopTest, AFailedRunIsRetriedAsItsPolicySays) {
  struct Case {
    char const* name;
    int failures;  // runs that fail before one succeeds
    std::optional<kjobs::DailyWindow> window;
    std::vector<char const*> starts;
    std::vector<RunState> states;
  } const cases[] = {
      {"succeeds on the third", 2, std::nullopt,
       {"2026-03-10 02:30:00", "2026-03-10 02:36:00", "2026-03-10 02:47:00"},
       {RunState::kFailed, RunState::kFailed, RunState::kSucceeded}},
      {"never succeeds", 9, std::nullopt,
       {"2026-03-10 02:30:00", "2026-03-10 02:36:00", "2026-03-10 02:47:00",
        "2026-03-10 03:08:00"},
       {RunState::kFailed, RunState::kFailed, RunState::kFailed, RunState::kFailed}},
      // The second retry falls after the window's end: the next opening.
      {"inside a window", 2, kjobs::DailyWindow{2 * 60, 2 * 60 + 40},
       {"2026-03-10 02:30:00", "2026-03-10 02:36:00", "2026-03-11 02:00:00"},
       {RunState::kFailed, RunState::kFailed, RunState::kSucceeded}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualAgent agent;
    int started = 0;
    agent.world.behaviour = [&started, &c](kjobs::SpawnRequest const&) {
      Behaviour how;
      how.lengthMs = 60000;
      how.exitStatus = started++ < c.failures ? 1 : 0;
      return how;
    };
    unsigned long const number = agent.AddEvent({"DAILY 02:30:00"});
    kjobs::RunPolicy policy;
    policy.retries = 3;
    policy.retryDelay = 300;
    policy.retryBackoff = 2;
    policy.window = c.window;
    ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, number, policy), kProfileOk);
    agent.Up(At("2026-03-10 02:00:00"), At("2026-03-11 02:20:00"));
    std::vector<RunEntry> const runs = agent.Runs();
    ASSERT_EQ(runs.size(), c.starts.size()) << agent.logText.str();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(Text(runs[i].started), c.starts[i]);
      EXPECT_EQ(runs[i].record.scheduled, At("2026-03-10 02:30:00"));
      EXPECT_EQ(runs[i].record.attempt, static_cast<int>(i) + 1);
      EXPECT_EQ(runs[i].record.state, c.states[i]);
    }
  }
}

// Jitter delays each firing by the same amount on every agent: the one the
// event's identity and the firing give; with a window too, it stays inside.
TEST(AgentLoopTest, AJitteredFiringStartsAtItsDerivedDelayOnEveryAgent) {
  std::vector<UnixTime> startedBy[2];
  for (int agentNumber = 0; agentNumber < 2; ++agentNumber) {
    VirtualAgent agent;
    unsigned long const first = agent.AddEvent({"DAILY 02:30:00"});
    unsigned long const second = agent.AddEvent({"DAILY 02:30:00"}, {"Offsite"});
    kjobs::RunPolicy policy;
    policy.jitter = 1800;
    for (unsigned long number : {first, second}) {
      ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, number, policy), kProfileOk);
    }
    agent.Up(At("2026-03-10 02:00:00"), At("2026-03-11 03:30:00"));
    std::vector<RunEntry> const runs = agent.Runs();
    ASSERT_EQ(runs.size(), 4u) << agent.logText.str();
    for (RunEntry const& run : runs) {
      EXPECT_FALSE(run.catchUp);
      EXPECT_GE(run.started, run.record.scheduled);
      EXPECT_LT(run.started, run.record.scheduled + 1800);
      startedBy[agentNumber].push_back(run.started);
    }
    // Two events of one firing start apart (so, with overwhelming odds, do they).
    std::set<UnixTime> distinct;
    for (RunEntry const& run : runs) distinct.insert(run.started);
    EXPECT_EQ(distinct.size(), 4u);
  }
  EXPECT_EQ(startedBy[0], startedBy[1]);
}

// Back after a week off: a catch-up older than the event allows is recorded
// missed; one held to a window starts at its opening; without either, at once.
TEST(AgentLoopTest, CatchUpAfterAWeekOffFollowsEachEventsPolicy) {
  VirtualAgent agent;
  unsigned long const aged = agent.AddEvent({"DAILY 02:00:00"});
  unsigned long const windowed = agent.AddEvent({"DAILY 02:00:00"}, {"Offsite"});
  unsigned long const plain = agent.AddEvent({"DAILY 03:00:00"});
  kjobs::RunPolicy policy;
  policy.catchUpWithin = 6 * kHour;  // the latest missed firing is 7 hours old
  ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, aged, policy), kProfileOk);
  policy = kjobs::RunPolicy();
  policy.window = kjobs::DailyWindow{20 * 60, 23 * 60};
  ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, windowed, policy), kProfileOk);
  agent.Up(At("2026-03-09 01:00:00"), At("2026-03-09 01:30:00"));
  agent.Up(At("2026-03-16 09:00:00"), At("2026-03-16 21:00:00"));
  auto runsOf = [&](unsigned long number) { return agent.Runs({number}); };
  EXPECT_TRUE(runsOf(aged).empty());
  std::vector<RunEntry> const records = agent.Records({aged});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].record.state, RunState::kMissed);
  EXPECT_EQ(records[0].missed, 8);
  ASSERT_EQ(runsOf(windowed).size(), 1u);
  EXPECT_EQ(Text(runsOf(windowed)[0].started), "2026-03-16 20:00:00");
  EXPECT_TRUE(runsOf(windowed)[0].catchUp);
  ASSERT_EQ(runsOf(plain).size(), 1u);
  EXPECT_EQ(Text(runsOf(plain)[0].started), "2026-03-16 09:00:00");
}

// Runs of 90 minutes fired hourly: skip drops the firing that meets a run,
// queue starts it at the run's end, in firing order, replace stops the run
// for it.
TEST(AgentLoopTest, OverlapSkipQueueOrReplace) {
  struct Case {
    kjobs::Overlap overlap;
    std::vector<char const*> starts;
    std::vector<RunState> states;
    std::size_t skipped;
  } const cases[] = {
      {kjobs::Overlap::kSkip,
       {"2026-03-10 01:00:00", "2026-03-10 03:00:00"},
       {RunState::kSucceeded, RunState::kSucceeded}, 2},
      {kjobs::Overlap::kQueue,
       {"2026-03-10 01:00:00", "2026-03-10 02:30:00", "2026-03-10 04:00:00",
        "2026-03-10 05:30:00"},
       {RunState::kSucceeded, RunState::kSucceeded, RunState::kSucceeded, RunState::kSucceeded},
       0},
      {kjobs::Overlap::kReplace,
       {"2026-03-10 01:00:00", "2026-03-10 02:00:00", "2026-03-10 03:00:00",
        "2026-03-10 04:00:00"},
       {RunState::kTimedOut, RunState::kTimedOut, RunState::kTimedOut, RunState::kSucceeded}, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(kjobs::OverlapName(c.overlap));
    VirtualAgent agent;
    agent.runLength = 90 * 60;
    unsigned long const number =
        agent.AddEvent({"DAILY 01:00:00", "DAILY 02:00:00", "DAILY 03:00:00", "DAILY 04:00:00"});
    kjobs::RunPolicy policy;
    policy.overlap = c.overlap;
    policy.retries = 1;  // a replaced run is not retried
    ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, number, policy), kProfileOk);
    agent.Up(At("2026-03-10 00:30:00"), At("2026-03-10 07:00:00"));
    std::vector<RunEntry> const runs = agent.Runs();
    ASSERT_EQ(runs.size(), c.starts.size()) << agent.logText.str();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(Text(runs[i].started), c.starts[i]) << i;
      EXPECT_EQ(runs[i].record.state, c.states[i]) << i;
      EXPECT_EQ(runs[i].record.attempt, 1);
      if (i > 0) {
        EXPECT_GT(runs[i].record.scheduled, runs[i - 1].record.scheduled);
      }
    }
    if (c.overlap == kjobs::Overlap::kReplace) {
      EXPECT_EQ(runs[0].reason, "timed out: replaced by the firing of 2026-03-10 02:00:00 UTC");
    }
    EXPECT_EQ(agent.Records().size(), c.skipped);
  }
}

// With --max-parallel 1, the starts beyond wait for a run's end, in the
// order of their firings (not of the events' numbers), and none is skipped.
TEST(AgentLoopTest, MaxParallelHoldsStartsInFiringOrder) {
  VirtualAgent agent;
  agent.maxParallel = 1;
  agent.runLength = 600;
  unsigned long const first = agent.AddEvent({"DAILY 02:30:00"});
  unsigned long const later = agent.AddEvent({"DAILY 02:31:00"});
  unsigned long const second = agent.AddEvent({"DAILY 02:30:00"}, {"Offsite"});
  agent.Up(At("2026-03-10 02:00:00"), At("2026-03-10 04:00:00"));
  std::vector<RunEntry> const runs = agent.Runs();
  ASSERT_EQ(runs.size(), 3u) << agent.logText.str();
  std::vector<unsigned long> order;
  std::vector<std::string> starts;
  for (RunEntry const& run : runs) {
    order.push_back(run.event);
    starts.push_back(Text(run.started));
  }
  EXPECT_EQ(order, (std::vector<unsigned long>{first, second, later}));
  EXPECT_EQ(starts, (std::vector<std::string>{"2026-03-10 02:30:00", "2026-03-10 02:40:00",
                                              "2026-03-10 02:50:00"}));
  EXPECT_TRUE(agent.Records().empty());
}

// The kept output of a run of two sessions shows where each begins.
TEST(AgentLoopTest, TheOutputOfEachSessionIsToldApart) {
  VirtualAgent agent;
  agent.world.behaviour = [](kjobs::SpawnRequest const& request) {
    Behaviour how;
    how.lengthMs = 1000;
    for (std::string const& entry : request.environment) {
      if (entry == "KJOBS_SESSION=Weekly") how.output = "weekly: no line end";
      if (entry == "KJOBS_SESSION=Offsite") how.output = "offsite\n";
    }
    return how;
  };
  agent.AddEvent({"DAILY 02:30:00"}, {"Weekly", "Offsite"});
  agent.Up(At("2026-03-10 02:00:00"), At("2026-03-10 02:40:00"));
  std::vector<RunEntry> const runs = agent.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].output,
            "--- session Weekly ---\nweekly: no line end\n--- session Offsite ---\noffsite\n");
  EXPECT_EQ(agent.world.started.size(), 2u);
}

// An agent killed mid-run: its engine may leave a process behind that still
// works on the firing. The rerun of the firing waits until that process is
// gone, so that the firing never runs twice at once.
TEST(AgentLoopTest, TheRerunOfAKilledAgentsRunWaitsForItsLeftProcesses) {
  VirtualAgent agent;
  agent.world.behaviour = [](kjobs::SpawnRequest const&) {
    Behaviour how;
    how.lengthMs = 600 * 1000;
    how.holdsAfterMs = 1200 * 1000;  // a process of its own outlives it by 20 minutes
    return how;
  };
  agent.AddEvent({"DAILY 02:30:00"});
  UnixTime const firing = At("2026-03-10 02:30:00");
  agent.Up(firing - 60, firing + 60, true);
  agent.Up(firing + 120, firing + 3600);
  ASSERT_EQ(agent.world.started.size(), 2u);
  EXPECT_EQ(agent.world.started[1].at, firing + 60 + 1200);
  std::vector<RunEntry> const runs = agent.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].record.state, RunState::kInterrupted);
  EXPECT_EQ(runs[1].record.attempt, 2);
  EXPECT_EQ(runs[1].record.state, RunState::kSucceeded);
  EXPECT_NE(agent.logText.str().find("waiting for them to end"), std::string::npos);
}

// `kjobs run` while the event runs elsewhere: waits as long as it may.
TEST(AgentLoopTest, ARunByHandWaitsForARunUnderWayElsewhere) {
  struct Case {
    long long waitMs;
    kjobs::RunResult result;
  } const cases[] = {{0, kjobs::RunResult::kRunningElsewhere},
                     {2000, kjobs::RunResult::kRunningElsewhere},
                     {10000, kjobs::RunResult::kSucceeded}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.waitMs);
    VirtualAgent agent;
    unsigned long const number = agent.AddEvent({"DAILY 02:30:00"});
    UnixTime const now = At("2026-03-10 02:31:00");
    agent.world.Jump(now);
    agent.world.RunUntil(now + 3600);
    // Another agent's run of the event, ending in three seconds.
    kjobs::Journal theirs(&agent.store);
    std::unique_ptr<kjobs::Journal::Claim> claim;
    RunEntry entry;
    entry.event = number;
    entry.record.key = kjobs::EntryKey(now - 60, 1);
    entry.record.scheduled = now - 60;
    entry.started = now - 60;
    ASSERT_EQ(theirs.TakeClaim(number, entry.record.key, &claim), kProfileOk);
    ASSERT_EQ(theirs.RecordStart(*claim, entry), kProfileOk);
    agent.world.At(now + 3, {}, [&] {
      entry.record.state = RunState::kSucceeded;
      entry.ended = now + 3;
      EXPECT_EQ(theirs.RecordEnd(*claim, entry), kProfileOk);
      claim.reset();
    });

    kjobs::AgentSchedule schedule;
    ASSERT_EQ(kjobs::ReadAgentSchedule(&agent.store, kjobs::AgentZone(), &schedule), kProfileOk);
    kjobs::Journal journal(&agent.store);
    kjobs::AgentLog log(&agent.logText);
    kjobs::RunSettings settings;
    settings.command = {"engine"};
    settings.profileName = "memory";
    settings.journal = &journal;
    settings.log = &log;
    settings.env = kjobs::AgentEnv{&agent.world, &agent.world, &agent.world};
    kjobs::RunEnd const end = kjobs::RunEventNow(settings, *schedule.Find(number),
                                                 schedule.sessions, c.waitMs, 30000);
    EXPECT_EQ(end.result, c.result);
    EXPECT_EQ(agent.world.started.size(), c.result == kjobs::RunResult::kSucceeded ? 1u : 0u);
    if (c.result == kjobs::RunResult::kSucceeded) {
      EXPECT_TRUE(end.entry.record.manual);
      EXPECT_EQ(end.entry.started, now + 3);
    }
  }
}

// A host gives each command what its engine needs in the environment, and
// reads what the engine left when it ended.
TEST(AgentLoopTest, AHostAddsToTheEnvironmentAndReadsTheEnd) {
  VirtualAgent agent;
  agent.amendEnvironment = [](std::string const& session, std::vector<std::string>* env) {
    env->push_back("ENGINE_RESULT=/results/" + session);
  };
  std::vector<std::string> results;
  agent.commandEnded = [&results](std::string const&, std::vector<std::string> const& env,
                                  kjobs::ProcessEnd* end) {
    for (std::string const& entry : env) {
      if (entry.rfind("ENGINE_RESULT=", 0) == 0) results.push_back(entry.substr(14));
    }
    end->exitStatus = 5;  // what the result file said
  };
  agent.AddEvent({"DAILY 02:30:00"}, {"Weekly", "Offsite"});
  agent.Up(At("2026-03-10 02:00:00"), At("2026-03-10 02:40:00"));
  ASSERT_EQ(agent.world.started.size(), 2u);
  EXPECT_EQ(agent.world.started[1].Env("ENGINE_RESULT"), "/results/Offsite");
  EXPECT_EQ(results, (std::vector<std::string>{"/results/Weekly", "/results/Offsite"}));
  std::vector<RunEntry> const runs = agent.Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].record.state, RunState::kFailed);
  EXPECT_EQ(runs[0].reason, "session Weekly: exited 5");
}

}  // namespace

// The heartbeat on the virtual clock: written at the start, renewed every
// 30 s (a beat seen mid-run is at most that old), gone after a clean stop;
// left by an agent that was killed, it is alive until the stale threshold
// and stale after it.
TEST(AgentLoopTest, TheHeartbeatBeatsEveryThirtySecondsLeavesAtAStopAndGoesStaleWhenKilled) {
  for (bool const die : {false, true}) {
    SCOPED_TRACE(die ? "killed" : "stopped");
    VirtualAgent agent;
    agent.AddEvent({"DAILY 12:00:00"});
    UnixTime const start = At("2026-03-10 08:00:00");
    std::vector<UnixTime> ages;
    for (UnixTime at : {start + 45, start + 600, start + 4 * kHour + 7}) {
      agent.world.At(at, kjobs::Wake{}, [&agent, &ages, at] {
        std::vector<kjobs::AgentBeat> beats;
        ASSERT_EQ(kjobs::ReadHeartbeats(&agent.store, &beats), kProfileOk);
        ASSERT_EQ(beats.size(), 1u);
        EXPECT_EQ(beats[0].machine, "virtual");
        EXPECT_EQ(beats[0].events, 1);
        EXPECT_EQ(beats[0].zone, "UTC");
        ages.push_back(at - beats[0].lastBeat);
      });
    }
    agent.Up(start, start + 5 * kHour, die);
    ASSERT_EQ(ages.size(), 3u);
    for (UnixTime const age : ages) {
      EXPECT_GE(age, 0);
      EXPECT_LE(age, kjobs::kHeartbeatSeconds);
    }
    kjobs::AgentsView view;
    UnixTime const end = start + 5 * kHour;
    ASSERT_TRUE(kjobs::ReadAgents(&agent.store, end + 10, {}, &view).ok());
    if (!die) {
      EXPECT_TRUE(view.agents.empty());
      continue;
    }
    ASSERT_EQ(view.agents.size(), 1u);
    EXPECT_EQ(view.alive, 1);
    ASSERT_TRUE(kjobs::ReadAgents(&agent.store, end + kjobs::kStaleAfter + 31, {}, &view).ok());
    ASSERT_EQ(view.agents.size(), 1u);
    EXPECT_EQ(view.agents[0].liveness, kjobs::AgentLiveness::kStale);
    EXPECT_EQ(view.alive, 0);
  }
}

namespace run_controls {

// The entries of event number that are no runs, as "FIRING STATE", in order.
std::vector<std::string> RecordsOf(VirtualAgent* agent, unsigned long number) {
  std::vector<std::string> records;
  for (RunEntry const& entry : agent->Records({number})) {
    records.push_back(Text(entry.record.scheduled) + " " + kjobs::RunStateName(entry.record.state));
  }
  std::sort(records.begin(), records.end());
  return records;
}

// A skipped firing is journaled skipped by request, not missed, on time or
// as the catch-up it would have been; a postponed one starts at its new
// start, also when the agent was stopped in between.
TEST(AgentLoopTest, SkippedAndPostponedFiringsAreHonouredAcrossARestart) {
  VirtualAgent agent;
  unsigned long const number = agent.AddEvent({"DAILY 02:00:00"});
  kjobs::RunControls controls;
  controls.skips = {At("2026-03-10 02:00:00"), At("2026-03-12 02:00:00")};
  controls.postpones[At("2026-03-11 02:00:00")] = At("2026-03-11 03:15:00");
  ASSERT_EQ(kjobs::WriteRunControls(&agent.store, number, controls), kProfileOk);
  agent.Up(At("2026-03-10 01:00:00"), At("2026-03-11 02:30:00"));  // stops with one held
  agent.Up(At("2026-03-11 02:45:00"), At("2026-03-11 04:00:00"));
  agent.Up(At("2026-03-12 05:00:00"), At("2026-03-13 03:00:00"));  // the 12th as a catch-up
  std::vector<RunEntry> const runs = agent.Runs({number});
  ASSERT_EQ(runs.size(), 2u) << agent.logText.str();
  EXPECT_EQ(runs[0].record.scheduled, At("2026-03-11 02:00:00"));
  EXPECT_EQ(Text(runs[0].started), "2026-03-11 03:15:00");
  EXPECT_EQ(Text(runs[1].started), "2026-03-13 02:00:00");
  EXPECT_EQ(RecordsOf(&agent, number),
            (std::vector<std::string>{"2026-03-10 02:00:00 skipped", "2026-03-12 02:00:00 skipped"}));
  for (RunEntry const& entry : agent.Records({number})) EXPECT_EQ(entry.reason, "skipped by request");
}

// A pause records each firing in it paused, the agent up or not; a resume
// owes nothing from it, or with catch-up one catch-up run standing for the
// paused firings, under the event's catch-up window.
TEST(AgentLoopTest, APauseRecordsItsFiringsPausedAndAResumeOwesWhatItSays) {
  std::vector<std::string> const threePaused = {"2026-03-10 02:00:00 paused",
                                                "2026-03-11 02:00:00 paused",
                                                "2026-03-12 02:00:00 paused"};
  struct Case {
    char const* name;
    bool allEvents;
    bool agentUp;  // through the pause
    bool catchUp;
    std::optional<kjobs::Seconds> catchUpWithin;
    std::vector<char const*> starts;  // the runs, started at
    std::vector<std::string> records;
  } const cases[] = {
      {"resume", false, true, false, std::nullopt, {"2026-03-13 02:00:00"}, threePaused},
      {"every event, resume", true, true, false, std::nullopt, {"2026-03-13 02:00:00"},
       threePaused},
      {"resume with catch-up", false, true, true, std::nullopt,
       {"2026-03-12 12:00:00", "2026-03-13 02:00:00"}, threePaused},
      {"catch-up past its window", false, true, true, 6 * kHour, {"2026-03-13 02:00:00"},
       {"2026-03-10 02:00:00 paused", "2026-03-11 02:00:00 paused", "2026-03-12 02:00:00 missed",
        "2026-03-12 02:00:00 paused"}},
      // The agent comes back inside the pause: one entry stands for the
      // firings it did not see.
      {"no agent in the pause, resume", false, false, false, std::nullopt,
       {"2026-03-13 02:00:00"}, {"2026-03-12 02:00:00 paused"}},
      {"no agent in the pause, catch-up", true, false, true, std::nullopt,
       {"2026-03-12 12:00:00", "2026-03-13 02:00:00"}, {"2026-03-12 02:00:00 paused"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualAgent agent;
    unsigned long const number = agent.AddEvent({"DAILY 02:00:00"});
    kjobs::RunPolicy policy;
    policy.catchUpWithin = c.catchUpWithin;
    ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, number, policy), kProfileOk);
    unsigned long const scope = c.allEvents ? kjobs::kAllEvents : number;
    kjobs::RunControls controls;
    controls.pause = kjobs::Pause();
    controls.pause->since = At("2026-03-10 00:30:00");
    controls.pause->reason = "disk swap";
    ASSERT_EQ(kjobs::WriteRunControls(&agent.store, scope, controls), kProfileOk);
    agent.Up(At("2026-03-10 01:00:00"), At("2026-03-10 01:30:00"));  // the journal begins
    kjobs::Wake changed;
    changed.profileChanged = true;
    agent.world.Jump(c.agentUp ? At("2026-03-10 01:30:00") : At("2026-03-12 11:59:00"));
    agent.world.At(At("2026-03-12 12:00:00"), changed, [&] {
      controls.pause->resumed = At("2026-03-12 12:00:00");
      controls.pause->catchUp = c.catchUp;
      ASSERT_EQ(kjobs::WriteRunControls(&agent.store, scope, controls), kProfileOk);
      // With the change record the edit leaves: the event's, or for every
      // event one that has everything read again.
      if (scope == kjobs::kAllEvents) {
        ASSERT_EQ(kjobs::RecordOutsideChange(&agent.store), kProfileOk);
      } else {
        kjobs::StoredEvent event;
        QDateTime now;
        now.SetToSystemCurrent();
        ASSERT_EQ(kjobs::ReadStoredEvent(&agent.store, scope, now, &event), kProfileOk);
        ASSERT_EQ(kjobs::WriteStoredEvent(&agent.store, event, event), kProfileOk);
      }
    });
    agent.Run(At("2026-03-13 03:00:00"));
    std::vector<RunEntry> const runs = agent.Runs({number});
    ASSERT_EQ(runs.size(), c.starts.size()) << agent.logText.str();
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(Text(runs[i].started), c.starts[i]);
    if (c.starts.size() == 2) {
      EXPECT_TRUE(runs[0].catchUp);
      EXPECT_EQ(runs[0].record.scheduled, At("2026-03-12 02:00:00"));
      EXPECT_EQ(runs[0].record.attempt, 2);
    }
    EXPECT_EQ(RecordsOf(&agent, number), c.records) << agent.logText.str();
    for (RunEntry const& entry : agent.Records({number})) {
      if (entry.record.state != RunState::kPaused) continue;
      EXPECT_EQ(entry.reason, c.allEvents ? "paused (every event): disk swap" : "paused: disk swap");
    }
  }
}

}  // namespace run_controls
// Only the agent of an event's pin runs it: of the name, or in the pool. An
// edit of the pin by kjobs reaches the running agent as a change of that
// event alone, and the event runs from its next firing on.
TEST(AgentLoopTest, OnlyAnAgentOfThePinnedNameOrPoolRunsAnEvent) {
  VirtualAgent agent;
  agent.name = "laptop";
  agent.pools = {"nas", "night"};
  struct Pinned {
    char const* on;
    int runs;  // over two days
  } const pins[] = {{"", 2}, {"laptop", 2}, {"desk", 1}, {"pool:nas", 2}, {"pool:day", 0}};
  for (Pinned const& pin : pins) {
    unsigned long const number = agent.AddEvent({"DAILY 02:30:00"});
    kjobs::EventPlacement placement;
    placement.on = pin.on;
    ASSERT_EQ(kjobs::WritePlacement(&agent.store, number, placement), kProfileOk);
  }
  ASSERT_EQ(agent.store.Flush(), kProfileOk);
  agent.world.Jump(At("2026-03-10 02:00:00"));
  kjobs::Wake noticed;
  noticed.profileChanged = true;
  agent.world.At(At("2026-03-10 12:00:00"), noticed, [&] {
    kjobs::EventChange change;
    change.on = "laptop";
    kjobs::EventEditResult result;
    EXPECT_TRUE(kjobs::ChangeEvent(&agent.store, 3, change, &result).ok());
  });
  agent.Run(At("2026-03-11 03:00:00"));
  for (unsigned long number = 1; number <= 5; ++number) {
    SCOPED_TRACE("event " + std::to_string(number) + " on " + pins[number - 1].on);
    EXPECT_EQ(agent.RunsOf(number).size(), static_cast<std::size_t>(pins[number - 1].runs));
  }
  EXPECT_EQ(agent.RunsOf(3), (std::vector<UnixTime>{At("2026-03-11 02:30:00")}));
  EXPECT_NE(agent.logText.str().find("schedule changed: event 3 read again"), std::string::npos)
      << agent.logText.str();
  EXPECT_TRUE(agent.Records({3, 5}).empty()) << "another agent's firings are not recorded here";
}

// A pin is served while a live agent has its name or pool, as the agents'
// beats tell; status flags the events of the others.
TEST(AgentLoopTest, APinIsServedOnlyWhileALiveAgentHasItsNameOrPool) {
  QMemoryProfile store;
  kjobs::AgentBeat named;
  named.machine = "host-a";
  named.pid = 10;
  named.name = "laptop";
  named.pools = {"nas", "night"};
  kjobs::Heartbeat heartbeat(&store, named);
  UnixTime const at = At("2026-03-10 02:00:00");
  ASSERT_EQ(heartbeat.Beat(at, "UTC", 3), kProfileOk);
  kjobs::AgentBeat plain;  // no name given: the machine's
  plain.machine = "host-b";
  plain.pid = 11;
  kjobs::Heartbeat other(&store, plain);
  ASSERT_EQ(other.Beat(at - kjobs::kStaleAfter, "UTC", 3), kProfileOk);

  kjobs::AgentsView view;
  ASSERT_TRUE(kjobs::ReadAgents(&store, at + 1, {}, &view).ok());
  ASSERT_EQ(view.agents.size(), 2u);
  EXPECT_EQ(view.agents[0].beat.name, "laptop");
  EXPECT_EQ(view.agents[0].beat.pools, (std::vector<std::string>{"nas", "night"}));
  EXPECT_EQ(view.agents[1].beat.name, "host-b");
  struct Case {
    char const* pin;
    bool served;
  } const cases[] = {{"", true},           {"laptop", true},   {"pool:nas", true},
                     {"pool:night", true}, {"pool:day", false}, {"host-a", false},
                     {"host-b", false},  // stale
                     {"pool:laptop", false}};
  std::vector<kjobs::StatusRow> rows;
  for (Case const& c : cases) {
    EXPECT_EQ(kjobs::PinServed(c.pin, view), c.served) << c.pin;
    rows.emplace_back();
    rows.back().placement.on = c.pin;
  }
  kjobs::FlagUnservedPins(view, &rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].unserved, !cases[i].served) << cases[i].pin;
    EXPECT_EQ(rows[i].attention, !cases[i].served) << cases[i].pin;
  }
  // A view's pins: the beats read at the first pin, none for a view
  // without; where they cannot be read no pin is flagged, then or later.
  RecordingProfile recorded(&store);
  kjobs::LivePins pins(&recorded, at + 1, {});
  EXPECT_TRUE(pins.Served(""));
  EXPECT_TRUE(recorded.calls("GetFirstSection").empty());
  for (Case const& c : cases) EXPECT_EQ(pins.Served(c.pin), c.served) << c.pin;
  std::size_t const listings = recorded.calls("GetFirstSection").size();
  EXPECT_GT(listings, 0u);
  EXPECT_TRUE(pins.Served("laptop"));
  EXPECT_EQ(recorded.calls("GetFirstSection").size(), listings) << "the beats are read once";
  RecordingProfile failing(&store);
  failing.AddFault({"GetFirstSection", kProfileIoError});
  kjobs::LivePins unknown(&failing, at + 1, {});
  EXPECT_TRUE(unknown.Served("pool:day"));
  EXPECT_TRUE(unknown.Served("host-a"));
}

// A cap of the fleet holds the starts beyond it until runs end, the waiting
// ones taken highest priority first, then by instant, each as soon as a run
// of its agent ends (not at the next of its periodic asks); a pool's cap
// counts the runs of the events pinned to the pool.
TEST(AgentLoopTest, CapsHoldStartsUntilARunEndsInPriorityOrder) {
  struct Case {
    char const* name;
    std::string pool;  // "" the fleet's cap
  } const cases[] = {{"the fleet's cap", ""}, {"a pool's cap", "nas"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualAgent agent;
    agent.runLengthMs = 600500;  // ends within a second, not on one
    agent.pools = {"nas"};
    for (int i = 1; i <= 5; ++i) {
      unsigned long const number = agent.AddEvent({"DAILY 02:30:00"});
      kjobs::EventPlacement placement;
      placement.on = c.pool.empty() ? "" : "pool:" + c.pool;
      placement.priority = number == 5 ? 10 : 0;
      ASSERT_EQ(kjobs::WritePlacement(&agent.store, number, placement), kProfileOk);
    }
    unsigned long const free = agent.AddEvent({"DAILY 02:30:00"});  // not in the pool
    ASSERT_EQ(agent.store.Flush(), kProfileOk);
    ASSERT_EQ(kjobs::SetFleetLimit(&agent.store, c.pool, 2), kProfileOk);
    UnixTime const firing = At("2026-03-10 02:30:00");
    agent.Up(firing - 60, firing + 3600);
    std::vector<RunEntry> const runs = agent.Runs({1, 2, 3, 4, 5});
    ASSERT_EQ(runs.size(), 5u);
    for (RunEntry const& run : runs) {
      int overlapping = 0;
      for (RunEntry const& other : runs) {
        overlapping += other.started <= run.started && run.started < other.ended ? 1 : 0;
      }
      EXPECT_LE(overlapping, 2) << "event " << run.event << " started at " << run.started;
    }
    EXPECT_EQ(runs[0].started, firing);
    EXPECT_EQ(runs[1].started, firing);
    for (std::size_t i = 2; i < runs.size(); ++i) {
      bool const freed = std::any_of(runs.begin(), runs.begin() + i, [&](RunEntry const& run) {
        return run.ended == runs[i].started;
      });
      EXPECT_TRUE(freed) << "event " << runs[i].event << " started at " << runs[i].started;
    }
    EXPECT_EQ(runs.back().event, 4u) << "event 5 went before it, by its priority";
    EXPECT_LE(runs.back().started, firing + 1201);  // after two runs of 600.5 s
    // The event outside the pool is not held by the pool's cap.
    ASSERT_EQ(agent.Runs({free}).size(), 1u);
    if (!c.pool.empty()) {
      EXPECT_EQ(agent.Runs({free})[0].started, firing);
    }
    std::string const waits =
        c.pool.empty() ? "waits: cap of the fleet (2 running)" : "waits: cap of nas pool (2 running)";
    EXPECT_NE(agent.logText.str().find(waits), std::string::npos) << agent.logText.str();
    std::vector<kjobs::WaitingStart> waiting;
    ASSERT_EQ(kjobs::ReadWaitingStarts(&agent.store, firing + 3600, &waiting), kProfileOk);
    EXPECT_TRUE(waiting.empty());
  }
}

// Every agent of a pool plans each of the pool's firings, and the gate has
// one lock: while another agent holds it, a round asks for it once, not once
// for each start of a burst (which would keep the others out as long); once
// it is free, every start goes through within the cap.
TEST(AgentLoopTest, WhileAnotherAgentHoldsTheGateARoundAsksForItOnce) {
  VirtualAgent agent;
  agent.pools = {"nas"};
  RecordingProfile recording(&agent.store);
  agent.profile = &recording;
  std::vector<unsigned long> numbers;
  for (int i = 0; i < 10; ++i) {
    numbers.push_back(agent.AddEvent({"DAILY 02:30:00"}));
    kjobs::EventPlacement placement;
    placement.on = "pool:nas";
    ASSERT_EQ(kjobs::WritePlacement(&agent.store, numbers.back(), placement), kProfileOk);
  }
  ASSERT_EQ(agent.store.Flush(), kProfileOk);
  ASSERT_EQ(kjobs::SetFleetLimit(&agent.store, "nas", 2), kProfileOk);
  unsigned long other = 0;
  agent.store.GetContext(&other);
  QString const gate("kjobs\tLimits");
  ASSERT_EQ(agent.store.LockSection(gate, other), kProfileOk);
  UnixTime const firing = At("2026-03-10 02:30:00");
  int asked = -1;
  agent.world.At(firing + 9, {}, [&] {
    asked = 0;
    for (RecordingProfile::Record const& record : recording.records()) {
      asked += record.op == "LockSection" && record.section == "kjobs\tLimits" ? 1 : 0;
    }
    QProfileTime stamp;
    agent.store.UnlockSection(gate, &stamp, other);
  });
  agent.Up(firing - 60, firing + 3600);
  // Nine rounds (each second from the firing on) while the gate was held.
  EXPECT_GE(asked, 9);
  EXPECT_LE(asked, 2 * 9);
  std::vector<RunEntry> const runs = agent.Runs(numbers);
  ASSERT_EQ(runs.size(), numbers.size());
  for (RunEntry const& run : runs) {
    EXPECT_GE(run.started, firing + 9) << "event " << run.event;
    int overlapping = 0;
    for (RunEntry const& next : runs) {
      overlapping += next.started <= run.started && run.started < next.ended ? 1 : 0;
    }
    EXPECT_LE(overlapping, 2) << "event " << run.event << " started at " << run.started;
  }
}

namespace run_conditions {

// Conditions on the virtual clock: each holds from an instant on (never
// when absent).
class ScriptedConditions : public kjobs::ConditionProbe {
 public:
  explicit ScriptedConditions(FakeWorld* world) : world_(world) {}
  bool Holds(kjobs::RunCondition const& condition) override {
    auto const from = from_.find(kjobs::FormatCondition(condition));
    return from != from_.end() && world_->Now() >= from->second;
  }
  std::map<std::string, UnixTime> from_;

 private:
  FakeWorld* world_;
};

// A start waits for its conditions, looked at every few seconds: it starts
// once they hold, or past the wait limit is recorded skipped with the
// condition it lacked; a retry waits too.
TEST(AgentLoopTest, AStartWaitsForItsConditionsUpToItsWaitLimit) {
  struct Case {
    char const* name;
    std::vector<std::pair<char const*, char const*>> holdFrom;  // condition, from
    char const* started;  // "" for none
    char const* reason;
  } const cases[] = {
      {"all hold", {{"network", "2026-03-10 00:00:00"}, {"path:/mnt/backup", "2026-03-10 00:00:00"}},
       "2026-03-10 02:00:00", ""},
      {"the path appears after 3 s",
       {{"network", "2026-03-10 00:00:00"}, {"path:/mnt/backup", "2026-03-10 02:00:03"}},
       "2026-03-10 02:00:05", ""},
      {"the network comes in the last minute",
       {{"network", "2026-03-10 02:09:00"}, {"path:/mnt/backup", "2026-03-10 00:00:00"}},
       "2026-03-10 02:09:00", ""},
      {"the network never comes", {{"path:/mnt/backup", "2026-03-10 00:00:00"}}, "",
       "condition not met: network (waited 10m)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualAgent agent;
    ScriptedConditions probe(&agent.world);
    for (auto const& [condition, from] : c.holdFrom) probe.from_[condition] = At(from);
    agent.conditions = &probe;
    unsigned long const number = agent.AddEvent({"DAILY 02:00:00"});
    kjobs::RunPolicy policy;
    ASSERT_EQ(kjobs::ParseConditions("network,path:/mnt/backup", &policy.conditions), "");
    policy.waitLimit = 600;
    ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, number, policy), kProfileOk);
    agent.Up(At("2026-03-10 01:00:00"), At("2026-03-10 03:00:00"));
    std::vector<RunEntry> const runs = agent.Runs({number});
    std::vector<RunEntry> const records = agent.Records({number});
    if (*c.started != '\0') {
      ASSERT_EQ(runs.size(), 1u) << agent.logText.str();
      EXPECT_EQ(Text(runs[0].started), c.started);
      EXPECT_TRUE(records.empty());
    } else {
      EXPECT_TRUE(runs.empty());
      ASSERT_EQ(records.size(), 1u) << agent.logText.str();
      EXPECT_EQ(records[0].record.state, RunState::kSkipped);
      EXPECT_EQ(records[0].reason, c.reason);
      EXPECT_EQ(Text(records[0].ended), "2026-03-10 02:10:00");
    }
  }
}

}  // namespace run_conditions


namespace policy_defaults {

// The profile's default catch-up window holds for an event that sets none,
// and an event's own wins over it.
TEST(AgentLoopTest, TheProfilesCatchUpWindowHoldsWhereAnEventSetsNone) {
  VirtualAgent agent;
  unsigned long const plain = agent.AddEvent({"DAILY 02:00:00"});
  unsigned long const own = agent.AddEvent({"DAILY 02:00:00"}, {"Offsite"});
  kjobs::RunPolicy policy;
  policy.catchUpWithin = 2 * kDay;
  ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, own, policy), kProfileOk);
  kjobs::PolicyDefaults defaults;
  defaults.catchUpWithin = 6 * kHour;
  ASSERT_EQ(kjobs::WritePolicyDefaults(&agent.store, defaults), kProfileOk);
  EXPECT_EQ(kjobs::ReadPolicyDefaults(&agent.store), defaults);
  agent.Up(At("2026-03-09 01:00:00"), At("2026-03-09 01:30:00"));
  agent.Up(At("2026-03-16 09:00:00"), At("2026-03-16 10:00:00"));  // 7 hours after the latest
  EXPECT_TRUE(agent.Runs({plain}).empty());
  std::vector<RunEntry> const records = agent.Records({plain});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].record.state, RunState::kMissed);
  ASSERT_EQ(agent.Runs({own}).size(), 1u);
  EXPECT_TRUE(agent.Runs({own})[0].catchUp);
}

}  // namespace policy_defaults

namespace held_starts {

// Held starts are kept in the profile: an agent that stops and starts again
// still owes a retry, starts a jittered firing at its derived instant (not
// as a catch-up at once), and keeps counting a wait for conditions from
// when it began.
TEST(AgentLoopTest, HeldStartsOutliveTheAgentThatHeldThem) {
  {
    SCOPED_TRACE("retry");
    VirtualAgent agent;
    int started = 0;
    agent.world.behaviour = [&started](kjobs::SpawnRequest const&) {
      Behaviour how;
      how.lengthMs = 60000;
      how.exitStatus = started++ == 0 ? 1 : 0;
      return how;
    };
    unsigned long const number = agent.AddEvent({"DAILY 02:00:00"});
    kjobs::RunPolicy policy;
    policy.retries = 2;
    policy.retryDelay = 600;
    ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, number, policy), kProfileOk);
    agent.Up(At("2026-03-10 01:00:00"), At("2026-03-10 02:05:00"));  // failed at 02:01
    EXPECT_EQ(kjobs::ReadHeldStarts(&agent.store, number).size(), 1u);
    agent.Up(At("2026-03-10 02:20:00"), At("2026-03-10 03:00:00"));
    std::vector<RunEntry> const runs = agent.Runs({number});
    ASSERT_EQ(runs.size(), 2u) << agent.logText.str();
    EXPECT_EQ(runs[1].record.attempt, 2);
    EXPECT_EQ(Text(runs[1].started), "2026-03-10 02:20:00");
    EXPECT_EQ(runs[1].record.state, RunState::kSucceeded);
    EXPECT_TRUE(kjobs::ReadHeldStarts(&agent.store, number).empty());
  }
  {
    SCOPED_TRACE("jitter");
    VirtualAgent agent;
    unsigned long const number = agent.AddEvent({"DAILY 02:00:00"});
    kjobs::RunPolicy policy;
    policy.jitter = 3600;
    ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, number, policy), kProfileOk);
    agent.Up(At("2026-03-10 01:00:00"), At("2026-03-10 02:00:01"));
    kjobs::HeldStarts const held = kjobs::ReadHeldStarts(&agent.store, number);
    ASSERT_EQ(held.size(), 1u) << agent.logText.str();
    UnixTime const at = held.begin()->second.start.at;
    ASSERT_GT(at, At("2026-03-10 02:00:02")) << "a jitter this short shows nothing";
    agent.Up(At("2026-03-10 02:00:02"), At("2026-03-10 03:30:00"));
    std::vector<RunEntry> const runs = agent.Runs({number});
    ASSERT_EQ(runs.size(), 1u) << agent.logText.str();
    EXPECT_EQ(runs[0].started, at);
    EXPECT_FALSE(runs[0].catchUp);
  }
  {
    SCOPED_TRACE("conditions");
    VirtualAgent agent;
    unsigned long const number = agent.AddEvent({"DAILY 02:00:00"});
    kjobs::RunPolicy policy;
    ASSERT_EQ(kjobs::ParseConditions("network", &policy.conditions), "");
    policy.waitLimit = 600;
    ASSERT_EQ(kjobs::WriteRunPolicy(&agent.store, number, policy), kProfileOk);
    struct NoNetwork : kjobs::ConditionProbe {
      bool Holds(kjobs::RunCondition const&) override { return false; }
    } probe;
    agent.conditions = &probe;
    agent.Up(At("2026-03-10 01:00:00"), At("2026-03-10 02:03:00"));
    agent.Up(At("2026-03-10 02:05:00"), At("2026-03-10 02:30:00"));
    std::vector<RunEntry> const records = agent.Records({number});
    ASSERT_EQ(records.size(), 1u) << agent.logText.str();
    EXPECT_EQ(records[0].reason, "condition not met: network (waited 10m)");
    EXPECT_EQ(Text(records[0].ended), "2026-03-10 02:10:00");
  }
}

}  // namespace held_starts
