// Typed input and what the command says back: names and values a listing
// or an event could not give back are refused (exit 64, nothing written);
// success lines say what was done, --json says it for scripts; empty
// listings say so; a device reads back as typed.
#include <gtest/gtest.h>
#include <sysexits.h>

#include "tests/cli/cli_runner.h"

namespace {

using nlohmann::json;

// Each test gets a fresh fixture object and so its own CliRunner. There is no SetUp, so a test
// first stores the sessions it needs, and the event numbers and path counts it expects follow from
// its own earlier commands.
class CliInputTest : public ::testing::Test {
 protected:
  // Returns the result even when the command failed: EXPECT_EQ records the failure and the test
  // goes on, which ASSERT_EQ could not do in a function that returns a value. args must not be
  // empty, since args[0] labels the failure.
  RunResult Ok(std::vector<std::string> const& args) {
    RunResult result = cli_.Run(args);
    EXPECT_EQ(result.code, 0) << args[0] << ": " << result.err;
    return result;
  }
  CliRunner cli_;
};

TEST_F(CliInputTest, NamesAndValuesThatCouldNotBeGivenBackAreRefused) {
  // The copy, rename, set and select cases need a stored session; an unknown name is reported as
  // EX_NOINPUT, not the EX_USAGE expected below.
  Ok({"new", "Weekly", "--op", "backup"});
  struct Case {
    std::vector<std::string> args;
    char const* says;
  };
  // Byte positions count from 1: in "two\nlines" three bytes precede the newline, so it is byte 4,
  // and "caf\xc3" ends in a lead byte without its continuation, also at byte 4.
  Case const cases[] = {
      {{"new", "two\nlines", "--op", "backup"}, "cannot contain a newline (at byte 4)"},
      {{"new", "bell\a", "--op", "backup"}, "the control character 0x07 (at byte 5)"},
      {{"new", "del\x7f", "--op", "backup"}, "0x7f"},
      {{"new", " Weekly", "--op", "backup"}, "begin or end with a blank"},
      {{"new", "Weekly ", "--op", "backup"}, "begin or end with a blank"},
      {{"new", "   ", "--op", "backup"}, "blanks alone"},
      {{"new", "caf\xc3", "--op", "backup"}, "not valid UTF-8 (at byte 4)"},
      {{"new", "a\xc0\xafz", "--op", "backup"}, "not valid UTF-8 (at byte 2)"},  // overlong
      {{"new", "a <1-1> b", "--op", "backup"}, "cannot contain < (at byte 3)"},
      {{"copy", "Weekly", "x>y"}, "cannot contain >"},
      {{"rename", "Weekly", "tab\there"}, "a TAB (at byte 4)"},
      {{"set", "Weekly", "rotation-set=a\nb"}, "rotation-set cannot contain a newline"},
      {{"set", "Weekly", "rotation-set=\xff"}, "not valid UTF-8 (at byte 1)"},
      {{"set", "Weekly", "verify-after-bakup=yes"}, "did you mean verify-after-backup?"},
      {{"select", "Weekly", ""}, "a path to select cannot be empty"},
      {{"select", "Weekly", "/a\n/b"}, "cannot contain a newline"},
  };
  for (Case const& c : cases) ExpectRefused(cli_, c.args, EX_USAGE, c.says);
  // Names that only look odd are fine: inner blanks, "-", non-ASCII letters.
  Ok({"new", "db-nightly caf\xc3\xa9", "--op", "backup"});
}

TEST_F(CliInputTest, SuccessLinesSayWhatWasDone) {
  EXPECT_EQ(Ok({"new", "Weekly", "--op", "backup", "--json"}).Json(),
            json({{"done", "created"}, {"session", "Weekly"}, {"operation", "backup"}}));
  EXPECT_EQ(Ok({"select", "Weekly", "/srv", "/etc", "/srv"}).out,
            "selected 2 paths in Weekly (1 already selected); 2 paths selected in all\n");
  json const again = Ok({"select", "Weekly", "/etc", "/home", "--json"}).Json();
  EXPECT_EQ(again["paths-changed"], 1);
  EXPECT_EQ(again["paths-selected"], 3);
  EXPECT_EQ(Ok({"copy", "Weekly", "weekly", "--op", "restore"}).out,
            "changed the operation of Weekly to restore in place\n");
  EXPECT_EQ(Ok({"copy", "Weekly", "Other"}).out, "copied Weekly to Other\n");
  EXPECT_EQ(Ok({"set", "Other", "hidden=yes", "rotation-set=B"}).out,
            "saved session Other: set hidden, rotation-set\n");
  json const added =
      Ok({"event", "add", "--session", "Other", "--when", "DAILY 10:00", "--json"}).Json();
  EXPECT_EQ(added["done"], "added");
  EXPECT_EQ(added["event"], 1);
  EXPECT_EQ(added["policy"]["summary"], "default");
  EXPECT_EQ(Ok({"event", "trigger", "add", "1", "DAILY 11:00", "--json"}).Json()["done"],
            "added-rule");
  EXPECT_EQ(Ok({"event", "remove", "1", "--json"}).Json(),
            json({{"done", "removed"}, {"event", 1}}));
}

TEST_F(CliInputTest, EmptyListingsSaySoAndAPastOnceRuleWarns) {
  // Storing and deleting a session leaves a profile that exists but is empty; with no profile at
  // all, the listings would fail with EX_NOINPUT.
  Ok({"new", "Weekly", "--op", "backup"});
  Ok({"delete", "Weekly"});
  EXPECT_EQ(Ok({"sessions"}).out, "no sessions stored\n");
  EXPECT_EQ(Ok({"sessions", "--op", "restore"}).out, "no restore sessions stored\n");
  EXPECT_EQ(Ok({"events"}).out, "no events in the schedule\n");
  EXPECT_EQ(Ok({"sessions", "--json"}).Json(), json::array());
  EXPECT_EQ(Ok({"events", "--json"}).Json(), json::array());

  Ok({"new", "Weekly", "--op", "backup"});
  RunResult const past =
      Ok({"event", "add", "--session", "Weekly", "--when", "ONCE 10:00 2001-01-01"});
  // The warning goes to standard error while the exit code stays 0, which Ok has checked.
  EXPECT_EQ(past.err,
            "kjobs: warning: \"ONCE 10:00 2001-01-01\" is in the past and will never fire\n");
  EXPECT_EQ(Ok({"events", "--json"}).Json().size(), 1u);  // stored all the same
  RunResult const future =
      Ok({"event", "trigger", "add", "1", "ONCE 10:00 2999-01-01"});
  EXPECT_EQ(future.err, "");
}

TEST_F(CliInputTest, ADeviceShowsAsTypedAndAnAbsentOneAsAbsent) {
  Ok({"new", "Path", "--op", "backup", "--device", "ospath:/home"});
  Ok({"new", "Numbered", "--op", "backup", "--device", "ospath:/srv|7|x"});
  Ok({"new", "None", "--op", "backup"});
  json const listed = Ok({"sessions", "--json"}).Json();
  std::map<std::string, std::string> devices;
  // Converting a JSON null to std::string throws, so a session without a device has to list an
  // empty string.
  for (json const& session : listed) devices[session["name"]] = session["device"];
  EXPECT_EQ(devices["Path"], "ospath:/home");
  EXPECT_EQ(devices["Numbered"], "ospath:/srv|7|x");
  EXPECT_EQ(devices["None"], "");
  EXPECT_EQ(Ok({"show", "Path", "--json"}).Json()["session"]["device"], "ospath:/home");
  // What show gives, set takes back to the same stored form.
  std::string const dumped = Ok({"dump"}).out;
  // Setting the value it already has must leave the whole dump, taken just before, identical.
  Ok({"set", "Path", "device=ospath:/home"});
  EXPECT_EQ(Ok({"dump"}).out, dumped);
  // The session None, stored without --device, accounts for this line.
  EXPECT_NE(dumped.find("Device = (none)"), std::string::npos) << dumped;
  EXPECT_EQ(dumped.find("Device = :\n"), std::string::npos) << dumped;
}

}  // namespace
