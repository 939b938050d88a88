// The system's clock and waker of the agent's seams (agent_env.h), for
// `kjobs agent` and `kjobs run`:
//   SystemClock    time(2) and the steady clock;
//   ProfileWatch   inotify on a SQLite profile's folder: the file and its
//                  write-ahead log ("-wal", where a commit lands first);
//   SystemWaker    poll(2) on one CLOCK_REALTIME timerfd armed for the
//                  instant asked (TFD_TIMER_CANCEL_ON_SET: a set clock
//                  wakes it), the signalfd of AgentSignals, the doorbell that
//                  ended processes ring, and the profile: its watch (read a
//                  second after a change, unless only the agent's own
//                  connection committed), for a PostgreSQL profile the
//                  notices of its schedule (schedule_notices.h), else a
//                  period.
#ifndef KJOBS_AGENT_SYSTEM_CLOCK_WAKER_H_
#define KJOBS_AGENT_SYSTEM_CLOCK_WAKER_H_

#include <functional>
#include <optional>
#include <string>

#include "agent/agent_env.h"
#include "agent/agent_log.h"
#include "agent/agent_signals.h"
#include "agent/schedule_notices.h"
#include "agent/service_notifier.h"
#include "outside/export.h"

namespace kjobs {

class KJOBS_EXPORT SystemClock : public Clock {
 public:
  UnixTime Now() override;
  long long MonotonicMs() override;
};

class KJOBS_EXPORT ProfileWatch {
 public:
  ProfileWatch() = default;
  ~ProfileWatch();
  ProfileWatch(ProfileWatch const&) = delete;
  ProfileWatch& operator=(ProfileWatch const&) = delete;

  // Watches the folder of the SQLite profile at path; false when inotify
  // refuses (the caller then reads the profile again on a period).
  bool Open(std::string const& path);
  int fd() const { return fd_; }
  // Reads what inotify told: whether any of it names the profile or its
  // write-ahead log.
  bool Changed();

 private:
  int fd_ = -1;
  std::string name_;  // the profile file's name in its folder
};

class KJOBS_EXPORT SystemWaker : public Waker {
 public:
  // Borrowed, all but notifier (may be null) non-null. With stopOnHangUp a
  // SIGHUP stops as SIGTERM does (`kjobs run`); otherwise it asks for a
  // read of the profile.
  SystemWaker(AgentSignals* signals, Doorbell* doorbell, AgentLog* log, ServiceNotifier* notifier,
              bool stopOnHangUp);
  ~SystemWaker() override;
  // The timer; false with errno set when it cannot be made.
  bool Open();
  // Changes of the profile named profileName: watched when it is a SQLite
  // file that inotify can watch, else looked for every periodMs.
  void WatchProfile(std::string const& profileName, long long periodMs);
  // Whether a commit of another connection made the watched profile's
  // change (QSqliteProfile::OthersCommitted): the agent's own journal
  // commits, which change the file too, then wake nothing.
  void CountOthers(std::function<bool()> othersCommitted);
  // Changes of a PostgreSQL profile's schedule as notices tells them
  // (borrowed), in place of the period.
  void ListenToSchedule(ScheduleNotices* notices);

  Wake Wait(std::optional<UnixTime> at, long long withinMs) override;

 private:
  AgentSignals* signals_;
  Doorbell* doorbell_;
  AgentLog* log_;
  ServiceNotifier* notifier_;
  bool stopOnHangUp_;
  int timer_ = -1;
  ProfileWatch watch_;
  bool watching_ = false;
  long long periodMs_ = -1;    // reads of an unwatched profile; -1 none
  long long nextPeriodic_ = 0;  // monotonic ms
  long long readAt_ = -1;       // monotonic ms of a pending read after a change
  ScheduleNotices* notices_ = nullptr;
  std::function<bool()> othersCommitted_;
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_SYSTEM_CLOCK_WAKER_H_
