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

#include "outside/date_time_internal.h"
#include "zones/zone_internal.h"

namespace kjobs {

namespace {

// Wall times of a rule are at least a day apart, and only those inside a
// fold (hours) or a skipped day can read as instants not after the one
// asked about; a few steps always reach a later one. The bound only stops a
// rule that would make no progress.
constexpr int kMaxSteps = 64;

constexpr std::int64_t kDay = 86400;

// The serial day of 1970-01-01, where Unix seconds count from.
constexpr long kEpochSerial = SerialFromCivil(1970, 1, 1);

// The wall clock that shows `seconds` since 1970-01-01T00:00:00 (an instant
// plus its offset), with hundredths; a date outside the calendar's range is
// its first or last day.
QDateTime WallOfSeconds(std::int64_t seconds, long hundredths) {
  std::int64_t days = seconds / kDay;
  std::int64_t inDay = seconds % kDay;
  if (inDay < 0) {
    inDay += kDay;
    --days;
  }
  QDateTime wall;
  wall.date.SetSerialDay(static_cast<long>(
      std::clamp<std::int64_t>(days + kEpochSerial, 0, kMaxSerial)));
  wall.time.SetTime(static_cast<long>(inDay / 3600), static_cast<long>(inDay / 60 % 60),
                    static_cast<long>(inDay % 60), hundredths);
  return wall;
}

// The inverse: seconds since 1970-01-01T00:00:00 of a wall time's whole seconds.
std::int64_t SecondsOfWall(QDateTime const& wall) {
  return (static_cast<std::int64_t>(wall.date.GetSerialDay()) - kEpochSerial) * kDay +
         wall.time.GetHours() * 3600 + wall.time.GetMinutes() * 60 + wall.time.GetSeconds();
}

// Fills *firing with a firing of the rule's wall time `ruleWall` at instant,
// shown by the zone's clock as `wall` in the period of offset and abbreviation.
void SetFiring(Instant instant, QDateTime const& wall, QDateTime const& ruleWall,
               ZonePeriod const& period, WallMark mark, ZonedFiring* firing) {
  firing->instant = instant;
  firing->wall = wall;
  firing->ruleWall = ruleWall;
  firing->offsetSeconds = period.offset;
  firing->abbreviation = period.abbreviation;
  firing->mark = mark;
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
          SetFiring(InstantFromUnixSeconds(at.start), WallOfSeconds(at.start + at.offset, 0), wall,
                    at, WallMark::kGap, firing);
        } else {
          SetFiring(InstantFromUnixSeconds(shown - previous.offset) +
                        Hundredths(wall.time.GetHundredths()),
                    wall, wall, previous, WallMark::kFold, firing);
        }
        return true;
      }
    }
    bool const last = j + 1 == periods.size();
    if (last ? shown - at.offset >= rules.periodsEnd
             : shown >= periods[j + 1].start + std::min(at.offset, periods[j + 1].offset)) {
      continue;  // a later period's, or past the periods
    }
    SetFiring(InstantFromUnixSeconds(shown - at.offset) + Hundredths(wall.time.GetHundredths()),
              wall, wall, at, WallMark::kNone, firing);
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
