// Internals of the SQLite profile store that its tests reach.
#ifndef KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_
#define KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "stores/store_text_internal.h"  // SipHash24

// The byte of the lock file that stands for a section, by its folded name.
off_t SectionLockOffset(std::string const& foldedSection);

#endif  // KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_
