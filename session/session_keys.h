// The keys a session writes into its own section ("Session", TAB, name), in
// the order of QSession::Save. All are stock profile strings.
#ifndef KJOBS_SESSION_SESSION_KEYS_H_
#define KJOBS_SESSION_SESSION_KEYS_H_

#include "outside/export.h"
#include "vocabulary/stored_keys.h"

namespace kjobs {

KJOBS_EXPORT KeyTable SessionKeys();

}  // namespace kjobs

#endif  // KJOBS_SESSION_SESSION_KEYS_H_
