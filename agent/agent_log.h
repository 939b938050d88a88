// AgentLog: the lines the agent and its runs write, each whole and prefixed
// "kjobs: ", from any thread.
#ifndef KJOBS_AGENT_AGENT_LOG_H_
#define KJOBS_AGENT_AGENT_LOG_H_

#include <iosfwd>
#include <mutex>
#include <string>

#include "outside/export.h"

namespace kjobs {

class KJOBS_EXPORT AgentLog {
 public:
  explicit AgentLog(std::ostream* out) : out_(out) {}
  void Line(std::string const& text);

 private:
  std::mutex mutex_;
  std::ostream* out_;  // borrowed
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_AGENT_LOG_H_
