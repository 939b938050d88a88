// The schedule editor's table of its own objects: every event, stored
// trigger and stored relationship has a slot, and the handle or editor link
// the host gets names that slot and the slot's generation. Internal to the
// library.
//
// A handle is pointer-sized and opaque: the low 32 bits are the slot's index
// plus one (so no handle is 0), the high 32 bits its generation, mixed with
// a salt of the editor's own so that another editor's handles name nothing
// here. A slot's generation moves on whenever its object leaves (removed, or
// replaced by a Load), so a handle from before names nothing even when the
// slot, or the object's memory, is used again. Looking one up is one index
// into one array and one comparison, whatever the schedule's size.
//
// Free slots are taken lowest first after a Clear, so a schedule loaded
// again lies in its slots in list order. Beside the slots the index
// remembers per kind the object looked up or handed out last: a walk checks
// each time the element it was handed just before, which is then found
// without touching the slots (in a schedule larger than the caches each step
// would otherwise cost a miss there besides the one in the object).
// A generation is 32 bits: a handle kept while its slot is used and freed
// 2^32 times names that slot again.
#ifndef KJOBS_SCHEDULE_SCHEDULE_INDEX_INTERNAL_H_
#define KJOBS_SCHEDULE_SCHEDULE_INDEX_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "outside/export.h"
#include "schedule/schedule_editor.h"

class KJOBS_NO_EXPORT QScheduleEditor::Index {
 public:
  enum Kind : std::uintptr_t { kEvent = 0, kTrigger = 1, kRelationship = 2 };
  static_assert(sizeof(std::uintptr_t) == 8, "a handle holds a 32-bit index and generation");

  Index();

  // Lists object, of kind, as an object of the event whose handle is owner
  // (an event passes 0: it owns itself). Its handle, or 0 when memory for
  // the slot cannot be had.
  std::uintptr_t Add(void* object, Kind kind, std::uintptr_t owner) noexcept {
    std::uint32_t index = freeHead_;
    if (index == kNone) {
      if (slots_.size() >= kNone) return 0;
      try {
        slots_.push_back(Slot());
      } catch (std::bad_alloc const&) {
        return 0;
      }
      index = static_cast<std::uint32_t>(slots_.size() - 1);
    } else {
      freeHead_ = slots_[index].link;
    }
    Slot& slot = slots_[index];
    slot.object = reinterpret_cast<std::uintptr_t>(object) | kind;
    slot.link = owner == 0 ? index : IndexOf(owner);
    return HandleOf(index);
  }

  // Unlists the object that handle names, which must be listed; the handle
  // and every copy of it name nothing from now on.
  void Remove(std::uintptr_t handle) {
    for (Recent& recent : recent_) {
      if (recent.handle == handle) recent = Recent();
    }
    std::uint32_t const index = IndexOf(handle);
    Slot& slot = slots_[index];
    slot.object = 0;
    ++slot.generation;
    slot.link = freeHead_;
    freeHead_ = index;
  }

  // Unlists every object: no handle given out before names anything. The
  // slots stay, to be taken again lowest first.
  void Clear() {
    std::uint32_t const count = static_cast<std::uint32_t>(slots_.size());
    for (std::uint32_t i = 0; i < count; ++i) {
      Slot& slot = slots_[i];
      if (slot.object != 0) ++slot.generation;
      slot.object = 0;
      slot.link = i + 1 < count ? i + 1 : kNone;
    }
    freeHead_ = count > 0 ? 0 : kNone;
    for (Recent& recent : recent_) recent = Recent();
  }

  // The object of that kind that handle names, or null.
  void* Find(std::uintptr_t handle, Kind kind) const {
    Recent const& recent = Recall(handle, kind);
    return recent.handle == handle ? recent.object : nullptr;
  }

  // The object of that kind that handle names when it belongs to the event
  // whose handle is owner, or null.
  void* FindOf(std::uintptr_t handle, Kind kind, std::uintptr_t owner) const {
    Recent const& recent = Recall(handle, kind);
    return recent.handle == handle && recent.owner == IndexOf(owner) ? recent.object : nullptr;
  }

  // Notes that the object that handle names, of that kind and belonging to
  // the event whose handle is owner (an event passes its own), is handed out.
  void HandOut(std::uintptr_t handle, void* object, Kind kind, std::uintptr_t owner) const {
    recent_[kind] = {handle, object, IndexOf(owner)};
  }

 private:
  struct Slot {
    std::uintptr_t object = 0;    // the object's address | its kind; 0 while free
    std::uint32_t generation = 0;  // moves on when the object leaves
    std::uint32_t link = 0;        // listed: the owning event's slot; free: the next free one
  };

  // Objects are aligned to at least 8 bytes, leaving the low bits of an
  // address free for the kind.
  static constexpr std::uintptr_t kKindBits = 3;
  static constexpr std::uint32_t kNone = ~static_cast<std::uint32_t>(0);

  static std::uint32_t IndexOf(std::uintptr_t handle) {
    return static_cast<std::uint32_t>(handle) - 1;
  }

  std::uintptr_t HandleOf(std::uint32_t index) const {
    std::uintptr_t const mixed = slots_[index].generation ^ salt_;
    return (mixed << 32) | (static_cast<std::uintptr_t>(index) + 1);
  }

  // An object of the index with its handle and its owner's slot; handle 0
  // when none.
  struct Recent {
    std::uintptr_t handle = 0;
    void* object = nullptr;
    std::uint32_t owner = kNone;
  };

  // The object that handle names, of that kind, as recent_[kind] now holds
  // it; recent_[kind].handle differs from handle when there is none.
  Recent const& Recall(std::uintptr_t handle, Kind kind) const {
    Recent& recent = recent_[kind];
    if (handle == 0 || handle == recent.handle) return recent;
    std::uint32_t const index = IndexOf(handle);
    if (index >= slots_.size()) return recent;
    Slot const& slot = slots_[index];
    if (slot.object == 0 || (slot.object & kKindBits) != kind || HandleOf(index) != handle) {
      return recent;
    }
    recent = {handle, reinterpret_cast<void*>(slot.object & ~kKindBits), slot.link};
    return recent;
  }

  std::vector<Slot> slots_;
  std::uint32_t freeHead_ = kNone;  // the first free slot, kNone when none
  std::uint32_t salt_;              // this editor's, mixed into every generation
  mutable Recent recent_[3];        // by kind: the last one found or handed out
};

#endif  // KJOBS_SCHEDULE_SCHEDULE_INDEX_INTERNAL_H_
