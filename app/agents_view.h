// The agents on a profile, as their heartbeats (agent/heartbeat.h) tell:
// each one alive, stale (no beat for a while) or stopped (its process is
// known to be gone), and how many are alive. Data only: a front end words
// and lays them out. And whether the pins a view shows are served, the
// agents read only once a pin is shown.
#ifndef KJOBS_APP_AGENTS_VIEW_H_
#define KJOBS_APP_AGENTS_VIEW_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/heartbeat.h"
#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// A beat older than this many seconds is stale: three beats missed.
constexpr UnixTime kStaleAfter = 3 * kHeartbeatSeconds;

enum class AgentLiveness {
  kAlive,
  kStale,    // its last beat is older than the stale threshold
  kStopped,  // on this machine, and its process no longer exists
};

KJOBS_EXPORT char const* AgentLivenessName(AgentLiveness liveness);  // "alive", ...

struct AgentRow {
  AgentBeat beat;
  AgentLiveness liveness = AgentLiveness::kAlive;
  UnixTime age = 0;  // seconds since its last beat (0 for a beat from the future)
};

struct AgentsView {
  std::vector<AgentRow> agents;  // alive first, then by last beat, newest first
  int alive = 0;
};

struct AgentsViewOptions {
  UnixTime staleAfter = kStaleAfter;
  // This machine's name: a beat of it whose process is gone is stopped.
  // Empty: no process is looked at.
  std::string machine;
};

// Whether a live agent of view may run an event pinned to pin (agent/
// event_placement.h): one of that name, or of that pool; true for no pin.
KJOBS_EXPORT bool PinServed(std::string const& pin, AgentsView const& view);

// The agents of store as of now. A listing that failed is kReadFailed
// (subject kProfile).
KJOBS_EXPORT AppStatus ReadAgents(QProfile* store, UnixTime now, AgentsViewOptions const& options,
                                  AgentsView* view);

// Whether the pins a view shows are served (PinServed), the agents of store
// read at the first pin asked about, so that a view without pins reads
// none. Where they could not be read every pin counts as served: nothing
// is flagged on what is not known.
class KJOBS_EXPORT LivePins {
 public:
  // store is borrowed and outlives the object.
  LivePins(QProfile* store, UnixTime now, AgentsViewOptions options)
      : store_(store), now_(now), options_(std::move(options)) {}

  bool Served(std::string const& pin);

 private:
  QProfile* store_;
  UnixTime now_;
  AgentsViewOptions options_;
  std::optional<AgentsView> agents_;  // read at the first pin
  bool known_ = false;                // whether the read succeeded
};

}  // namespace kjobs

#endif  // KJOBS_APP_AGENTS_VIEW_H_
