// NextZonedFiring: the trigger's own wall-time computation, each wall time
// read in the zone by the firing rule, until one lies after the instant.
#include "zones/zoned_firing.h"

namespace kjobs {

namespace {

// Wall times of a rule are at least a day apart, and only those inside a
// fold (hours) or a skipped day can read as instants not after the one
// asked about; a few steps always reach a later one. The bound only stops a
// rule that would make no progress.
constexpr int kMaxSteps = 64;

}  // namespace

bool NextZonedFiring(QEventTrigger const& trigger, Zone const& zone, Instant after,
                     ZonedFiring* firing) {
  QEventTrigger rule(trigger);
  // A wall time not later than the wall clock at `after` reads as an
  // instant not later than `after` (the reading is monotonic and gives the
  // first of two), so the search starts there.
  QDateTime reference = zone.At(after).wall;
  for (int step = 0; step < kMaxSteps; ++step) {
    if (!rule.CalculateNextFiringTime(&reference)) return false;
    QDateTime const wall = rule.GetFiringTime();
    if (!(wall > reference)) return false;  // the end of the date range
    WallInstant const read = zone.FromWall(wall);
    if (read.instant > after) {
      LocalTime local = zone.At(read.instant);
      firing->instant = read.instant;
      firing->wall = local.wall;
      firing->ruleWall = wall;
      firing->offsetSeconds = local.offsetSeconds;
      firing->abbreviation = std::move(local.abbreviation);
      firing->mark = read.mark;
      return true;
    }
    // A wall time the clock passed already: its first occurrence (after
    // `after` lies in the second pass of a fold) or a skipped day's wall
    // time whose firing was the one at `after`.
    reference = wall;
  }
  return false;
}

}  // namespace kjobs
