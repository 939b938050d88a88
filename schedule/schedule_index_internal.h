// The schedule editor's index of its own objects: for every event, stored
// trigger and stored relationship, its address, its kind and its event. It
// lets the editor check a handle or an editor link in constant time on
// average. Internal to the library.
#ifndef KJOBS_SCHEDULE_SCHEDULE_INDEX_INTERNAL_H_
#define KJOBS_SCHEDULE_SCHEDULE_INDEX_INTERNAL_H_

#include <cstdint>
#include <unordered_map>

#include "schedule/schedule_editor.h"

class QScheduleEditor::Index {
 public:
  enum Kind : std::uintptr_t { kEvent = 0, kTrigger = 1, kRelationship = 2 };

  static std::uintptr_t AddressOf(void const* object) {
    return reinterpret_cast<std::uintptr_t>(object);
  }

  // object (an event: owner is the event itself) must not be listed yet.
  void Add(void const* object, QScheduledEventInfo const* owner, Kind kind) {
    owners_.emplace(AddressOf(object), AddressOf(owner) | kind);
  }
  void Remove(void const* object) { owners_.erase(AddressOf(object)); }
  void Clear() { owners_.clear(); }

  // The event that owns the object of that kind at address, or null when
  // the editor holds no such object there.
  QScheduledEventInfo* Owner(std::uintptr_t address, Kind kind) const {
    auto const found = owners_.find(address);
    if (found == owners_.end() || (found->second & kKindBits) != kind) return nullptr;
    return reinterpret_cast<QScheduledEventInfo*>(found->second & ~kKindBits);
  }

 private:
  // Objects are aligned to at least 8 bytes, leaving the low bits of the
  // owner's address free for the kind.
  static constexpr std::uintptr_t kKindBits = 3;
  static_assert(alignof(QScheduledEventInfo) > kKindBits, "no room for the kind");

  std::unordered_map<std::uintptr_t, std::uintptr_t> owners_;  // address -> owner | kind
};

#endif  // KJOBS_SCHEDULE_SCHEDULE_INDEX_INTERNAL_H_
