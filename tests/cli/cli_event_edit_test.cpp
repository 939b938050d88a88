// Editing the schedule through the binary: event set/enable/disable/show
// change an event in place and keep its number; rename carries a session's
// new name into the relationships that name it; delete refuses while events
// name a session, and listings mark the events that name a missing one.
#include <gtest/gtest.h>
#include <sysexits.h>
#include <unistd.h>

#include <ctime>

#include "tests/cli/cli_runner.h"

namespace {

using nlohmann::json;

// Runs kjobs commands one after another on a profile of their own and judges them by exit code,
// text output and JSON. The fixture's SetUp stores two sessions and three events, and the tests
// build on those events being numbered 1, 2 and 3. A test usually changes something through Ok,
// which expects exit code 0, and reads the stored result back with Event or a listing command.
// Wrong command lines go straight to the runner or to ExpectRefused, with the exit code and a
// piece of the message to look for. The cases of an empty schedule and of no profile at all use
// runners without the fixture.
class CliEventEditTest : public ::testing::Test {
 protected:
  // The order and the times matter to the tests. Events are numbered as they are added: 1 names
  // Weekly, 2 names both sessions and 3 names Restore. Their rules fire an hour apart, at 10:00,
  // 11:00 and 12:00, so a start moment such as 10:30 singles out event 2.
  void SetUp() override {
    Ok({"new", "Weekly", "--op", "backup"});
    Ok({"new", "Restore", "--op", "restore"});
    Ok({"event", "add", "--session", "Weekly", "--when", "DAILY 10:00", "--description", "one"});
    // Event 2 begins with a backup type and an unattended value, so that a test can clear the one
    // and change the other.
    Ok({"event", "add", "--session", "Weekly", "--session", "Restore", "--when", "DAILY 11:00",
        "--backup-type", "2", "--unattended", "1"});
    Ok({"event", "add", "--session", "Restore", "--when", "DAILY 12:00"});
  }

  // Uses EXPECT because gtest's ASSERT macros need a function that returns void. A failing command
  // is thus reported but does not end the test, and the caller still gets its result. args must
  // not be empty, since args[0] names the command in the failure text.
  RunResult Ok(std::vector<std::string> const& args) {
    RunResult result = cli_.Run(args);
    EXPECT_EQ(result.code, 0) << args[0] << ": " << result.err;
    return result;
  }
  // Asks with a separate command, so that a test compares what was stored and not what the editing
  // command said about itself.
  json Event(unsigned long number) {
    return Ok({"event", "show", std::to_string(number), "--json"}).Json();
  }

  // gtest builds a new fixture object for each test, so the sessions that SetUp makes are not
  // already there and event numbers start at 1 again.
  CliRunner cli_;
};

// The event is read before and after one edit: the fields given must change, while relationships
// and triggers must compare equal to the earlier reading.
TEST_F(CliEventEditTest, SetChangesOwnFieldsInPlaceAndKeepsTheRest) {
  json const before = Event(2);
  // The two overrides are treated differently: --no-backup-type removes the value, which then
  // reads as null, while --unattended 0 stores a zero, which reads as 0.
  json const report = Ok({"event", "set", "2", "--inactive", "--description", "drill",
                          "--no-backup-type", "--unattended", "0", "--json"})
                          .Json();
  EXPECT_EQ(report["done"], "changed");
  EXPECT_EQ(report["event"], 2);

  json const after = Event(2);
  EXPECT_EQ(after["number"], 2);
  EXPECT_EQ(after["description"], "drill");
  EXPECT_EQ(after["active"], false);
  EXPECT_TRUE(after["backup-type"].is_null());
  EXPECT_EQ(after["unattended"], 0);
  EXPECT_EQ(after["relationships"], before["relationships"]);
  EXPECT_EQ(after["triggers"], before["triggers"]);
  // The other events and the order are untouched.
  json const all = Ok({"events", "--json"}).Json();
  // Must be an ASSERT: indexing a const json array past its end is undefined behaviour, so the
  // test has to stop here if an event is lacking.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["description"], "one");
  // Number 2 still in second place shows that the edit did not remove the event and add it again
  // at the end.
  EXPECT_EQ(all[1]["number"], 2);

  // enable and disable are the short forms; show in text names the event.
  EXPECT_EQ(Ok({"event", "enable", "2"}).out.rfind("enabled event 2", 0), 0u);
  EXPECT_EQ(Event(2)["active"], true);
  Ok({"event", "disable", "3"});
  EXPECT_EQ(Event(3)["active"], false);
  std::string const shown = Ok({"event", "show", "2"}).out;
  // rfind with position 0 can match at index 0 alone, so a result of 0 means that the text begins
  // with these words.
  EXPECT_EQ(shown.rfind("event 2: drill\n", 0), 0u) << shown;
  EXPECT_NE(shown.find("  active: yes\n"), std::string::npos) << shown;
}

TEST_F(CliEventEditTest, TheRunPolicyIsSetShownAndChangedFieldByField) {
  json const added = Ok({"event", "add", "--session", "Weekly", "--when", "DAILY 02:00",
                         "--retry", "3", "--retry-delay", "5m", "--retry-backoff", "2",
                         "--time-limit", "2h", "--jitter", "10m", "--overlap", "queue",
                         "--catch-up-within", "12h", "--window", "22:00-06:00", "--json"})
                         .Json();
  // The number is taken from the report of event add, so the checks below do not depend on how
  // many events SetUp made.
  unsigned long const number = added["event"].get<unsigned long>();
  json policy = Event(number)["policy"];
  EXPECT_EQ(policy["retry"], 3);
  // Durations are typed with a unit and come back in JSON as seconds: 5m is 300, 2h is 7200, 10m
  // is 600 and 12h is 43200. The text form checked below keeps the units.
  EXPECT_EQ(policy["retry-delay"], 300);
  EXPECT_EQ(policy["retry-backoff"], 2.0);
  EXPECT_EQ(policy["time-limit"], 7200);
  EXPECT_EQ(policy["jitter"], 600);
  EXPECT_EQ(policy["overlap"], "queue");
  EXPECT_EQ(policy["catch-up-within"], 43200);
  EXPECT_EQ(policy["window"], "22:00-06:00");
  EXPECT_NE(Ok({"event", "show", std::to_string(number)})
                .out.find("  run policy: retry 3 (delay 5m, backoff 2), time limit 2h, jitter "
                          "10m, overlap queue, catch up within 12h, window 22:00-06:00\n"),
            std::string::npos);

  // Clears three fields, two with the word none and the jitter with 0. The options not given here
  // (retry, overlap, catch-up) must keep their values.
  RunResult const set = Ok({"event", "set", std::to_string(number), "--time-limit", "none",
                            "--window", "none", "--jitter", "0"});
  // The expected text goes straight from the backoff to the overlap, so a time limit or jitter
  // left in between would break the match. A window would come after "12h" and so would not be
  // noticed here; the null check below covers it.
  EXPECT_NE(set.out.find("run policy retry 3 (delay 5m, backoff 2), overlap queue, catch up "
                         "within 12h"),
            std::string::npos)
      << set.out;
  policy = Event(number)["policy"];
  EXPECT_TRUE(policy["time-limit"].is_null());
  EXPECT_TRUE(policy["window"].is_null());
  EXPECT_EQ(policy["retry"], 3);
  // Event 1 was added without any policy option and must still say so after another event's policy
  // was edited.
  EXPECT_EQ(Event(1)["policy"]["summary"], "default");
}

// A pin and a priority: set, shown by event show, status and agenda (each
// flagged while no live agent has the name), changed, dropped with none;
// a name that cannot be one refused.
TEST_F(CliEventEditTest, APinIsSetShownFlaggedAndDropped) {
  json const added = Ok({"event", "add", "--session", "Weekly", "--when", "DAILY 02:00",
                         "--run-on", "pool:nas", "--priority", "5", "--json"})
                         .Json();
  EXPECT_EQ(added["run-on"], "pool:nas");
  EXPECT_EQ(added["priority"], 5);
  // Kept as text because it is mostly used as a command word; Event needs it turned back into a
  // number.
  std::string const number = std::to_string(added["event"].get<unsigned long>());
  json event = Event(std::stoul(number));
  EXPECT_EQ(event["run-on"], "pool:nas");
  EXPECT_EQ(event["priority"], 5);
  EXPECT_TRUE(Event(1)["run-on"].is_null());
  std::string const shown = Ok({"event", "show", number}).out;
  // The test starts no agent, so the pin has nobody to serve it and the remark is expected in
  // event show, in status (there in capitals) and in agenda.
  EXPECT_NE(shown.find("  runs on: pool:nas (no live agent has it)\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("  priority: 5\n"), std::string::npos) << shown;

  std::string const status = Ok({"status"}).out;
  EXPECT_NE(status.find("on pool:nas (NO LIVE AGENT HAS IT)"), std::string::npos) << status;
  json const rows = Ok({"status", "--json"}).Json()["events"];
  // The row is looked up by event number, not by position. Without this flag the loop would pass
  // unnoticed if no row matched.
  bool found = false;
  for (json const& row : rows) {
    if (std::to_string(row["event"].get<unsigned long>()) != number) continue;
    found = true;
    EXPECT_EQ(row["run-on"], "pool:nas");
    EXPECT_EQ(row["run-on-unserved"], true);
    EXPECT_EQ(row["attention"], true);
  }
  EXPECT_TRUE(found);
  // Four daily rules with four different times are stored by now, so the next four firings take in
  // one of each, the pinned 02:00 event included, at whatever hour the test runs.
  std::string const agenda = Ok({"agenda", "--count", "4"}).out;
  EXPECT_NE(agenda.find("on pool:nas (no live agent has it)"), std::string::npos) << agenda;

  json const set = Ok({"event", "set", number, "--run-on", "laptop", "--json"}).Json();
  EXPECT_EQ(set["run-on"], "laptop");
  EXPECT_EQ(set["priority"], 5) << "the priority stays";
  // The two fields are emptied in different ways: the pin with the word none, after which it reads
  // as null, and the priority with 0, which is read back as 0.
  Ok({"event", "set", number, "--run-on", "none", "--priority", "0"});
  event = Event(std::stoul(number));
  EXPECT_TRUE(event["run-on"].is_null());
  EXPECT_EQ(event["priority"], 0);

  // In turn: a pool prefix without a name, a comma inside the name, a leading blank, and nothing
  // at all. The message must name the option at fault.
  for (std::string const bad : {"pool:", "a,b", " lead", ""}) {
    RunResult const refused = cli_.Run({"event", "set", number, "--run-on", bad});
    EXPECT_EQ(refused.code, EX_USAGE) << bad;
    EXPECT_NE(refused.err.find("--run-on"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(cli_.Run({"event", "set", number, "--priority", "2000000"}).code, EX_USAGE);
}

// The fleet's caps: set, listed, changed, removed; a wrong one refused.
TEST_F(CliEventEditTest, LimitsAreSetListedAndRemoved) {
  EXPECT_EQ(Ok({"limit"}).out, "no limits: every firing starts when it is due\n");
  // Without --pool the cap is the whole fleet's, which the report shows as a null pool.
  json const set = Ok({"limit", "set", "--max-running", "4", "--json"}).Json();
  EXPECT_EQ(set["done"], "set-limit");
  EXPECT_TRUE(set["pool"].is_null());
  // Set twice for the same pool: the second value replaces the first, so the listing below has a
  // single db line, with 3.
  Ok({"limit", "set", "--pool", "db", "--max-running", "2"});
  Ok({"limit", "set", "--pool", "db", "--max-running", "3"});
  EXPECT_EQ(Ok({"limit"}).out, "the fleet: at most 4 running\npool db: at most 3 running\n");
  json listed = Ok({"limit", "--json"}).Json();
  EXPECT_EQ(listed["max-running"], 4);
  EXPECT_EQ(listed["pools"]["db"], 3);
  // Without --pool this lifts the fleet's cap alone; the pool's cap must still be listed
  // afterwards.
  Ok({"limit", "remove"});
  listed = Ok({"limit", "--json"}).Json();
  EXPECT_TRUE(listed["max-running"].is_null());
  EXPECT_EQ(listed["pools"]["db"], 3);
  Ok({"limit", "remove", "--pool", "db"});
  // Removing a cap that is no longer there counts as something not found, a different exit code
  // from the malformed values that follow.
  EXPECT_EQ(cli_.Run({"limit", "remove", "--pool", "db"}).code, EX_NOINPUT);
  EXPECT_EQ(cli_.Run({"limit", "set", "--max-running", "0"}).code, EX_USAGE);
  EXPECT_EQ(cli_.Run({"limit", "set", "--pool", "a,b", "--max-running", "1"}).code, EX_USAGE);
  EXPECT_EQ(cli_.Run({"limit", "set"}).code, EX_USAGE);
}

// Skip, postpone, pause and resume through the command: what each says and
// shows, and the refusals with their exit codes, which write nothing.
TEST_F(CliEventEditTest, OneOccurrenceIsSkippedOrMovedAndAnEventPausedAndResumed) {
  // --tz UTC fixes the offset in the report, so the test can look for "T10:00:00+00:00". The date
  // is left unchecked, as it depends on the day the test runs.
  json const skipped = Ok({"event", "skip", "1", "--tz", "UTC", "--json"}).Json();
  EXPECT_EQ(skipped["done"], "skipped");
  std::string const firing = skipped["firing"];
  EXPECT_NE(firing.find("T10:00:00+00:00"), std::string::npos) << firing;
  json const moved =
      Ok({"event", "postpone", "1", "--by", "90m", "--tz", "UTC", "--json"}).Json();
  EXPECT_EQ(moved["done"], "postponed");
  // The 10:00 firing moved by 90 minutes starts at 11:30.
  EXPECT_NE(std::string(moved["start"]).find("T11:30:00+00:00"), std::string::npos) << moved;
  Ok({"pause", "2", "--reason", "disk swap"});
  json const shown = Event(1);
  // Must hold before the first skip is read from the const value below.
  ASSERT_EQ(shown["controls"]["skips"].size(), 1u);
  EXPECT_EQ(shown["controls"]["skips"][0], firing);
  EXPECT_EQ(shown["controls"]["postpones"].size(), 1u);
  EXPECT_TRUE(shown["controls"]["paused"].is_null());
  EXPECT_EQ(Event(2)["controls"]["paused"]["reason"], "disk swap");
  std::string const text = Ok({"event", "show", "1"}).out;
  EXPECT_NE(text.find("  run controls: skip "), std::string::npos) << text;
  std::string const status = Ok({"status", "--tz", "UTC"}).out;
  EXPECT_NE(status.find("paused since "), std::string::npos) << status;
  EXPECT_NE(status.find(", skipped by request"), std::string::npos) << status;
  // Resuming twice is no error: Ok expects exit code 0 both times, and the second text merely says
  // that there was nothing to resume.
  EXPECT_EQ(Ok({"resume", "2"}).out, "resumed event 2: the firings it paused stay unrun\n");
  EXPECT_EQ(Ok({"resume", "2"}).out, "event 2 was not paused\n");

  // A firing or event that does not exist gives EX_NOINPUT, a command line that makes no sense
  // EX_USAGE. The 1d case moves a daily firing by a whole day, onto the time of the next one, and
  // the message points to skipping instead.
  struct Refusal {
    std::vector<std::string> args;
    int code;
    char const* says;
  } const refusals[] = {
      {{"event", "skip", "1", "--at", "2030-01-01T10:30:00Z"}, EX_NOINPUT, "has no such firing"},
      {{"event", "skip", "9"}, EX_NOINPUT, "no event numbered 9"},
      {{"event", "postpone", "1"}, EX_USAGE, "one of --by DURATION and --to MOMENT"},
      {{"event", "postpone", "1", "--by", "1d", "--tz", "UTC"}, EX_USAGE, "skip it instead"},
      {{"pause"}, EX_USAGE, "NUMBER or --all"},
      {{"pause", "1", "--all"}, EX_USAGE, "NUMBER or --all"},
      {{"pause", "--all", "--until", "2001-01-01"}, EX_USAGE, "--until must lie ahead"},
      {{"policy", "default", "--catch-up-within", "5x"}, EX_USAGE, "--catch-up-within"},
  };
  // Read after the skip, postpone, pause and resume above, so that the comparison after the loop
  // shows the effect of the refused commands alone.
  json const before = Ok({"events", "--json"}).Json();
  for (Refusal const& refusal : refusals) {
    RunResult const result = cli_.Run(refusal.args);
    EXPECT_EQ(result.code, refusal.code) << refusal.args[0] << " " << result.err;
    EXPECT_NE(result.err.find(refusal.says), std::string::npos) << result.err;
  }
  EXPECT_EQ(Ok({"events", "--json"}).Json(), before);
}

// Both ends of the span count: every 4h from 08:00 to 20:00 gives 08:00, 12:00, 16:00 and 20:00,
// hence four rules. The rule at index 1 is the 12:00 one, with MON-FRI written out as five day
// names.
TEST_F(CliEventEditTest, EveryWritesOneRulePerTimeAndShowIsOneLine) {
  json const added = Ok({"event", "add", "--session", "Weekly", "--every", "4h", "--between",
                         "08:00-20:00", "--on", "MON-FRI", "--json"})
                         .Json();
  json const event = Event(added["event"].get<unsigned long>());
  ASSERT_EQ(event["triggers"].size(), 4u);
  EXPECT_EQ(event["triggers"][1]["rule"], "WEEKLY 12:00:00 MON TUE WED THU FRI");
  // The rules are also summed up again as one phrase, in JSON and in the text below. Event 1, made
  // with --when, has null here.
  EXPECT_EQ(event["every"], "every 4h 08:00-20:00 Mon-Fri");
  EXPECT_TRUE(Event(1)["every"].is_null());
  EXPECT_NE(Ok({"event", "show", std::to_string(added["event"].get<unsigned long>())})
                .out.find("  when: every 4h 08:00-20:00 Mon-Fri (4 rules)\n"),
            std::string::npos);
}

TEST_F(CliEventEditTest, AWrongEditIsRefusedAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    int code;
    char const* says;
  };
  // Positions in messages count from 1: in "two\nlines" the newline follows three letters and is
  // byte 4. The event numbers in the messages are those SetUp gave, such as 1 and 2 for the events
  // that name Weekly.
  Case const cases[] = {
      {{"event", "set", "2"}, EX_USAGE, "expected what to change"},
      {{"event", "set", "2", "--active", "--inactive"}, EX_USAGE, "cannot be given together"},
      {{"event", "set", "2", "--backup-type", "1", "--no-backup-type"}, EX_USAGE, "together"},
      {{"event", "set", "2", "--description", "two\nlines"}, EX_USAGE, "a newline (at byte 4)"},
      {{"event", "set", "9", "--active"}, EX_NOINPUT, "events: 1, 2, 3"},
      {{"event", "enable", "-1"}, EX_USAGE, "expected an event's number"},
      {{"event", "show", "9"}, EX_NOINPUT, "no event numbered 9"},
      {{"delete", "Weekly"}, EX_USAGE, "events 1 and 2; remove or change them first"},
      {{"rename", "Weekly", "Week<ly"}, EX_USAGE, "cannot contain <"},
      {{"event", "set", "2", "--window", "22:00-22:00"}, EX_USAGE, "--window: \"22:00-22:00\" starts where it ends"},
      {{"event", "set", "2", "--time-limit", "2 hours"}, EX_USAGE, "--time-limit: \"2 hours\" is not a duration"},
      {{"event", "set", "2", "--overlap", "wait"}, EX_USAGE, "expected skip, queue or replace"},
      {{"event", "add", "--session", "Weekly", "--when", "DAILY 10:00", "--retry", "-1"}, EX_USAGE, "expected 0 to 100"},
      {{"event", "add", "--session", "Weekly", "--every", "4m"}, EX_USAGE, "under 5 minutes"},
      {{"event", "add", "--session", "Weekly", "--every", "1h", "--between", "22:00-02:00"}, EX_USAGE, "crosses midnight"},
      {{"event", "add", "--session", "Weekly", "--when", "DAILY 10:00", "--on", "MON"}, EX_USAGE, "go with --every"},
      {{"event", "add", "--session", "Weekly"}, EX_USAGE, "expected --when RULE or --every"},
  };
  for (Case const& c : cases) ExpectRefused(cli_, c.args, c.code, c.says);
}

// Numbers are read in decimal: a leading zero is no octal prefix, so that
// `event remove 010` removes event 10 (not 8), and a number too large for
// its field is refused rather than stored as the largest one.
TEST_F(CliEventEditTest, NumbersAreDecimalAndMustFit) {
  // Adds seven events to SetUp's three, so that both 8 and 10 exist and a wrong reading of 010
  // would remove a real event.
  for (int i = 4; i <= 10; ++i) {
    Ok({"event", "add", "--session", "Restore", "--when", "DAILY 13:00"});
  }
  Ok({"event", "remove", "010", "--json"});
  std::vector<unsigned long> left;
  for (json const& event : Ok({"events", "--json"}).Json()) left.push_back(event["number"]);
  EXPECT_EQ(left, (std::vector<unsigned long>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // 08 and 09 are not octal numbers at all: a reader that went by the leading zero would stop
  // after the 0.
  EXPECT_EQ(Ok({"event", "show", "08", "--json"}).Json()["number"], 8);
  EXPECT_EQ(Ok({"event", "show", "09", "--json"}).Json()["number"], 9);

  Ok({"event", "set", "1", "--backup-type", "010"});
  EXPECT_EQ(Event(1)["backup-type"], 10);
  // -07 is -7 in either base; this case shows that a sign followed by a leading zero is accepted.
  Ok({"event", "set", "1", "--backup-type", "-07"});
  EXPECT_EQ(Event(1)["backup-type"], -7);
  ExpectRefused(cli_, {"event", "set", "1", "--backup-type", "0x10"}, EX_USAGE, "0x10");
  // Twenty nines are about 1e20, beyond even an unsigned 64-bit number (about 1.8e19). The next
  // case does the same below zero, through event add.
  ExpectRefused(cli_, {"event", "set", "1", "--backup-type", "99999999999999999999"}, EX_USAGE,
                "99999999999999999999");
  ExpectRefused(cli_,
                {"event", "add", "--session", "Weekly", "--when", "DAILY 10:00", "--backup-type",
                 "-99999999999999999999"},
                EX_USAGE, "--backup-type");
}

// The commands that run, list or count take their numbers the same way:
// `run 010` runs event 10 and `--count 010` asks for ten firings.
TEST_F(CliEventEditTest, RunHistoryAndCountsReadNumbersInDecimal) {
  for (int i = 4; i <= 10; ++i) {
    Ok({"event", "add", "--session", "Restore", "--when", "DAILY 13:00"});
  }
  // The shell that is run expands $KJOBS_EVENT, so "event=10" shows which number the job itself
  // was given. The job's output is looked for on standard error, the command's own report on
  // standard output.
  RunResult const ran = Ok({"run", "010", "--", "/bin/sh", "-c", "echo event=$KJOBS_EVENT"});
  EXPECT_NE(ran.out.find("event 10 succeeded"), std::string::npos) << ran.out;
  EXPECT_NE(ran.err.find("event=10"), std::string::npos) << ran.err;
  json const history = Ok({"history", "010", "--json"}).Json();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["event"], 10);

  // A fixed --from makes the answer independent of the clock, and a daily rule does not run out,
  // so the size is the count as it was read: 10, or 8 if read as octal.
  EXPECT_EQ(Ok({"next", "--count", "010", "--from", "2026-01-01T00:00", "DAILY 10:00", "--json"})
                .Json()
                .size(),
            10u);
  EXPECT_EQ(Ok({"agenda", "--count", "010", "--from", "2026-01-01T00:00", "--json"}).Json().size(),
            10u);
  ExpectRefused(cli_, {"agenda", "--count", "0x10"}, EX_USAGE, "0x10");
  // Common floating-point parsers accept the words nan and inf, so a timeout needs a check beyond
  // whether the text can be parsed.
  ExpectRefused(cli_, {"run", "1", "--stop-timeout", "nan", "--", "/bin/true"}, EX_USAGE, "nan");
  ExpectRefused(cli_, {"agent", "--stop-timeout", "inf", "--", "/bin/true"}, EX_USAGE, "inf");
}

// The moment after --since names an instant as every other command reads it:
// with an offset it is that instant, whatever the command's zone.
TEST_F(CliEventEditTest, HistorySinceReadsAMomentWithAnOffset) {
  Ok({"run", "1", "--", "/bin/true"});
  std::string const started = Ok({"history", "--json"}).Json()[0]["started"];
  std::tm utc{};
  // The format stops at the seconds and any offset after them is not looked at. timegm then takes
  // the fields as UTC, so the comparison holds only while history writes its times in UTC here.
  ASSERT_NE(strptime(started.c_str(), "%Y-%m-%dT%H:%M:%S", &utc), nullptr) << started;
  std::time_t const at = timegm(&utc);
  // The same instant, and a minute after it, as wall times an hour east of UTC.
  auto east = [](std::time_t instant) {
    // Adding 3600 seconds and labelling the result +01:00 leaves the instant the same: 12:00:00
    // UTC becomes 13:00:00+01:00.
    std::time_t const wall = instant + 3600;
    std::tm shown{};
    gmtime_r(&wall, &shown);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+01:00", &shown);
    return std::string(text);
  };
  // If the offset were ignored, this moment would lie an hour after the run and the list would be
  // empty. It also shows that a run starting at the given moment is included; a minute later, the
  // one run drops out.
  EXPECT_EQ(Ok({"history", "--since", east(at), "--json"}).Json().size(), 1u) << east(at);
  EXPECT_EQ(Ok({"history", "--since", east(at + 60), "--json"}).Json().size(), 0u);
}

TEST(CliEmptyProfileTest, StatusSaysTheScheduleIsEmptyAndZoneUnsetMakesNoProfile) {
  // This profile has a session but no event, a state the fixture cannot give because its SetUp
  // adds events.
  CliRunner cli;
  ASSERT_EQ(cli.Run({"new", "Only", "--op", "backup"}).code, 0);
  RunResult const status = cli.Run({"status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_EQ(status.out, "no events in the schedule\n");
  for (std::vector<std::string> const& history :
       std::vector<std::vector<std::string>>{{"history"}, {"history", "3"}}) {
    RunResult const empty = cli.Run(history);
    EXPECT_EQ(empty.code, 0) << empty.err;
    // The size is the number of command words: one word asks for the whole journal, two for event
    // 3 alone, and the two empty answers are worded differently.
    EXPECT_EQ(empty.out, history.size() == 1 ? "no runs in the journal\n"
                                             : "no journal entries match\n");
    EXPECT_EQ(cli.Run({"history", "--json"}).out, "[]\n");
  }

  CliRunner fresh;
  RunResult const unset = fresh.Run({"zone", "unset"});
  EXPECT_EQ(unset.code, EX_NOINPUT) << unset.out << unset.err;
  // access returns 0 if the file exists, so any other value is the wanted outcome: the failed
  // command left no profile behind.
  EXPECT_NE(::access(fresh.profile().c_str(), F_OK), 0) << "zone unset made " << fresh.profile();
}

TEST_F(CliEventEditTest, RenameCarriesTheNameIntoEveryRelationship) {
  json const report = Ok({"rename", "weekly", "Nightly", "--json"}).Json();  // case ignored
  // Event 3 names Restore alone, so it is not among the renamed ones.
  EXPECT_EQ(report["events-renamed"], json({1, 2}));
  EXPECT_EQ(Event(1)["sessions"], json({"Nightly"}));
  EXPECT_EQ(Event(2)["sessions"], json({"Nightly", "Restore"}));
  // The relationship keeps its kind and its second session; the name on the left is all that
  // changes.
  EXPECT_EQ(Event(2)["relationships"], json({"Nightly <1-1> Restore"}));
  EXPECT_EQ(Event(3)["sessions"], json({"Restore"}));

  // The text says how many; with --keep-events the events are left and named.
  std::string const line = Ok({"rename", "Restore", "Back"}).out;
  EXPECT_NE(line.find("renamed it in 2 events (2 and 3)"), std::string::npos) << line;
  RunResult const kept = Ok({"rename", "Back", "Elsewhere", "--keep-events"});
  EXPECT_NE(kept.out.find("events 2 and 3 still name Back"), std::string::npos) << kept.out;
  EXPECT_EQ(Event(3)["sessions"], json({"Back"}));
  // With --keep-events the event still says Back while the session is now stored as Elsewhere, so
  // Back counts as missing. Event 1 names Nightly, which is stored, and has an empty list.
  EXPECT_EQ(Event(3)["missing-sessions"], json({"Back"}));
  EXPECT_EQ(Event(1)["missing-sessions"], json::array());
}

TEST_F(CliEventEditTest, DeleteWithForceSaysWhichEventsNowNameAMissingSession) {
  // --force is needed because events 2 and 3 name the session; without it, delete is refused.
  RunResult const deleted = Ok({"delete", "Restore", "--force"});
  EXPECT_EQ(deleted.out, "deleted session Restore; events 2 and 3 now name a missing session\n");
  EXPECT_EQ(Event(2)["missing-sessions"], json({"Restore"}));
  std::string const listed = Ok({"events"}).out;
  EXPECT_NE(listed.find("  missing session: Restore (no longer stored)\n"), std::string::npos)
      << listed;
  // At 10:30 event 1's 10:00 firing is past, so the first one listed is event 2's at 11:00, which
  // names the deleted session.
  json const firing =
      Ok({"agenda", "--from", "2030-01-01T10:30:00", "--count", "1", "--json"}).Json().at(0);
  EXPECT_EQ(firing["event"], 2);
  EXPECT_EQ(firing["missing-sessions"], json({"Restore"}));
  std::string const agenda = Ok({"agenda", "--from", "2030-01-01T10:30:00", "--count", "1"}).out;
  // Weekly is still stored, so the mark stands behind Restore alone.
  EXPECT_NE(agenda.find("Weekly, Restore (not stored)"), std::string::npos) << agenda;
  // A session no event names is deleted without --force.
  Ok({"new", "Spare", "--op", "compare"});
  EXPECT_EQ(Ok({"delete", "Spare", "--json"}).Json()["events-naming-missing"], json::array());
}

}  // namespace
