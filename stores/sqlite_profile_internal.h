// Internals of the SQLite profile store that its tests reach.
#ifndef KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_
#define KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_

#include "stores/section_lock_hash_internal.h"  // SipHash24
#include "stores/sqlite_lock_file_internal.h"   // SectionLockOffset

#endif  // KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_
