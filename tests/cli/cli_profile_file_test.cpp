// The command on a profile file at its limits: a file size limit (`ulimit
// -f`) fails the save as a full disk does, with its one line, instead of the
// signal ending the command without a word; many commands that make the
// same profile at once each succeed or are told to try again; a profile
// that cannot be made is not left half made; nothing where older builds kept
// a lock file is a fault.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/cli_runner.h"

namespace {

TEST(CliProfileFile, AFileSizeLimitIsAFullDiskNotASignal) {
  CliRunner cli;
  ASSERT_EQ(0, cli.Run({"new", "Weekly", "--op", "backup"}).code);
  struct stat info {};
  ASSERT_EQ(0, stat(cli.profile().c_str(), &info));
  // Room for the shared-memory file and a little more, never for the text.
  rlim_t const room = static_cast<rlim_t>(std::max<off_t>(info.st_size, 32768) + 16384);
  rlimit before{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
  rlimit limited = before;
  limited.rlim_cur = room;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));  // the command inherits it
  RunResult const saved =
      cli.Run({"set", "Weekly", "set-name=" + std::string(120000, 'n')});
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &before));
  EXPECT_NE(-1, saved.code) << "ended by a signal";
  EXPECT_NE(0, saved.code);
  EXPECT_NE(std::string::npos, saved.err.find("storage is full")) << saved.err;
  EXPECT_EQ(1u, Lines(saved.err).size()) << saved.err;
  RunResult const shown = cli.Run({"show", "Weekly", "--json"});
  ASSERT_EQ(0, shown.code) << shown.err;
  EXPECT_EQ(std::string::npos, shown.out.find("nnnnnnnn"));
}

TEST(CliProfileFile, ManyCommandsMakeOneProfileAtOnce) {
  constexpr int kRounds = 5;
  constexpr int kCommands = 16;
  for (int round = 0; round < kRounds; ++round) {
    CliRunner cli;
    std::vector<RunResult> results(kCommands);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCommands; ++i) {
      threads.emplace_back([&cli, &results, i] {
        results[i] = cli.Run({"new", "S" + std::to_string(i), "--op", "backup"});
      });
    }
    for (std::thread& thread : threads) thread.join();
    int made = 0;
    for (int i = 0; i < kCommands; ++i) {
      SCOPED_TRACE("round " + std::to_string(round) + ", S" + std::to_string(i));
      EXPECT_TRUE(results[i].code == 0 || results[i].code == 75) << results[i].code << " "
                                                                  << results[i].err;
      if (results[i].code == 0) ++made;
    }
    RunResult const listed = cli.Run({"sessions"});
    ASSERT_EQ(0, listed.code) << listed.err;
    EXPECT_EQ(static_cast<std::size_t>(made) + 1, Lines(listed.out).size());  // and the heading
  }
}

// A profile that cannot be made (its write-ahead log's place is taken by a
// folder) is not left behind half made: the next command finds no profile.
TEST(CliProfileFile, AProfileThatCannotBeMadeIsNotLeftBehind) {
  CliRunner cli;
  std::string const wal = cli.profile() + "-wal";
  ASSERT_EQ(0, mkdir(wal.c_str(), 0700));
  for (std::vector<std::string> const& create :
       std::vector<std::vector<std::string>>{{"new", "A", "--op", "backup"}, {"zone", "set", "UTC"}}) {
    RunResult const made = cli.Run(create);
    EXPECT_EQ(EX_CANTCREAT, made.code) << create[0] << ": " << made.err;
    EXPECT_NE(0, access(cli.profile().c_str(), F_OK)) << create[0] << " left the profile behind";
    EXPECT_EQ(EX_NOINPUT, cli.Run({"sessions"}).code);
  }
}

// One fault, one exit code: a write-ahead log that cannot be opened fails a
// command that would make the profile as it fails one that would write it.
TEST(CliProfileFile, OneFaultGivesOneExitCodeWhetherCreatingOrWriting) {
  CliRunner fresh;
  ASSERT_EQ(0, mkdir((fresh.profile() + "-wal").c_str(), 0700));
  RunResult const made = fresh.Run({"new", "A", "--op", "backup"});
  EXPECT_EQ(EX_CANTCREAT, made.code) << made.err;

  CliRunner stored;
  ASSERT_EQ(0, stored.Run({"new", "A", "--op", "backup"}).code);
  unlink((stored.profile() + "-wal").c_str());
  unlink((stored.profile() + "-shm").c_str());
  ASSERT_EQ(0, mkdir((stored.profile() + "-wal").c_str(), 0700));
  for (std::vector<std::string> const& write :
       std::vector<std::vector<std::string>>{{"set", "A", "hidden=yes"}, {"zone", "set", "UTC"}}) {
    RunResult const written = stored.Run(write);
    EXPECT_EQ(made.code, written.code) << write[0] << ": " << written.err << " / new: " << made.err;
  }
}

// The section locks are held on the profile's file itself: whatever lies
// where older builds kept their lock file, a dangling link among them, is
// neither followed nor a fault.
TEST(CliProfileFile, NothingWhereTheOldLockFileLayIsAFault) {
  CliRunner cli;
  std::string const lock = cli.profile() + "-lock";
  ASSERT_EQ(0, symlink((cli.folder() + "/nowhere").c_str(), lock.c_str()));
  for (std::vector<std::string> const& write :
       std::vector<std::vector<std::string>>{{"new", "A", "--op", "backup"},
                                             {"set", "A", "hidden=yes"},
                                             {"zone", "set", "UTC"}}) {
    RunResult const written = cli.Run(write);
    EXPECT_EQ(0, written.code) << write[0] << ": " << written.err;
  }
  EXPECT_EQ(0, cli.Run({"sessions"}).code);
  EXPECT_NE(0, access((cli.folder() + "/nowhere").c_str(), F_OK));
}

}  // namespace
