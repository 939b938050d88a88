// kjobs agent and kjobs run as processes on a SQLite profile, the smoke
// tests of the system's side of the runtime (the loop's decisions are tested
// on a virtual clock in agent_loop_test.cpp): a script run at firings a few
// seconds ahead, a schedule change taken up while running, the stop of
// running commands, `kjobs run`'s exit status, the rerun of a killed agent's
// run, two agents on one profile, an agent killed at random moments, and the
// agent's messages to a service manager, and the notices of runs sent once
// per firing and tried again while their receiver is down; an agent's name
// and pools taken from the configuration file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sysexits.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "agent/agent_schedule.h"
#include "agent/event_run.h"
#include "agent/heartbeat.h"
#include "tests/agent/agent_harness.h"
#include "tests/agent/notice_receiver.h"
#include "tests/agent/utc_rules.h"

namespace {

using kjobs::RunState;
using kjobs::UnixTime;
using kjobs_test::AgentHarness;
using kjobs_test::IsoUtc;
using kjobs_test::LoggedRun;
using kjobs_test::NowSeconds;
using kjobs_test::WaitUntil;

// Two events with three firings between them are written before the agent starts, and a fourth
// firing is added by the command while the agent runs. After a clean stop the same four runs are
// checked from three sides: the engine's own log, the journal read through the library, and the
// output of `history`.
TEST(AgentProcessTest, AScriptRunsAtEachFiringAndTheJournalShowsEach) {
  AgentHarness harness;
  // The first firing lies FiringLeadSeconds() ahead, and that is all the time the agent has to
  // start and read the schedule. The other firings are offsets from the same base, so the expected
  // instants further down can be computed exactly.
  UnixTime const base = NowSeconds() + FiringLeadSeconds();
  std::vector<unsigned long> const events =
      harness.AddEvents({{base, base + 1}, {base + 2}}, "Job");
  ASSERT_EQ(events.size(), 2u);
  pid_t const agent = harness.StartAgent({}, harness.Engine());
  ASSERT_GT(agent, 0);
  // Added while the agent runs: taken up without a restart.
  std::string const later = kjobs_test::Text(base + 4);
  // Text puts the ten-character date first and the time from position 11, while the ONCE rule
  // takes the time before the date; the two substr calls swap them. The instant base + 4 leaves a
  // gap after the last prepared firing at base + 2.
  ASSERT_EQ(harness.Kjobs({"event", "add", "--session", "Job", "--when",
                           "ONCE " + later.substr(11) + " " + later.substr(0, 10)}).code, 0);
  // Four runs are two of the first event, one of the second and one of the event just added. The
  // wait accepts more than four, so that a run too many is reported by the exact count after the
  // stop and not by a timeout.
  ASSERT_TRUE(WaitUntil([&] { return harness.Logged().size() >= 4; }, FiringLeadSeconds() + 15))
      << harness.AgentLog(agent);
  kill(agent, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(agent), 0) << harness.AgentLog(agent);

  std::vector<LoggedRun> const logged = harness.Logged();
  ASSERT_EQ(logged.size(), 4u);
  // The comparison goes by position, which works because the firings are at least a second apart
  // and so are logged in firing order: base, + 1, + 2, + 4. The event added by the command takes
  // the number after the last prepared one, hence events[1] + 1.
  std::vector<std::pair<unsigned long, std::string>> expected = {
      {events[0], IsoUtc(base)}, {events[0], IsoUtc(base + 1)}, {events[1], IsoUtc(base + 2)},
      {events[1] + 1, IsoUtc(base + 4)}};
  for (std::size_t i = 0; i < logged.size(); ++i) {
    EXPECT_EQ(std::make_pair(logged[i].event, logged[i].scheduledAt), expected[i]);
    EXPECT_FALSE(logged[i].catchUp);
    EXPECT_EQ(logged[i].session, "Job");
    EXPECT_EQ(logged[i].operation, "backup");
  }
  std::string const environment = harness.EnvironmentOf(logged[0].runId);
  EXPECT_NE(environment.find("KJOBS_PROFILE=" + harness.profile() + "\n"), std::string::npos);
  EXPECT_NE(environment.find("KJOBS_BACKUP_TYPE=0\n"), std::string::npos);
  EXPECT_NE(environment.find("KJOBS_UNATTENDED=0\n"), std::string::npos);
  // A firing that is run on time has no KJOBS_CATCH_UP variable at all, so a script can test for
  // its presence; the attended state above is spelled out as 0 instead.
  EXPECT_EQ(environment.find("KJOBS_CATCH_UP"), std::string::npos);

  std::vector<kjobs::RunEntry> const journal = harness.Journal();
  ASSERT_EQ(journal.size(), 4u);
  for (kjobs::RunEntry const& entry : journal) {
    EXPECT_EQ(entry.record.state, RunState::kSucceeded) << entry.record.key;
    // Both instants are whole seconds, so a difference of 1 may be a delay of a few milliseconds
    // across a second's edge. Together with the next check, a start at the scheduled second or the
    // one after passes, and one two seconds later fails.
    EXPECT_LE(entry.started - entry.record.scheduled, 1) << "late: " << entry.record.key;
    EXPECT_GE(entry.started, entry.record.scheduled) << "early: " << entry.record.key;
    EXPECT_EQ(entry.exitStatus, 0);
    EXPECT_EQ(entry.output, "engine output\n");
  }
  RunResult const history = harness.Kjobs({"history", "--json", "--tz", "UTC"});
  ASSERT_EQ(history.code, 0) << history.err;
  nlohmann::json const listed = history.Json();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["scheduled-at"], IsoUtc(base + 4)) << "newest first";
  EXPECT_EQ(listed[3]["scheduled-at"], IsoUtc(base));
}

// The next datagram on socket within seconds; "" when none came.
std::string ReceiveDatagram(int socket, int seconds) {
  // poll returns 1 for a ready socket, 0 when the time runs out and -1 on an error; both of the
  // latter give the empty string, so a caller's comparison fails with the expected text and the
  // test never blocks in recv. The wait is in milliseconds: 10 seconds become 10000. A datagram
  // longer than the buffer would be cut to 256 bytes.
  pollfd ready = {socket, POLLIN, 0};
  if (poll(&ready, 1, seconds * 1000) != 1) return std::string();
  char buffer[256];
  ssize_t const got = recv(socket, buffer, sizeof buffer, 0);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The test plays the service manager: it binds a datagram socket, hands its name to the agent in
// NOTIFY_SOCKET and reads one message after the start and one after SIGTERM. The socket has to be
// bound before the agent starts, since a datagram sent to a name nobody holds is lost.
TEST(AgentProcessTest, TellsTheServiceManagerWhenReadyAndWhenStopping) {
  AgentHarness harness;
  harness.AddEvents({{NowSeconds() + 3600}}, "Job");
  // A manager's socket in the abstract namespace ("@name" to the agent).
  int const manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(manager, 0);
  std::string const name = "kjobs-notify-" + std::to_string(getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed, so sun_path[0] stays a null byte, which is what marks a name as
  // abstract on Linux; the name itself goes in from the second byte. No file is created, so there
  // is none to remove afterwards.
  name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
  // In the abstract namespace each byte within the given length belongs to the name, zeros
  // included. Passing sizeof address would bind a name padded with zeros, which the agent's
  // "@name" would not match. The length is therefore the offset of sun_path, one byte for the
  // leading null and the name's own size.
  socklen_t const length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&address), length), 0);

  // StartAgent is told not to wait until the agent is ready, because the READY=1 datagram is the
  // very thing under test and is awaited on the socket below.
  pid_t const agent =
      harness.StartAgent({}, harness.Engine(), false, {{"NOTIFY_SOCKET", "@" + name}});
  ASSERT_GT(agent, 0);
  EXPECT_EQ(ReceiveDatagram(manager, 10), "READY=1") << harness.AgentLog(agent);
  // The log is read once, without a wait: when READY=1 has arrived, the line saying that the
  // schedule is planned must already be there. An agent that reported ready too early would fail
  // here.
  EXPECT_NE(harness.AgentLog(agent).find("agent started: 1 event, "), std::string::npos)
      << "ready only once the schedule is planned: " << harness.AgentLog(agent);
  kill(agent, SIGTERM);
  EXPECT_EQ(ReceiveDatagram(manager, 10), "STOPPING=1") << harness.AgentLog(agent);
  EXPECT_EQ(harness.WaitAgent(agent), 0);
  EXPECT_EQ(harness.AgentLog(agent).find("cannot notify"), std::string::npos)
      << harness.AgentLog(agent);
  close(manager);
}

// Each case runs a command that would last 30 seconds, stops the agent in the middle and then
// looks at the result from outside: the agent's exit, the one journal entry with the signal that
// ended the command, and what `status` says of it in JSON and in text. In the first script exec
// puts sleep in the shell's place, so SIGTERM ends it directly. In the second the ignored signal
// is inherited by sleep, so only SIGKILL ends the run.
TEST(AgentProcessTest, AStopEndsRunningCommandsAndRecordsTheirEnd) {
  struct Case {
    char const* name;
    char const* script;  // runs until stopped
    int signal;          // that ended it
  } const cases[] = {
      {"ends on SIGTERM", "#!/bin/sh\nexec sleep 30\n", SIGTERM},
      {"ignores SIGTERM", "#!/bin/sh\ntrap '' TERM\nsleep 30\n", SIGKILL},
  };
  // Each case gets its own harness and with it an empty journal, so the checks below may rely on
  // there being exactly one entry.
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHarness harness;
    std::string const engine = harness.cli().folder() + "/long.sh";
    {
      FILE* file = std::fopen(engine.c_str(), "w");
      std::fputs(c.script, file);
      std::fclose(file);
      chmod(engine.c_str(), 0755);
    }
    UnixTime const at = NowSeconds() + FiringLeadSeconds();
    harness.AddEvents({{at}}, "Job");
    pid_t const agent = harness.StartAgent({"--stop-timeout", "1"}, engine);
    // The running entry in the journal is the sign that the firing has been started. Stopping the
    // agent before that would test an idle agent, with no command to end.
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::vector<kjobs::RunEntry> const journal = harness.Journal();
          return !journal.empty() && journal[0].record.state == RunState::kRunning;
        },
        FiringLeadSeconds() + 10));
    // The shell needs a moment to reach its trap line. If SIGTERM came earlier, the second script
    // would die of it and the expected SIGKILL would never be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the command is under way
    auto const stopped = std::chrono::steady_clock::now();
    kill(agent, SIGTERM);
    EXPECT_EQ(harness.WaitAgent(agent), 0) << harness.AgentLog(agent);
    // With a stop timeout of 1 second even the script that ignores SIGTERM is gone after about
    // that long. The bound of 5 seconds leaves room for a slow machine and is still far below the
    // 30 seconds the script would take by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    std::vector<kjobs::RunEntry> const journal = harness.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].record.state, RunState::kInterrupted);
    EXPECT_EQ(journal[0].signal, c.signal);
    EXPECT_NE(journal[0].ended, 0);
    // One word for the state: owed a rerun, but interrupted, not missed.
    RunResult const status = harness.Kjobs({"status", "--json", "--tz", "UTC"});
    ASSERT_EQ(status.code, 0) << status.err;
    ASSERT_EQ(status.Json()["events"].size(), 1u);
    EXPECT_EQ(status.Json()["events"][0]["result"], "interrupted");
    EXPECT_EQ(status.Json()["events"][0]["missed"], 0);
    EXPECT_EQ(status.Json()["agents"]["alive"], 0);
    std::vector<std::string> const lines = Lines(harness.Kjobs({"status", "--tz", "UTC"}).out);
    // The three lines are the warning about the missing agent, the heading and the row of the
    // single event, which is why the state is looked for in lines[2].
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "! no agent is running: nothing will run");
    EXPECT_NE(lines[2].find("INTERRUPTED"), std::string::npos) << lines[2];
  }
}

// An event's time limit, set by `event set`, stops a hung engine in a real
// agent (SIGTERM, then SIGKILL after the stop timeout) while the agent goes
// on; `kjobs run` applies the same limit and the event's retry, and says so.
TEST(AgentProcessTest, ATimeLimitStopsAHungEngineInTheAgentAndInRunNow) {
  AgentHarness harness;
  std::string const engine = harness.cli().folder() + "/hung.sh";
  {
    FILE* file = std::fopen(engine.c_str(), "w");
    std::fputs("#!/bin/sh\ntrap '' TERM\nsleep 30\n", file);
    std::fclose(file);
    chmod(engine.c_str(), 0755);
  }
  UnixTime const at = NowSeconds() + FiringLeadSeconds();
  std::vector<unsigned long> const events = harness.AddEvents({{at}}, "Job");
  std::string const number = std::to_string(events.at(0));
  // The limit is stored before the agent starts, so the first schedule the agent reads already has
  // it and the firing cannot begin without one.
  RunResult const set = harness.Kjobs({"event", "set", number, "--time-limit", "1s"});
  ASSERT_EQ(set.code, 0) << set.err;
  pid_t const agent = harness.StartAgent({"--stop-timeout", "1"}, engine);
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::vector<kjobs::RunEntry> const journal = harness.Journal();
        return !journal.empty() && journal[0].record.state == RunState::kTimedOut;
      },
      FiringLeadSeconds() + 15))
      << harness.AgentLog(agent);
  // Signal 0 delivers nothing; kill then just reports whether the process exists.
  EXPECT_EQ(kill(agent, 0), 0);  // the agent goes on
  std::vector<kjobs::RunEntry> journal = harness.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].signal, SIGKILL);
  EXPECT_EQ(journal[0].reason, "timed out: ran longer than its time limit of 1s");
  // The script ignores SIGTERM, so its run lasts the limit of 1 second plus the stop timeout of 1
  // second, at least 2000 ms. A shorter run would mean that SIGKILL came without the grace time,
  // and one of 5000 ms or more that the limit was applied late.
  EXPECT_GE(journal[0].durationMs, 2000);
  EXPECT_LT(journal[0].durationMs, 5000);
  kill(agent, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(agent), 0) << harness.AgentLog(agent);

  // The retry is set after the agent has stopped. Had it been there earlier, the agent would have
  // retried the timed-out firing as well, and the count of exactly one journal entry above would
  // not hold.
  ASSERT_EQ(harness.Kjobs({"event", "set", number, "--retry", "1", "--retry-delay", "1s"}).code, 0);
  RunResult const run = harness.Kjobs({"run", number, "--stop-timeout", "1", "--", engine});
  // A timed-out event gives 128 + 15 = 143, whatever signal ended the engine in the end: this
  // script ignores SIGTERM and has to be killed, yet the code is not 128 + 9.
  EXPECT_EQ(run.code, 128 + SIGTERM) << run.err;
  std::vector<std::string> const lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], "event " + number + " runs with time limit 1s, up to 1 retries (delay 1s), "
                      "as the agent runs it");
  EXPECT_EQ(lines[1].rfind("event " + number + " attempt 1 timed out, retry 1 of 1 at ", 0), 0u)
      << lines[1];
  EXPECT_EQ(lines[2].rfind("event " + number + " timed out (run ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("timed out: ran longer than its time limit of 1s"), std::string::npos);
  journal = harness.Journal();
  // The journal still holds the agent's entry from the first half, which is not manual. Counting
  // the manual ones leaves those of `kjobs run`: the first attempt and its one retry, both timed
  // out, hence 2.
  int manual = 0;
  for (kjobs::RunEntry const& entry : journal) {
    if (!entry.record.manual) continue;
    ++manual;
    EXPECT_EQ(entry.record.state, RunState::kTimedOut);
  }
  EXPECT_EQ(manual, 2);
}

// A journal as agents leave it, written through the library (no agent runs,
// nothing waits): status marks what needs a look.
TEST(AgentProcessTest, StatusMarksAFailureAMissedFiringAndASessionNoLongerStored) {
  AgentHarness harness;
  // The session has to exist while the event naming it is added; it is deleted after the journal
  // has been written, which leaves event 3 pointing at nothing.
  ASSERT_EQ(harness.Kjobs({"new", "Gone", "--op", "restore"}).code, 0);
  UnixTime const now = NowSeconds();
  UnixTime const base = now - 20;
  harness.AddEvents({{base}, {now - 10}}, "Job");  // 1 failed; 2 passed while no agent ran
  harness.AddEvents({{now + 3600}}, "Gone");       // 3 names a session deleted below
  {
    std::unique_ptr<QProfile> store = harness.OpenStore();
    // The schedule is read as an agent reads it, because Renew needs the identity and the rule
    // worked out for each event. Renewing them as of now - 60 puts both past firings, at now - 20
    // and now - 10, after the instant from which firings are owed. Event 2's firing has no entry
    // and so counts as missed.
    kjobs::AgentSchedule schedule;
    ASSERT_EQ(kjobs::ReadAgentSchedule(store.get(), kjobs::AgentZone(), &schedule), kProfileOk);
    kjobs::Journal journal(store.get());
    for (kjobs::AgentEvent const& event : schedule.events) {
      ASSERT_EQ(journal.Renew(event.planned.number, event.planned.identity, event.planned.rule,
                              now - 60, false),
                kProfileOk);
    }
    kjobs::RunEntry entry;
    entry.event = 1;
    entry.record.key = kjobs::EntryKey(base, 1);
    entry.record.scheduled = base;
    entry.runId = "0123456789abcdef";
    entry.started = base;
    // An entry is written under a claim on its event and key: take the claim, record the start in
    // the running state, then record the end with the same claim. The entry object is reused, so
    // the fields set for the start are still in it when the end is recorded.
    std::unique_ptr<kjobs::Journal::Claim> claim;
    ASSERT_EQ(journal.TakeClaim(1, entry.record.key, &claim), kProfileOk);
    ASSERT_EQ(journal.RecordStart(*claim, entry), kProfileOk);
    entry.record.state = RunState::kFailed;
    entry.ended = base + 1;
    entry.exitStatus = 2;
    entry.reason = "session Job: exited 2";
    entry.output = "engine output\n";
    ASSERT_EQ(journal.RecordEnd(*claim, entry), kProfileOk);
  }
  ASSERT_EQ(harness.Kjobs({"delete", "Gone", "--force"}).code, 0);

  RunResult const status = harness.Kjobs({"status", "--json", "--tz", "UTC"});
  ASSERT_EQ(status.code, 0) << status.err;
  std::map<unsigned long, nlohmann::json> byEvent;
  nlohmann::json const document = status.Json();
  // Rows are looked up by event number, so the checks do not depend on the order in which `status`
  // lists them. The count of 3 below must hold first, since operator[] on the map would quietly
  // create an empty row for an event that is not listed.
  for (nlohmann::json const& row : document["events"]) byEvent[row["event"]] = row;
  ASSERT_EQ(byEvent.size(), 3u);
  EXPECT_EQ(byEvent[1]["result"], "failed");
  EXPECT_EQ(byEvent[1]["exit-status"], 2);
  EXPECT_EQ(byEvent[1]["last"], IsoUtc(base));
  EXPECT_EQ(byEvent[2]["missed"], 1);
  // No run of event 2 was ever recorded, so there is no result to show: the JSON has null there,
  // and the passed firing shows up in the missed count alone.
  EXPECT_EQ(byEvent[2]["result"], nullptr);
  EXPECT_EQ(byEvent[3]["missing-sessions"], nlohmann::json::array({"Gone"}));
  EXPECT_EQ(byEvent[3]["next"], IsoUtc(now + 3600));
  for (auto const& [event, row] : byEvent) EXPECT_TRUE(row["attention"]) << "event " << event;
  std::vector<std::string> const lines = Lines(harness.Kjobs({"status", "--tz", "UTC"}).out);
  // Five lines are the agent warning, the heading and one row for each of the three events. The
  // loop starts at index 2, the first row, and expects the attention mark on each.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].substr(0, 6), "  NEXT");
  for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_EQ(lines[i][0], '!') << lines[i];

  RunResult const history = harness.Kjobs({"history", "1", "--json"});
  ASSERT_EQ(history.code, 0) << history.err;
  ASSERT_EQ(history.Json().size(), 1u);
  EXPECT_EQ(history.Json()[0]["reason"], "session Job: exited 2");
  EXPECT_EQ(history.Json()[0]["output"], "engine output\n");
  std::string const later = kjobs_test::Text(base + 1);
  // The only entry was scheduled and started at base, so asking for runs since base + 1 must leave
  // it out.
  EXPECT_EQ(harness.Kjobs({"history", "--since", later, "--tz", "UTC", "--json"}).Json().size(), 0u);
}

// Three sound entries of one event are written first and then each is altered by hand in a
// different way. Two become unreadable and have to be named on stderr without failing the command;
// the third stays readable but has an output that has to be cut. So `history` lists one entry of
// the three.
TEST(AgentProcessTest, StatusAndHistoryLeaveOutWhatTheyCannotReadAndBoundWhatTheyShow) {
  AgentHarness harness;
  UnixTime const base = NowSeconds() - 600;
  std::vector<unsigned long> const events = harness.AddEvents({{base}}, "Job");
  ASSERT_EQ(events.size(), 1u);
  {
    std::unique_ptr<QProfile> store = harness.OpenStore();
    ASSERT_NE(store, nullptr);
    kjobs::Journal journal(store.get());
    for (UnixTime at : {base - 120, base - 60, base}) {
      kjobs::RunEntry entry;
      entry.event = events[0];
      entry.record.key = kjobs::EntryKey(at, 1);
      entry.record.scheduled = at;
      entry.record.state = RunState::kSucceeded;
      entry.started = at;
      entry.ended = at + 1;
      // RecordOnly stores an entry that is already finished in one step, without the claim and the
      // separate start and end that a live run goes through.
      ASSERT_EQ(journal.RecordOnly(entry), kProfileOk);
    }
    // Written by another machine: a value that is no number, an instant
    // beyond every zone, and an output of 20 MB.
    unsigned long context = 0;
    store->GetContext(&context);
    // The helper writes a raw value into the section of an existing entry and so goes past the
    // Journal class. It must use the same event number and attempt 1 as the loop above, or it
    // would create a new section instead of altering one of the three.
    auto put = [&](UnixTime at, char const* key, std::string const& value) {
      ASSERT_EQ(store->PutString(kjobs::Journal::EntrySection(events[0], kjobs::EntryKey(at, 1)),
                                 key, value, context),
                kProfileOk);
    };
    put(base - 120, "Exit Status", "abc");
    put(base - 60, "Started", "9223372036854775807");
    // 20 << 20 is 20,971,520 bytes, so an output passed through whole would show at once in the
    // size checks below.
    put(base, "Output", std::string(20 << 20, 'x'));
    ASSERT_EQ(store->Flush(), kProfileOk);
  }
  RunResult const status = harness.Kjobs({"status", "--json", "--tz", "UTC"});
  // An unreadable entry does not make `status` fail: the exit code stays 0 and the note goes to
  // stderr, so the JSON on stdout can still be parsed.
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.err.find("left out"), std::string::npos) << status.err;
  RunResult const history = harness.Kjobs({"history", "--json", "--tz", "UTC"});
  ASSERT_EQ(history.code, 0) << history.err;
  EXPECT_NE(history.err.find(kjobs::EntryKey(base - 120, 1)), std::string::npos) << history.err;
  EXPECT_NE(history.err.find(kjobs::EntryKey(base - 60, 1)), std::string::npos) << history.err;
  ASSERT_EQ(history.Json().size(), 1u);
  // The output left in the listing is exactly kOutputKept bytes long. The bound on the whole of
  // stdout also makes sure that the long value does not slip out by another field.
  EXPECT_EQ(history.Json()[0]["output"].get<std::string>().size(), kjobs::Journal::kOutputKept);
  EXPECT_LT(history.out.size(), 3 * kjobs::Journal::kOutputKept);
}

// `kjobs run` passes the result on as a shell would: the command's own exit status, 128 plus the
// signal that killed it (128 + 9 = 137 for SIGKILL), and 127 for a program that cannot be found.
// The cases share one profile, so the journal grows by one manual entry per call.
TEST(AgentProcessTest, RunNowExitsWithTheEventsResult) {
  AgentHarness harness;
  harness.AddEvents({{NowSeconds() + 3600}}, "Job");
  std::string const folder = harness.cli().folder();
  struct Case {
    char const* name;
    std::vector<std::string> command;
    int code;
    RunState state;
  } const cases[] = {
      {"success", {"/bin/sh", "-c", "exit 0"}, 0, RunState::kSucceeded},
      {"failure", {"/bin/sh", "-c", "exit 3"}, 3, RunState::kFailed},
      {"killed", {"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL, RunState::kFailed},
      {"no such program", {folder + "/missing-engine"}, 127, RunState::kFailed},
  };
  std::size_t recorded = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"run", "1", "--"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    RunResult const result = harness.Kjobs(args);
    EXPECT_EQ(result.code, c.code) << result.err;
    std::vector<kjobs::RunEntry> const journal = harness.Journal();
    // Counting up by one per case shows that each call records exactly one entry, even when the
    // program could not be started, and that back() is therefore the entry of the case at hand.
    ASSERT_EQ(journal.size(), ++recorded);
    EXPECT_EQ(journal.back().record.state, c.state);
    EXPECT_TRUE(journal.back().record.manual);
  }
  // With the engine named by the setting, and for an event that is not there.
  RunResult const engine = harness.Kjobs({"run", "1"}, {{"KJOBS_ENGINE", harness.Engine(0, 4)}});
  // No command follows the event number in this call, so the engine comes from the environment
  // variable; the script made by Engine(0, 4) ends with status 4, and the command returns it.
  EXPECT_EQ(engine.code, 4) << engine.err;
  // These two calls fail before anything is run, and they have codes of their own from sysexits.h:
  // a missing event is EX_NOINPUT and a call with nothing to run is EX_USAGE.
  EXPECT_EQ(harness.Kjobs({"run", "9", "--", "/bin/true"}).code, EX_NOINPUT);
  EXPECT_EQ(harness.Kjobs({"run", "1"}).code, EX_USAGE) << "no command and no KJOBS_ENGINE";
}

// An agent killed (SIGKILL) while its engine runs: the engine goes with it,
// and the rerun of the firing by the next agent waits until what the
// engine started has ended too: one firing never runs twice at once.
TEST(AgentProcessTest, TheRerunOfAKilledAgentsRunStartsOnlyOnceItsProcessesAreGone) {
  AgentHarness harness;
  harness.AddEvents({{NowSeconds() + FiringLeadSeconds()}}, "Job");
  std::string const folder = harness.cli().folder();
  std::string const engine = folder + "/spans.sh";
  // The script writes one line before its 3-second sleep and one after it. A run that was cut
  // therefore has a begin without an end, and the two instants show whether runs overlapped.
  std::ofstream(engine) << "#!/bin/sh\n"
                        << "echo \"$KJOBS_RUN_ID begin $(date +%s.%N)\" >> " << folder << "/spans\n"
                        << "sleep 3\n"
                        << "echo \"$KJOBS_RUN_ID end $(date +%s.%N)\" >> " << folder << "/spans\n";
  chmod(engine.c_str(), 0755);
  // Reads the words and instants in the order they were written; the run's id is parsed just to
  // get past it. Before the engine has started there is no file, the stream fails at once and the
  // list is empty, so the function can be polled from the beginning.
  auto spans = [&] {
    std::vector<std::pair<std::string, double>> read;
    std::ifstream in(folder + "/spans");
    std::string id;
    std::string word;
    double at = 0;
    while (in >> id >> word >> at) read.emplace_back(word, at);
    return read;
  };
  pid_t const first = harness.StartAgent({}, engine);
  // One line means that the first engine has begun and is in its sleep, which leaves about 3
  // seconds for the kill to land in the middle of the run.
  ASSERT_TRUE(WaitUntil([&] { return spans().size() == 1; }, FiringLeadSeconds() + 10))
      << harness.AgentLog(first);
  kill(first, SIGKILL);
  harness.WaitAgent(first);
  pid_t const second = harness.StartAgent({}, engine);
  // The three lines are the begin of the killed run, then the begin and the end of the rerun. Had
  // the first engine lived on, its end would be the second line, and the check of seen[1] below
  // would fail.
  ASSERT_TRUE(WaitUntil([&] { return spans().size() == 3; }, 30)) << harness.AgentLog(second);
  kill(second, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(second), 0);
  auto const seen = spans();
  EXPECT_EQ(seen[1].first, "begin") << "the killed agent's engine went on to its end";
  // The sleep started by the first engine runs for 3 seconds after its begin, even with the shell
  // gone, and the rerun has to wait for it. The tenth of a second less is tolerance for the
  // measured times.
  EXPECT_GE(seen[1].second, seen[0].second + 2.9) << "the rerun started beside the first run";
  std::vector<kjobs::RunEntry> const journal = harness.Journal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].record.state, RunState::kInterrupted);
  EXPECT_EQ(journal[1].record.attempt, 2);
  EXPECT_EQ(journal[1].record.state, RunState::kSucceeded);
}

// Every edit of an event by the command records when it was written, in the
// form the agent reads: the agent owes the event's firings from then. A
// removal takes the record along.
TEST(AgentProcessTest, EachEventEditRecordsWhenTheEventWasWritten) {
  AgentHarness harness;
  // Opens the profile anew on each call, so that it sees what the command, a separate process, has
  // just written. The result is empty both when event 1 is missing and when it has no record that
  // fits.
  auto changedAt = [&harness]() -> std::optional<UnixTime> {
    std::unique_ptr<QProfile> store = harness.OpenStore();
    kjobs::AgentSchedule schedule;
    EXPECT_EQ(kjobs::ReadAgentSchedule(store.get(), kjobs::AgentZone(), &schedule), kProfileOk);
    kjobs::AgentEvent const* event = schedule.Find(1);
    return event != nullptr ? event->planned.changedAt : std::nullopt;
  };
  // The order matters: the first edit creates event 1 and the later ones act on it, the trigger
  // that is removed is the one added just before, and enabling follows disabling.
  std::vector<std::vector<std::string>> const edits = {
      {"event", "add", "--session", "Job", "--when", "DAILY 02:30"},
      {"event", "trigger", "add", "1", "WEEKLY 03:00 MON"},
      {"event", "trigger", "remove", "1", "WEEKLY 03:00 MON"},
      {"event", "disable", "1"},
      {"event", "enable", "1"},
      {"event", "set", "1", "--description", "nightly"},
  };
  for (std::vector<std::string> const& edit : edits) {
    SCOPED_TRACE(edit[1] + " " + edit[2]);
    UnixTime const before = NowSeconds();
    RunResult const edited = harness.Kjobs(edit);
    ASSERT_EQ(edited.code, 0) << edited.err;
    std::optional<UnixTime> const at = changedAt();
    ASSERT_TRUE(at.has_value());
    // The recorded instant has to lie between the clock before the command and the clock after it,
    // which also shows that it is in the seconds the agent reckons with.
    EXPECT_GE(*at, before);
    EXPECT_LE(*at, NowSeconds());
  }
  // Written by a host that records nothing: the record no longer fits.
  harness.AddEvents({{NowSeconds() + 3600}}, "Job");
  std::unique_ptr<QProfile> store = harness.OpenStore();
  kjobs::AgentSchedule schedule;
  ASSERT_EQ(kjobs::ReadAgentSchedule(store.get(), kjobs::AgentZone(), &schedule), kProfileOk);
  ASSERT_NE(schedule.Find(2), nullptr);
  EXPECT_FALSE(schedule.Find(2)->planned.changedAt.has_value());
  ASSERT_EQ(harness.Kjobs({"event", "remove", "1"}).code, 0);
  // The value starts as 1 so that a call that leaves it untouched fails the check, and does not
  // pass for a section that is gone.
  int exists = 1;
  unsigned long context = 0;
  store->GetContext(&context);
  store->SectionExists(QString("kjobs\tEvent Changes\t1"), &exists, context);
  EXPECT_EQ(exists, 0);
}

// The scenario and its checks are in a shared helper, which the PostgreSQL tests call too with a
// harness on their own database. Here the harness is built without arguments and brings its SQLite
// profile along, so both stores are held to the same behaviour.
TEST(AgentProcessTest, TwoAgentsOnOneProfileRunEachOfTwoHundredFiringsOnce) {
  AgentHarness harness;
  kjobs_test::ExpectTwoAgentsRunEachFiringOnce(&harness);
}

TEST(AgentProcessTest, TwoAgentsOnOneProfileSendEachFiringsNoticesOnce) {
  AgentHarness harness;
  kjobs_test::ExpectOneNoticePerFiring(&harness);
}

// The test follows target secrets through three places: the bytes of the profile on disk, the
// output of commands that show targets, and the requests that reach the receiver. Secrets must be
// absent from the first two and arrive unchanged in the third. Targets stored in clear are added
// halfway, after the files have been searched, because they would be found there.
TEST(AgentProcessTest, TargetSecretsAreSealedAtRestShownAsSetAndStillSent) {
  AgentHarness harness;
  kjobs_test::NoticeReceiver receiver;
  // A webhook's URL is a key too: chat services put the token in the path.
  ASSERT_EQ(harness.Kjobs({"notify", "add", "hook", "--webhook",
                           receiver.Url("/hook/t0ken-of-hook"), "--header",
                           "X-Token: hook-s3cret"}).code, 0);
  ASSERT_EQ(harness.Kjobs({"notify", "add", "check", "--ping", receiver.Url("/ping/k3y-of-check"),
                           "--header", "X-Token: ping-s3cret"}).code, 0);
  std::vector<std::string> const secrets = {"s3cret", "k3y-of-check", "t0ken-of-hook"};
  // No byte of the profile's files holds one.
  std::string const base = harness.profile().substr(harness.profile().rfind('/') + 1);
  int files = 0;
  // SQLite may hold recent writes in a write-ahead log or a rollback journal next to the main
  // file, so searching the main file alone could miss a secret. Which of the files exist varies,
  // so absent ones are skipped, and the count below makes sure that at least one was searched.
  for (char const* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::ifstream in(harness.profile() + suffix, std::ios::binary);
    if (!in) continue;
    ++files;
    std::string const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::string const& secret : secrets) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << base << suffix << " holds " << secret;
    }
  }
  EXPECT_GE(files, 1);
  // An earlier build's ping and webhook, URL and header clear, as it wrote them.
  {
    std::unique_ptr<QProfile> store = harness.OpenStore();
    unsigned long context = 0;
    store->GetContext(&context);
    struct Old {
      char const* name;
      char const* kind;
      char const* path;
    };
    // The rows are written key by key through the store, because adding them with the command
    // would seal them. One ping and one webhook cover both ways of sending.
    for (Old const& old : {Old{"old", "ping", "/ping/old-key"},
                           Old{"old-hook", "webhook", "/hook/old-hook-key"}}) {
      std::string const section = "kjobs\tNotify\t" + std::string(old.name);
      ASSERT_EQ(store->PutString(section, "Kind", old.kind, context), kProfileOk);
      ASSERT_EQ(store->PutString(section, "On", "failure,success", context), kProfileOk);
      ASSERT_EQ(store->PutString(section, "Address", receiver.Url(old.path), context), kProfileOk);
      ASSERT_EQ(store->PutFirstListValue(section + "\tHeaders", "X-Token: old-s3cret", context),
                kProfileOk);
    }
    ASSERT_EQ(store->Flush(), kProfileOk);
  }
  // Shown only as set, the webhooks' and pings' URLs by their host.
  std::string const host = receiver.Url("/...");
  for (std::vector<std::string> const& shown :
       std::vector<std::vector<std::string>>{{"notify"}, {"notify", "--json"}, {"dump"}}) {
    RunResult const run = harness.Kjobs(shown);
    ASSERT_EQ(run.code, 0) << run.err;
    // The dump shows the earlier build's row as it is stored.
    std::vector<std::string> hidden = {"hook-s3cret", "ping-s3cret", "k3y-of-check",
                                       "t0ken-of-hook"};
    // The rows stored in clear must be hidden by `notify` as well, so their secrets join the list
    // for its two forms but not for `dump`.
    if (shown[0] == "notify") {
      hidden.insert(hidden.end(), {"old-s3cret", "old-key", "old-hook-key"});
    }
    for (std::string const& secret : hidden) {
      EXPECT_EQ(run.out.find(secret), std::string::npos) << shown.back() << ": " << run.out;
    }
    if (shown[0] == "notify") {
      EXPECT_NE(run.out.find("X-Token: (set)"), std::string::npos) << run.out;
      EXPECT_NE(run.out.find(host), std::string::npos) << run.out;
    }
  }
  // Each is still sent as given, the earlier build's too.
  for (char const* name : {"hook", "check", "old", "old-hook"}) {
    RunResult const sent = harness.Kjobs({"notify", "test", name});
    EXPECT_EQ(sent.code, 0) << name << ": " << sent.err;
  }
  // Webhooks arrive as POST requests and pings as GET requests, each kept in the order of arrival.
  // The targets were tested in the order hook, check, old, old-hook, so the posts are hook and
  // old-hook, and the gets check and old.
  std::vector<nlohmann::json> const posts = receiver.Posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["received-path"], "/hook/t0ken-of-hook");
  EXPECT_EQ(posts[0]["received-header"], "hook-s3cret");
  EXPECT_EQ(posts[1]["received-path"], "/hook/old-hook-key");
  EXPECT_EQ(posts[1]["received-header"], "old-s3cret");
  std::vector<std::string> const gets = receiver.Gets();
  std::vector<std::string> const tokens = receiver.GetTokens();
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].rfind("/ping/k3y-of-check", 0), 0u) << gets[0];
  EXPECT_EQ(tokens[0], "ping-s3cret");
  EXPECT_EQ(gets[1].rfind("/ping/old-key", 0), 0u) << gets[1];
  EXPECT_EQ(tokens[1], "old-s3cret");

  // A test of no target, or of one that cannot be used, sends nothing.
  {
    std::unique_ptr<QProfile> store = harness.OpenStore();
    unsigned long context = 0;
    store->GetContext(&context);
    ASSERT_EQ(store->PutString("kjobs\tNotify\todd", "Kind", "pigeon", context), kProfileOk);
    ASSERT_EQ(store->Flush(), kProfileOk);
  }
  RunResult const none = harness.Kjobs({"notify", "test", "nobody"});
  EXPECT_EQ(none.code, EX_NOINPUT);
  EXPECT_NE(none.err.find("no notification target named \"nobody\""), std::string::npos)
      << none.err;
  RunResult const odd = harness.Kjobs({"notify", "test", "odd"});
  EXPECT_EQ(odd.code, EX_DATAERR);
  EXPECT_NE(odd.err.find("target odd is unusable: a target of no known kind"), std::string::npos)
      << odd.err;
  // Four is the two posts and two gets counted before; neither of the failed tests added a
  // request.
  EXPECT_EQ(receiver.Posts().size() + receiver.Gets().size(), 4u);
}

// Each successful run owes a notice to a port where nothing listens. The test waits until both
// notices have been given up and recorded, then checks that the runs themselves were neither
// failed nor delayed by it.
TEST(AgentProcessTest, AReceiverThatIsDownIsTriedThriceAndJournaledWhileRunsKeepTime) {
  AgentHarness harness;
  std::string url;
  {
    kjobs_test::NoticeReceiver gone;  // its port is closed again at once
    url = gone.Url("/hook");
  }
  ASSERT_EQ(harness.Kjobs({"notify", "add", "down", "--on", "success", "--webhook", url}).code, 0);
  UnixTime const base = NowSeconds() + FiringLeadSeconds();
  std::vector<unsigned long> const events = harness.AddEvents({{base}, {base + 1}}, "Job");
  ASSERT_EQ(events.size(), 2u);
  pid_t const agent = harness.StartAgent({}, harness.Engine());
  nlohmann::json failures;
  // A notice is given up after three attempts with pauses of 1 and 2 seconds, so its failure
  // appears about 3 seconds after the run. A listing that fails while the agent is writing counts
  // as not yet and is tried again. The list is kept outside the lambda for the checks below.
  ASSERT_TRUE(WaitUntil([&] {
    RunResult const listed = harness.Kjobs({"notify", "--json"});
    if (listed.code != 0) return false;
    failures = listed.Json()["failures"];
    return failures.size() >= 2;
  }, FiringLeadSeconds() + 20)) << harness.AgentLog(agent);
  kill(agent, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(agent), 0);
  std::set<unsigned long> failed;
  for (nlohmann::json const& failure : failures) {
    EXPECT_EQ(failure["target"], "down");
    EXPECT_EQ(failure["happening"], "success");
    EXPECT_EQ(failure["attempts"], 3);
    failed.insert(failure["event"].get<unsigned long>());
  }
  EXPECT_EQ(failed, (std::set<unsigned long>{events[0], events[1]}));
  // The second firing started on time, while the first's notice was still
  // being tried (one second, then two, between the attempts).
  std::vector<kjobs::RunEntry> const journal = harness.Journal();
  ASSERT_EQ(journal.size(), 2u);
  for (kjobs::RunEntry const& entry : journal) {
    EXPECT_EQ(entry.record.state, RunState::kSucceeded);
    EXPECT_LE(entry.started - entry.record.scheduled, 1) << entry.record.key;
  }
  EXPECT_NE(harness.AgentLog(agent).find("not delivered after 3 attempts"), std::string::npos)
      << harness.AgentLog(agent);
}

// The journal of each event that has no succeeded run, one entry a line.
std::string Unfinished(AgentHarness const& harness) {
  std::vector<kjobs::RunEntry> const journal = harness.Journal();
  // A first pass marks the events that have succeeded and a second prints the entries of the
  // others, since an event's success may come after its interrupted attempts in the journal.
  std::map<unsigned long, bool> done;
  for (kjobs::RunEntry const& entry : journal) {
    if (entry.record.state == RunState::kSucceeded) done[entry.event] = true;
  }
  std::string text;
  for (kjobs::RunEntry const& entry : journal) {
    if (done[entry.event]) continue;
    text += "event " + std::to_string(entry.event) + " " + entry.record.key + " " +
            kjobs::RunStateName(entry.record.state) + " run " + entry.runId + " " + entry.reason +
            "\n";
  }
  return text;
}

// Agents are started and killed one after another for as long as the 200 firings fall due, and
// then a last one is left alive to catch up. Two counts are compared at the end: the runs the
// engine logged and the entries the journal calls interrupted. No event may have zero runs, and
// each run beyond the first needs an interrupted entry to explain it.
TEST(AgentProcessTest, AnAgentKilledAtRandomMomentsLosesNoFiringAndRepeatsOnlyInterruptedOnes) {
  AgentHarness harness;
  UnixTime const base = NowSeconds() + FiringLeadSeconds();
  std::vector<std::vector<UnixTime>> firings;
  // The integer division gives i = 0 to 19 the instant base and i = 180 to 199 the instant base +
  // 9. The loop of kills runs until base + 10 has passed, so the last firings are hit as well.
  for (int i = 0; i < 200; ++i) firings.push_back({base + i / 20});  // 20 a second for 10 s
  std::vector<unsigned long> const events = harness.AddEvents(firings, "Job");
  ASSERT_EQ(events.size(), 200u);
  std::string const engine = harness.Engine(0.05);
  // The fixed seed repeats the same pauses on every run of the test. Where in an agent's work a
  // kill lands still depends on the machine.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> pause(150, 700);
  int kills = 0;
  bool first = true;  // ready before the first kill, so that it has seen every event
  // A firing interrupted PlanOptions::maxAttempts times is given up on, so
  // that a run that kills its host cannot loop. These kills are not the
  // run's doing; on a slow machine an agent may die before its reruns end
  // several times over, so once a firing is one attempt short of the limit
  // the agent lives until that firing has succeeded.
  int const lastSafeAttempt = kjobs::PlanOptions().maxAttempts - 1;
  // Collects the highest attempt of each event and reports whether one without a success has
  // reached lastSafeAttempt. With a limit of 5, for example, an event on its fourth attempt holds
  // the kill back, because one more interrupted attempt after it would be the last.
  auto nearTheLimit = [&] {
    std::map<unsigned long, int> attempts;  // of the firings not yet succeeded
    std::map<unsigned long, bool> done;
    for (kjobs::RunEntry const& entry : harness.Journal()) {
      attempts[entry.event] = std::max(attempts[entry.event], entry.record.attempt);
      if (entry.record.state == RunState::kSucceeded) done[entry.event] = true;
    }
    for (auto const& [event, attempt] : attempts) {
      if (!done[event] && attempt >= lastSafeAttempt) return true;
    }
    return false;
  };
  while (NowSeconds() <= base + 10) {
    // Just the first agent is waited for until it is ready. The later ones are started without
    // waiting, so a kill can also land in the middle of a start or of catching up.
    pid_t const agent = harness.StartAgent({}, engine, first);
    ASSERT_TRUE(!first || harness.AgentLog(agent).find("agent started") != std::string::npos)
        << harness.AgentLog(agent);
    first = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    if (nearTheLimit()) {
      EXPECT_TRUE(WaitUntil([&] { return !nearTheLimit(); }, 30))
          << Unfinished(harness) << harness.AgentLog(agent);
    }
    // The check for the limit comes right before the kill, after the pause, so that it sees the
    // attempts made during the pause. Waiting for the killed process then makes sure that it is
    // gone before the next agent starts.
    kill(agent, SIGKILL);
    harness.WaitAgent(agent);
    ++kills;
  }
  // Then one that lives, and catches up what the others left.
  pid_t const last = harness.StartAgent({}, engine);
  // An event enters the map just on a success, so the map's size is the number of events that have
  // succeeded, however many attempts each one needed.
  auto allSucceeded = [&] {
    std::map<unsigned long, bool> done;
    for (kjobs::RunEntry const& entry : harness.Journal()) {
      if (entry.record.state == RunState::kSucceeded) done[entry.event] = true;
    }
    return done.size() == events.size();
  };
  EXPECT_TRUE(WaitUntil(allSucceeded, 30)) << Unfinished(harness) << harness.AgentLog(last);
  // The engines the killed agents left finish and log their runs.
  EXPECT_TRUE(WaitUntil([&] { return harness.EnginesRunning() == 0; }, 30));
  kill(last, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(last), 0);
  // Guards the test itself: if starting agents took so long that few were killed, the checks below
  // would say little about kills.
  EXPECT_GE(kills, 10);

  std::map<unsigned long, int> runs;
  for (LoggedRun const& run : harness.Logged()) ++runs[run.event];
  std::map<unsigned long, int> interrupted;
  int interruptedInAll = 0;
  for (kjobs::RunEntry const& entry : harness.Journal()) {
    if (entry.record.state == RunState::kInterrupted) {
      ++interrupted[entry.event];
      ++interruptedInAll;
    }
  }
  for (unsigned long const event : events) {
    // An event the engine never logged gets a count of 0 from operator[] and is reported as lost.
    // In the other direction an event with two interrupted entries may have up to three logged
    // runs. Fewer are fine, since an attempt may be cut before its engine logs anything.
    EXPECT_GE(runs[event], 1) << "event " << event << " was lost";
    EXPECT_LE(runs[event], 1 + interrupted[event]) << "event " << event << " ran twice";
  }
  std::cout << kills << " kills, " << interruptedInAll << " runs interrupted\n";
}

}  // namespace

// Two agents beat in the profile; one stopped cleanly takes its heartbeat
// along, one killed leaves it, and its process being gone shows it stopped:
// status then warns that nothing will run.
TEST(AgentProcessTest, HeartbeatsTellWhichAgentsAreAliveAndAKilledOneIsNoLonger) {
  AgentHarness harness;
  harness.AddEvents({{NowSeconds() + 3600}}, "Job");
  std::string const engine = harness.Engine();
  // This agent beats every 0.2 seconds and the other at the default interval, so both a set and an
  // unset interval are covered.
  pid_t const killed = harness.StartAgent({"--heartbeat-interval", "0.2"}, engine);
  pid_t const stopped = harness.StartAgent({}, engine);
  nlohmann::json agents;
  ASSERT_TRUE(WaitUntil([&] {
    agents = harness.Kjobs({"agents", "--json"}).Json();
    return agents["alive"] == 2;
  }, 30)) << agents.dump();
  std::set<long> pids;
  for (nlohmann::json const& agent : agents["agents"]) {
    pids.insert(agent["pid"].get<long>());
    EXPECT_EQ(agent["state"], "alive");
    EXPECT_EQ(agent["events"], 1);
    EXPECT_EQ(agent["zone"], "UTC");
  }
  EXPECT_EQ(pids, (std::set<long>{killed, stopped}));
  EXPECT_EQ(harness.Kjobs({"status", "--json"}).Json()["agents"]["alive"], 2);
  EXPECT_EQ(Lines(harness.Kjobs({"status"}).out)[0], "  agents alive: 2");

  kill(killed, SIGKILL);
  // Until it is waited for, a killed child stays in the process table as a zombie and its pid
  // still exists. The wait therefore comes before the command that has to find the process gone.
  harness.WaitAgent(killed);
  kill(stopped, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(stopped), 0);
  agents = harness.Kjobs({"agents", "--json"}).Json();
  EXPECT_EQ(agents["alive"], 0);
  // One row is left, that of the killed agent: the clean stop took the other agent's heartbeat out
  // of the profile.
  ASSERT_EQ(agents["agents"].size(), 1u) << agents.dump();
  EXPECT_EQ(agents["agents"][0]["pid"], killed);
  EXPECT_EQ(agents["agents"][0]["state"], "stopped");
  EXPECT_EQ(Lines(harness.Kjobs({"status"}).out)[0], "! no agent is running: nothing will run");
  RunResult const listed = harness.Kjobs({"agents"});
  ASSERT_EQ(Lines(listed.out).size(), 2u) << listed.out;
  EXPECT_EQ(Lines(listed.out)[1].rfind("stopped", 0), 0u) << listed.out;
}

// A fleet's machines share one configuration file; each agent's name and
// pools come from it, and --name still wins over it.
TEST(AgentProcessTest, TheAgentsNameAndPoolsComeFromTheConfigurationFile) {
  AgentHarness harness;
  harness.AddEvents({{NowSeconds() + 3600}}, "Job");
  std::string const engine = harness.Engine();
  std::string const config = harness.cli().folder() + "/fleet.conf";
  {
    std::ofstream file(config);
    // The file has both forms of a value, one bare and one in quotes, and the quoted one is a list
    // that has to come out as two pools.
    file << "KJOBS_AGENT_NAME = nas-1\nKJOBS_AGENT_POOLS = \"db,nightly\"\n";
  }
  std::map<std::string, std::string> const configured = {{"KJOBS_CONFIG", config}};
  pid_t const fromFile = harness.StartAgent({}, engine, true, configured);
  // The option replaces the name alone; the pools of this agent still come from the file, as the
  // comparison below expects for both agents.
  pid_t const named = harness.StartAgent({"--name", "nas-2"}, engine, true, configured);
  nlohmann::json agents;
  ASSERT_TRUE(WaitUntil([&] {
    agents = harness.Kjobs({"agents", "--json"}).Json();
    return agents["alive"] == 2;
  }, 30)) << agents.dump();
  // Keyed by process id, the one thing the test knows about each agent beforehand, so the order of
  // the listing does not matter.
  std::map<long, std::pair<std::string, nlohmann::json>> beats;
  for (nlohmann::json const& agent : agents["agents"]) {
    beats[agent["pid"].get<long>()] = {agent["name"].get<std::string>(), agent["pools"]};
  }
  nlohmann::json const pools = {"db", "nightly"};
  EXPECT_EQ(beats[fromFile], std::make_pair(std::string("nas-1"), pools)) << agents.dump();
  EXPECT_EQ(beats[named], std::make_pair(std::string("nas-2"), pools)) << agents.dump();
  kill(fromFile, SIGTERM);
  kill(named, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(fromFile), 0);
  EXPECT_EQ(harness.WaitAgent(named), 0);
}

// `kjobs check` in the plugin conventions, one state of the profile a case:
// the journal and the heartbeat are written through the library, the exit
// code and the status line are the command's.
TEST(AgentProcessTest, CheckExitsWithThePluginCodeOfEachState) {
  UnixTime const now = NowSeconds();
  struct Case {
    char const* name;
    bool agent;                        // a live heartbeat
    std::vector<std::pair<RunState, UnixTime>> runs;  // of event 1 (DAILY), oldest first
    std::vector<std::string> args;
    int code;
    char const* said;
  };
  // The codes are those of monitoring plugins: 0 for OK, 1 for WARNING, 2 for CRITICAL and 3 for
  // UNKNOWN. Without --max-age the limit is twice the event's interval, two days for a daily
  // event, which a success 3 * 86400 seconds old exceeds. The success 7200 seconds old is tried
  // against 1h and 3h, one limit on each side of its two hours.
  Case const cases[] = {
      {"no agent", false, {{RunState::kSucceeded, now - 600}}, {}, 2, "no agent is running"},
      {"fresh success", true, {{RunState::kSucceeded, now - 600}}, {}, 0, "KJOBS OK - 1 event fine"},
      {"last run failed", true, {{RunState::kSucceeded, now - 900}, {RunState::kFailed, now - 600}},
       {}, 2, "event 1: last run failed (exit 2)"},
      {"success older than twice the interval", true, {{RunState::kSucceeded, now - 3 * 86400}},
       {}, 2, "event 1: last success 3 days"},
      {"success older than --max-age", true, {{RunState::kSucceeded, now - 7200}},
       {"--max-age", "1h"}, 2, "more than 1h"},
      {"within --max-age", true, {{RunState::kSucceeded, now - 7200}}, {"--max-age", "3h"}, 0,
       "KJOBS OK"},
      {"interrupted", true, {{RunState::kSucceeded, now - 900}, {RunState::kInterrupted, now - 600}},
       {}, 1, "KJOBS WARNING - event 1: last run interrupted"},
      {"an event not in the schedule", true, {{RunState::kSucceeded, now - 600}},
       {"--event", "7"}, 3, "KJOBS UNKNOWN - event 7 is not in the schedule"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    AgentHarness harness;
    ASSERT_EQ(harness.Kjobs({"event", "add", "--session", "Job", "--when", "DAILY 00:00:00"}).code,
              0);
    std::unique_ptr<QProfile> store = harness.OpenStore();
    kjobs::AgentSchedule schedule;
    ASSERT_EQ(kjobs::ReadAgentSchedule(store.get(), kjobs::AgentZone(), &schedule), kProfileOk);
    ASSERT_EQ(schedule.events.size(), 1u);
    kjobs::Journal journal(store.get());
    kjobs::AgentEvent const& event = schedule.events[0];
    // Renewed as of now, not at an earlier instant as in the status test, so that no past firing
    // is owed and the recorded runs alone decide the case.
    ASSERT_EQ(journal.Renew(1, event.planned.identity, event.planned.rule, now, false),
              kProfileOk);
    for (auto const& [state, at] : c.runs) {
      kjobs::RunEntry entry;
      entry.event = 1;
      // The runs are recorded as manual because their instants are ages counted back from now and
      // do not fall on the event's daily firing at midnight. The instant also serves as the run's
      // id, which keeps the entries of a case apart.
      entry.record.key = kjobs::ManualEntryKey(at, std::to_string(at));
      entry.record.manual = true;
      entry.record.scheduled = at;
      entry.runId = std::to_string(at);
      entry.started = at;
      std::unique_ptr<kjobs::Journal::Claim> claim;
      ASSERT_EQ(journal.TakeClaim(1, entry.record.key, &claim), kProfileOk);
      ASSERT_EQ(journal.RecordStart(*claim, entry), kProfileOk);
      entry.record.state = state;
      entry.ended = at + 1;
      // A failed run gets exit status 2, the number the expected message "last run failed (exit
      // 2)" quotes.
      entry.exitStatus = state == RunState::kFailed ? 2 : 0;
      ASSERT_EQ(journal.RecordEnd(*claim, entry), kProfileOk);
    }
    // Declared outside the branch so that the heartbeat object exists until the command has been
    // checked. It is also declared after the store it points to, so it is destroyed before it. The
    // pid is the test's own, a process that is certainly running at that time.
    std::unique_ptr<kjobs::Heartbeat> beat;
    if (c.agent) {
      kjobs::AgentBeat who;
      who.machine = kjobs::MachineName();
      who.pid = static_cast<long>(getpid());
      who.started = now;
      beat = std::make_unique<kjobs::Heartbeat>(store.get(), who);
      ASSERT_EQ(beat->Beat(now, "UTC", 1), kProfileOk);
    }
    std::vector<std::string> args = {"check", "--tz", "UTC"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult const checked = harness.Kjobs(args);
    EXPECT_EQ(checked.code, c.code) << checked.out << checked.err;
    std::vector<std::string> const lines = Lines(checked.out);
    // Plugin output is a single status line here, with the service's name in front, for good and
    // bad states alike.
    ASSERT_EQ(lines.size(), 1u) << checked.out;
    EXPECT_NE(lines[0].find(c.said), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].rfind("KJOBS ", 0), 0u) << lines[0];
  }
  // A folder given as the profile cannot be opened as a database. Even then the command has to
  // answer with the UNKNOWN code and a status line, not with an ordinary error exit that a monitor
  // would misread.
  AgentHarness unreadable;
  RunResult const checked =
      unreadable.cli().RunBare({"--profile", unreadable.cli().folder(), "check"}, {});
  EXPECT_EQ(checked.code, 3) << checked.out << checked.err;
  EXPECT_EQ(checked.out.rfind("KJOBS UNKNOWN - ", 0), 0u) << checked.out;
}

namespace run_policy_processes {

// A loopback port bound but not listening yet: a connection to it is
// refused until Listen.
class LaterListener {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // back which. Binding at once reserves the port, so no other process can take it before Listen
  // is called.
  LaterListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~LaterListener() { ::close(fd_); }
  int port() const { return port_; }
  // From here on the kernel completes connections by itself and queues up to about 8 of them.
  // Nothing has to call accept for a probe that merely connects.
  void Listen() { EXPECT_EQ(::listen(fd_, 8), 0); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A run that waits for reach:127.0.0.1:PORT starts once the port listens,
// 3 s after its firing, and not before.
TEST(AgentProcessTest, AStartWaitsForAPortThatListensLater) {
  kjobs_test::AgentHarness harness;
  LaterListener listener;
  kjobs::UnixTime const at = kjobs_test::NowSeconds() + FiringLeadSeconds();
  std::string const number = std::to_string(harness.AddEvents({{at}}, "Job").at(0));
  std::string const reach = "reach:127.0.0.1:" + std::to_string(listener.port());
  RunResult const set = harness.Kjobs(
      {"event", "set", number, "--when-available", reach, "--wait-limit", "1m"});
  ASSERT_EQ(set.code, 0) << set.err;
  pid_t const agent = harness.StartAgent({}, harness.Engine());
  // The test lets three seconds pass after the firing and then looks for a run that should not be
  // there. The wait limit of one minute is far longer, so the agent is still waiting at that point
  // and has not given up.
  ASSERT_TRUE(kjobs_test::WaitUntil([&] { return kjobs_test::NowSeconds() >= at + 3; },
                                    FiringLeadSeconds() + 10));
  EXPECT_TRUE(harness.Logged().empty()) << harness.AgentLog(agent);
  listener.Listen();
  ASSERT_TRUE(kjobs_test::WaitUntil([&] { return harness.Logged().size() == 1; }, 20))
      << harness.AgentLog(agent);
  std::vector<kjobs::RunEntry> const journal = harness.Journal();
  ASSERT_EQ(journal.size(), 1u);
  // The start moves to when the port answered, while the scheduled instant stays that of the
  // firing, so the journal still shows which firing the run belongs to.
  EXPECT_GE(journal[0].started, at + 3);
  EXPECT_EQ(journal[0].record.scheduled, at);
  EXPECT_NE(harness.AgentLog(agent).find("waits for " + reach + " (up to 1m)"), std::string::npos)
      << harness.AgentLog(agent);
  kill(agent, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(agent), 0) << harness.AgentLog(agent);
}

// Overlap replace: the second firing stops the run of the first as a time
// limit would and starts; the first is recorded replaced.
TEST(AgentProcessTest, AReplacingFiringStopsTheRunUnderWayAndStarts) {
  kjobs_test::AgentHarness harness;
  kjobs::UnixTime const at = kjobs_test::NowSeconds() + FiringLeadSeconds();
  std::string const number = std::to_string(harness.AddEvents({{at, at + 2}}, "Job").at(0));
  ASSERT_EQ(harness.Kjobs({"event", "set", number, "--overlap", "replace"}).code, 0);
  // The engine takes 4 seconds and the second firing comes 2 seconds after the first, so the first
  // run is still under way when it is to be replaced.
  pid_t const agent = harness.StartAgent({"--stop-timeout", "1"}, harness.Engine(4));
  auto ended = [&] {
    int done = 0;
    for (kjobs::RunEntry const& entry : harness.Journal()) {
      done += entry.record.state != kjobs::RunState::kRunning ? 1 : 0;
    }
    return done;
  };
  ASSERT_TRUE(kjobs_test::WaitUntil([&] { return ended() == 2; }, FiringLeadSeconds() + 15))
      << harness.AgentLog(agent);
  // Keyed by the scheduled instant, so each entry is tied to its firing whatever the order in the
  // journal.
  std::map<kjobs::UnixTime, kjobs::RunEntry> byFiring;
  for (kjobs::RunEntry const& entry : harness.Journal()) byFiring[entry.record.scheduled] = entry;
  ASSERT_EQ(byFiring.size(), 2u);
  EXPECT_EQ(byFiring[at].record.state, kjobs::RunState::kTimedOut);
  EXPECT_EQ(byFiring[at].reason.rfind("timed out: replaced by the firing of ", 0), 0u)
      << byFiring[at].reason;
  EXPECT_EQ(byFiring[at + 2].record.state, kjobs::RunState::kSucceeded);
  // The replacing run may start no earlier than the replaced one ended: the stop is waited for,
  // and the two never run side by side.
  EXPECT_GE(byFiring[at + 2].started, byFiring[at].ended);
  kill(agent, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(agent), 0) << harness.AgentLog(agent);
}

// Two agents sharing a profile derive the same jittered start of each
// firing, and each firing runs once.
TEST(AgentProcessTest, TwoAgentsAgreeOnJitteredStartsAndRunEachOnce) {
  kjobs_test::AgentHarness harness;
  kjobs::UnixTime const at = kjobs_test::NowSeconds() + FiringLeadSeconds();
  // Four events share one instant, so any difference between their starts comes from the jitter.
  // The jitter is set on all of them before either agent starts, so both read the same settings.
  std::vector<unsigned long> const events = harness.AddEvents({{at}, {at}, {at}, {at}}, "Job");
  for (unsigned long const event : events) {
    ASSERT_EQ(harness.Kjobs({"event", "set", std::to_string(event), "--jitter", "4s"}).code, 0);
  }
  std::string const engine = harness.Engine();
  pid_t const first = harness.StartAgent({}, engine);
  pid_t const second = harness.StartAgent({}, engine);
  ASSERT_TRUE(kjobs_test::WaitUntil([&] { return harness.Logged().size() >= events.size(); },
                                    FiringLeadSeconds() + 15))
      << harness.AgentLog(first) << harness.AgentLog(second);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // a second run would show by now
  std::map<unsigned long, int> runs;
  for (kjobs_test::LoggedRun const& run : harness.Logged()) ++runs[run.event];
  for (unsigned long const event : events) EXPECT_EQ(runs[event], 1) << "event " << event;
  for (kjobs::RunEntry const& entry : harness.Journal()) {
    EXPECT_GE(entry.started, at);
    // A jitter of 4s moves a start to somewhere from at to just below at + 4; the 2 seconds on top
    // allow for the agents' own delay.
    EXPECT_LT(entry.started, at + 4 + 2);  // within the jitter, and the agents' second
  }
  // The starts each agent held, as its log says them: the same on both.
  auto heldStarts = [&](pid_t agent) {
    std::set<std::string> held;
    // Keeps the log lines that tell of a start held back by jitter, cut from the word "event" on,
    // so that whatever stands before it in one agent's log does not spoil the comparison with the
    // other's.
    for (std::string const& line : Lines(harness.AgentLog(agent))) {
      std::size_t const at = line.find(": the firing of ");
      if (at != std::string::npos && line.find("(its jitter)") != std::string::npos) {
        held.insert(line.substr(line.find("event ")));
      }
    }
    return held;
  };
  std::set<std::string> const held = heldStarts(first);
  // Without this check two empty sets would count as agreement. An empty set would mean that no
  // start was held back at all, as when all four jitters came out as zero.
  EXPECT_FALSE(held.empty()) << "four jitters of 0s: " << harness.AgentLog(first);
  EXPECT_EQ(held, heldStarts(second));
  kill(first, SIGTERM);
  kill(second, SIGTERM);
  EXPECT_EQ(harness.WaitAgent(first), 0);
  EXPECT_EQ(harness.WaitAgent(second), 0);
}

}  // namespace run_policy_processes
