// The command line as a person types it: --version, and wrong command lines
// answered in one line of kjobs' own words (no text of the parser's), with
// the nearest names for a slip, exit 64 and nothing written.
#include <gtest/gtest.h>
#include <sysexits.h>

#include <filesystem>

#include "tests/cli/cli_runner.h"

namespace {

// Runs kjobs through CliRunner, first for its version and then with a table of wrong command
// lines, and checks the exit code, both output streams and the stored profile. SetUp stores the
// session Weekly and one event, so that a case can be wrong in a single point while the names it
// uses exist. The dump taken before the table is compared once after it, so a write by any case in
// between shows up there.
class CliUsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cli_.Run({"new", "Weekly", "--op", "backup"}).code, 0);
    ASSERT_EQ(cli_.Run({"event", "add", "--session", "Weekly", "--when", "DAILY 10:00"}).code, 0);
  }
  CliRunner cli_;
};

TEST_F(CliUsageTest, VersionNamesTheCommandAndTheLibrary) {
  // The option and the command must both answer with the same two lines.
  for (auto const& args : std::vector<std::vector<std::string>>{{"--version"}, {"version"}}) {
    RunResult const result = cli_.Run(args);
    EXPECT_EQ(result.code, 0) << result.err;
    std::vector<std::string> const lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    // The match is anchored at the start of the line because "libkjobs " contains "kjobs " too: a
    // plain find would accept the two lines in the wrong order.
    EXPECT_EQ(lines[0].rfind("kjobs ", 0), 0u) << result.out;
    EXPECT_EQ(lines[1].rfind("libkjobs ", 0), 0u) << result.out;
    // Any digit will do for the version, so a new release does not break the test.
    EXPECT_NE(lines[0].find_first_of("0123456789"), std::string::npos) << result.out;
  }
  RunResult const json = cli_.Run({"version", "--json"});
  ASSERT_EQ(json.code, 0);
  EXPECT_TRUE(json.Json()["libkjobs"].is_string());
}

// Each case must exit with EX_USAGE, print nothing on standard output and put one line on standard
// error that starts with "kjobs: " and holds the expected part.
TEST_F(CliUsageTest, AWrongCommandLineIsOneLineInKjobsWords) {
  struct Case {
    std::vector<std::string> args;
    char const* says;  // a part of the line
  };
  // Some near misses matter here: "evnt" has two likely names and both are offered, and -1 after
  // event remove is answered as a wrong number, not as an unknown option. The cases that use new
  // give the session name Other, which is not stored, so the name itself is no reason to refuse
  // them.
  Case const cases[] = {
      {{"sesions"}, "did you mean sessions?"},
      {{"evnt", "add"}, "did you mean event or events?"},
      {{"event", "ad"}, "unknown command \"ad\" for `kjobs event`; did you mean add?"},
      {{"event"}, "`kjobs event` needs a command: add, "},
      {{"frobnicate"}, "commands: sessions"},
      {{"sessions", "--jsn"}, "unknown option --jsn for `kjobs sessions`; did you mean --json?"},
      {{"sessions", "extra"}, "\"extra\" was not expected"},
      {{"event", "remove", "-1"}, "expected an event's number"},
      {{"event", "remove", "one"}, "expected an event's number"},
      {{"event", "add", "--session", "Weekly", "--when", "DAILY 10:00", "--unattended", "2"},
       "--unattended: expected a whole number from 0 to 1, not 2"},
      {{"agenda", "--count", "abc"}, "--count: expected a whole number from 1 to 100000"},
      {{"event", "add", "--session", "Weekly", "--when", "DAILY 10:00", "--backup-type", "zz"},
       "--backup-type: expected a whole number, not \"zz\""},
      {{"new", "Other", "--op", "backp"}, "expected backup, restore or compare, not \"backp\"; "
                                          "did you mean backup?"},
      {{"new", "Other", "--op"}, "--op needs a value"},
      {{"copy", "Weekly"}, "`kjobs copy` needs NEW"},
      {{"event", "add", "--when", "DAILY 10:00"}, "`kjobs event add` needs --session"},
      {{"agenda", "--count", "3", "--until", "2030-01-01T00:00:00"},
       "cannot be given together"},
      {{"--wait", "soon", "sessions"}, "--wait (or KJOBS_LOCK_WAIT): expected seconds"},
      {{"--wait", "1", "--wait", "2", "sessions"}, "--wait is given more than once"},
      // An empty number is a wrong number, for every option that takes one.
      {{"--wait", "", "sessions"}, "--wait (or KJOBS_LOCK_WAIT): expected seconds"},
      {{"run", "--stop-timeout", "", "1"}, "--stop-timeout: expected seconds"},
      {{"agent", "--stop-timeout", ""}, "--stop-timeout (or KJOBS_AGENT_STOP_TIMEOUT): expected seconds"},
      {{"agent", "--reload-interval", ""}, "--reload-interval: expected a number"},
      {{"agenda", "--count", ""}, "--count: expected a whole number"},
      // An unknown option is named as such whatever follows it.
      {{"agenda", "--cuont", "3"}, "unknown option --cuont for `kjobs agenda`; did you mean --count?"},
      {{"event", "add", "--sesion", "Weekly", "--when", "DAILY 10:00"},
       "unknown option --sesion for `kjobs event add`; did you mean --session? "},
      {{"history", "--snce", "2026-01-01"},
       "unknown option --snce for `kjobs history`; did you mean --since?"},
      {{"--wiat", "3", "sessions"}, "unknown option --wiat for `kjobs`; did you mean --wait?"},
      {{"zone", "--tz", "UTC", "sett"}, "unknown command \"sett\" for `kjobs zone`"},
      {{"--profile", "", "sessions"}, "--profile is empty"},
      {{"--profile", "", "new", "Other", "--op", "backup"}, "--profile is empty"},
  };
  std::string const before = cli_.Run({"dump"}).out;
  for (Case const& c : cases) {
    // Names the case in a failure; an empty argument shows as two spaces in a row, as in "--wait
    // sessions".
    std::string typed;
    for (std::string const& arg : c.args) typed += arg + " ";
    SCOPED_TRACE(typed);
    // The empty --profile cases name their own profile; the rest use the test's.
    RunResult const result =
        c.args.front() == "--profile" ? cli_.RunBare(c.args, {}) : cli_.Run(c.args);
    EXPECT_EQ(result.code, EX_USAGE) << result.err;
    ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("kjobs: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    // The expected part alone would not notice parser text around it. The search is exact about
    // case and punctuation, which keeps kjobs' own wording apart: "was not expected" passes and
    // "not expected:" does not, "needs a value" passes and "Value " does not.
    for (char const* parser : {"not expected:", "is required", "Value ", "not in range",
                               "Could not convert", "excludes", "A subcommand"}) {
      EXPECT_EQ(result.err.find(parser), std::string::npos) << result.err;
    }
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  // A case that had created Other or added an event before failing would change the dump.
  EXPECT_EQ(cli_.Run({"dump"}).out, before);
  // The empty --profile did not fall back to the default one.
  EXPECT_FALSE(std::filesystem::exists(cli_.folder() + "/.local/share/kjobs/profile.db"));
}

}  // namespace
