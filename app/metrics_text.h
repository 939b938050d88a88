// The schedule's health as a document in the Prometheus text exposition
// format, for the node exporter's textfile collector and for any front end
// that serves it. Per event (labels event and sessions): the last success,
// last run and next firing instants, the last duration, files and bytes where
// the engine reported them, runs by result and missed firings as counted over
// the journal's kept entries; per agent (labels machine and pid): up and its
// last heartbeat.
#ifndef KJOBS_APP_METRICS_TEXT_H_
#define KJOBS_APP_METRICS_TEXT_H_

#include <string>

#include "agent/agent_zone.h"
#include "app/agents_view.h"
#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// The whole document as of now, in *text.
// look says how the agents' heartbeats are judged.
KJOBS_EXPORT AppStatus WriteMetrics(QProfile* store, AgentZone const& zone, UnixTime now,
                                    AgentsViewOptions const& look, std::string* text);

}  // namespace kjobs

#endif  // KJOBS_APP_METRICS_TEXT_H_
