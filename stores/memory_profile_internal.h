// What the memory store holds, counted for its tests: the sections (every
// level counts once) and the cursors still open. Internal to the library.
#ifndef KJOBS_STORES_MEMORY_PROFILE_INTERNAL_H_
#define KJOBS_STORES_MEMORY_PROFILE_INTERNAL_H_

#include <cstddef>

#include "stores/memory_profile.h"

namespace kjobs::detail {

struct MemoryProfileProbe {
  static std::size_t StoredSections(QMemoryProfile const& store);
  static std::size_t OpenCursors(QMemoryProfile const& store);
};

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_MEMORY_PROFILE_INTERNAL_H_
