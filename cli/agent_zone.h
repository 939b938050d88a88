// The zone in which the agent and its commands read the schedule's wall
// times, and the instants of firings in it: the one place where agent,
// run, status and history meet the zone layer.
#ifndef KJOBS_CLI_AGENT_ZONE_H_
#define KJOBS_CLI_AGENT_ZONE_H_

#include <memory>
#include <optional>
#include <string>

#include "agent/planner.h"
#include "cli/outcome.h"
#include "outside/profile_store.h"
#include "schedule/event_trigger.h"

namespace kjobs {

struct TypedMoment;

class AgentZone {
 public:
  AgentZone();
  ~AgentZone();
  AgentZone(AgentZone const&);
  AgentZone& operator=(AgentZone const&);

  // The zone of option (--tz), else of KJOBS_TZ, else the profile's
  // schedule zone, else the system's. A name that is no zone is kUsage.
  static Outcome Resolve(std::string const& option, QProfile* profile, AgentZone* zone);

  std::string Name() const;
  // The first firing of trigger strictly after after, or nothing.
  std::optional<kjobs::UnixTime> NextFiring(QEventTrigger const& trigger,
                                            kjobs::UnixTime after) const;
  // "2026-03-29T03:00:00+02:00".
  std::string Iso8601(kjobs::UnixTime at) const;
  // "2026-03-29 03:00:00 CEST": the 19-character moment and the zone's
  // abbreviation there.
  std::string Shown(kjobs::UnixTime at) const;
  // The instant of a wall time, read by the firing rule (a wall time in a
  // gap is the first instant after it, one in a fold the first of two).
  kjobs::UnixTime FromWall(QDateTime const& wall) const;
  // The instant a moment typed on the command line names in this zone: its
  // offset when it has one, "today" (HH:MM) as of now.
  kjobs::UnixTime FromTyped(TypedMoment const& moment, kjobs::UnixTime now) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kjobs

#endif  // KJOBS_CLI_AGENT_ZONE_H_
