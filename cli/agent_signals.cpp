// Signals and stopping of the agent's commands (agent_signals.h).
#include "cli/agent_signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace kjobs {

AgentSignals::AgentSignals() {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  // A signalfd delivers only signals that are blocked, and new threads inherit this mask.
  pthread_sigmask(SIG_BLOCK, &mask, &old_);
  signal(SIGPIPE, SIG_IGN);
  fd_ = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
}

AgentSignals::~AgentSignals() {
  if (fd_ >= 0) close(fd_);
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

// Takes one signal per call; since the descriptor does not block, an empty queue fails the read
// and gives 0.
int AgentSignals::Take() {
  signalfd_siginfo info = {};
  if (read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

Doorbell::Doorbell() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Doorbell::~Doorbell() {
  if (fd_ >= 0) close(fd_);
}

// Rings add up in one counter, so several before a drain wake the waiter once; it must recheck its
// own condition.
void Doorbell::Ring() {
  std::uint64_t const one = 1;
  [[maybe_unused]] ssize_t const wrote = write(fd_, &one, sizeof one);  // full only if never drained
}

void Doorbell::Drain() {
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t const got = read(fd_, &count, sizeof count);  // EAGAIN: nothing rang
}

void StopCommands(RunningCommands* running, double timeoutSeconds, Doorbell* doorbell,
                  std::function<bool()> const& allEnded) {
  running->Stop();
  running->SignalAll(SIGTERM);
  auto const deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(timeoutSeconds * 1000));
  bool killed = false;
  while (!allEnded()) {
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // With a timeout of 0 this happens on the first turn; killed keeps it from being sent again.
    if (left <= 0 && !killed) {
      running->SignalAll(SIGKILL);
      killed = true;
    }
    pollfd watched = {doorbell->fd(), POLLIN, 0};
    // Waits at most 100 ms, or 30 when 30 are left. After the kill, left may be negative, which
    // poll would take as no limit.
    poll(&watched, 1, killed ? 100 : static_cast<int>(std::min<long long>(left, 100)));
    // Without this the counter stays set and poll returns at once on every turn.
    doorbell->Drain();
  }
}

}  // namespace kjobs
