// Notifier: the RunListener that turns the runs an agent tells it of into
// notices for the profile's targets (notify_targets.h) and delivers them
// (notify_send.h) on a thread of its own, so that a slow or dead receiver
// never holds up a run. A delivery that fails after its attempts is logged
// and journaled (notify_failures.h, written through the run journal's
// WriteBeside).
//
// Which notice a target gets:
//   a run's start     "start", to ping targets only (any run happening on)
//   a run's end       "success"; "recovered" instead when the event's run
//                     before it ended failed or timed out and the target is
//                     on recovered; "failure"; "timed-out" when its time
//                     limit (or a newer firing) ended it, to a target on
//                     timed-out or failure (a run cut short failed, too).
//                     A run stopped with its agent (interrupted) tells none.
//   a missed firing   "missed"
// An event tells the targets it names (ReadEventNotify), else every target;
// the targets are read again at most every two seconds.
// Since only the agent that claimed a firing hears of it, each notice leaves
// once, however many agents share the profile.
#ifndef KJOBS_ALERTS_NOTIFIER_H_
#define KJOBS_ALERTS_NOTIFIER_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_log.h"
#include "agent/agent_zone.h"
#include "agent/journal.h"
#include "agent/run_listener.h"
#include "alerts/notice.h"
#include "alerts/notify_send.h"
#include "alerts/notify_targets.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

struct KJOBS_EXPORT NotifierSettings {
  QProfile* profile = nullptr;  // borrowed: the targets
  Journal* journal = nullptr;   // borrowed: the runs before, and where failures go
  AgentLog* log = nullptr;      // borrowed
  std::string profileName;
  AgentZone zone;
  std::string machine;
  DeliveryOptions delivery;
};

// The happening a target on `on` is told of for a run's end, or "" for
// none. ended is the run's own ("success", "failure", "timed-out" or
// "interrupted"); recovered says the run before it failed.
KJOBS_EXPORT std::string EndHappening(unsigned on, NotifyKind kind, std::string const& ended,
                                      bool recovered);

class KJOBS_EXPORT Notifier : public RunListener {
 public:
  explicit Notifier(NotifierSettings settings);
  // Delivers what is queued (each delivery bounded by its time limits and
  // attempts), then ends the thread.
  ~Notifier() override;
  Notifier(Notifier const&) = delete;
  Notifier& operator=(Notifier const&) = delete;

  void RunStarted(RunHeard const& run) override;
  void RunEnded(RunHeard const& run) override;
  void FiringMissed(RunHeard const& run) override;

  // Waits until every notice queued so far has been delivered or given up.
  void Drain();

 private:
  struct Job {
    NotifyTarget target;
    Notice notice;
  };
  // The targets event number tells, readable ones only.
  std::vector<NotifyTarget> TargetsOf(unsigned long number);
  // Whether the event's finished run before run ended failed or timed out.
  bool FailedBefore(RunHeard const& run);
  void Queue(NotifyTarget const& target, std::string const& happening, RunHeard const& run);
  void Work();
  void RecordFailure(Job const& job, DeliveryOutcome const& outcome);

  // How long the targets read are used before they are read again.
  static constexpr long kTargetsFreshMs = 2000;

  NotifierSettings settings_;
  // Of the loop's thread alone.
  std::vector<NotifyTarget> targets_;
  bool targetsRead_ = false;
  std::chrono::steady_clock::time_point targetsReadAt_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;  // guarded by mutex_
  std::size_t busy_ = 0;   // guarded by mutex_: jobs taken and not done
  bool stop_ = false;      // guarded by mutex_
  std::thread worker_;
};

// `kjobs notify test`: a "test" notice of event 0 to target, delivered now
// (no journal); the outcome says how it went.
KJOBS_EXPORT DeliveryOutcome SendTestNotice(NotifyTarget const& target,
                                            std::string const& profileName,
                                            std::string const& machine, AgentZone const& zone,
                                            DeliveryOptions const& options);

}  // namespace kjobs

#endif  // KJOBS_ALERTS_NOTIFIER_H_
