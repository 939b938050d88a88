// Agents on one PostgreSQL profile (a throw-away server): each of 200
// firings runs on exactly one of two agents, a server restarted under
// running agents neither stops them reading the schedule nor lets a second
// agent run again a firing the first is still running, and an event added
// or a session edited by the command reaches a running agent at once by the
// profile's notices, and an event by the change counter's poll when the
// notices' connection is gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <thread>

#include "tests/agent/agent_harness.h"
#include "tests/agent/notice_receiver.h"
#include "tests/agent/utc_rules.h"
#include "tests/stores/pg_test_server.h"

namespace {

using kjobs::UnixTime;
using kjobs_test::NowSeconds;
using kjobs_test::WaitUntil;

TEST(AgentPgProcessTest, TwoAgentsOnOnePostgresProfileRunEachOfTwoHundredFiringsOnce) {
  if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
  ASSERT_NE(PgServer(), nullptr) << PgStartFailure();
  std::string why;
  std::string const conninfo = PgServer()->NewDatabase(&why);
  ASSERT_FALSE(conninfo.empty()) << why;
  kjobs_test::AgentHarness harness(PgUriOf(conninfo), conninfo);
  kjobs_test::ExpectTwoAgentsRunEachFiringOnce(&harness);
}

TEST(AgentPgProcessTest, TwoAgentsOnOnePostgresProfileSendEachFiringsNoticesOnce) {
  if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
  ASSERT_NE(PgServer(), nullptr) << PgStartFailure();
  std::string why;
  std::string const conninfo = PgServer()->NewDatabase(&why);
  ASSERT_FALSE(conninfo.empty()) << why;
  kjobs_test::AgentHarness harness(PgUriOf(conninfo), conninfo);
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

TEST(AgentPgProcessTest, AChangeByTheCommandReachesARunningAgentByNoticeElseByTheCounter) {
  if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
  ASSERT_NE(PgServer(), nullptr) << PgStartFailure();
  std::string why;
  std::string const conninfo = PgServer()->NewDatabase(&why);
  ASSERT_FALSE(conninfo.empty()) << why;
  kjobs_test::AgentHarness harness(PgUriOf(conninfo), conninfo);
  std::string const engine = harness.Engine(0);
  // Listening, the agent never reads the counter on its own: an hour apart.
  pid_t const listening = harness.StartAgent({"--reload-interval", "3600"}, engine);
  ASSERT_TRUE(WaitUntil([&] { return harness.AgentLog(listening).find("agent started") !=
                                     std::string::npos; }, 15))
      << harness.AgentLog(listening);
  RunResult const added = AddEventIn(&harness, 2);
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_TRUE(WaitUntil([&] { return harness.Logged().size() == 1; }, 15))
      << harness.AgentLog(listening);
  // A session's edit, which the schedule's counter does not see, is noticed
  // too.
  std::size_t const reads = harness.AgentLog(listening).size();
  RunResult const edited = harness.Kjobs({"set", "Job", "set-description=Edited"});
  ASSERT_EQ(edited.code, 0) << edited.err;
  EXPECT_TRUE(WaitUntil([&] {
    return harness.AgentLog(listening).find("schedule read again", reads) != std::string::npos;
  }, 15)) << harness.AgentLog(listening);
  kill(listening, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(listening), 0);

  // The notices' connection ended by the server: the counter, read every
  // second, tells the next event.
  pid_t const polling = harness.StartAgent({"--reload-interval", "1"}, engine);
  std::string const database = DatabaseOf(conninfo);
  std::string pid;
  ASSERT_TRUE(WaitUntil([&] {
    return PgServer()->Query(database,
                             "SELECT pid FROM pg_stat_activity WHERE query LIKE 'LISTEN%'"
                             " AND datname = current_database()",
                             {}, &pid) && !pid.empty();
  }, 15)) << pid << harness.AgentLog(polling);
  ASSERT_TRUE(PgServer()->Terminate(std::stoi(pid), &why)) << why;
  ASSERT_TRUE(WaitUntil([&] { return harness.AgentLog(polling).find("lost the notices") !=
                                     std::string::npos; }, 15))
      << harness.AgentLog(polling);
  ASSERT_EQ(AddEventIn(&harness, 2).code, 0);
  EXPECT_TRUE(WaitUntil([&] { return harness.Logged().size() == 2; }, 15))
      << harness.AgentLog(polling);
  kill(polling, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(polling), 0);
  EXPECT_EQ(harness.Journal().size(), 2u) << harness.AgentLog(polling);
}

TEST(AgentPgProcessTest, AfterAServerRestartTheAgentsReadTheScheduleAndRunNoFiringTwice) {
  if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
  ASSERT_NE(PgServer(), nullptr) << PgStartFailure();
  std::string why;
  std::string const conninfo = PgServer()->NewDatabase(&why);
  ASSERT_FALSE(conninfo.empty()) << why;
  kjobs_test::AgentHarness harness(PgUriOf(conninfo), conninfo);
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
