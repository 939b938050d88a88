// kjobs: define, inspect and schedule backup jobs from a shell.
//
// main declares the command line (commands.h), checks its words for an
// unknown command or option, parses it, runs the chosen subcommand and exits
// with the <sysexits.h> code of its outcome: 64 for a wrong command line, 78
// for a configuration file that cannot be read (app/config_file.h), and the
// codes of outcome.h.
#include <signal.h>
#include <stdlib.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/config_file.h"
#include "cli/commands.h"
#include "cli/parse_errors.h"
#include "cli/shown_text.h"

namespace {

// A message as one line: texts from the stores (a server's error) may span
// several; their line ends and the blanks after them become one space.
std::string OneLine(std::string const& message) {
  std::string line;
  bool joining = false;
  for (char c : message) {
    if (c == '\n' || c == '\r') {
      joining = true;
      continue;
    }
    if (joining && (c == ' ' || c == '\t')) continue;
    if (joining && !line.empty()) line += ' ';
    joining = false;
    line += c;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kjobs;  // the command's own code
  // A profile that would grow beyond `ulimit -f`: the write fails with
  // EFBIG, which the store reports as full storage, with nothing lost,
  // instead of the signal ending the command without a word.
  signal(SIGXFSZ, SIG_IGN);
  Invocation invocation;
  invocation.out = &std::cout;
  invocation.err = &std::cerr;

  CLI::App app("Define, inspect and schedule backup jobs.", "kjobs");
  DeclareCommandLine(app, &invocation);

  // A word that names no command where a command is due, or an option the
  // command does not know, is reported as such with the nearest names before
  // the parser would read it as something else (a missing command, a
  // positional value, a required option left out).
  std::vector<std::string> const words(argv + 1, argv + argc);
  std::string const unknown = kjobs::UnknownWord(app, words);
  if (!unknown.empty()) {
    std::cerr << "kjobs: " << kjobs::ShownText(unknown) << '\n';
    return ExitCode(Status::kUsage);
  }

  // The configuration file's settings are defaults of the environment
  // variables they name: set only where the environment has none, before
  // the parser reads the variables behind the options. A broken file fails
  // every command but --help and --version (the agent's unit does not
  // restart on 78).
  kjobs::ConfigFile config;
  std::string configError;
  bool const configured =
      kjobs::LoadConfigFile([](char const* name) { return std::getenv(name); }, &config,
                            &configError);
  for (kjobs::ConfigSetting const& setting : config.settings) {
    setenv(setting.key.c_str(), setting.value.c_str(), 0);
  }

  try {
    app.parse(argc, argv);
  } catch (CLI::ParseError const& error) {
    // --help and --version are "errors" that exit 0 after printing.
    int const code = app.exit(error);
    return code == 0 ? 0 : ExitCode(Status::kUsage);
  }

  if (!invocation.run) return ExitCode(Status::kUsage);  // the parser requires a command
  if (!configured) {
    std::cerr << "kjobs: " << kjobs::ShownText(configError) << '\n';
    return ExitCode(Status::kConfig);
  }
  // An empty name is a mistake (a script's unset variable), never the default
  // profile: the command would work on another profile than meant.
  if (app.get_option("--profile")->count() > 0 && invocation.profile.empty()) {
    std::cerr << "kjobs: --profile is empty; give the path of a profile, or leave the option out "
                 "for the default\n";
    return ExitCode(Status::kUsage);
  }
  Outcome outcome = invocation.run(invocation);
  if (outcome.status == Status::kTempFail) {
    std::string const holders = invocation.LockHolders();
    if (!holders.empty()) outcome.message += "; locks held by " + holders;
  }
  std::cout.flush();
  // A message may quote stored names: escaped as text output is.
  if (!outcome.ok()) std::cerr << "kjobs: " << kjobs::ShownText(OneLine(outcome.message)) << '\n';
  if (outcome.ok() && invocation.exitCode >= 0) return invocation.exitCode;
  return ExitCode(outcome.status);
}
