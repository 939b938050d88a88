// The gate of capped starts between agents: two agents, each on its own
// connection to one SQLite profile, start the firings of a pool capped at 2
// as the agent loop does (Enter, claim, record, Leave) and race for the same
// firings, as every agent of a pool does; one that comes to a firing run
// already never waits for it.
#include "agent/fleet_limits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/journal.h"
#include "stores/sqlite_profile.h"
#include "tests/stores/sqlite_test_support.h"

namespace {

using kjobs::FleetGate;
using kjobs::Journal;
using kjobs::RunEntry;
using kjobs::RunState;
using kjobs::UnixTime;

constexpr UnixTime kFiring = 1773109800;

// One agent: its store connection, journal and gate, and the claims of the
// runs it started (held while they run).
struct GatedAgent {
  explicit GatedAgent(std::string const& path)
      : store(OpenStore(path)), journal(store.get()),
        gate(store.get(), &journal, [] { return kFiring; }) {}

  // Starts the firing of event as the agent loop does: the gate's verdict,
  // and whether the run was recorded (it lost the firing's claim when not).
  FleetGate::Verdict Start(unsigned long event, bool* started) {
    *started = false;
    std::string const key = kjobs::EntryKey(kFiring, 1);
    kjobs::EventPlacement placement;
    placement.on = "pool:p";
    FleetGate::Decision const decision = gate.Enter(event, key, placement, kFiring);
    if (decision.verdict != FleetGate::Verdict::kEnter) return decision.verdict;
    std::unique_ptr<Journal::Claim> claim;
    if (journal.TakeClaim(event, key, &claim) == kProfileOk) {
      RunEntry entry;
      entry.event = event;
      entry.record.key = key;
      entry.record.scheduled = kFiring;
      entry.record.state = RunState::kRunning;
      entry.runId = "run" + std::to_string(event);
      entry.machine = "host";
      entry.started = kFiring;
      *started = journal.RecordStart(*claim, entry) == kProfileOk;
    }
    gate.Leave(event, key, *started);
    if (*started) claims.push_back(std::move(claim));
    return decision.verdict;
  }

  // The run of event (the oldest this agent has going) ends, as the loop
  // records it.
  void End(unsigned long event) {
    RunEntry end;
    end.event = event;
    end.record.key = kjobs::EntryKey(kFiring, 1);
    end.record.scheduled = kFiring;
    end.record.state = RunState::kSucceeded;
    end.runId = "run" + std::to_string(event);
    end.machine = "host";
    end.started = kFiring;
    end.ended = kFiring + 1;
    ASSERT_FALSE(claims.empty());
    ASSERT_EQ(journal.RecordEnd(*claims.front(), end), kProfileOk);
    claims.erase(claims.begin());
    gate.Ended(event, end.record.key);
  }

  std::unique_ptr<QSqliteProfile> store;
  Journal journal;
  FleetGate gate;
  std::vector<std::unique_ptr<Journal::Claim>> claims;
};

// The loser of the race for a firing leaves the winner's run counted: the
// cap holds the next start of either agent, and frees once a run ends.
TEST(FleetGateTest, TheLoserOfAFiringLeavesItsWinnersRunCounted) {
  ScratchDir dir;
  std::string const path = dir.File("profile.db");
  GatedAgent first(path);
  GatedAgent second(path);
  ASSERT_EQ(kjobs::SetFleetLimit(first.store.get(), "p", 2), kProfileOk);

  bool started = false;
  ASSERT_EQ(first.Start(1, &started), FleetGate::Verdict::kEnter);
  ASSERT_TRUE(started);
  ASSERT_EQ(second.Start(1, &started), FleetGate::Verdict::kEnter);  // the firing is taken
  EXPECT_FALSE(started);
  ASSERT_EQ(second.Start(2, &started), FleetGate::Verdict::kEnter);
  ASSERT_TRUE(started);
  ASSERT_EQ(first.Start(2, &started), FleetGate::Verdict::kEnter);
  EXPECT_FALSE(started);

  // Two run: the cap holds a third start on either agent.
  EXPECT_EQ(first.Start(3, &started), FleetGate::Verdict::kWait);
  EXPECT_FALSE(started);
  EXPECT_EQ(second.Start(3, &started), FleetGate::Verdict::kWait);
  EXPECT_FALSE(started);

  // The run of event 1 ends: one slot frees, and only one.
  first.End(1);
  EXPECT_EQ(second.Start(3, &started), FleetGate::Verdict::kEnter);
  EXPECT_TRUE(started);
  EXPECT_EQ(first.Start(4, &started), FleetGate::Verdict::kWait);
}

// A firing that another agent ran already does not wait for the cap when a
// slower agent of the pool comes to it: its claim refuses it, and no waiting
// record of it ranks before the starts that do wait (which would hold their
// slots for nothing while the slower agents kept it renewed).
TEST(FleetGateTest, AFiringRunAlreadyNeverWaitsAheadOfTheOthers) {
  ScratchDir dir;
  std::string const path = dir.File("profile.db");
  GatedAgent first(path);
  GatedAgent second(path);
  ASSERT_EQ(kjobs::SetFleetLimit(first.store.get(), "p", 1), kProfileOk);

  bool started = false;
  ASSERT_EQ(first.Start(1, &started), FleetGate::Verdict::kEnter);
  ASSERT_TRUE(started);
  first.End(1);
  ASSERT_EQ(first.Start(2, &started), FleetGate::Verdict::kEnter);
  ASSERT_TRUE(started);
  // The cap is full, and event 1's firing is done: the slower agent comes to it.
  EXPECT_EQ(second.Start(1, &started), FleetGate::Verdict::kEnter);
  EXPECT_FALSE(started);
  std::vector<kjobs::WaitingStart> waiting;
  ASSERT_EQ(kjobs::ReadWaitingStarts(first.store.get(), kFiring, &waiting), kProfileOk);
  EXPECT_TRUE(waiting.empty()) << waiting.size() << " waiting, the first of event "
                               << (waiting.empty() ? 0 : waiting[0].event);
  // Once event 2's run ends, the next start takes the slot.
  first.End(2);
  EXPECT_EQ(second.Start(3, &started), FleetGate::Verdict::kEnter);
  EXPECT_TRUE(started);
}

}  // namespace
