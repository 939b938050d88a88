// StoreCore: the one QProfile implementation of the three profile stores.
// A store's public class is a ForwardingProfile whose target is its Impl,
// which derives from StoreCore and says only what is its own: how it reads,
// writes, lists and locks (the Do... and ...Lock hooks below).
//
// The core gives every call:
// - the prologue: the store's mutex is held for the whole call, and running
//   out of memory becomes kProfileNoResources (OnNoResources lets the
//   backend drop what it cannot finish), so nothing escapes the library;
// - the argument checks of each operation (an unknown context, an empty
//   section name, a null output, a radix other than 10 and 16 give
//   kProfileBadArgument before any hook runs);
// - the typed reads: GetLong, GetUShort and GetBool read the stored text and
//   parse it as a stored number (store_text_internal.h);
// - the contexts, and the section locks between them: a table of holders by
//   folded section name, each hold counted (every LockSection by the holder
//   needs its own UnlockSection), and the table of locks released while
//   writes are pending, which stay closed to everyone else until the backend
//   reports the writes committed or rolled back (WritesEnded).
// - the cursor protocol: the core hands out, finds, expires and closes the
//   cursors of listings (CursorRegistry), refuses an unknown one
//   (kProfileBadCursor), closes one at its end of list, and gives the caller
//   an item only once its cursor is safely open, so a failed call leaves the
//   caller's output and cursor unchanged. The backend keeps what it needs to
//   go on in a Listing of its own, which the core keeps with the cursor and
//   reuses for later listings.
//
// Hooks run with mu_ held and their arguments checked; section names come
// as written (hooks fold them as their layout needs), lock hooks get the
// folded name.
#ifndef KJOBS_STORES_STORE_CORE_INTERNAL_H_
#define KJOBS_STORES_STORE_CORE_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "outside/profile_store.h"
#include "outside/thread_annotations.h"
#include "stores/cursor_registry_internal.h"

namespace kjobs::detail {

class StoreCore : public QProfile {
 public:
  StoreCore() = default;
  ~StoreCore() override = default;
  StoreCore(StoreCore const&) = delete;
  StoreCore& operator=(StoreCore const&) = delete;

  // What a backend keeps of one listing between its calls. The core owns it
  // and hands it back with each call of that listing; a Listing once made
  // serves later listings, so buffers inside it are kept.
  struct Listing {
    virtual ~Listing() = default;
  };

  // QProfile's operations, the same for every store.
  unsigned long Flush() final KJOBS_EXCLUDES(mu_);
  unsigned long GetContext(unsigned long* context) final KJOBS_EXCLUDES(mu_);
  unsigned long LockSection(QString const& section, unsigned long context) final
      KJOBS_EXCLUDES(mu_);
  unsigned long UnlockSection(QString const& section, QProfileTime* stamp,
                              unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long SectionExists(QString const& section, int* exists, unsigned long context) final
      KJOBS_EXCLUDES(mu_);
  unsigned long PutString(QString const& section, QString const& key, QString const& value,
                          unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long GetString(QString const& section, QString const& key, QString* value,
                          unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long PutLong(QString const& section, QString const& key, long value, unsigned int radix,
                        unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long GetLong(QString const& section, QString const& key, long* value, unsigned int radix,
                        unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long GetUShort(QString const& section, QString const& key, unsigned short* value,
                          unsigned int radix, unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long GetBool(QString const& section, QString const& key, int* value,
                        unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long GetFirstSection(QString const& prefix, QString* name, unsigned long* cursor,
                                unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long GetNextSection(QString* name, unsigned long* cursor, unsigned long context) final
      KJOBS_EXCLUDES(mu_);
  unsigned long PutFirstListValue(QString const& section, QString const& value,
                                  unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long PutNextListValue(QString const& section, QString const& value,
                                 unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long GetFirstListValue(QString const& section, QString* value, unsigned long* cursor,
                                  unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long GetNextListValue(QString* value, unsigned long* cursor, unsigned long context) final
      KJOBS_EXCLUDES(mu_);
  unsigned long DeleteSection(QString const& section, unsigned long context) final
      KJOBS_EXCLUDES(mu_);
  unsigned long RenameSection(QString const& oldSection, QString const& newSection,
                              unsigned long context) final KJOBS_EXCLUDES(mu_);
  unsigned long DeleteKey(QString const& section, QString const& key, unsigned long context) final
      KJOBS_EXCLUDES(mu_);

  // The cursors open now, for tests.
  std::size_t OpenCursors() const KJOBS_EXCLUDES(mu_);

 protected:
  // A read of the backend's own beyond the profile calls (a store's extra
  // reads), run with the prologue and the failures of memory of every call:
  // body runs with mu_ held after BeginCall(true).
  unsigned long CallRead(std::function<unsigned long()> const& body) KJOBS_EXCLUDES(mu_);

  // ---- how the backend reads and writes ------------------------------------

  // Runs first in every call, before its arguments are checked; read is set
  // for the reads that may share a snapshot with the call before
  // (GetString and the typed reads, SectionExists, the listings).
  virtual void BeginCall(bool read) KJOBS_REQUIRES(mu_);
  // The call ran out of memory after the backend may have changed things.
  virtual void OnNoResources() KJOBS_REQUIRES(mu_);

  virtual unsigned long DoFlush() KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoSectionExists(std::string const& section, bool* exists)
      KJOBS_REQUIRES(mu_) = 0;
  // Sets *text to the stored text of the key; it may point into the
  // backend's own memory and is read before the next hook runs.
  virtual unsigned long DoGetText(std::string const& section, std::string const& key,
                                  std::string_view* text) KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoPutText(std::string const& section, std::string const& key,
                                  std::string const& value, unsigned long context)
      KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoPutListValue(std::string const& section, std::string const& value,
                                       bool first, unsigned long context) KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoDeleteSection(std::string const& section, unsigned long context)
      KJOBS_REQUIRES(mu_) = 0;
  // Neither is empty; they may name one section in another letter case.
  virtual unsigned long DoRenameSection(std::string const& from, std::string const& to,
                                        unsigned long context) KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoDeleteKey(std::string const& section, std::string const& key,
                                    unsigned long context) KJOBS_REQUIRES(mu_) = 0;

  // ---- how the backend lists --------------------------------------------------

  virtual std::unique_ptr<Listing> NewListing() KJOBS_REQUIRES(mu_) = 0;
  // Starts a listing in *state (every field set anew) and sets *first to its
  // first item: the level name of the first child of prefix ("" lists the
  // top), or the first value of section's list. kProfileEndOfList when there
  // is none. *first may point into the backend's or the listing's memory and
  // is read before the next hook runs.
  virtual unsigned long DoFirstSection(std::string const& prefix, Listing* state,
                                       std::string_view* first) KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoFirstListValue(std::string const& section, Listing* state,
                                         std::string_view* first) KJOBS_REQUIRES(mu_) = 0;
  // The item after the one the listing gave last, as for the first;
  // kProfileEndOfList at the end (the core closes the cursor then).
  virtual unsigned long DoNextSection(Listing* state, std::string_view* next)
      KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoNextListValue(Listing* state, std::string_view* next)
      KJOBS_REQUIRES(mu_) = 0;
  // A GetNext... named a cursor that is not open (kProfileBadCursor).
  virtual void OnBadCursor() KJOBS_REQUIRES(mu_);

  // ---- how the backend locks --------------------------------------------------

  // Takes the lock of a section that no context of this store holds, for
  // context: kProfileOk, kProfileLocked when a holder elsewhere has it, or
  // the status of the failure.
  virtual unsigned long AcquireLock(std::string const& folded, unsigned long context)
      KJOBS_REQUIRES(mu_) = 0;
  // Lets go of a lock that AcquireLock gave to context.
  virtual void ReleaseLock(std::string const& folded, unsigned long context)
      KJOBS_REQUIRES(mu_) = 0;
  // A lock that from released while writes were pending goes to context
  // before they end. By default released and taken again.
  virtual unsigned long HandOverLock(std::string const& folded, unsigned long from,
                                     unsigned long context) KJOBS_REQUIRES(mu_);
  // UnlockSection of a section that context does not hold; by default
  // kProfileNotLocked.
  virtual unsigned long UnlockNotHeld(std::string const& folded, unsigned long context)
      KJOBS_REQUIRES(mu_);
  // Whether writes are gathered that a later Flush commits: a lock released
  // now is kept until WritesEnded.
  virtual bool WritesPending() KJOBS_REQUIRES(mu_) = 0;

  // ---- for the backend --------------------------------------------------------

  // The writes were committed or rolled back: every lock released meanwhile
  // is let go.
  void WritesEnded() KJOBS_REQUIRES(mu_);
  // Forgets every lock, held or released, without a ReleaseLock: the storage
  // dropped them (a lost connection). Gives the (context, folded name) pairs
  // that were held.
  std::vector<std::pair<unsigned long, std::string>> ForgetLocks() KJOBS_REQUIRES(mu_);
  // The folded sections whose locks WritesEnded will let go, each as often
  // as it will be let go.
  std::vector<std::string> LocksEndingWithWrites() const KJOBS_REQUIRES(mu_);
  // Whether context holds the lock of the folded section.
  bool HoldsLock(std::string const& folded, unsigned long context) const KJOBS_REQUIRES(mu_);
  bool KnownContext(unsigned long context) const KJOBS_REQUIRES(mu_) {
    return context >= 1 && context < nextContext_;
  }

  mutable Mutex mu_;

 private:
  struct Hold {
    unsigned long holder;
    unsigned long count;  // LockSection calls not yet matched by an UnlockSection
  };
  struct Released {
    std::string folded;
    unsigned long holder;
  };

  // A cursor's slot in the registry: the backend's state of its listing.
  struct OpenListing {
    std::unique_ptr<Listing> listing;
    void Restart() {}  // the backend's First sets it anew
  };

  // The prologue: body runs with mu_ held after BeginCall.
  template <class F>
  unsigned long Call(bool read, F&& body) KJOBS_EXCLUDES(mu_);
  // The stored text of a key read as a number of radix.
  unsigned long GetNumber(QString const& section, QString const& key, unsigned int radix,
                          long* value) KJOBS_REQUIRES(mu_);
  // The cursor protocol around a listing's First and Next hooks.
  template <class F>
  unsigned long First(bool isList, QString* out, unsigned long* cursor, unsigned long context,
                      F&& start) KJOBS_REQUIRES(mu_);
  template <class F>
  unsigned long Next(bool isList, QString* out, unsigned long* cursor, unsigned long context,
                     F&& step) KJOBS_REQUIRES(mu_);

  unsigned long nextContext_ KJOBS_GUARDED_BY(mu_) = 1;
  std::unordered_map<std::string, Hold> holders_ KJOBS_GUARDED_BY(mu_);  // by folded name
  std::vector<Released> released_ KJOBS_GUARDED_BY(mu_);                 // until WritesEnded
  CursorRegistry<OpenListing> cursors_ KJOBS_GUARDED_BY(mu_);
  // The state a First fills before its cursor opens; swapped into the slot.
  std::unique_ptr<Listing> scratch_ KJOBS_GUARDED_BY(mu_);
};

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_STORE_CORE_INTERNAL_H_
