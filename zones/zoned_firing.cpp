// NextZonedFiring: the trigger's own wall-time computation, each wall time
// read in the zone by the firing rule, until one lies after the instant.
//
// Two paths give the same firings. The direct one takes the offset in force
// at `after` from the zone's periods (an indexed search), computes the next
// wall time from the wall clock there, and finds the period that shows it,
// that one or one of the two after it, reading a gap or fold at a period's
// start by the firing rule. What it cannot tell (a wall time in the fold
// `after` itself lies in, one far ahead, an instant past the periods) takes
// the general path, which asks the time zone library for each reading.
#include "zones/zoned_firing.h"

#include <algorithm>

#include "zones/zone_internal.h"

namespace kjobs {

namespace {

// Wall times of a rule are at least a day apart, and only those inside a
// fold (hours) or a skipped day can read as instants not after the one
// asked about; a few steps always reach a later one. The bound only stops a
// rule that would make no progress.
constexpr int kMaxSteps = 64;

constexpr std::int64_t kDay = 86400;

long EpochSerialDay() {
  static long const serial = [] {
    QDate epoch;
    epoch.SetDate(1970, 1, 1);
    return epoch.GetSerialDay();
  }();
  return serial;
}

// The wall clock that shows `seconds` since 1970-01-01T00:00:00 (an instant
// plus its offset), with hundredths. The date by the proleptic Gregorian
// calendar's arithmetic (days to year, month and day through 400-year eras).
QDateTime WallOfSeconds(std::int64_t seconds, long hundredths) {
  std::int64_t days = seconds / kDay;
  std::int64_t inDay = seconds % kDay;
  if (inDay < 0) {
    inDay += kDay;
    --days;
  }
  std::int64_t const z = days + 719468;
  std::int64_t const era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t const doe = z - era * 146097;                                   // [0, 146096]
  std::int64_t const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);            // [0, 365]
  std::int64_t const mp = (5 * doy + 2) / 153;                                 // [0, 11]
  long const day = static_cast<long>(doy - (153 * mp + 2) / 5 + 1);
  long const month = static_cast<long>(mp < 10 ? mp + 3 : mp - 9);
  long const year = static_cast<long>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  QDateTime wall;
  if (!wall.date.SetDate(year, month, day)) {
    wall.date.SetSerialDay(EpochSerialDay() + static_cast<long>(days));  // clamps to the range
  }
  wall.time.SetTime(static_cast<long>(inDay / 3600), static_cast<long>(inDay / 60 % 60),
                    static_cast<long>(inDay % 60), hundredths);
  return wall;
}

// The inverse: seconds since 1970-01-01T00:00:00 of a wall time's whole seconds.
std::int64_t SecondsOfWall(QDateTime const& wall) {
  return (static_cast<std::int64_t>(wall.date.GetSerialDay()) - EpochSerialDay()) * kDay +
         wall.time.GetHours() * 3600 + wall.time.GetMinutes() * 60 + wall.time.GetSeconds();
}

// The direct path; false when it cannot tell (the general path decides).
bool DirectFiring(QEventTrigger* rule, Zone::Rules const& rules, Instant after,
                  ZonedFiring* firing) {
  std::int64_t const seconds = UnixSeconds(after);
  if (seconds >= rules.periodsEnd) return false;
  std::vector<ZonePeriod> const& periods = rules.periods;
  std::size_t const i = rules.PeriodAt(seconds);
  ZonePeriod const& period = periods[i];
  long const hundredths = static_cast<long>((after - InstantFromUnixSeconds(seconds)).count());
  QDateTime const reference = WallOfSeconds(seconds + period.offset, hundredths);
  if (!rule->CalculateNextFiringTime(&reference)) return false;
  QDateTime const wall = rule->GetFiringTime();
  if (!(wall > reference)) return false;
  std::int64_t const shown = SecondsOfWall(wall);
  // The period whose clock shows `wall`: this one or one of the two after
  // it. A wall time before the ones a period alone shows lies in the gap or
  // the fold at that period's start.
  for (std::size_t j = i; j < periods.size() && j - i <= 2; ++j) {
    ZonePeriod const& at = periods[j];
    // Changes less than two days apart (their gaps and folds could meet)
    // are left to the general path.
    if (j > 0 && periods[j - 1].start >= at.start - 2 * kDay) return false;
    if (j + 1 < periods.size() && periods[j + 1].start - 2 * kDay <= at.start) return false;
    if (j > 0) {
      ZonePeriod const& previous = periods[j - 1];
      if (shown < at.start + std::max(at.offset, previous.offset)) {
        // Past the wall times of the period before: skipped or shown twice.
        if (j == i) return false;  // a fold whose first pass was before `after`
        if (previous.offset < at.offset) {
          firing->instant = InstantFromUnixSeconds(at.start);
          firing->wall = WallOfSeconds(at.start + at.offset, 0);
          firing->offsetSeconds = at.offset;
          firing->abbreviation = at.abbreviation;
          firing->mark = WallMark::kGap;
          firing->ruleWall = wall;
        } else {
          firing->instant = InstantFromUnixSeconds(shown - previous.offset) +
                            Hundredths(wall.time.GetHundredths());
          firing->wall = wall;
          firing->offsetSeconds = previous.offset;
          firing->abbreviation = previous.abbreviation;
          firing->mark = WallMark::kFold;
          firing->ruleWall = wall;
        }
        return true;
      }
    }
    bool const last = j + 1 == periods.size();
    if (last ? shown - at.offset >= rules.periodsEnd
             : shown >= periods[j + 1].start + std::min(at.offset, periods[j + 1].offset)) {
      continue;  // a later period's, or past the periods
    }
    firing->instant =
        InstantFromUnixSeconds(shown - at.offset) + Hundredths(wall.time.GetHundredths());
    firing->wall = wall;
    firing->offsetSeconds = at.offset;
    firing->abbreviation = at.abbreviation;
    firing->mark = WallMark::kNone;
    firing->ruleWall = wall;
    return true;
  }
  return false;
}

}  // namespace

bool NextZonedFiring(QEventTrigger const& trigger, Zone const& zone, Instant after,
                     ZonedFiring* firing) {
  // The wall-time computation works on a copy; one per thread, kept, so that
  // a rule's text is copied into storage it already has.
  thread_local QEventTrigger rule;
  rule = trigger;
  if (DirectFiring(&rule, RulesOf(zone), after, firing)) return true;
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
