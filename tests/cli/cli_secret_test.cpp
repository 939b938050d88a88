// kjobs and the secrets it stores through the password transform: a key
// file that cannot be used stops a command with the reason before anything
// is written, a secret is never stored cut short, a secret this machine
// cannot read is shown as such, and reading a profile never makes a key.
#include <gtest/gtest.h>
#include <sysexits.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"

namespace {

namespace fs = std::filesystem;

class CliSecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::vector<std::string> const& command : std::vector<std::vector<std::string>>{
             {"new", "Weekly", "--op", "backup"},
             {"event", "add", "--session", "Weekly", "--when", "DAILY 10:00:00"}}) {
      RunResult const result = cli_.Run(command);
      ASSERT_EQ(result.code, 0) << result.err;
    }
  }

  // Runs on the test's profile with another key file.
  RunResult RunWithKey(std::string const& keyFile, std::vector<std::string> args,
                       std::string const& input = "") const {
    args.insert(args.begin(), {"--profile", cli_.profile()});
    return cli_.RunBare(args, {{"KJOBS_KEY_FILE", keyFile}}, input);
  }

  std::string Dump() const { return cli_.Run({"dump"}).out; }

  CliRunner cli_;
};

// A key file of the wrong size, a directory, or one whose folder cannot be
// made: each secret command fails with EX_CONFIG and one line naming the
// file, and the profile is as it was, even a new session's name is not
// taken. (A disk that is full when the key is made fails the same way; the
// library's own tests show that case.)
TEST_F(CliSecretTest, AKeyFileThatCannotBeUsedStopsTheCommandBeforeAnyWrite) {
  std::string const folder = cli_.folder();
  std::ofstream(folder + "/plain file") << "not a folder";
  struct Case {
    char const* what;
    std::function<std::string()> keyFile;  // arranges the key file and names it
    char const* cause;
  };
  Case const cases[] = {
      {"ten bytes",
       [&] {
         std::ofstream(folder + "/short.key", std::ios::binary) << std::string(10, 'k');
         return folder + "/short.key";
       },
       "holds 10 bytes"},
      {"a directory",
       [&] {
         fs::create_directories(folder + "/folder.key");
         return folder + "/folder.key";
       },
       "is a directory"},
      // Root writes into any folder: one below a plain file cannot be made.
      {"a folder that cannot be made", [&] { return folder + "/plain file/kjobs/secret.key"; },
       "Not a directory"},
  };
  std::vector<std::vector<std::string>> const commands = {
      {"new", "E", "--op", "backup", "--encryption-key"},
      {"set", "Weekly", "--backup-set-password"},
      {"set", "Weekly", "hidden=yes", "--encryption-key"},
      {"notify", "add", "chat", "--webhook", "https://chat.example/hooks/t0ken"},
  };
  for (Case const& c : cases) {
    std::string const keyFile = c.keyFile();
    for (std::vector<std::string> const& command : commands) {
      SCOPED_TRACE(std::string(c.what) + ": " + command[0] + " " + command.back());
      std::string const before = Dump();
      RunResult const result = RunWithKey(keyFile, command, "TOPSECRET\n");
      EXPECT_EQ(result.code, EX_CONFIG) << result.err;
      ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
      EXPECT_NE(result.err.find(keyFile), std::string::npos) << result.err;
      EXPECT_NE(result.err.find(c.cause), std::string::npos) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(Dump(), before);
    }
  }

  // An empty secret and a media password need no key: they are stored.
  RunResult const cleared =
      RunWithKey(folder + "/short.key", {"set", "Weekly", "--encryption-key"}, "\n");
  EXPECT_EQ(cleared.code, 0) << cleared.err;
  RunResult const digest =
      RunWithKey(folder + "/short.key", {"set", "Weekly", "--media-password"}, "m\n");
  EXPECT_EQ(digest.code, 0) << digest.err;
}

TEST_F(CliSecretTest, ASecretWithANulByteIsRefusedNotCut) {
  for (char const* option : {"--media-password", "--backup-set-password", "--encryption-key"}) {
    SCOPED_TRACE(option);
    std::string const before = Dump();
    RunResult const result =
        cli_.Run({"set", "Weekly", option}, std::string("TOP\0SECRET\n", 11));
    EXPECT_EQ(result.code, EX_DATAERR) << result.err;
    ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find("NUL"), std::string::npos) << result.err;
    EXPECT_EQ(Dump(), before);
  }
}

// set --json names the secrets it stored beside the fields, as the text line
// does, so that a script can tell a secret was saved.
TEST_F(CliSecretTest, SetSaysWhichSecretsItStored) {
  RunResult const text = cli_.Run({"set", "Weekly", "--media-password"}, "one\n");
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_EQ(text.out, "saved session Weekly: set media password\n");
  RunResult const json =
      cli_.Run({"set", "Weekly", "verify-after-backup=yes", "--encryption-key",
                "--backup-set-password", "--json"},
               "two\nthree\n");
  ASSERT_EQ(json.code, 0) << json.err;
  nlohmann::json const report = json.Json();
  EXPECT_EQ(report["fields"], nlohmann::json({"verify-after-backup"}));
  EXPECT_EQ(report["secrets"], nlohmann::json({"backup-set-password", "encryption-key"}));
  EXPECT_EQ(json.out.find("two"), std::string::npos) << json.out;
}

// Reading never makes a key file, so a mistyped KJOBS_KEY_FILE plants no
// fresh key that a later save would encrypt with; the secrets stored under
// the right key show as set but unreadable.
TEST_F(CliSecretTest, ReadingTheProfileNeverMakesAKeyFile) {
  RunResult const stored =
      cli_.Run({"set", "Weekly", "--backup-set-password", "--encryption-key"}, "one\ntwo\n");
  ASSERT_EQ(stored.code, 0) << stored.err;
  std::string const mistyped = cli_.folder() + "/mistyped/secret.key";
  std::vector<std::vector<std::string>> const reads = {
      {"show", "Weekly"}, {"show", "Weekly", "--json"}, {"sessions"},
      {"events"},         {"agenda", "--count", "2"},   {"dump"},
  };
  for (std::vector<std::string> const& read : reads) {
    SCOPED_TRACE(read[0]);
    RunResult const result = RunWithKey(mistyped, read);
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_FALSE(fs::exists(mistyped));
    EXPECT_FALSE(fs::exists(cli_.folder() + "/mistyped"));
  }

  RunResult const shown = RunWithKey(mistyped, {"show", "Weekly"});
  for (char const* field : {"encryption-key-set=", "backup-set-password-set="}) {
    std::size_t const at = shown.out.find(std::string("  ") + field + "set, cannot be read");
    EXPECT_NE(at, std::string::npos) << field << "\n" << shown.out;
  }
  EXPECT_NE(shown.out.find("media-password-set=no"), std::string::npos) << shown.out;
  RunResult const readable = cli_.Run({"show", "Weekly"});
  EXPECT_EQ(readable.out.find("cannot be read"), std::string::npos) << readable.out;
  EXPECT_NE(readable.out.find("encryption-key-set=yes"), std::string::npos) << readable.out;
}

}  // namespace
