// The agents view (agents_view.h): heartbeats read, aged and ordered; and
// the pins a view shows checked against the live agents.
#include "app/agents_view.h"

#include "agent/event_placement.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>

namespace kjobs {

namespace {

// Only "no such process" counts as gone: a process of another user answers
// EPERM and lives.
bool ProcessGone(long pid) {
  // To kill, zero and negative numbers mean process groups, not one process, so such a pid is not
  // asked about and counts as not gone.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only checks that the process exists. A pid since reused by
  // another process therefore counts as living.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

char const* AgentLivenessName(AgentLiveness liveness) {
  switch (liveness) {
    case AgentLiveness::kAlive:
      return "alive";
    case AgentLiveness::kStale:
      return "stale";
    case AgentLiveness::kStopped:
      return "stopped";
  }
  // Reached only by a value outside the enumerators.
  return "alive";
}

bool PinServed(std::string const& pin, AgentsView const& view) {
  // No pin is served even when no agent is alive.
  if (pin.empty()) return true;
  EventPlacement placement;
  placement.on = pin;
  return std::any_of(view.agents.begin(), view.agents.end(), [&](AgentRow const& row) {
    return row.liveness == AgentLiveness::kAlive &&
           PlacementMatches(placement, row.beat.name, row.beat.pools);
  });
}

AppStatus ReadAgents(QProfile* store, UnixTime now, AgentsViewOptions const& options,
                     AgentsView* view) {
  std::vector<AgentBeat> beats;
  unsigned long const status = ReadHeartbeats(store, &beats);
  if (status != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, std::string(), status);
  }
  AgentsView result;
  for (AgentBeat const& beat : beats) {
    AgentRow row;
    row.beat = beat;
    // A beat 5 seconds ahead of now gives age 0, not -5.
    row.age = std::max<UnixTime>(0, now - beat.lastBeat);
    // Checked before the age, so a process that ended just after a fresh beat is not counted
    // alive. A pid means nothing on another machine, so beats from there are judged by age alone.
    if (!options.machine.empty() && beat.machine == options.machine && ProcessGone(beat.pid)) {
      row.liveness = AgentLiveness::kStopped;
    } else if (row.age > options.staleAfter) {
      row.liveness = AgentLiveness::kStale;
    } else {
      row.liveness = AgentLiveness::kAlive;
      ++result.alive;
    }
    result.agents.push_back(row);
  }
  // Agents equal in both respects keep the order in which ReadHeartbeats gave them.
  std::stable_sort(result.agents.begin(), result.agents.end(),
                   [](AgentRow const& a, AgentRow const& b) {
                     bool const aliveA = a.liveness == AgentLiveness::kAlive;
                     bool const aliveB = b.liveness == AgentLiveness::kAlive;
                     if (aliveA != aliveB) return aliveA;
                     return a.beat.lastBeat > b.beat.lastBeat;
                   });
  *view = std::move(result);
  return AppOk();
}

bool LivePins::Served(std::string const& pin) {
  if (pin.empty()) return true;
  if (!agents_) {
    // Filled before the read, so a failed read is not tried again at the next pin. known_
    // remembers the failure; without it the empty view would make each pin look unserved.
    agents_.emplace();
    known_ = ReadAgents(store_, now_, options_, &*agents_).ok();
  }
  return !known_ || PinServed(pin, *agents_);
}

}  // namespace kjobs
