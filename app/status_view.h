// The status view: each event's row of what ran and what comes next
// (journal_rows.h) with the agents on the profile (agents_view.h), and the
// rows pinned to a name or pool that no live agent has flagged: what
// `kjobs status` prints and the console's dashboard shows, read alike for
// both. Data only: a front end words and lays it out.
#ifndef KJOBS_APP_STATUS_VIEW_H_
#define KJOBS_APP_STATUS_VIEW_H_

#include <vector>

#include "agent/agent_zone.h"
#include "app/agents_view.h"
#include "app/app_status.h"
#include "app/journal_rows.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

struct StatusView {
  std::vector<StatusRow> rows;  // in the order of their next firing
  AgentsView agents;
  // The journal entries that could not be read and were left out of the
  // rows: kept whatever the read's end, for the front end to warn of.
  std::vector<LeftOut> leftOut;
};

// The view of store as of now, firings in zone, heartbeats judged by look:
// ReadStatus's status, else ReadAgents'.
KJOBS_EXPORT AppStatus ReadStatusView(QProfile* store, AgentZone const& zone, UnixTime now,
                                      AgentsViewOptions const& look, StatusView* view);

}  // namespace kjobs

#endif  // KJOBS_APP_STATUS_VIEW_H_
