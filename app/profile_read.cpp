// A view's reads repeated until the schedule's change stood still across
// them.
#include "app/profile_read.h"

#include "schedule/stored_event.h"

namespace kjobs {

AppStatus ReadAsOfOneChange(QProfile* profile, std::function<AppStatus()> const& read) {
  long before = 0;
  unsigned long status = ReadScheduleChange(profile, &before);
  for (int attempt = 0; status == kProfileOk && attempt < kViewReadAttempts; ++attempt) {
    AppStatus const done = read();
    if (!done.ok()) return done;
    long after = 0;
    status = ReadScheduleChange(profile, &after);
    if (status == kProfileOk && after == before) return AppOk();
    before = after;
  }
  return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "",
                    status != kProfileOk ? status : kProfileBusy);
}

}  // namespace kjobs
