// The system's side of the agent's seams (agent/agent_env.h), for `kjobs
// agent` and `kjobs run`:
//   SystemClock    time(2) and the steady clock;
//   ProfileWatch   inotify on a SQLite profile's folder: the file and its
//                  write-ahead log ("-wal", where a commit lands first);
//   SystemWaker    poll(2) on one CLOCK_REALTIME timerfd armed for the
//                  instant asked (TFD_TIMER_CANCEL_ON_SET: a set clock
//                  wakes it), the signalfd of AgentSignals, the doorbell that
//                  ended processes ring, and the profile: its watch (read a
//                  second after a change, unless only the agent's own
//                  connection committed), for a PostgreSQL profile the
//                  notices of its schedule (agent/schedule_notices.h), else a
//                  period;
//   SystemSpawner  fork and exec: a process group of its own, every signal
//                  at its default and none blocked, SIGKILL when the thread
//                  that started it ends (PR_SET_PDEATHSIG), an exclusive name
//                  held by flock(2) on a file of the user's runtime folder,
//                  inherited by the command; a thread per command carries its
//                  output and learns its end, and what is left of its group
//                  then is killed.
#ifndef KJOBS_CLI_AGENT_SYSTEM_H_
#define KJOBS_CLI_AGENT_SYSTEM_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/agent_env.h"
#include "agent/agent_log.h"
#include "agent/schedule_notices.h"
#include "cli/agent_notify.h"
#include "cli/agent_signals.h"

namespace kjobs {

class SystemClock : public Clock {
 public:
  UnixTime Now() override;
  long long MonotonicMs() override;
};

class ProfileWatch {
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

class SystemWaker : public Waker {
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

class SystemSpawner : public Spawner {
 public:
  // doorbell (borrowed) rings whenever a command ends.
  explicit SystemSpawner(Doorbell* doorbell) : doorbell_(doorbell) {}
  // Kills the groups of the commands still running and waits for them.
  ~SystemSpawner() override;

  // To be called from a thread that lives as long as the commands may:
  // its end kills them.
  SpawnResult Start(SpawnRequest const& request, OutputSink* sink, Id* id,
                    std::string* error) override;
  void Signal(Id id, int signal) override;
  bool Ended(Id id, ProcessEnd* end) override;

  // For tests, set before the first Start: reaped is called with a
  // command's pid right after it is reaped, signalled with a group's id just
  // before Signal sends it a signal.
  struct Probe {
    std::function<void(pid_t)> reaped;
    std::function<void(pid_t)> signalled;
  };
  void SetProbe(Probe probe) { probe_ = std::move(probe); }

 private:
  struct Process {
    pid_t pid = -1;
    int output = -1;  // the read end of its output
    OutputSink* sink = nullptr;
    std::thread carrier;
    bool done = false;  // guarded by mutex_
    ProcessEnd end;
  };
  void Carry(Process* process);

  Doorbell* doorbell_;
  std::mutex mutex_;
  std::map<Id, std::unique_ptr<Process>> processes_;
  Id next_ = 1;
  Probe probe_;
};

// The folder of the files that hold exclusive names: $XDG_RUNTIME_DIR/kjobs,
// else /tmp/kjobs-UID; made (mode 0700) when missing, and refused when it
// is not a folder of this user's or when its mode gives others any access.
bool HoldFolder(std::string* folder, std::string* error);

}  // namespace kjobs

#endif  // KJOBS_CLI_AGENT_SYSTEM_H_
