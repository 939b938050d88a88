// The agent's log (agent_log.h).
#include "agent/agent_log.h"

#include <ostream>
#include <string>

namespace kjobs {

void AgentLog::Line(std::string const& text) {
  // One write for the whole line, on an unbuffered stream too (standard
  // error): a burst of runs logs several lines each.
  std::string line;
  line.reserve(text.size() + 8);
  line.append("kjobs: ").append(text).push_back('\n');
  std::lock_guard<std::mutex> hold(mutex_);
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->flush();
}

}  // namespace kjobs
