// ServiceNotifier: the agent's state messages to the service manager
// (READY=1, STOPPING=1). The manager's library is opened only when the
// agent is asked to notify (NOTIFY_SOCKET set), so no other command pays
// for loading it.
#ifndef KJOBS_AGENT_SERVICE_NOTIFIER_H_
#define KJOBS_AGENT_SERVICE_NOTIFIER_H_

#include "agent/agent_log.h"
#include "outside/export.h"

namespace kjobs {

class KJOBS_EXPORT ServiceNotifier {
 public:
  explicit ServiceNotifier(AgentLog* log) : log_(log) {}

  // Sends state when the agent runs under a manager that listens. The first
  // call loads the library; when it or its entry point is missing, says so
  // once on the log and the agent runs on without notifying.
  void Notify(char const* state);

 private:
  using NotifyFunction = int (*)(int, char const*);

  AgentLog* log_;  // borrowed
  bool looked_ = false;
  NotifyFunction notify_ = nullptr;
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_SERVICE_NOTIFIER_H_
