// kjobs's failures: one line on standard error naming what is wrong, the
// <sysexits.h> code of its kind, and nothing written to the profile.
#include <gtest/gtest.h>
#include <sysexits.h>

#include <filesystem>
#include <fstream>

#include "stores/sqlite_profile.h"
#include "tests/cli/cli_runner.h"

namespace {

class CliErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::vector<std::string> const& command : std::vector<std::vector<std::string>>{
             {"new", "Weekly", "--op", "backup"},
             {"new", "Restore", "--op", "restore"},
             {"event", "add", "--session", "Weekly", "--when", "DAILY 10:00:00"}}) {
      RunResult const result = cli_.Run(command);
      ASSERT_EQ(result.code, 0) << result.err;
    }
  }

  // The whole profile as text, to see that a failing command changed nothing.
  std::string Dump() const { return cli_.Run({"dump"}).out; }

  // Runs a command that must fail with code and a message holding mention,
  // leaving the profile as it was.
  void ExpectFailure(std::vector<std::string> const& args, int code, std::string const& mention,
                     std::string const& input = "") {
    ExpectRefused(cli_, args, code, mention, input);
  }

  CliRunner cli_;
};

TEST_F(CliErrorTest, EachKindOfFaultHasItsCodeAndOneLine) {
  struct Case {
    std::vector<std::string> args;
    int code;
    char const* mention;
  };
  Case const cases[] = {
      // Rules that are not valid.
      {{"next", "YEARLY 10:00:00"}, EX_DATAERR, "no class keyword"},
      {{"next", ""}, EX_DATAERR, "class keyword"},
      {{"next", "MONTHLY 10:00:00"}, EX_DATAERR, "day of the month"},
      {{"next", "MONTHLY 10:00:00 FIRST"}, EX_DATAERR, "day name"},
      {{"next", "MONTHLY 10:00:00 0"}, EX_DATAERR, "no moment"},
      // Rules the library reads, with a word it would ignore: not stored.
      {{"event", "trigger", "add", "1", "WEEKLY 25:00 MON"}, EX_DATAERR, "time of day"},
      // Refused, so not said to fire: what the library would do with it.
      {{"event", "add", "--session", "Weekly", "--when", "DAILY 25:00"},
       EX_DATAERR,
       "\"25:00\" is no time of day HH:MM:SS, which would be ignored; the rule would fire at "
       "midnight"},
      {{"event", "trigger", "add", "1", "WEEKLY 22:00 MOM"}, EX_DATAERR, "\"MOM\" is no day name"},
      {{"event", "trigger", "add", "1", "ONCE 10:00:00 2025-02-30"}, EX_DATAERR, "date"},
      {{"event", "trigger", "add", "1", "DAILY"}, EX_DATAERR, "time of day"},
      {{"event", "trigger", "add", "1", "DAILY 11:00 tomorrow"}, EX_DATAERR, "\"tomorrow\""},
      {{"event", "add", "--session", "Weekly", "--when", "DAILY 10:00", "--when", "HOURLY"},
       EX_DATAERR,
       "HOURLY"},
      {{"event", "trigger", "add", "1", "MONTHLY 10:00 LAST"}, EX_DATAERR, "day name"},
      // Unknown sessions and events.
      {{"show", "Nope"}, EX_NOINPUT, "Nope"},
      {{"set", "Nope", "hidden=yes"}, EX_NOINPUT, "Nope"},
      {{"select", "Nope", "/x"}, EX_NOINPUT, "Nope"},
      {{"copy", "Nope", "Other"}, EX_NOINPUT, "Nope"},
      {{"rename", "Nope", "Other"}, EX_NOINPUT, "Nope"},
      {{"delete", "Nope"}, EX_NOINPUT, "Nope"},
      {{"event", "add", "--session", "Nope", "--when", "DAILY 10:00"}, EX_NOINPUT, "Nope"},
      {{"event", "remove", "9"}, EX_NOINPUT, "events: 1"},
      {{"event", "trigger", "add", "9", "DAILY 11:00"}, EX_NOINPUT, "9"},
      {{"event", "trigger", "remove", "1", "DAILY 11:00"}, EX_NOINPUT, "DAILY 10:00:00"},
      // Malformed moments and other wrong command lines.
      {{"next", "--from", "2025-02-30T00:00:00", "DAILY 10:00"}, EX_USAGE, "moment"},
      {{"agenda", "--from", "tomorrow"}, EX_USAGE, "YYYY-MM-DDTHH:MM:SS"},
      {{"events", "--from", "2025-01-01T24:00:00"}, EX_USAGE, "moment"},
      {{"agenda", "--until", "2025-01-01T00:00:00", "--count", "3"}, EX_USAGE, "--count"},
      {{"set", "Weekly", "bogus=1"}, EX_USAGE, "verify-after-backup"},
      {{"set", "Weekly", "verify-after-backup=maybe"}, EX_USAGE, "yes or no"},
      {{"set", "Weekly", "overwrite-media=always"}, EX_USAGE, "no, yes or prompt"},
      {{"set", "Weekly", "compressor-id=0x10000"}, EX_USAGE, "0xffff"},
      {{"set", "Weekly", "device=tape:1|a|b"}, EX_USAGE, "ospath:"},
      {{"set", "Weekly", "media-password-set=yes"}, EX_USAGE, "--media-password"},
      {{"set", "Weekly"}, EX_USAGE, "FIELD=VALUE"},
      {{"new", "Other", "--op", "archive"}, EX_USAGE, "--op"},
      {{"new", "Tab\tbed", "--op", "backup"}, EX_USAGE, "TAB"},
      {{"copy", "Weekly", "weekly"}, EX_USAGE, "--op"},
      {{"event", "add", "--session", "A", "--session", "B", "--session", "C", "--when",
        "DAILY 10:00"},
       EX_USAGE,
       "two sessions"},
      {{"frobnicate"}, EX_USAGE, "frobnicate"},
      // Names that are taken.
      {{"new", "weekly", "--op", "compare"}, EX_CANTCREAT, "exists"},
      {{"copy", "Weekly", "Restore"}, EX_CANTCREAT, "Restore"},
      {{"rename", "Weekly", "Restore"}, EX_CANTCREAT, "Restore"},
      // A path that is not selected.
      {{"unselect", "Weekly", "/not/selected"}, EX_DATAERR, "/not/selected"},
  };
  for (Case const& c : cases) ExpectFailure(c.args, c.code, c.mention);
}

TEST_F(CliErrorTest, ALockHeldByAnotherWriterIsATemporaryFailure) {
  std::string error;
  std::unique_ptr<QSqliteProfile> other = QSqliteProfile::Open(cli_.profile(), {}, &error);
  ASSERT_NE(other, nullptr) << error;
  unsigned long context = 0;
  other->GetContext(&context);
  for (char const* section : {"Session\tWeekly", "Session\tCopy", "Schedule"}) {
    ASSERT_EQ(other->LockSection(section, context), kProfileOk) << section;
  }

  std::vector<std::vector<std::string>> const writes = {
      {"set", "Weekly", "hidden=yes"},
      {"select", "Weekly", "/srv"},
      {"copy", "Restore", "Copy"},
      {"rename", "Weekly", "Renamed"},
      {"delete", "Weekly"},
      {"event", "add", "--session", "Restore", "--when", "DAILY 11:00"},
      {"event", "remove", "1"},
      {"event", "trigger", "add", "1", "DAILY 12:00"},
  };
  for (auto const& command : writes) ExpectFailure(command, EX_TEMPFAIL, "locked");

  // Once the other writer lets go, writes go through.
  QProfileTime stamp;
  for (char const* section : {"Session\tWeekly", "Session\tCopy", "Schedule"}) {
    other->UnlockSection(section, &stamp, context);
  }
  other.reset();
  for (std::size_t i : {0, 2, 5, 3}) {  // set, copy, event add, rename
    RunResult const result = cli_.Run(writes[i]);
    EXPECT_EQ(result.code, 0) << writes[i][0] << ": " << result.err;
  }
}

// Commands on a profile that is missing, cannot be created or is no profile.
TEST(CliProfileTest, AMissingOrUnusableProfileIsReportedAndNothingIsCreated) {
  CliRunner cli;
  std::vector<std::vector<std::string>> const needProfile = {
      {"sessions"},
      {"show", "Weekly"},
      {"events"},
      {"agenda"},
      {"dump"},
      {"set", "Weekly", "hidden=yes"},
      {"select", "Weekly", "/x"},
      {"delete", "Weekly"},
      {"event", "remove", "1"},
      {"event", "add", "--session", "Weekly", "--when", "DAILY 10:00"},
      {"event", "set", "1", "--inactive"},
      {"event", "show", "1"},
      {"copy", "Weekly", "Other"},
      {"rename", "Weekly", "Other"},
      {"status"},
      {"history"},
      {"run", "1", "--", "true"}};
  for (auto const& command : needProfile) {
    RunResult const result = cli.Run(command);
    EXPECT_EQ(result.code, EX_NOINPUT) << command[0] << ": " << result.err;
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(cli.profile()), std::string::npos) << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(cli.profile()));

  // A failing command that would create the profile does not create it.
  RunResult result = cli.Run({"new", "Weekly", "--op", "backup", "--set", "bogus=1"});
  EXPECT_EQ(result.code, EX_USAGE);
  EXPECT_FALSE(std::filesystem::exists(cli.profile()));

  // A text file is no profile; a path below a file cannot be created.
  std::string const text = cli.folder() + "/notes.txt";
  std::ofstream(text) << "not a profile\n";
  result = cli.RunBare({"--profile", text, "sessions"}, {});
  EXPECT_EQ(result.code, EX_DATAERR) << result.err;
  EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
  result = cli.RunBare({"--profile", text + "/profile.db", "new", "A", "--op", "backup"}, {});
  EXPECT_EQ(result.code, EX_CANTCREAT) << result.err;
  EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
}

}  // namespace

namespace {

// A secret stored through the password transform that another key file
// cannot decrypt must not be written back empty.
TEST_F(CliErrorTest, ASecretThisMachineCannotDecryptIsNeverSavedOver) {
  RunResult made = cli_.Run({"set", "Weekly", "--backup-set-password"}, "kept-secret\n");
  ASSERT_EQ(made.code, 0) << made.err;
  std::string const before = Dump();
  std::map<std::string, std::string> const otherKey = {
      {"KJOBS_KEY_FILE", cli_.folder() + "/other.key"}};

  RunResult const refused =
      cli_.RunBare({"--profile", cli_.profile(), "set", "Weekly", "hidden=yes"}, otherKey);
  EXPECT_EQ(refused.code, EX_CONFIG) << refused.err;
  EXPECT_NE(refused.err.find("backup set password"), std::string::npos) << refused.err;
  RunResult const copied =
      cli_.RunBare({"--profile", cli_.profile(), "copy", "Weekly", "Other"}, otherKey);
  EXPECT_EQ(copied.code, EX_CONFIG) << copied.err;
  EXPECT_EQ(Dump(), before);

  RunResult const shown =
      cli_.RunBare({"--profile", cli_.profile(), "show", "Weekly", "--json"}, otherKey);
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_EQ(Lines(shown.err).size(), 1u) << shown.err;
  EXPECT_EQ(shown.Json()["sme-0002"]["backup-set-password-set"], true);

  // Setting the secret anew is a save that loses nothing.
  RunResult const reset = cli_.RunBare(
      {"--profile", cli_.profile(), "set", "Weekly", "--backup-set-password"}, otherKey, "new\n");
  EXPECT_EQ(reset.code, 0) << reset.err;
}

}  // namespace
