// AgentLog: the lines the agent and its runs write, each whole and prefixed
// "kjobs: ", from any thread; and how text read from the profile (names,
// what another machine wrote) is shown in them, as the host escapes it for
// its terminal.
#ifndef KJOBS_AGENT_AGENT_LOG_H_
#define KJOBS_AGENT_AGENT_LOG_H_

#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

#include "outside/export.h"

namespace kjobs {

class KJOBS_EXPORT AgentLog {
 public:
  using ShownFunction = std::function<std::string(std::string const&)>;

  // out is borrowed. shown escapes stored text; none leaves it as it is.
  explicit AgentLog(std::ostream* out, ShownFunction shown = nullptr)
      : out_(out), shown_(std::move(shown)) {}
  void Line(std::string const& text);
  // Stored text as lines show it.
  std::string Shown(std::string const& stored) const { return shown_ ? shown_(stored) : stored; }

 private:
  std::mutex mutex_;
  std::ostream* out_;  // borrowed
  ShownFunction shown_;
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_AGENT_LOG_H_
