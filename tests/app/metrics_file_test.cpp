// The agent's metrics file: a rewrite is whole (a new file renamed over the
// old, readable by all, nothing left beside it), one that fails is said once
// and the next that works says so, and a file left alone is rewritten at
// its refresh interval.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/metrics_file.h"
#include "stores/memory_profile.h"
#include "tests/stores/sqlite_test_support.h"

namespace kjobs {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string Read(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(MetricsFileTest, AFileIsReplacedWholeAndReadableByAll) {
  ScratchDir scratch;
  std::string const path = scratch.File("kjobs.prom");
  std::string error;
  ASSERT_TRUE(ReplaceFileWhole(path, "first\n", &error)) << error;
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_TRUE(ReplaceFileWhole(path, "second\n", &error)) << error;
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(Read(path), "second\n");
  // The old file keeps its inode until the rename takes its name, so a new file made beside it
  // must have another number; writing into the old one would leave the number unchanged.
  EXPECT_NE(after.st_ino, before.st_ino) << "renamed over, not written into";
  EXPECT_EQ(after.st_mode & 0777, 0644u);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // rmdir succeeds only on an empty directory, so with the target unlinked, anything else left
  // there fails this check.
  EXPECT_EQ(::rmdir(scratch.path().c_str()), 0) << "a temporary file was left";
  ASSERT_EQ(::mkdir(scratch.path().c_str(), 0700), 0);  // for the scratch's own removal

  // One path lies in a folder that was never made, the other ends in a slash and so names a
  // directory; the error must name the path in both cases.
  for (std::string const& bad : {scratch.File("missing/kjobs.prom"), scratch.path() + "/"}) {
    error.clear();
    EXPECT_FALSE(ReplaceFileWhole(bad, "x\n", &error)) << bad;
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
}

TEST(MetricsFileTest, AFailedRewriteIsSaidOnceAndTheNextThatWorksSaysSo) {
  ScratchDir scratch;
  std::string const folder = scratch.File("textfile");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  QMemoryProfile store;
  std::ostringstream said;
  AgentLog log(&said);
  MetricsFileSettings settings;
  settings.path = folder + "/kjobs.prom";
  settings.profile = &store;
  settings.log = &log;
  settings.clock = [] { return UnixTime{1767614400}; };
  settings.refreshSeconds = 0;
  {
    // The inner block ends this object's life while the store, the log and the folder still exist,
    // so its last write can be checked below.
    MetricsFile file(settings);
    file.Refresh();
    file.Drain();
    std::string const text = Read(settings.path);
    EXPECT_NE(text.find("# TYPE kjobs_agents_alive gauge\n"), std::string::npos) << text;
    // A first write that works is silent: "written again" is due only after a failure.
    EXPECT_EQ(said.str(), "");

    ASSERT_EQ(::unlink(settings.path.c_str()), 0);
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    file.Refresh();
    file.Drain();
    file.Refresh();
    file.Drain();
    // The message starts at offset 7, after the log's own prefix; a missing message gives npos and
    // fails too.
    EXPECT_EQ(said.str().find("cannot create a temporary file beside " + settings.path), 7u)
        << said.str();
    // The first newline is also the last character, so two failed rewrites gave one line. Empty
    // text would pass here, as both sides become npos, but the check above rules that out.
    EXPECT_EQ(said.str().find('\n'), said.str().size() - 1) << "said once: " << said.str();

    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    file.Refresh();
    file.Drain();
    EXPECT_NE(said.str().find("the metrics file " + settings.path + " is written again"),
              std::string::npos)
        << said.str();
    // With the file gone before the block ends, the unlink after it succeeds only if destruction
    // wrote it anew.
    ASSERT_EQ(::unlink(settings.path.c_str()), 0);
  }
  EXPECT_EQ(::unlink(settings.path.c_str()), 0) << "written at the stop";
  EXPECT_EQ(::rmdir(folder.c_str()), 0) << "a temporary file was left";
}

TEST(MetricsFileTest, AFileLeftAloneIsRewrittenAtItsInterval) {
  ScratchDir scratch;
  QMemoryProfile store;
  MetricsFileSettings settings;
  settings.path = scratch.File("kjobs.prom");
  settings.profile = &store;
  settings.refreshSeconds = 1;
  // Declared after the store and the scratch folder, so it is destroyed before them.
  MetricsFile file(settings);
  file.Refresh();
  file.Drain();
  ASSERT_EQ(::unlink(settings.path.c_str()), 0);
  // A smoke of the system's timer: bounded, a few times the interval.
  bool back = false;
  // At most 100 sleeps of 50 ms, about 5 seconds or five intervals, ending as soon as the file is
  // back.
  for (int i = 0; i < 100 && !back; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    back = ::access(settings.path.c_str(), F_OK) == 0;
  }
  EXPECT_TRUE(back);
}

}  // namespace
}  // namespace kjobs
