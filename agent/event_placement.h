// Where an event's firings run on a fleet of agents sharing one profile, and
// in what order its starts wait for a cap: a pin to one agent's name or to a
// pool of agents, and a priority.
//
// Stored in kjobs' own rows beside the schedule, keyed by the event's
// number (which an event keeps through every edit and a session's rename),
// written by the event's edits in their commit and removed with the event:
//   "kjobs" TAB "Placement" TAB n   "On": an agent's name, or "pool:" and a
//       pool's name; "Priority": a whole number, higher first. Each only when
//       not the default (anywhere; 0).
// A value that does not read (another host's, a damaged one) reads as the
// default: an unreadable pin lets any agent run the event rather than none.
#ifndef KJOBS_AGENT_EVENT_PLACEMENT_H_
#define KJOBS_AGENT_EVENT_PLACEMENT_H_

#include <map>
#include <string>
#include <vector>

#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

struct KJOBS_EXPORT EventPlacement {
  std::string on;     // "": any agent; a name; "pool:" and a pool's name
  long priority = 0;  // of starts waiting for a cap: higher first, then the instant

  bool operator==(EventPlacement const& other) const {
    return on == other.on && priority == other.priority;
  }
  bool operator!=(EventPlacement const& other) const { return !(*this == other); }
};

// The priorities accepted.
constexpr long kLowestPriority = -1000000;
constexpr long kHighestPriority = 1000000;

// The prefix of a pin to a pool.
constexpr char kPoolPin[] = "pool:";

// Whether text names an agent or a pool as --name, --pool and --on take
// them: not empty, at most 255 bytes, no control character, no comma (a
// beat lists the pools with commas), no leading or trailing blank. "" when
// it does, else why not.
KJOBS_EXPORT std::string CheckAgentName(std::string const& text);
// The same of a pin: a name, or "pool:" and a name.
KJOBS_EXPORT std::string CheckPin(std::string const& pin);

// Whether an agent of that name in those pools may run an event of placement.
KJOBS_EXPORT bool PlacementMatches(EventPlacement const& placement, std::string const& name,
                                   std::vector<std::string> const& pools);

// Replaces the stored placement of event number (none stored for the
// default). Does not flush: the caller's commit makes it last.
KJOBS_EXPORT unsigned long WritePlacement(QProfile* profile, unsigned long number,
                                          EventPlacement const& placement);
// Removes the placement of event number (none stored is not a failure).
KJOBS_EXPORT unsigned long ForgetPlacement(QProfile* profile, unsigned long number);
// The placement of event number; the default when none is stored.
KJOBS_EXPORT EventPlacement ReadPlacement(QProfile* profile, unsigned long number);
// Every stored placement by event number, each as ReadPlacement reads it
// (an event not in it has the default): the events' sections listed once
// and only those read. kProfileOk, or the listing's status when it failed.
KJOBS_EXPORT unsigned long ReadPlacements(QProfile* profile,
                                          std::map<unsigned long, EventPlacement>* placements);

}  // namespace kjobs

#endif  // KJOBS_AGENT_EVENT_PLACEMENT_H_
