// The console of `kjobs serve` and `kjobs agent --serve`: its options, and
// the host through which it reaches the library (console/console.h). A read
// is answered with the application layer's own document of the view
// (app/json_documents.h), the one the command prints with --json, read on
// the same profile through the same application-layer calls as the command
// (the host checks the request's values and words the statuses); a change
// is the application layer's edit, with the command's checks of what it is
// given and its words for every refusal, and answers the document the
// command prints; "run now" starts `kjobs run` as a process of its own, as
// a person would.
#ifndef KJOBS_CLI_CONSOLE_HOST_H_
#define KJOBS_CLI_CONSOLE_HOST_H_

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "console/console.h"

namespace kjobs {

struct ServeOptions {
  std::string listen;             // ADDRESS:PORT; empty: 127.0.0.1:8470 or a free port
  std::string tokenFile;          // empty: $XDG_CONFIG_HOME/kjobs/console.token
  std::string readOnlyTokenFile;  // empty: no read-only token
  std::string tlsCert;
  std::string tlsKey;
};

// Declares --token-file, --read-only-token-file, --tls-cert and --tls-key
// (and --listen when withListen) into options.
void AddServeOptions(CLI::App* sub, ServeOptions* options, bool withListen);

// The console's settings of the options, or a usage failure (a malformed
// --listen).
Outcome ConsoleSettingsOf(ServeOptions const& options, ConsoleSettings* settings);

class CommandHost : public ConsoleHost {
 public:
  // base gives the profile and the lock wait (borrowed; it outlives the
  // host); command is what "run now" runs for each session (as `kjobs run
  // -- COMMAND` takes it), empty for what `kjobs run` runs without one.
  CommandHost(Invocation const& base, std::vector<std::string> command);
  CommandAnswer Answer(ApiCall const& call) override;
  CommandAnswer RunNow(unsigned long number) override;

 private:
  // The document of call.view, or of call.change once made, written as the
  // command writes it.
  CommandAnswer Document(ApiCall const& call);

  Invocation const& base_;
  std::vector<std::string> command_;
  // The calls share the library's state of the process; one runs at a time.
  std::mutex mutex_;
};

// A console served on a thread of its own until the object goes.
class ServedConsole {
 public:
  // Opens the console (printing its start lines to out) and serves it on a
  // thread whose signals are blocked, so that the process's own handling
  // of SIGTERM, SIGINT and SIGHUP keeps them.
  static Outcome Start(Invocation const& invocation, ServeOptions const& options,
                       std::vector<std::string> command, std::unique_ptr<ServedConsole>* started);
  ~ServedConsole();

 private:
  ServedConsole() = default;
  std::unique_ptr<CommandHost> host_;
  std::unique_ptr<Console> console_;
  std::thread thread_;
};

}  // namespace kjobs

#endif  // KJOBS_CLI_CONSOLE_HOST_H_
