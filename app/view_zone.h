// The zone a view of a profile reads and shows wall times in, chosen once
// for every front end and every view (the command's listings, the agent's
// status and history, the console): the first of option, KJOBS_TZ, the
// profile's schedule zone and the system's zone (zones/schedule_zone.h),
// the profile read through a transaction for the statuses of its reads;
// and the zone view, which says where the zone came from.
#ifndef KJOBS_APP_VIEW_ZONE_H_
#define KJOBS_APP_VIEW_ZONE_H_

#include <string>

#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "zones/schedule_zone.h"
#include "zones/zone.h"

namespace kjobs {

// The zone of option (a front end's --tz; empty: not given) for profile
// (null: a view without a profile, which stores no zone), into *zone and
// *source (source may be null). kOk; kReadFailed (subject kProfile) with the
// store's status when the profile's zone could not be read; kNotFound
// (subject kZone) when the name chosen is no zone, and no later source is
// tried then. Every failure sets *why, one line that names what and where
// from.
KJOBS_EXPORT AppStatus ChooseViewZone(std::string const& option, QProfile* profile, Zone* zone,
                                      ZoneSource* source, std::string* why);

// The zone view: the zone chosen, where from, and the profile's own.
struct ZoneView {
  Zone zone;
  ZoneSource source = ZoneSource::kSystem;
  std::string stored;  // the profile's schedule zone; "" when none is stored
};

// The zone view of option and profile (null: a profile that does not exist
// yet, which stores no zone): ChooseViewZone's statuses, or kReadFailed
// (subject kProfile) when the stored name could not be read, with *why.
KJOBS_EXPORT AppStatus ReadZoneView(std::string const& option, QProfile* profile, ZoneView* view,
                                    std::string* why);

}  // namespace kjobs

#endif  // KJOBS_APP_VIEW_ZONE_H_
