// The loaded rules behind kjobs::Zone and the conversions the zoned firing
// shares with it. Internal to the library: the time zone library's types
// stay out of the installed headers.
#ifndef KJOBS_ZONES_ZONE_INTERNAL_H_
#define KJOBS_ZONES_ZONE_INTERNAL_H_

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include <string>

#include "zones/zone.h"

namespace kjobs {

struct Zone::Rules {
  cctz::time_zone tz;
  std::string name;
};

// The civil second of a wall time (its hundredths dropped).
cctz::civil_second CivilOf(QDateTime const& wall);

// Zone::FromWall on the library's zone.
WallInstant FromWallIn(cctz::time_zone const& tz, QDateTime const& wall);

}  // namespace kjobs

#endif  // KJOBS_ZONES_ZONE_INTERNAL_H_
