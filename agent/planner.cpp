// The agent's planner (planner.h): one event, its journal and now in, the
// runs and records to make and the next instant to look again out.
#include "agent/planner.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace kjobs {

namespace {

struct StateName {
  RunState state;
  char const* name;
};
constexpr StateName kStateNames[] = {
    {RunState::kRunning, "running"},         {RunState::kSucceeded, "succeeded"},
    {RunState::kFailed, "failed"},           {RunState::kInterrupted, "interrupted"},
    {RunState::kSkipped, "skipped"},         {RunState::kMissed, "missed"},
    {RunState::kPaused, "paused"},           {RunState::kTimedOut, "timed out"},
};

// The latest firing at or before now and after after, found without
// stepping through every firing: a window behind now that grows until it
// holds a firing, then steps within it. Nothing when there is none.
std::optional<UnixTime> LatestFiring(NextFiringFunction const& next, UnixTime after, UnixTime now) {
  static constexpr UnixTime kWindows[] = {1, 60, 3600, 86400, 31 * 86400LL, 366 * 86400LL,
                                         10 * 366 * 86400LL, 100 * 366 * 86400LL};
  for (UnixTime const window : kWindows) {
    UnixTime const from = std::max(after, now - window);
    std::optional<UnixTime> found = next(from);
    if (found && *found <= now) {
      for (std::optional<UnixTime> later = next(*found); later && *later <= now;
           later = next(*later)) {
        found = later;
      }
      return found;
    }
    if (from == after) break;
  }
  return std::nullopt;
}

}  // namespace

char const* RunStateName(RunState state) {
  for (StateName const& entry : kStateNames) {
    if (entry.state == state) return entry.name;
  }
  return "unknown";
}

bool RunStateFromName(std::string const& name, RunState* state) {
  for (StateName const& entry : kStateNames) {
    if (name == entry.name) {
      *state = entry.state;
      return true;
    }
  }
  return false;
}

std::string EntryKey(UnixTime scheduled, int attempt) {
  time_t const seconds = static_cast<time_t>(scheduled);
  struct tm civil = {};
  gmtime_r(&seconds, &civil);
  char text[48];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", civil.tm_year + 1900,
                civil.tm_mon + 1, civil.tm_mday, civil.tm_hour, civil.tm_min, civil.tm_sec);
  std::string key = text;
  if (attempt > 1) key += "#" + std::to_string(attempt);
  return key;
}

std::string ManualEntryKey(UnixTime started, std::string const& runId) {
  return "run-" + EntryKey(started, 1) + "-" + runId;
}

EventPlan PlanEvent(PlannedEvent const& event, EventJournal const& journal, UnixTime now,
                    PlanOptions const& options) {
  EventPlan plan;
  bool const sameEvent = journal.known && journal.identity == event.identity;
  bool const sameRule = sameEvent && journal.rule == event.rule;
  if (!sameRule) {
    plan.renew = true;
    plan.dropRuns = journal.known && !sameEvent;
    plan.since = now;
    // The edit that made this rule, when it is known: after the journal
    // began for the rule before (else the change was not an edit of the
    // event, but of the zone, say).
    if (event.changedAt && *event.changedAt <= now &&
        (!sameEvent || *event.changedAt > journal.since)) {
      plan.since = *event.changedAt;
    }
  } else {
    plan.since = journal.since;
  }
  if (!event.active || !event.nextFiring) return plan;

  // What the journal settles: the latest firing with an entry (anchor), and
  // whether that firing was only ever interrupted (owed a rerun).
  UnixTime anchor = plan.since;
  bool live = false;
  UnixTime owed = 0;
  int owedAttempts = 0;
  if (!plan.dropRuns) {
    for (RunRecord const& run : journal.runs) {
      if (run.state == RunState::kRunning) live = true;
      if (!run.manual) anchor = std::max(anchor, run.scheduled);
    }
    bool latestSeen = false;
    bool latestOnlyInterrupted = true;
    for (RunRecord const& run : journal.runs) {
      if (run.manual || run.scheduled != anchor) continue;
      latestSeen = true;
      if (run.state != RunState::kInterrupted) latestOnlyInterrupted = false;
      owedAttempts = std::max(owedAttempts, run.attempt);
    }
    if (latestSeen && latestOnlyInterrupted && owedAttempts < options.maxAttempts) owed = anchor;
  }

  // The firings after the anchor up to now that have no entry.
  long count = 0;
  std::optional<UnixTime> last;
  for (std::optional<UnixTime> at = event.nextFiring(anchor); at && *at <= now;
       at = event.nextFiring(*at)) {
    last = at;
    if (++count == options.maxCounted) {
      last = LatestFiring(event.nextFiring, *at, now);
      break;
    }
  }

  auto add = [&plan](ActionKind kind, UnixTime scheduled, int attempt, bool catchUp, long missed) {
    PlanAction action;
    action.kind = kind;
    action.scheduled = scheduled;
    action.attempt = attempt;
    action.key = EntryKey(scheduled, attempt);
    action.catchUp = catchUp;
    action.missed = missed;
    plan.actions.push_back(action);
  };

  if (live) {
    if (last) add(ActionKind::kRecordSkipped, *last, 1, false, count);
  } else if (last && now - *last <= options.grace) {
    add(ActionKind::kRun, *last, 1, false, count - 1);
  } else if (last) {
    add(options.catchUp ? ActionKind::kRun : ActionKind::kRecordMissed, *last, 1, options.catchUp,
        count);
  } else if (owed != 0) {
    // The rerun of a firing that did run, until its agent died or stopped:
    // it stands for no missed firing; with catch-up off the entry that
    // records it not run again does.
    add(options.catchUp ? ActionKind::kRun : ActionKind::kRecordMissed, owed, owedAttempts + 1,
        options.catchUp, options.catchUp ? 0 : 1);
  }

  plan.wake = event.nextFiring(std::max(now, last ? *last : anchor));
  // A run in progress, perhaps of an agent that dies: looked at again soon,
  // so that its end, or its interruption, is seen.
  if (live && (!plan.wake || *plan.wake > now + options.liveRecheck)) {
    plan.wake = now + options.liveRecheck;
  }
  return plan;
}

}  // namespace kjobs
