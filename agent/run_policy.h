// How an event runs, beside when: the value kjobs keeps per event in its own
// section (agent/run_policy_store.h) and the text forms its options take.
//
// Durations are whole seconds, written "90", "90s", "5m", "2h", "1d", "1w" or
// combined in falling units as "1h30m".
// A window is "HH:MM-HH:MM" in the agent's zone; an
// end before the start crosses midnight; start and end equal is refused
// (an empty or a whole-day window says nothing a user means).
#ifndef KJOBS_AGENT_RUN_POLICY_H_
#define KJOBS_AGENT_RUN_POLICY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/run_conditions.h"
#include "outside/export.h"

namespace kjobs {

using Seconds = std::int64_t;

enum class Overlap {
  kSkip,     // a firing while a run is live is recorded skipped (the default)
  kQueue,    // it waits for the run's end; at most one waits
  kReplace,  // the live run is stopped as a time limit stops it, then it starts
};

// Minutes of the day, 0..1439 each; end < start crosses midnight.
struct KJOBS_EXPORT DailyWindow {
  int start = 0;
  int end = 0;
  bool operator==(DailyWindow const& other) const {
    return start == other.start && end == other.end;
  }
};

struct KJOBS_EXPORT RunPolicy {
  int retries = 0;              // runs again after a failure, 0..100 times
  Seconds retryDelay = 60;      // before the first retry
  double retryBackoff = 1.0;    // each later delay is the one before times this, 1..10
  std::optional<Seconds> timeLimit;      // SIGTERM after it, then SIGKILL
  Seconds jitter = 0;                    // start delay in [0, jitter)
  Overlap overlap = Overlap::kSkip;
  std::optional<Seconds> catchUpWithin;  // none: always catch up
  std::optional<DailyWindow> window;     // none: any time of the day
  // What a start waits for (agent/run_conditions.h), re-checked every few
  // seconds up to waitLimit; then the firing is recorded not run.
  std::vector<RunCondition> conditions;
  Seconds waitLimit = 3600;

  bool operator==(RunPolicy const& other) const;
  bool operator!=(RunPolicy const& other) const { return !(*this == other); }
  bool IsDefault() const { return *this == RunPolicy(); }
};

// A change of a policy: what is given replaces, what is not stays. An
// optional of an optional clears with an empty inner value ("none").
struct KJOBS_EXPORT RunPolicyEdit {
  std::optional<int> retries;
  std::optional<Seconds> retryDelay;
  std::optional<double> retryBackoff;
  std::optional<std::optional<Seconds>> timeLimit;
  std::optional<Seconds> jitter;
  std::optional<Overlap> overlap;
  std::optional<std::optional<Seconds>> catchUpWithin;
  std::optional<std::optional<DailyWindow>> window;
  std::optional<std::vector<RunCondition>> conditions;
  std::optional<Seconds> waitLimit;

  bool IsEmpty() const;
  void ApplyTo(RunPolicy* policy) const;
};

// The text forms. Each Parse returns an empty string when text is valid and
// sets *value, else the reason (for the user) and leaves *value alone.
KJOBS_EXPORT std::string ParseDuration(std::string const& text, Seconds* value);  // up to a year
// The same grammar with another maximum, for spans that are no run policy
// (the age a health check allows).
KJOBS_EXPORT std::string ParseDurationUpTo(std::string const& text, Seconds most, Seconds* value);
KJOBS_EXPORT std::string FormatDuration(Seconds value);  // "1h30m", "45s", "0s"
// A duration, or "none" for no value; with zeroIsNone, 0 is none as well.
KJOBS_EXPORT std::string ParseOptionalDuration(std::string const& text, bool zeroIsNone,
                                               std::optional<Seconds>* value);
KJOBS_EXPORT std::string ParseWindow(std::string const& text, DailyWindow* value);
KJOBS_EXPORT std::string FormatWindow(DailyWindow const& window);  // "22:00-06:00"
KJOBS_EXPORT std::string ParseOverlap(std::string const& text, Overlap* value);
KJOBS_EXPORT char const* OverlapName(Overlap overlap);  // skip, queue, replace
KJOBS_EXPORT std::string ParseRetries(std::string const& text, int* value);
KJOBS_EXPORT std::string ParseBackoff(std::string const& text, double* value);

// One line for listings: "default (no retry, no time limit, ...)" reads
// poorly, so the default is "default" and otherwise only what differs from
// it, as "retry 3 (delay 5m, backoff 2), time limit 2h, window 22:00-06:00".
KJOBS_EXPORT std::string PolicySummary(RunPolicy const& policy);

}  // namespace kjobs

#endif  // KJOBS_AGENT_RUN_POLICY_H_
