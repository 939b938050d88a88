// Every command of kjobs once on its happy path, through the built binary,
// with --json output parsed back.
#include <gtest/gtest.h>
#include <sysexits.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "schedule/event_trigger.h"
#include "tests/cli/cli_runner.h"

namespace {

using nlohmann::json;

// GoogleTest builds a new fixture for each test, so each has a CliRunner of its own. Fixed event
// numbers such as 1 and 2 in the tests depend on that.
class CliCommandTest : public ::testing::Test {
 protected:
  // Runs a command that must succeed and returns its result.
  RunResult Ok(std::vector<std::string> const& args, std::string const& input = "") {
    RunResult result = cli_.Run(args, input);
    // A failed command is recorded but does not end the test, because ASSERT cannot stand in a
    // function that returns a value. The message reads args[0], so the command needs at least one
    // word.
    EXPECT_EQ(result.code, 0) << args[0] << ": " << result.err;
    return result;
  }

  // Two backup sessions and a restore session.
  void MakeSessions() {
    // The tests look for these values again: the device must come back as it is typed here, and
    // 0x2a is 42 in the JSON output.
    Ok({"new", "Weekly", "--op", "backup", "--device", "ospath:/srv/data", "--set",
        "verify-after-backup=yes", "--set", "compressor-id=0x2a"});
    // The sessions are listed in the order they are made here, which the test of the listing
    // relies on.
    Ok({"new", "Offsite", "--op", "backup", "--device", "device:2|tape0|lto"});
    Ok({"new", "Restore", "--op", "restore", "--set", "restore-destination-path=/srv/restore",
        "restore-destination=2"});  // one --set, two fields
  }

  CliRunner cli_;
};

TEST_F(CliCommandTest, NewAndShowGiveEveryMemberInTheWordsOfSet) {
  MakeSessions();
  json const shown = Ok({"show", "Weekly", "--json"}).Json();
  EXPECT_EQ(shown["name"], "Weekly");
  EXPECT_EQ(shown["session"]["operation"], "backup");
  EXPECT_EQ(shown["session"]["device"], "ospath:/srv/data");  // as typed
  // In JSON a flag is a boolean, a hex field a plain number and a field of three states a word.
  // MakeSessions does not set overwrite-media, so "prompt" is what a new session starts with.
  EXPECT_EQ(shown["sme-generic"]["verify-after-backup"], true);
  EXPECT_EQ(shown["sme-generic"]["compressor-id"], 0x2a);
  EXPECT_EQ(shown["sme-generic"]["overwrite-media"], "prompt");
  EXPECT_EQ(shown["sme-0002"]["set-name"], "Kelmora Backup Set");
  EXPECT_EQ(shown["nme-qfs"]["restore-security"], true);
  // The groups stand beside the name at the top level, the numbered media sets each under a key of
  // its own.
  for (char const* group : {"session", "sme-generic", "sme-0001", "sme-0002", "nme-qfs"}) {
    EXPECT_TRUE(shown.contains(group)) << group;
  }

  // The text form names each field as set takes it.
  std::string const text = Ok({"show", "Weekly"}).out;
  // The pieces take in the two spaces in front and the line end, so the whole value has to match:
  // a line with 0x2a0 would not do.
  for (char const* line :
       {"  verify-after-backup=yes\n", "  compressor-id=0x2a\n", "  overwrite-media=prompt\n",
        "SME Options / 0001\n", "NME Options / QFS\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  json const restore = Ok({"show", "Restore", "--json"}).Json();
  EXPECT_EQ(restore["session"]["operation"], "restore");
  // Both values that followed the single --set have to arrive, the path as text and the
  // destination as a number.
  EXPECT_EQ(restore["nme-qfs"]["restore-destination-path"], "/srv/restore");
  EXPECT_EQ(restore["nme-qfs"]["restore-destination"], 2);
}

TEST_F(CliCommandTest, SetChangesEveryPlaceAFieldStandsAndShowsSecretsOnlyAsSet) {
  MakeSessions();
  // The three secret options have no value on the command line; the input has one line for each.
  // "device=" with nothing after it sets the device to an empty text.
  Ok({"set", "Weekly", "overwrite-media=yes", "set-description=Full", "report-flags=0x10",
      "device=", "--media-password", "--backup-set-password", "--encryption-key"},
     "m-pass\nbs-pass\nk-secret\n");
  RunResult const shown = Ok({"show", "Weekly", "--json"});
  json const fields = shown.Json();
  EXPECT_EQ(fields["sme-generic"]["overwrite-media"], "yes");
  // The one set-description stands in both numbered sets, and the set command has to reach both.
  EXPECT_EQ(fields["sme-0001"]["set-description"], "Full");
  EXPECT_EQ(fields["sme-0002"]["set-description"], "Full");
  EXPECT_EQ(fields["session"]["report-flags"], 0x10);
  EXPECT_EQ(fields["session"]["device"], "");
  // For a secret the output has only whether one is set, as a flag whose name ends in "-set".
  EXPECT_EQ(fields["sme-0001"]["media-password-set"], true);
  EXPECT_EQ(fields["sme-0001"]["backup-set-password-set"], true);
  EXPECT_EQ(fields["sme-0001"]["encryption-key-set"], true);
  EXPECT_EQ(fields["sme-0002"]["backup-set-password-set"], true);
  // The typed secrets are searched for in the text and the JSON form of both show and dump, so a
  // new form of output that prints stored values belongs in this list.
  for (RunResult const& output :
       {shown, Ok({"show", "Weekly"}), Ok({"dump"}), Ok({"dump", "--json"})}) {
    for (char const* secret : {"m-pass", "bs-pass", "k-secret"}) {
      EXPECT_EQ(output.out.find(secret), std::string::npos) << secret;
    }
  }

  // An empty line clears a secret.
  Ok({"set", "Weekly", "--media-password"}, "\n");
  // An empty line turns the flag back to false, so clearing differs from setting an empty
  // password.
  EXPECT_EQ(Ok({"show", "Weekly", "--json"}).Json()["sme-0001"]["media-password-set"], false);
}

TEST_F(CliCommandTest, SelectAndUnselectKeepTheSelectionSetInOrder) {
  MakeSessions();
  Ok({"select", "Weekly", "/srv/data", "/etc", "/home"});
  Ok({"select", "Weekly", "/etc"});  // already selected: kept once
  Ok({"unselect", "Weekly", "/srv/data"});
  // Selecting /etc a second time has not moved it behind /home, and taking out the first path
  // leaves the order of the others alone.
  EXPECT_EQ(Ok({"show", "Weekly", "--json"}).Json()["selections"], json::array({"/etc", "/home"}));
  // A path typed twice is taken out once, as select stores it once.
  Ok({"select", "Weekly", "/tmp"});
  EXPECT_EQ(Ok({"unselect", "Weekly", "/tmp", "/tmp", "--json"}).Json()["paths-changed"], 1);
  // A session saved again keeps its selections.
  Ok({"set", "Weekly", "hidden=yes"});
  // /tmp has been added and taken out again since the last look, so the list must be the same as
  // before, and writing the hidden flag must not touch it.
  EXPECT_EQ(Ok({"show", "Weekly", "--json"}).Json()["selections"], json::array({"/etc", "/home"}));
}

TEST_F(CliCommandTest, SessionsListsByOperationThroughCopyRenameAndDelete) {
  MakeSessions();
  Ok({"select", "Weekly", "/srv/data"});
  // --op replaces the operation of the copy. The selections and the compressor, checked below,
  // come from Weekly unchanged.
  Ok({"copy", "Weekly", "Verify", "--op", "compare"});
  json const copied = Ok({"show", "Verify", "--json"}).Json();
  EXPECT_EQ(copied["session"]["operation"], "compare");
  EXPECT_EQ(copied["selections"], json::array({"/srv/data"}));
  EXPECT_EQ(copied["sme-generic"]["compressor-id"], 0x2a);

  // Offsite must keep its place in the list under its new name, which the order expected below
  // shows: Vault stays second, before Verify, which was made later.
  Ok({"rename", "Offsite", "Vault"});
  Ok({"delete", "Restore"});

  // Name and operation are joined into one text, so a single comparison covers the names, the
  // operations and the order.
  auto names = [](json const& listed) {
    std::vector<std::string> found;
    for (json const& session : listed) {
      found.push_back(session["name"].get<std::string>() + ":" +
                      session["operation"].get<std::string>());
    }
    return found;
  };
  EXPECT_EQ(names(Ok({"sessions", "--json"}).Json()),
            (std::vector<std::string>{"Weekly:backup", "Vault:backup", "Verify:compare"}));
  EXPECT_EQ(names(Ok({"sessions", "--op", "backup", "--json"}).Json()),
            (std::vector<std::string>{"Weekly:backup", "Vault:backup"}));
  // The one restore session was deleted above. A list without entries is still a success and an
  // empty JSON value, since Ok expects the exit code 0.
  EXPECT_TRUE(Ok({"sessions", "--op", "restore", "--json"}).Json().empty());
  // The second entry is Vault, and the device it was given as Offsite has come along with the
  // rename.
  EXPECT_EQ(Ok({"sessions", "--json"}).Json()[1]["device"], "device:2|tape0|lto");
  std::vector<std::string> const table = Lines(Ok({"sessions"}).out);
  // One line of headings and three sessions make four. The check comes before table[0] is read.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0].rfind("NAME", 0), 0u);
}

TEST_F(CliCommandTest, EventsShowNumbersOverridesRelationshipsRulesAndNextFiring) {
  MakeSessions();
  // Each --when adds a rule to the same event, so this one command makes event 1 with two rules.
  Ok({"event", "add", "--session", "Weekly", "--when", "WEEKLY 22:00:00 MON FRI", "--when",
      "MONTHLY 23:00:00 LASTDAY", "--description", "Nightly"});
  // Event 2 has what event 1 leaves out: a second session, both overrides and the inactive state.
  Ok({"event", "add", "--session", "Weekly", "--session", "Restore", "--when",
      "MONTHLY 03:00:00 FIRST SUN", "--backup-type", "2", "--unattended", "1", "--inactive"});
  // Event 2 has two rules until the next command takes out the monthly one, which leaves DAILY
  // 04:00:00 alone.
  Ok({"event", "trigger", "add", "2", "DAILY 04:00:00"});
  Ok({"event", "trigger", "remove", "2", "monthly 03:00:00   first sun"});  // reads alike

  // Monday 2025-01-06, noon.
  json const events = Ok({"events", "--from", "2025-01-06T12:00:00", "--json"}).Json();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["number"], 1);
  EXPECT_EQ(events[0]["description"], "Nightly");
  EXPECT_EQ(events[0]["active"], true);
  // An override that was not given keeps its key in the output, with null for a value, so a reader
  // can tell it from one set to 0.
  EXPECT_TRUE(events[0]["backup-type"].is_null());
  EXPECT_EQ(events[0]["relationships"], json::array({"Weekly"}));
  ASSERT_EQ(events[0]["triggers"].size(), 2u);
  EXPECT_EQ(events[0]["triggers"][0]["rule"], "WEEKLY 22:00:00 MON FRI");
  // Noon on Monday is before 22:00, so the weekly rule fires on the same day. The monthly rule
  // waits for the last day of January, and the event's own next is the earlier of the two.
  EXPECT_EQ(events[0]["triggers"][0]["next"], "2025-01-06 22:00:00");
  EXPECT_EQ(events[0]["triggers"][1]["next"], "2025-01-31 23:00:00");
  EXPECT_EQ(events[0]["next"], "2025-01-06 22:00:00");
  EXPECT_EQ(events[1]["number"], 2);
  // An inactive event is still listed here; it is the agenda that leaves it out.
  EXPECT_EQ(events[1]["active"], false);
  EXPECT_EQ(events[1]["backup-type"], 2);
  EXPECT_EQ(events[1]["unattended"], 1);
  // The sessions come in the order they were given to event add.
  EXPECT_EQ(events[1]["sessions"], json::array({"Weekly", "Restore"}));
  ASSERT_EQ(events[1]["triggers"].size(), 1u);
  EXPECT_EQ(events[1]["triggers"][0]["rule"], "DAILY 04:00:00");

  std::string const text = Ok({"events", "--from", "2025-01-06T12:00:00"}).out;
  EXPECT_NE(text.find("event 1: Nightly\n"), std::string::npos);
  EXPECT_NE(text.find("  when: WEEKLY 22:00:00 MON FRI  (next 2025-01-06 22:00:00 UTC +0000 Mon)\n"),
            std::string::npos);

  Ok({"event", "remove", "1"});
  json const left = Ok({"events", "--json"}).Json();
  ASSERT_EQ(left.size(), 1u);
  // Removing event 1 does not renumber the rest: the event left is still number 2.
  EXPECT_EQ(left[0]["number"], 2);
}

TEST_F(CliCommandTest, AgendaMergesActiveEventsInTimeOrder) {
  MakeSessions();
  Ok({"event", "add", "--session", "Weekly", "--when", "WEEKLY 22:00:00 MON FRI"});
  Ok({"event", "add", "--session", "Offsite", "--when", "MONTHLY 23:00:00 LASTDAY", "--when",
      "MONTHLY 23:00:00 31"});  // both fire on the 31st of January: listed once
  // Were this inactive event not left out, its daily firing would show up all through the list
  // below.
  Ok({"event", "add", "--session", "Restore", "--when", "DAILY 01:00:00", "--inactive"});

  json const agenda =
      Ok({"agenda", "--from", "2025-01-27T00:00:00", "--until", "2025-02-04T00:00:00", "--json"})
          .Json();
  std::vector<std::string> seen;
  for (json const& firing : agenda) {
    seen.push_back(firing["moment"].get<std::string>() + " #" +
                   std::to_string(firing["event"].get<int>()));
  }
  // From Monday the 27th to Tuesday the 4th, event 1 fires on a Monday, a Friday and the next
  // Monday. Event 2 fires on the 31st at 23:00, an hour after event 1 on that day. The last day of
  // February is beyond --until.
  EXPECT_EQ(seen, (std::vector<std::string>{"2025-01-27 22:00:00 #1", "2025-01-31 22:00:00 #1",
                                            "2025-01-31 23:00:00 #2", "2025-02-03 22:00:00 #1"}));
  ASSERT_EQ(agenda.size(), 4u);  // before indexing: a const json has no bounds check
  EXPECT_EQ(agenda[2]["sessions"], json::array({"Offsite"}));

  std::vector<std::string> const lines =
      Lines(Ok({"agenda", "--from", "2025-01-27T00:00:00", "--count", "2"}).out);
  // Without --until the count alone ends the list. A line has the moment, the zone with its
  // offset, the weekday, the event and its sessions.
  EXPECT_EQ(lines, (std::vector<std::string>{"2025-01-27 22:00:00 UTC +0000 Mon  event 1  Weekly",
                                             "2025-01-31 22:00:00 UTC +0000 Fri  event 1  Weekly"}));
}

TEST_F(CliCommandTest, NextPrintsOneMomentLinePerFiringEachAfterTheLast) {
  // The first 19 characters are the moment. What follows it, the zone and the weekday, is optional
  // here but has to begin with a space.
  std::regex const line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}( .*)?)");
  // lines is the number of firings expected, which is below count for a rule that runs out. A null
  // first goes with no lines at all.
  struct Case {
    char const* rule;
    char const* count;
    std::size_t lines;
    char const* first;  // the first line's moment
  };
  // From noon on Monday the 6th, the weekly rule still fires that evening, while 06:30 has passed
  // and the daily rule starts on the 7th. The last Sunday of January 2025 is the 26th. A rule with
  // ONCE has a single firing, so a count of 5 gives one line, or none when the moment lies before
  // --from.
  Case const cases[] = {
      {"WEEKLY 22:00:00 MON FRI", "7", 7, "2025-01-06 22:00:00"},
      {"daily 06:30", "3", 3, "2025-01-07 06:30:00"},
      {"MONTHLY 10:00:00 31", "5", 5, "2025-01-31 10:00:00"},
      {"MONTHLY 10:00:00 LAST SUN", "2", 2, "2025-01-26 10:00:00"},
      {"ONCE 09:00:00 2025-03-01", "5", 1, "2025-03-01 09:00:00"},
      {"ONCE 09:00:00 2025-01-06", "5", 0, nullptr},  // before --from
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.rule);
    RunResult const result =
        cli_.Run({"next", "--from", "2025-01-06 12:00:00", "--count", c.count, c.rule});
    ASSERT_EQ(result.code, 0) << result.err;
    std::vector<std::string> const lines = Lines(result.out);
    ASSERT_EQ(lines.size(), c.lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
      if (i > 0) {
        // The moments run from year to second with a fixed width, so comparing them as text
        // compares them in time. Being strictly less also rules out the same firing twice.
        EXPECT_LT(lines[i - 1].substr(0, 19), lines[i].substr(0, 19));
      }
    }
    // A case with a first moment expects at least one line, and the ASSERT on the size has made
    // sure of it before lines[0] is read.
    if (c.first != nullptr) {
      EXPECT_EQ(lines[0].substr(0, 19), c.first);
    }
    // No firing at all is said on standard error, so that it is not taken for a fault.
    EXPECT_EQ(result.err.empty(), c.lines != 0) << result.err;
    if (c.lines == 0) {
      // A rule without firings is a warning and not a failure: the exit code was 0 above.
      EXPECT_EQ(result.err, "kjobs: warning: the rule does not fire after 2025-01-06 12:00:00 UTC\n");
    }
  }
  // Without --count, five firings; the weekday follows the moment.
  std::vector<std::string> const five =
      Lines(Ok({"next", "--from", "2025-01-06T12:00:00", "WEEKLY 22:00:00 MON FRI"}).out);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[1], "2025-01-10 22:00:00 UTC +0000 Fri");
  // There is no --from here, so the firings depend on the time of the run and only their number
  // can be checked.
  EXPECT_EQ(Ok({"next", "--count", "2", "--json", "DAILY 10:00"}).Json().size(), 2u);
}

// Rules another host stored, as the library's typed setters write them or
// with words the library skips: next previews each as it fires and says
// which words are ignored; event add and event trigger add store what a
// typed setter writes.
TEST_F(CliCommandTest, RulesAreTakenAsTheLibraryReadsThem) {
  // A case has either a setter or a text, and the loop turns both into the text of a rule. ignored
  // lists the words in the order the warnings come.
  struct Case {
    std::function<void(QEventTrigger*)> set;  // a typed setter, or null
    char const* text;                         // the rule otherwise
    std::vector<std::string> ignored;         // the words next warns about
    bool stored;                              // whether event add takes it
  };
  // The lambdas in the table refer to this time, so it has to be declared before them and outlive
  // them.
  QTime ten;
  ten.SetTime(10, 0, 0, 0);
  // The rule takes one weekday and next names the others as ignored: 0x41 has two bits set and one
  // word is warned about, 0x7f has seven and six words are. The last two rules are typed text that
  // no setter wrote, and these are the ones event add refuses.
  Case const cases[] = {
      {[&](QEventTrigger* t) { t->SetMonthly(5, 0x41, ten); }, nullptr, {"SAT"}, true},
      {[&](QEventTrigger* t) { t->SetMonthly(32, ten); }, nullptr, {}, true},
      {[&](QEventTrigger* t) { t->SetMonthly(3, 0x7f, ten); }, nullptr,
       {"MON", "TUE", "WED", "THU", "FRI", "SAT"}, true},
      {nullptr, "WEEKLY 25:00 MON", {"25:00"}, false},
      {nullptr, "DAILY 10:00 and more", {"and", "more"}, false},
  };
  Ok({"new", "Weekly", "--op", "backup"});
  // This is event 1, which the rules are added to as triggers further down.
  Ok({"event", "add", "--session", "Weekly", "--when", "DAILY 04:00"});
  for (Case const& c : cases) {
    std::string rule = c.text != nullptr ? c.text : "";
    // The setter's rule is read back as text with Get, so the commands are given exactly the words
    // that the library itself writes.
    if (c.set) {
      QEventTrigger trigger;
      c.set(&trigger);
      QString text;
      ASSERT_EQ(trigger.Get(&text), 1);
      rule = text.Str();
    }
    SCOPED_TRACE(rule);
    // Run is used instead of Ok because the warnings on standard error are examined too. Two
    // firings are expected from every rule, so the ignored words do not stop it from firing.
    RunResult const next = cli_.Run({"next", "--from", "2025-01-06T12:00:00", "--count", "2", rule});
    ASSERT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(Lines(next.out).size(), 2u);
    std::vector<std::string> const warnings = Lines(next.err);
    ASSERT_EQ(warnings.size(), c.ignored.size()) << next.err;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].rfind("kjobs: warning: ", 0), 0u) << warnings[i];
      // The word is looked for with its quotation marks, so that "and" is not found inside some
      // other word of the message.
      EXPECT_NE(warnings[i].find("\"" + c.ignored[i] + "\""), std::string::npos) << warnings[i];
    }

    RunResult const added = cli_.Run({"event", "add", "--session", "Weekly", "--when", rule});
    // next previews a rule with ignored words whatever its source, while event add takes it only
    // where stored is true and otherwise refuses it as bad data, naming the first of the ignored
    // words.
    EXPECT_EQ(added.code, c.stored ? 0 : EX_DATAERR) << added.err;
    if (!c.stored) {
      EXPECT_NE(added.err.find("\"" + c.ignored.front() + "\""), std::string::npos) << added.err;
    } else {
      // A rule that is taken gives as many warnings as next gave for it.
      EXPECT_EQ(Lines(added.err).size(), c.ignored.size()) << added.err;
      nlohmann::json const events = Ok({"events", "--json"}).Json();
      ASSERT_FALSE(events.empty());
      ASSERT_EQ(events.back()["triggers"].size(), 1u);
      // The event just added is the last in the list, and its rule is stored word for word, with
      // the ignored words still in it.
      EXPECT_EQ(events.back()["triggers"][0]["rule"], rule);
      RunResult const again = cli_.Run({"event", "trigger", "add", "1", rule});
      EXPECT_EQ(again.code, 0) << again.err;
    }
  }
}

TEST_F(CliCommandTest, DumpShowsEverySectionWithItsValuesAsStored) {
  MakeSessions();
  Ok({"select", "Weekly", "/srv/data"});
  Ok({"event", "add", "--session", "Weekly", "--when", "DAILY 10:00:00", "--description", "D"});
  std::string const text = Ok({"dump"}).out;
  // A piece that spans several lines also checks that they follow each other directly. The values
  // are the stored ones, so the compressor is 2a here and not 0x2a as in show, and the entries of
  // a list are numbered from 1.
  for (char const* piece : {"[Session / Weekly]\n", "Backup: Compressor ID = 2a\n",
                            "[Session / Weekly / Selection Set]\n[1] /srv/data\n",
                            "[Schedule / 1]\nActive = 1\nDescription = D\n",
                            "[Schedule / 1 / When]\n[1] DAILY 10:00:00\n"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
  json const sections = Ok({"dump", "--json"}).Json();
  bool foundSelections = false;
  for (json const& section : sections) {
    // JSON has the section name as an array of its parts, where the text form joins them with
    // slashes.
    if (section["section"] == json::array({"Session", "Weekly", "Selection Set"})) {
      EXPECT_EQ(section["list"], json::array({"/srv/data"}));
      foundSelections = true;
    }
  }
  // Without this flag the test would pass if the section were not in the dump at all, as the
  // comparison in the loop would not run.
  EXPECT_TRUE(foundSelections);
}

TEST_F(CliCommandTest, StatusShowsTheLastSuccessAndHistoryOneRunsOutput) {
  Ok({"new", "Weekly", "--op", "backup"});
  Ok({"event", "add", "--session", "Weekly", "--when", "DAILY 10:00"});
  Ok({"run", "1", "--", "/bin/true"});
  // The code of the command becomes the code of kjobs, so this run goes through Run and not Ok.
  // printf receives \033 and writes one escape byte, which the check of the output below needs.
  RunResult const failed =
      cli_.Run({"run", "1", "--", "sh", "-c", "echo first; printf 'second\\033[31m\\n'; exit 3"});
  EXPECT_EQ(failed.code, 3) << failed.err;
  RunResult const status = Ok({"status"});
  std::vector<std::string> const lines = Lines(status.out);
  ASSERT_GE(lines.size(), 3u) << status.out;
  // The headings are on the second line and the event on the third. The place of the heading is
  // used to find the value under it, which works as long as the columns line up.
  std::size_t const column = lines[1].find("LAST SUCCESS");
  ASSERT_NE(column, std::string::npos) << status.out;
  // The failed run is the last; the success before it has a moment of its own.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(lines[2][column]))) << status.out;
  EXPECT_NE(lines[2].find("FAILED"), std::string::npos) << status.out;

  nlohmann::json const history = Ok({"history", "--json"}).Json();
  ASSERT_EQ(history.size(), 2u);
  // The newest run comes first: entry 0 is the failed one, whose output is read next.
  std::string const runId = history[0]["run-id"];
  RunResult const output = Ok({"history", "--output", runId});
  EXPECT_EQ(output.out, "first\nsecond\\x1b[31m\n");  // escaped for the terminal
  RunResult const none = cli_.Run({"history", "--output", "0123456789abcdef"});
  // 66 is EX_NOINPUT of sysexits.h, so an unknown run differs from a mistyped command, which gives
  // 64.
  EXPECT_EQ(none.code, 66);
  EXPECT_NE(none.err.find("no run 0123456789abcdef"), std::string::npos) << none.err;
}

TEST_F(CliCommandTest, HistoryKeepSetsTheRetentionTrimsAtOnceAndRunsKeepToIt) {
  Ok({"new", "Weekly", "--op", "backup"});
  Ok({"event", "add", "--session", "Weekly", "--when", "DAILY 10:00"});
  for (int i = 0; i < 4; ++i) Ok({"run", "1", "--", "/bin/true"});
  EXPECT_EQ(Ok({"history", "--retention"}).out,
            "the journal keeps 100 entries per event (runs by hand: 20), no age limit\n");
  // The one option sets both limits, 100 and 20 before, to 2. The trimming happens at once: of the
  // four runs two are removed. A max-age of null means no age limit.
  json const set = Ok({"history", "--keep", "2", "--json"}).Json();
  EXPECT_EQ(set, json({{"done", "set-retention"}, {"keep", 2}, {"keep-by-hand", 2},
                       {"max-age", nullptr}, {"removed", 2}}));
  // This run would be the third entry, and an old one has to go for it.
  Ok({"run", "1", "--", "/bin/true"});
  EXPECT_EQ(Ok({"history", "--json"}).Json().size(), 2u) << "a run trims by the setting";
  // Setting the age alone leaves the count at 2, and the entries made a moment ago are too young
  // to be removed.
  EXPECT_EQ(Ok({"history", "--max-age", "30d"}).out,
            "the journal keeps 2 entries per event (runs by hand: 2), none older than 30d; "
            "0 entries removed\n");
  Ok({"history", "--max-age", "none"});
  EXPECT_EQ(Ok({"history", "--retention", "--json"}).Json(),
            json({{"keep", 2}, {"keep-by-hand", 2}, {"max-age", nullptr}}));
  // The first five have a value that is out of range, in seconds or not a value at all. The last
  // three put a setting together with something that asks for a view: --retention, an event number
  // or --since.
  for (std::vector<std::string> const& bad :
       std::vector<std::vector<std::string>>{{"history", "--keep", "0"},
                                             {"history", "--keep", "many"},
                                             {"history", "--keep", "100001"},
                                             {"history", "--max-age", "30s"},
                                             {"history", "--max-age", "soon"},
                                             {"history", "--keep", "3", "--retention"},
                                             {"history", "1", "--keep", "3"},
                                             {"history", "--max-age", "1d", "--since", "2026-01-01"}}) {
    // The refusal has to name the option at fault, which is the second word except where an event
    // number stands there.
    std::string const option = bad[1] == "1" ? "--keep" : bad[1];
    ExpectRefused(cli_, bad, 64, option);
  }
  EXPECT_EQ(Ok({"history", "--retention", "--json"}).Json()["keep"], 2) << "nothing changed";
}

TEST_F(CliCommandTest, EveryCommandHasHelp) {
  // No session or event is made first, so help has to be given before a command asks for its
  // arguments: delete --help names no session. The commands of the event group are asked one by
  // one.
  std::vector<std::vector<std::string>> const commands = {{"--help"},
                                                          {"sessions", "--help"},
                                                          {"new", "--help"},
                                                          {"set", "--help"},
                                                          {"show", "--help"},
                                                          {"select", "--help"},
                                                          {"unselect", "--help"},
                                                          {"copy", "--help"},
                                                          {"rename", "--help"},
                                                          {"delete", "--help"},
                                                          {"events", "--help"},
                                                          {"event", "add", "--help"},
                                                          {"event", "remove", "--help"},
                                                          {"event", "trigger", "add", "--help"},
                                                          {"event", "trigger", "remove", "--help"},
                                                          {"agenda", "--help"},
                                                          {"next", "--help"},
                                                          {"dump", "--help"}};
  for (auto const& command : commands) {
    RunResult const result = cli_.Run(command);
    EXPECT_EQ(result.code, 0) << command[0];
    // The help was asked for, so it belongs on standard output and not among the errors.
    EXPECT_NE(result.out.find("Usage:"), std::string::npos) << command[0];
  }
}

TEST_F(CliCommandTest, TheProfileIsFoundByOptionSettingOrDefaultPath) {
  std::string const xdg = cli_.folder() + "/data";
  // RunBare is given the environment settings in its second argument, so each call here decides
  // where kjobs looks for its profile.
  RunResult made = cli_.RunBare({"new", "A", "--op", "backup"}, {{"XDG_DATA_HOME", xdg}});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(std::ifstream(xdg + "/kjobs/profile.db").good());

  // Without XDG_DATA_HOME: below HOME, which the runner sets to its folder.
  made = cli_.RunBare({"new", "B", "--op", "backup"}, {});
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_TRUE(std::ifstream(cli_.folder() + "/.local/share/kjobs/profile.db").good());

  std::string const named = cli_.folder() + "/named.db";
  made = cli_.RunBare({"new", "C", "--op", "backup"}, {{"KJOBS_PROFILE", named}});
  ASSERT_EQ(made.code, 0) << made.err;
  // The profile written through KJOBS_PROFILE is read back through --profile. Finding one session
  // shows that both lead to the same file and that A and B went elsewhere.
  RunResult const listed = cli_.RunBare({"--profile", named, "sessions", "--json"}, {});
  ASSERT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.Json().size(), 1u);
}

// Every key of value, at any depth, except those below "keys" (stored names).
void CollectKeys(json const& value, std::set<std::string>* keys) {
  // Arrays and objects are followed down to any depth, and a plain value adds nothing.
  if (value.is_array()) {
    for (json const& element : value) CollectKeys(element, keys);
  } else if (value.is_object()) {
    for (auto const& [key, inner] : value.items()) {
      keys->insert(key);
      // The key "keys" is itself collected and checked; what lies below it is not, since stored
      // names keep their own spelling.
      if (key != "keys") CollectKeys(inner, keys);
    }
  }
}

TEST_F(CliCommandTest, EveryCommandWritesItsJsonKeysInOneStyle) {
  // The commands share one profile and their order matters. Gone is deleted with --force while
  // event 1 names it, so the views that follow have a missing session to report. The run comes
  // before status and history, and the event is removed last because the views need it.
  std::vector<std::vector<std::string>> const commands = {
      {"new", "Weekly", "--op", "backup"},
      {"new", "Gone", "--op", "backup"},
      {"set", "Weekly", "hidden=yes"},
      {"select", "Weekly", "/srv"},
      {"unselect", "Weekly", "/srv"},
      {"copy", "Weekly", "Spare"},
      {"rename", "Spare", "Other"},
      {"delete", "Other"},
      {"event", "add", "--session", "Weekly", "--session", "Gone", "--when", "DAILY 10:00"},
      {"delete", "Gone", "--force"},
      {"event", "set", "1", "--description", "D"},
      {"event", "disable", "1"},
      {"event", "enable", "1"},
      {"event", "trigger", "add", "1", "DAILY 11:00"},
      {"event", "trigger", "remove", "1", "DAILY 11:00"},
      {"zone", "set", "UTC"},
      {"zone"},
      {"zone", "unset"},
      {"run", "1", "--", "/bin/true"},
      {"sessions"},
      {"show", "Weekly"},
      {"events"},
      {"event", "show", "1"},
      {"agenda", "--count", "2"},
      {"next", "DAILY 10:00"},
      {"status"},
      {"history"},
      {"dump"},
      {"version"},
      {"event", "remove", "1"},
  };
  // Lower-case words and digits joined by single hyphens pass, such as run-id; runId and run_id
  // would not.
  std::regex const kebab("[a-z0-9]+(-[a-z0-9]+)*");
  // The command is copied, since the table is const and --json is added to the end.
  for (std::vector<std::string> command : commands) {
    // For run the added word would stand after the "--" and go to /bin/true instead of kjobs.
    if (command[0] != "run") command.push_back("--json");
    RunResult const result = cli_.Run(command);
    if (command[0] == "run") continue;  // a journal entry for status and history
    ASSERT_EQ(result.code, 0) << command[0] << ": " << result.err;
    std::set<std::string> keys;
    CollectKeys(result.Json(), &keys);
    // An empty result would pass the loop below without a single key being checked.
    EXPECT_FALSE(keys.empty()) << command[0];
    for (std::string const& key : keys) {
      EXPECT_TRUE(std::regex_match(key, kebab)) << command[0] << " writes the key " << key;
    }
  }
}

}  // namespace
