// kjobs on a PostgreSQL profile: a postgresql:// name opens QPgProfile, and
// every command works on it as on a SQLite file, a held lock included.
#include <gtest/gtest.h>
#include <sysexits.h>

#include "stores/pg_profile.h"
#include "tests/cli/cli_runner.h"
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

TEST_F(CliPgTest, AServerThatCannotBeReachedIsUnavailable) {
  RunResult const result = cli_.RunBare(
      {"--profile", "postgresql://kjobs@/none?host=" + cli_.folder() + "/nowhere", "sessions"}, {});
  EXPECT_EQ(result.code, EX_UNAVAILABLE) << result.err;
  EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
}

}  // namespace
