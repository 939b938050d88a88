// kjobs on a PostgreSQL profile: a postgresql:// name opens QPgProfile, and
// every command works on it as on a SQLite file, a held lock included; a
// commit whose answer is lost is reported as what became of it; no password
// of the profile's address is ever shown; no server notice reaches stderr.
#include <gtest/gtest.h>
#include <sysexits.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include "agent/journal.h"
#include "stores/pg_profile.h"
#include "tests/cli/cli_runner.h"
#include "tests/stores/pg_fault_proxy.h"
#include "tests/stores/pg_test_server.h"

namespace {

class CliPgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PgUnavailable().empty()) GTEST_SKIP() << PgUnavailable();
    ASSERT_NE(PgServer(), nullptr) << PgStartFailure();
    std::string why;
    conninfo_ = PgServer()->NewDatabase(&why);
    ASSERT_FALSE(conninfo_.empty()) << why;
    uri_ = PgUriOf(conninfo_);
  }

  RunResult Run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--profile", uri_});
    return cli_.RunBare(args, {});
  }

  CliRunner cli_;
  std::string conninfo_;
  std::string uri_;
};

TEST_F(CliPgTest, CommandsWorkOnAPostgresProfileNamedByURIOrSetting) {
  for (std::vector<std::string> const& command : std::vector<std::vector<std::string>>{
           {"new", "Weekly", "--op", "backup", "--set", "verify-after-backup=yes"},
           {"select", "Weekly", "/srv/data"},
           {"event", "add", "--session", "Weekly", "--when", "WEEKLY 22:00:00 MON FRI"}}) {
    RunResult const result = Run(command);
    ASSERT_EQ(result.code, 0) << command[0] << ": " << result.err;
  }
  RunResult const shown = cli_.RunBare({"show", "Weekly", "--json"}, {{"KJOBS_PROFILE", uri_}});
  ASSERT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(shown.Json()["sme-generic"]["verify-after-backup"], true);
  EXPECT_EQ(shown.Json()["selections"], nlohmann::json::array({"/srv/data"}));
  RunResult const dump = Run({"dump", "--json"});
  ASSERT_EQ(dump.code, 0) << dump.err;
  bool dumped = false;
  for (nlohmann::json const& section : dump.Json()) {
    dumped = dumped || section["section"] == nlohmann::json::array({"Session", "Weekly"});
  }
  EXPECT_TRUE(dumped) << dump.out;
  RunResult const next = Run({"agenda", "--from", "2025-01-06T12:00:00", "--count", "1", "--json"});
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_EQ(next.Json()[0]["moment"], "2025-01-06 22:00:00");

  // The schedule's lock, held by another connection, keeps the command out.
  std::string error;
  std::unique_ptr<QPgProfile> other = QPgProfile::Open(conninfo_, &error);
  ASSERT_NE(other, nullptr) << error;
  unsigned long context = 0;
  other->GetContext(&context);
  ASSERT_EQ(other->LockSection("Schedule", context), kProfileOk);
  RunResult const locked = Run({"event", "remove", "1"});
  EXPECT_EQ(locked.code, EX_TEMPFAIL) << locked.err;
  other.reset();
  RunResult const removed = Run({"event", "remove", "1"});
  EXPECT_EQ(removed.code, 0) << removed.err;
}

TEST_F(CliPgTest, ARefusedLockNamesTheServerSessionThatHoldsIt) {
  ASSERT_EQ(Run({"new", "Weekly", "--op", "backup"}).code, 0);
  std::string error;
  std::unique_ptr<QPgProfile> other =
      QPgProfile::Open(conninfo_ + " application_name=lock-holder", &error);
  ASSERT_NE(other, nullptr) << error;
  unsigned long context = 0;
  other->GetContext(&context);
  ASSERT_EQ(other->LockSection("Session\tWeekly", context), kProfileOk);
  for (std::vector<std::string> const& command : std::vector<std::vector<std::string>>{
           {"set", "Weekly", "verify-after-backup=yes"},
           {"--wait", "0.2", "set", "Weekly", "verify-after-backup=yes"}}) {
    RunResult const refused = Run(command);
    EXPECT_EQ(refused.code, EX_TEMPFAIL) << refused.err;
    EXPECT_NE(refused.err.find("; locks held by server process " +
                               std::to_string(other->ServerProcessId()) + " (lock-holder, user "),
              std::string::npos)
        << refused.err;
  }
}

// Two machines sharing the profile: a run by hand of an event starts only
// where no other run of it is live or starting. Another machine in the
// middle of starting one (between its look for live runs and its recorded
// start, where it holds the event's start gate) keeps this one out; of two
// started at once exactly one runs.
TEST_F(CliPgTest, OnlyOneRunByHandOfAnEventStartsOnMachinesSharingTheProfile) {
  ASSERT_EQ(Run({"new", "Weekly", "--op", "backup"}).code, 0);
  ASSERT_EQ(Run({"event", "add", "--session", "Weekly", "--when", "DAILY 03:00:00"}).code, 0);
  std::string const ran = cli_.folder() + "/ran";
  std::vector<std::string> const run = {"--wait", "0", "run", "1", "--", "/bin/sh", "-c",
                                        "echo ran >> '" + ran + "'; sleep 1.5"};
  auto runs = [&ran] {
    std::ifstream file(ran);
    int count = 0;
    for (std::string line; std::getline(file, line);) ++count;
    return count;
  };

  std::string error;
  std::unique_ptr<QPgProfile> other = QPgProfile::Open(conninfo_, &error);
  ASSERT_NE(other, nullptr) << error;
  unsigned long context = 0;
  other->GetContext(&context);
  ASSERT_EQ(other->LockSection(kjobs::Journal::StartGateSection(1), context), kProfileOk);
  RunResult const kept = Run(run);
  EXPECT_EQ(kept.code, EX_TEMPFAIL) << kept.err;
  EXPECT_NE(kept.err.find("is running now"), std::string::npos) << kept.err;
  EXPECT_EQ(runs(), 0);
  other.reset();

  RunResult results[2];
  std::thread first([&] { results[0] = Run(run); });
  std::thread second([&] { results[1] = Run(run); });
  first.join();
  second.join();
  std::multiset<int> const codes = {results[0].code, results[1].code};
  EXPECT_EQ(codes, (std::multiset<int>{0, EX_TEMPFAIL}))
      << results[0].err << "\n" << results[1].err;
  EXPECT_EQ(runs(), 1);
}

TEST_F(CliPgTest, ThePostgreSQLClientLibraryIsLoadedOnlyForAPostgreSQLProfile) {
  // The dynamic loader names every library it loads.
  std::map<std::string, std::string> const traced = {{"LD_DEBUG", "libs"}};
  RunResult const next = cli_.RunBare({"next", "--count", "1", "DAILY 10:00"}, traced);
  ASSERT_EQ(next.code, 0) << next.err;
  EXPECT_NE(next.err.find("libkjobs"), std::string::npos) << "no trace of the loader";
  EXPECT_EQ(next.err.find("libpq"), std::string::npos);
  RunResult const file = cli_.RunBare(
      {"--profile", cli_.folder() + "/p.db", "new", "S", "--op", "backup"}, traced);
  ASSERT_EQ(file.code, 0) << file.err;
  EXPECT_EQ(file.err.find("libpq"), std::string::npos);
  RunResult const shared = cli_.RunBare({"--profile", uri_, "sessions"}, traced);
  ASSERT_EQ(shared.code, 0) << shared.err;
  EXPECT_NE(shared.err.find("libpq"), std::string::npos);
}

TEST_F(CliPgTest, AServerThatCannotBeReachedIsUnavailable) {
  RunResult const result = cli_.RunBare(
      {"--profile", "postgresql://kjobs@/none?host=" + cli_.folder() + "/nowhere", "sessions"}, {});
  EXPECT_EQ(result.code, EX_UNAVAILABLE) << result.err;
  EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
}

TEST_F(CliPgTest, AChangeWhoseCommitAnswerIsLostIsReportedAsWhatBecameOfIt) {
  using After = PgFaultProxy::After;
  ASSERT_EQ(Run({"new", "Base", "--op", "backup"}).code, 0);
  struct Case {
    std::vector<std::string> command;
    After after;
    int code;
  };
  std::vector<Case> const cases = {
      {{"new", "Fresh", "--op", "backup"}, After::kPassOn, 0},
      {{"set", "Base", "set-name=Landed"}, After::kPassOn, 0},
      {{"event", "add", "--session", "Base", "--when", "DAILY 10:00:00"}, After::kPassOn, 0},
      // Never 75 (a script would try again, and add the event twice).
      {{"new", "Unsure", "--op", "backup"}, After::kRefuse, EX_PROTOCOL},
      {{"event", "add", "--session", "Base", "--when", "DAILY 11:00:00"}, After::kRefuse,
       EX_PROTOCOL},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.command[1]);
    PgFaultProxy proxy;
    std::string why;
    ASSERT_TRUE(proxy.Start(conninfo_, &why)) << why;
    proxy.CutAfterCommit(c.after);
    std::vector<std::string> args = {"--profile", PgUriOf(proxy.ConnInfo())};
    args.insert(args.end(), c.command.begin(), c.command.end());
    RunResult const result = cli_.RunBare(args, {});
    EXPECT_EQ(result.code, c.code) << result.err;
    EXPECT_EQ(proxy.Cuts(), 1);
    if (c.code != 0) {
      EXPECT_NE(result.err.find("the change may or may not have been saved"), std::string::npos)
          << result.err;
      EXPECT_NE(result.err.find(c.command[0] == "new" ? "see with `kjobs show Unsure` or "
                                                        "`kjobs sessions` whether it was"
                                                      : "see with `kjobs events` whether it was"),
                std::string::npos)
          << result.err;
      EXPECT_EQ(result.err.find("nothing was changed"), std::string::npos) << result.err;
      EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    }
  }
  // Every change landed, once.
  RunResult const sessions = Run({"sessions", "--json"});
  ASSERT_EQ(sessions.code, 0) << sessions.err;
  EXPECT_EQ(sessions.Json().size(), 3u) << sessions.out;
  RunResult const shown = Run({"show", "Base", "--json"});
  EXPECT_NE(shown.out.find("Landed"), std::string::npos) << shown.out;
  RunResult const events = Run({"events", "--json"});
  ASSERT_EQ(events.code, 0) << events.err;
  EXPECT_EQ(events.Json().size(), 2u) << events.out;
}

TEST_F(CliPgTest, NoPasswordOfTheProfileAddressIsEverShown) {
  std::string const socket = cli_.folder() + "/nowhere";
  std::vector<std::string> const profiles = {
      "postgresql://kj:SECRET%zzPW@/kjk?host=" + socket,
      "postgresql://kj:SECRET%00PW@/kjk?host=" + socket,
      "postgresql://kj:SECRET@[::1:bad/kjk",
      "postgresql://kj:SECRET@host:notaport/kjk",
      "postgresql://kj:SECRET@/kjk?host=" + socket + "&sslmode=bogus",
      "postgresql://kj:SECRET@/kjk?host=" + socket + "&nosuchoption=1",
      "postgresql://kj@/kjk?password=SECRET&host=" + socket + "&port=x",
      "postgresql://kj:SECRET@/kjk?host=" + socket,  // well formed, no server there
      "postgresql://kj:SEC%52ET@/kjk?host=" + socket,
      // Connection strings that are no URI: refused, never taken as a file.
      "host=" + socket + " dbname=kjk user=kj password=SECRET",
      "dbname=kjk PASSWORD = SECRET",
      "postgresql:kjk?password=SECRET",
      "postgres:kjk?user=kj&password=SECRET",
  };
  for (std::string const& profile : profiles) {
    for (std::vector<std::string> const& command :
         std::vector<std::vector<std::string>>{{"sessions"}, {"new", "S", "--op", "backup"}}) {
      SCOPED_TRACE(profile + " " + command[0]);
      std::vector<std::string> args = {"--profile", profile};
      args.insert(args.end(), command.begin(), command.end());
      RunResult const result = cli_.RunBare(args, {});
      EXPECT_NE(result.code, 0);
      EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
      for (std::string const& text : {result.out, result.err}) {
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
        EXPECT_EQ(text.find("SECRE"), std::string::npos) << text;
      }
      EXPECT_NE(access(profile.c_str(), F_OK), 0) << "made a file named " << profile;
    }
  }
  RunResult const refused =
      cli_.RunBare({"--profile", "host=db password=SECRET", "new", "S", "--op", "backup"}, {});
  EXPECT_EQ(refused.code, EX_USAGE) << refused.err;
  EXPECT_NE(refused.err.find("looks like a PostgreSQL connection string"), std::string::npos)
      << refused.err;
}

TEST_F(CliPgTest, AServerNoticeNeverReachesStandardError) {
  // The server warns at the start of every session of this user (a setting
  // it cannot take), and on each write of an entry.
  std::string const database = conninfo_.substr(conninfo_.find("dbname=") + 7,
                                                conninfo_.find(' ', conninfo_.find("dbname=")) -
                                                    conninfo_.find("dbname=") - 7);
  ASSERT_EQ(Run({"new", "Noisy", "--op", "backup"}).code, 0);
  std::string value;
  for (char const* sql :
       {"DO $$BEGIN CREATE ROLE kjobs_noisy SUPERUSER LOGIN; EXCEPTION WHEN duplicate_object"
        " THEN NULL; END$$",
        "ALTER ROLE kjobs_noisy SET default_text_search_config = 'no_such_config'",
        "CREATE FUNCTION kjobs.noisy() RETURNS trigger LANGUAGE plpgsql AS"
        " $$BEGIN RAISE WARNING 'written'; RETURN NEW; END$$",
        "CREATE TRIGGER noisy BEFORE INSERT OR UPDATE ON kjobs.entry"
        " FOR EACH ROW EXECUTE FUNCTION kjobs.noisy()"}) {
    ASSERT_TRUE(PgServer()->Query(database, sql, {}, &value)) << sql << ": " << value;
  }
  std::string uri = PgUriOf(conninfo_);
  uri.replace(uri.find("//kjobs@"), 8, "//kjobs_noisy@");
  for (std::vector<std::string> const& command : std::vector<std::vector<std::string>>{
           {"sessions"}, {"set", "Noisy", "set-name=Quiet"}, {"show", "Noisy"}}) {
    std::vector<std::string> args = {"--profile", uri};
    args.insert(args.end(), command.begin(), command.end());
    RunResult const result = cli_.RunBare(args, {});
    EXPECT_EQ(result.code, 0) << command[0] << ": " << result.err;
    EXPECT_EQ(result.err, "") << command[0];
  }
}

}  // namespace
