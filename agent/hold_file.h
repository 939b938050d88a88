// The file that holds an exclusive name (flock(2), LOCK_EX), and its removal
// once nothing holds it:
//   TakeHold        opens (or makes) the file and locks it, then checks that
//                   the path still names the file it locked: one removed or
//                   replaced after the open names nothing and is let go;
//   RemoveHoldFile  removes the file, only while holding its lock itself.
// Together they keep the folder from growing with every name ever held,
// and never let two descriptions hold one name at once.
#ifndef KJOBS_AGENT_HOLD_FILE_H_
#define KJOBS_AGENT_HOLD_FILE_H_

#include <string>

#include "outside/export.h"

namespace kjobs {

enum class HoldTaken { kTaken, kBusy, kFailed };

// kTaken: *fd (close-on-exec) holds path's lock; kBusy: another description
// holds it; kFailed: *error says why (a file that keeps being replaced
// under it among the reasons).
KJOBS_EXPORT HoldTaken TakeHold(std::string const& path, int* fd, std::string* error);

enum class HoldRemoved { kRemoved, kHeld, kGone };

// kRemoved: path was free and is gone; kHeld: a description holds it (or it
// cannot be opened), so it stays; kGone: there was none to remove, or it was
// replaced meanwhile (and its successor is another's to remove).
KJOBS_EXPORT HoldRemoved RemoveHoldFile(std::string const& path);

}  // namespace kjobs

#endif  // KJOBS_AGENT_HOLD_FILE_H_
