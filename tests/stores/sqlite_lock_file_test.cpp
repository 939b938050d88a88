// The SQLite store's section lock file on its own: holders exclude each
// other by section, holds of one holder are counted, a holder that holds
// nothing keeps no file open, and a lock file that cannot be used says so.
#include "stores/sqlite_lock_file_internal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "outside/profile_status.h"
#include "tests/stores/sqlite_test_support.h"

namespace {

using kjobs::detail::SqliteLockFile;

int OpenFiles() {
  int count = 0;
  for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

TEST(SqliteLockFile, HoldersExcludeEachOtherBySection) {
  ScratchDir dir;
  SqliteLockFile locks(dir.File("p.db-lock"), 0600);
  EXPECT_EQ(kProfileOk, locks.Lock(1, "session\ta"));
  EXPECT_EQ(kProfileLocked, locks.Lock(2, "session\ta"));
  EXPECT_EQ(kProfileOk, locks.Lock(2, "session\tb"));
  // A second file object, as another process would have, is refused too.
  SqliteLockFile elsewhere(dir.File("p.db-lock"), 0600);
  EXPECT_EQ(kProfileLocked, elsewhere.Lock(1, "session\tb"));
  locks.Unlock(1, "session\ta");
  EXPECT_EQ(kProfileOk, elsewhere.Lock(1, "session\ta"));
}

TEST(SqliteLockFile, EachHoldIsGivenBackOnItsOwn) {
  ScratchDir dir;
  SqliteLockFile locks(dir.File("p.db-lock"), 0600);
  ASSERT_EQ(kProfileOk, locks.Lock(1, "schedule"));
  ASSERT_EQ(kProfileOk, locks.Lock(1, "schedule"));
  locks.Unlock(1, "schedule");
  EXPECT_EQ(kProfileLocked, locks.Lock(2, "schedule"));
  locks.Unlock(1, "schedule");
  EXPECT_EQ(kProfileOk, locks.Lock(2, "schedule"));
  locks.Unlock(2, "nothing held");  // harmless
  EXPECT_EQ(kProfileLocked, locks.Lock(1, "schedule"));
}

TEST(SqliteLockFile, AHolderThatHoldsNothingKeepsNoFileOpen) {
  ScratchDir dir;
  SqliteLockFile locks(dir.File("p.db-lock"), 0600);
  int const before = OpenFiles();
  ASSERT_EQ(kProfileOk, locks.Lock(1, "a"));
  ASSERT_EQ(kProfileOk, locks.Lock(1, "b"));
  ASSERT_EQ(kProfileOk, locks.Lock(2, "c"));
  EXPECT_EQ(before + 2, OpenFiles());
  locks.Unlock(1, "a");
  EXPECT_EQ(before + 2, OpenFiles());
  locks.Unlock(1, "b");
  locks.Unlock(2, "c");
  EXPECT_EQ(before, OpenFiles());
}

TEST(SqliteLockFile, ALockFileThatCannotBeOpenedIsReported) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("p.db-lock"));
  SqliteLockFile locks(dir.File("p.db-lock"), 0600);
  std::string error;
  EXPECT_FALSE(locks.Check(&error));
  EXPECT_NE(std::string::npos, error.find("p.db-lock")) << error;
  EXPECT_EQ(kProfileIoError, locks.Lock(1, "a"));
}

}  // namespace
