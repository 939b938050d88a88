// The library's version, as the build gave it.
#include "outside/library_version.h"

namespace kjobs {

char const* LibraryVersion() {
  return KJOBS_LIBRARY_VERSION;
}

}  // namespace kjobs
