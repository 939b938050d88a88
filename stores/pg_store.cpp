// The PostgreSQL profile store.
//
// The schema and the statements are in pg_schema.cpp; the connection, its
// parameters and results in pg_connection.cpp.
//
// Transactions: the first write after a Flush opens one and Flush commits
// it. A failed statement aborts it on the server, so the store rolls back at
// once and refuses every later write until Flush reports kProfileRolledBack:
// a save lands whole or not at all.
//
// Read units: SectionExists(S), GetFirstSection(S) and GetFirstListValue(S)
// read S and everything below it in one statement, so as of one commit (and
// inside the open transaction, if there is one, so that the store's own
// writes are seen), and the reads within S that follow are answered from
// what was read: a session or a schedule loaded call by call sees one save,
// never half of one, in one round trip. The unit ends with its listing, with
// a SectionExists that finds S missing, with a read outside S, and with any
// call that is not a read, so it never outlives the next write. A listing
// that goes on after its unit ended continues on the server.
//
// The calls' prologue, argument checks, typed reads, contexts and the table
// of section locks between them are the stores' shared core (StoreCore);
// this file says how PostgreSQL reads, writes, lists and locks.
//
// Locks: a section lock is the session-level advisory lock of the section's
// key (PgSectionLockKey) on this store's connection, taken with
// pg_try_advisory_lock, which never waits. Between the contexts of this one
// store the core's table decides; the server decides between stores, here or
// on other machines, and releases every lock of a connection that ends. Two
// sections of one key share the server's lock, counted here. A lock released
// while writes are pending stays held on the server until they are committed
// or rolled back (the core's WritesEnded), so that no other machine acts on
// the section before it can see them.
//
// Batches: writes into sections that the open transaction made itself, and
// into sections known under a lock this store holds (the lock's round trip
// reads the ids of the section's rows below it, up to kKnownSections), go to
// the server a few multi-row statements at a time (WriteBatch), sent with
// the next statement of any other kind in its round trip, and at the latest
// by Flush, which sends them, the transaction's id, the COMMIT and the
// unlocking of the locks that end with it in one round trip. The BEGIN goes
// with the first statement sent. Such a write can fail only when the server
// fails (or another writer removed a section under a lock it did not take);
// its failure is the status of the call that sends the batch (a later
// write, a read or the Flush), and the transaction is rolled back whole, as
// for any failed write. A login that may not write has every write refused
// at its own call.
//
// Rewrites: a section this store holds the lock of, deleted and written
// again in one transaction (a whole-schedule save), is read once at its
// delete and kept in memory (Rewrite) until any call outside it, then
// written as what differs from what is stored.
//
// Commit outcome: Flush reads the transaction's id before its COMMIT. When
// the connection is lost before the server's answer arrives, Flush connects
// again and asks the server whether that transaction committed: kProfileOk
// when it did, kProfileConnectionLost when it did not, and
// kProfileOutcomeUnknown only when the server cannot be reached again.
//
// Connection loss: the call that meets it gives kProfileConnectionLost, and
// the next call reconnects and prepares the statements again. The server
// has rolled back the open transaction, if any: every later write is
// refused until Flush reports kProfileRolledBack. It has also dropped the
// locks: a context that held one finds its writes refused in the same way
// (so nothing decided under a lost lock is committed) until it unlocks the
// section, which succeeds, or locks it again.
#include "stores/pg_store_internal.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stores/pg_connection_internal.h"
#include "stores/pg_profile_internal.h"
#include "stores/pg_rewrite_internal.h"
#include "stores/pg_schedule_notice_internal.h"
#include "stores/pg_schema_internal.h"
#include "stores/pg_store_internal.h"
#include "stores/pg_subtree_internal.h"
#include "stores/pg_write_batch_internal.h"
#include "stores/store_core_internal.h"
#include "stores/store_text_internal.h"

// The connection, its statements and their parameters and results.
using namespace kjobs::pg;  // NOLINT(google-build-using-namespace)

using kjobs::FoldedName;
using kjobs::kSectionLockHashKey;
using kjobs::SipHash24;

namespace {

constexpr char kSeparator = '\t';

// How long Flush waits, after a lost commit, for the server to finish the
// transaction whose client went away.
constexpr std::chrono::seconds kOutcomeWait(5);

// ---- names ------------------------------------------------------------------

// The path of a section: TAB and the folded level, for each level.
std::string PathOf(std::string_view section) {
  std::string path;
  path.reserve(section.size() + 1);
  path += kSeparator;
  path += FoldedName(section);
  return path;
}

// The level after the last TAB, and everything before it ("" at the top).
std::pair<std::string_view, std::string_view> SplitLast(std::string_view section) {
  std::size_t tab = section.rfind(kSeparator);
  if (tab == std::string_view::npos) return {std::string_view(), section};
  return {section.substr(0, tab), section.substr(tab + 1)};
}

// The state of one listing: of the children of a section, or of its list.
// The core keeps it with the listing's cursor.
struct Cursor : kjobs::detail::StoreCore::Listing {
  std::string path;     // the listed prefix, or the list's section
  long long rowId = 0;  // the row that path named when the listing began
  long long last = 0;   // the seq (listing) or id (list) of the item given last
  long long given = 0;  // list: values given so far
  std::string text;     // the item given last, when read from the server
};

}  // namespace

// ---- the lock key ------------------------------------------------------------

// Two different sections may share a key. That can only refuse a lock, never
// grant one section to two holders: the server sees one lock for both, so a
// holder of either keeps every other store from both; within one store the
// table of held sections decides and the shared key is simply held once more.
std::int64_t PgSectionLockKey(std::string_view section) {
  std::string folded = FoldedName(section);
  return static_cast<std::int64_t>(SipHash24(kSectionLockHashKey, folded.data(), folded.size()));
}

// ---- who holds a lock -------------------------------------------------------------

namespace {

// "server process 4242 (kjobs, user agent, from 10.0.0.7)" of a kLockHolder
// row; what the server does not show this user is left out.
std::string HolderText(Result const& r) {
  std::string text = "server process " + std::to_string(r.Int8(0, 0));
  std::string details;
  auto add = [&](int column, char const* label) {
    if (r.IsNull(0, column)) return;
    std::string const value = r.Bytes(0, column);
    if (value.empty()) return;
    details += (details.empty() ? "" : ", ") + std::string(label) + value;
  };
  add(1, "");
  add(2, "user ");
  add(3, "from ");
  if (!details.empty()) text += " (" + details + ")";
  return text;
}

}  // namespace

// ---- the store ----------------------------------------------------------------

namespace {

class Store final : public kjobs::pg::Backend {
 public:
  Store() = default;
  ~Store() override {
    // Like the other stores, keep what was written; a transaction that
    // failed is already gone.
    kjobs::detail::MutexLock hold(mu_);
    if (inTxn && conn.Up() && Settle() == kProfileOk) {
      Result r;
      Exec(kCommit, Params(), &r);
    }
  }

  Connection conn;
  std::string conninfo;  // for the connections of listeners
  // Whether the login may write the profile's rows. One that may not has
  // each write refused at its own call, never in a batch.
  bool mayWrite = true;

  int ServerProcessId() override {
    kjobs::detail::MutexLock hold(mu_);
    return conn.BackendPid();
  }

  unsigned long long RoundTrips() override {
    kjobs::detail::MutexLock hold(mu_);
    return conn.RoundTrips();
  }

  // Asked of the connection as it is, beside the core's calls, like
  // ReleaseLock: a loss met here is accounted for by the next call.
  std::string LockHolder(std::string const& section) override {
    kjobs::detail::MutexLock hold(mu_);
    if (!conn.Up()) return std::string();
    Result r;
    unsigned long const status =
        conn.Exec(kLockHolder, Params().Int(PgSectionLockKey(section)), &r);
    if (status == kProfileConnectionLost) unlockMetLoss = true;
    if (status != kProfileOk || r.Rows() != 1) return std::string();
    return HolderText(r);
  }

  kjobs::PgScheduleListener* NewScheduleListener() override {
    return kjobs::pg::NewScheduleListener(conninfo);
  }

  unsigned long Scan(std::function<void(kjobs::ScannedSection const&)> const& visit) override {
    return CallRead([&]() KJOBS_REQUIRES(mu_) {
      LeaveUnit();
      unsigned long status = Settle();
      if (status != kProfileOk) return status;
      status = Ready();
      if (status != kProfileOk) return status;
      // What waits goes first (the transaction's BEGIN among it).
      if (batch.Waiting()) {
        status = conn.ExecBatch(batch.Take());
        if (status != kProfileOk) return Failed(status);
      }
      Result ignored;
      kjobs::ScannedSection section;
      auto give = [&] {
        if (!section.keys.empty() || !section.list.empty()) visit(section);
        section.keys.clear();
        section.list.clear();
      };
      status = conn.ExecRows(kScanAll, kAllowScans, inTxn, [&](Result const& rows) {
        for (int row = 0; row < rows.Rows(); ++row) {
          switch (rows.Int8(row, 0)) {
            case kSubtreeSection:
              give();
              section.levels.resize(static_cast<std::size_t>(rows.Int8(row, 1)) - 1);
              section.levels.push_back(rows.Bytes(row, 2));
              break;
            case kSubtreeKey:
              section.keys.emplace_back(rows.Bytes(row, 2), rows.Bytes(row, 3));
              break;
            default:
              section.list.push_back(rows.Bytes(row, 3));
              break;
          }
        }
      });
      if (status == kProfileOk) give();
      if (status != kProfileOk) status = Failed(status);
      // Back to index searches for every other statement; a failure here is
      // met by the next statement.
      if (conn.Up()) Exec(kPreferIndexes, Params(), &ignored);
      return status;
    });
  }

 protected:
  // ---- the core's hooks ---------------------------------------------------------

  void BeginCall(bool read) override KJOBS_REQUIRES(mu_) {
    if (unlockMetLoss) {  // a lock released on its own found the connection gone
      unlockMetLoss = false;
      Lost();
    }
    if (!read) LeaveUnit();  // a call that is not a read ends the read unit
    txnBeforeCall = inTxn;
  }

  void OnNoResources() override KJOBS_REQUIRES(mu_) {
    LeaveUnit();
    if (inTxn) Abort();  // what was written of the call is not trusted
  }

  unsigned long DoFlush() override KJOBS_REQUIRES(mu_) {
    if (poisoned) {
      poisoned = false;
      return kProfileRolledBack;
    }
    if (!inTxn) return kProfileOk;
    if (unsigned long const settled = Settle(); settled != kProfileOk) {
      poisoned = false;  // the transaction is over; its status says how
      return settled;
    }
    // One round trip: the writes waiting and the transaction's id (by which
    // the outcome of a commit whose answer was lost can be learnt from the
    // server), then, as a part of its own, the COMMIT and the server's locks
    // that go once the writes have ended.
    std::vector<Queued> statements = batch.Take();
    std::size_t const idAt = statements.size();
    statements.push_back(Queued{kTransactionId, Params()});
    std::size_t const commitAt = statements.size();
    statements.push_back(Queued{kCommit, Params()});
    std::vector<std::int64_t> const unlocking = KeysEndingWithWrites();
    for (std::int64_t const key : unlocking) statements.push_back(Queued{kUnlock, Params().Int(key)});
    std::vector<Result> results;
    std::size_t failedAt = statements.size();
    unsigned long status = conn.ExecBatch(statements, &results, commitAt, &failedAt);
    for (std::size_t i = 0; i < unlocking.size(); ++i) {
      Result const& r = results[commitAt + 1 + i];
      if (r.get() != nullptr && r.Rows() == 1 && r.Bool(0, 0)) unlocked.insert(unlocking[i]);
    }
    Result const& id = results[idAt];
    long long const transaction = id.get() != nullptr && id.Rows() == 1 ? id.Int8(0, 0) : 0;
    if (status == kProfileOk && transaction == 0) status = Unexpected();
    if (status == kProfileOk) {
      inTxn = false;
      EndTxn(true);
      WritesEnded();
      unlocked.clear();
      return kProfileOk;
    }
    // A failed write or a refused commit rolled everything back. A commit
    // that met a lost connection may or may not have landed: ask the
    // server, once it can be reached again.
    Failed(status);
    unlocked.clear();
    poisoned = false;  // the transaction is over; its status says how
    if (status != kProfileConnectionLost || failedAt < commitAt) return status;
    if (transaction == 0) return kProfileOutcomeUnknown;  // its id was lost with it
    return CommitOutcome(transaction);
  }

  unsigned long DoSectionExists(std::string const& section, bool* exists) override
      KJOBS_REQUIRES(mu_) {
    if (unsigned long const settled = Settle(); settled != kProfileOk) return settled;
    // The first read of a load (of a session, say): the section and all
    // below it are read now, as of one commit, and the reads that follow
    // inside it are answered from what was read.
    LeaveUnit();
    std::string const path = PathOf(section);
    unsigned long const status = EnterUnit(path);
    if (status != kProfileOk) return status;
    *exists = unit.Find(path) != nullptr;
    if (!*exists) LeaveUnit();  // nothing to load
    return kProfileOk;
  }

  unsigned long DoGetText(std::string const& section, std::string const& key,
                          std::string_view* text) override KJOBS_REQUIRES(mu_) {
    if (unsigned long const settled = Settle(); settled != kProfileOk) return settled;
    std::string path = PathOf(section);
    std::string folded = FoldedName(key);
    if (unit.Covers(path)) {
      Subtree::Section const* stored = unit.Find(path);
      if (stored == nullptr) return kProfileNotFound;
      auto found = stored->keys.find(folded);
      if (found == stored->keys.end()) return kProfileNotFound;
      *text = found->second;
      return kProfileOk;
    }
    LeaveUnit();
    unsigned long status = Ready();
    if (status != kProfileOk) return status;
    Result r;
    status = Exec(kGetValue, Params().Bytes(path).Bytes(folded), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) return kProfileNotFound;
    readText = r.Bytes(0, 0);
    *text = readText;
    return kProfileOk;
  }

  unsigned long DoPutText(std::string const& section, std::string const& key,
                          std::string const& value, unsigned long context) override
      KJOBS_REQUIRES(mu_) {
    unsigned long status = BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section);
    std::string folded = FoldedName(key);
    if (rewrite.Covers(path)) {
      rewrite.Put(section, path, folded, key, value);
      return kProfileOk;
    }
    status = Settle();
    if (status != kProfileOk) return status;
    long long id = 0;
    status = MadeSection(section, path, &id);
    if (status == kProfileOk) {
      batch.FindMade(path)->keys.insert(folded);
      batch.AddValue(id, folded, key, value);
      return kProfileOk;
    }
    if (status != kProfileNotFound) return status;
    long long const stored = mayWrite ? batch.FindStored(path) : -1;
    if (stored > 0) {
      batch.Revive(path);
      batch.AddValue(stored, folded, key, value);
      return kProfileOk;
    }
    return WriteInto(section, kPutValue,
                     Params().Bytes(path).Bytes(folded).Bytes(key).Bytes(value));
  }

  unsigned long DoPutListValue(std::string const& section, std::string const& value, bool first,
                               unsigned long context) override KJOBS_REQUIRES(mu_) {
    unsigned long status = BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section);
    if (rewrite.Covers(path)) {
      rewrite.PutList(section, path, value, first);
      return kProfileOk;
    }
    status = Settle();
    if (status != kProfileOk) return status;
    long long id = 0;
    status = MadeSection(section, path, &id);
    if (status == kProfileOk) {
      WriteBatch::Made* made = batch.FindMade(path);
      if (first && made->listed) batch.ClearList(id);
      made->listed = true;
      batch.AppendValue(id, value);
      return kProfileOk;
    }
    if (status != kProfileNotFound) return status;
    long long const stored = mayWrite ? batch.FindStored(path) : -1;
    if (stored > 0) {
      batch.Revive(path);
      if (first) batch.ClearList(stored);
      batch.AppendValue(stored, value);
      return kProfileOk;
    }
    return WriteInto(section, first ? kPutFirstList : kPutNextList,
                     Params().Bytes(path).Bytes(value));
  }

  std::unique_ptr<Listing> NewListing() override KJOBS_REQUIRES(mu_) {
    return std::make_unique<Cursor>();
  }

  // A bad cursor ends the read unit, as any call that is not part of it.
  void OnBadCursor() override KJOBS_REQUIRES(mu_) { LeaveUnit(); }

  unsigned long DoFirstSection(std::string const& prefix, Listing* listing,
                               std::string_view* item) override KJOBS_REQUIRES(mu_) {
    if (unsigned long const settled = Settle(); settled != kProfileOk) return settled;
    std::string path = prefix.empty() ? std::string() : PathOf(prefix);
    unsigned long const status = EnterUnit(path);
    if (status != kProfileOk) return status;
    Subtree::Section const* listed = unit.Find(path);
    Subtree::Child const* first =
        listed != nullptr ? Subtree::ChildAfter(*listed, LLONG_MIN) : nullptr;
    if (first == nullptr) {
      if (unit.path() == path) LeaveUnit();  // the listing of the unit is done
      return kProfileEndOfList;
    }
    auto* state = static_cast<Cursor*>(listing);
    state->path = std::move(path);
    state->last = first->seq;
    state->rowId = listed->id;
    state->given = 0;
    *item = first->name;
    return kProfileOk;
  }

  unsigned long DoNextSection(Listing* listing, std::string_view* item) override
      KJOBS_REQUIRES(mu_) {
    if (unsigned long const settled = Settle(); settled != kProfileOk) return settled;
    auto* state = static_cast<Cursor*>(listing);
    if (unit.Covers(state->path)) {
      Subtree::Section const* listed = unit.Find(state->path);
      Subtree::Child const* next = listed != nullptr && listed->id == state->rowId
                                       ? Subtree::ChildAfter(*listed, state->last)
                                       : nullptr;
      if (next == nullptr) {
        if (unit.path() == state->path) LeaveUnit();  // the listing of the unit is done
        return kProfileEndOfList;
      }
      state->last = next->seq;
      *item = next->name;
      return kProfileOk;
    }
    LeaveUnit();
    unsigned long status = Ready();
    if (status != kProfileOk) return status;
    Result r;
    status = Exec(kNextChild, Params().Bytes(state->path).Int(state->rowId).Int(state->last), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) return kProfileEndOfList;
    state->text = r.Bytes(0, 0);
    state->last = r.Int8(0, 1);
    *item = state->text;
    return kProfileOk;
  }

  unsigned long DoFirstListValue(std::string const& section, Listing* listing,
                                 std::string_view* item) override KJOBS_REQUIRES(mu_) {
    if (unsigned long const settled = Settle(); settled != kProfileOk) return settled;
    std::string path = PathOf(section);
    unsigned long const status = EnterUnit(path);
    if (status != kProfileOk) return status;
    Subtree::Section const* listed = unit.Find(path);
    if (listed == nullptr || listed->list.empty()) {
      if (unit.path() == path) LeaveUnit();
      return kProfileEndOfList;
    }
    auto* state = static_cast<Cursor*>(listing);
    state->path = std::move(path);
    state->last = listed->list.front().first;
    state->rowId = listed->id;
    state->given = 1;
    *item = listed->list.front().second;
    return kProfileOk;
  }

  unsigned long DoNextListValue(Listing* listing, std::string_view* item) override
      KJOBS_REQUIRES(mu_) {
    if (unsigned long const settled = Settle(); settled != kProfileOk) return settled;
    auto* state = static_cast<Cursor*>(listing);
    if (unit.Covers(state->path)) {
      Subtree::Section const* listed = unit.Find(state->path);
      std::pair<long long, std::string> const* next = nullptr;
      if (listed != nullptr && listed->id == state->rowId) {
        // While the value given last is stored, the one after it; once the
        // list was started anew, the one after as many as were given.
        bool kept = false;
        for (auto const& v : listed->list) kept = kept || v.first == state->last;
        if (kept) {
          next = Subtree::ValueAfter(*listed, state->last);
        } else if (static_cast<std::size_t>(state->given) < listed->list.size()) {
          next = &listed->list[static_cast<std::size_t>(state->given)];
        }
      }
      if (next == nullptr) {
        if (unit.path() == state->path) LeaveUnit();
        return kProfileEndOfList;
      }
      state->last = next->first;
      ++state->given;
      *item = next->second;
      return kProfileOk;
    }
    LeaveUnit();
    unsigned long status = Ready();
    if (status != kProfileOk) return status;
    Result r;
    status =
        Exec(kNextListValue,
             Params().Bytes(state->path).Int(state->rowId).Int(state->last).Int(state->given), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) return kProfileEndOfList;
    state->text = r.Bytes(0, 0);
    state->last = r.Int8(0, 1);
    ++state->given;
    *item = state->text;
    return kProfileOk;
  }

  unsigned long DoDeleteSection(std::string const& section, unsigned long context) override
      KJOBS_REQUIRES(mu_) {
    unsigned long status = BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section);
    if (rewrite.Covers(path)) return rewrite.DeleteSection(path);
    status = Settle();
    if (status != kProfileOk) return status;
    if (mayWrite && lockedTops.count(path) != 0 && batch.FindStored(path) > 0) {
      // A section this store holds the lock of, deleted: what is stored of
      // it is read, and what is written into it from now on is kept here
      // until something else is asked, then written as what differs.
      Result stored;
      status = Exec(kReadRewritten, Params().Bytes(path), &stored);
      if (status != kProfileOk) return status;
      if (stored.Rows() > 0) {
        rewrite.Begin(path, stored);
        return kProfileOk;
      }
    }
    Result r;
    status = Exec(kDeleteSection, Params().Bytes(path), &r);
    if (status != kProfileOk) return status;
    bool const found = r.Rows() == 1;
    status = found ? Prune(r.Int8(0, 0)) : kProfileNotFound;
    // Stored or not, the section is not there now; what this transaction
    // writes below it is made anew, in batches.
    if (status == kProfileOk || status == kProfileNotFound) batch.Deleted(path);
    return status;
  }

  unsigned long DoRenameSection(std::string const& from, std::string const& to,
                                unsigned long context) override KJOBS_REQUIRES(mu_) {
    if (unsigned long const settled = Settle(); settled != kProfileOk) return settled;
    return Rename(from, to, context);
  }

  unsigned long DoDeleteKey(std::string const& section, std::string const& key,
                            unsigned long context) override KJOBS_REQUIRES(mu_) {
    unsigned long status = BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section);
    std::string folded = FoldedName(key);
    if (rewrite.Covers(path)) return rewrite.DeleteKey(path, folded);
    status = Settle();
    if (status != kProfileOk) return status;
    // A section this transaction made holds only the keys it wrote since.
    WriteBatch::Made const* made = batch.FindMade(path);
    if (made != nullptr && made->keys.count(folded) == 0) return kProfileNotFound;
    Result r;
    status = Exec(kDeleteKey, Params().Bytes(path).Bytes(folded), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) return kProfileNotFound;
    return Prune(r.Int8(0, 0));
  }

  unsigned long AcquireLock(std::string const& folded, unsigned long context) override
      KJOBS_REQUIRES(mu_) {
    std::int64_t const key = PgSectionLockKey(folded);
    auto uses = keyUses.find(key);
    if (uses == keyUses.end()) {
      unsigned long status = Settle();
      if (status != kProfileOk) return status;
      status = Ready();
      if (status != kProfileOk) return status;
      // The lock, and in the same round trip the section's rows below it
      // (the writes waiting go first): under the lock they stay as read, so
      // that writes into them can wait in the batch.
      std::string const path = PathOf(folded);
      std::vector<Queued> statements = batch.Take();
      std::size_t const lockAt = statements.size();
      statements.push_back(Queued{kTryLock, Params().Int(key)});
      statements.push_back(Queued{kLockedTree, Params().Bytes(path).Int(kKnownSections + 1)});
      std::vector<Result> results;
      status = conn.ExecBatch(statements, &results);
      if (status != kProfileOk) return Failed(status);
      Result const& r = results[lockAt];
      if (r.Rows() != 1 || !r.Bool(0, 0)) return kProfileLocked;
      Result const& tree = results[lockAt + 1];
      bool const whole = tree.Rows() <= kKnownSections;
      std::vector<WriteBatch::KnownRow> rows;
      for (int row = 0; row < tree.Rows() && (whole || row == 0); ++row) {
        rows.push_back({tree.Bytes(row, 1), tree.Int8(row, 0), tree.Int8(row, 2), tree.Bytes(row, 3)});
      }
      batch.Known(path, rows, whole);
      if (!rows.empty() && rows.front().path == path) lockedTops.insert(path);
      uses = keyUses.emplace(key, 0).first;
    }
    ++uses->second;
    lostLocks.erase({context, folded});
    return kProfileOk;
  }

  void ReleaseLock(std::string const& folded, unsigned long) override KJOBS_REQUIRES(mu_) {
    std::int64_t const key = PgSectionLockKey(folded);
    auto uses = keyUses.find(key);
    if (uses == keyUses.end() || --uses->second > 0) return;
    keyUses.erase(uses);
    batch.Unknown(PathOf(folded));
    lockedTops.erase(PathOf(folded));
    if (unlocked.erase(key) != 0) return;  // let go with the commit
    // Straight to the connection: the core is letting go of its locks, and a
    // loss met here is accounted for by the next call (a lost connection
    // released the lock too).
    Result r;
    if (conn.Up() && conn.Exec(kUnlock, Params().Int(key), &r) == kProfileConnectionLost)
      unlockMetLoss = true;
  }

  // The server's lock stays with this connection: it simply changes hands.
  unsigned long HandOverLock(std::string const& folded, unsigned long,
                             unsigned long context) override KJOBS_REQUIRES(mu_) {
    lostLocks.erase({context, folded});
    return kProfileOk;
  }

  // A lock that went with a lost connection is released already.
  unsigned long UnlockNotHeld(std::string const& folded, unsigned long context) override
      KJOBS_REQUIRES(mu_) {
    return lostLocks.erase({context, folded}) != 0 ? kProfileOk : kProfileNotLocked;
  }

  bool WritesPending() override KJOBS_REQUIRES(mu_) { return inTxn; }

 private:
  bool inTxn KJOBS_GUARDED_BY(mu_) = false;                   // a transaction is open on the server
  bool poisoned KJOBS_GUARDED_BY(mu_) = false;                // writes refused until Flush says why
  bool unlockMetLoss KJOBS_GUARDED_BY(mu_) = false;           // see ReleaseLock
  bool txnBeforeCall KJOBS_GUARDED_BY(mu_) = false;           // a transaction was open as the call began
  std::map<std::int64_t, int> keyUses KJOBS_GUARDED_BY(mu_);  // key -> sections held under it
  // Locks of contexts that went with a lost connection: (context, folded).
  std::set<std::pair<unsigned long, std::string>> lostLocks KJOBS_GUARDED_BY(mu_);
  Subtree unit KJOBS_GUARDED_BY(mu_);          // the open read unit
  WriteBatch batch KJOBS_GUARDED_BY(mu_);      // the transaction's sections, writes not sent yet
  std::string readText KJOBS_GUARDED_BY(mu_);  // what DoGetText read last from the server
  // The section deleted and being written again, while it is.
  Rewrite rewrite KJOBS_GUARDED_BY(mu_);
  // The sections whose locks this store took while they were stored (those
  // a rewrite may start at).
  std::set<std::string> lockedTops KJOBS_GUARDED_BY(mu_);

  // Writes what differs of the rewritten section into the batch, before
  // anything else reaches the store.
  unsigned long Settle() KJOBS_REQUIRES(mu_) {
    if (!rewrite.Active()) return kProfileOk;
    while (batch.ids.size() < rewrite.NewSections()) {
      unsigned long const status = ReserveIds();
      if (status != kProfileOk) {
        rewrite.Clear();
        return status;
      }
    }
    std::string const path = rewrite.path();
    batch.Rewritten(path);
    long long parent = -1;
    rewrite.Write(&batch, &parent);
    if (parent < 0) return kProfileOk;
    // Nothing left of it: its row went, and so do the levels it emptied.
    unsigned long const status = Prune(parent);
    batch.Deleted(path);
    return status;
  }

  // Keys whose server lock went with the last commit, before ReleaseLock.
  std::set<std::int64_t> unlocked KJOBS_GUARDED_BY(mu_);

  // The keys whose server locks go once the writes have ended: those of
  // which every use is among the locks WritesEnded lets go.
  std::vector<std::int64_t> KeysEndingWithWrites() KJOBS_REQUIRES(mu_) {
    std::map<std::int64_t, int> ending;
    for (std::string const& folded : LocksEndingWithWrites()) ++ending[PgSectionLockKey(folded)];
    std::vector<std::int64_t> keys;
    for (auto const& [key, count] : ending) {
      auto uses = keyUses.find(key);
      if (uses != keyUses.end() && uses->second == count) keys.push_back(key);
    }
    return keys;
  }

  // ---- connection -------------------------------------------------------------

  // Makes the connection usable: after a loss, connects again.
  unsigned long Ready() { return conn.Ready(); }

  // Runs a prepared statement; results in binary. The writes waiting in
  // the batch go first, so that every statement sees them; when one of them
  // fails, its status is this call's. A failure inside the transaction rolls
  // it back; a lost connection takes the locks with it.
  unsigned long Exec(Stmt id, Params const& params, Result* out) KJOBS_REQUIRES(mu_) {
    if (!batch.Waiting()) {
      unsigned long const status = conn.Exec(id, params, out);
      return status == kProfileOk ? status : Failed(status);
    }
    // In the round trip of the writes waiting.
    std::vector<Queued> statements = batch.Take();
    statements.push_back(Queued{id, params});
    std::vector<Result> results;
    unsigned long const status = conn.ExecBatch(statements, &results);
    if (status != kProfileOk) {
      out->Reset(nullptr);
      return Failed(status);
    }
    *out = std::move(results.back());
    return kProfileOk;
  }

  unsigned long Failed(unsigned long status) KJOBS_REQUIRES(mu_) {
    if (status == kProfileConnectionLost) {
      Lost();
    } else if (inTxn) {
      Abort();
    }
    return status;
  }

  // The connection is gone, and with it the transaction and every lock.
  // A transaction that this call opened held nothing of the calls before
  // it: the call's own status says all that was lost.
  void Lost() KJOBS_REQUIRES(mu_) {
    if (inTxn && txnBeforeCall) poisoned = true;
    inTxn = false;
    EndTxn(false);
    for (auto const& held : ForgetLocks()) lostLocks.insert(held);
    keyUses.clear();
    unlocked.clear();
    lockedTops.clear();
  }

  // What the transaction had not sent goes with it, and what it knew, but
  // for the sections that a commit leaves as it knew them.
  void EndTxn(bool committed) KJOBS_REQUIRES(mu_) {
    rewrite.Clear();
    batch.Drop();
    if (committed) {
      batch.Committed();
    } else {
      batch.Forget();
    }
  }

  // What became of the transaction whose commit met a lost connection:
  // kProfileOk when it landed, kProfileConnectionLost when it did not, and
  // kProfileOutcomeUnknown when the server cannot be reached to tell. A
  // transaction still in progress is one whose backend has not yet seen its
  // client go; it ends, rolled back, within moments.
  unsigned long CommitOutcome(long long transaction) KJOBS_REQUIRES(mu_) {
    auto const deadline = std::chrono::steady_clock::now() + kOutcomeWait;
    for (;;) {
      if (Ready() != kProfileOk) return kProfileOutcomeUnknown;
      Result r;
      if (Exec(kTransactionStatus, Params().Int(transaction), &r) != kProfileOk || r.Rows() != 1)
        return kProfileOutcomeUnknown;
      std::string const outcome = r.IsNull(0, 0) ? std::string() : r.Bytes(0, 0);
      if (outcome == "committed") return kProfileOk;
      if (outcome != "in progress") return kProfileConnectionLost;  // rolled back
      if (std::chrono::steady_clock::now() >= deadline) return kProfileOutcomeUnknown;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Rolls the open transaction back after a failure inside it; the locks
  // released meanwhile go.
  void Abort() KJOBS_REQUIRES(mu_) {
    inTxn = false;
    poisoned = true;
    EndTxn(false);
    Result r;
    if (conn.Exec(kRollback, Params(), &r) == kProfileConnectionLost) {
      Lost();
      return;
    }
    WritesEnded();
  }

  // Opens the transaction of the writes to come.
  unsigned long BeginWrite(unsigned long context) KJOBS_REQUIRES(mu_) {
    LeaveUnit();
    if (poisoned) return kProfileRolledBack;
    auto lost = lostLocks.lower_bound({context, std::string()});
    if (lost != lostLocks.end() && lost->first == context) {
      // This context still counts on a lock that went with a connection:
      // whatever it writes now was decided without that lock.
      if (inTxn) {
        Abort();
      } else {
        poisoned = true;
      }
      return kProfileRolledBack;
    }
    unsigned long status = Ready();
    if (status != kProfileOk || inTxn) return status;
    // Sent with the first statement that goes to the server.
    batch.Queue(Queued{kBegin, Params()});
    inTxn = true;
    return kProfileOk;
  }

  // ---- read units ---------------------------------------------------------------

  void LeaveUnit() KJOBS_REQUIRES(mu_) {
    if (unit.Active()) unit.Clear();
  }

  // Makes the subtree at path the open read unit, read in one statement
  // (inside the open transaction, if any, so that it sees this store's own
  // writes), unless the open unit covers it already.
  unsigned long EnterUnit(std::string const& path) KJOBS_REQUIRES(mu_) {
    if (unit.Covers(path)) return kProfileOk;
    LeaveUnit();
    unsigned long status = Ready();
    if (status != kProfileOk) return status;
    Result r;
    status = Exec(kReadSubtree, Params().Bytes(path), &r);
    if (status == kProfileOk) unit.Fill(path, r);
    return status;
  }

  // ---- sections -----------------------------------------------------------------

  // The id of a stored section, 0 (the root) for "", -1 when not stored.
  // With emptyIsRoot false, "" is the section of that name below the root
  // (the parent of "\tS"), not the root itself.
  unsigned long FindSection(std::string_view section, long long* id, bool emptyIsRoot = true)
      KJOBS_REQUIRES(mu_) {
    *id = 0;
    if (section.empty() && emptyIsRoot) return kProfileOk;
    Result r;
    std::string path = PathOf(section);
    unsigned long status = Exec(kFindSection, Params().Bytes(path), &r);
    if (status != kProfileOk) return status;
    *id = r.Rows() == 1 ? r.Int8(0, 0) : -1;
    return kProfileOk;
  }

  // The id of a section, creating the missing levels ("" is the root unless
  // emptyIsRoot is false).
  unsigned long EnsureSection(std::string_view section, long long* id, bool emptyIsRoot = true)
      KJOBS_REQUIRES(mu_) {
    unsigned long status = FindSection(section, id, emptyIsRoot);
    if (status != kProfileOk || *id >= 0) return status;
    long long parent = 0;
    std::string path;
    std::size_t start = 0;
    for (;;) {
      std::size_t tab = section.find(kSeparator, start);
      std::string name(
          section.substr(start, tab == std::string_view::npos ? section.npos : tab - start));
      path += kSeparator;
      path += FoldedName(name);
      Result r;
      status = Exec(kAddSection, Params().Int(parent).Bytes(name).Bytes(path), &r);
      if (status == kProfileOk && r.Rows() == 0) {
        status = Exec(kAddSection, Params().Int(parent).Bytes(name).Bytes(path), &r);
      }
      if (status != kProfileOk) return status;
      if (r.Rows() != 1) return Unexpected();
      parent = r.Int8(0, 0);
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    *id = parent;
    return kProfileOk;
  }

  // Removes the row id and then its ancestors for as long as they are empty.
  unsigned long Prune(long long id) KJOBS_REQUIRES(mu_) {
    while (id > 0) {
      Result lock;
      unsigned long status = Exec(kPruneLock, Params().Int(id), &lock);
      if (status != kProfileOk || lock.Rows() == 0) return status;
      Result gone;
      status = Exec(kPruneDelete, Params().Int(id), &gone);
      if (status != kProfileOk || gone.Rows() == 0) return status;
      batch.Gone(id);
      id = gone.Int8(0, 0);
    }
    return kProfileOk;
  }

  // A write that the server accepted but that did not do what it must: the
  // transaction cannot be trusted any more.
  unsigned long Unexpected() KJOBS_REQUIRES(mu_) {
    if (inTxn) Abort();
    return kProfileIoError;
  }

  // Runs a statement that touches one stored section and reports its rows;
  // when the section is not stored, creates it and runs the statement again.
  unsigned long WriteInto(std::string_view section, Stmt id, Params const& params)
      KJOBS_REQUIRES(mu_) {
    Result r;
    unsigned long status = Exec(id, params, &r);
    if (status != kProfileOk || r.Affected() == 1) return status;
    long long row = 0;
    status = EnsureSection(section, &row);
    if (status != kProfileOk) return status;
    status = Exec(id, params, &r);
    if (status != kProfileOk) return status;
    return r.Affected() == 1 ? kProfileOk : Unexpected();
  }

  // The id of a section that this transaction made, making it (in the batch)
  // when the transaction can tell that it is not stored; kProfileNotFound
  // when only the server can tell.
  unsigned long MadeSection(std::string const& section, std::string const& path, long long* id)
      KJOBS_REQUIRES(mu_) {
    if (WriteBatch::Made const* made = batch.FindMade(path)) {
      *id = made->id;
      return kProfileOk;
    }
    long long parent = 0;
    std::vector<WriteBatch::Level> levels;
    if (!batch.Missing(section, &parent, &levels)) return kProfileNotFound;
    for (WriteBatch::Level const& level : levels) {
      if (batch.ids.empty()) {
        unsigned long const status = ReserveIds();
        if (status != kProfileOk) return status;
      }
      long long const made = batch.ids.back();
      batch.ids.pop_back();
      batch.AddSection(made, parent, level.name, level.path);
      parent = made;
    }
    *id = parent;
    return kProfileOk;
  }

  // Section ids for the batch, more each time, up to a few thousand.
  unsigned long ReserveIds() KJOBS_REQUIRES(mu_) {
    reserveNext = std::min<long long>(reserveNext * 2, 4096);
    Result r;
    unsigned long const status = Exec(kReserveIds, Params().Int(reserveNext), &r);
    if (status != kProfileOk) return status;
    for (int row = r.Rows() - 1; row >= 0; --row) batch.ids.push_back(r.Int8(row, 0));
    return batch.ids.empty() ? Unexpected() : kProfileOk;
  }
  long long reserveNext = 32;

  unsigned long Rename(std::string const& from, std::string const& to, unsigned long context)
      KJOBS_REQUIRES(mu_) {
    unsigned long status = BeginWrite(context);
    if (status != kProfileOk) return status;
    batch.Forget();  // sections move: what was known of them is not so any more
    std::string fromPath = PathOf(from);
    std::string toPath = PathOf(to);
    long long node = 0;
    status = FindSection(from, &node);
    if (status != kProfileOk) return status;
    if (node < 0) return kProfileNotFound;
    std::string name(SplitLast(to).second);
    if (fromPath == toPath) {
      // The same section: only the stored case of its own level changes.
      Result r;
      return Exec(kRenameLevel, Params().Bytes(fromPath).Bytes(name), &r);
    }
    if (toPath.compare(0, fromPath.size(), fromPath) == 0 && toPath[fromPath.size()] == kSeparator)
      return kProfileBadArgument;  // into its own subtree
    long long existing = 0;
    status = FindSection(to, &existing);
    if (status != kProfileOk) return status;
    if (existing >= 0) return kProfileExists;
    long long oldParent = 0;
    // A name with a TAB has a parent section even where that level is "".
    status = FindSection(SplitLast(from).first, &oldParent,
                         from.find(kSeparator) == std::string::npos);
    if (status != kProfileOk) return status;
    long long newParent = 0;
    status = EnsureSection(SplitLast(to).first, &newParent,
                           to.find(kSeparator) == std::string::npos);
    if (status != kProfileOk) return status;
    Result r;
    status =
        Exec(kMoveSection, Params().Bytes(fromPath).Bytes(toPath).Int(newParent).Bytes(name), &r);
    if (status != kProfileOk) return status;
    return oldParent != newParent ? Prune(oldParent) : kProfileOk;
  }
};

}  // namespace

kjobs::pg::Backend* kjobs_pg_open(std::string const& conninfo, std::string* error) {
  std::string scratch;
  std::string& why = error != nullptr ? *error : scratch;
  why.clear();
  try {
    auto store = std::make_unique<Store>();
    if (!store->conn.Open(conninfo, &why)) return nullptr;
    store->conninfo = conninfo;
    bool ready = SetUpSchema(store->conn.get(), &why);
    std::string detail;
    if (ready && store->conn.Prepare(&detail) != kProfileOk) {
      why = "the schema \"kjobs\" on the profile server is not a kjobs profile: " + detail;
      ready = false;
    }
    if (ready) {
      Result may;
      store->mayWrite = store->conn.Exec(kMayWrite, Params(), &may) != kProfileOk ||
                        may.Rows() != 1 || may.Bool(0, 0);
    }
    if (!ready && PQstatus(store->conn.get()) != CONNECTION_OK) {
      why = "the connection to the profile server was lost while opening the profile";
    }
    if (!ready) {
      why = Redacted(why, conninfo);
      return nullptr;
    }
    return store.release();
  } catch (std::bad_alloc const&) {
    why = "cannot open the profile: out of memory";
    return nullptr;
  }
}
