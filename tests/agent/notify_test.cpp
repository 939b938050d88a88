// Notification targets as stored and read back (a damaged one named, never
// sent to), the words of --on, the notice each target gets for each end of a
// run, a ping's URLs, the notice's document and environment, and a notify
// program's time limit and facts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "alerts/notice.h"
#include "alerts/notifier.h"
#include "alerts/notify_send.h"
#include "alerts/notify_targets.h"
#include "stores/memory_profile.h"
#include "tests/stores/sqlite_test_support.h"

namespace kjobs {
namespace {

// A key file of the test's own for the password transform, while it lives.
class ScratchKey {
 public:
  // The variable belongs to the whole process, so the key constructed last is the one in force.
  // The scratch directory is a member and therefore exists before this body names a file in it.
  ScratchKey() { setenv("KJOBS_KEY_FILE", scratch_.File("secret.key").c_str(), 1); }
  ~ScratchKey() { unsetenv("KJOBS_KEY_FILE"); }

 private:
  ScratchDir scratch_;
};

// Opens a secret with the key in force now. It takes clear secrets as well as sealed ones; a
// failure is recorded as a test failure, and the caller still gets a string to compare.
std::string Unsealed(NotifySecret const& secret) {
  std::string plain;
  EXPECT_TRUE(UnsealNotifySecret(secret, &plain));
  return plain;
}

TEST(NotifyTest, TargetsReadBackAsWrittenAndADamagedOneIsNamed) {
  ScratchKey key;
  QMemoryProfile store;
  NotifyTarget hook;
  hook.name = "hook";
  hook.kind = NotifyKind::kWebhook;
  hook.on = kOnFailure | kOnRecovered;
  SetSecretAddress(&hook, "https://example.invalid/x");
  // The false marks the header's text as not sealed yet; the read below shows that writing the
  // target sealed it.
  hook.headers = {{"Authorization", {"Bearer t", false}}};
  NotifyTarget program;
  program.name = "log it";
  program.kind = NotifyKind::kCommand;
  program.on = kOnMissed;
  program.command = {"/usr/bin/logger", "-t", "kjobs"};
  ASSERT_EQ(WriteNotifyTarget(&store, hook), kProfileOk);
  ASSERT_EQ(WriteNotifyTarget(&store, program), kProfileOk);
  // Written by another host: of no kind kjobs knows.
  unsigned long context = 0;
  store.GetContext(&context);
  // These go straight to the store, past WriteNotifyTarget, to plant a kind that the enum could
  // not express.
  ASSERT_EQ(store.PutString("kjobs\tNotify\todd", "Kind", "pigeon", context), kProfileOk);
  ASSERT_EQ(store.PutString("kjobs\tNotify\todd", "On", "failure", context), kProfileOk);

  std::vector<NotifyTarget> read;
  ASSERT_EQ(ReadNotifyTargets(&store, &read), kProfileOk);
  // The target of unknown kind is still listed, with its problem filled in, instead of being
  // dropped or failing the whole read.
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].name, "hook");
  EXPECT_EQ(read[0].kind, NotifyKind::kWebhook);
  EXPECT_EQ(read[0].on, hook.on);
  // The address for display keeps only scheme and host, since the path may itself be the secret.
  // The full URL is had only by unsealing url.
  EXPECT_EQ(read[0].address, "https://example.invalid/...");
  EXPECT_TRUE(read[0].url.sealed);
  EXPECT_EQ(Unsealed(read[0].url), "https://example.invalid/x");
  ASSERT_EQ(read[0].headers.size(), 1u);
  EXPECT_EQ(read[0].headers[0].name, "Authorization");
  EXPECT_TRUE(read[0].headers[0].value.sealed);
  // The stored text must not contain the clear value, whatever the sealed flag claims.
  EXPECT_EQ(read[0].headers[0].value.text.find("Bearer"), std::string::npos);
  EXPECT_EQ(Unsealed(read[0].headers[0].value), "Bearer t");
  EXPECT_EQ(ShownHeader(read[0].headers[0]), "Authorization: (set)");
  EXPECT_EQ(read[0].problem, "");
  EXPECT_EQ(read[1].command, program.command);
  EXPECT_EQ(read[1].problem, "");
  EXPECT_NE(read[2].problem.find("pigeon"), std::string::npos) << read[2].problem;

  // Replaced whole by a target of the same name, then removed.
  hook.headers.clear();
  ASSERT_EQ(WriteNotifyTarget(&store, hook), kProfileOk);
  ASSERT_EQ(ReadNotifyTargets(&store, &read), kProfileOk);
  EXPECT_TRUE(read[0].headers.empty());
  ASSERT_EQ(RemoveNotifyTarget(&store, "hook"), kProfileOk);
  // A second removal reports that nothing was found, which also shows that the first one took
  // effect.
  EXPECT_EQ(RemoveNotifyTarget(&store, "hook"), kProfileNotFound);
  ASSERT_EQ(ReadNotifyTargets(&store, &read), kProfileOk);
  // The program target and the one of unknown kind remain; removing one target leaves the others
  // alone.
  EXPECT_EQ(read.size(), 2u);
}

TEST(NotifyTest, URLAndHeaderSecretsAreSealedAndAnEarlierBuildsClearOnesStillRead) {
  ScratchKey key;
  QMemoryProfile store;
  NotifyTarget ping;
  ping.name = "hc";
  ping.kind = NotifyKind::kPing;
  ping.on = kOnEveryHappening;
  // User, password, port, path and query are all present, to show that only the port joins scheme
  // and host in the displayed address.
  SetSecretAddress(&ping, "https://user:pw@hc.example:8443/1f0c2a6e?x=1");
  ping.headers = {{"X-Api-Key", {"k1", false}}};
  ASSERT_EQ(WriteNotifyTarget(&store, ping), kProfileOk);
  // An earlier build's webhook and ping: their URLs and headers clear.
  unsigned long context = 0;
  store.GetContext(&context);
  // Stored by hand in the clear layout: the URL under Address and the headers as a list under a
  // Headers subkey. Both kinds that have a secret URL are covered.
  for (char const* kind : {"ping", "webhook"}) {
    std::string const old = "kjobs\tNotify\told " + std::string(kind);
    ASSERT_EQ(store.PutString(old, "Kind", kind, context), kProfileOk);
    ASSERT_EQ(store.PutString(old, "On", "failure", context), kProfileOk);
    ASSERT_EQ(store.PutString(old, "Address", "https://hc.example/abc", context), kProfileOk);
    ASSERT_EQ(store.PutFirstListValue(old + "\tHeaders", "X-Api-Key: k2", context), kProfileOk);
  }

  std::vector<NotifyTarget> read;
  ASSERT_EQ(ReadNotifyTargets(&store, &read), kProfileOk);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[0].address, "https://hc.example:8443/...");
  EXPECT_TRUE(read[0].url.sealed);
  EXPECT_EQ(Unsealed(read[0].url), "https://user:pw@hc.example:8443/1f0c2a6e?x=1");
  EXPECT_EQ(Unsealed(read[0].headers.at(0).value), "k1");
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(read[i].name);
    EXPECT_EQ(read[i].problem, "");
    EXPECT_EQ(read[i].address, "https://hc.example/...");
    // Reading alone does not seal: the old values are usable but still marked clear until the
    // target is written again.
    EXPECT_FALSE(read[i].url.sealed);
    EXPECT_EQ(Unsealed(read[i].url), "https://hc.example/abc");
    EXPECT_EQ(ShownHeader(read[i].headers.at(0)), "X-Api-Key: (set)");
    EXPECT_EQ(Unsealed(read[i].headers.at(0).value), "k2");
    // Written again, it is sealed, and nothing clear is left.
    ASSERT_EQ(WriteNotifyTarget(&store, read[i]), kProfileOk);
    std::string const old = "kjobs\tNotify\t" + read[i].name;
    QString left;
    // The clear Address must be gone from the store, not merely ignored by the reader, and the
    // same holds for the old header list below.
    EXPECT_EQ(store.GetString(old, "Address", &left, context), kProfileNotFound);
    unsigned long cursor = 0;
    EXPECT_NE(store.GetFirstListValue(old + "\tHeaders", &left, &cursor, context), kProfileOk);
  }
  // Read afresh, so that the checks see what the store now holds and not the targets kept from the
  // first read.
  ASSERT_EQ(ReadNotifyTargets(&store, &read), kProfileOk);
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(read[i].name);
    EXPECT_TRUE(read[i].url.sealed);
    EXPECT_TRUE(read[i].headers.at(0).value.sealed);
    EXPECT_EQ(read[i].address, "https://hc.example/...");
    EXPECT_EQ(Unsealed(read[i].url), "https://hc.example/abc");
    EXPECT_EQ(Unsealed(read[i].headers.at(0).value), "k2");
  }

  // Another machine's key cannot open them: nothing is sent, and the
  // delivery says why.
  ScratchKey other;
  DeliveryOutcome const sent = Deliver(read[0], Notice(), DeliveryOptions());
  EXPECT_FALSE(sent.delivered);
  EXPECT_NE(sent.error.find("KJOBS_KEY_FILE"), std::string::npos) << sent.error;
}

TEST(NotifyTest, TheWordsOfOnAndTheTargetsThatCannotBeStored) {
  unsigned on = 0;
  std::string why;
  // Spaces after a comma are accepted, and NotifyOnText writes the words in its own fixed order,
  // not in the order given.
  ASSERT_TRUE(ParseNotifyOn("success, timed-out,failure", &on, &why));
  EXPECT_EQ(NotifyOnText(on), "failure,timed-out,success");
  // One unknown word refuses the whole list, and the reason quotes that word.
  EXPECT_FALSE(ParseNotifyOn("failure,failed", &on, &why));
  EXPECT_NE(why.find("\"failed\""), std::string::npos) << why;
  // Separators without a single word are refused too, so a target cannot be set to hear of nothing
  // this way.
  EXPECT_FALSE(ParseNotifyOn(" , ", &on, &why));

  struct Case {
    NotifyKind kind;
    std::string name;
    std::string address;
    std::vector<std::string> headers;
    bool storable;
  };
  // Most refused rows break one rule each. Line breaks matter most: in a URL or header they could
  // start a further HTTP header, and in a mail address a further line such as Bcc.
  Case const cases[] = {
      {NotifyKind::kWebhook, "a", "https://h/x", {"X-A: 1"}, true},
      {NotifyKind::kWebhook, "a", "ftp://h/x", {}, false},
      {NotifyKind::kWebhook, "a", "https://h/x\r\nX: y", {}, false},
      {NotifyKind::kPing, "a", "http://h/p", {"no colon"}, false},
      {NotifyKind::kPing, "a", "http://h/p", {"X: a\r\nY: b"}, false},
      {NotifyKind::kPing, "a", "ftp://h/p", {}, false},
      {NotifyKind::kPing, "a", "https://h/p\r\nX: y", {}, false},
      {NotifyKind::kEmail, "a", "ops@example.invalid", {}, true},
      {NotifyKind::kEmail, "a", "ops@example.invalid\nBcc: x@y", {}, false},
      {NotifyKind::kEmail, "a", "nobody", {}, false},
      {NotifyKind::kWebhook, "a,b", "https://h/x", {}, false},
      {NotifyKind::kWebhook, "", "https://h/x", {}, false},
      {NotifyKind::kCommand, "a", "", {}, false},
  };
  for (Case const& c : cases) {
    NotifyTarget target;
    target.name = c.name;
    target.kind = c.kind;
    target.on = kOnFailure;
    // Kinds with a secret address must go through SetSecretAddress, which fills the url as well as
    // the shortened address; the others hold theirs in address as it is.
    if (AddressIsSecret(c.kind)) {
      SetSecretAddress(&target, c.address);
    } else {
      target.address = c.address;
    }
    bool parsed = true;
    for (std::string const& text : c.headers) {
      NotifyHeader header;
      parsed = parsed && ParseNotifyHeader(text, &header);
      target.headers.push_back(header);
    }
    // A row may be refused at either stage, by the header parser or by the check of the finished
    // target; storable means that both accept it.
    EXPECT_EQ(parsed && NotifyTargetProblem(target).empty(), c.storable)
        << c.name << " " << c.address << ": " << NotifyTargetProblem(target);
  }
}

TEST(NotifyTest, EachEndOfARunGivesEachTargetItsOneNotice) {
  struct Case {
    unsigned on;
    std::string ended;
    bool recovered;
    std::string happening;
  };
  // An empty happening means that no notice is due. A target asking for both recovered and success
  // hears "recovered" alone, so one end never gives two notices; one asking only for success still
  // hears "success" after a recovery. An interrupted run gives nothing, even to a target that asks
  // for every happening.
  Case const cases[] = {
      {kOnFailure, "failure", false, "failure"},
      {kOnSuccess, "failure", false, ""},
      {kOnSuccess, "success", false, "success"},
      {kOnSuccess, "success", true, "success"},
      {kOnRecovered, "success", false, ""},
      {kOnRecovered, "success", true, "recovered"},
      {kOnRecovered | kOnSuccess, "success", true, "recovered"},
      {kOnTimedOut, "timed-out", false, "timed-out"},
      {kOnFailure, "timed-out", false, "timed-out"},  // cut short is failed too
      {kOnSuccess | kOnMissed, "timed-out", false, ""},
      {kOnEveryHappening, "interrupted", false, ""},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(EndHappening(c.on, NotifyKind::kWebhook, c.ended, c.recovered), c.happening)
        << NotifyOnText(c.on) << " " << c.ended << (c.recovered ? " recovered" : "");
  }
}

TEST(NotifyTest, APingFollowsTheHealthchecksConvention) {
  // The slash at the end of the base is dropped before "/start" is added, so the path gets no
  // double slash.
  EXPECT_EQ(PingUrl("https://hc.example/abc/", "start", "r1"), "https://hc.example/abc/start?rid=r1");
  EXPECT_EQ(PingUrl("https://hc.example/abc", "success", "r1"), "https://hc.example/abc?rid=r1");
  // A recovery is a success to the ping service and goes to the bare URL; failure, timed-out and
  // missed all go to /fail.
  EXPECT_EQ(PingUrl("https://hc.example/abc", "recovered", "r1"), "https://hc.example/abc?rid=r1");
  EXPECT_EQ(PingUrl("https://hc.example/abc", "failure", "r1"), "https://hc.example/abc/fail?rid=r1");
  EXPECT_EQ(PingUrl("https://hc.example/abc", "timed-out", "r1"),
            "https://hc.example/abc/fail?rid=r1");
  // A missed firing has no run, and with an empty run id the rid parameter is left out altogether.
  EXPECT_EQ(PingUrl("https://hc.example/abc", "missed", ""), "https://hc.example/abc/fail");
}

// A failed run shared by the tests below. The byte count and the signal are not set, to show how
// facts that are not known are passed on.
RunHeard FailedRun() {
  RunHeard run;
  run.entry.event = 7;
  run.entry.record.state = RunState::kFailed;
  run.entry.record.scheduled = 1800000000;
  run.entry.record.attempt = 2;
  run.entry.runId = "00112233aabbccdd";
  run.entry.machine = "backup-1";
  run.entry.started = 1800000001;
  run.entry.ended = 1800000013;
  run.entry.exitStatus = 3;
  // Differs on purpose from the 12 seconds between started and ended: the expected 12.345 can only
  // come from this field.
  run.entry.durationMs = 12345;
  run.entry.reason = "session Home: exited 3";
  run.entry.filesNew = 4;
  for (int i = 1; i <= 30; ++i) run.entry.output += "line " + std::to_string(i) + "\n";
  run.sessions = {"Home", "Mail"};
  run.description = "nightly";
  return run;
}

TEST(NotifyTest, TheDocumentAndTheEnvironmentCarryTheRunsFacts) {
  AgentZone const zone;  // UTC
  Notice const notice = MakeNotice("failure", "/srv/p.db", FailedRun(), zone);
  nlohmann::json const document = nlohmann::json::parse(NoticeDocument(notice));
  EXPECT_EQ(document["kjobs-notice"], 1);
  EXPECT_EQ(document["happening"], "failure");
  EXPECT_EQ(document["event"], 7);
  EXPECT_EQ(document["sessions"], nlohmann::json::array({"Home", "Mail"}));
  // The scheduled 1800000000 written in the zone passed to MakeNotice, here UTC, with its offset.
  EXPECT_EQ(document["scheduled"], "2027-01-15T08:00:00+00:00");
  EXPECT_EQ(document["result"], "failed");
  EXPECT_EQ(document["exit-status"], 3);
  // Facts the run did not give, the signal here and the new bytes below, read as null, not as 0.
  EXPECT_EQ(document["signal"], nullptr);
  EXPECT_DOUBLE_EQ(document["duration-seconds"].get<double>(), 12.345);
  EXPECT_EQ(document["files-new"], 4);
  EXPECT_EQ(document["bytes-new"], nullptr);
  EXPECT_EQ(document["run-id"], "00112233aabbccdd");
  EXPECT_EQ(document["machine"], "backup-1");
  std::string const tail = document["output-tail"];
  EXPECT_EQ(tail.rfind("line 11\n", 0), 0u) << tail;  // the last 20 lines
  EXPECT_EQ(tail.substr(tail.size() - 8), "line 30\n");

  std::vector<std::string> const env = NoticeEnvironment(notice);
  // Several sessions share one variable, separated by newlines, and KJOBS_SESSION holds the first
  // of them.
  for (char const* expected :
       {"KJOBS_HAPPENING=failure", "KJOBS_EVENT=7", "KJOBS_SESSIONS=Home\nMail",
        "KJOBS_SESSION=Home", "KJOBS_EXIT_STATUS=3", "KJOBS_DURATION=12.345",
        "KJOBS_RESULT=failed", "KJOBS_FILES_NEW=4", "KJOBS_ATTEMPT=2"}) {
    EXPECT_NE(std::find(env.begin(), env.end(), expected), env.end()) << expected;
  }
  // The environment has no null, so an unknown fact gets no variable at all; a program can tell it
  // from a count of 0.
  for (std::string const& entry : env) EXPECT_NE(entry.rfind("KJOBS_BYTES_NEW=", 0), 0u);
}

TEST(NotifyTest, AProgramGetsTheFactsAndIsStoppedAtItsTimeLimit) {
  ScratchDir scratch;
  std::string const out = scratch.File("told");
  AgentZone const zone;  // UTC
  Notice const notice = MakeNotice("failure", "p", FailedRun(), zone);
  DeliveryOptions options;
  // The base environment already holds a run id, as it would if inherited from another run. The
  // notice's own value must replace it, which the program's output shows.
  options.environment = {"PATH=/usr/bin:/bin", "KJOBS_RUN_ID=stale"};
  options.commandTimeoutSeconds = 1;
  NotifyTarget target;
  target.name = "program";
  target.kind = NotifyKind::kCommand;
  target.on = kOnFailure;
  // The last "sh" becomes $0 of the script, so $1 is unset at first and the exit status falls back
  // to 0.
  target.command = {"sh", "-c", "echo \"$KJOBS_HAPPENING $KJOBS_RUN_ID $KJOBS_EXIT_STATUS\" > " +
                                    out + "; exit ${1:-0}", "sh"};
  DeliveryOutcome sent = Deliver(target, notice, options);
  EXPECT_TRUE(sent.delivered) << sent.error;
  std::ifstream told(out);
  std::stringstream text;
  text << told.rdbuf();
  EXPECT_EQ(text.str(), "failure 00112233aabbccdd 3\n");

  // The added word becomes $1, so the same script now exits 4; a status other than 0 counts as not
  // delivered, and the error gives the number.
  target.command.push_back("4");
  sent = Deliver(target, notice, options);
  EXPECT_FALSE(sent.delivered);
  EXPECT_NE(sent.error.find("status 4"), std::string::npos) << sent.error;

  // Sleeps far beyond the limit of 1 second. Returning in under 10 seconds shows that Deliver did
  // not wait for the program's own end, with room for a slow machine.
  target.command = {"sleep", "30"};
  auto const started = std::chrono::steady_clock::now();
  sent = Deliver(target, notice, options);
  EXPECT_FALSE(sent.delivered);
  EXPECT_NE(sent.error.find("time limit"), std::string::npos) << sent.error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace kjobs
