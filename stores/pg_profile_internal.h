// Internals of the PostgreSQL store that its tests reach: the hash that turns
// a section name into the key of its advisory lock on the server.
#ifndef KJOBS_STORES_PG_PROFILE_INTERNAL_H_
#define KJOBS_STORES_PG_PROFILE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stores/section_lock_hash_internal.h"  // SipHash24
#include "stores/store_text_internal.h"

// The advisory-lock key of a section: SipHash-2-4, under a key fixed for
// every kjobs build, of the section name with ASCII letters folded to lower
// case. Names that differ only in letter case give the same key. Every build
// that shares a database must compute the same key, so the function and its
// key are part of the stored layout.
std::int64_t PgSectionLockKey(std::string_view section);

#endif  // KJOBS_STORES_PG_PROFILE_INTERNAL_H_
