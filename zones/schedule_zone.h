// The zone a schedule's wall times are read in: the profile's schedule zone
// (one setting stored in the profile, so that every machine sharing the
// profile reads the schedule's wall times as the same instants) and the
// order in which a command or an agent chooses its zone.
//
// The setting is the key "Name" of the section "kjobs<TAB>Time Zone"
// (kjobs' own section, apart from "Schedule" and every session's sections).
#ifndef KJOBS_ZONES_SCHEDULE_ZONE_H_
#define KJOBS_ZONES_SCHEDULE_ZONE_H_

#include <string>

#include "outside/export.h"
#include "outside/profile_store.h"
#include "vocabulary/stored_keys.h"
#include "zones/zone.h"

namespace kjobs {

// "kjobs\tTime Zone" and "Name".
KJOBS_EXPORT extern char const kScheduleZoneSection[];
KJOBS_EXPORT extern char const kScheduleZoneKey[];

// The keys of the setting's section (for a host that shows a profile).
KJOBS_EXPORT KeyTable ScheduleZoneKeys();

// Reads the profile's schedule zone name into *name: kProfileOk and the
// name, or kProfileOk and "" when none is stored; any other status is the
// store's failure, *name untouched.
KJOBS_EXPORT unsigned long GetScheduleZoneName(QProfile* profile, unsigned long context,
                                               std::string* name);

// Stores name as the profile's schedule zone, under the section's lock, and
// commits. A name that Zone::Load refuses is kProfileBadValue with nothing
// written; a lock held by another context is kProfileLocked.
KJOBS_EXPORT unsigned long SetScheduleZoneName(QProfile* profile, unsigned long context,
                                               std::string const& name);

// Removes the profile's schedule zone, under the section's lock, and
// commits. Removing a zone that is not stored is kProfileOk.
KJOBS_EXPORT unsigned long ClearScheduleZone(QProfile* profile, unsigned long context);

// Where a resolved zone came from.
enum class ZoneSource : int {
  kOption = 0,   // the command's --tz
  kSetting = 1,  // the setting KJOBS_TZ
  kProfile = 2,  // the profile's schedule zone
  kSystem = 3,   // TZ, else /etc/localtime
};

// "--tz", "KJOBS_TZ", "the profile's schedule zone", "the system's zone".
KJOBS_EXPORT char const* ZoneSourceName(ZoneSource source);

// The zone a schedule is read in, first of:
//   1. option, when not empty (a command's --tz);
//   2. the setting KJOBS_TZ, when set and not empty;
//   3. the profile's schedule zone, when profile is not null and one is stored
//      (a stored empty name is an error, not a reason to go on to 4);
//   4. the system's zone (Zone::System).
// Returns true with *zone and *source (source may be null). Returns false
// with *error when the chosen name is no zone (the name and where it came
// from, on one line; a later source is never tried instead) or when the
// profile cannot be read.
KJOBS_EXPORT bool ResolveZone(std::string const& option, QProfile* profile, unsigned long context,
                              Zone* zone, ZoneSource* source, std::string* error);

}  // namespace kjobs

#endif  // KJOBS_ZONES_SCHEDULE_ZONE_H_
