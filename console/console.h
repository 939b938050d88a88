// kjobs::Console: the web console's server. It listens on one address,
// answers every request only with a token, and serves the pages (compiled
// into the program) and the JSON API under /api/, whose documents are the
// command's own --json documents: the console decides nothing itself, it
// hands each request to its host as the call it stands for (console_api.h)
// and renders the answer.
#ifndef KJOBS_CONSOLE_CONSOLE_H_
#define KJOBS_CONSOLE_CONSOLE_H_

#include <memory>
#include <string>
#include <vector>

#include "console/console_api.h"

namespace kjobs {

// What the host answers a request with: what the command would print and
// exit with for the same request.
struct CommandAnswer {
  int exitCode = 0;                   // the command's exit code (see docs/cli.md)
  std::string out;                    // its standard output: the --json document
  std::string message;                // its one line of failure, without "kjobs: "
  std::vector<std::string> warnings;  // its warnings, each without "kjobs: warning: "
};

// The console's way to the command. Calls may come from several threads at
// once; the host orders them as it needs.
class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;
  // Answers call (a read of call.view, or the change of call.args) on the
  // console's profile.
  virtual CommandAnswer Answer(ApiCall const& call) = 0;
  // Starts event number now, as `kjobs run` does; answers once it has ended
  // or after a short wait (then exitCode is -1: still running).
  virtual CommandAnswer RunNow(unsigned long number) = 0;
};

struct ConsoleSettings {
  std::string host = "127.0.0.1";  // the address to listen on
  int port = 8470;                 // 0: any free port
  bool portGiven = false;          // when not, a taken 8470 falls back to a free port
  std::string tokenFile;           // the full token; made at first start
  std::string readOnlyTokenFile;   // the read-only token; made at first start; empty: none
  std::string tlsCert;             // both or neither: HTTPS
  std::string tlsKey;
};

class Console {
 public:
  // Reads or makes the tokens, checks the address and binds it. Returns
  // null and sets *error (one line) when it cannot serve: a non-loopback
  // address without TLS, a token file it may not use, an address taken.
  // host is borrowed and must outlive the console.
  static std::unique_ptr<Console> Open(ConsoleSettings const& settings, ConsoleHost* host,
                                       std::string* error);
  virtual ~Console() = default;
  // The address served, as "http://127.0.0.1:8470/".
  virtual std::string Url() const = 0;
  // The lines to print at start: the address, and each token's URL when its
  // file was made by this start (printed once; afterwards the files hold them).
  virtual std::vector<std::string> StartLines() const = 0;
  // Serves until Stop (from another thread or a signal's watcher).
  virtual void Serve() = 0;
  virtual void Stop() = 0;
};

}  // namespace kjobs

#endif  // KJOBS_CONSOLE_CONSOLE_H_
