// What an event's run policy (run_policy.h) decides, as pure functions of
// instants: they read no clock, store or zone, so that they run unchanged on
// a virtual clock. The wall clock of the window comes in as a function that
// gives the minute of the day (0..1439) an instant shows in the agent's zone.
//
// Rules they keep:
// - Jitter is a delay in [0, jitter) taken from the event's identity and the
//   firing instant alone: every agent sharing the profile computes the same
//   start, so the firing is still claimed once.
// - A run starts only inside the window; a start that falls outside waits
//   for the window's next opening (the first minute the clock shows inside
//   it: on a day whose clock skips the opening, the first minute after it).
// - A firing that a catch-up would run and that is older than catch-up
//   within is recorded missed instead.
// - A failure (non-zero exit, a signal other than the agent's own stop, a
//   time limit) is retried up to retries times, the n-th retry after
//   retryDelay * retryBackoff^(n-1), capped at a day, then moved into the
//   window.
#ifndef KJOBS_AGENT_RUN_DECISIONS_H_
#define KJOBS_AGENT_RUN_DECISIONS_H_

#include <functional>
#include <optional>
#include <string>

#include "agent/planner.h"
#include "agent/run_policy.h"
#include "outside/export.h"

namespace kjobs {

using MinuteOfDayFunction = std::function<int(UnixTime at)>;

class Zone;
// The minute of the day that zone's clock shows at an instant.
KJOBS_EXPORT MinuteOfDayFunction MinuteOfDayIn(Zone const& zone);

// What the jitter of event number is derived from: its number and the
// fingerprint of what it runs (event_identity.h), which every agent reading
// the profile sees alike.
KJOBS_EXPORT std::string JitterIdentity(unsigned long number, std::string const& identity);

// The jitter delay of one firing of the event that identity names.
KJOBS_EXPORT Seconds JitterDelay(std::string const& identity, UnixTime firing, Seconds jitter);

// Whether minute (of the day) lies inside window.
KJOBS_EXPORT bool InsideWindow(DailyWindow const& window, int minute);

// at when the policy has no window or at lies inside it; else the first
// instant after at that the window opens (looked for over two days: a
// window always opens within them).
KJOBS_EXPORT UnixTime WindowStart(RunPolicy const& policy, UnixTime at,
                                  MinuteOfDayFunction const& minuteOfDay);

enum class StartKind {
  kRun,     // start at `at`
  kMissed,  // record the firing missed: a catch-up past catch-up within
};
struct KJOBS_EXPORT PlannedStart {
  StartKind kind = StartKind::kRun;
  UnixTime at = 0;
};

// When the firing at firing is to start, seen at now: on time (catchUp
// false) it starts at firing plus its jitter; a catch-up starts now, or is
// missed when older than catch-up within. Either then waits for the window.
KJOBS_EXPORT PlannedStart PlanStart(RunPolicy const& policy, std::string const& identity,
                                    UnixTime firing, UnixTime now, bool catchUp,
                                    MinuteOfDayFunction const& minuteOfDay);

// How a run ended, as retry and the journal see it.
enum class AttemptEnd {
  kSucceeded,
  kFailed,     // non-zero exit, a signal, could not start
  kTimedOut,   // stopped by its time limit (or replaced: stopped as one)
  kStopped,    // stopped by the agent's own stop (shutdown): not a failure
};
KJOBS_EXPORT char const* AttemptEndName(AttemptEnd end);  // succeeded, failed, timed out, stopped

// When attempt (1 for the firing's first run) that ended as end at ended is
// to be run again; nothing when it is not (it succeeded, was stopped by the
// agent, or was the last the policy allows).
KJOBS_EXPORT std::optional<UnixTime> RetryAt(RunPolicy const& policy, int attempt, AttemptEnd end,
                                             UnixTime ended,
                                             MinuteOfDayFunction const& minuteOfDay);

// When a run started at started is to be stopped by its time limit; nothing
// without one.
KJOBS_EXPORT std::optional<UnixTime> StopAt(RunPolicy const& policy, UnixTime started);

enum class OverlapAction {
  kStart,    // no run is live: start
  kSkip,     // record it "skipped: still running"
  kQueue,    // keep it waiting for the live run's end
  kReplace,  // stop the live run, then start it
};
// What a firing due while running (a run of the event is live) does, with
// waiting firings already queued.
KJOBS_EXPORT OverlapAction DecideOverlap(RunPolicy const& policy, bool running, int waiting);

// "failed, retry 2 of 3 at 02:41": the status of a firing whose attempt
// ended as end and that retries at retryAt (shown as atText, in the
// caller's zone); "timed out" in place of "failed" for a time limit.
KJOBS_EXPORT std::string RetryStatus(RunPolicy const& policy, int attempt, AttemptEnd end,
                                     std::string const& atText);

}  // namespace kjobs

#endif  // KJOBS_AGENT_RUN_DECISIONS_H_
