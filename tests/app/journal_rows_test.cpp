// The status and history rows over every store: the order of the rows, what
// makes a row need a look, and the journal's entries newest first.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "app/event_edits.h"
#include "app/journal_rows.h"
#include "app/run_control_edits.h"
#include "app/session_edits.h"
#include "stores/forwarding_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/app/app_stores.h"

namespace kjobs {
namespace {

// 2026-01-05 12:00:00 UTC.
constexpr UnixTime kNow = 1767614400;

// The reference reader: the same store with every value read on its own (a
// call that is no read comes before each), so that no read is answered from
// a read unit of the store.
class ValueByValue : public ForwardingProfile {
 public:
  using ForwardingProfile::ForwardingProfile;
  unsigned long GetString(QString const& section, QString const& key, QString* value,
                          unsigned long context) override {
    target()->Flush();
    return ForwardingProfile::GetString(section, key, value, context);
  }
  unsigned long GetLong(QString const& section, QString const& key, long* value,
                        unsigned int radix, unsigned long context) override {
    target()->Flush();
    return ForwardingProfile::GetLong(section, key, value, radix, context);
  }
};

std::vector<std::string> Described(std::vector<LeftOut> const& leftOut) {
  std::vector<std::string> named;
  for (LeftOut const& one : leftOut) named.push_back(std::to_string(one.event) + " " + one.entry);
  return named;
}

// Every field of an entry.
std::string Described(RunEntry const& entry) {
  std::string text = std::to_string(entry.event) + " " + entry.record.key + " " +
                     RunStateName(entry.record.state) + " " + std::to_string(entry.started) + " " +
                     entry.runId + " " + std::to_string(entry.exitStatus) + " " + entry.output;
  for (long long const number :
       {static_cast<long long>(entry.record.scheduled), static_cast<long long>(entry.record.attempt),
        static_cast<long long>(entry.record.manual), static_cast<long long>(entry.catchUp),
        static_cast<long long>(entry.missed), static_cast<long long>(entry.ended),
        static_cast<long long>(entry.signal), static_cast<long long>(entry.durationMs),
        entry.filesNew, entry.filesTotal, entry.bytesNew, entry.bytesTotal}) {
    text += " " + std::to_string(number);
  }
  return text + " " + entry.machine + " [" + entry.reason + "] [" + entry.snapshot + "]";
}

class JournalRowsTest : public AppStoreTest {
 protected:
  void SetUp() override {
    AppStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    MakeSession("A");
    MakeSession("B");
    MakeEvent({"A"}, {"DAILY 20:00:00"});  // 1: fires last of the active ones
    MakeEvent({"B"}, {"DAILY 13:00:00"});  // 2: next, its last run failed
    MakeEvent({"A"}, {"DAILY 14:00:00"});  // 3: inactive
    MakeEvent({"B"}, {"DAILY 15:00:00"});  // 4: names a session deleted below
    EventEditResult result;
    EventChange off;
    off.active = false;
    ASSERT_TRUE(ChangeEvent(store(), 3, off, &result).ok());
  }

  void Record(unsigned long event, RunState state, UnixTime started, char const* key) {
    RunEntry entry;
    entry.event = event;
    entry.record.key = key;
    entry.record.scheduled = started;
    entry.record.state = state;
    entry.started = state == RunState::kMissed ? 0 : started;
    entry.ended = entry.started;
    Journal journal(store(), false);
    ASSERT_EQ(journal.RecordOnly(entry), kProfileOk);
  }
};

// The run policy in a row: the planned start of a jittered or windowed
// next firing, and the retry a failed run is owed while it is to come.
TEST_P(JournalRowsTest, ARowShowsThePlannedStartAndTheRetryOwed) {
  EventEditResult result;
  EventChange change;
  change.policy.retries = 3;
  change.policy.retryDelay = 600;
  change.policy.window = DailyWindow{13 * 60 + 30, 14 * 60};
  ASSERT_TRUE(ChangeEvent(store(), 2, change, &result).ok());
  Record(2, RunState::kFailed, kNow - 60, "20260105T115900Z");
  std::vector<StatusRow> rows;
  ASSERT_TRUE(ReadStatus(store(), AgentZone(), kNow, &rows).ok());
  auto row = [&rows](unsigned long event) {
    for (StatusRow const& one : rows) {
      if (one.event == event) return one;
    }
    return StatusRow();
  };
  // Failed at 11:59 (its end): the retry waits for the window, 13:30.
  EXPECT_EQ(row(2).retry, 1);
  EXPECT_EQ(row(2).retryAt, std::optional<UnixTime>(kNow + 5400));
  EXPECT_EQ(row(2).next, std::optional<UnixTime>(kNow + 3600));
  EXPECT_EQ(row(2).plannedStart, std::optional<UnixTime>(kNow + 5400));
  EXPECT_FALSE(row(1).plannedStart);
  EXPECT_FALSE(row(1).retryAt);

  // A retry due long ago that never ran was forgotten: none is owed.
  rows.clear();
  ASSERT_TRUE(ReadStatus(store(), AgentZone(), kNow + 2 * 86400, &rows).ok());
  EXPECT_FALSE(row(2).retryAt);
}

// A time limit's end reads as timed out, recorded so or, by an older agent,
// as failed with its reason: a failure that needs a look and is retried.
// And what the run controls do to a row's next start.
TEST_P(JournalRowsTest, TimedOutRunsOldAndNewAndTheRunControlsOfARow) {
  EventEditResult edited;
  EventChange change;
  change.policy.retries = 1;
  for (unsigned long const event : {1ul, 2ul}) ASSERT_TRUE(ChangeEvent(store(), event, change, &edited).ok());
  auto record = [&](unsigned long event, RunState state, std::string const& reason) {
    RunEntry entry;
    entry.event = event;
    entry.record.key = "20260105T115000Z";
    entry.record.scheduled = kNow - 600;
    entry.record.state = state;
    entry.started = kNow - 600;
    entry.ended = kNow - 60;
    entry.reason = reason;
    Journal journal(store(), false);
    ASSERT_EQ(journal.RecordOnly(entry), kProfileOk);
  };
  record(1, RunState::kTimedOut, "timed out: ran longer than its time limit of 9m");
  record(2, RunState::kFailed, "timed out: ran longer than its time limit of 9m");
  RunControlResult controlled;
  ASSERT_TRUE(SkipFiring(store(), AgentZone(), 1, std::nullopt, kNow, &controlled).ok());
  Postponement later;
  later.by = 1800;
  ASSERT_TRUE(PostponeFiring(store(), AgentZone(), 2, later, kNow, &controlled).ok());
  ASSERT_TRUE(PauseEvent(store(), kAllEvents, std::nullopt, "move", kNow, &controlled).ok());
  std::vector<StatusRow> rows;
  ASSERT_TRUE(ReadStatus(store(), AgentZone(), kNow, &rows).ok());
  std::map<unsigned long, StatusRow> byEvent;
  for (StatusRow const& row : rows) byEvent[row.event] = row;
  for (unsigned long const event : {1ul, 2ul}) {
    SCOPED_TRACE(event);
    EXPECT_TRUE(byEvent[event].timedOut);
    EXPECT_TRUE(byEvent[event].attention);
    EXPECT_EQ(byEvent[event].retry, 1);
    ASSERT_TRUE(byEvent[event].allPause);
    EXPECT_EQ(byEvent[event].allPause->reason, "move");
  }
  EXPECT_TRUE(byEvent[1].nextSkipped);
  EXPECT_FALSE(byEvent[2].nextSkipped);
  EXPECT_EQ(byEvent[2].postponedFiring, byEvent[2].next);
  EXPECT_EQ(byEvent[2].postponedStart, std::optional<UnixTime>(*byEvent[2].next + 1800));
}

TEST_P(JournalRowsTest, RowsComeInTheOrderOfTheirNextFiringAndSayWhatNeedsALook) {
  Record(2, RunState::kSucceeded, kNow - 7200, "first");
  Record(2, RunState::kFailed, kNow - 3600, "second");
  std::vector<unsigned long> naming;
  ASSERT_TRUE(DeleteSession(store(), "B", true, &naming).ok());
  MakeSession("B2");  // nothing names it
  std::vector<StatusRow> rows;
  ASSERT_TRUE(ReadStatus(store(), AgentZone(), kNow, &rows).ok());
  ASSERT_EQ(rows.size(), 4u);
  struct Expected {
    unsigned long event;
    std::optional<UnixTime> next;
    bool attention;
  };
  Expected const kRows[] = {
      {2, kNow + 3600, true},      // its last run failed, and B is gone
      {4, kNow + 3 * 3600, true},  // B is gone
      {1, kNow + 8 * 3600, false},
      {3, std::nullopt, false},  // inactive: no next firing
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].event, kRows[i].event);
    EXPECT_EQ(rows[i].next, kRows[i].next);
    EXPECT_EQ(rows[i].attention, kRows[i].attention);
  }
  ASSERT_TRUE(rows[0].last);
  EXPECT_EQ(rows[0].last->record.state, RunState::kFailed);
  EXPECT_EQ(rows[0].missingSessions, (std::vector<std::string>{"B"}));
  EXPECT_FALSE(rows[2].last);
}

TEST_P(JournalRowsTest, HistoryIsNewestFirstAndKeepsToItsEventAndSince) {
  Record(1, RunState::kSucceeded, kNow - 300, "a");
  Record(2, RunState::kMissed, kNow - 200, "b");
  Record(1, RunState::kFailed, kNow - 100, "c");
  struct Case {
    unsigned long event;
    std::optional<UnixTime> since;
    std::vector<std::string> keys;
  };
  Case const kCases[] = {
      {0, std::nullopt, {"c", "b", "a"}},
      {1, std::nullopt, {"c", "a"}},
      {0, kNow - 200, {"c", "b"}},
      {9, std::nullopt, {}},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.event);
    std::vector<RunEntry> entries;
    ASSERT_TRUE(ReadHistory(store(), c.event, c.since, &entries).ok());
    std::vector<std::string> keys;
    for (RunEntry const& entry : entries) keys.push_back(entry.record.key);
    EXPECT_EQ(keys, c.keys);
  }
}

TEST_P(JournalRowsTest, ReadsGiveWhatAReadOfEveryValueOnItsOwnGives) {
  for (int i = 0; i < 12; ++i) {
    Record(2, i % 3 == 0 ? RunState::kFailed : RunState::kSucceeded, kNow - 86400 + 3600 * i,
           ("k" + std::to_string(10 + i)).c_str());
  }
  Record(1, RunState::kSucceeded, kNow - 900, "done");
  Record(1, RunState::kRunning, kNow - 600, "left");  // its agent is gone
  // One entry another machine wrote badly, one beside it well.
  unsigned long context = 0;
  store()->GetContext(&context);
  std::string const bad = Journal::EntrySection(4, "bad");
  ASSERT_EQ(store()->PutString(bad, "State", "succeeded", context), kProfileOk);
  ASSERT_EQ(store()->PutString(bad, "Started", "soon", context), kProfileOk);
  ASSERT_EQ(store()->Flush(), kProfileOk);
  Record(4, RunState::kMissed, kNow - 300, "good");

  ValueByValue reference(store());
  std::vector<StatusRow> rows;
  std::vector<StatusRow> expected;
  std::vector<LeftOut> leftOut;
  std::vector<LeftOut> expectedLeftOut;
  ASSERT_TRUE(ReadStatus(store(), AgentZone(), kNow, &rows, &leftOut).ok());
  ASSERT_TRUE(ReadStatus(&reference, AgentZone(), kNow, &expected, &expectedLeftOut).ok());
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].event, expected[i].event);
    EXPECT_EQ(rows[i].next, expected[i].next);
    EXPECT_EQ(rows[i].missed, expected[i].missed);
    EXPECT_EQ(rows[i].attention, expected[i].attention);
    ASSERT_EQ(rows[i].last.has_value(), expected[i].last.has_value());
    if (rows[i].last) {
      EXPECT_EQ(Described(*rows[i].last), Described(*expected[i].last));
    }
  }
  EXPECT_EQ(Described(leftOut), Described(expectedLeftOut));
  EXPECT_EQ(Described(leftOut), (std::vector<std::string>{"4 entry bad: Started is not a number"}));
  for (StatusRow const& row : rows) {
    if (row.event == 1) {
      ASSERT_TRUE(row.last);
      EXPECT_EQ(row.last->record.state, RunState::kInterrupted);
    }
  }

  std::vector<RunEntry> entries;
  std::vector<RunEntry> expectedEntries;
  leftOut.clear();
  expectedLeftOut.clear();
  ASSERT_TRUE(ReadHistory(store(), 0, std::nullopt, &entries, &leftOut).ok());
  ASSERT_TRUE(ReadHistory(&reference, 0, std::nullopt, &expectedEntries, &expectedLeftOut).ok());
  std::vector<std::string> got;
  std::vector<std::string> want;
  for (RunEntry const& entry : entries) got.push_back(Described(entry));
  for (RunEntry const& entry : expectedEntries) want.push_back(Described(entry));
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 15u);
  EXPECT_EQ(Described(leftOut), Described(expectedLeftOut));
}

// The reference of the readers' fast paths: every entry read in full key by
// key (through a plain forwarding store, which no reader knows a faster
// read of), the latest of each kind and the history's order found from all
// of them.
struct ReferenceRead {
  std::vector<RunRecord> runs;       // of one event, as the planner is given them
  std::optional<RunEntry> last;
  std::optional<RunEntry> lastSuccess;
};

ReferenceRead ReadReference(QProfile* store, unsigned long event) {
  ForwardingProfile plain(store);
  Journal journal(&plain, false);
  ReferenceRead read;
  EventJournal ran;
  std::vector<RunEntry> entries;
  EXPECT_EQ(journal.Read(event, &ran, &entries), kProfileOk);
  read.runs = ran.runs;
  for (RunEntry const& entry : entries) {
    if (!read.last || EntryMoment(entry) >= EntryMoment(*read.last)) read.last = entry;
    if (entry.record.state == RunState::kSucceeded &&
        (!read.lastSuccess || EntryMoment(entry) >= EntryMoment(*read.lastSuccess))) {
      read.lastSuccess = entry;
    }
  }
  return read;
}

std::vector<std::string> ReferenceHistory(QProfile* store, std::optional<UnixTime> since) {
  ForwardingProfile plain(store);
  Journal journal(&plain, false);
  std::vector<unsigned long> numbers;
  EXPECT_EQ(journal.Events(&numbers), kProfileOk);
  std::vector<RunEntry> all;
  for (unsigned long const number : numbers) {
    EventJournal ran;
    std::vector<RunEntry> some;
    EXPECT_EQ(journal.Read(number, &ran, &some), kProfileOk);
    for (RunEntry& entry : some) {
      if (!since || EntryMoment(entry) >= *since) all.push_back(std::move(entry));
    }
  }
  std::reverse(all.begin(), all.end());
  std::stable_sort(all.begin(), all.end(), [](RunEntry const& a, RunEntry const& b) {
    return EntryMoment(a) > EntryMoment(b);
  });
  std::vector<std::string> described;
  for (RunEntry const& entry : all) described.push_back(Described(entry));
  return described;
}

std::string Described(std::vector<RunRecord> const& runs) {
  std::string text;
  for (RunRecord const& run : runs) {
    text += run.key + " " + RunStateName(run.state) + " " + std::to_string(run.scheduled) + " " +
            std::to_string(run.attempt) + (run.manual ? " manual" : "") + "; ";
  }
  return text;
}

// What the planner makes of an event's journal: the latest firing taken,
// the attempts of it with their states, and every running entry.
std::string PlannerView(EventJournal const& journal) {
  std::optional<UnixTime> latest;
  for (RunRecord const& run : journal.runs) {
    if (!run.manual && (!latest || run.scheduled > *latest)) latest = run.scheduled;
  }
  std::vector<std::string> atLatest;
  std::vector<std::string> running;
  for (RunRecord const& run : journal.runs) {
    if (!run.manual && run.scheduled == latest) {
      atLatest.push_back(std::to_string(run.attempt) + " " + RunStateName(run.state));
    }
    if (run.state == RunState::kRunning) running.push_back(run.key);
  }
  std::sort(atLatest.begin(), atLatest.end());
  std::sort(running.begin(), running.end());
  std::string text = "since " + std::to_string(journal.since) + ", taken up to " +
                     (latest ? std::to_string(*latest) : "none") + ":";
  for (std::string const& one : atLatest) text += " " + one;
  text += "; running:";
  for (std::string const& key : running) text += " " + key;
  return text;
}

// Random journals as agents write them (firings, reruns, runs by hand, of
// every state, runs whose agents died and runs that live on, moments
// shared), then values of no use to the planner written badly by another
// machine: the planner's reads (each entry's state, and the planning read
// of the latest firing and the running entries alone), status's latest
// entries and the streamed history give what reading every entry in full
// gives.
TEST_P(JournalRowsTest, FastReadsGiveWhatTheFullReadGivesOnRandomJournals) {
  std::mt19937 random(GetParam().name.size() * 7919u);
  RunState const kStates[] = {RunState::kSucceeded, RunState::kFailed, RunState::kSkipped,
                              RunState::kMissed, RunState::kRunning, RunState::kInterrupted};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    unsigned long context = 0;
    store()->GetContext(&context);
    for (unsigned long event = 1; event <= 4; ++event) {
      store()->DeleteSection(Journal::EventSection(event), context);
    }
    ASSERT_EQ(store()->Flush(), kProfileOk);
    std::vector<std::pair<unsigned long, std::string>> written;
    Journal journal(store(), false);
    std::vector<std::unique_ptr<Journal::Claim>> claims;
    for (unsigned long event = 1; event <= 4; ++event) {
      std::size_t const count = random() % 24;
      for (std::size_t i = 0; i < count; ++i) {
        RunEntry entry;
        entry.event = event;
        // Few distinct instants, so that moments and firings are shared.
        UnixTime const at = kNow - 3600 * static_cast<UnixTime>(random() % 12);
        entry.record.state = kStates[random() % 6];
        entry.record.manual = random() % 5 == 0;
        entry.runId = "r" + std::to_string(round) + "-" + std::to_string(event) + "-" +
                      std::to_string(i);
        bool const notStarted = entry.record.state == RunState::kSkipped ||
                                entry.record.state == RunState::kMissed;
        entry.started = notStarted ? 0 : at + static_cast<UnixTime>(random() % 3) * 1800;
        entry.ended = entry.record.state == RunState::kRunning || random() % 4 == 0
                          ? 0
                          : std::max(entry.started, at) + 60;
        entry.exitStatus = static_cast<int>(random() % 3);
        // The rest of what a run's end records, each now and then.
        if (random() % 2 == 0) entry.output = "out " + entry.runId;
        if (random() % 3 == 0) entry.reason = "why " + entry.runId;
        if (random() % 3 == 0) entry.machine = "host" + std::to_string(random() % 3);
        if (random() % 3 == 0) entry.snapshot = "snap" + std::to_string(random() % 100);
        if (random() % 3 == 0) entry.signal = 15;
        if (random() % 2 == 0) entry.durationMs = static_cast<long>(random() % 100000);
        if (random() % 3 == 0) {
          entry.filesNew = random() % 10;
          entry.filesTotal = 10 + random() % 10;
          entry.bytesNew = random() % 1000;
          entry.bytesTotal = 1000 + random() % 1000;
        }
        entry.catchUp = random() % 4 == 0;
        if (entry.catchUp) entry.missed = 1 + static_cast<long>(random() % 3);
        if (entry.record.manual) {
          entry.started = at;
          entry.record.scheduled = at;
          entry.record.key = ManualEntryKey(at, entry.runId);
        } else {
          entry.record.scheduled = at;
          entry.record.attempt = 1 + static_cast<int>(random() % 3);
          entry.record.key = EntryKey(at, entry.record.attempt);
        }
        if (entry.record.state == RunState::kRunning && random() % 2 == 0) {
          // A run that lives on: its claim held until the round ends.
          std::unique_ptr<Journal::Claim> claim;
          if (journal.TakeClaim(event, entry.record.key, &claim) == kProfileOk &&
              journal.RecordStart(*claim, entry) == kProfileOk) {
            written.emplace_back(event, entry.record.key);
            claims.push_back(std::move(claim));
          }
        } else if (journal.RecordOnly(entry) == kProfileOk) {
          written.emplace_back(event, entry.record.key);
        }
      }
    }
    std::map<unsigned long, std::string> plannerRuns;
    for (unsigned long event = 1; event <= 4; ++event) {
      plannerRuns[event] = Described(ReadReference(store(), event).runs);
    }
    // The agent's planning read: the same latest firing and running entries
    // as every entry read in full, and the same plan at instants around
    // them.
    {
      Journal::Options options;
      options.markInterrupted = false;
      Journal planner(store(), options);
      for (unsigned long event = 1; event <= 4; ++event) {
        SCOPED_TRACE(event);
        EventJournal plan;
        ASSERT_EQ(planner.ReadForPlan(event, &plan), kProfileOk);
        EventJournal reference;
        {
          ForwardingProfile plain(store());
          Journal all(&plain, options);
          std::vector<RunEntry> entries;
          ASSERT_EQ(all.Read(event, &reference, &entries), kProfileOk);
        }
        EXPECT_EQ(PlannerView(plan), PlannerView(reference));
        PlannedEvent planned;
        planned.number = event;
        planned.identity = reference.identity;
        planned.rule = reference.rule;
        planned.nextFiring = [](UnixTime after) -> std::optional<UnixTime> {
          return (after / 1800 + 1) * 1800;
        };
        for (UnixTime const now : {kNow - 3600 * 6, kNow, kNow + 1000, kNow + 86400}) {
          EventPlan const want = PlanEvent(planned, reference, now, PlanOptions());
          EventPlan const got = PlanEvent(planned, plan, now, PlanOptions());
          ASSERT_EQ(got.actions.size(), want.actions.size());
          for (std::size_t i = 0; i < got.actions.size(); ++i) {
            EXPECT_EQ(got.actions[i].key, want.actions[i].key);
            EXPECT_EQ(got.actions[i].kind, want.actions[i].kind);
            EXPECT_EQ(got.actions[i].missed, want.actions[i].missed);
          }
          EXPECT_EQ(got.wake, want.wake);
          EXPECT_EQ(got.renew, want.renew);
        }
        // A running entry the fast read would not find is caught: its mark
        // taken away, a file's planning read no longer sees one older than
        // the latest firing (or one by hand).
        UnixTime latest = 0;
        for (RunRecord const& run : reference.runs) {
          if (!run.manual) latest = std::max(latest, run.scheduled);
        }
        auto const live = std::find_if(reference.runs.begin(), reference.runs.end(),
                                       [latest](RunRecord const& run) {
                                         return run.state == RunState::kRunning &&
                                                (run.manual || run.scheduled < latest);
                                       });
        if (dynamic_cast<QSqliteProfile*>(store()) != nullptr && live != reference.runs.end()) {
          std::string const mark = "Running " + live->key;
          QString kept;
          ASSERT_EQ(store()->GetString(Journal::EventSection(event), mark, &kept, context),
                    kProfileOk);
          ASSERT_EQ(store()->DeleteKey(Journal::EventSection(event), mark, context), kProfileOk);
          ASSERT_EQ(store()->Flush(), kProfileOk);
          EventJournal blind;
          ASSERT_EQ(planner.ReadForPlan(event, &blind), kProfileOk);
          EXPECT_NE(PlannerView(blind), PlannerView(reference));
          ASSERT_EQ(store()->PutString(Journal::EventSection(event), mark, kept, context),
                    kProfileOk);
          ASSERT_EQ(store()->Flush(), kProfileOk);
        }
      }
    }
    for (auto const& [event, key] : written) {
      if (random() % 6 != 0) continue;
      char const* const field = random() % 2 == 0 ? "Exit Status" : "Duration Ms";
      ASSERT_EQ(store()->PutString(Journal::EntrySection(event, key), field, "x", context),
                kProfileOk);
    }
    ASSERT_EQ(store()->Flush(), kProfileOk);

    std::vector<StatusRow> rows;
    std::vector<LeftOut> leftOut;
    ASSERT_TRUE(ReadStatus(store(), AgentZone(), kNow, &rows, &leftOut).ok());
    for (StatusRow const& row : rows) {
      SCOPED_TRACE(row.event);
      // The planner's read (what an agent reads of each entry).
      Journal::Options options;
      options.markInterrupted = false;
      Journal planner(store(), options);
      EventJournal brief;
      ASSERT_EQ(planner.Read(row.event, &brief, nullptr), kProfileOk);
      EXPECT_EQ(Described(brief.runs), plannerRuns[row.event]);
      ReferenceRead const expected = ReadReference(store(), row.event);
      ASSERT_EQ(row.last.has_value(), expected.last.has_value());
      if (row.last) {
        EXPECT_EQ(Described(*row.last), Described(*expected.last));
      }
      ASSERT_EQ(row.lastSuccess.has_value(), expected.lastSuccess.has_value());
      if (row.lastSuccess) {
        EXPECT_EQ(Described(*row.lastSuccess), Described(*expected.lastSuccess));
      }
      // The full read of the store itself (on SQLite every entry's keys at
      // once) against the one key by key.
      EventJournal full;
      std::vector<RunEntry> entries;
      ASSERT_EQ(planner.Read(row.event, &full, &entries), kProfileOk);
      std::vector<std::string> got;
      for (RunEntry const& entry : entries) got.push_back(Described(entry));
      std::vector<std::string> want;
      ForwardingProfile plain(store());
      Journal reference(&plain, options);
      EventJournal plainFull;
      std::vector<RunEntry> plainEntries;
      ASSERT_EQ(reference.Read(row.event, &plainFull, &plainEntries), kProfileOk);
      for (RunEntry const& entry : plainEntries) want.push_back(Described(entry));
      EXPECT_EQ(got, want);
      EXPECT_EQ(full.unreadable, plainFull.unreadable);
    }
    for (std::optional<UnixTime> const since : {std::optional<UnixTime>(),
                                                std::optional<UnixTime>(kNow - 3600 * 5)}) {
      std::vector<std::string> streamed;
      ASSERT_TRUE(ReadHistory(store(), 0, since,
                              [&streamed](RunEntry&& entry) {
                                streamed.push_back(Described(entry));
                                return true;
                              })
                      .ok());
      EXPECT_EQ(streamed, ReferenceHistory(store(), since));
    }
  }
}

// The next firing's mark: a rule's wall time that the spring change skips
// fires at 03:00 marked as moved, one the autumn change repeats at the first
// of the two, marked; an event that fires at 03:00 by a rule of its own as
// well is not moved, and a firing away from a change has no mark.
TEST_P(JournalRowsTest, TheNextFiringSaysHowAClockChangeMeetsIt) {
  unsigned long const half = MakeEvent({"A"}, {"DAILY 02:30:00"});
  unsigned long const both = MakeEvent({"A"}, {"DAILY 02:30:00", "DAILY 03:00:00"});
  unsigned long const late = MakeEvent({"A"}, {"DAILY 03:00:00"});
  AgentZone berlin;
  std::string error;
  ASSERT_TRUE(AgentZone::Resolve("Europe/Berlin", store(), &berlin, &error)) << error;
  struct Case {
    char const* day;
    UnixTime now;  // noon UTC the day before the change
    WallMark half, both, late;
  };
  Case const cases[] = {
      {"spring", 1774699200, WallMark::kGap, WallMark::kNone, WallMark::kNone},
      {"autumn", 1792843200, WallMark::kFold, WallMark::kFold, WallMark::kNone},
      {"plain", kNow, WallMark::kNone, WallMark::kNone, WallMark::kNone},
  };
  for (Case const& c : cases) {
    std::vector<StatusRow> rows;
    ASSERT_TRUE(ReadStatus(store(), berlin, c.now, &rows).ok());
    auto mark = [&rows](unsigned long event) {
      for (StatusRow const& row : rows) {
        if (row.event == event) return row.nextMark;
      }
      ADD_FAILURE() << "no row of event " << event;
      return WallMark::kNone;
    };
    EXPECT_EQ(mark(half), c.half) << c.day;
    EXPECT_EQ(mark(both), c.both) << c.day;
    EXPECT_EQ(mark(late), c.late) << c.day;
    EXPECT_EQ(mark(1), WallMark::kNone) << c.day;  // DAILY 20:00
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, JournalRowsTest, ::testing::ValuesIn(AllStores()),
                         [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace kjobs
