// The hash that turns a section name into a lock: SipHash-2-4 under a key
// fixed for every kjobs build. The SQLite store locks a byte of its lock file
// chosen by it, the PostgreSQL store an advisory lock keyed by it, so the
// function and its key are part of the stored layout. Internal to the library.
#ifndef KJOBS_STORES_SECTION_LOCK_HASH_INTERNAL_H_
#define KJOBS_STORES_SECTION_LOCK_HASH_INTERNAL_H_

#include <cstddef>
#include <cstdint>

namespace kjobs {

// SipHash-2-4 of size bytes at data under a 128-bit key (little-endian words).
// Fixed by its definition, so every build and every process agrees on it.
std::uint64_t SipHash24(unsigned char const (&key)[16], void const* data, std::size_t size);

// The key under which the stores hash section names for their locks. Two
// builds with different keys could grant one section to two holders.
extern unsigned char const kSectionLockHashKey[16];

}  // namespace kjobs

#endif  // KJOBS_STORES_SECTION_LOCK_HASH_INTERNAL_H_
