// Reading a password or key from standard input or a prompt without echo.
#include "cli/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace {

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
  if (restore) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  bool const read = ReadLine(line);
  if (restore) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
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
