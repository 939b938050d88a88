// The agent's planner: given one event of the schedule, what its journal
// says and the current instant, decides what is due, what was missed, what
// to run now and when to look at the event again. It reads no clock, no
// store and no zone: the caller hands it instants and a function that gives
// the event's next firing, so that it runs unchanged on a virtual clock.
//
// Rules it keeps:
// - A firing that has a journal entry is never run again; one whose run was
//   interrupted (its agent died) is owed, and is run again by catch-up, at
//   most PlanOptions::maxAttempts times in all.
// - Firings after the last journal entry up to now with no entry were
//   missed. The latest of them is run on time when it lies within the grace;
//   otherwise one catch-up run stands for all of them, or with catch-up off
//   one "missed" entry records them.
// - A journal kept for another event of the same number (other sessions), or
//   for an older rule of this event (other triggers, or the event switched on
//   or off), owes nothing from before the change. An event's firings are
//   owed from when it was made or last changed, when that is known and not
//   ahead of now; otherwise (a host that records no such time, or a change
//   of the zone) from when the planner first sees it.
// - While a run of the event is live, its due firings are recorded skipped.
#ifndef KJOBS_AGENT_PLANNER_H_
#define KJOBS_AGENT_PLANNER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "outside/export.h"

namespace kjobs {

// Whole seconds since 1970-01-01T00:00:00Z (an instant; see zones/zone.h
// for the finer one of the zone layer).
using UnixTime = std::int64_t;

// The first firing of an event strictly after an instant, or nothing.
using NextFiringFunction = std::function<std::optional<UnixTime>(UnixTime after)>;

// One event of the schedule as the planner sees it.
struct KJOBS_EXPORT PlannedEvent {
  unsigned long number = 0;
  // What the event runs (its relationships) and when (its triggers and
  // active flag), each as a fingerprint; see agent/event_identity.h.
  std::string identity;
  std::string rule;
  bool active = true;
  NextFiringFunction nextFiring;
  // When kjobs last wrote the event in this form (agent/event_changes.h);
  // nothing when unknown (another host wrote it).
  std::optional<UnixTime> changedAt;
};

enum class RunState {
  kRunning,      // started; its agent holds the entry's lock
  kSucceeded,    // every command exited 0
  kFailed,       // a command failed, was killed, or could not start
  kInterrupted,  // its agent died before the end was recorded
  kSkipped,      // not started: the event was still running
  kMissed,       // not started: missed while no agent ran, catch-up off
  kPaused,       // not started: the event, or every event, was paused
  // Stopped by its time limit, or by a newer firing that replaced it: a
  // failure as retry counts it. (Older agents wrote these kFailed with a
  // reason beginning "timed out: ".)
  kTimedOut,
};

KJOBS_EXPORT char const* RunStateName(RunState state);
// The state that name gives (as RunStateName writes it); false when none.
KJOBS_EXPORT bool RunStateFromName(std::string const& name, RunState* state);

// What the planner needs of one journal entry.
struct KJOBS_EXPORT RunRecord {
  std::string key;       // names the entry below its event's journal
  UnixTime scheduled = 0; // the firing it stands for (the start of a manual run)
  RunState state = RunState::kRunning;
  int attempt = 1;       // 1 for the first run of a firing, 2 for its rerun, ...
  bool manual = false;   // started by `kjobs run`; stands for no firing
};

// The journal of one event number.
struct KJOBS_EXPORT EventJournal {
  bool known = false;    // the journal has this number at all
  std::string identity;  // fingerprints recorded with it
  std::string rule;
  UnixTime since = 0;     // when its current rule was first seen
  std::vector<RunRecord> runs;
  // What could not be read and was left out: "entry KEY: why", or
  // "Since: why". For the reader to report; the planner ignores it.
  std::vector<std::string> unreadable;
};

struct KJOBS_EXPORT PlanOptions {
  bool catchUp = true;   // false: --missed skip
  UnixTime grace = 60;    // a firing at most this late is on time
  int maxAttempts = 5;   // runs of one firing, the interrupted ones included
  UnixTime liveRecheck = 5;  // while a run is live, look again this soon
  // The most firings counted between two instants; beyond it the count stops
  // (a one-second rule over years of downtime is still one catch-up).
  long maxCounted = 100000;
};

enum class ActionKind {
  kRun,           // claim the entry and run the event
  kRecordMissed,  // claim the entry and record it missed
  kRecordSkipped, // claim the entry and record it "skipped: still running"
};

struct KJOBS_EXPORT PlanAction {
  ActionKind kind = ActionKind::kRun;
  UnixTime scheduled = 0;
  std::string key;      // EntryKey(scheduled, attempt)
  int attempt = 1;
  bool catchUp = false; // a run that stands for firings not run on time
  long missed = 0;      // firings it stands for that were not run on time
};

struct KJOBS_EXPORT EventPlan {
  // The journal is to be (re)started for this event: identity, rule and
  // since written anew; with dropRuns its entries go too (they were another
  // event's).
  bool renew = false;
  bool dropRuns = false;
  UnixTime since = 0;
  std::vector<PlanAction> actions;
  // When the event is to be planned again; nothing when it never fires.
  std::optional<UnixTime> wake;
};

// The decision for event at now.
KJOBS_EXPORT EventPlan PlanEvent(PlannedEvent const& event, EventJournal const& journal,
                                 UnixTime now, PlanOptions const& options);

// The key of the entry of a firing: the instant in UTC, "20260329T010000Z",
// and "#2", "#3" for its reruns. Keys of manual runs begin with "run-".
KJOBS_EXPORT std::string EntryKey(UnixTime scheduled, int attempt);
KJOBS_EXPORT std::string ManualEntryKey(UnixTime started, std::string const& runId);

}  // namespace kjobs

#endif  // KJOBS_AGENT_PLANNER_H_
