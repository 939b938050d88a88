// An agent's heartbeat in the profile: who it is (machine, process id,
// version, when it started), when it last beat, the zone it plans in and the
// events it sees, so that anyone reading the profile can tell whether an
// agent runs at all.
//
// Stored layout (TAB between the levels):
//   "kjobs" TAB "Agents" TAB id    "Machine", "Pid", "Version", "Started",
//                                  "Last Beat", "Zone", "Events", "Name"
//                                  (the agent's, which events are pinned
//                                  to), "Pools" (its pools, comma between)
// id is "machine pid started": each agent writes its own section and no
// other's, so beats of agents on one profile never contend. A clean stop
// removes the section; an agent that died leaves it, its last beat ageing.
#ifndef KJOBS_AGENT_HEARTBEAT_H_
#define KJOBS_AGENT_HEARTBEAT_H_

#include <string>
#include <vector>

#include "agent/planner.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// How often a running agent beats, in seconds of its monotonic clock.
constexpr UnixTime kHeartbeatSeconds = 30;

struct KJOBS_EXPORT AgentBeat {
  std::string id;  // the section's last level
  std::string machine;
  long pid = 0;
  std::string version;
  UnixTime started = 0;
  UnixTime lastBeat = 0;
  std::string zone;
  long events = 0;
  std::string name;                // the machine's when the beat has none
  std::vector<std::string> pools;  // in the order given
};

class KJOBS_EXPORT Heartbeat {
 public:
  // profile is borrowed and must outlive the heartbeat. beat names the
  // agent (machine, pid, version, started); its id is set from them.
  Heartbeat(QProfile* profile, AgentBeat beat);
  // Writes and commits the beat as of now. A store's status.
  unsigned long Beat(UnixTime now, std::string const& zone, long events);
  // Removes the beat (a clean stop).
  unsigned long Remove();
  AgentBeat const& beat() const { return beat_; }

  static std::string RootSection();  // "kjobs" TAB "Agents"

 private:
  QProfile* profile_;  // borrowed
  unsigned long context_ = 0;
  AgentBeat beat_;
};

// Every beat stored, in creation order. Beats with values that are not
// numbers are left out: other machines write these sections.
KJOBS_EXPORT unsigned long ReadHeartbeats(QProfile* profile, std::vector<AgentBeat>* beats);

}  // namespace kjobs

#endif  // KJOBS_AGENT_HEARTBEAT_H_
