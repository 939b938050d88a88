// Internals of the SQLite profile store that its tests reach.
#ifndef KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_
#define KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_

#include <functional>

#include "stores/section_lock_hash_internal.h"     // SipHash24
#include "stores/sqlite_section_locks_internal.h"  // SectionLockOffset

namespace kjobs::detail {

// For tests: called by every Flush of this process that commits writes,
// after the last check before the commit and before the commit itself, so
// that a test can act while a writer stands there. Empty unless a test sets
// it.
void SetCommitProbeForTesting(std::function<void()> probe);

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_
