// The run policy's decisions (run_decisions.h).
#include "agent/run_decisions.h"

#include <cstdint>

#include "zones/zone.h"

namespace kjobs {

namespace {

// Turns a run policy and instants into start, retry and stop times and overlap choices, keeping no
// state between calls. PlanStart and RetryAt first work out a raw instant (firing plus jitter,
// now, or the attempt's end plus backoff) and then pass it through WindowStart, so both obey the
// window alike. The wall clock is seen only through the minute function, which MinuteOfDayIn
// builds from a zone.
constexpr Seconds kDay = 86400;

// 64-bit FNV-1a: fixed by its definition, so every agent, build and
// platform derives the same delay from the same text.
std::uint64_t Fnv1a(std::string const& text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

MinuteOfDayFunction MinuteOfDayIn(Zone const& zone) {
  return [zone](UnixTime at) {
    UnixTime const wall = at + zone.At(InstantFromUnixSeconds(at)).offsetSeconds;
    // The second modulo keeps instants before 1970 in range: a wall time of -60 becomes 86340, so
    // minute 1439 and not a negative one.
    return static_cast<int>(((wall % kDay) + kDay) % kDay / 60);
  };
}

std::string JitterIdentity(unsigned long number, std::string const& identity) {
  return std::to_string(number) + " " + identity;
}

Seconds JitterDelay(std::string const& identity, UnixTime firing, Seconds jitter) {
  // 0 is the only delay in [0, 1); returning here also keeps a zero out of the modulo below.
  if (jitter <= 1) return 0;
  // The line end keeps the two parts apart: "a1" at 23 and "a12" at 3 would otherwise hash the
  // same text.
  std::uint64_t const hash = Fnv1a(identity + "\n" + std::to_string(firing));
  return static_cast<Seconds>(hash % static_cast<std::uint64_t>(jitter));
}

bool InsideWindow(DailyWindow const& window, int minute) {
  if (window.start < window.end) return minute >= window.start && minute < window.end;
  return minute >= window.start || minute < window.end;  // crosses midnight
}

UnixTime WindowStart(RunPolicy const& policy, UnixTime at, MinuteOfDayFunction const& minuteOfDay) {
  if (!policy.window) return at;
  if (InsideWindow(*policy.window, minuteOfDay(at))) return at;
  // Whole minutes from the next one: the clock shows minutes, and a window
  // opens at the start of one.
  UnixTime minute = at - ((at % 60) + 60) % 60 + 60;
  // From 125 the scan begins at 180, and from 120 too, as the minute of at itself was tested
  // above. Asking the clock minute by minute takes zone changes into account.
  for (UnixTime const last = at + 2 * kDay; minute <= last; minute += 60) {
    if (InsideWindow(*policy.window, minuteOfDay(minute))) return minute;
  }
  return at;  // a zone whose clock never shows the window: do not hold runs forever
}

PlannedStart PlanStart(RunPolicy const& policy, std::string const& identity, UnixTime firing,
                       UnixTime now, bool catchUp, MinuteOfDayFunction const& minuteOfDay) {
  PlannedStart start;
  if (catchUp) {
    if (policy.catchUpWithin && now - firing > *policy.catchUpWithin) {
      start.kind = StartKind::kMissed;
      start.at = now;
      return start;
    }
    start.at = WindowStart(policy, now, minuteOfDay);
    return start;
  }
  // Jitter comes before the window: with 22:00-06:00, a firing at 05:55 delayed ten minutes lands
  // at 06:05 and waits until 22:00.
  start.at = WindowStart(policy, firing + JitterDelay(identity, firing, policy.jitter), minuteOfDay);
  return start;
}

char const* AttemptEndName(AttemptEnd end) {
  switch (end) {
    case AttemptEnd::kSucceeded: return "succeeded";
    case AttemptEnd::kFailed: return "failed";
    case AttemptEnd::kTimedOut: return "timed out";
    case AttemptEnd::kStopped: return "stopped";
  }
  return "failed";
}

std::optional<UnixTime> RetryAt(RunPolicy const& policy, int attempt, AttemptEnd end, UnixTime ended,
                                MinuteOfDayFunction const& minuteOfDay) {
  if (end != AttemptEnd::kFailed && end != AttemptEnd::kTimedOut) return std::nullopt;
  if (attempt < 1 || attempt > policy.retries) return std::nullopt;
  double delay = static_cast<double>(policy.retryDelay);
  // With delay 60 and backoff 2, attempt 3 waits 60 * 2 * 2 = 240 seconds. Stopping at a day keeps
  // the product small enough for the cast below.
  for (int i = 1; i < attempt && delay < kDay; ++i) delay *= policy.retryBackoff;
  Seconds const wait = delay >= kDay ? kDay : static_cast<Seconds>(delay);
  return WindowStart(policy, ended + wait, minuteOfDay);
}

std::optional<UnixTime> StopAt(RunPolicy const& policy, UnixTime started) {
  if (!policy.timeLimit) return std::nullopt;
  return started + *policy.timeLimit;
}

OverlapAction DecideOverlap(RunPolicy const& policy, bool running, int waiting) {
  if (!running) return OverlapAction::kStart;
  switch (policy.overlap) {
    case Overlap::kSkip: return OverlapAction::kSkip;
    case Overlap::kQueue: return waiting > 0 ? OverlapAction::kSkip : OverlapAction::kQueue;
    case Overlap::kReplace: return OverlapAction::kReplace;
  }
  return OverlapAction::kSkip;
}

std::string RetryStatus(RunPolicy const& policy, int attempt, AttemptEnd end,
                        std::string const& atText) {
  return std::string(AttemptEndName(end)) + ", retry " + std::to_string(attempt) + " of " +
         std::to_string(policy.retries) + " at " + atText;
}

}  // namespace kjobs
