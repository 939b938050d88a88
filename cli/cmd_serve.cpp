// kjobs serve [--listen ADDRESS:PORT] [--token-file FILE]
// [--read-only-token-file FILE] [--tls-cert FILE --tls-key FILE]
// [-- COMMAND [ARGS...]]: the web console on the profile, until SIGTERM or
// SIGINT. COMMAND (or KJOBS_ENGINE) is what "run now" runs, as for
// `kjobs run`.
#include <signal.h>

#include "cli/commands.h"
#include "cli/console_host.h"

namespace kjobs {

namespace {

struct ServeCommandOptions {
  ServeOptions serve;
  std::vector<std::string> command;
};

Outcome run_serve(Invocation& invocation, ServeCommandOptions const& options) {
  // The signals that end the console are taken by this thread alone, before
  // the console starts its own.
  sigset_t mask;
  sigemptyset(&mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, signal);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &mask, &old);
  signal(SIGPIPE, SIG_IGN);
  // A profile that cannot be opened is said now, not at the first page.
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kRead, &opened);
  opened.reset();
  if (!outcome.ok()) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return outcome;
  }
  std::unique_ptr<ServedConsole> console;
  outcome = ServedConsole::Start(invocation, options.serve, options.command, &console);
  if (outcome.ok()) {
    int received = 0;
    while (sigwait(&mask, &received) != 0 || received == SIGHUP) {
    }
    *invocation.err << "kjobs: console stopping on " << strsignal(received) << '\n';
    console.reset();
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return outcome;
}

}  // namespace

void setup_serve(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<ServeCommandOptions>();
  CLI::App* sub = app.add_subcommand(
      "serve", "Serve the web console: dashboard, calendar, events, history, sessions");
  AddServeOptions(sub, &options->serve, true);
  sub->add_option("command", options->command,
                  "What \"run now\" runs for each session, after -- (default KJOBS_ENGINE)");
  RunWhenChosen(sub, invocation, options, run_serve);
}

}  // namespace kjobs
