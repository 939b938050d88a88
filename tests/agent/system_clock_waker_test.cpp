// The system's waker's watch of a SQLite profile (agent/system_clock_waker.h),
// against the real kernel: the profile and its write-ahead log wake it, the
// other files of its folder do not.
#include "agent/system_clock_waker.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class SystemClockWakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char const* root = std::getenv("KJOBS_TEST_TMPDIR");
    std::string base = root != nullptr && *root != '\0' ? root : "/tmp";
    mkdir(base.c_str(), 0755);  // shared: the tests run as nobody pass through it
    std::string pattern = base + "/system-waker-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::string const command = "rm -rf '" + folder_ + "'";
    [[maybe_unused]] int const removed = std::system(command.c_str());
  }
  std::string folder_;
};

TEST_F(SystemClockWakerTest, TheWatchSeesTheProfileAndItsWriteAheadLogOnly) {
  std::string const profile = folder_ + "/profile.db";
  kjobs::ProfileWatch watch;
  ASSERT_TRUE(watch.Open(profile));
  struct Case {
    char const* file;
    bool seen;
  } const cases[] = {{"profile.db", true},
                     {"profile.db-wal", true},
                     {"profile.db-shm", false},
                     {"other.db", false},
                     {"profile.db-journal", false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.file);
    std::ofstream(folder_ + "/" + c.file, std::ios::app) << "x";
    pollfd watched = {watch.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&watched, 1, 5000), 1);
    EXPECT_EQ(watch.Changed(), c.seen);
  }
}

}  // namespace
