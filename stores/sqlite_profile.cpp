// The SQLite profile store.
//
// File layout (application_id 'kjob', user_version = kSchemaVersion):
//   sections(id, parent, folded, name, seq)
//     One row per level of a section name; the root row (id 0, parent NULL)
//     is the parent of the top-level sections. folded is the level with ASCII
//     letters lower-cased, unique among siblings; name is the level as first
//     written; seq orders the siblings by creation and is never given twice
//     (it comes from the table's id sequence), so that a listing that stands
//     on a deleted child still finds the ones made after it. Listing the
//     children of a section is a range scan of (parent, seq); moving a
//     subtree is one update of its top row; deleting its top row cascades to
//     everything below it.
//   keys(section, folded, name, value)        the keys of a section
//   list_values(section, pos, value)          a section's value list by pos
//   Every section other than the root holds a key, a list value or a child:
//   a change that empties a section removes it and its emptied ancestors, so
//   a section exists exactly when its row does.
//
// Transactions. The writes made since the last Flush form one transaction
// (BEGIN IMMEDIATE at the first of them), which Flush commits. A write that
// fails in the storage (full, I/O error, busy) rolls the transaction back at
// once and poisons the batch: every later write and the Flush that ends the
// batch report kProfileRolledBack, so nothing of a half-done save is ever
// committed.
//
// Read units. SectionExists(S), GetFirstSection(S) and GetFirstListValue(S)
// open a read transaction, and the reads that follow within S share it, so a
// session or a schedule read call by call is seen as of one commit. The unit
// ends with its listing, with a read outside S, and with any call that is not
// a read. Reads outside a unit run on their own.
//
// Section-id cache. The ids of recently used sections are kept by folded
// name, valid as of the data version stamp_. A transaction or a lone read
// that finds the file changed by another connection drops the cache (a lone
// read is then repeated inside a transaction).
//
// Locks. A separate file beside the database, "<path>-lock", is never
// written; a section lock is a write lock, through an open-file-description
// lock (F_OFD_SETLK), on one byte of it at an offset given by SipHash-2-4 of
// the folded section name under a fixed key. Each context locks through its
// own open file description, so contexts of one process exclude each other
// just as processes do, and the kernel drops the locks of a process that
// dies. Two names that share a byte can only make a lock refused, never
// granted twice. A lock released while writes are pending keeps its byte
// until they are committed or rolled back, so that another process that
// takes the lock next reads what was written under it.
#include "stores/sqlite_profile.h"

#include "stores/sqlite_profile_internal.h"
#include "stores/store_text_internal.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr int kSchemaVersion = 1;
constexpr std::int32_t kApplicationId = 0x6b6a6f62;  // "kjob"
constexpr std::size_t kCursorsPerContext = 16;
constexpr std::size_t kCursorsPerStore = 4096;
constexpr std::size_t kCachedSections = 256;

char const kSchema[] =
    "CREATE TABLE sections("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER REFERENCES sections(id) ON DELETE CASCADE,"
    "  folded TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  UNIQUE(parent, folded));"
    "CREATE INDEX sections_in_order ON sections(parent, seq);"
    "CREATE TABLE keys("
    "  section INTEGER NOT NULL REFERENCES sections(id) ON DELETE CASCADE,"
    "  folded TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  value TEXT NOT NULL,"
    "  PRIMARY KEY(section, folded)) WITHOUT ROWID;"
    "CREATE TABLE list_values("
    "  section INTEGER NOT NULL REFERENCES sections(id) ON DELETE CASCADE,"
    "  pos INTEGER NOT NULL,"
    "  value TEXT NOT NULL,"
    "  PRIMARY KEY(section, pos)) WITHOUT ROWID;"
    "INSERT INTO sections(id, parent, folded, name, seq) VALUES(0, NULL, '', '', 0);"
    "PRAGMA application_id = 1802137442;"  // kApplicationId
    "PRAGMA user_version = 1;";            // kSchemaVersion

// The prepared statements, one per use; Impl::stmts_ holds them in this order.
enum Sql {
  kBegin,
  kBeginWrite,
  kCommit,
  kRollback,
  kDataVersion,
  kFindChild,
  kAddChild,
  kNextChild,
  kDeleteSection,
  kPruneSection,
  kMoveSection,
  kReserveSeq,
  kSetName,
  kGetKey,
  kPutKey,
  kDeleteKey,
  kClearList,
  kAppendList,
  kNextListValue,
  kSqlCount
};

char const* const kSqlText[kSqlCount] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "PRAGMA data_version",
    "SELECT id FROM sections WHERE parent = ?1 AND folded = ?2",
    // seq: the id the row is given, or after the last sibling if that is higher.
    "INSERT INTO sections(parent, folded, name, seq) VALUES(?1, ?2, ?3,"
    " max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = 'sections'), 0),"
    " ifnull((SELECT max(seq) FROM sections WHERE parent = ?1), 0)) + 1)",
    "SELECT name, seq FROM sections WHERE parent = ?1 AND seq > ?2 ORDER BY seq LIMIT 1",
    "DELETE FROM sections WHERE id = ?1 RETURNING parent",
    "DELETE FROM sections WHERE id = ?1 AND id <> 0"
    " AND NOT EXISTS (SELECT 1 FROM keys WHERE section = ?1)"
    " AND NOT EXISTS (SELECT 1 FROM list_values WHERE section = ?1)"
    " AND NOT EXISTS (SELECT 1 FROM sections WHERE parent = ?1) RETURNING parent",
    // A section renamed under the same parent keeps its place; one moved
    // elsewhere comes last among its new siblings, with ?5, a number taken
    // from the id sequence (kReserveSeq).
    "UPDATE sections SET folded = ?3, name = ?4, seq = CASE WHEN parent = ?2 THEN seq ELSE"
    " max(?5, (SELECT ifnull(max(seq), 0) + 1 FROM sections WHERE parent = ?2)) END,"
    " parent = ?2 WHERE id = ?1",
    "UPDATE sqlite_sequence SET seq = seq + 1 WHERE name = 'sections' RETURNING seq",
    "UPDATE sections SET name = ?2 WHERE id = ?1",
    "SELECT value FROM keys WHERE section = ?1 AND folded = ?2",
    "INSERT INTO keys(section, folded, name, value) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(section, folded) DO UPDATE SET value = excluded.value",
    "DELETE FROM keys WHERE section = ?1 AND folded = ?2",
    "DELETE FROM list_values WHERE section = ?1",
    "INSERT INTO list_values(section, pos, value) VALUES(?1,"
    " (SELECT ifnull(max(pos), 0) + 1 FROM list_values WHERE section = ?1), ?2)",
    "SELECT pos, value FROM list_values WHERE section = ?1 AND pos > ?2 ORDER BY pos LIMIT 1",
};

}  // namespace

// In [0, 2^62), so that the one-byte range never overflows off_t.
off_t SectionLockOffset(std::string const& folded) {
  return static_cast<off_t>(SipHash24(kSectionLockHashKey, folded.data(), folded.size()) >> 2);
}

namespace {

// Whether folded section name inner is unit itself or lies below it; the
// empty unit, the root, holds every section.
bool Within(std::string const& inner, std::string const& unit) {
  return unit.empty() || (inner.size() >= unit.size() && inner.compare(0, unit.size(), unit) == 0 &&
                          (inner.size() == unit.size() || inner[unit.size()] == '\t'));
}

unsigned long StatusOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return kProfileOk;
    case SQLITE_FULL:
      return kProfileFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kProfileBusy;
    case SQLITE_READONLY:
      return kProfileReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      return kProfileCorrupt;
    case SQLITE_NOMEM:
      return kProfileNoResources;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
      return kProfileBadArgument;
    default:  // SQLITE_IOERR_*, SQLITE_CANTOPEN, SQLITE_PROTOCOL, ...
      return rc == SQLITE_IOERR_NOMEM ? kProfileNoResources : kProfileIoError;
  }
}

// The failures of the storage itself, which poison a batch of writes.
bool IsStorageFailure(unsigned long status) {
  return status == kProfileIoError || status == kProfileFull || status == kProfileBusy ||
         status == kProfileReadOnly || status == kProfileCorrupt || status == kProfileNoResources;
}

// One use of a prepared statement: binds, steps, and resets it on the way
// out. Text is bound without a copy, so what is bound must outlive the use.
class Use {
 public:
  explicit Use(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Use() { sqlite3_reset(stmt_); }
  Use(Use const&) = delete;
  Use& operator=(Use const&) = delete;

  Use& Bind(int index, sqlite3_int64 value) {
    Note(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Use& Bind(int index, std::string const& text) {
    Note(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE, or the error of the binding or the step.
  int Step() { return bindRc_ != SQLITE_OK ? bindRc_ : sqlite3_step(stmt_); }
  sqlite3_int64 Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(stmt_, column));
    return std::string(text != nullptr ? text : "",
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  void Note(int rc) {
    if (bindRc_ == SQLITE_OK) bindRc_ = rc;
  }
  sqlite3_stmt* stmt_;
  int bindRc_ = SQLITE_OK;
};

}  // namespace

// ---------------------------------------------------------------------------

struct KJOBS_NO_EXPORT QSqliteProfile::Impl {
  enum class Txn { kNone, kRead, kWrite };

  // An open listing of child sections or of list values.
  struct Cursor {
    std::uint32_t context;
    bool list;              // a value list, else child sections
    sqlite3_int64 section;  // whose children or values
    sqlite3_int64 last;     // seq or pos of the last one given
    std::string folded;     // the section's folded name
  };

  // The section locks of one context.
  struct Locks {
    int fd = -1;                                  // its own open file description
    std::unordered_map<std::string, off_t> held;  // by folded section name
    std::unordered_map<off_t, int> bytes;         // lock bytes and their holds
    std::vector<off_t> pending;                   // released, until the commit
  };

  ~Impl();

  // --- Transactions --------------------------------------------------------
  bool Revalidate();
  void ResampleStamp();
  void LeaveUnit();
  void EnterUnit(std::string const& folded);
  unsigned long BeginWrite();
  unsigned long Poison(unsigned long status);
  void EndWrite();
  template <class F>
  unsigned long Read(std::string const& folded, F&& read);
  template <class F>
  unsigned long Write(F&& write);

  // --- Sections ------------------------------------------------------------
  unsigned long Resolve(std::string const& folded, std::string const& name, bool create,
                        sqlite3_int64* id);
  unsigned long Prune(sqlite3_int64 id);
  unsigned long GetValue(QString const& section, QString const& key, std::string* value,
                         unsigned long context);
  unsigned long PutValue(QString const& section, QString const& key, std::string const& value,
                         unsigned long context);

  // --- Contexts, cursors, locks --------------------------------------------
  bool Known(unsigned long context) const { return context >= 1 && context < nextContext_; }
  unsigned long OpenCursor(Cursor cursor);
  unsigned long Advance(Cursor& c, bool first, QString* out);
  unsigned long First(Cursor c, QString* out, unsigned long* cursor);
  unsigned long Next(unsigned long* cursor, unsigned long context, bool list, QString* out);
  void DropByte(Locks& locks, off_t offset);
  void ReleasePending();
  void Forget(std::uint32_t context);

  sqlite3_stmt* S(Sql sql) { return stmts_[sql]; }

  // Runs one call under the store's mutex; running out of memory becomes
  // kProfileNoResources (and loses the batch), so nothing escapes the store.
  template <class F>
  unsigned long Guarded(F&& body) {
    std::lock_guard<std::mutex> hold(mutex_);
    try {
      return body();
    } catch (std::bad_alloc const&) {
    } catch (std::length_error const&) {
    }
    if (txn_ == Txn::kWrite) Poison(kProfileNoResources);
    return kProfileNoResources;
  }

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[kSqlCount] = {};
  std::string lockPath_;
  mode_t lockMode_ = 0644;

  Txn txn_ = Txn::kNone;
  bool poisoned_ = false;   // a write of this batch failed; Flush ends it
  std::string unit_;        // the folded section of the open read unit
  unsigned int stamp_ = 0;  // data version at which cache_ is known valid
  std::unordered_map<std::string, sqlite3_int64> cache_;  // folded name -> id

  std::uint32_t nextContext_ = 1;
  unsigned long nextCursor_ = 1;
  std::map<unsigned long, Cursor> cursors_;  // by cursor value, oldest first
  std::unordered_map<std::uint32_t, Locks> locks_;
};

QSqliteProfile::Impl::~Impl() {
  if (db_ != nullptr) {
    LeaveUnit();
    if (txn_ == Txn::kWrite) {
      int const rc = Use(S(kCommit)).Step();
      if (rc != SQLITE_DONE && !sqlite3_get_autocommit(db_)) Use(S(kRollback)).Step();
    }
    for (sqlite3_stmt* stmt : stmts_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }
  for (auto& entry : locks_) {
    if (entry.second.fd >= 0) close(entry.second.fd);  // drops its locks
  }
}

// Drops the section cache when the file changed since stamp_; true then.
bool QSqliteProfile::Impl::Revalidate() {
  unsigned int version = 0;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version);
  if (version == stamp_) return false;
  cache_.clear();
  stamp_ = version;
  return true;
}

// After a commit of our own: the cache reflects it, only the stamp moves.
void QSqliteProfile::Impl::ResampleStamp() {
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &stamp_);
}

void QSqliteProfile::Impl::LeaveUnit() {
  if (txn_ != Txn::kRead) return;
  Use(S(kCommit)).Step();  // a read transaction: nothing to lose
  txn_ = Txn::kNone;
  unit_.clear();
}

void QSqliteProfile::Impl::EnterUnit(std::string const& folded) {
  if (txn_ == Txn::kWrite) return;  // the write transaction is consistent already
  if (txn_ == Txn::kRead && Within(folded, unit_)) return;
  LeaveUnit();
  if (Use(S(kBegin)).Step() != SQLITE_DONE) return;
  if (Use(S(kDataVersion)).Step() != SQLITE_ROW) {  // opens the read transaction
    if (!sqlite3_get_autocommit(db_)) Use(S(kRollback)).Step();
    return;
  }
  txn_ = Txn::kRead;
  unit_ = folded;
  Revalidate();
}

unsigned long QSqliteProfile::Impl::BeginWrite() {
  if (poisoned_) return kProfileRolledBack;
  if (txn_ == Txn::kWrite) return kProfileOk;
  LeaveUnit();
  int const rc = Use(S(kBeginWrite)).Step();
  if (rc != SQLITE_DONE) return Poison(StatusOf(rc));
  txn_ = Txn::kWrite;
  Revalidate();
  return kProfileOk;
}

// A write failed: nothing of the batch may be committed. Rolls back what the
// storage has not rolled back itself and refuses writes until Flush.
unsigned long QSqliteProfile::Impl::Poison(unsigned long status) {
  if (!sqlite3_get_autocommit(db_)) Use(S(kRollback)).Step();
  txn_ = Txn::kNone;
  unit_.clear();
  poisoned_ = true;
  cache_.clear();
  ResampleStamp();
  ReleasePending();
  return status;
}

void QSqliteProfile::Impl::EndWrite() {
  txn_ = Txn::kNone;
  ResampleStamp();
  ReleasePending();
}

// Runs read (which leaves its results in its own variables and may run
// twice) inside the open transaction when it covers folded, else alone.
template <class F>
unsigned long QSqliteProfile::Impl::Read(std::string const& folded, F&& read) {
  if (txn_ == Txn::kRead && !Within(folded, unit_)) LeaveUnit();
  if (txn_ != Txn::kNone) {
    unsigned long const status = read();
    if (sqlite3_get_autocommit(db_)) {  // the storage ended the transaction
      if (txn_ == Txn::kWrite) Poison(status);
      txn_ = Txn::kNone;
      unit_.clear();
    }
    return status;
  }
  unsigned long status = read();
  if (!Revalidate()) return status;
  // Another connection committed while cached ids were in use: read again,
  // all of it as of one commit.
  EnterUnit(folded);
  status = read();
  LeaveUnit();
  return status;
}

template <class F>
unsigned long QSqliteProfile::Impl::Write(F&& write) {
  unsigned long status = BeginWrite();
  if (status != kProfileOk) return status;
  status = write();
  if (IsStorageFailure(status)) return Poison(status);
  // The storage rolled the transaction back on its own: the batch is lost.
  if (sqlite3_get_autocommit(db_)) return Poison(status == kProfileOk ? kProfileIoError : status);
  return status;
}

// The id of the section of that folded name (name: the same as written);
// with create, the missing levels are added. kProfileNotFound without.
unsigned long QSqliteProfile::Impl::Resolve(std::string const& folded, std::string const& name,
                                            bool create, sqlite3_int64* id) {
  auto const hit = cache_.find(folded);
  if (hit != cache_.end()) {
    *id = hit->second;
    return kProfileOk;
  }
  // Start below the deepest cached ancestor.
  sqlite3_int64 current = 0;
  std::size_t start = 0;
  for (std::size_t tab = folded.rfind('\t'); tab != std::string::npos;
       tab = tab == 0 ? std::string::npos : folded.rfind('\t', tab - 1)) {
    auto const ancestor = cache_.find(folded.substr(0, tab));
    if (ancestor != cache_.end()) {
      current = ancestor->second;
      start = tab + 1;
      break;
    }
  }
  if (cache_.size() >= kCachedSections) cache_.clear();
  while (true) {
    std::size_t end = folded.find('\t', start);
    if (end == std::string::npos) end = folded.size();
    std::string const level = folded.substr(start, end - start);
    Use find(S(kFindChild));
    int rc = find.Bind(1, current).Bind(2, level).Step();
    if (rc == SQLITE_ROW) {
      current = find.Int(0);
    } else if (rc != SQLITE_DONE) {
      return StatusOf(rc);
    } else if (!create) {
      return kProfileNotFound;
    } else {
      std::string const written = name.substr(start, end - start);
      rc = Use(S(kAddChild)).Bind(1, current).Bind(2, level).Bind(3, written).Step();
      if (rc != SQLITE_DONE) return StatusOf(rc);
      current = sqlite3_last_insert_rowid(db_);
    }
    cache_[folded.substr(0, end)] = current;
    if (end == folded.size()) break;
    start = end + 1;
  }
  *id = current;
  return kProfileOk;
}

// Removes section id when it has become empty, then each emptied ancestor.
unsigned long QSqliteProfile::Impl::Prune(sqlite3_int64 id) {
  bool removed = false;
  while (id != 0) {
    Use prune(S(kPruneSection));
    int rc = prune.Bind(1, id).Step();
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return StatusOf(rc);
    id = prune.Int(0);
    removed = true;
    if ((rc = prune.Step()) != SQLITE_DONE) return StatusOf(rc);
  }
  if (removed) cache_.clear();
  return kProfileOk;
}

unsigned long QSqliteProfile::Impl::GetValue(QString const& section, QString const& key,
                                             std::string* value, unsigned long context) {
  if (!Known(context) || section.IsEmpty()) return kProfileBadArgument;
  std::string const folded = FoldedName(section.Str());
  std::string const foldedKey = FoldedName(key.Str());
  return Read(folded, [&]() -> unsigned long {
    sqlite3_int64 id;
    unsigned long const status = Resolve(folded, section.Str(), false, &id);
    if (status != kProfileOk) return status;
    Use get(S(kGetKey));
    int const rc = get.Bind(1, id).Bind(2, foldedKey).Step();
    if (rc == SQLITE_DONE) return kProfileNotFound;
    if (rc != SQLITE_ROW) return StatusOf(rc);
    *value = get.Text(0);
    return kProfileOk;
  });
}

unsigned long QSqliteProfile::Impl::PutValue(QString const& section, QString const& key,
                                             std::string const& value, unsigned long context) {
  LeaveUnit();
  if (!Known(context) || section.IsEmpty()) return kProfileBadArgument;
  std::string const folded = FoldedName(section.Str());
  std::string const foldedKey = FoldedName(key.Str());
  return Write([&]() -> unsigned long {
    sqlite3_int64 id;
    unsigned long const status = Resolve(folded, section.Str(), true, &id);
    if (status != kProfileOk) return status;
    return StatusOf(
        Use(S(kPutKey)).Bind(1, id).Bind(2, foldedKey).Bind(3, key.Str()).Bind(4, value).Step());
  });
}

unsigned long QSqliteProfile::Impl::OpenCursor(Cursor cursor) {
  std::size_t ofContext = 0;
  auto oldest = cursors_.end();
  for (auto it = cursors_.begin(); it != cursors_.end(); ++it) {
    if (it->second.context != cursor.context) continue;
    if (oldest == cursors_.end()) oldest = it;
    ++ofContext;
  }
  if (ofContext >= kCursorsPerContext) cursors_.erase(oldest);
  if (cursors_.size() >= kCursorsPerStore) cursors_.erase(cursors_.begin());
  unsigned long const id = nextCursor_++;
  cursors_.emplace(id, std::move(cursor));
  return id;
}

// Gives the next child section or list value of listing c, and its order in
// c.last. A listing whose section has gone, or is another one now, ends.
// c.section is found here on the first call, when c is not yet registered.
unsigned long QSqliteProfile::Impl::Advance(Cursor& c, bool first, QString* out) {
  std::string found;
  sqlite3_int64 order = 0;
  sqlite3_int64 section = 0;  // the root for a listing of the top level
  unsigned long const status = Read(c.folded, [&]() -> unsigned long {
    if (c.list || !c.folded.empty()) {
      unsigned long const st = Resolve(c.folded, c.folded, false, &section);
      if (st != kProfileOk) return st == kProfileNotFound ? kProfileEndOfList : st;
    }
    if (!first && section != c.section) return kProfileEndOfList;
    Use next(S(c.list ? kNextListValue : kNextChild));
    int const rc = next.Bind(1, section).Bind(2, c.last).Step();
    if (rc == SQLITE_DONE) return kProfileEndOfList;
    if (rc != SQLITE_ROW) return StatusOf(rc);
    found = next.Text(c.list ? 1 : 0);
    order = next.Int(c.list ? 0 : 1);
    return kProfileOk;
  });
  if (status == kProfileOk) {
    c.section = section;
    c.last = order;
    *out = std::move(found);
  } else if (status == kProfileEndOfList && txn_ == Txn::kRead && unit_ == c.folded) {
    LeaveUnit();  // the listing that opened the unit is done
  }
  return status;
}

unsigned long QSqliteProfile::Impl::First(Cursor c, QString* out, unsigned long* cursor) {
  EnterUnit(c.folded);
  unsigned long const status = Advance(c, true, out);
  if (status == kProfileOk) *cursor = OpenCursor(std::move(c));
  return status;
}

unsigned long QSqliteProfile::Impl::Next(unsigned long* cursor, unsigned long context, bool list,
                                         QString* out) {
  auto const it = cursors_.find(*cursor);
  if (it == cursors_.end() || it->second.context != context || it->second.list != list) {
    return kProfileBadCursor;
  }
  unsigned long const status = Advance(it->second, false, out);
  if (status == kProfileEndOfList) cursors_.erase(it);
  return status;
}

void QSqliteProfile::Impl::DropByte(Locks& locks, off_t offset) {
  auto const it = locks.bytes.find(offset);
  if (it == locks.bytes.end() || --it->second > 0) return;
  locks.bytes.erase(it);
  struct flock unlock = {};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  unlock.l_start = offset;
  unlock.l_len = 1;
  fcntl(locks.fd, F_OFD_SETLK, &unlock);
}

// The writes are committed or gone: locks released meanwhile are let go.
void QSqliteProfile::Impl::ReleasePending() {
  std::vector<std::uint32_t> idle;
  for (auto& entry : locks_) {
    Locks& locks = entry.second;
    for (off_t const offset : locks.pending) DropByte(locks, offset);
    locks.pending.clear();
    if (locks.held.empty()) idle.push_back(entry.first);
  }
  for (std::uint32_t const context : idle) Forget(context);
}

// Closes the lock file description of a context that holds nothing.
void QSqliteProfile::Impl::Forget(std::uint32_t context) {
  auto const it = locks_.find(context);
  if (it == locks_.end() || !it->second.held.empty() || !it->second.pending.empty()) return;
  if (it->second.fd >= 0) close(it->second.fd);
  locks_.erase(it);
}

// ---------------------------------------------------------------------------

namespace {

std::string Describe(sqlite3* db, int rc) {
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int const err = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (err != 0) text += std::string(" (") + std::strerror(err) + ")";
  return text;
}

// Runs one statement of the opening; the first row's first column goes to
// *first when asked.
int RunOnce(sqlite3* db, char const* sql, sqlite3_int64* first = nullptr,
            std::string* firstText = nullptr) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    if (first != nullptr) *first = sqlite3_column_int64(stmt, 0);
    if (firstText != nullptr) {
      auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(stmt, 0));
      *firstText = text != nullptr ? text : "";
    }
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

std::unique_ptr<QSqliteProfile> QSqliteProfile::Open(std::string const& path,
                                                     QSqliteOptions const& options,
                                                     std::string* error) {
  std::string ignored;
  std::string& reason = error != nullptr ? *error : ignored;
  auto attempt = [&]() -> std::unique_ptr<QSqliteProfile> {
    if (path.empty()) {
      reason = "no profile file named";
      return nullptr;
    }
    struct stat before;
    if (stat(path.c_str(), &before) == 0 && S_ISDIR(before.st_mode)) {
      reason = path + " is a directory, not a profile";
      return nullptr;
    }

    auto impl = std::make_unique<Impl>();
    // A file that this call created stays, empty: another process may be
    // making a profile of it at this very moment.
    auto fail = [&](std::string text) -> std::unique_ptr<QSqliteProfile> {
      for (sqlite3_stmt*& stmt : impl->stmts_) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
      }
      sqlite3_close_v2(impl->db_);
      impl->db_ = nullptr;
      reason = path + ": " + text;
      return nullptr;
    };

    int rc =
        sqlite3_open_v2(path.c_str(), &impl->db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      return fail("cannot open or create the profile: " + Describe(impl->db_, rc));
    }
    sqlite3* const db = impl->db_;
    sqlite3_extended_result_codes(db, 1);
    if (sqlite3_db_readonly(db, "main") == 1) {
      return fail("the profile is read-only: kjobs needs to write it");
    }
    sqlite3_busy_timeout(db, options.busyTimeoutMs > 0 ? options.busyTimeoutMs : 0);

    // What the file holds: a profile of ours, nothing yet, or something else.
    sqlite3_int64 applicationId = 0, version = 0, objects = 0;
    rc = RunOnce(db, "PRAGMA application_id", &applicationId);
    if (rc == SQLITE_OK) rc = RunOnce(db, "PRAGMA user_version", &version);
    if (rc == SQLITE_OK) rc = RunOnce(db, "SELECT count(*) FROM sqlite_schema", &objects);
    if ((rc & 0xff) == SQLITE_NOTADB) return fail("the file is not a profile (not a database)");
    if (rc != SQLITE_OK) return fail("cannot read the profile: " + Describe(db, rc));
    bool const fresh = applicationId == 0 && version == 0 && objects == 0;
    if (!fresh && applicationId != kApplicationId) {
      return fail("the file is a database, but not a kjobs profile");
    }
    if (version > kSchemaVersion) {
      return fail("the profile was written by a newer kjobs (layout " + std::to_string(version) +
                  ", this one reads up to " + std::to_string(kSchemaVersion) + ")");
    }

    if (fresh) RunOnce(db, "PRAGMA page_size = 4096");  // effective only on an empty file
    std::string mode;
    rc = RunOnce(db, "PRAGMA journal_mode = WAL", nullptr, &mode);
    if (rc != SQLITE_OK) return fail("cannot switch to write-ahead logging: " + Describe(db, rc));
    if (mode != "wal") return fail("the file system does not allow write-ahead logging");
    rc = RunOnce(
        db, options.durable != 0 ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
    if (rc == SQLITE_OK) rc = RunOnce(db, "PRAGMA foreign_keys = ON");
    if (rc == SQLITE_OK && options.maxPageCount != 0) {
      // A number of our own, never a text from outside.
      rc = RunOnce(db, ("PRAGMA max_page_count = " + std::to_string(options.maxPageCount)).c_str());
    }
    if (rc != SQLITE_OK) return fail("cannot set up the connection: " + Describe(db, rc));

    if (fresh) {
      // Two processes may create the file at once: the second finds the work done.
      rc = RunOnce(db, "BEGIN IMMEDIATE");
      if (rc == SQLITE_OK) rc = RunOnce(db, "PRAGMA application_id", &applicationId);
      if (rc == SQLITE_OK && applicationId == 0)
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) rc = RunOnce(db, "COMMIT");
      if (rc != SQLITE_OK) {
        std::string const text = Describe(db, rc);
        if (!sqlite3_get_autocommit(db)) RunOnce(db, "ROLLBACK");
        return fail("cannot create the profile's tables: " + text);
      }
    }

    for (int i = 0; i < kSqlCount; ++i) {
      rc = sqlite3_prepare_v3(db, kSqlText[i], -1, SQLITE_PREPARE_PERSISTENT, &impl->stmts_[i],
                              nullptr);
      if (rc != SQLITE_OK) return fail("the profile's tables are damaged: " + Describe(db, rc));
    }

    // The lock file takes the database's permissions, so that whoever may
    // write the profile may lock its sections.
    struct stat now;
    if (stat(path.c_str(), &now) == 0) impl->lockMode_ = now.st_mode & 0666;
    // Beside the database under its full name, so that a host that changes
    // its working directory still locks the same file.
    char const* const full = sqlite3_db_filename(db, "main");
    impl->lockPath_ = std::string(full != nullptr && *full != '\0' ? full : path.c_str()) + "-lock";
    int const fd = open(impl->lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, impl->lockMode_);
    if (fd < 0) {
      return fail("cannot open the lock file " + impl->lockPath_ + ": " + std::strerror(errno));
    }
    close(fd);
    impl->ResampleStamp();
    return std::unique_ptr<QSqliteProfile>(new QSqliteProfile(std::move(impl)));
  };
  try {
    return attempt();
  } catch (std::bad_alloc const&) {
  } catch (std::length_error const&) {
  }
  reason = "out of memory";  // short enough to need no allocation
  return nullptr;
}

QSqliteProfile::QSqliteProfile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

QSqliteProfile::~QSqliteProfile() = default;

unsigned long QSqliteProfile::Flush() {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    s.LeaveUnit();
    if (s.poisoned_) {
      s.poisoned_ = false;
      return kProfileRolledBack;
    }
    if (s.txn_ != Impl::Txn::kWrite) return kProfileOk;
    int const rc = Use(s.S(kCommit)).Step();
    if (rc != SQLITE_DONE) {
      unsigned long const status = StatusOf(rc);
      s.Poison(status);
      s.poisoned_ = false;  // this Flush ends the batch
      return status;
    }
    s.EndWrite();
    return kProfileOk;
  });
}

unsigned long QSqliteProfile::GetContext(unsigned long* context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    s.LeaveUnit();
    if (context == nullptr) return kProfileBadArgument;
    if (s.nextContext_ == UINT32_MAX) return kProfileNoResources;
    *context = s.nextContext_++;
    return kProfileOk;
  });
}

unsigned long QSqliteProfile::LockSection(QString const& section, unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    s.LeaveUnit();
    if (!s.Known(context) || section.IsEmpty()) return kProfileBadArgument;
    std::string const folded = FoldedName(section.Str());
    auto const ctx = static_cast<std::uint32_t>(context);
    Impl::Locks& mine = s.locks_[ctx];
    if (mine.held.count(folded) != 0) return kProfileOk;
    off_t const offset = SectionLockOffset(folded);
    // This context released the byte and keeps it until the commit: it takes
    // that hold back, so that the byte is never counted twice for one holder
    // and a later release can still hand it over.
    auto const own = std::find(mine.pending.begin(), mine.pending.end(), offset);
    if (own != mine.pending.end()) {
      mine.pending.erase(own);
      mine.held.emplace(folded, offset);
      return kProfileOk;
    }
    // Another context of this store that released the byte but keeps it until
    // the commit hands it over: this connection sees those writes already.
    std::vector<std::uint32_t> handedOver;
    for (auto& entry : s.locks_) {
      Impl::Locks& other = entry.second;
      if (entry.first == ctx) continue;
      for (auto it = other.pending.begin(); it != other.pending.end(); ++it) {
        if (*it == offset) {
          other.pending.erase(it);
          s.DropByte(other, offset);
          handedOver.push_back(entry.first);
          break;
        }
      }
    }
    for (std::uint32_t const other : handedOver) s.Forget(other);
    if (mine.bytes.count(offset) == 0) {
      if (mine.fd < 0)
        mine.fd = open(s.lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, s.lockMode_);
      if (mine.fd < 0) {
        s.Forget(ctx);
        return errno == EMFILE || errno == ENFILE ? kProfileNoResources : kProfileIoError;
      }
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = offset;
      lock.l_len = 1;
      if (fcntl(mine.fd, F_OFD_SETLK, &lock) != 0) {
        int const err = errno;
        s.Forget(ctx);
        return err == EAGAIN || err == EACCES ? kProfileLocked : kProfileIoError;
      }
    }
    ++mine.bytes[offset];
    mine.held.emplace(folded, offset);
    return kProfileOk;
  });
}

unsigned long QSqliteProfile::UnlockSection(QString const& section, QProfileTime* stamp,
                                            unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    s.LeaveUnit();
    if (!s.Known(context) || section.IsEmpty()) return kProfileBadArgument;
    auto const ctx = static_cast<std::uint32_t>(context);
    auto const mine = s.locks_.find(ctx);
    if (mine == s.locks_.end()) return kProfileNotLocked;
    auto const held = mine->second.held.find(FoldedName(section.Str()));
    if (held == mine->second.held.end()) return kProfileNotLocked;
    off_t const offset = held->second;
    mine->second.held.erase(held);
    if (s.txn_ == Impl::Txn::kWrite) {
      mine->second.pending.push_back(offset);
    } else {
      s.DropByte(mine->second, offset);
      s.Forget(ctx);
    }
    if (stamp != nullptr) stamp->secondsSinceEpoch = static_cast<long long>(std::time(nullptr));
    return kProfileOk;
  });
}

unsigned long QSqliteProfile::SectionExists(QString const& section, int* exists,
                                            unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.Known(context) || section.IsEmpty() || exists == nullptr) {
      s.LeaveUnit();
      return kProfileBadArgument;
    }
    std::string const folded = FoldedName(section.Str());
    // The first read of a unit, a session or a schedule being loaded: it
    // starts a read transaction of its own.
    if (s.txn_ == Impl::Txn::kRead) s.LeaveUnit();
    s.EnterUnit(folded);
    bool found = false;
    unsigned long const status = s.Read(folded, [&]() -> unsigned long {
      sqlite3_int64 id;
      unsigned long const st = s.Resolve(folded, section.Str(), false, &id);
      found = st == kProfileOk;
      return st == kProfileNotFound ? kProfileOk : st;
    });
    if (status == kProfileOk) *exists = found ? 1 : 0;
    return status;
  });
}

unsigned long QSqliteProfile::PutString(QString const& section, QString const& key,
                                        QString const& value, unsigned long context) {
  return impl_->Guarded(
      [&]() -> unsigned long { return impl_->PutValue(section, key, value.Str(), context); });
}

unsigned long QSqliteProfile::GetString(QString const& section, QString const& key, QString* value,
                                        unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    if (value == nullptr) return kProfileBadArgument;
    std::string text;
    unsigned long const status = impl_->GetValue(section, key, &text, context);
    if (status == kProfileOk) *value = std::move(text);
    return status;
  });
}

unsigned long QSqliteProfile::PutLong(QString const& section, QString const& key, long value,
                                      unsigned int radix, unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    if (!IsStoredRadix(radix)) {
      impl_->LeaveUnit();
      return kProfileBadArgument;
    }
    return impl_->PutValue(section, key, StoredNumberText(value, radix), context);
  });
}

unsigned long QSqliteProfile::GetLong(QString const& section, QString const& key, long* value,
                                      unsigned int radix, unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    if (value == nullptr || !IsStoredRadix(radix)) return kProfileBadArgument;
    std::string text;
    unsigned long const status = impl_->GetValue(section, key, &text, context);
    if (status != kProfileOk) return status;
    long number;
    if (!ParseStoredNumber(text, radix, &number)) return kProfileBadValue;
    *value = number;
    return kProfileOk;
  });
}

unsigned long QSqliteProfile::GetUShort(QString const& section, QString const& key,
                                        unsigned short* value, unsigned int radix,
                                        unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    if (value == nullptr || !IsStoredRadix(radix)) return kProfileBadArgument;
    std::string text;
    unsigned long const status = impl_->GetValue(section, key, &text, context);
    if (status != kProfileOk) return status;
    long number;
    if (!ParseStoredNumber(text, radix, &number)) return kProfileBadValue;
    return StoredNumberToUShort(number, value);
  });
}

unsigned long QSqliteProfile::GetBool(QString const& section, QString const& key, int* value,
                                      unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    if (value == nullptr) return kProfileBadArgument;
    std::string text;
    unsigned long const status = impl_->GetValue(section, key, &text, context);
    if (status != kProfileOk) return status;
    long number;
    if (!ParseStoredNumber(text, 10, &number)) return kProfileBadValue;
    *value = number != 0 ? 1 : 0;
    return kProfileOk;
  });
}

unsigned long QSqliteProfile::GetFirstSection(QString const& prefix, QString* name,
                                              unsigned long* cursor, unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.Known(context) || name == nullptr || cursor == nullptr) {
      s.LeaveUnit();
      return kProfileBadArgument;
    }
    return s.First({static_cast<std::uint32_t>(context), false, 0, 0, FoldedName(prefix.Str())},
                   name, cursor);
  });
}

unsigned long QSqliteProfile::GetNextSection(QString* name, unsigned long* cursor,
                                             unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.Known(context) || name == nullptr || cursor == nullptr) return kProfileBadArgument;
    return s.Next(cursor, context, false, name);
  });
}

unsigned long QSqliteProfile::PutFirstListValue(QString const& section, QString const& value,
                                                unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    s.LeaveUnit();
    if (!s.Known(context) || section.IsEmpty()) return kProfileBadArgument;
    std::string const folded = FoldedName(section.Str());
    return s.Write([&]() -> unsigned long {
      sqlite3_int64 id;
      unsigned long const status = s.Resolve(folded, section.Str(), true, &id);
      if (status != kProfileOk) return status;
      int rc = Use(s.S(kClearList)).Bind(1, id).Step();
      if (rc == SQLITE_DONE) rc = Use(s.S(kAppendList)).Bind(1, id).Bind(2, value.Str()).Step();
      return StatusOf(rc);
    });
  });
}

unsigned long QSqliteProfile::PutNextListValue(QString const& section, QString const& value,
                                               unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    s.LeaveUnit();
    if (!s.Known(context) || section.IsEmpty()) return kProfileBadArgument;
    std::string const folded = FoldedName(section.Str());
    return s.Write([&]() -> unsigned long {
      sqlite3_int64 id;
      unsigned long const status = s.Resolve(folded, section.Str(), true, &id);
      if (status != kProfileOk) return status;
      return StatusOf(Use(s.S(kAppendList)).Bind(1, id).Bind(2, value.Str()).Step());
    });
  });
}

unsigned long QSqliteProfile::GetFirstListValue(QString const& section, QString* value,
                                                unsigned long* cursor, unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.Known(context) || section.IsEmpty() || value == nullptr || cursor == nullptr) {
      s.LeaveUnit();
      return kProfileBadArgument;
    }
    return s.First({static_cast<std::uint32_t>(context), true, 0, 0, FoldedName(section.Str())},
                   value, cursor);
  });
}

unsigned long QSqliteProfile::GetNextListValue(QString* value, unsigned long* cursor,
                                               unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    if (!s.Known(context) || value == nullptr || cursor == nullptr) return kProfileBadArgument;
    return s.Next(cursor, context, true, value);
  });
}

unsigned long QSqliteProfile::DeleteSection(QString const& section, unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    s.LeaveUnit();
    if (!s.Known(context) || section.IsEmpty()) return kProfileBadArgument;
    std::string const folded = FoldedName(section.Str());
    return s.Write([&]() -> unsigned long {
      sqlite3_int64 id;
      unsigned long const status = s.Resolve(folded, section.Str(), false, &id);
      if (status != kProfileOk) return status;
      Use remove(s.S(kDeleteSection));
      int rc = remove.Bind(1, id).Step();
      if (rc != SQLITE_ROW) return StatusOf(rc);
      sqlite3_int64 const parent = remove.Int(0);
      if ((rc = remove.Step()) != SQLITE_DONE) return StatusOf(rc);
      s.cache_.clear();
      return s.Prune(parent);
    });
  });
}

unsigned long QSqliteProfile::RenameSection(QString const& oldSection, QString const& newSection,
                                            unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    s.LeaveUnit();
    if (!s.Known(context) || oldSection.IsEmpty() || newSection.IsEmpty()) {
      return kProfileBadArgument;
    }
    std::string const from = FoldedName(oldSection.Str());
    std::string const to = FoldedName(newSection.Str());
    std::string const& toName = newSection.Str();
    return s.Write([&]() -> unsigned long {
      sqlite3_int64 id;
      unsigned long status = s.Resolve(from, oldSection.Str(), false, &id);
      if (status != kProfileOk) return status;
      std::size_t const tab = to.rfind('\t');
      std::size_t const level = tab == std::string::npos ? 0 : tab + 1;
      if (to == from) {
        // The same section: only the case of its own level as stored changes.
        int const rc = Use(s.S(kSetName)).Bind(1, id).Bind(2, toName.substr(level)).Step();
        return StatusOf(rc);
      }
      if (Within(to, from)) return kProfileBadArgument;  // into itself
      sqlite3_int64 existing;
      status = s.Resolve(to, toName, false, &existing);
      if (status == kProfileOk) return kProfileExists;
      if (status != kProfileNotFound) return status;
      sqlite3_int64 parent = 0;
      if (tab != std::string::npos) {
        status = s.Resolve(to.substr(0, tab), toName.substr(0, tab), true, &parent);
        if (status != kProfileOk) return status;
      }
      std::size_t const oldTab = from.rfind('\t');
      sqlite3_int64 seq;
      {
        Use reserve(s.S(kReserveSeq));
        int rc = reserve.Step();
        if (rc != SQLITE_ROW) return StatusOf(rc);
        seq = reserve.Int(0);
        if ((rc = reserve.Step()) != SQLITE_DONE) return StatusOf(rc);
      }
      int const rc = Use(s.S(kMoveSection))
                         .Bind(1, id)
                         .Bind(2, parent)
                         .Bind(3, to.substr(level))
                         .Bind(4, toName.substr(level))
                         .Bind(5, seq)
                         .Step();
      if (rc != SQLITE_DONE) return StatusOf(rc);
      s.cache_.clear();
      if (oldTab == std::string::npos) return kProfileOk;
      sqlite3_int64 oldParent;
      status =
          s.Resolve(from.substr(0, oldTab), oldSection.Str().substr(0, oldTab), false, &oldParent);
      if (status == kProfileNotFound) return kProfileOk;
      return status == kProfileOk ? s.Prune(oldParent) : status;
    });
  });
}

unsigned long QSqliteProfile::DeleteKey(QString const& section, QString const& key,
                                        unsigned long context) {
  return impl_->Guarded([&]() -> unsigned long {
    Impl& s = *impl_;
    s.LeaveUnit();
    if (!s.Known(context) || section.IsEmpty()) return kProfileBadArgument;
    std::string const folded = FoldedName(section.Str());
    std::string const foldedKey = FoldedName(key.Str());
    return s.Write([&]() -> unsigned long {
      sqlite3_int64 id;
      unsigned long const status = s.Resolve(folded, section.Str(), false, &id);
      if (status != kProfileOk) return status;
      int const rc = Use(s.S(kDeleteKey)).Bind(1, id).Bind(2, foldedKey).Step();
      if (rc != SQLITE_DONE) return StatusOf(rc);
      if (sqlite3_changes(s.db_) == 0) return kProfileNotFound;
      return s.Prune(id);
    });
  });
}
