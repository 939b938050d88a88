// Internals of the SQLite profile store that its tests reach.
#ifndef KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_
#define KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// SipHash-2-4 of length bytes at data under a 16-byte key.
std::uint64_t SipHash24(unsigned char const key[16], void const* data, std::size_t length);

// The byte of the lock file that stands for a section, by its folded name.
off_t SectionLockOffset(std::string const& foldedSection);

#endif  // KJOBS_STORES_SQLITE_PROFILE_INTERNAL_H_
