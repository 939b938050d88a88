// The journal's retention over every store: a setting trims the journal at
// once (by count, by age, both; runs by hand apart; running entries and the
// latest firing kept), every later write trims by it, and a stored value
// that does not read is the default.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>

#include "agent/journal.h"
#include "agent/journal_retention.h"
#include "app/journal_retention_edit.h"
#include "tests/app/app_stores.h"

namespace kjobs {
namespace {

// 2026-01-05 12:00:00 UTC.
constexpr UnixTime kNow = 1767614400;
constexpr UnixTime kHour = 3600;

RunEntry Firing(UnixTime scheduled, RunState state = RunState::kSucceeded) {
  RunEntry entry;
  entry.event = 1;
  entry.record.key = EntryKey(scheduled, 1);
  entry.record.scheduled = scheduled;
  entry.record.state = state;
  entry.runId = "run" + std::to_string(scheduled);
  entry.started = scheduled + 1;
  if (state != RunState::kRunning) entry.ended = scheduled + 2;
  return entry;
}

RunEntry ByHand(UnixTime started) {
  RunEntry entry = Firing(started);
  entry.record.manual = true;
  entry.record.key = ManualEntryKey(started, entry.runId);
  return entry;
}

Journal::Options At(UnixTime now) {
  Journal::Options options;
  options.clock = [now] { return now; };
  return options;
}

class JournalRetentionTest : public AppStoreTest {
 protected:
  // The keys event 1 keeps, as "F<hours ago>" for a firing and "H<hours
  // ago>" for a run by hand (whole hours, rounded down).
  std::set<std::string> Kept() {
    Journal journal(store(), false);
    std::vector<RunEntry> entries;
    EventJournal read;
    EXPECT_EQ(journal.Read(1, &read, &entries), kProfileOk);
    std::set<std::string> kept;
    for (RunEntry const& entry : entries) {
      UnixTime const at = entry.record.manual ? entry.started : entry.record.scheduled;
      kept.insert((entry.record.manual ? "H" : "F") + std::to_string((kNow - at) / kHour));
    }
    return kept;
  }
};

TEST_P(JournalRetentionTest, ASettingTrimsAtOnceByCountAgeOrBoth) {
  struct Case {
    char const* name;
    std::size_t keep;
    std::optional<Seconds> maxAge;
    bool oldRunning;  // a run 20 h ago still running
    std::set<std::string> kept;
  } const cases[] = {
      {"the default keeps all", 100, std::nullopt, false,
       {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "H1", "H2", "H3"}},
      {"a count: the newest firings, runs by hand up to it", 2, std::nullopt, false,
       {"F1", "F2", "H1", "H2"}},
      {"an age: nothing older (6 h old is not older)", 100, 6 * kHour, false,
       {"F1", "F2", "F3", "F4", "F5", "F6", "H1", "H2", "H3"}},
      {"both: the tighter of the two", 3, 2 * kHour, false, {"F1", "F2", "H1"}},
      {"an age all are past: the latest firing stays", 100, 10 * 60, false, {"F1"}},
      {"a running entry stays past both", 1, 10 * 60, true, {"F1", "F20"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a store of its own.
    std::string const folder = scratch_->path() + "/" + std::to_string(&c - cases);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    store_ = GetParam().make(folder);
    ASSERT_NE(store(), nullptr);
    Journal writer(store(), At(kNow));
    std::unique_ptr<Journal::Claim> claim;
    if (c.oldRunning) {
      RunEntry const running = Firing(kNow - 20 * kHour, RunState::kRunning);
      ASSERT_EQ(writer.TakeClaim(1, running.record.key, &claim), kProfileOk);
      ASSERT_EQ(writer.RecordStart(*claim, running), kProfileOk);
    }
    // Firings hourly from 8 h ago, runs by hand half past the hour.
    for (UnixTime hours = 8; hours >= 1; --hours) {
      ASSERT_EQ(writer.RecordOnly(Firing(kNow - hours * kHour)), kProfileOk);
      if (hours <= 3) {
        ASSERT_EQ(writer.RecordOnly(ByHand(kNow - hours * kHour - kHour / 2)), kProfileOk);
      }
    }
    std::size_t const before = Kept().size();
    JournalRetention retention;
    retention.keep = c.keep;
    retention.maxAge = c.maxAge;
    std::size_t removed = 0;
    ASSERT_TRUE(SetRetention(store(), retention, kNow, &removed).ok());
    EXPECT_EQ(Kept(), c.kept);
    EXPECT_EQ(removed, before - c.kept.size());
    JournalRetention read;
    ASSERT_TRUE(ReadRetention(store(), &read).ok());
    EXPECT_EQ(read, retention);
  }
}

TEST_P(JournalRetentionTest, EveryLaterWriteTrimsByTheSetting) {
  JournalRetention retention;
  retention.keep = 3;
  retention.maxAge = 4 * kHour;
  std::size_t removed = 0;
  ASSERT_TRUE(SetRetention(store(), retention, kNow, &removed).ok());
  EXPECT_EQ(removed, 0u);
  // An agent's journal writing two hours from now: the age leaves four
  // firings, the count three of them; a run by hand written past the age
  // goes at its own write.
  Journal agent(store(), At(kNow + 2 * kHour));
  for (UnixTime hours = -8; hours <= 1; ++hours) {
    ASSERT_EQ(agent.RecordOnly(Firing(kNow + hours * kHour)), kProfileOk);
  }
  ASSERT_EQ(agent.RecordOnly(ByHand(kNow - 5 * kHour)), kProfileOk);
  EXPECT_EQ(Kept(), (std::set<std::string>{"F-1", "F0", "F1"}));
}

TEST_P(JournalRetentionTest, AStoredValueThatDoesNotReadIsTheDefault) {
  for (char const* keep : {"0", "-3", "many", "100001"}) {
    for (char const* age : {"59", "x", "99999999999"}) {
      SCOPED_TRACE(std::string(keep) + " " + age);
      unsigned long context = 0;
      store()->GetContext(&context);
      ASSERT_EQ(store()->PutString("kjobs\tJournal Retention", "Keep", keep, context), kProfileOk);
      ASSERT_EQ(store()->PutString("kjobs\tJournal Retention", "Max Age", age, context),
                kProfileOk);
      ASSERT_EQ(store()->Flush(), kProfileOk);
      JournalRetention read;
      read.keep = 7;
      ASSERT_TRUE(ReadRetention(store(), &read).ok());
      EXPECT_EQ(read, JournalRetention());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, JournalRetentionTest, ::testing::ValuesIn(AllStores()),
                         [](::testing::TestParamInfo<AppStore> const& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace kjobs
