// The schedule editor's index of its own objects: for every event, stored
// trigger and stored relationship, its address, its kind and its event. It
// lets the editor check a handle or an editor link in constant time on
// average. Internal to the library.
//
// A flat open-addressing table (linear probing, backward-shift deletion, at
// most 3/4 full): one probe sequence in one array, so a lookup usually costs
// a single cache miss, and an entry costs 16 bytes plus the free quarter.
//
// Beside the table, the index remembers per kind the object looked up or
// handed out last. A walk through a list checks each time the element it
// was handed just before, which is then found without touching the table:
// in a schedule larger than the caches, each step of a walk would otherwise
// cost a miss in a table that the walk visits in no useful order.
#ifndef KJOBS_SCHEDULE_SCHEDULE_INDEX_INTERNAL_H_
#define KJOBS_SCHEDULE_SCHEDULE_INDEX_INTERNAL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "outside/export.h"
#include "schedule/schedule_editor.h"

class KJOBS_NO_EXPORT QScheduleEditor::Index {
 public:
  enum Kind : std::uintptr_t { kEvent = 0, kTrigger = 1, kRelationship = 2 };

  static std::uintptr_t AddressOf(void const* object) {
    return reinterpret_cast<std::uintptr_t>(object);
  }

  // object (an event: owner is the event itself) must not be listed yet.
  void Add(void const* object, QScheduledEventInfo const* owner, Kind kind) {
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    Slot* slot = &slots_[Home(AddressOf(object))];
    while (slot->address != 0) slot = &slots_[Following(slot)];
    slot->address = AddressOf(object);
    slot->owner = AddressOf(owner) | kind;
    ++count_;
  }

  void Remove(void const* object) {
    for (Recent& recent : recent_) {
      if (recent.address == AddressOf(object)) recent = Recent();
    }
    std::size_t hole = Find(AddressOf(object));
    if (hole == kNone) return;
    // Move back every later entry of the run whose home does not lie
    // cyclically in (hole, at], so that no probe sequence is cut.
    std::size_t const mask = slots_.size() - 1;
    for (std::size_t at = (hole + 1) & mask; slots_[at].address != 0; at = (at + 1) & mask) {
      std::size_t const home = Home(slots_[at].address);
      bool const stays = hole < at ? (home > hole && home <= at) : (home > hole || home <= at);
      if (!stays) {
        slots_[hole] = slots_[at];
        hole = at;
      }
    }
    slots_[hole] = Slot();
    --count_;
  }

  // Forgets every object but keeps the table: a schedule loaded again is
  // about as large as the one it replaces, and then takes its place without
  // growing the table step by step.
  void Clear() {
    std::fill(slots_.begin(), slots_.end(), Slot());
    count_ = 0;
    for (Recent& recent : recent_) recent = Recent();
  }

  // The event that owns the object of that kind at address, or null when
  // the editor holds no such object there.
  QScheduledEventInfo* Owner(std::uintptr_t address, Kind kind) const {
    Recent& recent = recent_[kind];
    if (address == 0 || address != recent.address) {
      std::size_t const at = Find(address);
      if (at == kNone || (slots_[at].owner & kKindBits) != kind) return nullptr;
      recent = {address, slots_[at].owner & ~kKindBits};
    }
    return reinterpret_cast<QScheduledEventInfo*>(recent.owner);
  }

  // Notes that object, listed with that owner and kind, is being handed out.
  void HandOut(void const* object, QScheduledEventInfo const* owner, Kind kind) const {
    recent_[kind] = {AddressOf(object), AddressOf(owner)};
  }

 private:
  struct Slot {
    std::uintptr_t address = 0;  // 0: free (no object lives at address 0)
    std::uintptr_t owner = 0;    // the owning event's address | kind
  };

  // Objects are aligned to at least 8 bytes, leaving the low bits of the
  // owner's address free for the kind.
  static constexpr std::uintptr_t kKindBits = 3;
  static_assert(alignof(QScheduledEventInfo) > kKindBits, "no room for the kind");
  static constexpr std::size_t kNone = ~static_cast<std::size_t>(0);
  static constexpr std::size_t kFirstSize = 64;

  // The address without its always-zero low bits, its higher parts folded
  // onto the lower: objects made one after another land in neighbouring
  // slots (a walk through the schedule stays in cache), while objects a
  // power of two apart still spread.
  std::size_t Home(std::uintptr_t address) const {
    std::uintptr_t const a = address >> 4;
    return static_cast<std::size_t>(a ^ (a >> bits_) ^ (a >> (2 * bits_))) & (slots_.size() - 1);
  }

  std::size_t Following(Slot const* slot) const {
    return (static_cast<std::size_t>(slot - slots_.data()) + 1) & (slots_.size() - 1);
  }

  std::size_t Find(std::uintptr_t address) const {
    if (address == 0 || slots_.empty()) return kNone;
    std::size_t const mask = slots_.size() - 1;
    for (std::size_t at = Home(address);; at = (at + 1) & mask) {
      if (slots_[at].address == address) return at;
      if (slots_[at].address == 0) return kNone;
    }
  }

  void Grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    std::size_t const size = old.empty() ? kFirstSize : old.size() * 2;
    slots_.assign(size, Slot());
    bits_ = 0;
    for (std::size_t s = size; s > 1; s >>= 1) ++bits_;
    count_ = 0;
    for (Slot const& slot : old) {
      if (slot.address == 0) continue;
      Slot* target = &slots_[Home(slot.address)];
      while (target->address != 0) target = &slots_[Following(target)];
      *target = slot;
      ++count_;
    }
  }

  // An object of the index and its owner; address 0 when none.
  struct Recent {
    std::uintptr_t address = 0;
    std::uintptr_t owner = 0;
  };

  std::vector<Slot> slots_;   // size a power of two, or empty
  mutable Recent recent_[3];  // by kind: the last one found or handed out
  std::size_t count_ = 0;
  unsigned bits_ = 0;  // log2(slots_.size())
};

#endif  // KJOBS_SCHEDULE_SCHEDULE_INDEX_INTERNAL_H_
