// Agents on one PostgreSQL profile (a throw-away server): each of 200
// firings runs on exactly one of two agents, a server restarted under
// running agents neither stops them reading the schedule nor lets a second
// agent run again a firing the first is still running, and an event added
// or a session edited by the command reaches a running agent at once by the
// profile's notices, and an event by the change counter's poll when the
// notices' connection is gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "agent/event_placement.h"

#include "tests/agent/agent_harness.h"
#include "tests/agent/notice_receiver.h"
#include "tests/agent/utc_rules.h"
#include "tests/stores/pg_test_server.h"

namespace {

using kjobs::UnixTime;
using kjobs_test::NowSeconds;
using kjobs_test::WaitUntil;

// Each test's own database on the shared server; skipped where PostgreSQL
// is not installed.
class AgentPgProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
    ASSERT_NE(PgServer(), nullptr) << PgStartFailure();
    std::string why;
    conninfo_ = PgServer()->NewDatabase(&why);
    ASSERT_FALSE(conninfo_.empty()) << why;
  }

  std::string conninfo_;
};

TEST_F(AgentPgProcessTest, TwoAgentsOnOnePostgresProfileRunEachOfTwoHundredFiringsOnce) {
  kjobs_test::AgentHarness harness(PgUriOf(conninfo_), conninfo_);
  kjobs_test::ExpectTwoAgentsRunEachFiringOnce(&harness);
}

TEST_F(AgentPgProcessTest, TwoAgentsOnOnePostgresProfileSendEachFiringsNoticesOnce) {
  kjobs_test::AgentHarness harness(PgUriOf(conninfo_), conninfo_);
  kjobs_test::ExpectOneNoticePerFiring(&harness);
}

// The database name of a key=value connection string.
std::string DatabaseOf(std::string const& conninfo) {
  std::size_t const at = conninfo.find("dbname=");
  if (at == std::string::npos) return "";
  std::size_t const end = conninfo.find(' ', at);
  return conninfo.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

// Adds a one-off event of session Job firing seconds from now.
RunResult AddEventIn(kjobs_test::AgentHarness* harness, UnixTime seconds) {
  std::string const at = kjobs_test::Text(NowSeconds() + seconds);
  return harness->Kjobs(
      {"event", "add", "--session", "Job", "--when", "ONCE " + at.substr(11) + " " + at.substr(0, 10)});
}

TEST_F(AgentPgProcessTest, AChangeByTheCommandReachesARunningAgentByNoticeElseByTheCounter) {
  std::string why;
  kjobs_test::AgentHarness harness(PgUriOf(conninfo_), conninfo_);
  std::string const engine = harness.Engine(0);
  // Listening, the agent never reads the counter on its own: an hour apart.
  pid_t const listening = harness.StartAgent({"--reload-interval", "3600"}, engine);
  ASSERT_TRUE(WaitUntil([&] { return harness.AgentLog(listening).find("agent started") !=
                                     std::string::npos; }, 30))
      << harness.AgentLog(listening);
  RunResult const added = AddEventIn(&harness, 2);
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_TRUE(WaitUntil([&] { return harness.Logged().size() == 1; }, 30))
      << harness.AgentLog(listening);
  // A session's edit, which the schedule's counter does not see, is noticed
  // too.
  std::size_t const reads = harness.AgentLog(listening).size();
  RunResult const edited = harness.Kjobs({"set", "Job", "set-description=Edited"});
  ASSERT_EQ(edited.code, 0) << edited.err;
  EXPECT_TRUE(WaitUntil([&] {
    return harness.AgentLog(listening).find("schedule read again", reads) != std::string::npos;
  }, 30)) << harness.AgentLog(listening);
  kill(listening, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(listening), 0);

  // The notices' connection ended by the server: the counter, read every
  // second, tells the next event.
  pid_t const polling = harness.StartAgent({"--reload-interval", "1"}, engine);
  std::string const database = DatabaseOf(conninfo_);
  std::string pid;
  ASSERT_TRUE(WaitUntil([&] {
    return PgServer()->Query(database,
                             "SELECT pid FROM pg_stat_activity WHERE query LIKE 'LISTEN%'"
                             " AND datname = current_database()",
                             {}, &pid) && !pid.empty();
  }, 30)) << pid << harness.AgentLog(polling);
  ASSERT_TRUE(PgServer()->Terminate(std::stoi(pid), &why)) << why;
  ASSERT_TRUE(WaitUntil([&] { return harness.AgentLog(polling).find("lost the notices") !=
                                     std::string::npos; }, 30))
      << harness.AgentLog(polling);
  ASSERT_EQ(AddEventIn(&harness, 2).code, 0);
  EXPECT_TRUE(WaitUntil([&] { return harness.Logged().size() == 2; }, 30))
      << harness.AgentLog(polling);
  kill(polling, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(polling), 0);
  EXPECT_EQ(harness.Journal().size(), 2u) << harness.AgentLog(polling);
}

TEST_F(AgentPgProcessTest, AfterAServerRestartTheAgentsReadTheScheduleAndRunNoFiringTwice) {
  std::string why;
  kjobs_test::AgentHarness harness(PgUriOf(conninfo_), conninfo_);
  UnixTime const at = NowSeconds() + FiringLeadSeconds();
  std::vector<unsigned long> const events = harness.AddEvents({{at}}, "Job");
  ASSERT_EQ(events.size(), 1u);
  std::string const engine = harness.Engine(12);
  pid_t const first = harness.StartAgent({"--reload-interval", "1"}, engine);
  pid_t const second = harness.StartAgent({"--reload-interval", "1"}, engine);
  auto logs = [&] {
    return "\nfirst agent:\n" + harness.AgentLog(first) + "\nsecond agent:\n" +
           harness.AgentLog(second);
  };
  ASSERT_TRUE(WaitUntil([&] { return harness.EnginesRunning() == 1; }, FiringLeadSeconds() + 15))
      << logs();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Stopped as a crash stops it: the agents' connections, and the locks of
  // the running firing's claim, go at once.
  ASSERT_TRUE(PgServer()->Restart(true, &why)) << why;

  // Added after the restart: read by an agent whose reads failed meanwhile
  // (of another session, which runs beside the first).
  ASSERT_EQ(harness.Kjobs({"new", "Other", "--op", "backup"}).code, 0);
  std::string const later = kjobs_test::Text(NowSeconds() + 3);
  RunResult const added = harness.Kjobs({"event", "add", "--session", "Other", "--when",
                                         "ONCE " + later.substr(11) + " " + later.substr(0, 10)});
  ASSERT_EQ(added.code, 0) << added.err;
  ASSERT_TRUE(WaitUntil([&] { return harness.Logged().size() >= 2; }, 40))
      << harness.Logged().size() << " runs" << logs();
  // A second run of the first firing, started beside the first, would still
  // be going, or would end now.
  EXPECT_TRUE(WaitUntil([&] { return harness.EnginesRunning() == 0; }, 20)) << logs();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(first, SIGTERM);
  kill(second, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(first), 0);
  EXPECT_EQ(harness.WaitAgent(second), 0);

  std::map<unsigned long, int> runs;
  for (kjobs_test::LoggedRun const& run : harness.Logged()) ++runs[run.event];
  EXPECT_EQ(runs, (std::map<unsigned long, int>{{events[0], 1}, {events[0] + 1, 1}})) << logs();
  std::vector<kjobs::RunEntry> const journal = harness.Journal();
  ASSERT_EQ(journal.size(), 2u) << logs();
  for (kjobs::RunEntry const& entry : journal) {
    EXPECT_EQ(entry.record.state, kjobs::RunState::kSucceeded) << entry.record.key << logs();
    EXPECT_EQ(entry.record.attempt, 1);
  }
}

}  // namespace

// A fleet: eight agents in three pools on one server, 200 events pinned to
// pools, to names or to none, the pool p2 capped at 2 runs at once (its
// starts go through the gate), two agents killed and started again while
// the firings run and the server restarted once. Every firing has its entry
// (none lost), none ran twice but where an entry was interrupted by a kill,
// each ran on an agent its pin allows, and the engines of p2 never ran more
// than two at once.
TEST_F(AgentPgProcessTest, AFleetOfEightRunsEachFiringOnceWherePinnedWithinItsCap) {
  std::string why;
  kjobs_test::AgentHarness harness(PgUriOf(conninfo_), conninfo_);
  struct Agent {
    std::string name;
    std::string pool;
    pid_t pid = -1;
    std::vector<pid_t> pids;  // every process it ran as
  };
  std::vector<Agent> agents(8);
  for (std::size_t i = 0; i < agents.size(); ++i) {
    agents[i].name = "fleet-" + std::to_string(i);
    agents[i].pool = i < 3 ? "p0" : i < 6 ? "p1" : "p2";
  }
  UnixTime const base = NowSeconds() + FiringLeadSeconds() + 4;  // eight agents to start
  std::vector<std::vector<UnixTime>> firings;
  for (int i = 0; i < 200; ++i) firings.push_back({base + i % 6});
  std::vector<unsigned long> const events = harness.AddEvents(firings, "Job");
  ASSERT_EQ(events.size(), 200u);
  std::map<unsigned long, std::string> pinOf;
  {
    std::unique_ptr<QProfile> store = harness.OpenStore();
    for (std::size_t i = 0; i < events.size(); ++i) {
      kjobs::EventPlacement placement;
      switch (i % 5) {
        case 0: placement.on = "pool:p0"; break;
        case 1: placement.on = "pool:p1"; break;
        case 2: placement.on = "pool:p2"; break;
        case 3: placement.on = agents[i % agents.size()].name; break;
        default: break;
      }
      pinOf[events[i]] = placement.on;
      ASSERT_EQ(kjobs::WritePlacement(store.get(), events[i], placement), kProfileOk);
    }
    ASSERT_EQ(store->Flush(), kProfileOk);
  }
  ASSERT_EQ(harness.Kjobs({"limit", "set", "--pool", "p2", "--max-running", "2"}).code, 0);
  // The engine notes its start and end, in nanoseconds, so that overlaps show.
  std::string const marks = harness.cli().folder() + "/marks.log";
  std::string const engine = harness.cli().folder() + "/fleet-engine.sh";
  {
    std::ofstream script(engine);
    script << "#!/bin/sh\n"
           << "echo \"start $KJOBS_EVENT $(date +%s%N)\" >> " << marks << "\n"
           << "sleep 0.2\n"
           << "echo \"end $KJOBS_EVENT $(date +%s%N)\" >> " << marks << "\n";
  }
  chmod(engine.c_str(), 0755);
  auto start = [&](Agent* agent, bool waitReady) {
    agent->pid = harness.StartAgent({"--name", agent->name, "--pool", agent->pool,
                                     "--reload-interval", "1"},
                                    engine, waitReady);
    agent->pids.push_back(agent->pid);
  };
  // Started side by side, all ready before the first firing (an event
  // written through the library is owed only from when an agent sees it).
  for (Agent& agent : agents) start(&agent, false);
  auto ready = [&](Agent const& agent) {
    return harness.AgentLog(agent.pid).find("agent started") != std::string::npos;
  };
  ASSERT_TRUE(WaitUntil([&] { return std::all_of(agents.begin(), agents.end(), ready); },
                        std::max<UnixTime>(1, base - NowSeconds())))
      << "the agents were not ready before the first firing";

  // While the firings run: two agents of the uncapped pools killed and
  // started again, and the server restarted.
  std::mt19937 random(29);
  std::set<std::string> killedNames, killedPools;
  std::this_thread::sleep_for(std::chrono::seconds(std::max<UnixTime>(0, base - NowSeconds())));
  for (int kill = 0; kill < 2; ++kill) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 700));
    Agent& victim = agents[random() % 6];
    killedNames.insert(victim.name);
    killedPools.insert("pool:" + victim.pool);
    ::kill(victim.pid, SIGKILL);
    harness.WaitAgent(victim.pid);
    start(&victim, true);
  }
  ASSERT_TRUE(PgServer()->Restart(true, &why)) << why;

  auto entered = [&] {
    std::set<unsigned long> with;
    for (kjobs::RunEntry const& entry : harness.Journal()) with.insert(entry.event);
    return with;
  };
  // What the agents logged of an event, for a failure's message.
  auto saidOf = [&](unsigned long number) {
    std::string said;
    std::string const about = "event " + std::to_string(number) + ":";
    for (Agent const& agent : agents) {
      for (pid_t const pid : agent.pids) {
        std::istringstream log(harness.AgentLog(pid));
        for (std::string line; std::getline(log, line);) {
          if (line.find(about) != std::string::npos) {
            said += "\n  " + agent.name + " (" + std::to_string(pid) + "): " + line;
          }
        }
      }
    }
    return said;
  };
  // Bounded far beyond what the fleet takes (a few seconds for the 40 runs
  // of the capped pool), so that a loaded machine only makes it slower.
  if (!WaitUntil([&] { return entered().size() == events.size(); }, 120)) {
    std::set<unsigned long> const with = entered();
    std::string why;
    for (unsigned long const number : events) {
      if (with.count(number) != 0) continue;
      why += "\nevent " + std::to_string(number) + " (pinned to " + pinOf[number] +
             ") has no entry" + saidOf(number);
    }
    ADD_FAILURE() << with.size() << " of " << events.size() << " events have an entry" << why;
  }
  // The runs of live agents end (those the kills cut stay running until
  // their leases run out, which this test does not wait for).
  // Live: begun by a process still running, as its log says (a run cut
  // before its agent logged it is never live).
  auto liveRuns = [&] {
    std::set<std::string> live;
    for (Agent const& agent : agents) {
      std::istringstream log(harness.AgentLog(agent.pid));
      std::string const said = "kjobs: run ";
      for (std::string line; std::getline(log, line);) {
        if (line.rfind(said, 0) != 0) continue;
        live.insert(line.substr(said.size(), line.find(' ', said.size()) - said.size()));
      }
    }
    int running = 0;
    for (kjobs::RunEntry const& entry : harness.Journal()) {
      running += entry.record.state == kjobs::RunState::kRunning && live.count(entry.runId) != 0;
    }
    return running;
  };
  EXPECT_TRUE(WaitUntil([&] { return liveRuns() == 0; }, 60)) << liveRuns() << " runs go on";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a run begun twice would show
  for (Agent& agent : agents) ::kill(agent.pid, SIGTERM);
  for (Agent& agent : agents) EXPECT_EQ(harness.WaitAgent(agent.pid), 0) << agent.name;

  // Exactly once: one entry per event but where a kill interrupted one.
  std::map<unsigned long, int> entries, interrupted, succeeded;
  std::map<unsigned long, std::string> statesOf;  // for a failure's message
  for (kjobs::RunEntry const& entry : harness.Journal()) {
    ++entries[entry.event];
    if (entry.record.state == kjobs::RunState::kInterrupted ||
        entry.record.state == kjobs::RunState::kRunning) {
      ++interrupted[entry.event];
    }
    if (entry.record.state == kjobs::RunState::kSucceeded) ++succeeded[entry.event];
    statesOf[entry.event] += std::string("\n  entry ") + kjobs::RunStateName(entry.record.state) +
                             " run " + entry.runId + ": " + entry.reason;
  }
  for (unsigned long const number : events) {
    EXPECT_GE(entries[number], 1) << "event " << number << " lost";
    EXPECT_LE(succeeded[number], 1) << "event " << number << " ran twice";
    EXPECT_EQ(entries[number] - interrupted[number], succeeded[number]) << "event " << number;
    // Only a killed agent's runs are cut: of events it may run.
    std::string const& pin = pinOf[number];
    if (interrupted[number] > 0) {
      EXPECT_TRUE(pin.empty() || killedNames.count(pin) != 0 || killedPools.count(pin) != 0)
          << "event " << number << " pinned to " << pin << " was cut" << statesOf[number]
          << saidOf(number);
    }
  }

  // Pinned: each run started on an agent its pin allows (the agents' logs).
  std::map<unsigned long, int> ranOn;
  for (Agent const& agent : agents) {
    for (pid_t const pid : agent.pids) {
      std::istringstream log(harness.AgentLog(pid));
      for (std::string line; std::getline(log, line);) {
        std::size_t const at = line.find(" event ");
        if (line.find(": started") == std::string::npos || at == std::string::npos) continue;
        unsigned long const number = std::stoul(line.substr(at + 7));
        std::string const& pin = pinOf[number];
        bool const allowed = pin.empty() || pin == agent.name || pin == "pool:" + agent.pool;
        EXPECT_TRUE(allowed) << "event " << number << " pinned to " << pin << " ran on "
                             << agent.name;
        ++ranOn[number];
      }
    }
  }
  for (unsigned long const number : events) {
    // A run cut before its agent said it started has no line.
    if (succeeded[number] > 0) {
      EXPECT_GE(ranOn[number], 1) << "event " << number;
    }
  }

  // The engines ran one line of marks each: none lost, none twice. And the
  // cap, as the engines saw it: never more than two runs of p2 at once (its
  // agents are never killed, so each start has its end).
  std::ifstream lines(marks);
  std::map<unsigned long, int> startsOf;
  std::vector<std::pair<long long, int>> steps;  // instant, +event start, -event end
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what;
    unsigned long number = 0;
    long long at = 0;
    words >> what >> number >> at;
    if (what == "start") ++startsOf[number];
    if (pinOf[number] != "pool:p2") continue;
    steps.push_back({at, what == "start" ? static_cast<int>(number) : -static_cast<int>(number)});
  }
  for (unsigned long const number : events) {
    EXPECT_LE(startsOf[number], 1 + interrupted[number]) << "event " << number;
  }
  std::sort(steps.begin(), steps.end());  // an end before a start of the same instant
  int running = 0;
  int most = 0;
  std::string over;
  for (auto const& [at, step] : steps) {
    running += step > 0 ? 1 : -1;
    if (running > 2) over += " " + std::to_string(step) + "@" + std::to_string(at);
    most = std::max(most, running);
  }
  EXPECT_LE(most, 2) << "the cap of p2 holds; over at" << over;
}
