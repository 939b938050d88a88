// The operations every store shares: the prologue of a call, the argument
// checks, the typed reads, the contexts, the section-lock tables and the
// cursors of listings.
#include "stores/store_core_internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ctime>
#include <new>
#include <stdexcept>

#include "stores/store_text_internal.h"

namespace kjobs::detail {

// Runs public store operations as locked, guarded calls on a backend's Do functions. Call takes
// mu_, lets the backend prepare in BeginCall, then runs a lambda that checks its arguments before
// passing names and text down; memory running out on the way becomes kProfileNoResources. Text
// found by a read comes back as a view and is copied to the caller while mu_ is still held.
// Section locks live in two tables: holders_ has the counted holds, and released_ those given up
// while writes were pending, which the backend keeps until WritesEnded. Listings start in scratch_
// and move into a cursor once they have a first item.
template <class F>
unsigned long StoreCore::Call(bool read, F&& body) {
  // Taken outside the try, so mu_ is still held when OnNoResources runs after an exception.
  MutexLock hold(mu_);
  try {
    // Inside the try, so memory running out in the backend's preparation is reported like a
    // failure of the body.
    BeginCall(read);
    return body();
  } catch (std::bad_alloc const&) {
  } catch (std::length_error const&) {
  }
  // Reached only from the two handlers. A string or vector asked to grow past its maximum size
  // throws length_error, which counts as a lack of memory here; other exceptions pass through to
  // the caller.
  OnNoResources();
  return kProfileNoResources;
}

// A way into Call that needs no template: Call is defined in this source file, so other sources
// cannot instantiate it. The body runs with mu_ already held.
unsigned long StoreCore::CallRead(std::function<unsigned long()> const& body) {
  return Call(true, [&]() KJOBS_REQUIRES(mu_) { return body(); });
}

void StoreCore::BeginCall(bool) {}

// Runs after the exception was caught and outside the try, so an exception thrown here would leave
// Call.
void StoreCore::OnNoResources() {}

void StoreCore::OnBadCursor() {}

// Locks mu_ directly instead of going through Call, so counting the cursors does not run
// BeginCall.
std::size_t StoreCore::OpenCursors() const {
  MutexLock hold(mu_);
  return cursors_.open();
}

// The backend fills the scratch state; only once it has found a first item
// is a cursor opened (which may close the oldest) and the state moved into
// it, and only once the cursor is open does the caller get the item.
template <class F>
unsigned long StoreCore::First(bool isList, QString* out, unsigned long* cursor,
                               unsigned long context, F&& start) {
  // The swap below puts the slot's former listing into scratch_, so a new one is made only when
  // that left nothing to reuse.
  if (scratch_ == nullptr) scratch_ = NewListing();
  std::string_view item;
  // If start fails, scratch_ stays for the next listing, no cursor is spent, and neither *out nor
  // *cursor is touched.
  unsigned long const status = start(scratch_.get(), &item);
  if (status != kProfileOk) return status;
  unsigned long id = 0;
  OpenListing* slot = cursors_.Open(context, isList, &id);
  // Only the pointers change places. The listing object stays where it is, so an item that views
  // its memory is still valid for the Assign below.
  slot->listing.swap(scratch_);
  try {
    out->Assign(item.data(), item.size());
  } catch (...) {
    // The caller has not been told the id yet, so a cursor left open here could not be continued
    // by anyone. The rethrown exception ends in Call.
    cursors_.Close(id, context);
    throw;
  }
  *cursor = id;
  return kProfileOk;
}

template <class F>
unsigned long StoreCore::Next(bool isList, QString* out, unsigned long* cursor,
                              unsigned long context, F&& step) {
  // The id is looked up together with the context and the kind of listing, so both must match the
  // call that opened the cursor.
  OpenListing* slot = cursors_.Find(*cursor, context, isList);
  if (slot == nullptr) {
    OnBadCursor();
    return kProfileBadCursor;
  }
  // The step moves the listing on before the item is handed over: memory
  // running out in the handing over (kProfileNoResources) costs the
  // listing that one item.
  std::string_view item;
  unsigned long const status = step(slot->listing.get(), &item);
  // The end of the list closes the cursor, so the caller has nothing to close; after another
  // failure of the step it stays open.
  if (status == kProfileEndOfList) cursors_.Close(*cursor, context);
  if (status == kProfileOk) out->Assign(item.data(), item.size());
  return status;
}

// Gives up the old hold before asking for the new one. If AcquireLock fails, neither context holds
// the lock; LockSection has removed the released_ entry by then and adds no hold, so the tables
// agree.
unsigned long StoreCore::HandOverLock(std::string const& folded, unsigned long from,
                                      unsigned long context) {
  ReleaseLock(folded, from);
  return AcquireLock(folded, context);
}

// Reached when holders_ has no hold of this context on the section, which covers one unlock too
// many as well as a section locked by another context.
unsigned long StoreCore::UnlockNotHeld(std::string const&, unsigned long) {
  return kProfileNotLocked;
}

unsigned long StoreCore::Flush() {
  return Call(false, [&]() KJOBS_REQUIRES(mu_) { return DoFlush(); });
}

unsigned long StoreCore::GetContext(unsigned long* context) {
  return Call(false, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (context == nullptr) return kProfileBadArgument;
    // With a 64-bit unsigned long the counter can pass the limit: 4294967295 is the last context
    // given out, and later calls get kProfileNoResources.
    if (nextContext_ > UINT32_MAX) return kProfileNoResources;
    *context = nextContext_++;
    return kProfileOk;
  });
}

unsigned long StoreCore::LockSection(QString const& section, unsigned long context) {
  return Call(false, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    std::string folded = FoldedName(section.Str());
    auto const held = holders_.find(folded);
    if (held != holders_.end()) {
      // A conflict between two contexts of this store is settled from the table, without asking
      // the backend.
      if (held->second.holder != context) return kProfileLocked;
      // One more hold would wrap the count to 0, and the unlocks could no longer be matched to the
      // locks.
      if (held->second.count == ULONG_MAX) return kProfileNoResources;
      ++held->second.count;
      return kProfileOk;
    }
    unsigned long status = kProfileOk;
    auto const released = std::find_if(released_.begin(), released_.end(),
                                       [&](Released const& r) { return r.folded == folded; });
    if (released == released_.end()) {
      status = AcquireLock(folded, context);
    } else {
      // Released while writes are pending: its holder takes it back, anyone
      // else is handed it, since it sees those writes already.
      unsigned long const from = released->holder;
      // Removed before the lock is held again, or WritesEnded would release it under its new
      // holder. The old holder is copied first because erase invalidates the iterator.
      released_.erase(released);
      if (from != context) status = HandOverLock(folded, from, context);
    }
    if (status != kProfileOk) return status;
    try {
      // The name is copied into the table, not moved, because the handler below still needs it.
      holders_.emplace(folded, Hold{context, 1});
    } catch (...) {
      // Without an entry in holders_ no unlock would reach this lock, so it is given back before
      // the exception goes on to Call.
      ReleaseLock(folded, context);
      throw;
    }
    return kProfileOk;
  });
}

unsigned long StoreCore::UnlockSection(QString const& section, QProfileTime* stamp,
                                       unsigned long context) {
  return Call(false, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    std::string folded = FoldedName(section.Str());
    auto const held = holders_.find(folded);
    unsigned long status = kProfileOk;
    // Holds are counted: after two locks by one context the first unlock takes the count from 2 to
    // 1 and changes nothing else, and the second takes it to 0 and gives up the lock, now or when
    // the writes end.
    if (held == holders_.end() || held->second.holder != context) {
      status = UnlockNotHeld(folded, context);
    } else if (--held->second.count > 0) {
      // An inner hold ends; the outer one keeps the lock.
    } else if (WritesPending()) {
      // Room is made first because this is the step that can throw. The push_back after the erase
      // then needs no allocation, so the hold cannot vanish from both tables.
      released_.reserve(released_.size() + 1);
      holders_.erase(held);
      released_.push_back(Released{std::move(folded), context});
    } else {
      // Nothing is waiting to be committed, so others may have the lock at once.
      holders_.erase(held);
      ReleaseLock(folded, context);
    }
    // Set after any successful unlock, also one that ends an inner hold or defers the release. A
    // null stamp means the caller does not want the time.
    if (status == kProfileOk && stamp != nullptr)
      stamp->secondsSinceEpoch = static_cast<long long>(std::time(nullptr));
    return status;
  });
}

// The table is emptied by the swap before the first ReleaseLock, so the loop walks a list of its
// own. Locks go in the order in which they were given up.
void StoreCore::WritesEnded() {
  std::vector<Released> released;
  released.swap(released_);
  for (Released const& r : released) ReleaseLock(r.folded, r.holder);
}

// Copies the names and leaves the table as it is; these locks stay with the backend until
// WritesEnded.
std::vector<std::string> StoreCore::LocksEndingWithWrites() const {
  std::vector<std::string> folded;
  folded.reserve(released_.size());
  for (Released const& r : released_) folded.push_back(r.folded);
  return folded;
}

// Empties both tables without calling ReleaseLock. The result pairs holder and folded name for
// current holds only; their counts and the entries of released_ are dropped.
std::vector<std::pair<unsigned long, std::string>> StoreCore::ForgetLocks() {
  std::vector<std::pair<unsigned long, std::string>> held;
  held.reserve(holders_.size());
  for (auto& entry : holders_) held.emplace_back(entry.second.holder, entry.first);
  // Cleared only after the copy is complete, so memory running out above leaves both tables
  // intact.
  holders_.clear();
  released_.clear();
  return held;
}

// A lock in released_ does not count as held, even for the context that gave it up.
bool StoreCore::HoldsLock(std::string const& folded, unsigned long context) const {
  auto const held = holders_.find(folded);
  return held != holders_.end() && held->second.holder == context;
}

unsigned long StoreCore::SectionExists(QString const& section, int* exists, unsigned long context) {
  return Call(true, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty() || exists == nullptr)
      return kProfileBadArgument;
    bool found = false;
    unsigned long const status = DoSectionExists(section.Str(), &found);
    // Written only on success, so a failed call leaves the caller's variable alone.
    if (status == kProfileOk) *exists = found ? 1 : 0;
    return status;
  });
}

unsigned long StoreCore::PutString(QString const& section, QString const& key, QString const& value,
                                   unsigned long context) {
  return Call(false, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    // Writes pass the context on to the backend, while the Do functions for reads are given none.
    // An empty key is not refused at this level.
    return DoPutText(section.Str(), key.Str(), value.Str(), context);
  });
}

unsigned long StoreCore::GetString(QString const& section, QString const& key, QString* value,
                                   unsigned long context) {
  return Call(true, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty() || value == nullptr) return kProfileBadArgument;
    std::string_view text;
    unsigned long const status = DoGetText(section.Str(), key.Str(), &text);
    // The view belongs to the backend, so it is copied before mu_ is let go and another call can
    // change what it points to.
    if (status == kProfileOk) value->Assign(text.data(), text.size());
    return status;
  });
}

unsigned long StoreCore::PutLong(QString const& section, QString const& key, long value,
                                 unsigned int radix, unsigned long context) {
  return Call(false, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty() || !IsStoredRadix(radix))
      return kProfileBadArgument;
    // The backend gets only text, with no note of the radix, so a reader has to ask with the radix
    // used here.
    return DoPutText(section.Str(), key.Str(), StoredNumberText(value, radix), context);
  });
}

// Expects mu_ to be held, as it is inside the lambdas of the typed reads. A failed lookup keeps
// its own status; text that does not parse gives kProfileBadValue.
unsigned long StoreCore::GetNumber(QString const& section, QString const& key, unsigned int radix,
                                   long* value) {
  std::string_view text;
  unsigned long const status = DoGetText(section.Str(), key.Str(), &text);
  if (status != kProfileOk) return status;
  return ParseStoredNumber(text, radix, value) ? kProfileOk : kProfileBadValue;
}

unsigned long StoreCore::GetLong(QString const& section, QString const& key, long* value,
                                 unsigned int radix, unsigned long context) {
  return Call(true, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty() || value == nullptr || !IsStoredRadix(radix))
      return kProfileBadArgument;
    return GetNumber(section, key, radix, value);
  });
}

unsigned long StoreCore::GetUShort(QString const& section, QString const& key,
                                   unsigned short* value, unsigned int radix,
                                   unsigned long context) {
  return Call(true, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty() || value == nullptr || !IsStoredRadix(radix))
      return kProfileBadArgument;
    long number = 0;
    unsigned long const status = GetNumber(section, key, radix, &number);
    if (status != kProfileOk) return status;
    // The number is read as a long first, so whether it fits is decided here and not by a silent
    // narrowing.
    return StoredNumberToUShort(number, value);
  });
}

unsigned long StoreCore::GetBool(QString const& section, QString const& key, int* value,
                                 unsigned long context) {
  return Call(true, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty() || value == nullptr) return kProfileBadArgument;
    long number = 0;
    // Booleans are read as decimal numbers: 0 gives 0, while 1, 2 or -3 gives 1.
    unsigned long const status = GetNumber(section, key, 10, &number);
    if (status != kProfileOk) return status;
    *value = number != 0 ? 1 : 0;
    return kProfileOk;
  });
}

unsigned long StoreCore::GetFirstSection(QString const& prefix, QString* name,
                                         unsigned long* cursor, unsigned long context) {
  return Call(true, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    // Unlike the section of other calls, an empty prefix is accepted here.
    if (!KnownContext(context) || name == nullptr || cursor == nullptr) return kProfileBadArgument;
    return First(false, name, cursor, context,
                 [&](Listing* state, std::string_view* item)
                     KJOBS_REQUIRES(mu_) { return DoFirstSection(prefix.Str(), state, item); });
  });
}

unsigned long StoreCore::GetNextSection(QString* name, unsigned long* cursor,
                                        unsigned long context) {
  return Call(true, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || name == nullptr || cursor == nullptr) return kProfileBadArgument;
    return Next(false, name, cursor, context,
                [&](Listing* state, std::string_view* item)
                    KJOBS_REQUIRES(mu_) { return DoNextSection(state, item); });
  });
}

unsigned long StoreCore::PutFirstListValue(QString const& section, QString const& value,
                                           unsigned long context) {
  return Call(false, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    // The flag is all that separates this from PutNextListValue: true for the first value, false
    // for one that follows.
    return DoPutListValue(section.Str(), value.Str(), true, context);
  });
}

unsigned long StoreCore::PutNextListValue(QString const& section, QString const& value,
                                          unsigned long context) {
  return Call(false, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    return DoPutListValue(section.Str(), value.Str(), false, context);
  });
}

unsigned long StoreCore::GetFirstListValue(QString const& section, QString* value,
                                           unsigned long* cursor, unsigned long context) {
  return Call(true, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty() || value == nullptr || cursor == nullptr)
      return kProfileBadArgument;
    // Opened as a list cursor, which GetNextListValue can continue and GetNextSection cannot.
    return First(true, value, cursor, context,
                 [&](Listing* state, std::string_view* item)
                     KJOBS_REQUIRES(mu_) { return DoFirstListValue(section.Str(), state, item); });
  });
}

unsigned long StoreCore::GetNextListValue(QString* value, unsigned long* cursor,
                                          unsigned long context) {
  return Call(true, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || value == nullptr || cursor == nullptr) return kProfileBadArgument;
    return Next(true, value, cursor, context,
                [&](Listing* state, std::string_view* item)
                    KJOBS_REQUIRES(mu_) { return DoNextListValue(state, item); });
  });
}

unsigned long StoreCore::DeleteSection(QString const& section, unsigned long context) {
  return Call(false, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    // The empty name, which stands for the root, is refused, so one call cannot ask for everything
    // to be deleted.
    if (!KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    return DoDeleteSection(section.Str(), context);
  });
}

unsigned long StoreCore::RenameSection(QString const& oldSection, QString const& newSection,
                                       unsigned long context) {
  return Call(false, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    // Both names must be non-empty, so the root can be neither moved nor used as the new name.
    if (!KnownContext(context) || oldSection.IsEmpty() || newSection.IsEmpty())
      return kProfileBadArgument;
    return DoRenameSection(oldSection.Str(), newSection.Str(), context);
  });
}

unsigned long StoreCore::DeleteKey(QString const& section, QString const& key,
                                   unsigned long context) {
  return Call(false, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
    if (!KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    return DoDeleteKey(section.Str(), key.Str(), context);
  });
}

}  // namespace kjobs::detail
