// The agent's signals and doorbell (agent_signals.h).
#include "agent/agent_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace kjobs {

// Turns signals and thread wake-ups into readable descriptors for a poll loop: blocked signals
// wait on a signalfd, from which Take reads one at a time, and Ring adds to an eventfd counter
// that Drain resets.
AgentSignals::AgentSignals() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &mask, &old_);
  signal(SIGPIPE, SIG_IGN);
  fd_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
}

AgentSignals::~AgentSignals() {
  if (fd_ >= 0) close(fd_);
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

int AgentSignals::Take() {
  signalfd_siginfo info = {};
  if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

Doorbell::Doorbell() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Doorbell::~Doorbell() {
  if (fd_ >= 0) close(fd_);
}

void Doorbell::Ring() {
  std::uint64_t const one = 1;
  [[maybe_unused]] ssize_t const wrote = write(fd_, &one, sizeof one);  // full only if never drained
}

void Doorbell::Drain() {
  std::uint64_t count = 0;
  // One read returns the whole counter and sets it to zero, so three rings before a drain cost one
  // wake-up.
  [[maybe_unused]] ssize_t const got = read(fd_, &count, sizeof count);  // EAGAIN: nothing rang
}

}  // namespace kjobs
