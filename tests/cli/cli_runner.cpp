/*
 * Starts the command under test as a child process and collects what it leaves behind. Run and
 * RunBare each build a small environment from scratch, pointing home, key file and runtime folder
 * into the runner's own folder, and pass it to Spawn, which feeds input and captures output
 * through files there. The constructor must have made that folder first, and the destructor
 * removes it with everything in it. ExpectRefused builds on Run, comparing a dump taken before the
 * refused command with one taken after.
 */
#include "tests/cli/cli_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The variables a run inherits: what the loader and the sanitizers read.
std::map<std::string, std::string> InheritedEnvironment() {
  std::map<std::string, std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string const variable = *entry;
    std::size_t const equals = variable.find('=');
    std::string const name = variable.substr(0, equals);
    // The substring test takes in the whole family of names, such as ASAN_OPTIONS, TSAN_OPTIONS
    // and UBSAN_OPTIONS. Everything else in the caller's environment is dropped, so a developer's
    // own settings cannot change a result.
    if (name == "PATH" || name == "LD_LIBRARY_PATH" ||
        name.find("SAN_OPTIONS") != std::string::npos) {
      kept[name] = variable.substr(equals + 1);
    }
  }
  return kept;
}

// Files rather than pipes carry the three streams, so a child with much output never blocks
// waiting for this process to read it.
RunResult Spawn(std::string const& folder, std::vector<std::string> const& args,
                std::map<std::string, std::string> const& environment, std::string const& input) {
  // Files of this run alone, so that runs from several threads do not mix.
  static std::atomic<unsigned> runs{0};
  std::string const run = std::to_string(runs++);
  std::string const inPath = folder + "/stdin." + run;
  std::string const outPath = folder + "/stdout." + run;
  std::string const errPath = folder + "/stderr." + run;
  // The temporary stream is closed at the end of this statement, so the input is fully on disk
  // before the child opens it.
  std::ofstream(inPath, std::ios::binary) << input;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);

  std::vector<std::string> argv = {KJOBS_CLI_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  // The pointers lead into the strings of argv, which must not grow or go away before posix_spawn
  // returns; the same holds for envs below.
  for (std::string& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);
  std::vector<std::string> envs;
  for (auto const& [name, value] : environment) envs.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& env : envs) envp.push_back(env.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int const spawned =
      posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  RunResult result;
  // The code keeps its default of -1 here, the same as for a child ended by a signal, so err tells
  // the two apart.
  if (spawned != 0) {
    result.err = "cannot run " + argv[0];
    return result;
  }
  int status = 0;
  // Waiting first means the child has ended before its output files are read and removed.
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  for (std::string const& path : {inPath, outPath, errPath}) std::remove(path.c_str());
  return result;
}

// Wall times in output do not depend on the machine's zone: UTC unless a
// test says otherwise.
void FixZone(std::map<std::string, std::string>* environment) {
  (*environment)["TZ"] = "UTC";
  environment->erase("KJOBS_TZ");
}

}  // namespace

CliRunner::CliRunner() {
  char const* base = std::getenv("KJOBS_TEST_TMPDIR");
  // An empty variable counts as unset.
  std::string root = base != nullptr && *base != '\0' ? base : "/tmp";
  std::filesystem::create_directories(root);
  std::string pattern = root + "/cli-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards. The
  // profile and key file are only named here, not created.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
  folder_ = pattern;
  profile_ = folder_ + "/profile.db";
  keyFile_ = folder_ + "/secret.key";
}

CliRunner::~CliRunner() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which matters in a destructor.
  std::filesystem::remove_all(folder_, ignored);
}

// No member is changed and Spawn numbers its files, so several threads may call this on one
// runner.
RunResult CliRunner::Run(std::vector<std::string> const& args, std::string const& input) const {
  std::vector<std::string> all = {"--profile", profile_};
  all.insert(all.end(), args.begin(), args.end());
  std::map<std::string, std::string> environment = InheritedEnvironment();
  environment["HOME"] = folder_;
  environment["KJOBS_KEY_FILE"] = keyFile_;
  // The runs' hold files: in the scratch, never in /tmp.
  environment["XDG_RUNTIME_DIR"] = folder_;
  FixZone(&environment);
  return Spawn(folder_, all, environment, input);
}

RunResult CliRunner::RunBare(std::vector<std::string> const& args,
                             std::map<std::string, std::string> const& extra,
                             std::string const& input) const {
  std::map<std::string, std::string> environment = InheritedEnvironment();
  environment["HOME"] = folder_;
  environment["KJOBS_KEY_FILE"] = keyFile_;
  // The runs' hold files: in the scratch, never in /tmp.
  environment["XDG_RUNTIME_DIR"] = folder_;
  FixZone(&environment);
  // Applied last, so a test's own values win over the defaults above, TZ and HOME included.
  for (auto const& [name, value] : extra) environment[name] = value;
  return Spawn(folder_, args, environment, input);
}

std::vector<std::string> Lines(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line end adds no empty line: "a\nb\n" gives two lines, an empty text none, but "a\n\n"
  // gives "a" and "".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ExpectRefused(CliRunner const& cli, std::vector<std::string> const& args, int code,
                   std::string const& mention, std::string const& input) {
  std::string command;
  for (std::string const& arg : args) command += arg + " ";
  SCOPED_TRACE(command);
  std::string const before = cli.Run({"dump"}).out;
  RunResult const result = cli.Run(args, input);
  EXPECT_EQ(result.code, code) << result.err;
  // A fatal check: with no line or several, the function returns here and the later checks are
  // skipped.
  ASSERT_EQ(Lines(result.err).size(), 1u) << result.err;
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(result.err.rfind("kjobs: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(mention), std::string::npos) << result.err;
  EXPECT_EQ(cli.Run({"dump"}).out, before);
}
