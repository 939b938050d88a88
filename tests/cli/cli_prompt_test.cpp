// A secret typed at a prompt on a terminal: Ctrl-C while echo is off ends
// the command as the signal does, with the terminal's echo back on and
// nothing written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/cli/cli_runner.h"

extern char** environ;

namespace {

// Reads from fd until text has been seen or the time is up; what was read.
std::string ReadUntil(int fd, std::string const& text, std::chrono::seconds limit) {
  std::string seen;
  auto const deadline = std::chrono::steady_clock::now() + limit;
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd wanted{fd, POLLIN, 0};
    if (poll(&wanted, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t const got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen;
}

bool EchoOn(std::string const& terminal) {
  int const fd = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  termios settings{};
  bool const got = tcgetattr(fd, &settings) == 0;
  close(fd);
  return got && (settings.c_lflag & ECHO) != 0;
}

TEST(CliPromptTest, CtrlCAtAPasswordPromptRestoresEcho) {
  CliRunner cli;
  int master = -1;
  char name[128] = {};
  pid_t const pid = forkpty(&master, name, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", cli.folder().c_str(), 1);
    setenv("KJOBS_KEY_FILE", cli.keyFile().c_str(), 1);
    char const* argv[] = {KJOBS_CLI_BINARY, "--profile", cli.profile().c_str(), "new",
                          "Weekly",         "--op",      "backup",              "--media-password",
                          nullptr};
    execve(argv[0], const_cast<char**>(argv), environ);
    _exit(127);
  }
  std::string const terminal = name;
  std::string const prompt = ReadUntil(master, "New media password: ", std::chrono::seconds(10));
  ASSERT_NE(prompt.find("New media password: "), std::string::npos) << prompt;
  // The prompt is written just before echo goes off.
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (EchoOn(terminal) && std::chrono::steady_clock::now() < deadline) usleep(1000);
  ASSERT_FALSE(EchoOn(terminal));

  ASSERT_EQ(write(master, "\x03", 1), 1);  // Ctrl-C, as the terminal's line discipline sends it
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(EchoOn(terminal));
  close(master);
  EXPECT_FALSE(std::filesystem::exists(cli.profile()));
}

}  // namespace
