// The seams' destructors (agent_env.h), defined once so that each interface
// has one home for its virtual table.
#include "agent/agent_env.h"

namespace kjobs {

Clock::~Clock() = default;
Waker::~Waker() = default;
OutputSink::~OutputSink() = default;
Spawner::~Spawner() = default;

}  // namespace kjobs
