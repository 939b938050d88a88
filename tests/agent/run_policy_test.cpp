// The run policy: its text forms, its stored rows over a memory store, and
// its decisions on a virtual clock, each alone and in the combinations that
// change the answer (retry inside a window, jitter across a clock change,
// overlap queue with retry, catch-up window after a week off).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "agent/run_conditions.h"
#include "agent/run_controls.h"
#include "agent/run_decisions.h"
#include "agent/run_policy.h"
#include "agent/run_policy_store.h"
#include "stores/memory_profile.h"
#include "tests/stores/sqlite_test_support.h"
#include "zones/zone.h"

namespace kjobs {
namespace {

// 2027-01-04 00:00:00 UTC, a Monday.
constexpr UnixTime kMonday = 1799020800;
constexpr Seconds kHour = 3600;
constexpr Seconds kDay = 86400;

MinuteOfDayFunction Utc() {
  return [](UnixTime at) { return static_cast<int>(((at % kDay) + kDay) % kDay / 60); };
}

MinuteOfDayFunction In(Zone const& zone) { return MinuteOfDayIn(zone); }

TEST(RunPolicyText, DurationsWindowsAndTheirRefusals) {
  struct Case {
    char const* text;
    Seconds seconds;  // -1: refused
  };
  for (Case const& c : std::vector<Case>{{"90", 90},
                                         {"90s", 90},
                                         {"5m", 300},
                                         {"1h30m", 5400},
                                         {"2d", 172800},
                                         {"1d2h3m4s", 93784},
                                         {"1w2d", 777600},
                                         {"0", 0},
                                         {"", -1},
                                         {"5x", -1},
                                         {"30m1h", -1},  // units out of order
                                         {"5m5m", -1},
                                         {"h", -1},
                                         {"-5m", -1},
                                         {"367d", -1}}) {
    Seconds value = -1;
    std::string const reason = ParseDuration(c.text, &value);
    EXPECT_EQ(reason.empty(), c.seconds >= 0) << c.text << ": " << reason;
    EXPECT_EQ(value, c.seconds) << c.text;
    if (c.seconds > 0) {
      Seconds again = -1;
      EXPECT_EQ(ParseDuration(FormatDuration(c.seconds), &again), "");
      EXPECT_EQ(again, c.seconds) << FormatDuration(c.seconds);
    }
  }
  DailyWindow window;
  EXPECT_EQ(ParseWindow("22:00-06:30", &window), "");
  EXPECT_EQ(window.start, 22 * 60);
  EXPECT_EQ(window.end, 6 * 60 + 30);
  EXPECT_EQ(FormatWindow(window), "22:00-06:30");
  for (char const* bad : {"22:00", "24:00-06:00", "22:60-06:00", "2:00-06:00", "06:00-06:00"}) {
    EXPECT_NE(ParseWindow(bad, &window), "") << bad;
  }
  Overlap overlap = Overlap::kSkip;
  EXPECT_EQ(ParseOverlap("replace", &overlap), "");
  EXPECT_EQ(overlap, Overlap::kReplace);
  EXPECT_NE(ParseOverlap("Queue", &overlap), "");
  int retries = 0;
  EXPECT_NE(ParseRetries("101", &retries), "");
  double backoff = 0;
  EXPECT_NE(ParseBackoff("0.5", &backoff), "");
  EXPECT_NE(ParseBackoff("nan", &backoff), "");
}

TEST(RunPolicyStore, WritesOnlyWhatDiffersAndReadsBackWhatItWrote) {
  QMemoryProfile store;
  RunPolicy policy;
  policy.retries = 3;
  policy.retryDelay = 300;
  policy.retryBackoff = 2.5;
  policy.timeLimit = 2 * kHour;
  policy.jitter = 600;
  policy.overlap = Overlap::kQueue;
  policy.catchUpWithin = 12 * kHour;
  policy.window = DailyWindow{22 * 60, 6 * 60};
  ASSERT_EQ(WriteRunPolicy(&store, 4, policy), kProfileOk);
  EXPECT_EQ(ReadRunPolicy(&store, 4), policy);
  EXPECT_TRUE(ReadRunPolicy(&store, 5).IsDefault());

  // A narrower policy replaces the whole row set: nothing of the old stays.
  RunPolicy narrower;
  narrower.jitter = 60;
  ASSERT_EQ(WriteRunPolicy(&store, 4, narrower), kProfileOk);
  EXPECT_EQ(ReadRunPolicy(&store, 4), narrower);

  // A value another host wrote that does not read is that field's default.
  unsigned long context = 0;
  store.GetContext(&context);
  ASSERT_EQ(store.PutString(QString("kjobs\tRun Policy\t4"), QString("Window"),
                            QString("all night"), context),
            kProfileOk);
  EXPECT_FALSE(ReadRunPolicy(&store, 4).window);
  EXPECT_EQ(ReadRunPolicy(&store, 4).jitter, 60);

  ASSERT_EQ(ForgetRunPolicy(&store, 4), kProfileOk);
  EXPECT_TRUE(ReadRunPolicy(&store, 4).IsDefault());
  EXPECT_EQ(ForgetRunPolicy(&store, 4), kProfileOk);
}

// The run controls' rows read back as written, per event and profile-wide;
// words that do not read are dropped one by one, never the rest with them.
TEST(RunControlsStore, ReadsBackWhatItWroteAndDropsWhatDoesNotRead) {
  QMemoryProfile store;
  RunControls controls;
  controls.skips = {kMonday + 2 * kHour, kMonday + kDay + 2 * kHour};
  controls.postpones[kMonday + 2 * kDay] = kMonday + 2 * kDay + 5400;
  controls.pause = Pause();
  controls.pause->since = kMonday;
  controls.pause->until = kMonday + 3 * kDay;
  controls.pause->reason = "disk swap";
  controls.pause->resumed = kMonday + kDay;
  controls.pause->catchUp = true;
  ASSERT_EQ(WriteRunControls(&store, 4, controls), kProfileOk);
  EXPECT_EQ(ReadRunControls(&store, 4), controls);
  EXPECT_TRUE(ReadRunControls(&store, kAllEvents).IsEmpty());
  RunControls all;
  all.pause = Pause();
  all.pause->since = kMonday;
  ASSERT_EQ(WriteRunControls(&store, kAllEvents, all), kProfileOk);
  EXPECT_EQ(ReadRunControls(&store, kAllEvents), all);
  EXPECT_EQ(ReadRunControls(&store, 4), controls);

  unsigned long context = 0;
  store.GetContext(&context);
  ASSERT_EQ(store.PutString(QString("kjobs\tRun Control\t4"), QString("Skip"),
                            QString("20270104T020000Z 20270230T020000Z tomorrow"), context),
            kProfileOk);
  ASSERT_EQ(store.PutString(QString("kjobs\tRun Control\t4"), QString("Paused Until"),
                            QString("soon"), context),
            kProfileOk);
  RunControls const read = ReadRunControls(&store, 4);
  EXPECT_EQ(read.skips, (std::set<UnixTime>{kMonday + 2 * kHour}));
  ASSERT_TRUE(read.pause);
  EXPECT_FALSE(read.pause->until);
  ASSERT_EQ(WriteRunControls(&store, 4, RunControls()), kProfileOk);
  EXPECT_TRUE(ReadRunControls(&store, 4).IsEmpty());
}

// What a start owes to the controls: a skip first, then a pause that holds
// or covers the firing unless resumed with catch-up, then a postponement
// still ahead.
TEST(RunControlsDecision, SkipThenPauseThenPostponement) {
  UnixTime const firing = kMonday + 2 * kHour;
  RunControls skipped;
  skipped.skips = {firing};
  skipped.postpones[firing] = firing + kHour;
  RunControls postponed;
  postponed.postpones[firing] = firing + kHour;
  auto paused = [](UnixTime since, std::optional<UnixTime> resumed, bool catchUp) {
    RunControls controls;
    controls.pause = Pause();
    controls.pause->since = since;
    controls.pause->resumed = resumed;
    controls.pause->catchUp = catchUp;
    return controls;
  };
  struct Case {
    char const* name;
    RunControls event;
    RunControls all;
    UnixTime now;
    ControlKind kind;
  } const cases[] = {
      {"nothing", RunControls(), RunControls(), firing, ControlKind::kNone},
      {"skip before all", skipped, paused(kMonday, std::nullopt, false), firing, ControlKind::kSkip},
      {"postponed ahead", postponed, RunControls(), firing, ControlKind::kPostponed},
      {"postponed start reached", postponed, RunControls(), firing + kHour, ControlKind::kNone},
      {"paused everywhere", postponed, paused(kMonday, std::nullopt, false), firing,
       ControlKind::kPaused},
      {"pause began after the firing, still holds", RunControls(), paused(firing + 60, std::nullopt, false),
       firing + 120, ControlKind::kPaused},
      {"resumed: its span owes nothing", paused(kMonday, firing + kHour, false), RunControls(),
       firing + 2 * kHour, ControlKind::kPaused},
      {"resumed with catch-up", paused(kMonday, firing + kHour, true), RunControls(),
       firing + 2 * kHour, ControlKind::kNone},
      {"a firing after the span", paused(kMonday, firing - 60, false), RunControls(), firing,
       ControlKind::kNone},
  };
  for (Case const& c : cases) {
    ControlDecision const decision = DecideControl(c.event, c.all, firing, c.now);
    EXPECT_EQ(decision.kind, c.kind) << c.name;
    if (c.kind == ControlKind::kPostponed) {
      EXPECT_EQ(decision.at, firing + kHour) << c.name;
    }
  }
}

// The conditions' text forms: each kind, lists, and what is refused.
TEST(RunConditionsText, EachKindReadsBackAndTheRestIsRefused) {
  for (char const* text : {"network", "ac-power", "path:/mnt/backup", "reach:nas.local:445",
                           "reach:[::1]:22", "network,path:/srv,reach:10.0.0.2:873,ac-power"}) {
    std::vector<RunCondition> conditions;
    EXPECT_EQ(ParseConditions(text, &conditions), "") << text;
    EXPECT_EQ(FormatConditions(conditions), text);
  }
  std::vector<RunCondition> conditions;
  ASSERT_EQ(ParseConditions("reach:[::1]:22", &conditions), "");
  EXPECT_EQ(conditions.at(0).host, "::1");
  EXPECT_EQ(ParseConditions("none", &conditions), "");
  EXPECT_TRUE(conditions.empty());
  for (char const* bad : {"", "wifi", "path:relative", "path:", "reach:nas", "reach::445",
                          "reach:nas:0", "reach:nas:65536", "reach:nas:4x5", "network,,ac-power",
                          "Network"}) {
    EXPECT_NE(ParseConditions(bad, &conditions), "") << bad;
  }
  RunPolicy policy;
  ASSERT_EQ(ParseConditions("network,path:/srv", &policy.conditions), "");
  policy.waitLimit = 600;
  EXPECT_EQ(PolicySummary(policy), "when available network,path:/srv (wait up to 10m)");
  QMemoryProfile store;
  ASSERT_EQ(WriteRunPolicy(&store, 2, policy), kProfileOk);
  EXPECT_EQ(ReadRunPolicy(&store, 2), policy);
}

// The system's probe on what a test can set up: a folder that appears, a
// listener on the loopback, and power supplies in a scratch folder.
TEST(RunConditionsSystem, PathsListenersAndPowerSupplies) {
  ScratchDir scratch;
  std::string const supplies = scratch.File("power_supply");
  std::unique_ptr<ConditionProbe> const probe = SystemConditions(supplies);
  auto holds = [&](std::string const& text) {
    std::vector<RunCondition> conditions;
    EXPECT_EQ(ParseConditions(text, &conditions), "") << text;
    return FirstUnmet(conditions, probe.get()).empty();
  };
  EXPECT_FALSE(holds("path:" + scratch.File("backup")));
  ASSERT_EQ(::mkdir(scratch.File("backup").c_str(), 0700), 0);
  EXPECT_TRUE(holds("path:" + scratch.File("backup")));
  std::ofstream(scratch.File("plain")) << "x";
  EXPECT_FALSE(holds("path:" + scratch.File("plain")));  // a file is no folder

  int const listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::string const reach = "reach:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  EXPECT_FALSE(holds(reach));  // bound, not listening: refused
  ASSERT_EQ(::listen(listener, 4), 0);
  EXPECT_TRUE(holds(reach));
  ::close(listener);

  // No supplies at all, or no battery among them: on AC.
  EXPECT_TRUE(holds("ac-power"));
  auto supply = [&](std::string const& name, char const* type, char const* online) {
    ASSERT_EQ(::mkdir((supplies + "/" + name).c_str(), 0700), 0);
    std::ofstream(supplies + "/" + name + "/type") << type << "\n";
    if (online != nullptr) std::ofstream(supplies + "/" + name + "/online") << online << "\n";
  };
  ASSERT_EQ(::mkdir(supplies.c_str(), 0700), 0);
  supply("AC", "Mains", "0");
  EXPECT_TRUE(holds("ac-power"));
  supply("BAT0", "Battery", nullptr);
  EXPECT_FALSE(holds("ac-power"));
  std::ofstream(supplies + "/AC/online") << "1\n";
  EXPECT_TRUE(holds("ac-power"));
  EXPECT_EQ(FirstUnmet({}, probe.get()), "");
}

TEST(RunPolicyEditTest, ChangesOnlyWhatIsGivenAndClearsWithNone) {
  RunPolicy policy;
  policy.retries = 2;
  policy.timeLimit = kHour;
  policy.window = DailyWindow{60, 120};
  RunPolicyEdit edit;
  EXPECT_TRUE(edit.IsEmpty());
  edit.timeLimit = std::optional<Seconds>();
  edit.jitter = 30;
  EXPECT_FALSE(edit.IsEmpty());
  edit.ApplyTo(&policy);
  EXPECT_EQ(policy.retries, 2);
  EXPECT_FALSE(policy.timeLimit);
  EXPECT_EQ(policy.jitter, 30);
  EXPECT_TRUE(policy.window);
  EXPECT_EQ(PolicySummary(policy), "retry 2 (delay 1m, backoff 1), jitter 30s, window 01:00-02:00");
  EXPECT_EQ(PolicySummary(RunPolicy()), "default");
}

TEST(RunDecisions, RetryWaitsGrowByTheBackoffAndStopAtTheLastAllowed) {
  RunPolicy policy;
  policy.retries = 3;
  policy.retryDelay = 300;
  policy.retryBackoff = 2;
  UnixTime const ended = kMonday + 2 * kHour;
  struct Case {
    int attempt;
    AttemptEnd end;
    std::optional<UnixTime> at;
  };
  for (Case const& c : std::vector<Case>{
           {1, AttemptEnd::kFailed, ended + 300},
           {2, AttemptEnd::kFailed, ended + 600},
           {3, AttemptEnd::kTimedOut, ended + 1200},  // a time limit is a failure
           {4, AttemptEnd::kFailed, std::nullopt},    // the last allowed has run
           {1, AttemptEnd::kSucceeded, std::nullopt},
           {1, AttemptEnd::kStopped, std::nullopt},   // the agent's own stop
       }) {
    EXPECT_EQ(RetryAt(policy, c.attempt, c.end, ended, Utc()), c.at)
        << c.attempt << " " << AttemptEndName(c.end);
  }
  EXPECT_EQ(RetryStatus(policy, 2, AttemptEnd::kFailed, "02:41"), "failed, retry 2 of 3 at 02:41");
  EXPECT_EQ(RetryStatus(policy, 1, AttemptEnd::kTimedOut, "02:05"), "timed out, retry 1 of 3 at 02:05");

  // The growth stops at a day, however many retries and however steep.
  policy.retries = 100;
  policy.retryBackoff = 10;
  EXPECT_EQ(RetryAt(policy, 40, AttemptEnd::kFailed, ended, Utc()), ended + kDay);
  EXPECT_FALSE(RetryAt(RunPolicy(), 1, AttemptEnd::kFailed, ended, Utc()));
}

TEST(RunDecisions, WindowsHoldStartsUntilTheirNextOpening) {
  RunPolicy policy;
  policy.window = DailyWindow{22 * 60, 6 * 60};  // crosses midnight
  struct Case {
    UnixTime at;
    UnixTime start;
  };
  for (Case const& c : std::vector<Case>{
           {kMonday + 23 * kHour, kMonday + 23 * kHour},       // inside, before midnight
           {kMonday + 5 * kHour + 59 * 60, kMonday + 5 * kHour + 59 * 60},  // last minute
           {kMonday + 6 * kHour, kMonday + 22 * kHour},        // the end is outside
           {kMonday + 9 * kHour + 17, kMonday + 22 * kHour},   // mid-second
           {kMonday + 21 * kHour + 59 * 60 + 59, kMonday + 22 * kHour},
       }) {
    EXPECT_EQ(WindowStart(policy, c.at, Utc()), c.start) << c.at - kMonday;
  }
  EXPECT_EQ(WindowStart(RunPolicy(), kMonday + 9 * kHour, Utc()), kMonday + 9 * kHour);

  // A window opening in a clock change's gap opens at the first minute the
  // clock shows after it: 2026-03-29, Berlin skips 02:00-03:00.
  Zone berlin;
  std::string error;
  ASSERT_TRUE(Zone::Load("Europe/Berlin", &berlin, &error)) << error;
  policy.window = DailyWindow{2 * 60 + 30, 4 * 60};
  UnixTime const saturdayNoon = 1774692000;  // 2026-03-28 10:00 UTC, 11:00 CET
  UnixTime const opening = 1774746000;       // 2026-03-29 01:00 UTC, 03:00 CEST
  EXPECT_EQ(WindowStart(policy, saturdayNoon, In(berlin)), opening);
}

TEST(RunDecisions, RetryInsideAWindowWaitsForTheNextOpening) {
  RunPolicy policy;
  policy.retries = 2;
  policy.retryDelay = 30 * 60;
  policy.window = DailyWindow{1 * 60, 5 * 60};
  // Failed at 04:40: the retry at 05:10 falls after the window; it waits
  // for 01:00 the next night. Failed at 02:00: 02:30 is inside.
  EXPECT_EQ(RetryAt(policy, 1, AttemptEnd::kFailed, kMonday + 4 * kHour + 40 * 60, Utc()),
            kMonday + kDay + 1 * kHour);
  EXPECT_EQ(RetryAt(policy, 1, AttemptEnd::kFailed, kMonday + 2 * kHour, Utc()),
            kMonday + 2 * kHour + 30 * 60);
}

TEST(RunDecisions, JitterIsTheSameEverywhereSpreadsAndStaysBelowItsBound) {
  RunPolicy policy;
  policy.jitter = 600;
  std::set<Seconds> delays;
  for (int day = 0; day < 50; ++day) {
    UnixTime const firing = kMonday + day * kDay + 2 * kHour;
    Seconds const delay = JitterDelay("identity-a", firing, policy.jitter);
    EXPECT_GE(delay, 0);
    EXPECT_LT(delay, 600);
    // What another agent computes from the same event and firing.
    EXPECT_EQ(JitterDelay("identity-a", firing, 600), delay);
    delays.insert(delay);
    EXPECT_EQ(PlanStart(policy, "identity-a", firing, firing, false, Utc()).at, firing + delay);
  }
  EXPECT_GT(delays.size(), 40u);  // spread, not one value
  // Another event of the fleet starts elsewhere in the same firing's spread.
  int differ = 0;
  for (int day = 0; day < 20; ++day) {
    UnixTime const firing = kMonday + day * kDay;
    if (JitterDelay("identity-a", firing, 600) != JitterDelay("identity-b", firing, 600)) ++differ;
  }
  EXPECT_GT(differ, 15);
  EXPECT_EQ(JitterDelay("identity-a", kMonday, 0), 0);
  EXPECT_EQ(JitterDelay("identity-a", kMonday, 1), 0);
}

TEST(RunDecisions, AJitteredFiringAcrossAClockChangeKeepsItsInstantDelay) {
  // DAILY 01:50 in Berlin on 2026-03-29, jitter 30m: the delay is added to
  // the firing's instant, so a start that would read 02:xx lands after the
  // gap on the wall clock, the same distance from the firing as any day.
  Zone berlin;
  std::string error;
  ASSERT_TRUE(Zone::Load("Europe/Berlin", &berlin, &error)) << error;
  RunPolicy policy;
  policy.jitter = 30 * 60;
  UnixTime const firing = 1774745400;  // 2026-03-29 00:50 UTC, 01:50 CET
  Seconds const delay = JitterDelay("nightly", firing, policy.jitter);
  PlannedStart const start = PlanStart(policy, "nightly", firing, firing, false, In(berlin));
  EXPECT_EQ(start.kind, StartKind::kRun);
  EXPECT_EQ(start.at, firing + delay);
  int const wallMinute = In(berlin)(start.at);
  // Before the gap (01:50-01:59 CET) or after it (03:00 CEST on), never in it.
  EXPECT_EQ(wallMinute, delay < 10 * 60 ? 110 + delay / 60 : 180 + (delay - 600) / 60);
  // With a window 01:00-03:30 the start stays inside whichever side of the
  // gap it lands on.
  policy.window = DailyWindow{60, 3 * 60 + 30};
  EXPECT_EQ(PlanStart(policy, "nightly", firing, firing, false, In(berlin)).at, firing + delay);
}

TEST(RunDecisions, CatchUpAfterAWeekOffIsMissedOrRunAtTheNextOpening) {
  RunPolicy policy;
  UnixTime const firing = kMonday + 2 * kHour;  // the last one missed
  UnixTime const back = kMonday + 7 * kDay + 9 * kHour;  // Monday a week later, 09:00
  struct Case {
    std::optional<Seconds> within;
    std::optional<DailyWindow> window;
    StartKind kind;
    UnixTime at;
  };
  for (Case const& c : std::vector<Case>{
           {std::nullopt, std::nullopt, StartKind::kRun, back},  // today's behaviour
           {12 * kHour, std::nullopt, StartKind::kMissed, back},
           {8 * kDay, std::nullopt, StartKind::kRun, back},
           // Caught up, but not in the middle of the working day.
           {std::nullopt, DailyWindow{20 * 60, 23 * 60}, StartKind::kRun, back + 11 * kHour},
           // Too old wins over the window: recorded at once.
           {kDay, DailyWindow{20 * 60, 23 * 60}, StartKind::kMissed, back},
       }) {
    policy.catchUpWithin = c.within;
    policy.window = c.window;
    PlannedStart const start = PlanStart(policy, "weekly", firing, back, true, Utc());
    EXPECT_EQ(start.kind, c.kind);
    EXPECT_EQ(start.at, c.at);
  }
  // A catch-up is not jittered: it is late already.
  policy = RunPolicy();
  policy.jitter = 3600;
  EXPECT_EQ(PlanStart(policy, "weekly", firing, back, true, Utc()).at, back);
}

TEST(RunDecisions, OverlapAndTimeLimit) {
  RunPolicy policy;
  struct Case {
    Overlap overlap;
    bool running;
    int waiting;
    OverlapAction action;
  };
  for (Case const& c : std::vector<Case>{
           {Overlap::kSkip, false, 0, OverlapAction::kStart},
           {Overlap::kSkip, true, 0, OverlapAction::kSkip},
           {Overlap::kQueue, true, 0, OverlapAction::kQueue},
           {Overlap::kQueue, true, 1, OverlapAction::kSkip},  // at most one waits
           {Overlap::kReplace, true, 0, OverlapAction::kReplace},
           {Overlap::kReplace, false, 0, OverlapAction::kStart},
       }) {
    policy.overlap = c.overlap;
    EXPECT_EQ(DecideOverlap(policy, c.running, c.waiting), c.action)
        << OverlapName(c.overlap) << " " << c.running << " " << c.waiting;
  }
  EXPECT_FALSE(StopAt(policy, kMonday));
  policy.timeLimit = 2 * kHour;
  EXPECT_EQ(StopAt(policy, kMonday), kMonday + 2 * kHour);
}

TEST(RunDecisions, OverlapQueueWithRetry) {
  // A run that fails while a firing waits behind it: the queued firing
  // starts at the end, and the retry of the failed one comes after its
  // delay, when the queued run is live; with queue, that retry waits too
  // (one waiting), and a further firing then is skipped.
  RunPolicy policy;
  policy.overlap = Overlap::kQueue;
  policy.retries = 1;
  policy.retryDelay = 600;
  UnixTime const failedAt = kMonday + 3 * kHour;
  EXPECT_EQ(DecideOverlap(policy, true, 0), OverlapAction::kQueue);  // the next firing waits
  std::optional<UnixTime> const retry = RetryAt(policy, 1, AttemptEnd::kFailed, failedAt, Utc());
  ASSERT_TRUE(retry);
  EXPECT_EQ(*retry, failedAt + 600);
  // At the retry the queued firing runs: the retry queues behind it.
  EXPECT_EQ(DecideOverlap(policy, true, 0), OverlapAction::kQueue);
  EXPECT_EQ(DecideOverlap(policy, true, 1), OverlapAction::kSkip);
  // The retry's own failure is the last allowed.
  EXPECT_FALSE(RetryAt(policy, 2, AttemptEnd::kFailed, *retry + 60, Utc()));
}

}  // namespace
}  // namespace kjobs
