// The system's clock and waker (system_clock_waker.h).
#include "agent/system_clock_waker.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "stores/pg_profile.h"

namespace kjobs {

namespace {

constexpr long long kReadAfterChangeMs = 1000;  // a burst of writes is read once

}  // namespace

UnixTime SystemClock::Now() {
  return static_cast<UnixTime>(::time(nullptr));
}

long long SystemClock::MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ProfileWatch::~ProfileWatch() {
  if (fd_ >= 0) close(fd_);
}

bool ProfileWatch::Open(std::string const& path) {
  std::size_t const slash = path.rfind('/');
  std::string const folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return false;
  if (inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool ProfileWatch::Changed() {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  for (;;) {
    ssize_t const got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (char* at = buffer; at < buffer + got;) {
      auto const* event = reinterpret_cast<inotify_event const*>(at);
      std::string const name = event->len > 0 ? event->name : "";
      if (name == name_ || name == name_ + "-wal") changed = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
  return changed;
}

SystemWaker::SystemWaker(AgentSignals* signals, Doorbell* doorbell, AgentLog* log,
                         ServiceNotifier* notifier, bool stopOnHangUp)
    : signals_(signals),
      doorbell_(doorbell),
      log_(log),
      notifier_(notifier),
      stopOnHangUp_(stopOnHangUp) {}

SystemWaker::~SystemWaker() {
  if (timer_ >= 0) close(timer_);
}

bool SystemWaker::Open() {
  timer_ = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  return timer_ >= 0 && signals_->fd() >= 0 && doorbell_->fd() >= 0;
}

void SystemWaker::WatchProfile(std::string const& profileName, long long periodMs) {
  watching_ = !QPgProfile::IsConnectionUri(profileName) && watch_.Open(profileName);
  if (!watching_) {
    periodMs_ = periodMs;
    nextPeriodic_ = SystemClock().MonotonicMs() + periodMs_;
  }
}

void SystemWaker::CountOthers(std::function<bool()> othersCommitted) {
  othersCommitted_ = std::move(othersCommitted);
  if (othersCommitted_) othersCommitted_();  // from now on
}

void SystemWaker::ListenToSchedule(ScheduleNotices* notices) {
  notices_ = notices;
  periodMs_ = -1;
}

Wake SystemWaker::Wait(std::optional<UnixTime> at, long long withinMs) {
  SystemClock clock;
  // Armed even with nothing to wait for, so that a change of the clock
  // still wakes the loop.
  UnixTime const now = clock.Now();
  itimerspec deadline = {};
  // At most a day ahead (a later instant is asked for again by then), so
  // that every instant fits the timer.
  deadline.it_value.tv_sec =
      static_cast<time_t>(at ? std::clamp(*at, now, now + 86400) : now + 86400);
  timerfd_settime(timer_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &deadline, nullptr);

  long long const nowMs = clock.MonotonicMs();
  long long timeout = withinMs;
  auto sooner = [&timeout, nowMs](long long atMs) {
    long long const left = std::max(0LL, atMs - nowMs);
    timeout = timeout < 0 ? left : std::min(timeout, left);
  };
  if (readAt_ >= 0) sooner(readAt_);
  if (periodMs_ > 0) sooner(nextPeriodic_);
  if (notices_ != nullptr && notices_->CheckAtMs() >= 0) sooner(notices_->CheckAtMs());
  // A descriptor of -1 is left out by poll.
  pollfd fds[5] = {{timer_, POLLIN, 0},
                   {signals_->fd(), POLLIN, 0},
                   {doorbell_->fd(), POLLIN, 0},
                   {watching_ ? watch_.fd() : -1, POLLIN, 0},
                   {notices_ != nullptr ? notices_->fd() : -1, POLLIN, 0}};
  poll(fds, 5, static_cast<int>(std::min(timeout, 1LL << 30)));

  Wake wake;
  if (fds[0].revents & POLLIN) {
    std::uint64_t expirations = 0;
    if (read(timer_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
      wake.clockChanged = true;
    }
  }
  if (fds[1].revents & POLLIN) {
    for (int signal = signals_->Take(); signal != 0; signal = signals_->Take()) {
      if (signal == SIGHUP && !stopOnHangUp_) {
        log_->Line("SIGHUP: reading the schedule again");
        wake.profileChanged = true;
        wake.readAll = true;
      } else {
        if (notifier_ != nullptr) notifier_->Notify("STOPPING=1");
        log_->Line(std::string("stopping on ") + strsignal(signal));
        wake.stop = true;
      }
    }
  }
  if (fds[2].revents & POLLIN) doorbell_->Drain();
  long long const afterMs = clock.MonotonicMs();
  if (watching_ && (fds[3].revents & POLLIN) && watch_.Changed() && readAt_ < 0) {
    readAt_ = afterMs + kReadAfterChangeMs;
  }
  if (readAt_ >= 0 && afterMs >= readAt_) {
    readAt_ = -1;
    // The agent's own commits (its journal) change the file too.
    if (!othersCommitted_ || othersCommitted_()) wake.profileChanged = true;
  }
  if (notices_ != nullptr) {
    ScheduleNotices::Seen const seen =
        notices_->Check((fds[4].revents & (POLLIN | POLLHUP | POLLERR)) != 0, afterMs);
    if (seen == ScheduleNotices::Seen::kCounter) {
      wake.counted = !wake.profileChanged;
      wake.profileChanged = true;
    } else if (seen == ScheduleNotices::Seen::kNotice) {
      wake.counted = false;
      wake.profileChanged = true;
    }
  }
  if (periodMs_ > 0 && afterMs >= nextPeriodic_) {
    nextPeriodic_ = afterMs + periodMs_;
    wake.profileChanged = true;
  }
  return wake;
}

}  // namespace kjobs
