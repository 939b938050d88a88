// The PostgreSQL store's side of the schedule's notices
// (pg_schedule_listener.h): the triggers that send them, made with the schema
// or added to a schema made before it, and the listener's connection.
// Internal to the library.
#ifndef KJOBS_STORES_PG_SCHEDULE_NOTICE_INTERNAL_H_
#define KJOBS_STORES_PG_SCHEDULE_NOTICE_INTERNAL_H_

#include <libpq-fe.h>

#include <string>

#include "stores/pg_schedule_listener.h"

namespace kjobs {
namespace pg {

// Adds the triggers to a schema that lacks them, in
// a transaction of its own under lock, when the login may. A login that may
// not leaves the schema as it is: its agents then learn of changes by the
// counter's slow poll. Never fails the opening of the store.
void EnsureScheduleNotice(PGconn* conn);

// A listener on a connection of its own, made with conninfo; not listening
// until its first Listen.
PgScheduleListener* NewScheduleListener(std::string const& conninfo);

}  // namespace pg
}  // namespace kjobs

#endif  // KJOBS_STORES_PG_SCHEDULE_NOTICE_INTERNAL_H_
