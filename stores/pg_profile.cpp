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
// Locks: a section lock is the session-level advisory lock of the section's
// key (PgSectionLockKey) on this store's connection, taken with
// pg_try_advisory_lock, which never waits. Between the contexts of this one
// store a table (folded name -> holder) decides; the server decides between
// stores, here or on other machines, and releases every lock of a
// connection that ends. A lock released while writes are pending stays held
// on the server until they are committed or rolled back, so that no other
// machine acts on the section before it can see them.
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
#include "stores/pg_profile.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "stores/pg_connection_internal.h"
#include "stores/pg_profile_internal.h"
#include "stores/pg_schema_internal.h"
#include "stores/pg_subtree_internal.h"
#include "stores/pg_write_batch_internal.h"
#include "stores/store_text_internal.h"

// The connection, its statements and their parameters and results.
using namespace kjobs::pg;  // NOLINT(google-build-using-namespace)

using kjobs::FoldedName;
using kjobs::IsStoredRadix;
using kjobs::kSectionLockHashKey;
using kjobs::ParseStoredNumber;
using kjobs::SipHash24;
using kjobs::StoredNumberText;
using kjobs::StoredNumberToUShort;

namespace {

constexpr char kSeparator = '\t';

// Open listings, as in every store: at most this many per context and in
// all; a new one pushes out the oldest.
constexpr std::size_t kCursorsPerContext = 16;
constexpr std::size_t kCursorsPerStore = 4096;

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

void Assign(QString* out, std::string const& bytes) {
  *out = QString(bytes.data(), bytes.size());
}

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

// ---- the store ----------------------------------------------------------------

class KJOBS_NO_EXPORT QPgProfile::Impl {
 public:
  Impl() = default;
  Impl(Impl const&) = delete;
  Impl& operator=(Impl const&) = delete;
  ~Impl() {
    // Like the other stores, keep what was written; a transaction that
    // failed is already gone.
    if (inTxn && conn.Up()) {
      Result r;
      Exec(kCommit, Params(), &r);
    }
  }

  struct Cursor {
    unsigned long context = 0;
    bool isList = false;
    std::string path;     // the listed prefix, or the list's section
    long long rowId = 0;  // the row that path named when the listing began
    long long last = 0;   // the seq (listing) or id (list) of the item given last
    long long given = 0;  // list: values given so far
  };

  std::mutex mutex;
  Connection conn;
  bool inTxn = false;     // a transaction is open on the server
  bool poisoned = false;  // writes are refused until Flush reports the loss
  unsigned long nextContext = 1;
  unsigned long nextCursor = 1;
  std::map<unsigned long, Cursor> cursors;                       // by id: oldest first
  std::map<unsigned long, std::deque<unsigned long>> cursorsOf;  // by context, oldest first
  std::map<std::string, unsigned long> locks;                    // folded section -> holder
  std::map<std::string, unsigned long> innerHolds;  // folded section -> holds beyond the first
  std::map<std::int64_t, int> keyUses;                           // key -> sections held under it
  std::set<std::int64_t> pendingRelease;                         // released, awaiting txn end
  std::set<std::pair<unsigned long, std::string>> lostLocks;     // dropped with a connection
  Subtree unit;                                                  // the open read unit
  WriteBatch batch;  // the transaction's sections, and its writes not sent yet

  bool KnownContext(unsigned long context) const { return context >= 1 && context < nextContext; }

  // ---- connection -------------------------------------------------------------

  // Makes the connection usable: after a loss, connects again.
  unsigned long Ready() { return conn.Ready(); }

  // Runs a prepared statement; results in binary. The writes waiting in
  // the batch go first, so that every statement sees them; when one of them
  // fails, its status is this call's. A failure inside the transaction rolls
  // it back; a lost connection takes the locks with it.
  unsigned long Exec(Stmt id, Params const& params, Result* out) {
    unsigned long status = SendBatch();
    if (status != kProfileOk) return status;
    status = conn.Exec(id, params, out);
    return status == kProfileOk ? status : Failed(status);
  }

  // Sends the writes waiting in the batch.
  unsigned long SendBatch() {
    if (!batch.Waiting()) return kProfileOk;
    unsigned long const status = conn.ExecBatch(batch.Take());
    return status == kProfileOk ? status : Failed(status);
  }

  unsigned long Failed(unsigned long status) {
    if (status == kProfileConnectionLost) {
      Lost();
    } else if (inTxn) {
      Abort();
    }
    return status;
  }

  // The connection is gone, and with it the transaction and every lock.
  void Lost() {
    if (inTxn) poisoned = true;
    inTxn = false;
    EndTxn();
    for (auto const& held : locks) lostLocks.emplace(held.second, held.first);
    locks.clear();
    innerHolds.clear();
    keyUses.clear();
    pendingRelease.clear();
  }

  // What became of the transaction whose commit met a lost connection:
  // kProfileOk when it landed, kProfileConnectionLost when it did not, and
  // kProfileOutcomeUnknown when the server cannot be reached to tell. A
  // transaction still in progress is one whose backend has not yet seen its
  // client go; it ends, rolled back, within moments.
  unsigned long CommitOutcome(long long transaction) {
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

  // What the transaction knew and had not sent goes with it.
  void EndTxn() {
    batch.Drop();
    batch.Forget();
  }

  // Rolls the open transaction back after a failure inside it.
  void Abort() {
    inTxn = false;
    poisoned = true;
    EndTxn();
    Result r;
    if (Exec(kRollback, Params(), &r) == kProfileOk) ReleasePending();
  }

  // Releases on the server the locks whose holders let go while the
  // transaction was open.
  void ReleasePending() {
    std::set<std::int64_t> keys;
    keys.swap(pendingRelease);
    for (std::int64_t key : keys) {
      Result r;
      if (Exec(kUnlock, Params().Int(key), &r) != kProfileOk) return;
    }
  }

  // Opens the transaction of the writes to come.
  unsigned long BeginWrite(unsigned long context) {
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
    Result r;
    EndTxn();
    status = Exec(kBegin, Params(), &r);
    if (status == kProfileOk) inTxn = true;
    return status;
  }

  // ---- read units ---------------------------------------------------------------

  void LeaveUnit() {
    if (unit.Active()) unit.Clear();
  }

  // Makes the subtree at path the open read unit, read in one statement
  // (inside the open transaction, if any, so that it sees this store's own
  // writes), unless the open unit covers it already.
  unsigned long EnterUnit(std::string const& path) {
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
  unsigned long FindSection(std::string_view section, long long* id) {
    *id = 0;
    if (section.empty()) return kProfileOk;
    Result r;
    std::string path = PathOf(section);
    unsigned long status = Exec(kFindSection, Params().Bytes(path), &r);
    if (status != kProfileOk) return status;
    *id = r.Rows() == 1 ? r.Int8(0, 0) : -1;
    return kProfileOk;
  }

  // The id of a section, creating the missing levels ("" is the root).
  unsigned long EnsureSection(std::string_view section, long long* id) {
    unsigned long status = FindSection(section, id);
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
  unsigned long Prune(long long id) {
    while (id > 0) {
      Result lock;
      unsigned long status = Exec(kPruneLock, Params().Int(id), &lock);
      if (status != kProfileOk || lock.Rows() == 0) return status;
      Result gone;
      status = Exec(kPruneDelete, Params().Int(id), &gone);
      if (status != kProfileOk || gone.Rows() == 0) return status;
      id = gone.Int8(0, 0);
    }
    return kProfileOk;
  }

  // A write that the server accepted but that did not do what it must: the
  // transaction cannot be trusted any more.
  unsigned long Unexpected() {
    if (inTxn) Abort();
    return kProfileIoError;
  }

  // Runs a statement that touches one stored section and reports its rows;
  // when the section is not stored, creates it and runs the statement again.
  unsigned long WriteInto(std::string_view section, Stmt id, Params const& params) {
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

  unsigned long PutKey(std::string const& section, std::string const& key, std::string const& value,
                       unsigned long context) {
    unsigned long status = BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section);
    std::string folded = FoldedName(key);
    long long id = 0;
    status = MadeSection(section, path, &id);
    if (status == kProfileOk) {
      batch.FindMade(path)->keys.insert(folded);
      batch.AddValue(id, folded, key, value);
      return kProfileOk;
    }
    if (status != kProfileNotFound) return status;
    return WriteInto(section, kPutValue,
                     Params().Bytes(path).Bytes(folded).Bytes(key).Bytes(value));
  }

  // The id of a section that this transaction made, making it (in the batch)
  // when the transaction can tell that it is not stored; kProfileNotFound
  // when only the server can tell.
  unsigned long MadeSection(std::string const& section, std::string const& path, long long* id) {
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
  unsigned long ReserveIds() {
    reserveNext = std::min<long long>(reserveNext * 2, 4096);
    Result r;
    unsigned long const status = Exec(kReserveIds, Params().Int(reserveNext), &r);
    if (status != kProfileOk) return status;
    for (int row = r.Rows() - 1; row >= 0; --row) batch.ids.push_back(r.Int8(row, 0));
    return batch.ids.empty() ? Unexpected() : kProfileOk;
  }
  long long reserveNext = 32;

  // The stored text of a key into *value.
  unsigned long GetKey(std::string const& section, std::string const& key, std::string* value) {
    std::string path = PathOf(section);
    std::string folded = FoldedName(key);
    if (unit.Covers(path)) {
      Subtree::Section const* stored = unit.Find(path);
      if (stored == nullptr) return kProfileNotFound;
      auto found = stored->keys.find(folded);
      if (found == stored->keys.end()) return kProfileNotFound;
      *value = found->second;
      return kProfileOk;
    }
    LeaveUnit();
    unsigned long status = Ready();
    if (status != kProfileOk) return status;
    Result r;
    status = Exec(kGetValue, Params().Bytes(path).Bytes(folded), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) return kProfileNotFound;
    *value = r.Bytes(0, 0);
    return kProfileOk;
  }

  unsigned long GetNumber(std::string const& section, std::string const& key, unsigned int radix,
                          long* value) {
    std::string text;
    unsigned long status = GetKey(section, key, &text);
    if (status != kProfileOk) return status;
    return ParseStoredNumber(text, radix, value) ? kProfileOk : kProfileBadValue;
  }

  unsigned long PutList(std::string const& section, std::string const& value, bool first,
                        unsigned long context) {
    unsigned long status = BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section);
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
    return WriteInto(section, first ? kPutFirstList : kPutNextList,
                     Params().Bytes(path).Bytes(value));
  }

  unsigned long Rename(std::string const& from, std::string const& to, unsigned long context) {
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
    status = FindSection(SplitLast(from).first, &oldParent);
    if (status != kProfileOk) return status;
    long long newParent = 0;
    status = EnsureSection(SplitLast(to).first, &newParent);
    if (status != kProfileOk) return status;
    Result r;
    status =
        Exec(kMoveSection, Params().Bytes(fromPath).Bytes(toPath).Int(newParent).Bytes(name), &r);
    if (status != kProfileOk) return status;
    return oldParent != newParent ? Prune(oldParent) : kProfileOk;
  }

  // ---- cursors --------------------------------------------------------------------

  void CloseCursor(unsigned long id) {
    auto it = cursors.find(id);
    if (it == cursors.end()) return;
    auto owner = cursorsOf.find(it->second.context);
    std::deque<unsigned long>& ids = owner->second;
    for (auto at = ids.begin(); at != ids.end(); ++at) {
      if (*at == id) {
        ids.erase(at);
        break;
      }
    }
    if (ids.empty()) cursorsOf.erase(owner);
    cursors.erase(it);
  }

  unsigned long OpenCursor(Cursor cursor) {
    if (cursors.size() >= kCursorsPerStore) CloseCursor(cursors.begin()->first);
    auto owner = cursorsOf.find(cursor.context);
    if (owner != cursorsOf.end() && owner->second.size() >= kCursorsPerContext)
      CloseCursor(owner->second.front());
    unsigned long id = nextCursor++;
    cursorsOf[cursor.context].push_back(id);
    cursors.emplace(id, std::move(cursor));
    return id;
  }

  Cursor* FindCursor(unsigned long id, unsigned long context, bool isList) {
    auto it = cursors.find(id);
    if (it == cursors.end() || it->second.context != context || it->second.isList != isList)
      return nullptr;
    return &it->second;
  }

  // ---- locks ------------------------------------------------------------------------

  unsigned long Lock(std::string const& folded, unsigned long context) {
    auto held = locks.find(folded);
    if (held != locks.end()) {
      if (held->second != context) return kProfileLocked;
      ++innerHolds[folded];  // each hold needs its own unlock
      return kProfileOk;
    }
    std::int64_t key = PgSectionLockKey(folded);
    if (keyUses.count(key) == 0 && pendingRelease.count(key) == 0) {
      unsigned long status = Ready();
      if (status != kProfileOk) return status;
      Result r;
      status = Exec(kTryLock, Params().Int(key), &r);
      if (status != kProfileOk) return status;
      if (r.Rows() != 1 || !r.Bool(0, 0)) return kProfileLocked;
    }
    pendingRelease.erase(key);
    ++keyUses[key];
    locks.emplace(folded, context);
    lostLocks.erase({context, folded});
    return kProfileOk;
  }

  unsigned long Unlock(std::string const& folded, unsigned long context) {
    auto held = locks.find(folded);
    if (held == locks.end() || held->second != context) {
      // A lock that went with a lost connection is released already.
      return lostLocks.erase({context, folded}) != 0 ? kProfileOk : kProfileNotLocked;
    }
    auto inner = innerHolds.find(folded);
    if (inner != innerHolds.end()) {
      if (--inner->second == 0) innerHolds.erase(inner);
      return kProfileOk;  // an inner hold ends; the outer one keeps the lock
    }
    locks.erase(held);
    std::int64_t key = PgSectionLockKey(folded);
    auto uses = keyUses.find(key);
    if (--uses->second > 0) return kProfileOk;
    keyUses.erase(uses);
    if (inTxn) {
      pendingRelease.insert(key);
      return kProfileOk;
    }
    Result r;
    Exec(kUnlock, Params().Int(key), &r);  // a lost connection released it too
    return kProfileOk;
  }
};

QPgProfile::QPgProfile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

QPgProfile::~QPgProfile() = default;

bool QPgProfile::IsConnectionUri(std::string const& text) {
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

std::unique_ptr<QPgProfile> QPgProfile::Open(std::string const& conninfo, std::string* error) {
  std::string scratch;
  std::string& why = error != nullptr ? *error : scratch;
  why.clear();
  try {
    auto impl = std::make_unique<Impl>();
    if (!impl->conn.Open(conninfo, &why)) return nullptr;
    bool ready = SetUpSchema(impl->conn.get(), &why);
    std::string detail;
    if (ready && impl->conn.Prepare(&detail) != kProfileOk) {
      why = "the schema \"kjobs\" on the profile server is not a kjobs profile: " + detail;
      ready = false;
    }
    if (!ready && PQstatus(impl->conn.get()) != CONNECTION_OK) {
      why = "the connection to the profile server was lost while opening the profile";
    }
    if (!ready) {
      why = Redacted(why, conninfo);
      return nullptr;
    }
    return std::unique_ptr<QPgProfile>(new QPgProfile(std::move(impl)));
  } catch (std::bad_alloc const&) {
    why = "cannot open the profile: out of memory";
    return nullptr;
  }
}

// ---- operations --------------------------------------------------------------------

namespace {

// Runs one operation under the store's mutex; running out of memory becomes
// kProfileNoResources, so nothing escapes the library.
template <typename F>
unsigned long Guarded(std::mutex& mutex, F&& body) {
  std::lock_guard<std::mutex> hold(mutex);
  try {
    return body();
  } catch (std::bad_alloc const&) {
    return kProfileNoResources;
  } catch (std::length_error const&) {
    return kProfileNoResources;
  }
}

}  // namespace

unsigned long QPgProfile::Flush() {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    s.LeaveUnit();  // a call that is not a read ends the read unit
    if (s.poisoned) {
      s.poisoned = false;
      return kProfileRolledBack;
    }
    if (!s.inTxn) return kProfileOk;
    // The transaction's id, by which the outcome of a commit whose answer
    // was lost can be learnt from the server.
    Result id;
    unsigned long status = s.Exec(kTransactionId, Params(), &id);
    if (status == kProfileOk && id.Rows() != 1) status = s.Unexpected();
    if (status != kProfileOk) {
      s.poisoned = false;  // the transaction is over; its status says how
      return status;
    }
    long long const transaction = id.Int8(0, 0);
    Result r;
    status = s.Exec(kCommit, Params(), &r);
    if (status == kProfileOk) {
      s.inTxn = false;
      s.EndTxn();
      s.ReleasePending();
      return kProfileOk;
    }
    // A refused commit rolled everything back. A commit that met a lost
    // connection may or may not have landed: ask the server, once it can
    // be reached again.
    s.poisoned = false;
    if (status != kProfileConnectionLost) return status;
    return s.CommitOutcome(transaction);
  });
}

unsigned long QPgProfile::GetContext(unsigned long* context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    impl_->LeaveUnit();  // a call that is not a read ends the read unit
    if (context == nullptr) return kProfileBadArgument;
    if (impl_->nextContext > UINT32_MAX) return kProfileNoResources;
    *context = impl_->nextContext++;
    return kProfileOk;
  });
}

unsigned long QPgProfile::LockSection(QString const& section, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    impl_->LeaveUnit();  // a call that is not a read ends the read unit
    if (!impl_->KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    return impl_->Lock(FoldedName(section.Str()), context);
  });
}

unsigned long QPgProfile::UnlockSection(QString const& section, QProfileTime* stamp,
                                        unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    impl_->LeaveUnit();  // a call that is not a read ends the read unit
    if (!impl_->KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    unsigned long status = impl_->Unlock(FoldedName(section.Str()), context);
    if (status == kProfileOk && stamp != nullptr)
      stamp->secondsSinceEpoch = static_cast<long long>(std::time(nullptr));
    return status;
  });
}

unsigned long QPgProfile::SectionExists(QString const& section, int* exists,
                                        unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    s.LeaveUnit();
    if (!s.KnownContext(context) || section.IsEmpty() || exists == nullptr)
      return kProfileBadArgument;
    // The first read of a load (of a session, say): the section and all
    // below it are read now, as of one commit, and the reads that follow
    // inside it are answered from what was read.
    std::string const path = PathOf(section.Str());
    unsigned long const status = s.EnterUnit(path);
    if (status != kProfileOk) return status;
    *exists = s.unit.Find(path) != nullptr ? 1 : 0;
    if (*exists == 0) s.LeaveUnit();  // nothing to load
    return kProfileOk;
  });
}

unsigned long QPgProfile::PutString(QString const& section, QString const& key,
                                    QString const& value, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    impl_->LeaveUnit();  // a call that is not a read ends the read unit
    if (!impl_->KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    return impl_->PutKey(section.Str(), key.Str(), value.Str(), context);
  });
}

unsigned long QPgProfile::GetString(QString const& section, QString const& key, QString* value,
                                    unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty() || value == nullptr)
      return kProfileBadArgument;
    std::string text;
    unsigned long status = impl_->GetKey(section.Str(), key.Str(), &text);
    if (status == kProfileOk) Assign(value, text);
    return status;
  });
}

unsigned long QPgProfile::PutLong(QString const& section, QString const& key, long value,
                                  unsigned int radix, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    impl_->LeaveUnit();  // a call that is not a read ends the read unit
    if (!impl_->KnownContext(context) || section.IsEmpty() || !IsStoredRadix(radix))
      return kProfileBadArgument;
    return impl_->PutKey(section.Str(), key.Str(), StoredNumberText(value, radix), context);
  });
}

unsigned long QPgProfile::GetLong(QString const& section, QString const& key, long* value,
                                  unsigned int radix, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty() || value == nullptr ||
        !IsStoredRadix(radix))
      return kProfileBadArgument;
    return impl_->GetNumber(section.Str(), key.Str(), radix, value);
  });
}

unsigned long QPgProfile::GetUShort(QString const& section, QString const& key,
                                    unsigned short* value, unsigned int radix,
                                    unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty() || value == nullptr ||
        !IsStoredRadix(radix))
      return kProfileBadArgument;
    long number = 0;
    unsigned long status = impl_->GetNumber(section.Str(), key.Str(), radix, &number);
    if (status != kProfileOk) return status;
    return StoredNumberToUShort(number, value);
  });
}

unsigned long QPgProfile::GetBool(QString const& section, QString const& key, int* value,
                                  unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    if (!impl_->KnownContext(context) || section.IsEmpty() || value == nullptr)
      return kProfileBadArgument;
    long number = 0;
    unsigned long status = impl_->GetNumber(section.Str(), key.Str(), 10, &number);
    if (status != kProfileOk) return status;
    *value = number != 0 ? 1 : 0;
    return kProfileOk;
  });
}

unsigned long QPgProfile::GetFirstSection(QString const& prefix, QString* name,
                                          unsigned long* cursor, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.KnownContext(context) || name == nullptr || cursor == nullptr) {
      s.LeaveUnit();
      return kProfileBadArgument;
    }
    std::string path = prefix.IsEmpty() ? std::string() : PathOf(prefix.Str());
    unsigned long const status = s.EnterUnit(path);
    if (status != kProfileOk) return status;
    Subtree::Section const* listed = s.unit.Find(path);
    Subtree::Child const* first =
        listed != nullptr ? Subtree::ChildAfter(*listed, LLONG_MIN) : nullptr;
    if (first == nullptr) {
      if (s.unit.path() == path) s.LeaveUnit();  // the listing of the unit is done
      return kProfileEndOfList;
    }
    Impl::Cursor state;
    state.context = context;
    state.path = std::move(path);
    state.last = first->seq;
    state.rowId = listed->id;
    QString text;
    Assign(&text, first->name);
    *cursor = s.OpenCursor(std::move(state));
    *name = std::move(text);
    return kProfileOk;
  });
}

unsigned long QPgProfile::GetNextSection(QString* name, unsigned long* cursor,
                                         unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.KnownContext(context) || name == nullptr || cursor == nullptr) {
      s.LeaveUnit();
      return kProfileBadArgument;
    }
    Impl::Cursor* state = s.FindCursor(*cursor, context, false);
    if (state == nullptr) {
      s.LeaveUnit();
      return kProfileBadCursor;
    }
    if (s.unit.Covers(state->path)) {
      Subtree::Section const* listed = s.unit.Find(state->path);
      Subtree::Child const* next = listed != nullptr && listed->id == state->rowId
                                       ? Subtree::ChildAfter(*listed, state->last)
                                       : nullptr;
      if (next == nullptr) {
        if (s.unit.path() == state->path) s.LeaveUnit();  // the listing of the unit is done
        s.CloseCursor(*cursor);
        return kProfileEndOfList;
      }
      Assign(name, next->name);
      state->last = next->seq;
      return kProfileOk;
    }
    s.LeaveUnit();
    unsigned long status = s.Ready();
    if (status != kProfileOk) return status;
    Result r;
    status = s.Exec(kNextChild, Params().Bytes(state->path).Int(state->rowId).Int(state->last), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) {
      s.CloseCursor(*cursor);
      return kProfileEndOfList;
    }
    Assign(name, r.Bytes(0, 0));
    state->last = r.Int8(0, 1);
    return kProfileOk;
  });
}

unsigned long QPgProfile::PutFirstListValue(QString const& section, QString const& value,
                                            unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    impl_->LeaveUnit();  // a call that is not a read ends the read unit
    if (!impl_->KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    return impl_->PutList(section.Str(), value.Str(), true, context);
  });
}

unsigned long QPgProfile::PutNextListValue(QString const& section, QString const& value,
                                           unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    impl_->LeaveUnit();  // a call that is not a read ends the read unit
    if (!impl_->KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    return impl_->PutList(section.Str(), value.Str(), false, context);
  });
}

unsigned long QPgProfile::GetFirstListValue(QString const& section, QString* value,
                                            unsigned long* cursor, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.KnownContext(context) || section.IsEmpty() || value == nullptr || cursor == nullptr) {
      s.LeaveUnit();
      return kProfileBadArgument;
    }
    std::string path = PathOf(section.Str());
    unsigned long const status = s.EnterUnit(path);
    if (status != kProfileOk) return status;
    Subtree::Section const* listed = s.unit.Find(path);
    if (listed == nullptr || listed->list.empty()) {
      if (s.unit.path() == path) s.LeaveUnit();
      return kProfileEndOfList;
    }
    Impl::Cursor state;
    state.context = context;
    state.isList = true;
    state.path = std::move(path);
    state.last = listed->list.front().first;
    state.rowId = listed->id;
    state.given = 1;
    QString text;
    Assign(&text, listed->list.front().second);
    *cursor = s.OpenCursor(std::move(state));
    *value = std::move(text);
    return kProfileOk;
  });
}

unsigned long QPgProfile::GetNextListValue(QString* value, unsigned long* cursor,
                                           unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.KnownContext(context) || value == nullptr || cursor == nullptr) {
      s.LeaveUnit();
      return kProfileBadArgument;
    }
    Impl::Cursor* state = s.FindCursor(*cursor, context, true);
    if (state == nullptr) {
      s.LeaveUnit();
      return kProfileBadCursor;
    }
    if (s.unit.Covers(state->path)) {
      Subtree::Section const* listed = s.unit.Find(state->path);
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
        if (s.unit.path() == state->path) s.LeaveUnit();
        s.CloseCursor(*cursor);
        return kProfileEndOfList;
      }
      Assign(value, next->second);
      state->last = next->first;
      ++state->given;
      return kProfileOk;
    }
    s.LeaveUnit();
    unsigned long status = s.Ready();
    if (status != kProfileOk) return status;
    Result r;
    status = s.Exec(
        kNextListValue,
        Params().Bytes(state->path).Int(state->rowId).Int(state->last).Int(state->given), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) {
      s.CloseCursor(*cursor);
      return kProfileEndOfList;
    }
    Assign(value, r.Bytes(0, 0));
    state->last = r.Int8(0, 1);
    ++state->given;
    return kProfileOk;
  });
}

unsigned long QPgProfile::DeleteSection(QString const& section, unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    impl_->LeaveUnit();  // a call that is not a read ends the read unit
    Impl& s = *impl_;
    if (!s.KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    unsigned long status = s.BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section.Str());
    Result r;
    status = s.Exec(kDeleteSection, Params().Bytes(path), &r);
    if (status != kProfileOk) return status;
    bool const found = r.Rows() == 1;
    status = found ? s.Prune(r.Int8(0, 0)) : kProfileNotFound;
    // Stored or not, the section is not there now; what this transaction
    // writes below it is made anew, in batches.
    if (status == kProfileOk || status == kProfileNotFound) s.batch.Deleted(path);
    return status;
  });
}

unsigned long QPgProfile::RenameSection(QString const& oldSection, QString const& newSection,
                                        unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    impl_->LeaveUnit();  // a call that is not a read ends the read unit
    if (!impl_->KnownContext(context) || oldSection.IsEmpty() || newSection.IsEmpty())
      return kProfileBadArgument;
    return impl_->Rename(oldSection.Str(), newSection.Str(), context);
  });
}

unsigned long QPgProfile::DeleteKey(QString const& section, QString const& key,
                                    unsigned long context) {
  return Guarded(impl_->mutex, [&]() -> unsigned long {
    impl_->LeaveUnit();  // a call that is not a read ends the read unit
    Impl& s = *impl_;
    if (!s.KnownContext(context) || section.IsEmpty()) return kProfileBadArgument;
    unsigned long status = s.BeginWrite(context);
    if (status != kProfileOk) return status;
    std::string path = PathOf(section.Str());
    std::string folded = FoldedName(key.Str());
    // A section this transaction made holds only the keys it wrote since.
    WriteBatch::Made const* made = s.batch.FindMade(path);
    if (made != nullptr && made->keys.count(folded) == 0) return kProfileNotFound;
    Result r;
    status = s.Exec(kDeleteKey, Params().Bytes(path).Bytes(folded), &r);
    if (status != kProfileOk) return status;
    if (r.Rows() != 1) return kProfileNotFound;
    s.batch.KeyDeleted(path);
    return s.Prune(r.Int8(0, 0));
  });
}

int QPgProfile::ServerProcessId() {
  std::lock_guard<std::mutex> hold(impl_->mutex);
  return impl_->conn.BackendPid();
}
