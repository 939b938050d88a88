// The engines for real: restic and borg behind `kjobs run` on scratch
// folders (backup, retention, restore, compare, a wrong password), secrets
// that reach the engine's environment and nothing else, a key file that
// cannot read them, and the agent's word on an engine that is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sysexits.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "engines/engine_launch.h"
#include "engines/engine_result.h"
#include "tests/agent/agent_harness.h"

namespace {

namespace fs = std::filesystem;
using kjobs_test::AgentHarness;

// A file that is missing or cannot be opened reads as an empty string, not as an error, so callers
// that need the file must check for it in another way.
std::string ReadAll(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and a
// command started next sees the whole text. Missing parent folders are made first, as an ofstream
// creates none.
void Write(std::string const& path, std::string const& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Relative path -> content of every regular file below root.
std::map<std::string, std::string> Tree(fs::path const& root) {
  std::map<std::string, std::string> files;
  // A root that is missing gives an empty map, so a restore that wrote nothing fails as a plain
  // mismatch; the iterator would throw instead.
  if (!fs::exists(root)) return files;
  for (auto const& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // Keys are relative to the root, which lets a source folder and its restored copy compare
      // equal although they lie in different places. Empty folders leave no entry and so are not
      // compared.
      files[fs::relative(entry.path(), root).string()] = ReadAll(entry.path().string());
    }
  }
  return files;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

struct Tool;
// gtest finds this overload by argument lookup and uses it wherever it prints the parameter.
// Without it a Tool would show as raw bytes, here three pointers.
void PrintTo(Tool const& tool, std::ostream* out);

struct Tool {
  char const* name;
  char const* passwordVariable;
  char const* wrongPasswordText;  // what the tool says of a wrong one
};

void PrintTo(Tool const& tool, std::ostream* out) {
  *out << tool.name;
}

// gtest builds a new fixture object for each pairing of test and tool, so each has a harness of
// its own and no test may count on what another one stored.
class EngineToolTest : public ::testing::TestWithParam<Tool> {
 protected:
  std::string Folder() const { return harness_.cli().folder(); }
  RunResult Kjobs(std::vector<std::string> args, std::string const& input = "") const {
    return harness_.cli().Run(args, input);
  }
  // The snapshots or archives the repository holds, as the tool lists them.
  int StoredSnapshots(std::string const& password) const {
    std::string const out = Folder() + "/listed.json";
    std::string const repository = Folder() + "/repo";
    // The shell runs this text, so the password and the folder stand in single quotes and must not
    // hold one themselves. The tool is asked directly, not through kjobs, which makes the count
    // independent of what kjobs reports.
    std::string const command =
        std::string(GetParam().name) == "restic"
            ? "RESTIC_PASSWORD='" + password + "' RESTIC_CACHE_DIR='" + Folder() +
                  "/cache' restic --repo '" + repository + "' snapshots --json > '" + out + "'"
            : "HOME='" + Folder() + "' BORG_PASSPHRASE='" + password + "' borg list --json '" +
                  repository + "' > '" + out + "'";
    // A failed listing gives -1, which cannot be taken for a count, and an incomplete file is not
    // parsed.
    if (std::system(command.c_str()) != 0) return -1;
    nlohmann::json const listed = nlohmann::json::parse(ReadAll(out));
    // restic prints a bare array of snapshots, while borg prints an object with the list under
    // "archives".
    return static_cast<int>(std::string(GetParam().name) == "restic" ? listed.size()
                                                                      : listed["archives"].size());
  }

  AgentHarness harness_;
};

// The literal event numbers in the run commands follow the order in which the events are added:
// Nightly is 1, Back is 2 and Check is 3. An event added in between would shift them.
TEST_P(EngineToolTest, BacksUpKeepsTheRetentionAndRestoresTheTreeByteForByte) {
  Tool const tool = GetParam();
  std::string const source1 = Folder() + "/data/documents";
  std::string const source2 = Folder() + "/data/photos";
  Write(source1 + "/letter.txt", "Dear reader,\n");
  Write(source1 + "/deep/er/notes.md", "# notes\n");
  Write(source1 + "/scratch.tmp", "left out\n");
  Write(source2 + "/image.raw", RandomBytes(300000, 7));
  Write(source2 + "/cache/thumb.tmp", "left out too\n");
  std::string const password = "pw-for-the-" + std::string(tool.name) + "-test";
  std::string const variable = tool.passwordVariable;
  // Both the backup and the restore session take these options, so they meet in the same
  // repository. The secret is named here without its value, which each command gets as a line of
  // input.
  std::vector<std::string> const engine = {"--engine",     tool.name,    "--repository",
                                           Folder() + "/repo", "--env",
                                           "RESTIC_CACHE_DIR=" + Folder() + "/cache",
                                           "--secret-env", variable};
  std::vector<std::string> args = {"new", "Nightly", "--op", "backup", "--exclude", "*.tmp",
                                   "--keep-daily", "1"};
  args.insert(args.end(), engine.begin(), engine.end());
  ASSERT_EQ(Kjobs(args, password + "\n").code, 0);
  ASSERT_EQ(Kjobs({"select", "Nightly", source1, source2}).code, 0);
  ASSERT_EQ(Kjobs({"event", "add", "--session", "Nightly", "--when", "DAILY 02:00"}).code, 0);

  RunResult run = Kjobs({"run", "1"});
  ASSERT_EQ(run.code, 0) << run.err;
  nlohmann::json history = Kjobs({"history", "--json"}).Json();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["files-total"], 3) << history[0].dump();  // the two .tmp left out
  EXPECT_EQ(history[0]["files-new"], 3);
  // The image alone has 300000 bytes; the letter adds 13 and the notes 8, so 300021 bytes of
  // content are expected at least to pass this floor.
  EXPECT_GE(history[0]["bytes-total"].get<long long>(), 300000);
  std::string const first = history[0]["snapshot"].get<std::string>();
  EXPECT_FALSE(first.empty());

  Write(source2 + "/added.txt", "one more\n");
  run = Kjobs({"run", "1"});
  ASSERT_EQ(run.code, 0) << run.err;
  history = Kjobs({"history", "--json"}).Json();
  ASSERT_EQ(history.size(), 2u);
  // The newest run comes first in the history: three files from before plus added.txt make 4.
  // Index 0 therefore means the second backup from here on, and its snapshot must differ from the
  // one saved in first.
  EXPECT_EQ(history[0]["files-total"], 4);
  EXPECT_GE(history[0]["files-new"].get<long long>(), 1);
  EXPECT_NE(history[0]["snapshot"], first);
  std::string const line = Lines(Kjobs({"history"}).out).at(0);
  EXPECT_NE(line.find("4 files ("), std::string::npos) << line;
  EXPECT_NE(line.find(" new)"), std::string::npos) << line;
  EXPECT_NE(Kjobs({"status"}).out.find("succeeded, 4 files, "), std::string::npos);
  // Both backups fell on one day: keep-daily 1 leaves one.
  EXPECT_EQ(StoredSnapshots(password), 1);

  // Restored into an empty folder: the tree as it was, without what was left out.
  std::string const target = Folder() + "/restored";
  fs::create_directories(target);
  args = {"new", "Back", "--op", "restore", "--set", "restore-destination-path=" + target};
  args.insert(args.end(), engine.begin(), engine.end());
  ASSERT_EQ(Kjobs(args, password + "\n").code, 0);
  ASSERT_EQ(Kjobs({"event", "add", "--session", "Back", "--when", "DAILY 03:00"}).code, 0);
  run = Kjobs({"run", "2"});
  ASSERT_EQ(run.code, 0) << run.err;
  for (std::string const& source : {source1, source2}) {
    // The expectation is read from the live sources after the second backup, so it includes
    // added.txt. The .tmp files still lie there and have to be taken out before comparing.
    std::map<std::string, std::string> expected = Tree(source);
    for (auto it = expected.begin(); it != expected.end();) {
      // The length is tested first because a shorter name would make the substr position wrap
      // around and throw. For "scratch.tmp", 11 characters, the last four start at 7. erase
      // returns the next valid iterator, so the loop must not advance again after it.
      it = it->first.size() > 4 && it->first.substr(it->first.size() - 4) == ".tmp" ? expected.erase(it)
                                                                                    : std::next(it);
    }
    // The restore repeats the full source path below the target, hence the plain joining of target
    // and source.
    EXPECT_EQ(Tree(target + source), expected) << source;
  }
  history = Kjobs({"history", "2", "--json"}).Json();
  EXPECT_EQ(history[0]["files-total"], 4);

  // A compare session checks the repository.
  ASSERT_EQ(Kjobs({"copy", "Nightly", "Check", "--op", "compare"}).code, 0);
  // No password is given for Check: the copy has to bring the engine settings and the secret along
  // from Nightly, or the run below would fail.
  ASSERT_EQ(Kjobs({"event", "add", "--session", "Check", "--when", "DAILY 04:00"}).code, 0);
  run = Kjobs({"run", "3"});
  EXPECT_EQ(run.code, 0) << run.err;

  // A wrong password: the run fails with the tool's own words.
  ASSERT_EQ(Kjobs({"set", "Nightly", "--secret-env", variable}, "not-the-password\n").code, 0);
  run = Kjobs({"run", "1"});
  EXPECT_NE(run.code, 0);
  // Asking for event 1 alone keeps the restore and compare runs out, and the first line is the
  // latest run of that event.
  std::string const failed = Lines(Kjobs({"history", "1"}).out).at(0);
  EXPECT_NE(failed.find("failed (exit"), std::string::npos) << failed;
  EXPECT_NE(failed.find(tool.wrongPasswordText), std::string::npos) << failed;
}

// An operation of no known name runs no tool: 64, and the result document
// says why.
TEST_P(EngineToolTest, AnOperationOfNoKnownNameIsRefused) {
  std::string const result = Folder() + "/result.json";
  // The adapter is started directly, with its orders in the environment alone. Its stderr is
  // dropped because the reason is read from the result file.
  std::string const command = "KJOBS_OPERATION=verify KJOBS_SESSION=Nightly KJOBS_RESULT_FILE='" +
                              result + "' '" + kjobs::AdapterProgram(GetParam().name) +
                              "' 2>/dev/null";
  int const status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code, so it must be known to be a normal exit
  // before WEXITSTATUS means anything.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 64);
  kjobs::EngineResult read;
  std::string why;
  ASSERT_TRUE(kjobs::ReadEngineResult(result, &read, &why)) << why;
  EXPECT_EQ(read.error, "no such operation \"verify\" (backup, restore or compare)");
}

// The last argument names the cases restic and borg instead of 0 and 1. gtest accepts only
// letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(
    RealTools, EngineToolTest,
    ::testing::Values(Tool{"restic", "RESTIC_PASSWORD", "wrong password or no key found"},
                      Tool{"borg", "BORG_PASSPHRASE", "passphrase supplied in BORG_PASSPHRASE"}),
    [](::testing::TestParamInfo<Tool> const& info) { return std::string(info.param.name); });

std::string const kSecret = "Zq7-secret-text-never-shown-4711";

// Every output of every command, the agent's log, the profile's files.
TEST(EngineSecrets, ASecretReachesTheEngineAndNothingElse) {
  AgentHarness harness;
  std::string const engine = harness.Engine();
  std::string everything;
  // Output is gathered before any check looks at it. A command run past this lambda would escape
  // the search for the secret at the end.
  auto kjobs = [&](std::vector<std::string> const& args, std::string const& input = "") {
    RunResult const result = harness.cli().Run(args, input);
    everything += result.out + result.err;
    return result;
  };
  ASSERT_EQ(kjobs({"new", "Vault", "--op", "backup", "--engine", engine, "--env", "PLAIN=visible",
                   "--secret-env", "VAULT_TOKEN", "--json"},
                  kSecret + "\n")
                .code,
            0);
  ASSERT_EQ(kjobs({"set", "Vault", "--secret-env", "OTHER_TOKEN", "--json"}, kSecret + "\n").code, 0);
  // A hyphen is not allowed in a variable name. The count of two secrets checked further down also
  // shows that this refused one left no entry.
  ASSERT_EQ(kjobs({"set", "Vault", "--secret-env", "BAD-NAME"}, kSecret + "\n").code, 64);
  ASSERT_EQ(kjobs({"copy", "Vault", "Vault2", "--json"}).code, 0);
  ASSERT_EQ(kjobs({"rename", "Vault2", "Vault3"}).code, 0);
  RunResult const shown = kjobs({"show", "Vault3"});
  EXPECT_NE(shown.out.find("secret-env VAULT_TOKEN=set"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("env PLAIN=visible"), std::string::npos);
  nlohmann::json const json = kjobs({"show", "Vault", "--json"}).Json();
  ASSERT_EQ(json["engine"]["secret-env"].size(), 2u);
  EXPECT_EQ(json["engine"]["secret-env"][0]["name"], "VAULT_TOKEN");
  EXPECT_EQ(json["engine"]["secret-env"][0]["set"], true);
  EXPECT_EQ(json["engine"]["env"][0]["value"], "visible");
  ASSERT_EQ(kjobs({"event", "add", "--session", "Vault", "--when", "DAILY 02:00"}).code, 0);
  RunResult const run = kjobs({"run", "1"});
  ASSERT_EQ(run.code, 0) << run.err;

  // The agent runs it at a firing of its own.
  std::vector<unsigned long> const events =
      harness.AddEvents({{kjobs_test::NowSeconds() + FiringLeadSeconds()}}, "Vault");
  pid_t const agent = harness.StartAgent({}, engine);
  // One logged run comes from the command above and the second from the agent's firing.
  ASSERT_TRUE(kjobs_test::WaitUntil([&] { return harness.Logged().size() >= 2; }, 30));
  // A logged run has only started. Waiting for success in the journal keeps the SIGTERM below from
  // cutting it short.
  ASSERT_TRUE(kjobs_test::WaitUntil(
      [&] {
        for (kjobs::RunEntry const& entry : harness.Journal()) {
          if (entry.event == events[0] && entry.record.state == kjobs::RunState::kSucceeded) return true;
        }
        return false;
      },
      30));
  kill(agent, SIGTERM);
  // The log is read after the agent has ended, so that its last lines are searched too.
  harness.WaitAgent(agent);
  everything += harness.AgentLog(agent);

  for (std::vector<std::string> const& args :
       std::vector<std::vector<std::string>>{{"dump"}, {"dump", "--json"}, {"history"},
                                             {"history", "--json"}, {"status"}, {"status", "--json"},
                                             {"sessions"}, {"events"}, {"show", "Vault", "--json"}}) {
    EXPECT_EQ(kjobs(args).code, 0);
  }
  EXPECT_NE(everything.find("Sealed = (hidden)"), std::string::npos);  // dump says it is there
  for (kjobs::RunEntry const& entry : harness.Journal()) everything += entry.output + entry.reason;
  // Recent writes may still sit in the -wal file beside the profile, so both are searched; if it
  // is absent, ReadAll adds nothing.
  for (std::string const& file : {harness.profile(), harness.profile() + "-wal"}) {
    everything += ReadAll(file);
  }
  EXPECT_EQ(everything.find(kSecret), std::string::npos);

  // The engine's environment has it, of both runs.
  std::vector<kjobs_test::LoggedRun> const logged = harness.Logged();
  ASSERT_GE(logged.size(), 2u);
  for (kjobs_test::LoggedRun const& one : logged) {
    std::string const environment = harness.EnvironmentOf(one.runId);
    // The closing newline makes the whole value match, not just its beginning.
    EXPECT_NE(environment.find("VAULT_TOKEN=" + kSecret + "\n"), std::string::npos);
    EXPECT_NE(environment.find("OTHER_TOKEN=" + kSecret + "\n"), std::string::npos);
    EXPECT_NE(environment.find("PLAIN=visible\n"), std::string::npos);
  }
}

TEST(EngineSecrets, AKeyFileThatCannotReadTheSecretFailsTheRunAndKeepsIt) {
  AgentHarness harness;
  std::string const engine = harness.Engine();
  CliRunner const& cli = harness.cli();
  ASSERT_EQ(cli.Run({"new", "Vault", "--op", "backup", "--engine", engine, "--secret-env", "TOKEN"},
                    kSecret + "\n")
                .code,
            0);
  ASSERT_EQ(cli.Run({"event", "add", "--session", "Vault", "--when", "DAILY 02:00"}).code, 0);
  // The other key file applies to this one command; the secret was sealed under the harness's
  // usual key.
  RunResult const refused =
      harness.Kjobs({"run", "1"}, {{"KJOBS_KEY_FILE", cli.folder() + "/another.key"}});
  EXPECT_EQ(refused.code, 78);
  std::string const line = "the stored secret TOKEN of Vault cannot be read with this machine's "
                           "key file (KJOBS_KEY_FILE)";
  EXPECT_NE(refused.out.find(line), std::string::npos) << refused.out;
  std::string const history = cli.Run({"history"}).out;
  EXPECT_NE(history.find("failed (exit 78)"), std::string::npos) << history;
  EXPECT_NE(history.find(line), std::string::npos) << history;
  EXPECT_TRUE(harness.Logged().empty());  // nothing started

  // Kept as it was: this machine's own key still reads it.
  EXPECT_NE(cli.Run({"show", "Vault"}).out.find("secret-env TOKEN=set"), std::string::npos);
  RunResult const run = cli.Run({"run", "1"});
  EXPECT_EQ(run.code, 0) << run.err;
  // Exactly one logged run, counted after both attempts, confirms that the refused one never
  // reached the engine.
  ASSERT_EQ(harness.Logged().size(), 1u);
  EXPECT_NE(harness.EnvironmentOf(harness.Logged()[0].runId).find("TOKEN=" + kSecret + "\n"),
            std::string::npos);
}

TEST(EngineMissing, TheAgentDoesNotStartAndARunByHandFailsWithTheReason) {
  AgentHarness harness;
  // With PATH set to this empty folder restic cannot be found, even on a machine that has it
  // installed.
  std::string const empty = harness.cli().folder() + "/no-tools";
  fs::create_directories(empty);
  for (char const* name : {"First", "Second"}) {
    ASSERT_EQ(harness.Kjobs({"new", name, "--op", "backup", "--engine", "restic", "--repository",
                             harness.cli().folder() + "/repo"})
                  .code,
              0);
  }
  std::vector<unsigned long> const events =
      harness.AddEvents({{kjobs_test::NowSeconds() + 3600}}, "First");
  harness.AddEvents({{kjobs_test::NowSeconds() + 3600}}, "Second");
  // Both events lie an hour ahead, so no firing can occur during the test and the journal holds
  // only the run made by hand.
  pid_t const agent = harness.StartAgent({}, harness.Engine(), false, {{"PATH", empty}});
  EXPECT_EQ(harness.WaitAgent(agent), EX_CONFIG);
  std::string const log = harness.AgentLog(agent);
  EXPECT_NE(log.find("restic is not installed; runs of First, Second will fail"), std::string::npos)
      << log;
  // The count is of engines, not sessions: First and Second share restic, which makes 1.
  EXPECT_NE(log.find("not starting: 1 engine of the schedule cannot start"), std::string::npos)
      << log;
  // By hand the run is tried, and fails with the same line.
  RunResult const run = harness.Kjobs({"run", std::to_string(events[0])}, {{"PATH", empty}});
  // 127 is the shell's customary code for a command that was not found.
  EXPECT_EQ(run.code, 127) << run.out << run.err;
  std::vector<kjobs::RunEntry> const journal = harness.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].reason, "session First: restic is not installed");
  EXPECT_EQ(journal[0].exitStatus, 127);
}

}  // namespace
