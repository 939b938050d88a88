// kjobs::Zone: a time zone of the system's tz database, and what it says
// about instants and wall times. Instant (a point on the time line, to the
// hundredth of a second), WallMark (how a wall time meets the zone's clock
// changes), LocalTime (the zone's wall clock at an instant), and the ISO 8601
// text of an instant.
//
// A wall time is a QDateTime read as the clock on the wall in the zone shows
// it. Most wall times name one instant. Where the clocks go forward (a gap)
// a wall time names none, and where they go back (a fold) it names two. The
// firing rule reads such wall times in one way, everywhere in kjobs:
//   gap  -> the first instant after the gap (02:30 in a gap from 02:00 to
//           03:00 is the instant at which the clock shows 03:00), mark kGap;
//   fold -> the first of the two instants, mark kFold.
// Zone::FromWall applies it. The zone rules themselves come from the
// system's tz database through the time zone library; kjobs holds none.
#ifndef KJOBS_ZONES_ZONE_H_
#define KJOBS_ZONES_ZONE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <ratio>
#include <string>

#include "outside/base_services.h"
#include "outside/export.h"

namespace kjobs {

// The finest step of a wall time (QTime counts hundredths).
using Hundredths = std::chrono::duration<std::int64_t, std::centi>;
// A point on the time line: hundredths since 1970-01-01T00:00:00Z on the
// system clock's time line (leap seconds not counted).
using Instant = std::chrono::time_point<std::chrono::system_clock, Hundredths>;

// The instants the zone layer works in: 0001-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z, the years a wall time (QDate) can show. Seconds from
// outside (a profile, a command line) are checked against this range before
// they become an Instant: far beyond it the hundredths overflow.
constexpr std::int64_t kEarliestUnixSeconds = -62135596800;
constexpr std::int64_t kLatestUnixSeconds = 253402300799;
constexpr bool InZoneRange(std::int64_t seconds) {
  return seconds >= kEarliestUnixSeconds && seconds <= kLatestUnixSeconds;
}

// The instant `seconds` seconds after 1970-01-01T00:00:00Z; seconds must be
// InZoneRange.
inline Instant InstantFromUnixSeconds(std::int64_t seconds) {
  return Instant(std::chrono::seconds(seconds));
}
// Whole seconds since 1970-01-01T00:00:00Z, rounded down.
inline std::int64_t UnixSeconds(Instant instant) {
  return std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
}
// The system clock now, to the hundredth (rounded down).
inline Instant InstantNow() {
  return std::chrono::floor<Hundredths>(std::chrono::system_clock::now());
}

// How a wall time meets the zone's clock changes.
enum class WallMark : std::int32_t {
  kNone = 0,  // the wall time happens once
  kGap = 1,   // it never happens: the clocks jump over it
  kFold = 2,  // it happens twice: the clocks go back over it
};

// "gap", "fold", or "" for kNone: the texts of the mark in JSON and output.
KJOBS_EXPORT char const* WallMarkName(WallMark mark);

// A wall time read in a zone by the firing rule (see the top of this file).
struct WallInstant {
  Instant instant;
  WallMark mark = WallMark::kNone;
};

// The zone's wall clock at one instant.
struct LocalTime {
  QDateTime wall;                 // what the clock shows, to the hundredth
  std::int32_t offsetSeconds = 0;  // east of UTC: +7200 for CEST
  std::string abbreviation;       // "CEST"; the database's text, such as "+1030", where it has no letters
  bool daylightSaving = false;
};

// A clock change: at `at` the zone's offset goes from `before` to `after`.
struct ZoneTransition {
  Instant at;
  LocalTime before;  // the wall clock one second before `at`
  LocalTime after;   // the wall clock at `at`
};

// A loaded zone. Cheap to copy (copies share the loaded rules) and safe to
// use from several threads at once. A default Zone is UTC.
class KJOBS_EXPORT Zone {
 public:
  Zone();

  // Loads the zone called name from the system's tz database ("Europe/Berlin",
  // "UTC"). A name is letters, digits and "_+-." in parts separated by "/":
  // no absolute path, no empty part, no "." or ".." part, at most 255 bytes.
  // Returns true and sets *zone; otherwise returns false, leaves *zone as it
  // was and sets *error to one line such as
  //   unknown time zone "Europe/Berln" (not in the system's tz database)
  // An unknown name is never taken as UTC.
  static bool Load(std::string const& name, Zone* zone, std::string* error);

  // The machine's zone: the setting TZ when it is set (a zone name, with or
  // without a leading ':'; an empty TZ is UTC; ":/etc/localtime" is as
  // unset), else the zone that /etc/localtime names. A TZ that names no zone is an error, as in Load.
  // An /etc/localtime that is absent is UTC; its name is then "UTC".
  static bool System(Zone* zone, std::string* error);

  // The name it was loaded by ("Europe/Berlin"); "localtime" for an
  // /etc/localtime that is no link into the tz database.
  std::string const& Name() const;

  // The wall clock at instant.
  LocalTime At(Instant instant) const;

  // The instant of a wall time by the firing rule: once -> that instant;
  // in a gap -> the first instant after the gap, kGap; in a fold -> the
  // first of its two instants, kFold.
  WallInstant FromWall(QDateTime const& wall) const;

  // The first clock change strictly after `after` at which the offset or
  // the abbreviation changes. Returns false when the database knows none.
  bool NextTransition(Instant after, ZoneTransition* transition) const;

  struct Rules;  // the loaded rules; defined in the implementation

 private:
  friend Rules const& RulesOf(Zone const& zone);
  explicit Zone(std::shared_ptr<Rules const> rules);
  std::shared_ptr<Rules const> rules_;
};

// ISO 8601 text of an instant with the zone's offset there:
// "2026-03-29T03:00:00+02:00"; ".50" after the seconds only when the
// hundredths are not 0; the offset as "+HH:MM", or "+HH:MM:SS" when it has
// seconds (old local mean times). UTC gives "+00:00".
KJOBS_EXPORT std::string FormatIso8601(Instant instant, Zone const& zone);

// "+0200", "-0330", and "+005328" for an offset with seconds: the offset as
// the command shows it beside the abbreviation.
KJOBS_EXPORT std::string FormatOffset(std::int32_t offsetSeconds);

}  // namespace kjobs

#endif  // KJOBS_ZONES_ZONE_H_
