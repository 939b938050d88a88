// ReadAsOfOneChange: the reads of one view of the profile (the events with
// the sessions they name, the agenda) made as of one state of the schedule.
//
// Every write of the schedule records a change in the same commit
// (schedule/stored_event.h), and so does a rename of a session that events
// name (its schedule is saved in the rename's commit). A view reads the
// change, makes its reads, and reads the change again: when it moved, a
// commit came in between, and the view reads again. So a view that reads
// the schedule and then the stored sessions sees a rename of a session and
// of its events whole or not at all, whatever the store, without a read
// transaction over the whole profile.
#ifndef KJOBS_APP_PROFILE_READ_H_
#define KJOBS_APP_PROFILE_READ_H_

#include <functional>

#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// How many times a view reads again before it gives up.
constexpr int kViewReadAttempts = 20;

// Runs read (which fills its results anew each time) until no change of the
// schedule was recorded while it ran: read's status, or kReadFailed
// (subject kSchedule) with the store's status of reading the change, or
// with kProfileBusy when the schedule changed during every attempt.
KJOBS_EXPORT AppStatus ReadAsOfOneChange(QProfile* profile, std::function<AppStatus()> const& read);

}  // namespace kjobs

#endif  // KJOBS_APP_PROFILE_READ_H_
