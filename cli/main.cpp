// kjobs: define, inspect and schedule backup jobs from a shell.
//
// main declares the global options and the subcommands, parses the command
// line, runs the chosen subcommand and exits with the <sysexits.h> code of
// its outcome: 64 for a wrong command line, and the codes of outcome.h.
#include <signal.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/nearest.h"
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
  app.require_subcommand(1);
  app.fallthrough();
  // One line for a wrong command line, like every other failure.
  app.failure_message([](CLI::App const* failed, CLI::Error const& error) {
    return "kjobs: " + kjobs::ShownText(kjobs::DescribeParseError(*failed, error)) + "\n";
  });
  app.set_version_flag("--version", VersionText(), "Print the version of kjobs and of libkjobs");
  CLI::Option* profile =
      app.add_option("--profile", invocation.profile,
                     "The profile: a SQLite file, or a postgresql:// URI "
                     "(default $XDG_DATA_HOME/kjobs/profile.db)")
          ->envname("KJOBS_PROFILE");
  app.add_option("--wait", invocation.lockWaitSeconds,
                 "Seconds to wait for a lock another writer holds (default 0: fail at once)")
      ->envname("KJOBS_LOCK_WAIT")
      ->check(SecondsValidator());

  SetupCommands(app, &invocation);

  // A word that names no command where a command is due is reported as
  // such, with the nearest names, before the parser would call it a missing
  // command. Only the global options come between the commands.
  CLI::App const* level = &app;
  std::string typed = "kjobs";
  for (int i = 1; i < argc; ++i) {
    std::string const word = argv[i];
    if (level == &app && (word == "--profile" || word == "--wait")) {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] == '-') continue;
    std::vector<std::string> const commands = kjobs::CommandNames(*level);
    if (commands.empty()) break;
    if (std::find(commands.begin(), commands.end(), word) == commands.end()) {
      std::string names;
      for (std::string const& name : commands) names += (names.empty() ? "" : ", ") + name;
      std::string const near = kjobs::DidYouMean(word, commands);
      std::cerr << "kjobs: unknown command \"" << kjobs::ShownText(word) << "\""
                << (level == &app ? "" : " for `" + typed + "`")
                << (near.empty() ? "; commands: " + names : near) << '\n';
      return ExitCode(Status::kUsage);
    }
    level = level->get_subcommand(word);
    typed += " " + word;
  }

  try {
    app.parse(argc, argv);
  } catch (CLI::ParseError const& error) {
    // --help and --version are "errors" that exit 0 after printing.
    int const code = app.exit(error);
    return code == 0 ? 0 : ExitCode(Status::kUsage);
  }

  if (!invocation.run) return ExitCode(Status::kUsage);  // the parser requires a command
  // An empty name is a mistake (a script's unset variable), never the default
  // profile: the command would work on another profile than meant.
  if (profile->count() > 0 && invocation.profile.empty()) {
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
