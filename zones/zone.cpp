// kjobs::Zone on the time zone library: loading a zone by name or the
// machine's own, the wall clock at an instant, the firing rule's reading of
// a wall time, clock changes, and the texts of instants and offsets.
#include "zones/zone.h"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "zones/zone_internal.h"

namespace kjobs {

namespace {

// Wraps the time zone library: names are checked and loaded, and instants and wall times are
// converted both ways. Load and System end in MakeRules, which walks the zone's clock changes once
// and builds a sorted table of periods with an index of buckets over it. The result is shared as
// const between copies of a Zone, so it must not change after that. At, FromWall and
// NextTransition ask the library directly, while PeriodAt searches the table. The two formatters
// split the offset by magnitude and print the sign separately.
constexpr std::size_t kMaxNameLength = 255;

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+' || c == '-' || c == '.';
}

// Whether name has the shape of a tz database name, so that what an
// operator or a shared profile gives can name nothing but a zone (no
// absolute path, no way out of the database's folder).
bool IsZoneNameShape(std::string const& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  std::size_t partStart = 0;
  // Runs one step past the last character, so the end of the name closes a part just as "/" does.
  // "Europe/Berlin" closes "Europe" at 6 and "Berlin" at 13; a leading, doubled or trailing "/"
  // closes an empty part and is refused.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/') {
      if (!IsNameCharacter(name[i])) return false;
      continue;
    }
    std::string const part = name.substr(partStart, i - partStart);
    if (part.empty() || part == "." || part == "..") return false;
    partStart = i + 1;
  }
  return true;
}

// Built once on first use and then shared by all default zones, so constructing a Zone does not
// walk the rules again.
std::shared_ptr<Zone::Rules const> UtcRules() {
  static std::shared_ptr<Zone::Rules const> const utc = MakeRules(cctz::utc_time_zone(), "UTC");
  return utc;
}

// The periods are read up to here: far enough for every schedule that is
// planned, near enough that a zone holds a few hundred of them.
constexpr std::int64_t kPeriodsEnd = 4102444800;      // 2100-01-01T00:00:00Z
constexpr std::int64_t kBucketsFloor = -5364662400;  // 1800-01-01T00:00:00Z

// Below year 1 only the date is clamped and the time of day is kept; above 9999 the result is the
// last hundredth of 9999-12-31.
QDateTime WallOf(cctz::civil_second const& civil, std::int64_t hundredths) {
  QDateTime wall;
  // Years outside 1 to 9999 have no QDate; they clamp to its ends.
  long year = static_cast<long>(civil.year());
  if (year < 1) {
    wall.date.SetDate(1, 1, 1);
  } else if (year > 9999) {
    wall.date.SetDate(9999, 12, 31);
    wall.time.SetTime(23, 59, 59, 99);
    return wall;
  } else {
    wall.date.SetDate(year, civil.month(), civil.day());
  }
  wall.time.SetTime(civil.hour(), civil.minute(), civil.second(), static_cast<long>(hundredths));
  return wall;
}

LocalTime LocalTimeOf(cctz::time_zone const& tz, Instant instant) {
  // Rounding down, not toward zero, keeps the hundredths in 0 to 99 before 1970: one hundredth
  // before the epoch is second -1 with 99 hundredths.
  auto const seconds = std::chrono::floor<std::chrono::seconds>(instant);
  std::int64_t const hundredths = (instant - seconds).count();
  cctz::time_zone::absolute_lookup const found = tz.lookup(seconds);
  LocalTime local;
  local.wall = WallOf(found.cs, hundredths);
  local.offsetSeconds = found.offset;
  local.abbreviation = found.abbr;
  local.daylightSaving = found.is_dst;
  return local;
}

}  // namespace

// Builds the periods in ascending order, each running up to the start of the next, then the bucket
// index that PeriodAt uses to skip most of the search.
std::shared_ptr<Zone::Rules const> MakeRules(cctz::time_zone const& tz, std::string name) {
  auto rules = std::make_shared<Zone::Rules>();
  rules->tz = tz;
  rules->name = std::move(name);
  using Seconds = cctz::time_point<cctz::seconds>;
  Seconds at = Seconds::min();
  cctz::time_zone::civil_transition change;
  std::vector<ZonePeriod>& periods = rules->periods;
  // Stays at the maximum when the changes run out by themselves; it becomes kPeriodsEnd only when
  // a change at or after that moment stops the walk.
  rules->periodsEnd = std::numeric_limits<std::int64_t>::max();
  while (tz.next_transition(at, &change)) {
    // The library reports a change as wall times, and trans turns it into an instant. When Berlin
    // goes back on 2026-10-25, the clock lands on 02:00, which happens at 00:00Z and at 01:00Z;
    // trans is 01:00Z, the change itself.
    Seconds const next = tz.lookup(change.to).trans;
    if (next <= at) break;  // no progress: the library's data ends
    std::int64_t const start = next.time_since_epoch().count();
    if (start >= kPeriodsEnd) {
      rules->periodsEnd = kPeriodsEnd;
      break;
    }
    if (periods.empty()) {
      // The time before the first change has its own period, read one second before it. Its start
      // is the smallest value, so every second has a period and PeriodAt's subtraction of 1 cannot
      // go below zero.
      cctz::time_zone::absolute_lookup const before = tz.lookup(next - cctz::seconds(1));
      periods.push_back({std::numeric_limits<std::int64_t>::min(), before.offset, before.abbr});
    }
    cctz::time_zone::absolute_lookup const after = tz.lookup(next);
    periods.push_back({start, after.offset, after.abbr});
    at = next;
  }
  if (periods.empty()) {  // a zone without changes
    cctz::time_zone::absolute_lookup const always = tz.lookup(Seconds());
    periods.push_back({std::numeric_limits<std::int64_t>::min(), always.offset, always.abbr});
  }
  for (ZonePeriod const& period : periods) rules->starts.push_back(period.start);
  if (periods.size() > 1) {
    // Not before 1800: a zone's first change may sit at the start of time.
    rules->bucketsStart = std::max(periods[1].start, kBucketsFloor);
    // Buckets stop 64100700 seconds, about two years, after the last change, so a zone that
    // stopped changing long ago keeps a short index. Later seconds take the binary search.
    std::int64_t const last = std::min(rules->periodsEnd, periods.back().start + kPeriodsEnd / 64);
    std::size_t index = 0;
    for (std::int64_t at = rules->bucketsStart; at < last;
         at += std::int64_t{1} << Zone::Rules::kBucketShift) {
      while (index + 1 < periods.size() && periods[index + 1].start <= at) ++index;
      // Each bucket stores the period in force at its first second. Changes later inside the
      // bucket are left to PeriodAt, which steps forward from here.
      rules->buckets.push_back(static_cast<std::uint32_t>(index));
    }
  }
  return rules;
}

// The reference is valid only while some Zone still shares these rules.
Zone::Rules const& RulesOf(Zone const& zone) { return *zone.rules_; }

std::size_t Zone::Rules::PeriodAt(std::int64_t seconds) const {
  std::size_t i = 0;
  if (seconds >= bucketsStart && !buckets.empty()) {
    std::uint64_t const bucket =
        static_cast<std::uint64_t>(seconds - bucketsStart) >> kBucketShift;
    if (bucket < buckets.size()) {
      i = buckets[bucket];
      while (i + 1 < starts.size() && starts[i + 1] <= seconds) ++i;
      return i;
    }
  }
  // Serves seconds before the first bucket or past the last. A period includes its start: with
  // starts of minimum, 100 and 200, both 100 and 150 give upper bound 2 and so period 1.
  return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), seconds) -
                                  starts.begin()) - 1;
}

// Drops the hundredths, which the library's civil time cannot hold; FromWallIn adds them back.
cctz::civil_second CivilOf(QDateTime const& wall) {
  return cctz::civil_second(wall.date.GetYear(), wall.date.GetMonth(), wall.date.GetDay(),
                            wall.time.GetHours(), wall.time.GetMinutes(), wall.time.GetSeconds());
}

WallInstant FromWallIn(cctz::time_zone const& tz, QDateTime const& wall) {
  cctz::time_zone::civil_lookup const found = tz.lookup(CivilOf(wall));
  WallInstant result;
  switch (found.kind) {
    case cctz::time_zone::civil_lookup::SKIPPED:
      // The first instant after the gap: the clock shows the far side.
      result.instant = Instant(found.trans.time_since_epoch());
      result.mark = WallMark::kGap;
      // Returns before the hundredths are added: 02:30:00.50 in a gap from 02:00 to 03:00 gives
      // exactly 03:00:00.00, the first instant after the gap.
      return result;
    case cctz::time_zone::civil_lookup::REPEATED:
      // The earlier of the two readings wins: 02:30 in Berlin on 2026-10-25 becomes 00:30Z, not
      // 01:30Z.
      result.instant = Instant((found.pre < found.post ? found.pre : found.post).time_since_epoch());
      result.mark = WallMark::kFold;
      break;
    case cctz::time_zone::civil_lookup::UNIQUE:
      result.instant = Instant(found.pre.time_since_epoch());
      break;
  }
  result.instant += Hundredths(wall.time.GetHundredths());
  return result;
}

char const* WallMarkName(WallMark mark) {
  switch (mark) {
    case WallMark::kGap:
      return "gap";
    case WallMark::kFold:
      return "fold";
    case WallMark::kNone:
      break;
  }
  return "";
}

Zone::Zone() : rules_(UtcRules()) {}

Zone::Zone(std::shared_ptr<Rules const> rules) : rules_(std::move(rules)) {}

bool Zone::Load(std::string const& name, Zone* zone, std::string* error) {
  if (!IsZoneNameShape(name)) {
    *error = "\"" + name + "\" is no time zone name (a name such as Europe/Berlin or UTC)";
    return false;
  }
  // Files of the database that each machine sets to a zone of its own: the
  // same name would be read as different zones by machines sharing it.
  if (name == "localtime" || name == "posixrules") {
    *error = "\"" + name + "\" names whatever zone this machine was set to, which differs " +
             "between machines; give a zone such as Europe/Berlin or UTC";
    return false;
  }
  cctz::time_zone tz;
  if (!cctz::load_time_zone(name, &tz)) {
    if (name.rfind("right/", 0) == 0) {
      *error = "\"" + name + "\" counts leap seconds, which these instants do not; give \"" +
               name.substr(6) + "\" instead";
    } else {
      *error = "unknown time zone \"" + name + "\" (not in the system's tz database)";
    }
    return false;
  }
  *zone = Zone(MakeRules(tz, name));
  return true;
}

bool Zone::System(Zone* zone, std::string* error) {
  static char const kLocaltime[] = "/etc/localtime";
  if (char const* tz = std::getenv("TZ")) {
    std::string name = tz;
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    if (name.empty()) {
      *zone = Zone();
      return true;
    }
    // TZ=:/etc/localtime (a common setting) names the system's own file,
    // read below as without TZ.
    if (name != kLocaltime) {
      if (Load(name, zone, error)) return true;
      *error = "TZ: " + *error;
      return false;
    }
  }
  // /etc/localtime is, on most systems, a link into the tz database: its
  // name is then the part after "zoneinfo/".
  char target[4096];
  ssize_t const length = ::readlink(kLocaltime, target, sizeof target - 1);
  if (length > 0) {
    std::string const path(target, static_cast<std::size_t>(length));
    static char const kMarker[] = "zoneinfo/";
    std::size_t const at = path.rfind(kMarker);
    if (at != std::string::npos) {
      std::string ignored;
      if (Load(path.substr(at + sizeof kMarker - 1), zone, &ignored)) return true;
    }
  }
  if (::access(kLocaltime, R_OK) != 0) {
    *zone = Zone();
    return true;
  }
  cctz::time_zone tz;
  if (!cctz::load_time_zone(kLocaltime, &tz)) {
    *error = std::string(kLocaltime) + " holds no time zone the time zone library can read";
    return false;
  }
  *zone = Zone(MakeRules(tz, "localtime"));
  return true;
}

std::string const& Zone::Name() const { return rules_->name; }

LocalTime Zone::At(Instant instant) const { return LocalTimeOf(rules_->tz, instant); }

WallInstant Zone::FromWall(QDateTime const& wall) const { return FromWallIn(rules_->tz, wall); }

bool Zone::NextTransition(Instant after, ZoneTransition* transition) const {
  cctz::time_zone const& tz = rules_->tz;
  // Rounding down keeps the result strictly later: from 10.50 s the search starts after second 10,
  // so a change at 10 is passed over and one at 11 is found.
  auto const seconds = std::chrono::floor<std::chrono::seconds>(after);
  cctz::time_zone::civil_transition found;
  if (!tz.next_transition(seconds, &found)) return false;
  // The instant at which the clock shows found.to for the first time.
  cctz::time_zone::civil_lookup const at = tz.lookup(found.to);
  Instant const instant(at.trans.time_since_epoch());
  transition->at = instant;
  transition->before = LocalTimeOf(tz, instant - std::chrono::seconds(1));
  transition->after = LocalTimeOf(tz, instant);
  return true;
}

std::string FormatOffset(std::int32_t offsetSeconds) {
  char sign = '+';
  long magnitude = offsetSeconds;
  if (magnitude < 0) {
    sign = '-';
    // Without the sign, division and remainder give plain digits: -12600 becomes 12600, then 3
    // hours and 210 % 60 = 30 minutes, "-0330".
    magnitude = -magnitude;
  }
  char buffer[16];
  long const seconds = magnitude % 60;
  if (seconds != 0) {
    std::snprintf(buffer, sizeof buffer, "%c%02ld%02ld%02ld", sign, magnitude / 3600,
                  magnitude / 60 % 60, seconds);
  } else {
    std::snprintf(buffer, sizeof buffer, "%c%02ld%02ld", sign, magnitude / 3600,
                  magnitude / 60 % 60);
  }
  return buffer;
}

std::string FormatIso8601(Instant instant, Zone const& zone) {
  LocalTime const local = zone.At(instant);
  QDate const& d = local.wall.date;
  QTime const& t = local.wall.time;
  char buffer[64];
  // Four digits are enough for the year because WallOf clamps it to 1 to 9999. length then marks
  // where each optional part is appended.
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", d.GetYear(),
                             d.GetMonth(), d.GetDay(), t.GetHours(), t.GetMinutes(), t.GetSeconds());
  if (t.GetHundredths() != 0) {
    length += std::snprintf(buffer + length, sizeof buffer - length, ".%02d", t.GetHundredths());
  }
  long magnitude = local.offsetSeconds < 0 ? -static_cast<long>(local.offsetSeconds)
                                           : local.offsetSeconds;
  char const sign = local.offsetSeconds < 0 ? '-' : '+';
  length += std::snprintf(buffer + length, sizeof buffer - length, "%c%02ld:%02ld", sign,
                          magnitude / 3600, magnitude / 60 % 60);
  if (magnitude % 60 != 0) {
    std::snprintf(buffer + length, sizeof buffer - length, ":%02ld", magnitude % 60);
  }
  return buffer;
}

}  // namespace kjobs
