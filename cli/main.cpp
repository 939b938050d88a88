// kjobs: define, inspect and schedule backup jobs from a shell.
//
// main declares the global options and the subcommands, parses the command
// line, runs the chosen subcommand and exits with the <sysexits.h> code of
// its outcome: 64 for a wrong command line, and the codes of outcome.h.
#include <iostream>
#include <string>

#include "cli/commands.h"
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
  Invocation invocation;
  invocation.out = &std::cout;
  invocation.err = &std::cerr;

  CLI::App app("Define, inspect and schedule backup jobs.", "kjobs");
  app.require_subcommand(1);
  app.fallthrough();
  // One line for a wrong command line, like every other failure.
  app.failure_message([](CLI::App const*, CLI::Error const& error) {
    return std::string("kjobs: ") + error.what() + " (see --help)\n";
  });
  app.add_option("--profile", invocation.profile,
                 "The profile: a SQLite file, or a postgresql:// URI "
                 "(default $XDG_DATA_HOME/kjobs/profile.db)")
      ->envname("KJOBS_PROFILE");

  setup_sessions(app, &invocation);
  setup_new(app, &invocation);
  setup_set(app, &invocation);
  setup_show(app, &invocation);
  setup_select(app, &invocation);
  setup_unselect(app, &invocation);
  setup_copy(app, &invocation);
  setup_rename(app, &invocation);
  setup_delete(app, &invocation);
  setup_events(app, &invocation);
  setup_event(app, &invocation);
  setup_agenda(app, &invocation);
  setup_next(app, &invocation);
  setup_dump(app, &invocation);

  // A first word that names no command is reported as such, before the
  // parser would call it a missing command.
  for (int i = 1; i < argc; ++i) {
    std::string const word = argv[i];
    if (word == "--profile") {
      ++i;
      continue;
    }
    if (word.empty() || word[0] == '-') continue;
    std::string names;
    bool known = false;
    for (CLI::App const* sub : app.get_subcommands({})) {
      known = known || sub->get_name() == word;
      names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    if (!known) {
      std::cerr << "kjobs: unknown command \"" << word << "\"; commands: " << names << '\n';
      return ExitCode(Status::kUsage);
    }
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (CLI::ParseError const& error) {
    // --help and --version are "errors" that exit 0 after printing.
    int const code = app.exit(error);
    return code == 0 ? 0 : ExitCode(Status::kUsage);
  }

  if (!invocation.run) return ExitCode(Status::kUsage);  // the parser requires a command
  Outcome const outcome = invocation.run(invocation);
  std::cout.flush();
  // A message may quote stored names: escaped as text output is.
  if (!outcome.ok()) std::cerr << "kjobs: " << kjobs::ShownText(OneLine(outcome.message)) << '\n';
  return ExitCode(outcome.status);
}
