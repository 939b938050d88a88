// PgScheduleListener: a connection of its own to a PostgreSQL profile's
// server that listens for the notice each kjobs write of the schedule sends,
// so that an agent learns of a change at once instead of reading the
// schedule again on a period.
//
// The notice is sent by the server itself, in the transaction that writes
// the schedule's change counter ("Change" of kjobs' own section "kjobs" TAB
// "Schedule", schedule/stored_event.h): a trigger of the profile's schema,
// so that it is committed, or rolled back, with the change. Its channel is
// kScheduleChannel of the profile's database, without a payload: one notice
// per committed transaction. Made by QPgProfile::ListenForSchedule.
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
  // changes came (one per committed transaction that wrote the counter, in
  // the order of their commits). A connection found lost makes fd() -1.
  virtual int Take() = 0;
  // Connects (again, after a loss) and listens; true when listening. A
  // change made while not listening sends no notice to this listener: the
  // caller reads the counter after each successful Listen.
  virtual bool Listen() = 0;
};

}  // namespace kjobs

#endif  // KJOBS_STORES_PG_SCHEDULE_LISTENER_H_
