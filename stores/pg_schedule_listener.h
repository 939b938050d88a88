// PgScheduleListener: a connection of its own to a PostgreSQL profile's
// server that listens for the notices of changes that matter to an agent,
// so that it learns of a change at once instead of reading the profile again
// on a period.
//
// The notices are sent by the server itself, by triggers of the profile's
// schema, in the transaction of the change, so that they are committed, or
// rolled back, with it: every transaction that writes a section outside
// kjobs' own (sessions, and the schedule as any host writes it), the
// schedule's change counter ("kjobs" TAB "Schedule", schedule/stored_event.h,
// which every kjobs write of the schedule writes) or the zone ("kjobs" TAB
// "Time Zone") sends one. Writes of kjobs' other rows (the journal, which
// agents write all the time) send none. The channel is kScheduleChannel of
// the profile's database, without a payload: one notice per committed
// transaction. Made by QPgProfile::ListenForSchedule.
#ifndef KJOBS_STORES_PG_SCHEDULE_LISTENER_H_
#define KJOBS_STORES_PG_SCHEDULE_LISTENER_H_

#include "outside/export.h"

namespace kjobs {

// The channel of the notices, one per profile (a database of the server).
constexpr char kScheduleChannel[] = "kjobs_schedule";

class KJOBS_EXPORT PgScheduleListener {
 public:
  virtual ~PgScheduleListener();
  // The socket to wait on for reading while listening; -1 once the
  // connection is lost (or before Listen succeeds).
  virtual int fd() = 0;
  // Reads what the server sent without waiting: how many notices of
  // changes came (one per committed transaction, in the order of their
  // commits). A connection found lost makes fd() -1.
  virtual int Take() = 0;
  // Connects (again, after a loss) and listens; true when listening, false
  // too when the schema lacks the triggers (its owner never opened it since
  // they were added), which would send nothing. A
  // change made while not listening sends no notice to this listener: the
  // caller reads the counter after each successful Listen.
  virtual bool Listen() = 0;
};

}  // namespace kjobs

#endif  // KJOBS_STORES_PG_SCHEDULE_LISTENER_H_
