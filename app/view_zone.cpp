// Choosing the zone of a view (view_zone.h).
#include "app/view_zone.h"

#include <optional>

#include "app/store_transaction.h"

namespace kjobs {

AppStatus ChooseViewZone(std::string const& option, QProfile* profile, Zone* zone,
                         ZoneSource* source, std::string* why) {
  unsigned long context = 0;
  if (profile != nullptr) {
    unsigned long const status = profile->GetContext(&context);
    // Without a context nothing more can be read, so the store's own status goes out before a
    // transaction is made.
    if (status != kProfileOk) {
      *why = "cannot read the profile's schedule zone";
      return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, "", status);
    }
  }
  // Reads only: through a transaction for the statuses of its reads.
  std::optional<StoreTransaction> through;
  // Without a profile the optional stays empty, and ResolveZone gets a null transaction with the
  // context still 0.
  if (profile != nullptr) through.emplace(profile);
  ZoneSource from = ZoneSource::kSystem;
  // The answer goes to a local first, so source may be null and is left untouched on failure.
  if (ResolveZone(option, through ? &*through : nullptr, through ? through->context() : context,
                  zone, &from, why)) {
    if (source != nullptr) *source = from;
    return AppOk();
  }
  // ResolveZone fails alike for an unreadable profile and a name that is no zone; the
  // transaction's remembered read status tells them apart.
  if (through && through->ReadFailure() != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, "", through->ReadFailure());
  }
  return AppFailure(AppCode::kNotFound, AppSubject::kZone);
}

AppStatus ReadZoneView(std::string const& option, QProfile* profile, ZoneView* view,
                       std::string* why) {
  if (profile != nullptr) {
    unsigned long context = 0;
    unsigned long status = profile->GetContext(&context);
    // The stored name is read apart from the choice, so view->stored is filled even when option
    // wins or ChooseViewZone then fails.
    if (status == kProfileOk) status = GetScheduleZoneName(profile, context, &view->stored);
    if (status != kProfileOk) {
      *why = std::string("cannot read the profile's schedule zone: ") + StatusText(status);
      return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, "", status);
    }
  }
  return ChooseViewZone(option, profile, &view->zone, &view->source, why);
}

}  // namespace kjobs
