// The agent's log (agent_log.h).
#include "agent/agent_log.h"

#include <ostream>

namespace kjobs {

void AgentLog::Line(std::string const& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  *out_ << "kjobs: " << text << '\n';
  out_->flush();
}

}  // namespace kjobs
