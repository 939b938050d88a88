// The listener's destructor, anchored in the library.
#include "agent/run_listener.h"

namespace kjobs {

RunListener::~RunListener() = default;

}  // namespace kjobs
