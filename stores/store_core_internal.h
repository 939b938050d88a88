// StoreCore: what the three profile stores do alike, written once. A store's
// public class forwards each QProfile call to its Impl, which derives from
// StoreCore and says only what is its own: how it reads, writes, lists and
// locks (the Do... and ...Lock hooks below).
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
// Listings keep their state in a CursorRegistry of the backend's own State.
//
// Hooks run with mu_ held and their arguments checked; section names come
// as written (hooks fold them as their layout needs), lock hooks get the
// folded name.
#ifndef KJOBS_STORES_STORE_CORE_INTERNAL_H_
#define KJOBS_STORES_STORE_CORE_INTERNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "outside/profile_store.h"
#include "stores/thread_annotations_internal.h"

namespace kjobs::detail {

class StoreCore {
 public:
  StoreCore() = default;
  virtual ~StoreCore() = default;
  StoreCore(StoreCore const&) = delete;
  StoreCore& operator=(StoreCore const&) = delete;

  // QProfile's operations, with its signatures.
  unsigned long Flush() KJOBS_EXCLUDES(mu_);
  unsigned long GetContext(unsigned long* context) KJOBS_EXCLUDES(mu_);
  unsigned long LockSection(QString const& section, unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long UnlockSection(QString const& section, QProfileTime* stamp, unsigned long context)
      KJOBS_EXCLUDES(mu_);
  unsigned long SectionExists(QString const& section, int* exists, unsigned long context)
      KJOBS_EXCLUDES(mu_);
  unsigned long PutString(QString const& section, QString const& key, QString const& value,
                          unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long GetString(QString const& section, QString const& key, QString* value,
                          unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long PutLong(QString const& section, QString const& key, long value, unsigned int radix,
                        unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long GetLong(QString const& section, QString const& key, long* value, unsigned int radix,
                        unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long GetUShort(QString const& section, QString const& key, unsigned short* value,
                          unsigned int radix, unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long GetBool(QString const& section, QString const& key, int* value,
                        unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long GetFirstSection(QString const& prefix, QString* name, unsigned long* cursor,
                                unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long GetNextSection(QString* name, unsigned long* cursor, unsigned long context)
      KJOBS_EXCLUDES(mu_);
  unsigned long PutFirstListValue(QString const& section, QString const& value,
                                  unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long PutNextListValue(QString const& section, QString const& value,
                                 unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long GetFirstListValue(QString const& section, QString* value, unsigned long* cursor,
                                  unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long GetNextListValue(QString* value, unsigned long* cursor, unsigned long context)
      KJOBS_EXCLUDES(mu_);
  unsigned long DeleteSection(QString const& section, unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long RenameSection(QString const& oldSection, QString const& newSection,
                              unsigned long context) KJOBS_EXCLUDES(mu_);
  unsigned long DeleteKey(QString const& section, QString const& key, unsigned long context)
      KJOBS_EXCLUDES(mu_);

 protected:
  // ---- how the backend reads, writes and lists ------------------------------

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
  virtual unsigned long DoFirstSection(std::string const& prefix, QString* name,
                                       unsigned long* cursor, unsigned long context)
      KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoNextSection(QString* name, unsigned long* cursor, unsigned long context)
      KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoFirstListValue(std::string const& section, QString* value,
                                         unsigned long* cursor, unsigned long context)
      KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoNextListValue(QString* value, unsigned long* cursor,
                                        unsigned long context) KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoDeleteSection(std::string const& section, unsigned long context)
      KJOBS_REQUIRES(mu_) = 0;
  // Neither is empty; they may name one section in another letter case.
  virtual unsigned long DoRenameSection(std::string const& from, std::string const& to,
                                        unsigned long context) KJOBS_REQUIRES(mu_) = 0;
  virtual unsigned long DoDeleteKey(std::string const& section, std::string const& key,
                                    unsigned long context) KJOBS_REQUIRES(mu_) = 0;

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

  // The prologue: body runs with mu_ held after BeginCall.
  template <class F>
  unsigned long Call(bool read, F&& body) KJOBS_EXCLUDES(mu_);
  // The stored text of a key read as a number of radix.
  unsigned long GetNumber(QString const& section, QString const& key, unsigned int radix,
                          long* value) KJOBS_REQUIRES(mu_);

  unsigned long nextContext_ KJOBS_GUARDED_BY(mu_) = 1;
  std::unordered_map<std::string, Hold> holders_ KJOBS_GUARDED_BY(mu_);  // by folded name
  std::vector<Released> released_ KJOBS_GUARDED_BY(mu_);  // until WritesEnded
};

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_STORE_CORE_INTERNAL_H_
