// The SQLite store's section lock file on its own: holders exclude each
// other by section, holds of one holder are counted, a holder that holds
// nothing keeps no file open, a lock handed from holder to holder is never
// let go on the way, and a lock file that cannot be used says so.
#include "stores/sqlite_lock_file_internal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "outside/profile_status.h"
#include "tests/stores/sqlite_test_support.h"

namespace {

using kjobs::detail::SectionLockOffset;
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

// The byte stays locked on the first holder's description while the second
// holds it; nobody else, in this object or another, gets it meanwhile, and
// the description closes once the last holder lets go.
TEST(SqliteLockFile, AHandedOverLockIsNeverFreeUntilItsLastHolderLetsGo) {
  ScratchDir dir;
  std::string const file = dir.File("p.db-lock");
  SqliteLockFile locks(file, 0600);
  SqliteLockFile elsewhere(file, 0600);
  LockByteWatch watch(file, SectionLockOffset("session\ta"));
  int const before = OpenFiles();
  ASSERT_EQ(kProfileOk, locks.Lock(1, "session\ta"));
  ASSERT_FALSE(watch.SeenFree());

  EXPECT_EQ(kProfileOk, locks.HandOver(1, 2, "session\ta"));
  EXPECT_EQ(kProfileOk, locks.HandOver(2, 3, "session\ta"));
  EXPECT_FALSE(watch.SeenFree());
  EXPECT_EQ(kProfileLocked, elsewhere.Lock(1, "session\ta"));
  // Holder 1's description carries the byte, which it must not grant again.
  EXPECT_EQ(kProfileLocked, locks.Lock(1, "session\ta"));
  EXPECT_EQ(kProfileLocked, locks.Lock(2, "session\ta"));
  EXPECT_EQ(before + 1, OpenFiles());
  locks.Unlock(1, "session\ta");  // holds nothing: harmless
  locks.Unlock(2, "session\ta");
  EXPECT_EQ(kProfileLocked, elsewhere.Lock(1, "session\ta"));

  // Back to the holder whose description locks it, then let go.
  EXPECT_EQ(kProfileOk, locks.HandOver(3, 1, "session\ta"));
  EXPECT_EQ(kProfileOk, locks.HandOver(1, 3, "session\ta"));
  EXPECT_FALSE(watch.SeenFree());
  locks.Unlock(3, "session\ta");
  EXPECT_TRUE(watch.SeenFree());
  EXPECT_EQ(before, OpenFiles());
  EXPECT_EQ(kProfileOk, elsewhere.Lock(1, "session\ta"));
}

// A holder that holds its own byte too keeps its description open for it and
// closes it only when both are let go; a lock handed over in a file that has
// left the path still refuses the commit.
TEST(SqliteLockFile, AHandedOverLockKeepsTheFileItWasTakenIn) {
  ScratchDir dir;
  std::string const file = dir.File("p.db-lock");
  SqliteLockFile locks(file, 0600);
  int const before = OpenFiles();
  ASSERT_EQ(kProfileOk, locks.Lock(1, "a"));
  ASSERT_EQ(kProfileOk, locks.Lock(1, "b"));
  ASSERT_EQ(kProfileOk, locks.HandOver(1, 2, "a"));
  ASSERT_EQ(kProfileOk, locks.Lock(2, "c"));
  EXPECT_EQ(before + 2, OpenFiles());
  locks.Unlock(1, "b");
  EXPECT_EQ(before + 2, OpenFiles());

  ASSERT_EQ(0, unlink(file.c_str()));
  SqliteLockFile fresh(file, 0600);
  EXPECT_EQ(kProfileOk, fresh.Lock(1, "a"));
  EXPECT_FALSE(locks.Verify());
  locks.Unlock(2, "a");
  EXPECT_EQ(before + 2, OpenFiles());  // fresh's and holder 2's own
  EXPECT_FALSE(locks.Verify());        // holder 2's own byte is in the old file too
  locks.Unlock(2, "c");
  EXPECT_TRUE(locks.Verify());
  EXPECT_EQ(before + 1, OpenFiles());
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
