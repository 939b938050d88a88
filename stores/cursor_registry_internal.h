// CursorRegistry: the open listings of a store, kept by the store core.
// A cursor is the number a caller holds between GetFirst... and GetNext...;
// the registry maps it to the State of that listing.
//
// Rules, alike in every store: a context keeps at most kPerContext cursors
// open and the store at most kPerStore; a new cursor beyond either limit
// closes the oldest (of the store first, then of the context). Cursor
// numbers grow, so "oldest" is "smallest number". A cursor names one kind of
// listing (sections or list values) of one context and nothing else.
//
// Layout: a table of kPerContext slots per context that has open cursors,
// given up when its last cursor closes (one spare is kept for the next
// context that lists), so a lookup reads at most kPerContext slots and a
// context that lists nothing costs nothing. Slots keep their State, and the
// buffers inside it, for the next cursor.
//
// State: default-constructible, with Restart() that sets every field back to
// that of a new listing (buffers may be kept). Internal to the library; the
// caller serialises the calls.
#ifndef KJOBS_STORES_CURSOR_REGISTRY_INTERNAL_H_
#define KJOBS_STORES_CURSOR_REGISTRY_INTERNAL_H_

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <utility>

namespace kjobs::detail {

constexpr std::size_t kCursorsPerContext = 16;
constexpr std::size_t kCursorsPerStore = 4096;

template <class State>
class CursorRegistry {
 public:
  CursorRegistry() = default;
  CursorRegistry(CursorRegistry const&) = delete;
  CursorRegistry& operator=(CursorRegistry const&) = delete;

  // A new cursor of context for one kind of listing, its State restarted and
  // its number in *id. May throw std::bad_alloc, with nothing changed.
  State* Open(unsigned long context, bool isList, unsigned long* id) {
    if (open_ >= kCursorsPerStore) CloseOldest();
    std::unique_ptr<Table>& table = tables_[context];
    if (table == nullptr) {
      if (spare_ != nullptr) {
        table = std::move(spare_);
      } else {
        try {
          table = std::make_unique<Table>();
        } catch (...) {
          tables_.erase(context);
          throw;
        }
      }
    }
    Slot* slot = nullptr;
    for (Slot& s : table->slots) {
      if (s.id == 0) {
        slot = &s;
        break;
      }
      if (slot == nullptr || s.id < slot->id) slot = &s;
    }
    if (slot->id != 0) {  // the context's oldest gives way
      --table->open;
      --open_;
    }
    slot->state.Restart();
    slot->id = next_++;
    slot->isList = isList;
    ++table->open;
    ++open_;
    *id = slot->id;
    return &slot->state;
  }

  // The State of an open cursor of context and of that kind, else null.
  State* Find(unsigned long id, unsigned long context, bool isList) {
    Slot* slot = FindSlot(id, context);
    return slot != nullptr && slot->isList == isList ? &slot->state : nullptr;
  }

  // Closes the cursor; nothing when it is not open for that context.
  void Close(unsigned long id, unsigned long context) {
    auto table = tables_.find(context);
    if (id == 0 || table == tables_.end()) return;
    for (Slot& s : table->second->slots) {
      if (s.id == id) {
        Release(table, &s);
        return;
      }
    }
  }

  std::size_t open() const { return open_; }

 private:
  struct Slot {
    unsigned long id = 0;  // 0 while the slot is free
    bool isList = false;
    State state;
  };
  struct Table {
    Slot slots[kCursorsPerContext];
    std::size_t open = 0;
  };
  using Tables = std::unordered_map<unsigned long, std::unique_ptr<Table>>;

  Slot* FindSlot(unsigned long id, unsigned long context) {
    auto table = tables_.find(context);
    if (id == 0 || table == tables_.end()) return nullptr;
    for (Slot& s : table->second->slots) {
      if (s.id == id) return &s;
    }
    return nullptr;
  }

  void Release(typename Tables::iterator table, Slot* slot) {
    slot->id = 0;
    --open_;
    if (--table->second->open == 0) {
      if (spare_ == nullptr) spare_ = std::move(table->second);
      tables_.erase(table);
    }
  }

  // Runs only when the store is full, so a scan of every table will do.
  void CloseOldest() {
    typename Tables::iterator oldestTable = tables_.end();
    Slot* oldest = nullptr;
    for (auto it = tables_.begin(); it != tables_.end(); ++it) {
      for (Slot& s : it->second->slots) {
        if (s.id != 0 && (oldest == nullptr || s.id < oldest->id)) {
          oldest = &s;
          oldestTable = it;
        }
      }
    }
    if (oldest != nullptr) Release(oldestTable, oldest);
  }

  Tables tables_;
  std::unique_ptr<Table> spare_;  // the last table given up, for the next context
  std::size_t open_ = 0;
  unsigned long next_ = 1;
};

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_CURSOR_REGISTRY_INTERNAL_H_
