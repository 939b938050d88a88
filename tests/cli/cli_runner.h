// Runs the kjobs binary the way a person's shell does, against a profile in
// a temporary folder of its own, and hands back its exit code and output.
#ifndef KJOBS_TESTS_CLI_CLI_RUNNER_H_
#define KJOBS_TESTS_CLI_CLI_RUNNER_H_

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct RunResult {
  int code = -1;    // the exit code, or -1 when the process did not exit
  std::string out;  // standard output
  std::string err;  // standard error

  nlohmann::json Json() const { return nlohmann::json::parse(out); }
};

class CliRunner {
 public:
  // A fresh folder below KJOBS_TEST_TMPDIR (or /tmp) that holds the profile,
  // the key file and the runs' hold files (it is the commands' HOME and
  // XDG_RUNTIME_DIR); removed again by the destructor.
  CliRunner();
  ~CliRunner();
  CliRunner(CliRunner const&) = delete;
  CliRunner& operator=(CliRunner const&) = delete;

  // Runs kjobs --profile <profile> args..., with input on standard input.
  RunResult Run(std::vector<std::string> const& args, std::string const& input = "") const;
  // Runs kjobs args... without --profile, with extra environment variables.
  RunResult RunBare(std::vector<std::string> const& args,
                    std::map<std::string, std::string> const& environment,
                    std::string const& input = "") const;

  std::string const& folder() const { return folder_; }
  std::string const& profile() const { return profile_; }
  std::string const& keyFile() const { return keyFile_; }

 private:
  std::string folder_;
  std::string profile_;
  std::string keyFile_;
};

// Seconds from now to the first firing of a schedule that a test writes
// before it starts an agent: time to write the events and start the agent
// before anything is due (an event written through the library, not by a
// kjobs edit, is owed only from when an agent first sees it). A sanitizer's
// build on a loaded machine takes several times what a plain one does.
constexpr int FiringLeadSeconds() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 12;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return 12;
#else
  return 5;
#endif
#else
  return 5;
#endif
}

// The lines of text, without their line ends.
std::vector<std::string> Lines(std::string const& text);

// Runs cli.Run(args, input), which must fail with code and one line on
// standard error, "kjobs: ..." holding mention, and leave `kjobs dump` as it
// was. Reports through gtest, with the command line as the trace.
void ExpectRefused(CliRunner const& cli, std::vector<std::string> const& args, int code,
                   std::string const& mention, std::string const& input = "");

#endif  // KJOBS_TESTS_CLI_CLI_RUNNER_H_
