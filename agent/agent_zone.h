// The zone in which the agent and its runs read the schedule's wall times,
// and the instants of firings in it: the one place where agent, run, status
// and history meet the zone layer.
#ifndef KJOBS_AGENT_AGENT_ZONE_H_
#define KJOBS_AGENT_AGENT_ZONE_H_

#include <memory>
#include <optional>
#include <string>

#include "agent/planner.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "schedule/event_trigger.h"

namespace kjobs {

class Zone;

class KJOBS_EXPORT AgentZone {
 public:
  AgentZone();  // UTC
  explicit AgentZone(kjobs::Zone const& zone);
  ~AgentZone();
  AgentZone(AgentZone const&);
  AgentZone& operator=(AgentZone const&);

  // The zone of option (--tz), else of KJOBS_TZ, else the profile's
  // schedule zone, else the system's. False with *error when the name found
  // is no zone; *zone is then unchanged.
  static bool Resolve(std::string const& option, QProfile* profile, AgentZone* zone,
                      std::string* error);

  std::string Name() const;
  kjobs::Zone const& zone() const;
  // The first firing of trigger strictly after after, or nothing.
  std::optional<UnixTime> NextFiring(QEventTrigger const& trigger, UnixTime after) const;
  // "2026-03-29T03:00:00+02:00".
  std::string Iso8601(UnixTime at) const;
  // "2026-03-29 03:00:00 CEST": the 19-character moment and the zone's
  // abbreviation there.
  std::string Shown(UnixTime at) const;
  // The instant of a wall time, read by the firing rule (a wall time in a
  // gap is the first instant after it, one in a fold the first of two).
  UnixTime FromWall(QDateTime const& wall) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_AGENT_ZONE_H_
