// Reading the status view (status_view.h).
#include "app/status_view.h"

namespace kjobs {

// Reads the journal rows, then the agents, because flagging pins needs both. The first failed read
// returns its status at once, leaving the view partly filled.
AppStatus ReadStatusView(QProfile* store, AgentZone const& zone, UnixTime now,
                         AgentsViewOptions const& look, StatusView* view) {
  AppStatus const read = ReadStatus(store, zone, now, &view->rows, &view->leftOut);
  if (!read.ok()) return read;
  AppStatus const agents = ReadAgents(store, now, look, &view->agents);
  if (!agents.ok()) return agents;
  FlagUnservedPins(view->agents, &view->rows);
  return AppOk();
}

}  // namespace kjobs
