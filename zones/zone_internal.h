// The loaded rules behind kjobs::Zone and the conversions the zoned firing
// shares with it. Internal to the library: the time zone library's types
// stay out of the installed headers.
#ifndef KJOBS_ZONES_ZONE_INTERNAL_H_
#define KJOBS_ZONES_ZONE_INTERNAL_H_

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zones/zone.h"

namespace kjobs {

// A stretch of time with one offset and abbreviation: from one of the
// library's transitions to the next.
struct ZonePeriod {
  std::int64_t start;  // seconds since 1970-01-01T00:00:00Z
  std::int32_t offset;
  std::string abbreviation;
};

struct Zone::Rules {
  cctz::time_zone tz;
  std::string name;
  // The library's transitions up to periodsEnd, read once at load, so that
  // the common case of a firing needs one binary search instead of three
  // lookups. periods[0] starts at the smallest int64_t.
  std::vector<ZonePeriod> periods;
  std::vector<std::int64_t> starts;  // periods[i].start, packed for the search
  std::int64_t periodsEnd = 0;       // periods hold every transition before this
  // A coarse index of the periods: bucket b holds the period in force at
  // bucketsStart + b * 2^kBucketShift seconds, so that a search starts one
  // or two periods before its answer.
  static constexpr int kBucketShift = 22;  // about 48 days
  std::int64_t bucketsStart = 0;
  std::vector<std::uint32_t> buckets;

  // The index of the period in force at `seconds`.
  std::size_t PeriodAt(std::int64_t seconds) const;
};

// The rules of tz under name, with their periods.
std::shared_ptr<Zone::Rules const> MakeRules(cctz::time_zone const& tz, std::string name);

// The rules that zone holds.
Zone::Rules const& RulesOf(Zone const& zone);

// The civil second of a wall time (its hundredths dropped).
cctz::civil_second CivilOf(QDateTime const& wall);

// Zone::FromWall on the library's zone.
WallInstant FromWallIn(cctz::time_zone const& tz, QDateTime const& wall);

}  // namespace kjobs

#endif  // KJOBS_ZONES_ZONE_INTERNAL_H_
