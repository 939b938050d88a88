// The listener's destructor, anchored in the library, and the fan-out to
// several listeners.
#include "agent/run_listener.h"

namespace kjobs {

RunListener::~RunListener() = default;

void RunListeners::RunStarted(RunHeard const& run) {
  for (RunListener* listener : listeners_) listener->RunStarted(run);
}

void RunListeners::RunEnded(RunHeard const& run) {
  for (RunListener* listener : listeners_) listener->RunEnded(run);
}

void RunListeners::FiringMissed(RunHeard const& run) {
  for (RunListener* listener : listeners_) listener->FiringMissed(run);
}

}  // namespace kjobs
