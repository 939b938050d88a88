// ScheduleNotices: how an agent on a PostgreSQL profile learns that the
// schedule changed, and when it falls back from notices to polling. It
// listens for the notices that each kjobs write of the schedule sends
// (stores/pg_schedule_listener.h) and says so at once; while the notices'
// connection is lost it reads the change counter alone (one key:
// schedule/stored_event.h) every poll period, says so when the counter
// moved, and tries to listen again. The host's waker waits on fd() and
// calls Check after every wait, on the monotonic clock it is given.
#ifndef KJOBS_AGENT_SCHEDULE_NOTICES_H_
#define KJOBS_AGENT_SCHEDULE_NOTICES_H_

#include <memory>

#include "agent/agent_log.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "stores/pg_schedule_listener.h"

namespace kjobs {

class KJOBS_EXPORT ScheduleNotices {
 public:
  // profile (where the counter is read) and log borrowed; listener (may be
  // null: the counter alone) the notices' own connection; pollMs above 0.
  // Listens at once.
  ScheduleNotices(QProfile* profile, std::unique_ptr<PgScheduleListener> listener,
                  long long pollMs, AgentLog* log, long long nowMs);

  // The socket to wait on for reading; -1 while not listening.
  int fd() const;
  // When Check must be called next at the latest (monotonic ms); -1 while
  // listening with the counter known: then only a readable fd() asks for it.
  long long CheckAtMs() const { return listening() && !unsure_ ? -1 : nextPollMs_; }
  enum class Seen {
    kNothing,
    kNotice,   // a notice came: any write the notices tell (the schedule, a session, the zone)
    kCounter,  // not listening, the counter moved: a write it records
  };
  // Whether the schedule changed: a notice came (readable, the fd() was
  // ready), or, while not listening, the counter moved since it was last
  // read. A counter that cannot be read is read again each poll period, even
  // while listening, until it can (a change may have been made while the
  // notices were away). Call after every wait.
  Seen Check(bool readable, long long nowMs);

 private:
  bool listening() const { return listener_ != nullptr && listener_->fd() >= 0; }
  // Reads the counter; whether it moved since the last read.
  bool CounterMoved();

  QProfile* profile_;
  long long pollMs_;
  AgentLog* log_;
  std::unique_ptr<PgScheduleListener> listener_;
  long long nextPollMs_ = 0;
  long counter_ = -1;     // -1 until read
  bool unsure_ = false;   // the last read of the counter failed
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_SCHEDULE_NOTICES_H_
