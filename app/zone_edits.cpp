// The schedule zone's edits (zone_edits.h).
#include "app/zone_edits.h"

#include "zones/schedule_zone.h"

namespace kjobs {

namespace {

// write(profile, context)'s status as the edit's.
template <typename Write>
AppStatus EditZone(QProfile* profile, Write write) {
  unsigned long context = 0;
  unsigned long status = profile->GetContext(&context);
  // write runs only once the context is known; a failed GetContext takes the same SaveRefused path
  // as a refused write.
  if (status == kProfileOk) status = write(context);
  return status == kProfileOk ? AppOk() : SaveRefused(status, AppSubject::kZone);
}

}  // namespace

AppStatus StoreScheduleZone(QProfile* profile, std::string const& name) {
  // Capturing by reference is enough here: EditZone calls the lambda before it returns, while name
  // still lives.
  return EditZone(profile, [&](unsigned long context) {
    return SetScheduleZoneName(profile, context, name);
  });
}

AppStatus RemoveScheduleZone(QProfile* profile) {
  return EditZone(profile, [&](unsigned long context) { return ClearScheduleZone(profile, context); });
}

}  // namespace kjobs
