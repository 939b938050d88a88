// Waiting for a lock another writer holds: refused at once by default,
// granted once the holder lets go within --wait (or KJOBS_LOCK_WAIT), and
// refused with 75 and nothing written when the wait runs out.
#include <gtest/gtest.h>
#include <sysexits.h>

#include <chrono>
#include <future>
#include <thread>

#include <unistd.h>

#include "stores/sqlite_profile.h"
#include "tests/cli/cli_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

class CliLockWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cli_.Run({"new", "Weekly", "--op", "backup"}).code, 0);
    std::string error;
    other_ = QSqliteProfile::Open(cli_.profile(), {}, &error);
    ASSERT_NE(other_, nullptr) << error;
    other_->GetContext(&context_);
  }

  void Hold(char const* section) { ASSERT_EQ(other_->LockSection(section, context_), kProfileOk); }
  void Release(char const* section) {
    QProfileTime stamp;
    other_->UnlockSection(section, &stamp, context_);
  }

  static std::vector<std::string> AddEvent() {
    return {"event", "add", "--session", "Weekly", "--when", "DAILY 10:00"};
  }
  std::size_t EventCount() const { return cli_.Run({"events", "--json"}).Json().size(); }

  CliRunner cli_;
  std::unique_ptr<QSqliteProfile> other_;
  unsigned long context_ = 0;
};

TEST_F(CliLockWaitTest, AWaitOutlastsAHolderThatLetsGoAfterASecond) {
  Hold("Schedule");
  Hold("Session\tWeekly");
  std::string const before = cli_.Run({"dump"}).out;

  // Without a wait, and with one too short, the lock is refused.
  RunResult refused = cli_.Run(AddEvent());
  EXPECT_EQ(refused.code, EX_TEMPFAIL) << refused.err;
  std::vector<std::string> shortWait = {"--wait", "0.3"};
  for (std::string const& arg : AddEvent()) shortWait.push_back(arg);
  Clock::time_point const start = Clock::now();
  refused = cli_.Run(shortWait);
  EXPECT_EQ(refused.code, EX_TEMPFAIL) << refused.err;
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_NE(refused.err.find("locked"), std::string::npos) << refused.err;
  // The refusal names the process that holds the lock: this test.
  EXPECT_NE(refused.err.find("locks held by process " + std::to_string(getpid()) + " ("),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(cli_.Run({"dump"}).out, before);

  // The holder lets go after a second; the waiting writers get the lock.
  // The second counts from before the holder starts, so that a slow start of
  // the writers cannot make their wait look short.
  Clock::time_point const held = Clock::now();
  std::thread holder([this] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Release("Schedule");
    Release("Session\tWeekly");
  });
  std::vector<std::string> longWait = {"--wait", "10"};
  for (std::string const& arg : AddEvent()) longWait.push_back(arg);
  auto byOption = std::async(std::launch::async, [&] { return cli_.Run(longWait); });
  auto bySetting = std::async(std::launch::async, [&] {
    return cli_.RunBare({"--profile", cli_.profile(), "set", "Weekly", "hidden=yes"},
                        {{"KJOBS_LOCK_WAIT", "10"}});
  });
  RunResult const added = byOption.get();
  RunResult const set = bySetting.get();
  holder.join();
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_GE(Clock::now() - held, std::chrono::seconds(1));
  EXPECT_EQ(EventCount(), 1u);
  EXPECT_EQ(cli_.Run({"show", "Weekly", "--json"}).Json()["session"]["hidden"], true);
}

// Twenty writers of the schedule at once, each waiting: every one is granted
// the lock in turn and every event is stored.
TEST_F(CliLockWaitTest, WritersThatWaitAllGetTheirTurn) {
  std::vector<std::string> command = {"--wait", "30"};
  for (std::string const& arg : AddEvent()) command.push_back(arg);
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < 20; ++i) {
    runs.push_back(std::async(std::launch::async, [&] { return cli_.Run(command); }));
  }
  for (auto& run : runs) {
    RunResult const result = run.get();
    EXPECT_EQ(result.code, 0) << result.err;
  }
  EXPECT_EQ(EventCount(), 20u);
}

}  // namespace
