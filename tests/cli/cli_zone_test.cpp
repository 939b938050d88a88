// Time zones through the kjobs binary: firings shown with abbreviation,
// offset and notes in gaps and folds, their JSON, the order of the zone's
// sources, kjobs zone, the forms of --from and --until, the warning at a
// clock change, and agenda streamed to a reader that stops early.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sysexits.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "stores/sqlite_profile.h"
#include "tests/cli/cli_runner.h"

namespace {

using nlohmann::json;

// Runs the commands that deal with zones, choosing the zone by option, environment or profile, and
// compares their text, JSON and warnings with fixed results. Ok expects success and hands back the
// result, With gives one run extra environment settings, and MakeEvents stores three daily events
// around the hour in which clocks change. The dates lie at the clock changes of Europe/Berlin and
// America/New_York, so the results follow from the zones' rules and not from the day of the run;
// the bare times of day are the exception and are compared with each other instead.
class CliZoneTest : public ::testing::Test {
 protected:
  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failure
  // the caller therefore still gets the result and goes on with it. args must not be empty, since
  // args[0] names the command in the message.
  RunResult Ok(std::vector<std::string> const& args) {
    RunResult result = cli_.Run(args);
    EXPECT_EQ(result.code, 0) << args[0] << ": " << result.err;
    return result;
  }
  // kjobs --profile <profile> args with extra settings.
  RunResult With(std::map<std::string, std::string> const& settings,
                 std::vector<std::string> args) {
    // --profile is an option of kjobs itself, so it goes before the command's name.
    args.insert(args.begin(), {"--profile", cli_.profile()});
    return cli_.RunBare(args, settings);
  }
  // The events are stored out of time order: event 1 at 02:30, event 2 at 03:00, event 3 at 01:45.
  // An agenda sorted by event number would therefore be wrong.
  void MakeEvents() {
    Ok({"new", "Weekly", "--op", "backup"});
    Ok({"event", "add", "--session", "Weekly", "--when", "DAILY 02:30:00"});
    Ok({"event", "add", "--session", "Weekly", "--when", "DAILY 03:00:00"});
    Ok({"event", "add", "--session", "Weekly", "--when", "DAILY 01:45:00"});
  }

  CliRunner cli_;
};

// In a gap, the hour skipped in spring, a firing moves to the gap's end; in a fold, the hour
// repeated in autumn, it runs once, in the first pass. Both are checked in text, in JSON and in
// the warning.
TEST_F(CliZoneTest, NextShowsTheOffsetAndSaysWhereAFiringMoved) {
  // Three firings from 28 March cover the day before the change, the day of it and the day after:
  // 02:30 at +0100, then 03:00 in place of the missing 02:30, then 02:30 at +0200.
  RunResult const spring =
      Ok({"next", "--tz", "Europe/Berlin", "--from", "2026-03-28 00:00:00", "--count", "3",
          "DAILY 02:30"});
  EXPECT_EQ(Lines(spring.out),
            (std::vector<std::string>{
                "2026-03-28 02:30:00 CET +0100 Sat",
                "2026-03-29 03:00:00 CEST +0200 Sun  02:30 does not exist on this day; fires at 03:00",
                "2026-03-30 02:30:00 CEST +0200 Mon"}));
  // Compared as a whole, so one change gives one warning, although three firings were listed.
  EXPECT_EQ(spring.err,
            "kjobs: warning: Europe/Berlin: clocks go forward from 2026-03-29 02:00 to 03:00 "
            "(CET +0100 to CEST +0200); a firing at a wall time in between runs at 03:00\n");

  // On 25 October 02:30 comes twice in Berlin, at 00:30 UTC with +02:00 and at 01:30 UTC with
  // +01:00. The first is the firing and is marked as a fold.
  RunResult const autumn = Ok({"next", "--tz", "Europe/Berlin", "--from", "2026-10-24T12:00:00",
                               "--count", "2", "--json", "DAILY 02:30"});
  json const firings = autumn.Json();
  ASSERT_EQ(firings.size(), 2u);
  EXPECT_EQ(firings[0]["moment"], "2026-10-25 02:30:00");
  EXPECT_EQ(firings[0]["instant"], "2026-10-25T02:30:00+02:00");
  EXPECT_EQ(firings[0]["wall"], "2026-10-25T02:30:00");
  EXPECT_EQ(firings[0]["zone"], "Europe/Berlin");
  EXPECT_EQ(firings[0]["abbreviation"], "CEST");
  EXPECT_EQ(firings[0]["offset"], "+02:00");
  EXPECT_EQ(firings[0]["mark"], "fold");
  // The second 02:30 of that night is no firing.
  EXPECT_EQ(firings[1]["instant"], "2026-10-26T02:30:00+01:00");
  // A firing at a time that exists once still has the mark key, with null as its value.
  EXPECT_TRUE(firings[1]["mark"].is_null());
  EXPECT_NE(autumn.err.find("clocks go back from 2026-10-25 03:00 to 02:00"), std::string::npos)
      << autumn.err;

  RunResult const gapJson = Ok({"next", "--tz", "Europe/Berlin", "--from", "2026-03-29",
                                "--count", "1", "--json", "DAILY 02:30"});
  // In a gap the two times part: wall keeps the rule's 02:30, while instant gives 03:00, when the
  // firing really happens.
  EXPECT_EQ(gapJson.Json()[0]["instant"], "2026-03-29T03:00:00+02:00");
  EXPECT_EQ(gapJson.Json()[0]["wall"], "2026-03-29T02:30:00");
  EXPECT_EQ(gapJson.Json()[0]["mark"], "gap");

  // Beyond the zone's list of changes (2437), from its rule.
  RunResult const far = Ok({"next", "--tz", "Europe/Berlin", "--from", "2500-03-28", "--count", "1",
                            "DAILY 02:30"});
  // The last Sunday of March 2500 is the 28th and the last of October the 31st, the days on which
  // the zone's rule puts the two changes.
  EXPECT_EQ(far.err,
            "kjobs: warning: Europe/Berlin: clocks go forward from 2500-03-28 02:00 to 03:00 "
            "(CET +0100 to CEST +0200); a firing at a wall time in between runs at 03:00\n");
  RunResult const farFold = Ok({"next", "--tz", "Europe/Berlin", "--from", "2500-10-31",
                                "--count", "1", "DAILY 02:30"});
  EXPECT_EQ(farFold.err,
            "kjobs: warning: Europe/Berlin: clocks go back from 2500-10-31 03:00 to 02:00 "
            "(CEST +0200 to CET +0100); a firing at a wall time in between runs once, the first "
            "time\n");

  std::vector<std::string> const fold =
      Lines(Ok({"next", "--tz", "America/New_York", "--from", "2026-11-01", "--count", "1",
                "DAILY 01:30"})
                .out);
  // EDT with -0400 shows that the first 01:30 was taken, at 05:30 UTC; the second one is EST, at
  // 06:30 UTC.
  EXPECT_EQ(fold, (std::vector<std::string>{"2026-11-01 01:30:00 EDT -0400 Sun  first of two 01:30"}));
}

TEST_F(CliZoneTest, AgendaIsInTheOrderOfInstantsAcrossAGap) {
  MakeEvents();
  std::vector<std::string> const lines =
      Lines(With({{"KJOBS_TZ", "Europe/Berlin"}},
                 {"agenda", "--from", "2026-03-29T00:00:00", "--count", "4"})
                .out);
  // The first two lines look 75 minutes apart but are 15: 01:45 CET is 00:45 UTC and 03:00 CEST is
  // 01:00 UTC. Event 1, moved out of the gap, falls on the same instant as event 2, and both are
  // listed.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "2026-03-29 01:45:00 CET +0100 Sun  event 3  Weekly",
                       "2026-03-29 03:00:00 CEST +0200 Sun  event 1  Weekly  02:30 does not exist "
                       "on this day; fires at 03:00",
                       "2026-03-29 03:00:00 CEST +0200 Sun  event 2  Weekly",
                       "2026-03-30 01:45:00 CEST +0200 Mon  event 3  Weekly"}));
  // In the fold, 01:45 and 02:30 fire in their first pass, before 03:00.
  json const autumn = With({{"KJOBS_TZ", "Europe/Berlin"}},
                           {"agenda", "--from", "2026-10-25", "--until", "2026-10-25T04:00",
                            "--json"})
                          .Json();
  std::vector<std::string> instants;
  for (json const& firing : autumn) instants.push_back(firing["instant"].get<std::string>());
  // In UTC these are 23:45 of the day before, 00:30 and 02:00. A second firing at the repeated
  // 02:30 would be at 01:30 UTC and show up between the last two.
  EXPECT_EQ(instants, (std::vector<std::string>{"2026-10-25T01:45:00+02:00",
                                                "2026-10-25T02:30:00+02:00",
                                                "2026-10-25T03:00:00+01:00"}));
}

// Climbs from the weaker sources to the stronger: TZ alone, then a profile zone that beats it,
// then KJOBS_TZ over the profile, then --tz over KJOBS_TZ. Unsetting the profile's zone afterwards
// must bring TZ back.
TEST_F(CliZoneTest, TheZoneComesFromTzThenKjobsTzThenTheProfileThenTheSystem) {
  MakeEvents();
  // Gives the zone of the first agenda firing, or the error text when the command fails, so that a
  // failed comparison shows the reason. It needs the events of MakeEvents: without a firing there
  // would be no element 0 to read.
  auto zoneOf = [&](std::map<std::string, std::string> const& settings,
                    std::vector<std::string> args) {
    // The fixed words go in front, so a --tz passed by the caller still follows the command it
    // belongs to.
    args.insert(args.begin(), {"agenda", "--from", "2026-07-01", "--count", "1", "--json"});
    RunResult const result = With(settings, args);
    EXPECT_EQ(result.code, 0) << result.err;
    return result.code == 0 ? result.Json()[0]["zone"].get<std::string>() : result.err;
  };
  EXPECT_EQ(zoneOf({{"TZ", "Asia/Tokyo"}}, {}), "Asia/Tokyo");
  Ok({"zone", "set", "America/New_York"});
  EXPECT_EQ(zoneOf({{"TZ", "Asia/Tokyo"}}, {}), "America/New_York");
  EXPECT_EQ(zoneOf({{"KJOBS_TZ", "Europe/Lisbon"}}, {}), "Europe/Lisbon");
  EXPECT_EQ(zoneOf({{"KJOBS_TZ", "Europe/Lisbon"}}, {"--tz", "Australia/Lord_Howe"}),
            "Australia/Lord_Howe");

  json const shown = Ok({"zone", "--json"}).Json();
  EXPECT_EQ(shown["zone"], "America/New_York");
  EXPECT_EQ(shown["source"], "the profile's schedule zone");
  EXPECT_EQ(Ok({"zone"}).out, "America/New_York (the profile's schedule zone)\n");
  // The setting lives in kjobs' own section, beside the schedule.
  EXPECT_NE(Ok({"dump"}).out.find("[kjobs / Time Zone]\nName = America/New_York\n"),
            std::string::npos);
  Ok({"event", "add", "--session", "Weekly", "--when", "DAILY 04:00"});  // rewrites "Schedule"
  // Had saving the schedule dropped the setting, this would be null, as it is after zone unset
  // below.
  EXPECT_EQ(Ok({"zone", "--json"}).Json()["profile-zone"], "America/New_York");

  // With --tz the option decides, and the profile's own zone is still told on a second line.
  EXPECT_EQ(Ok({"zone", "--tz", "Asia/Tokyo"}).out,
            "Asia/Tokyo (--tz)\nprofile's schedule zone: America/New_York\n");

  Ok({"zone", "unset"});
  EXPECT_EQ(zoneOf({{"TZ", "Asia/Tokyo"}}, {}), "Asia/Tokyo");
  EXPECT_TRUE(Ok({"zone", "--json"}).Json()["profile-zone"].is_null());
  // TZ=:/etc/localtime is the system's zone, as without TZ: the zone that
  // /etc/localtime links to.
  std::error_code unlinked;
  // The overload with an error code does not throw when /etc/localtime is missing or is no link;
  // it returns an empty path instead.
  std::string const link = std::filesystem::read_symlink("/etc/localtime", unlinked).string();
  std::size_t const database = link.rfind("zoneinfo/");
  // A link such as /usr/share/zoneinfo/Europe/Berlin gives Europe/Berlin, the part after
  // "zoneinfo/", which is 9 characters long. A file that is no such link is expected as
  // "localtime", and no file at all as UTC.
  std::string const system = unlinked || database == std::string::npos
                                 ? (std::filesystem::exists("/etc/localtime") ? "localtime" : "UTC")
                                 : link.substr(database + 9);
  EXPECT_EQ(zoneOf({{"TZ", ":/etc/localtime"}}, {}), system);
}

// The empty name is put straight into the store, past the checks of zone set. A stored empty name
// is not the same as none: the commands must stop instead of going on to the next source.
TEST_F(CliZoneTest, AnEmptyZoneStoredByAnotherWriterIsRefusedNotPassedOver) {
  MakeEvents();
  {
    std::string error;
    std::unique_ptr<QSqliteProfile> other = QSqliteProfile::Open(cli_.profile(), {}, &error);
    ASSERT_NE(other, nullptr) << error;
    unsigned long context = 0;
    other->GetContext(&context);
    ASSERT_EQ(other->PutString(QString("kjobs\tTime Zone"),
                               QString("Name"), QString(""), context),
              kProfileOk);
    // Flushed here, and closed at the end of the block, before kjobs opens the same profile.
    ASSERT_EQ(other->Flush(), kProfileOk);
  }
  for (std::vector<std::string> const& command :
       std::vector<std::vector<std::string>>{{"agenda"}, {"events"}, {"zone"}, {"status"}}) {
    // TZ names a good zone on purpose: a command that took the empty name for unset would succeed
    // with Tokyo time.
    RunResult const result = With({{"TZ", "Asia/Tokyo"}}, command);
    EXPECT_EQ(result.code, EX_USAGE) << command[0] << ": " << result.out;
    EXPECT_NE(result.err.find("schedule zone is stored as an empty name"), std::string::npos)
        << result.err;
  }
}

TEST_F(CliZoneTest, AZoneThatIsNoneIsAUsageErrorWhereverItIsNamed) {
  MakeEvents();
  std::string const before = Ok({"dump"}).out;
  struct Case {
    std::map<std::string, std::string> settings;
    std::vector<std::string> args;
    char const* mention;
  };
  // Where the zone comes from an option or a variable, the expected text names that source. For
  // zone set, localtime and posixrules are refused although they may exist as files, since what
  // they stand for differs between machines. An empty --tz is an error too and does not fall back
  // to another source.
  Case const cases[] = {
      {{}, {"next", "--tz", "Europe/Berln", "DAILY 10:00"}, "--tz: unknown time zone \"Europe/Berln\""},
      {{{"KJOBS_TZ", "Mars/Base"}}, {"agenda"}, "KJOBS_TZ: unknown time zone \"Mars/Base\""},
      {{{"TZ", "Nowhere/Town"}}, {"events"}, "TZ: unknown time zone \"Nowhere/Town\""},
      {{}, {"zone", "set", "Europe/Berln"}, "unknown time zone \"Europe/Berln\""},
      {{}, {"zone", "set", "../../etc/passwd"}, "is no time zone name"},
      {{}, {"zone", "set", "localtime"}, "differs between machines"},
      {{}, {"zone", "set", "posixrules"}, "differs between machines"},
      {{}, {"next", "--tz", "right/UTC", "DAILY 10:00"}, "counts leap seconds"},
      {{}, {"next", "--tz", "", "DAILY 10:00"}, "--tz: is empty"},
      {{}, {"agenda", "--tz", ""}, "--tz: is empty"},
      {{}, {"zone", "--tz", "Nowhere/Town"}, "--tz: unknown time zone \"Nowhere/Town\""},
      {{}, {"agenda", "--from", "2026-03-29", "--until", "2026-03-28"}, "--until 2026-03-28 is before --from"},
  };
  for (Case const& c : cases) {
    RunResult const result = With(c.settings, c.args);
    SCOPED_TRACE(c.mention);
    EXPECT_EQ(result.code, EX_USAGE) << result.err;
    ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(c.mention), std::string::npos) << result.err;
  }
  // None of the refused zone set commands left a name in the profile.
  EXPECT_EQ(Ok({"dump"}).out, before);
}

TEST_F(CliZoneTest, FromAndUntilTakeOffsetsDatesAndTimesOfDay) {
  // Gives the instant of the first firing after from, in Berlin time, or the error text when there
  // is none to read.
  auto first = [&](std::string const& from, char const* rule = "DAILY 02:30") {
    RunResult const result =
        Ok({"next", "--tz", "Europe/Berlin", "--from", from, "--count", "1", "--json", rule});
    return result.code == 0 && !result.Json().empty() ? result.Json()[0]["instant"].get<std::string>()
                                                      : result.err;
  };
  struct Case {
    char const* from;
    char const* rule;
    char const* expected;
  };
  // Berlin is at +02:00 in June, so 00:29:59Z is 02:29:59 and the 02:30 firing is still to come,
  // while 00:30:00Z is 02:30 itself and gives the next day: a firing exactly at --from is left
  // out. In the same way 05:59 at -04 is 11:59 in Berlin, one minute before the 12:00 rule.
  Case const cases[] = {
      {"2026-06-01", "DAILY 00:00", "2026-06-02T00:00:00+02:00"},  // a date alone is midnight
      {"2026-06-01 02:29", "DAILY 02:30", "2026-06-01T02:30:00+02:00"},
      {"2026-06-01T00:29:59Z", "DAILY 02:30", "2026-06-01T02:30:00+02:00"},
      {"2026-06-01T00:30:00Z", "DAILY 02:30", "2026-06-02T02:30:00+02:00"},
      {"2026-06-01T02:29:00+02:00", "DAILY 02:30", "2026-06-01T02:30:00+02:00"},
      {"2026-06-01T01:29+0100", "DAILY 02:30", "2026-06-01T02:30:00+02:00"},
      {"2026-06-01T05:59:00-04", "DAILY 12:00", "2026-06-01T12:00:00+02:00"},
      // West of UTC is later: 07:30-05:00 is 14:30 in Berlin, past 13:00
      // (read as +05:00 it would be 04:30, before it).
      {"2026-06-01T07:30:00-05:00", "DAILY 13:00", "2026-06-02T13:00:00+02:00"},
      {"2026-06-01T07:30-0500", "DAILY 13:00", "2026-06-02T13:00:00+02:00"},
      // A --from in the gap is the first instant after it, 03:00: 02:30's
      // firing, at 03:00, is not after it; 03:15 is.
      {"2026-03-29 02:15:00", "DAILY 02:30", "2026-03-30T02:30:00+02:00"},
      {"2026-03-29 02:15:00", "DAILY 03:15", "2026-03-29T03:15:00+02:00"},
      // A --from in the fold is the first of its two instants.
      {"2026-10-25 02:15:00", "DAILY 02:30", "2026-10-25T02:30:00+02:00"},
      {"2026-10-25T02:15:00+01:00", "DAILY 02:30", "2026-10-26T02:30:00+01:00"},
  };
  for (Case const& c : cases) EXPECT_EQ(first(c.from, c.rule), c.expected) << c.from << " " << c.rule;

  // HH:MM is today in the zone: 12:00 then 12:30 the same day, 13:00 then
  // 12:30 a day later.
  std::string const before = first("12:00", "DAILY 12:30");
  std::string const after = first("13:00", "DAILY 12:30");
  // The date depends on the day of the run, so the time alone is compared: in
  // 2026-06-01T12:30:00+02:00 the 9 characters from position 10 are T12:30:00.
  EXPECT_EQ(before.substr(10, 9), "T12:30:00");
  EXPECT_EQ(after.substr(10, 9), "T12:30:00");
  // Comparing the texts is enough, because they start with year, month and day and the times are
  // equal.
  EXPECT_LT(before, after);

  // In turn: an hour of one digit, an offset of one digit, an offset of a whole day, a small z, an
  // hour past 23, and 29 February in a year that is no leap year.
  for (char const* malformed : {"2026-06-01T2:30", "2026-06-01T02:30+1", "2026-06-01T02:30+24:00",
                                "2026-06-01T02:30z", "24:00", "2026-02-29"}) {
    RunResult const result = cli_.Run({"next", "--from", malformed, "DAILY 02:30"});
    EXPECT_EQ(result.code, EX_USAGE) << malformed;
  }
}

TEST_F(CliZoneTest, AgendaFarAheadStreamsToAReaderThatStopsAfterOneLine) {
  Ok({"new", "Weekly", "--op", "backup"});
  // The fifty times all differ, as the minute runs from 10 to 59 while the hour cycles through 10
  // to 19: i = 0 gives 10:10, i = 10 gives 10:20 and i = 49 gives 19:59. Event 1 is thus the
  // earliest of the day.
  for (int i = 0; i < 50; ++i) {
    Ok({"event", "add", "--session", "Weekly", "--when",
        "DAILY " + std::to_string(10 + i % 10) + ":" + std::to_string(10 + i) + ":00"});
  }
  // Without streaming the command would compute millions of firings before
  // its first line; the pipeline would then outlast the timeout.
  std::string const command = "timeout 20 sh -c '\"" + std::string(KJOBS_CLI_BINARY) +
                              "\" --profile \"" + cli_.profile() +
                              "\" agenda --tz UTC --from 2026-01-01 --until 9999-01-01T00:00:00 | "
                              "head -1' > \"" + cli_.folder() + "/first\"";
  // head ends after one line and closes the pipe, which stops agenda at a later write. The shell
  // reports the status of head, the last command of the pipeline, so how agenda itself ended does
  // not count; a timeout would give 124.
  int const status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string line;
  std::ifstream in(cli_.folder() + "/first");
  std::getline(in, line);
  EXPECT_EQ(line, "2026-01-01 10:10:00 UTC +0000 Thu  event 1  Weekly");
}

}  // namespace
