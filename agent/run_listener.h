// RunListener: what a host hears of the runs an agent (or `kjobs run`)
// carries out, each only from the agent that claimed the firing, after its
// journal write was committed: a run's start, its end, and a firing recorded
// missed. Several agents on one profile therefore tell each firing once.
// The calls come on the thread that runs the loop and must not block it.
// RunListeners passes each call on to several.
#ifndef KJOBS_AGENT_RUN_LISTENER_H_
#define KJOBS_AGENT_RUN_LISTENER_H_

#include <string>
#include <vector>

#include "agent/journal.h"
#include "outside/export.h"

namespace kjobs {

// A run's facts as the listener is told them: the entry as journaled and
// what the entry does not hold.
struct KJOBS_EXPORT RunHeard {
  RunEntry entry;
  std::vector<std::string> sessions;  // the event's, in run order
  std::string description;            // the event's
  bool timedOut = false;              // its time limit (or a newer firing) ended it
};

class KJOBS_EXPORT RunListener {
 public:
  virtual ~RunListener();
  virtual void RunStarted(RunHeard const& run) = 0;
  virtual void RunEnded(RunHeard const& run) = 0;
  // A firing recorded missed (never a skip: its run under way stands for it).
  virtual void FiringMissed(RunHeard const& run) = 0;
};

// Tells each listener added, in the order added: one agent's runs heard by
// several hosts' listeners (notices, a metrics file).
class KJOBS_EXPORT RunListeners : public RunListener {
 public:
  void Add(RunListener* listener) { listeners_.push_back(listener); }  // borrowed
  void RunStarted(RunHeard const& run) override;
  void RunEnded(RunHeard const& run) override;
  void FiringMissed(RunHeard const& run) override;

 private:
  std::vector<RunListener*> listeners_;
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_RUN_LISTENER_H_
