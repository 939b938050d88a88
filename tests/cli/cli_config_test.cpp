// The configuration file as the command meets it: found through
// KJOBS_CONFIG, else XDG_CONFIG_HOME (HOME/.config), its settings giving
// defaults that the environment and then the options override, and a file
// that cannot be used failing every command with 78 and where it is wrong.
#include <gtest/gtest.h>
#include <sysexits.h>

#include <filesystem>
#include <fstream>

#include "tests/cli/cli_runner.h"

namespace {

// Creates the parent folders first, since an ofstream does not make them and its failure would go
// unnoticed here. An existing file is replaced, and the temporary stream closes at the end of the
// statement, so the text is on disk before a command runs.
void Write(std::string const& path, std::string const& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(CliConfigTest, TheFileGivesDefaultsThatTheEnvironmentAndTheOptionsOverride) {
  CliRunner cli;
  std::string const profile = cli.folder() + "/configured.db";
  std::string const config = cli.folder() + "/kjobs.conf";
  // The text mixes a comment, an empty line, a quoted value with spaces around the equals sign and
  // a bare value without them, so the checks below also cover how these are parsed.
  Write(config, "# shared by kjobs and kjobs agent\n\nKJOBS_PROFILE = \"" + profile +
                    "\"\nKJOBS_TZ=Europe/Berlin\n");
  std::map<std::string, std::string> const env = {{"KJOBS_CONFIG", config}};
  // No --profile is given, so the database can only appear at this path if the file's value was
  // read and its quotes removed.
  RunResult made = cli.RunBare({"new", "Home", "--op", "backup"}, env);
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(std::filesystem::exists(profile));
  RunResult listed = cli.RunBare({"sessions"}, env);
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("Home"), std::string::npos) << listed.out;

  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string zone;
  };
  // Each case keeps the settings of the one before and adds a stronger one: the file alone gives
  // Europe/Berlin, the environment turns that into Asia/Tokyo, and --tz beats both with
  // America/New_York.
  Case const cases[] = {
      {{{"KJOBS_CONFIG", config}}, {"zone", "--json"}, "Europe/Berlin"},
      {{{"KJOBS_CONFIG", config}, {"KJOBS_TZ", "Asia/Tokyo"}}, {"zone", "--json"}, "Asia/Tokyo"},
      {{{"KJOBS_CONFIG", config}, {"KJOBS_TZ", "Asia/Tokyo"}},
       {"zone", "--tz", "America/New_York", "--json"},
       "America/New_York"},
  };
  for (Case const& c : cases) {
    RunResult const zone = cli.RunBare(c.args, c.env);
    ASSERT_EQ(zone.code, 0) << zone.err;
    EXPECT_EQ(zone.Json()["zone"], c.zone) << zone.out;
  }
  // The profile given on the command line wins over the file's (and is not
  // there).
  RunResult const other = cli.RunBare({"--profile", cli.folder() + "/other.db", "sessions"}, env);
  // Had the file's profile won, configured.db, which exists by now, would have been listed with
  // code 0.
  EXPECT_EQ(other.code, EX_NOINPUT) << other.err;
  EXPECT_NE(other.err.find("other.db"), std::string::npos) << other.err;
}

TEST(CliConfigTest, TheUsersFileIsFoundUnderXdgConfigHomeElseHomeDotConfig) {
  CliRunner cli;
  std::string const profile = cli.folder() + "/found.db";
  Write(cli.folder() + "/xdg/kjobs/config", "KJOBS_PROFILE=" + profile + "\n");
  RunResult const made =
      cli.RunBare({"new", "A", "--op", "backup"}, {{"XDG_CONFIG_HOME", cli.folder() + "/xdg"}});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(std::filesystem::exists(profile));
  // HOME is the runner's folder.
  std::string const homeProfile = cli.folder() + "/home.db";
  // The xdg folder's file is still there, but the next run does not set XDG_CONFIG_HOME. A
  // different profile name in each file shows which one was read.
  Write(cli.folder() + "/.config/kjobs/config", "KJOBS_PROFILE=" + homeProfile + "\n");
  ASSERT_EQ(cli.RunBare({"new", "B", "--op", "backup"}, {}).code, 0);
  EXPECT_TRUE(std::filesystem::exists(homeProfile));
}

TEST(CliConfigTest, AFileThatCannotBeUsedFailsEveryCommandWith78) {
  CliRunner cli;
  std::string const config = cli.folder() + "/bad.conf";
  struct Case {
    std::string text;
    std::string said;
  };
  // The first line of each text is valid and the second is not, so the 2 in the message shows that
  // lines are counted from one and that reading got past the good line.
  Case const cases[] = {
      {"KJOBS_TZ=UTC\nprofile /srv/p.db\n", "bad.conf:2: expected KEY=VALUE"},
      {"KJOBS_PROFILE=/srv/p.db\nKJOBS_COLOUR=red\n", "bad.conf:2: unknown key \"KJOBS_COLOUR\""},
  };
  for (Case const& c : cases) {
    Write(config, c.text);
    RunResult const run = cli.RunBare({"sessions"}, {{"KJOBS_CONFIG", config}});
    EXPECT_EQ(run.code, EX_CONFIG) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
  }
  // A path named by KJOBS_CONFIG must exist: a missing file is an error, not a reason to go on
  // with defaults.
  RunResult const missing =
      cli.RunBare({"status"}, {{"KJOBS_CONFIG", cli.folder() + "/nowhere.conf"}});
  EXPECT_EQ(missing.code, EX_CONFIG);
  EXPECT_NE(missing.err.find("nowhere.conf, which does not exist"), std::string::npos)
      << missing.err;
  // --help still helps.
  EXPECT_EQ(cli.RunBare({"--help"}, {{"KJOBS_CONFIG", cli.folder() + "/nowhere.conf"}}).code, 0);
}

TEST(CliConfigTest, TheAgentTakesItsOptionsFromTheFile) {
  CliRunner cli;
  std::string const config = cli.folder() + "/agent.conf";
  Write(config, "KJOBS_AGENT_MAX_PARALLEL=lots\n");
  // The file's value is checked as the option's would be.
  RunResult const run = cli.RunBare({"--profile", cli.folder() + "/p.db", "agent", "--", "/bin/true"},
                                    {{"KJOBS_CONFIG", config}});
  // The key is known and the line well formed, so the bad value ends in EX_USAGE, as a wrong
  // option does, and not in EX_CONFIG. The message must name the key, since no such option was
  // typed.
  EXPECT_EQ(run.code, EX_USAGE) << run.err;
  EXPECT_NE(run.err.find("KJOBS_AGENT_MAX_PARALLEL"), std::string::npos) << run.err;
}

}  // namespace
