// Reading a password or key from standard input or a prompt without echo.
#include "cli/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>

namespace kjobs {

namespace {

// The terminal as it was before a prompt turned echo off, for a signal that
// ends the command at the prompt (Ctrl-C, a hang-up, kill): the handler puts
// it back, then ends the process as the signal would have.
termios echoSaved{};
volatile std::sig_atomic_t echoOff = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreEchoAndEnd(int signal) {
  if (echoOff != 0) tcsetattr(STDIN_FILENO, TCSANOW, &echoSaved);
  ssize_t const ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  struct sigaction original {};
  original.sa_handler = SIG_DFL;
  sigemptyset(&original.sa_mask);
  sigaction(signal, &original, nullptr);
  raise(signal);
}

// Holds the handlers of kEndingSignals while echo is off.
class EchoGuard {
 public:
  explicit EchoGuard(termios const& saved) {
    echoSaved = saved;
    echoOff = 1;
    struct sigaction handler {};
    handler.sa_handler = RestoreEchoAndEnd;
    sigemptyset(&handler.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &handler, &previous_[i]);
    }
  }
  ~EchoGuard() {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    echoOff = 0;
  }
  EchoGuard(EchoGuard const&) = delete;
  EchoGuard& operator=(EchoGuard const&) = delete;

 private:
  struct sigaction previous_[std::size(kEndingSignals)] {};
};

// Reads one line from standard input without its line end; false at the end
// of the input.
bool ReadLine(std::string* line) {
  if (!std::getline(std::cin, *line)) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Prompts on standard error and reads one line from the terminal with echo
// turned off, restoring the terminal afterwards.
bool ReadHidden(std::string const& prompt, std::string* line) {
  std::fputs(prompt.c_str(), stderr);
  std::fflush(stderr);
  termios saved{};
  bool const restore = tcgetattr(STDIN_FILENO, &saved) == 0;
  bool read = false;
  {
    std::optional<EchoGuard> guard;
    if (restore) {
      guard.emplace(saved);
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    read = ReadLine(line);
    if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  }
  std::fputs("\n", stderr);
  return read;
}

}  // namespace

namespace {

// A secret travels through the library as a terminated text, so a NUL byte
// would end it early: refused rather than stored cut short.
Outcome CheckSecret(std::string const& what, std::string const& secret) {
  if (secret.find('\0') == std::string::npos) return Success();
  return Failure(Status::kBadData, "the " + what + " contains a NUL byte, which cannot be stored");
}

}  // namespace

Outcome ReadSecret(std::string const& what, std::string* secret) {
  if (!isatty(STDIN_FILENO)) {
    if (!ReadLine(secret)) {
      return Failure(Status::kUsage, "expected the " + what + " as a line on standard input");
    }
    return CheckSecret(what, *secret);
  }
  std::string again;
  if (!ReadHidden("New " + what + ": ", secret) || !ReadHidden("Again: ", &again)) {
    return Failure(Status::kUsage, "no " + what + " was typed");
  }
  if (*secret != again) return Failure(Status::kUsage, "the two " + what + "s typed differ");
  return CheckSecret(what, *secret);
}

}  // namespace kjobs
