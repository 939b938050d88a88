// The edits of the profile's schedule zone (zones/schedule_zone.h): the one
// setting that every machine sharing the profile reads wall times in, set
// or removed under its lock and committed at once.
#ifndef KJOBS_APP_ZONE_EDITS_H_
#define KJOBS_APP_ZONE_EDITS_H_

#include <string>

#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// Stores name (a zone Zone::Load accepts; a front end checks it before it
// makes a profile) as the profile's schedule zone. kOk, or the status of
// the save that refused (SaveRefused, subject kZone); nothing is written
// then.
KJOBS_EXPORT AppStatus StoreScheduleZone(QProfile* profile, std::string const& name);

// Removes the profile's schedule zone; removing none is kOk. Refusals as
// StoreScheduleZone's.
KJOBS_EXPORT AppStatus RemoveScheduleZone(QProfile* profile);

}  // namespace kjobs

#endif  // KJOBS_APP_ZONE_EDITS_H_
