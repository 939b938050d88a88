// The profile's schedule zone as a stored setting, and the order in which
// the zone of a schedule is chosen.
#include "zones/schedule_zone.h"

#include <cstdlib>

namespace kjobs {

// Keeps one zone name in a profile and picks the zone that schedules are read in. Setting and
// clearing both go through UnderLock, which holds the section's lock around the change and then
// flushes; reading takes no lock. ResolveZone first settles on a name, asking the profile only
// when neither the option nor KJOBS_TZ gave one, and loads the zone once at the end, so a bad name
// fails instead of giving way to the next source.
char const kScheduleZoneSection[] = "kjobs\tTime Zone";
char const kScheduleZoneKey[] = "Name";

KeyTable ScheduleZoneKeys() {
  static StoredKey const kKeys[] = {{kScheduleZoneKey, false}};
  return TableOf(kKeys);
}

namespace {

// Both statuses count as nothing stored, which lets reading or deleting an absent setting succeed.
bool IsMissing(unsigned long status) {
  return status == kProfileNotFound || status == kProfileEndOfList;
}

// Runs write under the lock of the setting's section and commits it.
template <typename Write>
unsigned long UnderLock(QProfile* profile, unsigned long context, Write write) {
  QString const section(kScheduleZoneSection);
  unsigned long status = profile->LockSection(section, context);
  if (status != kProfileOk) return status;
  status = write(section);
  QProfileTime stamp;
  // The lock is released even when write failed, but Flush runs only after a successful write. A
  // failure of write or Flush is returned ahead of a failure to unlock.
  unsigned long const unlocked = profile->UnlockSection(section, &stamp, context);
  if (status == kProfileOk) status = profile->Flush();
  return status != kProfileOk ? status : unlocked;
}

}  // namespace

unsigned long GetScheduleZoneName(QProfile* profile, unsigned long context, std::string* name) {
  QString value;
  unsigned long const status =
      profile->GetString(QString(kScheduleZoneSection), QString(kScheduleZoneKey), &value, context);
  if (IsMissing(status)) {
    name->clear();
    return kProfileOk;
  }
  if (status != kProfileOk) return status;
  *name = value.Str();
  return kProfileOk;
}

unsigned long SetScheduleZoneName(QProfile* profile, unsigned long context,
                                  std::string const& name) {
  Zone zone;
  std::string error;
  // The loaded zone is thrown away: loading is the check, made before the lock is taken. An empty
  // name fails it too, so removing the setting takes ClearScheduleZone.
  if (!Zone::Load(name, &zone, &error)) return kProfileBadValue;
  return UnderLock(profile, context, [&](QString const& section) {
    return profile->PutString(section, QString(kScheduleZoneKey), QString(name), context);
  });
}

unsigned long ClearScheduleZone(QProfile* profile, unsigned long context) {
  return UnderLock(profile, context, [&](QString const& section) {
    unsigned long const status = profile->DeleteSection(section, context);
    return IsMissing(status) ? kProfileOk : status;
  });
}

char const* ZoneSourceName(ZoneSource source) {
  switch (source) {
    case ZoneSource::kOption:
      return "--tz";
    case ZoneSource::kSetting:
      return "KJOBS_TZ";
    case ZoneSource::kProfile:
      return "the profile's schedule zone";
    case ZoneSource::kSystem:
      break;
  }
  return "the system's zone";
}

bool ResolveZone(std::string const& option, QProfile* profile, unsigned long context, Zone* zone,
                 ZoneSource* source, std::string* error) {
  std::string name = option;
  ZoneSource from = ZoneSource::kOption;
  if (name.empty()) {
    char const* setting = std::getenv("KJOBS_TZ");
    if (setting != nullptr && *setting != '\0') {
      name = setting;
      from = ZoneSource::kSetting;
    }
  }
  if (name.empty() && profile != nullptr) {
    unsigned long const status = GetScheduleZoneName(profile, context, &name);
    if (status != kProfileOk) {
      *error = std::string("cannot read the profile's schedule zone: ") + StatusText(status);
      return false;
    }
    // Set even when no name is stored; the empty name then changes it to kSystem below.
    from = ZoneSource::kProfile;
  }
  // Loading into a local leaves *zone as it was when loading fails.
  Zone chosen;
  if (name.empty()) {
    from = ZoneSource::kSystem;
    if (!Zone::System(&chosen, error)) return false;
  } else if (!Zone::Load(name, &chosen, error)) {
    *error = std::string(ZoneSourceName(from)) + ": " + *error;
    return false;
  }
  *zone = chosen;
  if (source != nullptr) *source = from;
  return true;
}

}  // namespace kjobs
