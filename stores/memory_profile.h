// QMemoryProfile: a complete profile store held in memory, the reference
// against which every other store is measured. Nothing survives the object.
//
// Contract, beyond QProfile's:
// - Section and key names compare without regard to ASCII letter case and
//   keep the case in which they were first written. A section exists while it
//   or a section below it holds a key or a list value.
// - Values are texts. PutLong writes radix 10 or 16 (lower-case digits, a
//   negative number as '-' and its magnitude); GetLong, GetUShort and GetBool
//   accept exactly an optional '-' and digits of the radix, either case.
// - Listings give each child once, in creation order (a section renamed in
//   place keeps its place), and survive reads, writes, renames and deletes
//   made between their calls.
// - Each context keeps at most kCursorsPerContext open cursors and the store
//   at most kCursorsPerStore; beyond that the oldest expires and gives
//   kProfileBadCursor. A listing that reaches its end frees its cursor.
// - Every operation except Flush refuses a context that GetContext did not
//   give out (kProfileBadArgument).
// - A section lock belongs to one context and its holds are counted: each
//   LockSection needs its own UnlockSection.
//
// Safe to share between threads: every operation holds the store's mutex.
#ifndef KJOBS_STORES_MEMORY_PROFILE_H_
#define KJOBS_STORES_MEMORY_PROFILE_H_

#include <cstddef>
#include <memory>

#include "outside/export.h"
#include "outside/profile_store.h"
#include "stores/forwarding_profile.h"

namespace kjobs::detail {
struct MemoryProfileProbe;
}  // namespace kjobs::detail

// Every QProfile call passes on to the store proper (ForwardingProfile).
class KJOBS_EXPORT QMemoryProfile : public kjobs::ForwardingProfile {
 public:
  static constexpr std::size_t kCursorsPerContext = 16;
  static constexpr std::size_t kCursorsPerStore = 4096;

  QMemoryProfile();
  ~QMemoryProfile() override;
  QMemoryProfile(QMemoryProfile const&) = delete;
  QMemoryProfile& operator=(QMemoryProfile const&) = delete;

 private:
  // The store's counts, for its tests (memory_profile_internal.h).
  friend struct kjobs::detail::MemoryProfileProbe;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif  // KJOBS_STORES_MEMORY_PROFILE_H_
