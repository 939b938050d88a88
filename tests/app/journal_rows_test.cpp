// The status and history rows over every store: the order of the rows, what
// makes a row need a look, and the journal's entries newest first.
#include <gtest/gtest.h>

#include "app/event_edits.h"
#include "app/journal_rows.h"
#include "app/session_edits.h"
#include "tests/app/app_stores.h"

namespace kjobs {
namespace {

// 2026-01-05 12:00:00 UTC.
constexpr UnixTime kNow = 1767614400;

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

INSTANTIATE_TEST_SUITE_P(Stores, JournalRowsTest, ::testing::ValuesIn(AllStores()),
                         [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace kjobs
