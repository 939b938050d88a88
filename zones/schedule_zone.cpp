// The profile's schedule zone as a stored setting, and the order in which
// the zone of a schedule is chosen.
#include "zones/schedule_zone.h"

#include <cstdlib>

namespace kjobs {

char const kScheduleZoneSection[] = "kjobs\tTime Zone";
char const kScheduleZoneKey[] = "Name";

KeyTable ScheduleZoneKeys() {
  // Static because the returned table only points at this array, which must outlive the call.
  static StoredKey const kKeys[] = {{kScheduleZoneKey, false}};
  return TableOf(kKeys);
}

namespace {

// Both statuses mean that nothing is stored, which readers and the removal treat as a normal
// outcome, not as a failure.
bool IsMissing(unsigned long status) {
  return status == kProfileNotFound || status == kProfileEndOfList;
}

// Runs write under the lock of the setting's section and commits it.
template <typename Write>
unsigned long UnderLock(QProfile* profile, unsigned long context, Write write) {
  QString const section(kScheduleZoneSection);
  // Without the lock nothing is written, and there is nothing to unlock.
  unsigned long status = profile->LockSection(section, context);
  if (status != kProfileOk) return status;
  status = write(section);
  QProfileTime stamp;
  // Unlocks even when write failed, so that the section does not stay locked. Only a successful
  // write is flushed, and that after the unlock. A failure of write or Flush is returned ahead of
  // one from the unlock: if write and Flush succeed but the unlock fails, the caller gets the
  // unlock's status although the name was flushed.
  unsigned long const unlocked = profile->UnlockSection(section, &stamp, context);
  if (status == kProfileOk) status = profile->Flush();
  return status != kProfileOk ? status : unlocked;
}

// The stored name, and whether one is stored at all (an empty one is).
unsigned long ReadScheduleZoneName(QProfile* profile, unsigned long context, std::string* name,
                                   bool* stored) {
  QString value;
  unsigned long const status =
      profile->GetString(QString(kScheduleZoneSection), QString(kScheduleZoneKey), &value, context);
  *stored = false;
  if (IsMissing(status)) {
    name->clear();
    return kProfileOk;
  }
  if (status != kProfileOk) return status;
  *name = value.Str();
  *stored = true;
  return kProfileOk;
}

}  // namespace

unsigned long GetScheduleZoneName(QProfile* profile, unsigned long context, std::string* name) {
  bool stored = false;
  // Drops the stored flag, so a caller sees "" both for no zone and for a stored empty name;
  // ResolveZone tells the two apart.
  return ReadScheduleZoneName(profile, context, name, &stored);
}

unsigned long SetScheduleZoneName(QProfile* profile, unsigned long context,
                                  std::string const& name) {
  Zone zone;
  std::string error;
  // Loaded only to check the name, before the lock is taken; the zone and the error text are
  // dropped. Zone::Load refuses an empty name too, so removal has to go through ClearScheduleZone.
  if (!Zone::Load(name, &zone, &error)) return kProfileBadValue;
  return UnderLock(profile, context, [&](QString const& section) {
    return profile->PutString(section, QString(kScheduleZoneKey), QString(name), context);
  });
}

unsigned long ClearScheduleZone(QProfile* profile, unsigned long context) {
  return UnderLock(profile, context, [&](QString const& section) {
    // Deletes the whole section, not just the key "Name".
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
  // An empty name means no source has supplied one yet. With option "" and KJOBS_TZ
  // "Europe/Berlin", the name comes from the setting and the profile is not read.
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
    bool stored = false;
    unsigned long const status = ReadScheduleZoneName(profile, context, &name, &stored);
    if (status != kProfileOk) {
      *error = std::string("cannot read the profile's schedule zone: ") + StatusText(status);
      return false;
    }
    // An empty name another writer stored is no zone, as an empty --tz is
    // none: the next source is never taken in its place.
    if (stored && name.empty()) {
      *error = "the profile's schedule zone is stored as an empty name, which is no time zone";
      return false;
    }
    // Also reached when nothing is stored; name is then still empty and the source becomes kSystem
    // below.
    from = ZoneSource::kProfile;
  }
  // Loaded into a local, so *zone and *source keep their values on failure.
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
