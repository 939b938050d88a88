// RunOutput: where the output of a run's commands goes. Each line goes to
// the agent's log with the run's prefix, and the last bytes are kept for
// the journal. Both are bounded whatever the output's shape: a line longer
// than kLongestLine is logged in pieces of that size, a carriage return
// starts the line over (a progress bar logs only its last state), and only
// the last Journal::kOutputKept bytes are kept. Work is linear in the bytes
// given.
#ifndef KJOBS_AGENT_RUN_OUTPUT_H_
#define KJOBS_AGENT_RUN_OUTPUT_H_

#include <cstddef>
#include <string>

#include "agent/agent_env.h"
#include "agent/agent_log.h"
#include "outside/export.h"

namespace kjobs {

class KJOBS_EXPORT RunOutput : public OutputSink {
 public:
  static constexpr std::size_t kLongestLine = 4096;

  // log is borrowed; prefix begins each line logged.
  RunOutput(AgentLog* log, std::string prefix) : log_(log), prefix_(std::move(prefix)) {}

  void Add(char const* bytes, std::size_t size) override;
  // Logs what is left of the last line (a command ended).
  void Finish();
  // Ends the kept text with a line end when it lacks one and adds the line
  // "--- title ---": how the output of one command is told from the next.
  void Heading(std::string const& title);
  // The last Journal::kOutputKept bytes.
  std::string Tail() const;
  // Bytes held now, for the bound's tests.
  std::size_t Held() const { return line_.capacity() + tail_.capacity(); }

 private:
  void Keep(char const* bytes, std::size_t size);

  AgentLog* log_;  // borrowed
  std::string prefix_;
  std::string line_;  // the line begun and not logged yet, at most kLongestLine bytes
  std::string tail_;  // at most twice the kept size
  bool returned_ = false;  // the last byte was a carriage return
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_RUN_OUTPUT_H_
