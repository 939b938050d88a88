// The version of the libkjobs a host runs with, for hosts that report it
// beside their own (a host may have been built against another one).
#ifndef KJOBS_OUTSIDE_LIBRARY_VERSION_H_
#define KJOBS_OUTSIDE_LIBRARY_VERSION_H_

#include "outside/export.h"

namespace kjobs {

// "MAJOR.MINOR.PATCH" of the loaded library; a static text.
KJOBS_EXPORT char const* LibraryVersion();

}  // namespace kjobs

#endif  // KJOBS_OUTSIDE_LIBRARY_VERSION_H_
