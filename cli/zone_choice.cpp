// Choosing the zone of a command, and the warnings of clock changes that
// move the firings it shows.
#include "cli/zone_choice.h"

#include <cstdlib>
#include <optional>

#include "app/store_transaction.h"
#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/profile_access.h"

namespace kjobs {

CLI::Option* AddZoneOption(CLI::App* app, std::string* tz) {
  return app->add_option("--tz", *tz,
                         "The time zone of wall times, such as Europe/Berlin (default KJOBS_TZ, "
                         "the profile's schedule zone, the system's zone)");
}

CLI::Validator ZoneNameGiven() {
  // An empty name (a script's unset variable) is refused, never taken as
  // "not given": the zone would silently come from the next source.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text.empty() ? "is empty; give a zone such as Europe/Berlin, or leave the option "
                              "out for the default"
                            : "";
      },
      "ZONE");
}

Outcome ChooseZone(std::string const& tzOption, GuardedProfile* profile, kjobs::Zone* zone,
                   kjobs::ZoneSource* source) {
  unsigned long context = 0;
  if (profile != nullptr && profile->GetContext(&context) != kProfileOk) {
    return Failure(Status::kIoError, "cannot read the profile's schedule zone");
  }
  // Reads only: through a transaction for the statuses of its reads.
  std::optional<StoreTransaction> through;
  if (profile != nullptr) through.emplace(profile);
  std::string error;
  kjobs::ZoneSource from = kjobs::ZoneSource::kSystem;
  if (kjobs::ResolveZone(tzOption, through ? &*through : nullptr,
                         through ? through->context() : context, zone, &from, &error)) {
    if (source != nullptr) *source = from;
    return Success();
  }
  if (through && through->ReadFailure() != kProfileOk) {
    return Failure(StatusOfStore(through->ReadFailure()), error);
  }
  // A name that is no zone, wherever it came from, is a usage error.
  return Failure(Status::kUsage, error);
}

Outcome ChooseZoneWithoutProfile(Invocation const& invocation, std::string const& tzOption,
                                 kjobs::Zone* zone) {
  char const* setting = std::getenv("KJOBS_TZ");
  if (!tzOption.empty() || (setting != nullptr && *setting != '\0')) {
    return ChooseZone(tzOption, nullptr, zone);
  }
  std::unique_ptr<OpenProfile> opened;
  Outcome const open = invocation.Open(ProfileMode::kRead, &opened);
  if (open.status == Status::kNoInput) return ChooseZone(tzOption, nullptr, zone);
  if (!open.ok()) return open;
  return ChooseZone(tzOption, opened->profile(), zone);
}

namespace {

// The change that marked firing, found from the zone's offsets alone: the
// zone's list of changes ends (in 2437 for most zones) long before its rule
// does. A gap firing runs at the instant of its change; a fold's change
// comes less than a day after the firing, at the first second whose offset
// differs from the firing's.
bool ChangeByRule(kjobs::Zone const& zone, kjobs::ZonedFiring const& firing,
                  kjobs::ZoneTransition* change) {
  using std::chrono::seconds;
  kjobs::Instant at = firing.instant;
  if (firing.mark == kjobs::WallMark::kFold) {
    std::int32_t const offset = zone.At(firing.instant).offsetSeconds;
    kjobs::Instant low = std::chrono::floor<seconds>(firing.instant);  // offset as the firing's
    kjobs::Instant high = low + seconds(86400);
    if (zone.At(high).offsetSeconds == offset) return false;
    while (high - low > seconds(1)) {
      kjobs::Instant const middle = low + std::chrono::floor<seconds>((high - low) / 2);
      (zone.At(middle).offsetSeconds == offset ? low : high) = middle;
    }
    at = high;
  }
  change->at = at;
  change->before = zone.At(at - seconds(1));
  change->after = zone.At(at);
  return change->before.offsetSeconds != change->after.offsetSeconds;
}

}  // namespace

void ClockChangeWarnings::Note(kjobs::ZonedFiring const& firing) {
  if (firing.mark == kjobs::WallMark::kNone) return;
  bool const gap = firing.mark == kjobs::WallMark::kGap;
  // A gap firing runs at the instant of its change; a fold's change comes
  // after the firing.
  kjobs::ZoneTransition change;
  kjobs::Instant const from = gap ? firing.instant - kjobs::Hundredths(1) : firing.instant;
  if (!zone_.NextTransition(from, &change) && !ChangeByRule(zone_, firing, &change)) return;
  std::int64_t const at = kjobs::UnixSeconds(change.at);
  if (!warned_.insert(at).second) return;
  // What the clock would show at the change without it.
  QDateTime const left =
      kjobs::Zone().At(change.at + std::chrono::seconds(change.before.offsetSeconds)).wall;
  QDateTime const landed = change.after.wall;
  std::string const to = left.date == landed.date
                             ? FormatShortTime(landed.time)
                             : FormatMoment(landed).substr(0, 11) + FormatShortTime(landed.time);
  invocation_.Warn(zone_.Name() + ": clocks go " + (gap ? "forward" : "back") + " from " +
                   FormatMoment(left).substr(0, 11) + FormatShortTime(left.time) + " to " + to +
                   " (" + change.before.abbreviation + " " +
                   kjobs::FormatOffset(change.before.offsetSeconds) + " to " +
                   change.after.abbreviation + " " +
                   kjobs::FormatOffset(change.after.offsetSeconds) + "); " +
                   (gap ? "a firing at a wall time in between runs at " +
                              FormatShortTime(landed.time)
                        : "a firing at a wall time in between runs once, the first time"));
}

}  // namespace kjobs
