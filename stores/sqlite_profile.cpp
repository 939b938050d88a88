// The SQLite profile store: its operations on the layout of
// sqlite_statements_internal.h, and Open.
//
// Map: the statements and the layout (sqlite_statements.*), the write
// batches, read units and section-id cache (sqlite_transactions.*), the
// section lock file (sqlite_lock_file.*); the contexts, lock tables,
// argument checks and typed reads are the shared core's
// (store_core_internal.h). A lock released while writes are pending keeps
// its byte until they are committed or rolled back, so that another process
// that takes the lock next reads what was written under it.
#include "stores/sqlite_profile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "stores/sqlite_lock_file_internal.h"
#include "stores/sqlite_statements_internal.h"
#include "stores/sqlite_transactions_internal.h"
#include "stores/store_core_internal.h"
#include "stores/store_text_internal.h"

using kjobs::FoldedName;
using kjobs::detail::kSqlCount;
using kjobs::detail::SqliteLockFile;
using kjobs::detail::SqliteStatements;
using kjobs::detail::SqliteTransactions;
using kjobs::detail::StatusOfSqlite;
using kjobs::detail::Use;
using kjobs::detail::WithinSection;

namespace {

// An open listing of child sections or of list values, kept by the core
// with its cursor.
struct Cursor : kjobs::detail::StoreCore::Listing {
  bool list = false;          // a value list, else child sections
  sqlite3_int64 section = 0;  // whose children or values
  sqlite3_int64 last = 0;     // seq or pos of the last one given
  std::string folded;         // the section's folded name
  std::string given;          // the item given last

  void Restart(bool isList, std::string const& name) {
    list = isList;
    section = 0;
    last = 0;
    folded = FoldedName(name);
  }
};

}  // namespace

struct KJOBS_NO_EXPORT QSqliteProfile::Impl : kjobs::detail::StoreCore {
  // db is owned from here on; stmts are prepared on it by Open.
  Impl(sqlite3* connection, std::string lockPath, mode_t lockMode, bool readOnlyOpen)
      : db(connection),
        readOnly(readOnlyOpen),
        txn(connection, stmts, [this]() KJOBS_REQUIRES(mu_) { WritesEnded(); }),
        lockFile(std::move(lockPath), lockMode) {}

  ~Impl() override {
    // As at Flush: nothing is committed under locks that keep nobody out.
    if (txn.writing() && !lockFile.Verify()) txn.Refuse(kProfileLockFileReplaced);
    txn.Close();
    stmts.Finalize();
    sqlite3_close_v2(db);
  }

  sqlite3* const db;
  bool const readOnly;     // opened for reading only: no writes, no locks
  SqliteStatements stmts;  // prepared before the store is shared, then only read
  SqliteTransactions txn KJOBS_GUARDED_BY(mu_);
  SqliteLockFile lockFile KJOBS_GUARDED_BY(mu_);
  std::string text KJOBS_GUARDED_BY(mu_);  // what DoGetText read last

  sqlite3_stmt* S(kjobs::detail::Sql sql) const { return stmts[sql]; }

  // --- Sections ------------------------------------------------------------

  // The id of the section of that folded name (name: the same as written);
  // with create, the missing levels are added. kProfileNotFound without.
  unsigned long Resolve(std::string const& folded, std::string const& name, bool create,
                        sqlite3_int64* id) KJOBS_REQUIRES(mu_) {
    auto& cache = txn.ids;
    std::int64_t known = 0;
    if (cache.Find(folded, &known)) {
      *id = known;
      return kProfileOk;
    }
    // Start below the deepest cached ancestor.
    sqlite3_int64 current = 0;
    std::size_t start = 0;
    for (std::size_t tab = folded.rfind('\t'); tab != std::string::npos;
         tab = tab == 0 ? std::string::npos : folded.rfind('\t', tab - 1)) {
      if (cache.Find(folded.substr(0, tab), &known)) {
        current = known;
        start = tab + 1;
        break;
      }
    }
    while (true) {
      std::size_t end = folded.find('\t', start);
      if (end == std::string::npos) end = folded.size();
      std::string const level = folded.substr(start, end - start);
      int rc = FindChild(current, level, &current);
      if (rc == SQLITE_DONE) {
        if (!create) return kProfileNotFound;
        std::string const written = name.substr(start, end - start);
        rc = Use(S(kjobs::detail::kAddChild)).Bind(1, current).Bind(2, level).Bind(3, written).Step();
        if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
        current = sqlite3_last_insert_rowid(db);
        txn.batch.created.insert(current);
      } else if (rc != SQLITE_ROW) {
        return StatusOfSqlite(rc);
      }
      cache.Put(folded.substr(0, end), current);
      if (end == folded.size()) break;
      start = end + 1;
    }
    *id = current;
    return kProfileOk;
  }

  // SQLITE_ROW with *id set to the child of parent called level (folded),
  // SQLITE_DONE when there is none, else the failure.
  int FindChild(sqlite3_int64 parent, std::string const& level, sqlite3_int64* id)
      KJOBS_REQUIRES(mu_) {
    Use find(S(kjobs::detail::kFindChild));
    int const rc = find.Bind(1, parent).Bind(2, level).Step();
    if (rc == SQLITE_ROW) *id = find.Int(0);
    return rc;
  }

  // Removes section id when it has become empty, then each emptied ancestor.
  unsigned long Prune(sqlite3_int64 id) KJOBS_REQUIRES(mu_) {
    bool removed = false;
    while (id != 0) {
      Use prune(S(kjobs::detail::kPruneSection));
      int rc = prune.Bind(1, id).Step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
      id = prune.Int(0);
      removed = true;
      if ((rc = prune.Step()) != SQLITE_DONE) return StatusOfSqlite(rc);
    }
    if (removed) txn.ids.Clear();
    return kProfileOk;
  }

  // Runs write(id) in the batch on the id of section; with create, its
  // missing levels are added first.
  template <class F>
  unsigned long WriteTo(std::string const& section, bool create, F&& write) KJOBS_REQUIRES(mu_) {
    std::string const folded = FoldedName(section);
    return txn.Write([&]() KJOBS_REQUIRES(mu_) -> unsigned long {
      sqlite3_int64 id;
      unsigned long const status = Resolve(folded, section, create, &id);
      if (status != kProfileOk) return status;
      return write(id);
    });
  }

  // Deletes everything below section id and its keys and list values, set
  // by set, and leaves its own row: SQLITE_DONE, else the first failure.
  int DeleteBelow(sqlite3_int64 id) KJOBS_REQUIRES(mu_) {
    namespace d = kjobs::detail;
    int rc = Use(S(d::kCollectSubtree)).Bind(1, id).Step();
    if (rc == SQLITE_DONE) rc = Use(S(d::kDeleteCollectedKeys)).Step();
    if (rc == SQLITE_DONE) rc = Use(S(d::kDeleteCollectedLists)).Step();
    if (rc == SQLITE_DONE) rc = Use(S(d::kDeleteCollectedBelow)).Bind(1, id).Step();
    int const forgot = Use(S(d::kForgetCollected)).Step();
    return rc == SQLITE_DONE ? forgot : rc;
  }

  // --- Listings --------------------------------------------------------------

  // Gives the next child section or list value of listing c in *out (c's
  // own text), and its order in c.last. A listing whose section has gone,
  // or is another one now, ends. c.section is found here on the first call.
  unsigned long Advance(Cursor& c, bool first, std::string_view* out) KJOBS_REQUIRES(mu_) {
    sqlite3_int64 order = 0;
    sqlite3_int64 section = 0;  // the root for a listing of the top level
    unsigned long const status = txn.Read(c.folded, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
      if (c.list || !c.folded.empty()) {
        unsigned long const st = Resolve(c.folded, c.folded, false, &section);
        if (st != kProfileOk) return st == kProfileNotFound ? kProfileEndOfList : st;
      }
      if (!first && section != c.section) return kProfileEndOfList;
      Use next(S(c.list ? kjobs::detail::kNextListValue : kjobs::detail::kNextChild));
      int const rc = next.Bind(1, section).Bind(2, c.last).Step();
      if (rc == SQLITE_DONE) return kProfileEndOfList;
      if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
      next.TextInto(c.list ? 1 : 0, &c.given);
      order = next.Int(c.list ? 0 : 1);
      return kProfileOk;
    });
    if (status == kProfileOk) {
      c.section = section;
      c.last = order;
      *out = c.given;
    } else if (status == kProfileEndOfList && txn.InUnitOf(c.folded)) {
      txn.LeaveUnit();  // the listing that opened the unit is done
    }
    return status;
  }

  unsigned long First(bool list, std::string const& section, Listing* listing,
                      std::string_view* out) KJOBS_REQUIRES(mu_) {
    auto& c = static_cast<Cursor&>(*listing);
    c.Restart(list, section);
    txn.EnterUnit(c.folded);
    return Advance(c, true, out);
  }

  // --- The hooks of the core -------------------------------------------------

  void BeginCall(bool read) override KJOBS_REQUIRES(mu_) {
    if (!read) txn.LeaveUnit();
  }

  // The batch cannot be finished: it is lost.
  void OnNoResources() override KJOBS_REQUIRES(mu_) {
    if (txn.writing()) txn.Poison(kProfileNoResources);
  }

  // The batch holds the file's write lock: nobody commits between the check
  // of the lock file and the commit.
  unsigned long DoFlush() override KJOBS_REQUIRES(mu_) {
    if (txn.writing() && !lockFile.Verify()) return txn.Refuse(kProfileLockFileReplaced);
    return txn.Commit();
  }

  unsigned long DoSectionExists(std::string const& section, bool* exists) override
      KJOBS_REQUIRES(mu_) {
    std::string const folded = FoldedName(section);
    // The first read of a unit, a session or a schedule being loaded: it
    // starts a read transaction of its own.
    txn.StartUnit(folded);
    return txn.Read(folded, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
      sqlite3_int64 id;
      unsigned long const st = Resolve(folded, section, false, &id);
      *exists = st == kProfileOk;
      return st == kProfileNotFound ? kProfileOk : st;
    });
  }

  unsigned long DoGetText(std::string const& section, std::string const& key,
                          std::string_view* out) override KJOBS_REQUIRES(mu_) {
    std::string const folded = FoldedName(section);
    std::string const foldedKey = FoldedName(key);
    unsigned long const status = txn.Read(folded, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
      sqlite3_int64 id;
      unsigned long const st = Resolve(folded, section, false, &id);
      if (st != kProfileOk) return st;
      Use get(S(kjobs::detail::kGetKey));
      int const rc = get.Bind(1, id).Bind(2, foldedKey).Step();
      if (rc == SQLITE_DONE) return kProfileNotFound;
      if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
      get.TextInto(0, &text);
      return kProfileOk;
    });
    if (status == kProfileOk) *out = text;
    return status;
  }

  unsigned long DoPutText(std::string const& section, std::string const& key,
                          std::string const& value, unsigned long) override KJOBS_REQUIRES(mu_) {
    std::string const foldedKey = FoldedName(key);
    return WriteTo(section, true, [&](sqlite3_int64 id) KJOBS_REQUIRES(mu_) {
      if (txn.batch.created.count(id) != 0) txn.batch.keysPut.insert(id);
      return StatusOfSqlite(Use(S(kjobs::detail::kPutKey))
                                .Bind(1, id)
                                .Bind(2, foldedKey)
                                .Bind(3, key)
                                .Bind(4, value)
                                .Step());
    });
  }

  unsigned long DoPutListValue(std::string const& section, std::string const& value, bool first,
                               unsigned long) override KJOBS_REQUIRES(mu_) {
    return WriteTo(section, true, [&](sqlite3_int64 id) KJOBS_REQUIRES(mu_) -> unsigned long {
      auto& lastPos = txn.batch.lastPos;
      auto const known = lastPos.find(id);
      bool const made = txn.batch.created.count(id) != 0;
      sqlite3_int64 pos = 0;  // of the value before this one
      if (first) {
        // A section made in this batch, no list of it written yet: nothing to clear.
        if (known != lastPos.end() || !made) {
          int const rc = Use(S(kjobs::detail::kClearList)).Bind(1, id).Step();
          if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
        }
      } else if (known != lastPos.end()) {
        pos = known->second;
      } else if (!made) {
        Use last(S(kjobs::detail::kLastListPos));
        int const rc = last.Bind(1, id).Step();
        if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
        pos = last.Int(0);
      }
      int const rc =
          Use(S(kjobs::detail::kAppendListAt)).Bind(1, id).Bind(2, pos + 1).Bind(3, value).Step();
      if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
      lastPos[id] = pos + 1;
      return kProfileOk;
    });
  }

  std::unique_ptr<Listing> NewListing() override KJOBS_REQUIRES(mu_) {
    return std::make_unique<Cursor>();
  }

  unsigned long DoFirstSection(std::string const& prefix, Listing* state,
                               std::string_view* first) override KJOBS_REQUIRES(mu_) {
    return First(false, prefix, state, first);
  }

  unsigned long DoNextSection(Listing* state, std::string_view* next) override
      KJOBS_REQUIRES(mu_) {
    return Advance(static_cast<Cursor&>(*state), false, next);
  }

  unsigned long DoFirstListValue(std::string const& section, Listing* state,
                                 std::string_view* first) override KJOBS_REQUIRES(mu_) {
    return First(true, section, state, first);
  }

  unsigned long DoNextListValue(Listing* state, std::string_view* next) override
      KJOBS_REQUIRES(mu_) {
    return Advance(static_cast<Cursor&>(*state), false, next);
  }

  unsigned long DoDeleteSection(std::string const& section, unsigned long) override
      KJOBS_REQUIRES(mu_) {
    return WriteTo(section, false, [&](sqlite3_int64 id) KJOBS_REQUIRES(mu_) -> unsigned long {
      int rc = DeleteBelow(id);
      if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
      Use remove(S(kjobs::detail::kDeleteSection));
      rc = remove.Bind(1, id).Step();
      if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
      sqlite3_int64 const parent = remove.Int(0);
      if ((rc = remove.Step()) != SQLITE_DONE) return StatusOfSqlite(rc);
      txn.ids.Clear();
      return Prune(parent);
    });
  }

  unsigned long DoRenameSection(std::string const& fromName, std::string const& toName,
                                unsigned long) override KJOBS_REQUIRES(mu_) {
    std::string const from = FoldedName(fromName);
    std::string const to = FoldedName(toName);
    return txn.Write([&]() KJOBS_REQUIRES(mu_) -> unsigned long {
      sqlite3_int64 id;
      unsigned long status = Resolve(from, fromName, false, &id);
      if (status != kProfileOk) return status;
      std::size_t const tab = to.rfind('\t');
      std::size_t const level = tab == std::string::npos ? 0 : tab + 1;
      if (to == from) {
        // The same section: only the case of its own level as stored changes.
        return StatusOfSqlite(
            Use(S(kjobs::detail::kSetName)).Bind(1, id).Bind(2, toName.substr(level)).Step());
      }
      if (WithinSection(to, from)) return kProfileBadArgument;  // into itself
      sqlite3_int64 existing;
      status = Resolve(to, toName, false, &existing);
      if (status == kProfileOk) return kProfileExists;
      if (status != kProfileNotFound) return status;
      sqlite3_int64 parent = 0;
      if (tab != std::string::npos) {
        status = Resolve(to.substr(0, tab), toName.substr(0, tab), true, &parent);
        if (status != kProfileOk) return status;
      }
      std::size_t const oldTab = from.rfind('\t');
      sqlite3_int64 seq;
      {
        Use reserve(S(kjobs::detail::kReserveSeq));
        int rc = reserve.Step();
        if (rc != SQLITE_ROW) return StatusOfSqlite(rc);
        seq = reserve.Int(0);
        if ((rc = reserve.Step()) != SQLITE_DONE) return StatusOfSqlite(rc);
      }
      int const rc = Use(S(kjobs::detail::kMoveSection))
                         .Bind(1, id)
                         .Bind(2, parent)
                         .Bind(3, to.substr(level))
                         .Bind(4, toName.substr(level))
                         .Bind(5, seq)
                         .Step();
      if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
      txn.ids.Clear();
      if (oldTab == std::string::npos) return kProfileOk;
      sqlite3_int64 oldParent;
      status = Resolve(from.substr(0, oldTab), fromName.substr(0, oldTab), false, &oldParent);
      if (status == kProfileNotFound) return kProfileOk;
      return status == kProfileOk ? Prune(oldParent) : status;
    });
  }

  unsigned long DoDeleteKey(std::string const& section, std::string const& key,
                            unsigned long) override KJOBS_REQUIRES(mu_) {
    std::string const foldedKey = FoldedName(key);
    return WriteTo(section, false, [&](sqlite3_int64 id) KJOBS_REQUIRES(mu_) -> unsigned long {
      // A section made in this batch holds only the keys the batch gave it.
      if (txn.batch.created.count(id) != 0 && txn.batch.keysPut.count(id) == 0) {
        return kProfileNotFound;
      }
      int const rc = Use(S(kjobs::detail::kDeleteKey)).Bind(1, id).Bind(2, foldedKey).Step();
      if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
      if (sqlite3_changes(db) == 0) return kProfileNotFound;
      return Prune(id);
    });
  }

  unsigned long AcquireLock(std::string const& folded, unsigned long context) override
      KJOBS_REQUIRES(mu_) {
    // A store that may not lock still tells a held lock from a free one.
    if (readOnly) return lockFile.Held(folded) ? kProfileLocked : kProfileReadOnly;
    return lockFile.Lock(context, folded);
  }

  void ReleaseLock(std::string const& folded, unsigned long context) override
      KJOBS_REQUIRES(mu_) {
    lockFile.Unlock(context, folded);
  }

  // The byte stays locked while it changes hands: unlocked and locked again,
  // another process could take the section before the pending writes commit.
  unsigned long HandOverLock(std::string const& folded, unsigned long from,
                             unsigned long context) override KJOBS_REQUIRES(mu_) {
    return lockFile.HandOver(from, context, folded);
  }

  bool WritesPending() override KJOBS_REQUIRES(mu_) { return txn.writing(); }

  // Called by Open before the store is shared: whether the lock file can
  // be used (a store opened for reading locks nothing).
  bool Start(std::string* error) KJOBS_EXCLUDES(mu_) {
    kjobs::detail::MutexLock hold(mu_);
    txn.ResampleStamp();
    return readOnly || lockFile.Check(error);
  }
};

namespace {

std::string Describe(sqlite3* db, int rc) {
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int const err = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (err != 0) text += std::string(" (") + std::strerror(err) + ")";
  return text;
}

// Runs one statement of the opening; the first row's first column goes to
// *first (or its text to *firstText), its second and third to *second and
// *third, when asked.
int RunOnce(sqlite3* db, char const* sql, sqlite3_int64* first = nullptr,
            std::string* firstText = nullptr, sqlite3_int64* second = nullptr,
            sqlite3_int64* third = nullptr) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    if (first != nullptr) *first = sqlite3_column_int64(stmt, 0);
    if (second != nullptr) *second = sqlite3_column_int64(stmt, 1);
    if (third != nullptr) *third = sqlite3_column_int64(stmt, 2);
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
  unsigned long status = kProfileOk;
  return Open(path, options, error, &status);
}

namespace {

unsigned long StatusOfErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kProfileReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kProfileFull;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return kProfileNoResources;
    default:
      return kProfileIoError;
  }
}

// The URI that opens the file at path as one that nobody changes.
std::string ImmutableUri(std::string const& path) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(c));
      uri += hex;
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

// journal_mode = WAL, asked again while another connection keeps the file
// busy (the switch does not wait by itself), for up to timeoutMs.
int SwitchToWal(sqlite3* db, int timeoutMs, std::string* mode) {
  using Clock = std::chrono::steady_clock;
  Clock::time_point const deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::chrono::milliseconds pause{2};
  for (;;) {
    int const rc = RunOnce(db, "PRAGMA journal_mode = WAL", nullptr, mode);
    if ((rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) return rc;
    if (Clock::now() >= deadline) return rc;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

}  // namespace

std::unique_ptr<QSqliteProfile> QSqliteProfile::Open(std::string const& path,
                                                     QSqliteOptions const& options,
                                                     std::string* error, unsigned long* status) {
  std::string ignored;
  std::string& reason = error != nullptr ? *error : ignored;
  unsigned long ignoredStatus = kProfileOk;
  unsigned long& outcome = status != nullptr ? *status : ignoredStatus;
  outcome = kProfileOk;
  bool const readOnly = options.readOnly != 0;
  auto attempt = [&]() -> std::unique_ptr<QSqliteProfile> {
    auto refuse = [&](unsigned long why, std::string text) -> std::unique_ptr<QSqliteProfile> {
      outcome = why;
      reason = std::move(text);
      return nullptr;
    };
    if (path.empty()) return refuse(kProfileBadArgument, "no profile file named");
    struct stat before;
    bool const exists = stat(path.c_str(), &before) == 0;
    if (exists && S_ISDIR(before.st_mode)) {
      return refuse(kProfileBadArgument, path + " is a directory, not a profile");
    }
    if (!exists && readOnly) return refuse(kProfileNotFound, path + ": no profile there");
    if (!exists) {
      // Made here, not by SQLite, so that it is the owner's alone from the
      // start: it holds password digests. Another process may make it at the
      // same moment; then it is there already.
      int const fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        close(fd);
      } else if (errno != EEXIST) {
        int const err = errno;
        return refuse(StatusOfErrno(err),
                      path + ": cannot open or create the profile: " + std::strerror(err));
      }
    }

    // The connection, until an Impl owns it. A file that this call created
    // stays, empty: another process may be making a profile of it at this
    // very moment.
    sqlite3* db = nullptr;
    auto fail = [&](unsigned long why, std::string text) -> std::unique_ptr<QSqliteProfile> {
      sqlite3_close_v2(db);
      db = nullptr;
      return refuse(why, path + ": " + text);
    };

    int const flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                      SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      return fail(StatusOfSqlite(rc), "cannot open or create the profile: " + Describe(db, rc));
    }
    sqlite3_extended_result_codes(db, 1);
    if (!readOnly && sqlite3_db_readonly(db, "main") == 1) {
      return fail(kProfileReadOnly, "the profile is read-only: kjobs needs to write it");
    }
    sqlite3_busy_timeout(db, options.busyTimeoutMs > 0 ? options.busyTimeoutMs : 0);

    // What the file holds: a profile of ours, nothing yet, or something else,
    // read as of one commit, so that a profile another process is making at
    // this moment is seen either not yet begun or whole.
    sqlite3_int64 applicationId = 0, version = 0, objects = 0;
    std::string journal;
    rc = RunOnce(db,
                 "SELECT (SELECT application_id FROM pragma_application_id),"
                 " (SELECT user_version FROM pragma_user_version),"
                 " (SELECT count(*) FROM sqlite_schema)",
                 &applicationId, nullptr, &version, &objects);
    if (rc == SQLITE_OK) rc = RunOnce(db, "PRAGMA journal_mode", nullptr, &journal);
    if (readOnly && ((rc & 0xff) == SQLITE_READONLY || (rc & 0xff) == SQLITE_CANTOPEN)) {
      // A profile in write-ahead mode needs its -shm file, which a reader
      // who may not write the folder cannot make: read the file as it is.
      // No writer is at work then (it would have made the file), and this
      // connection never writes.
      sqlite3_close_v2(db);
      db = nullptr;
      rc = sqlite3_open_v2(ImmutableUri(path).c_str(), &db,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
      if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        rc = RunOnce(db,
                     "SELECT (SELECT application_id FROM pragma_application_id),"
                     " (SELECT user_version FROM pragma_user_version),"
                     " (SELECT count(*) FROM sqlite_schema)",
                     &applicationId, nullptr, &version, &objects);
      }
      journal = "wal";
    }
    if ((rc & 0xff) == SQLITE_NOTADB) {
      return fail(kProfileCorrupt, "the file is not a profile (not a database)");
    }
    if (rc != SQLITE_OK) return fail(StatusOfSqlite(rc), "cannot read the profile: " + Describe(db, rc));
    bool const fresh = applicationId == 0 && version == 0 && objects == 0;
    if (!fresh && applicationId != kjobs::detail::kSqliteApplicationId) {
      return fail(kProfileCorrupt, "the file is a database, but not a kjobs profile");
    }
    if (version > kjobs::detail::kSqliteSchemaVersion) {
      return fail(kProfileCorrupt, "the profile was written by a newer kjobs (layout " +
                                       std::to_string(version) + ", this one reads up to " +
                                       std::to_string(kjobs::detail::kSqliteSchemaVersion) + ")");
    }
    if (fresh && readOnly) return fail(kProfileNotFound, "no profile stored there yet");

    // The lock file takes the database's permissions, so that whoever may
    // write the profile may lock its sections.
    mode_t lockMode = 0600;
    struct stat now;
    if (stat(path.c_str(), &now) == 0) lockMode = now.st_mode & 0666;
    // Beside the database under its full name, so that a host that changes
    // its working directory still locks the same file.
    char const* const full = sqlite3_db_filename(db, "main");
    std::string lockPath =
        std::string(full != nullptr && *full != '\0' ? full : path.c_str()) + "-lock";
    auto impl = std::make_unique<Impl>(db, std::move(lockPath), lockMode, readOnly);
    db = nullptr;  // the Impl closes it from here on
    auto damaged = [&](int code) {
      return refuse(kProfileCorrupt,
                    path + ": the profile's tables are damaged: " + Describe(impl->db, code));
    };
    // A profile's tables are checked before anything is changed.
    if (!fresh && (rc = impl->stmts.Prepare(impl->db)) != SQLITE_OK) return damaged(rc);

    if (!readOnly && journal != "wal") {
      if (fresh) RunOnce(impl->db, "PRAGMA page_size = 4096");  // effective only on an empty file
      std::string mode;
      rc = SwitchToWal(impl->db, options.busyTimeoutMs, &mode);
      if (rc != SQLITE_OK) {
        return refuse(StatusOfSqlite(rc), path + ": cannot switch to write-ahead logging: " +
                                              Describe(impl->db, rc));
      }
      if (mode != "wal") {
        return refuse(kProfileIoError, path + ": the file system does not allow write-ahead logging");
      }
    }
    rc = RunOnce(impl->db, options.durable != 0 ? "PRAGMA synchronous = FULL"
                                                : "PRAGMA synchronous = NORMAL");
    // The store keeps the references itself (sqlite_statements_internal.h).
    if (rc == SQLITE_OK) rc = RunOnce(impl->db, "PRAGMA foreign_keys = OFF");
    if (rc == SQLITE_OK && options.maxPageCount != 0) {
      // A number of our own, never a text from outside.
      rc = RunOnce(impl->db,
                   ("PRAGMA max_page_count = " + std::to_string(options.maxPageCount)).c_str());
    }
    if (rc != SQLITE_OK) {
      return refuse(StatusOfSqlite(rc),
                    path + ": cannot set up the connection: " + Describe(impl->db, rc));
    }

    if (fresh) {
      // Two processes may create the file at once: the second finds the work done.
      sqlite3* const fdb = impl->db;
      rc = RunOnce(fdb, "BEGIN IMMEDIATE");
      if (rc == SQLITE_OK) rc = RunOnce(fdb, "PRAGMA application_id", &applicationId);
      if (rc == SQLITE_OK && applicationId == 0)
        rc = sqlite3_exec(fdb, kjobs::detail::kSqliteSchema, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) rc = RunOnce(fdb, "COMMIT");
      if (rc != SQLITE_OK) {
        std::string const text = Describe(fdb, rc);
        if (!sqlite3_get_autocommit(fdb)) RunOnce(fdb, "ROLLBACK");
        return refuse(StatusOfSqlite(rc), path + ": cannot create the profile's tables: " + text);
      }
      if ((rc = impl->stmts.Prepare(fdb)) != SQLITE_OK) return damaged(rc);
    }
    std::string lockError;
    // Without its lock file the profile can be read, never written.
    if (!impl->Start(&lockError)) return refuse(kProfileReadOnly, path + ": " + lockError);
    return std::unique_ptr<QSqliteProfile>(new QSqliteProfile(std::move(impl)));
  };
  try {
    return attempt();
  } catch (std::bad_alloc const&) {
  } catch (std::length_error const&) {
  }
  outcome = kProfileNoResources;
  reason = "out of memory";  // short enough to need no allocation
  return nullptr;
}

QSqliteProfile::QSqliteProfile(std::unique_ptr<Impl> impl)
    : ForwardingProfile(impl.get()), impl_(std::move(impl)) {}

QSqliteProfile::~QSqliteProfile() = default;
