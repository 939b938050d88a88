// The command on a profile file at its limits: a file size limit (`ulimit
// -f`) fails the save as a full disk does, with its one line, instead of the
// signal ending the command without a word.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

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

}  // namespace
