// The store transaction over a recording store: the library's Flushes wait
// for the one Commit, every caller shares the one context, and a failed
// write or read is kept: a write failure stops every later write and is
// what Commit reports.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/session_bundle.h"
#include "app/store_transaction.h"
#include "session/session_finder.h"
#include "tests/support/recording_profile.h"

namespace kjobs {
namespace {

std::size_t Count(std::vector<std::string> const& lines, std::string const& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(StoreTransactionTest, TheLibrarysFlushesWaitForTheOneCommit) {
  RecordingProfile store;
  {
    StoreTransaction through(&store);
    ASSERT_TRUE(through.Lock("Session\tA", AppSubject::kSession, "A").ok());
    SessionBundle bundle(&through);
    bundle.session.ChangeName("A");
    ASSERT_EQ(bundle.session.Save(1), 1);  // locks again, as the same holder
    QSessionFinder finder(&through);
    ASSERT_EQ(finder.RenameSession("A", "B"), kProfileOk);
    EXPECT_EQ(Count(store.calls(), "Flush()"), 0u);
    EXPECT_TRUE(through.Wrote());
    EXPECT_EQ(through.Commit(), kProfileOk);
    EXPECT_EQ(Count(store.calls(), "Flush()"), 1u);
  }
  // One context for every caller; the transaction's lock released at its end.
  std::vector<unsigned long> contexts;
  for (RecordingProfile::Record const& r : store.records()) {
    if (r.op != "Flush" && r.op != "GetContext") contexts.push_back(r.context);
  }
  ASSERT_FALSE(contexts.empty());
  EXPECT_TRUE(std::all_of(contexts.begin(), contexts.end(),
                          [&](unsigned long c) { return c == contexts.front(); }));
  EXPECT_EQ(Count(store.calls(), R"(UnlockSection("Session\tA"))"), 2u);
}

TEST(StoreTransactionTest, AFailedWriteStopsTheRestAndIsWhatCommitReports) {
  RecordingProfile store;
  store.AddFault({"PutLong", kProfileFull, 2});
  StoreTransaction through(&store);
  SessionBundle bundle(&through);
  bundle.session.ChangeName("A");
  bundle.session.Save(1);
  EXPECT_EQ(through.WriteFailure(), kProfileFull);
  // After the failed write, nothing more of the save reached the store.
  std::vector<std::string> writes;
  bool failed = false;
  std::size_t after = 0;
  for (RecordingProfile::Record const& r : store.records()) {
    bool const write = r.op.rfind("Put", 0) == 0 || r.op.rfind("Delete", 0) == 0;
    if (failed && write) ++after;
    if (r.injected) failed = true;
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(after, 0u);
  EXPECT_EQ(through.Commit(), kProfileFull);
  EXPECT_EQ(through.WriteFailure(), kProfileOk);  // the next transaction starts clean
}

TEST(StoreTransactionTest, OnlyAReadThatFailedIsKept) {
  struct Case {
    unsigned long status;
    unsigned long kept;
  };
  Case const kCases[] = {
      {kProfileNotFound, kProfileOk},
      {kProfileBadValue, kProfileOk},
      {kProfileIoError, kProfileIoError},
      {kProfileConnectionLost, kProfileConnectionLost},
  };
  for (Case const& c : kCases) {
    RecordingProfile store;
    store.AddFault({"GetString", c.status});
    StoreTransaction through(&store);
    QString value;
    EXPECT_EQ(through.GetString("S", "K", &value, through.context()), c.status);
    EXPECT_EQ(through.ReadFailure(), c.kept) << c.status;
    EXPECT_FALSE(through.Wrote());
    EXPECT_EQ(through.Commit(), kProfileOk);  // nothing written: nothing to commit
    EXPECT_EQ(Count(store.calls(), "Flush()"), 0u);
  }
}

}  // namespace
}  // namespace kjobs
