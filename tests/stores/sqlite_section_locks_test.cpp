// The SQLite store's section locks on their own: stores exclude each other
// by section, the holds of one byte are counted, a file moved away is told,
// an older build's lock file is held only while free, and no description of a database is closed
// while a store of this process still uses the file (that would drop SQLite's locks on it).
#include "stores/sqlite_section_locks_internal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "outside/profile_status.h"
#include "tests/stores/sqlite_test_support.h"

namespace {

using kjobs::detail::DatabaseUse;
using kjobs::detail::SqliteSectionLocks;

int OpenFiles() {
  int count = 0;
  for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// A database file's stand-in: the locks need a file, not its contents.
struct LockedFile {
  LockedFile() {
    std::ofstream{path};
    EXPECT_TRUE(use.Enter(path));
  }
  ScratchDir dir;
  std::string path = dir.File("p.db");
  DatabaseUse use;
};

TEST(SqliteSectionLocks, StoresExcludeEachOtherBySectionAndCountTheirHolds) {
  LockedFile file;
  SqliteSectionLocks mine, theirs;
  std::string error;
  ASSERT_EQ(kProfileOk, mine.Open(&file.use, file.path, true, &error)) << error;
  ASSERT_EQ(kProfileOk, theirs.Open(&file.use, file.path, true, &error)) << error;
  EXPECT_EQ(kProfileOk, mine.Lock("session\ta"));
  EXPECT_EQ(kProfileLocked, theirs.Lock("session\ta"));
  // A store opened for reading takes none, but tells a held one from a free one.
  SqliteSectionLocks reader;
  ASSERT_EQ(kProfileOk, reader.Open(&file.use, file.path, false, &error)) << error;
  EXPECT_EQ(kProfileLocked, reader.Lock("session\ta"));
  EXPECT_EQ(kProfileReadOnly, reader.Lock("session\tfree"));
  EXPECT_EQ(kProfileOk, theirs.Lock("session\tb"));
  EXPECT_EQ(kProfileLocked, mine.Lock("session\tb"));

  // Two holds (two contexts of the store, or two sections of one byte):
  // the byte comes free with the last.
  EXPECT_EQ(kProfileOk, mine.Lock("session\ta"));
  mine.Unlock("session\ta");
  EXPECT_EQ(kProfileLocked, theirs.Lock("session\ta"));
  mine.Unlock("session\ta");
  EXPECT_EQ(kProfileOk, theirs.Lock("session\ta"));
  mine.Unlock("never held");  // harmless

  // Closing lets go of every byte at once.
  theirs.Close();
  EXPECT_EQ(kProfileOk, mine.Lock("session\ta"));
  EXPECT_EQ(kProfileOk, mine.Lock("session\tb"));
}

// A description given back stays open while a store uses the file, serves
// the next store, and closes with the last use of the file.
TEST(SqliteSectionLocks, DescriptionsCloseOnlyWithTheLastUseOfTheFile) {
  int const before = OpenFiles();
  {
    LockedFile file;
    {
      SqliteSectionLocks first;
      std::string error;
      ASSERT_EQ(kProfileOk, first.Open(&file.use, file.path, true, &error));
      EXPECT_EQ(before + 1, OpenFiles());
    }
    EXPECT_EQ(before + 1, OpenFiles());  // kept for the next store
    for (int i = 0; i < 3; ++i) {
      SqliteSectionLocks next;
      std::string error;
      ASSERT_EQ(kProfileOk, next.Open(&file.use, file.path, true, &error));
      EXPECT_EQ(kProfileOk, next.Lock("a"));
      EXPECT_EQ(before + 1, OpenFiles());
    }
  }
  EXPECT_EQ(before, OpenFiles());
}

// The path naming another file than the one the locks are on: the store
// hears it before it commits.
TEST(SqliteSectionLocks, AFileRemovedOrReplacedIsNoLongerNamed) {
  LockedFile file;
  SqliteSectionLocks locks;
  std::string error;
  ASSERT_EQ(kProfileOk, locks.Open(&file.use, file.path, true, &error));
  EXPECT_TRUE(locks.StillNamed());
  ASSERT_EQ(0, rename(file.path.c_str(), (file.path + ".moved").c_str()));
  EXPECT_FALSE(locks.StillNamed());
  std::ofstream{file.path};
  EXPECT_FALSE(locks.StillNamed());
  ASSERT_EQ(0, rename((file.path + ".moved").c_str(), file.path.c_str()));
  EXPECT_TRUE(locks.StillNamed());
}

// An older kjobs's lock file: held when free, refused while a byte of it is
// locked, and gone once released.
TEST(SqliteSectionLocks, AnOlderLockFileIsHeldOnlyWhenNobodyLocksInIt) {
  ScratchDir dir;
  std::string const lockFile = dir.File("p.db-lock");
  int fd = -2;
  EXPECT_TRUE(kjobs::detail::HoldOldLockFile(lockFile, &fd));  // missing
  kjobs::detail::ReleaseOldLockFile(lockFile, fd);

  int const older = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_LE(0, older);
  struct flock byte = {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = 12345;
  byte.l_len = 1;
  ASSERT_EQ(0, fcntl(older, F_OFD_SETLK, &byte));
  EXPECT_FALSE(kjobs::detail::HoldOldLockFile(lockFile, &fd));
  EXPECT_EQ(-1, fd);
  byte.l_type = F_UNLCK;
  ASSERT_EQ(0, fcntl(older, F_OFD_SETLK, &byte));

  ASSERT_TRUE(kjobs::detail::HoldOldLockFile(lockFile, &fd));
  byte.l_type = F_WRLCK;
  EXPECT_NE(0, fcntl(older, F_OFD_SETLK, &byte)) << "an older kjobs locks while the file is held";
  kjobs::detail::ReleaseOldLockFile(lockFile, fd);
  EXPECT_FALSE(std::filesystem::exists(lockFile));
  close(older);
}

}  // namespace
