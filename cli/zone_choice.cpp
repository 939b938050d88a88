// Choosing the zone of a command (the application layer's choice, in the
// command's words), opening the profile with it (and the schedule) or for
// the zone view, and the warnings of clock changes that move the firings
// it shows.
#include "cli/zone_choice.h"

#include <cstdlib>
#include <optional>

#include "app/view_zone.h"
#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/profile_access.h"

namespace kjobs {

// Parsing writes the value through tz, so the string must outlive the parse. Without --tz it keeps
// what it held, and ChooseZone takes an empty one as no choice.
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

namespace {

// A zone's status in the command's words (why): a name that is no zone,
// wherever it came from, is a usage error.
Outcome ZoneOutcome(AppStatus const& status, std::string const& why) {
  if (status.ok()) return Success();
  return Failure(status.code == AppCode::kReadFailed ? StatusOfStore(status.store) : Status::kUsage,
                 why);
}

Outcome ReadSchedule(GuardedProfile* profile, AgentZone const& zone, AgentSchedule* schedule) {
  unsigned long const status = ReadAgentSchedule(profile->Store(), zone, schedule);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status), StoreMessage("cannot read the schedule", status));
  }
  return Success();
}

}  // namespace

Outcome ChooseZone(std::string const& tzOption, GuardedProfile* profile, kjobs::Zone* zone,
                   kjobs::ZoneSource* source) {
  std::string why;
  return ZoneOutcome(ChooseViewZone(tzOption, profile, zone, source, &why), why);
}

Outcome OpenZoneView(Invocation const& invocation, std::string const& tzOption, ZoneView* view) {
  std::unique_ptr<OpenProfile> opened;
  Outcome const outcome = invocation.Open(ProfileMode::kRead, &opened);
  // A profile that does not exist yet stores no zone.
  if (!outcome.ok() && outcome.status != Status::kNoInput) return outcome;
  std::string why;
  return ZoneOutcome(ReadZoneView(tzOption, outcome.ok() ? opened->profile() : nullptr, view, &why),
                     why);
}

Outcome OpenForView(Invocation const& invocation, ProfileMode mode, std::string const& tzOption,
                    std::unique_ptr<OpenProfile>* opened, kjobs::Zone* zone) {
  Outcome const outcome = invocation.Open(mode, opened);
  if (!outcome.ok()) return outcome;
  return ChooseZone(tzOption, (*opened)->profile(), zone);
}

Outcome OpenAgentProfile(Invocation const& invocation, ProfileMode mode, std::string const& tz,
                         std::unique_ptr<OpenProfile>* opened, AgentZone* zone,
                         AgentSchedule* schedule) {
  kjobs::Zone chosen;
  Outcome const outcome = OpenForView(invocation, mode, tz, opened, &chosen);
  if (!outcome.ok()) return outcome;
  *zone = AgentZone(chosen);
  if (schedule == nullptr) return Success();
  return ReadSchedule((*opened)->profile(), *zone, schedule);
}

Outcome ChooseZoneWithoutProfile(Invocation const& invocation, std::string const& tzOption,
                                 kjobs::Zone* zone) {
  char const* setting = std::getenv("KJOBS_TZ");
  // An empty KJOBS_TZ counts as unset, so it still leads to the profile.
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
