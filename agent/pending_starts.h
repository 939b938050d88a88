// The starts the agent owes later than the planner says: a firing delayed by
// its jitter or held to its window, the retry of a failed run, a firing
// queued behind a run of its event still going (agent/run_decisions.h
// decides each instant). The agent keeps a copy in the profile
// (held_starts.h), so that one that starts again owes them still.
#ifndef KJOBS_AGENT_PENDING_STARTS_H_
#define KJOBS_AGENT_PENDING_STARTS_H_

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "agent/planner.h"
#include "outside/export.h"

namespace kjobs {

struct KJOBS_EXPORT PendingStart {
  PlanAction action;      // a kRun
  UnixTime at = 0;        // not before
  bool afterEnd = false;  // also waits for the event's run to end (overlap queue, replace)
  bool retry = false;
  bool slot = false;      // waits for a run to end anywhere on the agent (--max-parallel)
  // Asked again within seconds (a cap's wait, a slot): the planner owes it
  // again after a restart, so it is not kept in the profile (held_starts.h).
  bool transient = false;
  // Waits for a cap of the fleet (fleet_limits.h): asked again every
  // kCapRetrySeconds, and at once when a capped run of this agent ends.
  bool cap = false;
};

class KJOBS_EXPORT PendingStarts {
 public:
  // Adds start for event. A firing's start replaces the event's waiting
  // start of an earlier firing (it stands for it, as a catch-up does, and
  // counts its missed firings); a retry is kept beside it.
  void Add(unsigned long event, PendingStart const& start);
  // Whether a start of key waits for event.
  bool Has(unsigned long event, std::string const& key) const;
  // Whether a start of event waits for a run's end.
  bool Queued(unsigned long event) const;
  // The earliest instant at which a start is due that waits for no end and
  // no slot.
  std::optional<UnixTime> Earliest() const;
  // Removes and gives the starts due at now, in instant order: at reached,
  // and, for one that waits for an end, running(event) false.
  std::vector<std::pair<unsigned long, PlanAction>> TakeDue(
      UnixTime now, std::function<bool(unsigned long event)> const& running);
  // Makes the starts that wait for a cap due at now.
  void HastenCapped(UnixTime now);
  void Forget(unsigned long event) { starts_.erase(event); }
  void Clear() { starts_.clear(); }
  bool Empty() const { return starts_.empty(); }
  // Every start held, by event.
  std::map<unsigned long, std::vector<PendingStart>> const& All() const { return starts_; }

 private:
  std::map<unsigned long, std::vector<PendingStart>> starts_;
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_PENDING_STARTS_H_
