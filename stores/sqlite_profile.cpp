// The SQLite profile store: its hooks of the store core on the layout of
// sqlite_statements_internal.h (Impl), and Open, step by step (Opening).
//
// Map: the statements and the layout (sqlite_statements.*), the write
// batches, read units and section-id cache (sqlite_transactions.*), the
// section locks on the database file (sqlite_section_locks.*); the
// contexts, lock tables, cursors, argument checks and typed reads are the
// shared core's (store_core_internal.h). A lock released while writes are
// pending keeps its byte until they are committed or rolled back, so that
// another process that takes the lock next reads what was written under it.
#include "stores/sqlite_profile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "stores/sqlite_profile_internal.h"
#include "stores/sqlite_section_locks_internal.h"
#include "stores/sqlite_statements_internal.h"
#include "stores/sqlite_transactions_internal.h"
#include "stores/store_core_internal.h"
#include "stores/store_text_internal.h"

using kjobs::FoldedName;
using kjobs::detail::kSqlCount;
using kjobs::detail::SqliteSectionLocks;
using kjobs::detail::SqliteStatements;
using kjobs::detail::SqliteTransactions;
using kjobs::detail::StatusOfSqlite;
using kjobs::detail::Use;
using kjobs::detail::WithinSection;

namespace {

std::function<void()>& CommitProbe() {
  static std::function<void()> probe;
  return probe;
}

}  // namespace

void kjobs::detail::SetCommitProbeForTesting(std::function<void()> probe) {
  CommitProbe() = std::move(probe);
}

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
  // db is owned from here on; stmts are prepared on it, and the locks
  // opened, by Open.
  Impl(sqlite3* connection, bool readOnlyOpen)
      : db(connection),
        readOnly(readOnlyOpen),
        txn(connection, stmts, [this]() KJOBS_REQUIRES(mu_) { WritesEnded(); }) {}

  // The locks go before the connection closes, and the process's use of the
  // file ends after it (sqlite_section_locks_internal.h says why).
  ~Impl() override {
    {
      kjobs::detail::MutexLock hold(mu_);
      // As at Flush: nothing is committed into a file that has gone.
      if (txn.writing() && !locks.StillNamed()) txn.Refuse(kProfileLockFileReplaced);
      txn.Close();
      locks.Close();
    }
    stmts.Finalize();
    sqlite3_close_v2(db);
    use.Leave();
  }

  sqlite3* const db;
  bool const readOnly;             // opened for reading only: no writes, no locks
  SqliteStatements stmts;          // prepared before the store is shared, then only read
  kjobs::detail::DatabaseUse use;  // entered by Open, left after db closes
  SqliteTransactions txn KJOBS_GUARDED_BY(mu_);
  SqliteSectionLocks locks KJOBS_GUARDED_BY(mu_);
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
        rc = Use(S(kjobs::detail::kAddChild))
                 .Bind(1, current)
                 .Bind(2, level)
                 .Bind(3, written)
                 .Step();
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

  // The section locks are bytes of the very file the batch commits into, so
  // no check of a lock is needed before the commit. A file that the path no
  // longer names (removed or replaced under the store) took the locks and
  // the data with it: nothing is committed into it.
  unsigned long DoFlush() override KJOBS_REQUIRES(mu_) {
    if (txn.writing() && !locks.StillNamed()) return txn.Refuse(kProfileLockFileReplaced);
    if (CommitProbe()) CommitProbe()();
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

  unsigned long DoNextSection(Listing* state, std::string_view* next) override KJOBS_REQUIRES(mu_) {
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

  unsigned long AcquireLock(std::string const& folded, unsigned long) override KJOBS_REQUIRES(mu_) {
    // A store opened for reading takes no lock, but tells a held one from
    // a free one (SqliteSectionLocks::Lock).
    return locks.Lock(folded);
  }

  void ReleaseLock(std::string const& folded, unsigned long) override KJOBS_REQUIRES(mu_) {
    locks.Unlock(folded);
  }

  // The byte is the store's, whichever context holds the section: it stays
  // locked while it changes hands, so that no other process can take the
  // section before the pending writes commit.
  unsigned long HandOverLock(std::string const&, unsigned long, unsigned long) override
      KJOBS_REQUIRES(mu_) {
    return kProfileOk;
  }

  bool WritesPending() override KJOBS_REQUIRES(mu_) { return txn.writing(); }

  // PRAGMA data_version, outside any read transaction (so that it is the
  // file's latest); -1 while a write is open or when it cannot be read.
  long long OthersVersion() KJOBS_EXCLUDES(mu_) {
    kjobs::detail::MutexLock hold(mu_);
    if (txn.writing()) return -1;
    txn.LeaveUnit();
    kjobs::detail::Use use(S(kjobs::detail::kDataVersion));
    return use.Step() == SQLITE_ROW ? static_cast<long long>(use.Int(0)) : -1;
  }
  long long seenOthers = -1;  // the version OthersCommitted saw last

  // One read of rows below a section, the frame the calls below share: the
  // arguments checked, the section resolved in a read unit (a missing one
  // reads as empty when missingIsEmpty, else is kProfileNotFound), collect
  // filling a fresh value from the section's id, which replaces *out only
  // when the whole read succeeded. The unit may run collect twice.
  template <typename T, typename Collect>
  unsigned long ReadBelow(QString const& section, bool missingIsEmpty, T* out,
                          unsigned long context, Collect collect) KJOBS_EXCLUDES(mu_) {
    return CallRead([&]() KJOBS_REQUIRES(mu_) -> unsigned long {
      if (!KnownContext(context) || section.IsEmpty() || out == nullptr) {
        return kProfileBadArgument;
      }
      std::string const folded = FoldedName(section.Str());
      T read;
      unsigned long const status = txn.Read(folded, [&]() KJOBS_REQUIRES(mu_) -> unsigned long {
        read = T();
        sqlite3_int64 id = 0;
        unsigned long const st = Resolve(folded, section.Str(), false, &id);
        if (st == kProfileNotFound && missingIsEmpty) return kProfileOk;
        if (st != kProfileOk) return st;
        return collect(id, &read);
      });
      if (status == kProfileOk) *out = std::move(read);
      return status;
    });
  }

  unsigned long ChildrenWithKey(
      QString const& section, QString const& key,
      std::vector<std::pair<std::string, std::optional<std::string>>>* children,
      unsigned long context) KJOBS_EXCLUDES(mu_) {
    std::string const foldedKey = FoldedName(key.Str());
    return ReadBelow(section, true, children, context,
                     [&](sqlite3_int64 id, auto* read) KJOBS_REQUIRES(mu_) -> unsigned long {
                       Use rows(S(kjobs::detail::kChildrenKey));
                       rows.Bind(1, id).Bind(2, foldedKey);
                       int rc = SQLITE_ROW;
                       while ((rc = rows.Step()) == SQLITE_ROW) {
                         read->emplace_back(rows.Text(0), std::nullopt);
                         if (!rows.IsNull(1)) read->back().second = rows.Text(1);
                       }
                       return rc == SQLITE_DONE ? kProfileOk : StatusOfSqlite(rc);
                     });
  }

  unsigned long SectionKeys(QString const& section, std::vector<QSqliteKey>* keys,
                            unsigned long context) KJOBS_EXCLUDES(mu_) {
    return ReadBelow(section, false, keys, context,
                     [&](sqlite3_int64 id, auto* read) KJOBS_REQUIRES(mu_) -> unsigned long {
                       Use rows(S(kjobs::detail::kSectionKeys));
                       rows.Bind(1, id);
                       int rc = SQLITE_ROW;
                       while ((rc = rows.Step()) == SQLITE_ROW) {
                         read->emplace_back();
                         rows.TextInto(0, &read->back().folded);
                         rows.TextInto(1, &read->back().value);
                       }
                       return rc == SQLITE_DONE ? kProfileOk : StatusOfSqlite(rc);
                     });
  }

  unsigned long ChildrenKeys(QString const& section, std::vector<std::string> const& only,
                             std::vector<QSqliteChild>* children, unsigned long context)
      KJOBS_EXCLUDES(mu_) {
    return ReadBelow(
        section, true, children, context,
        [&](sqlite3_int64 id, auto* read) KJOBS_REQUIRES(mu_) -> unsigned long {
          Use rows(S(kjobs::detail::kChildrenKeys));
          rows.Bind(1, id);
          sqlite3_int64 child = -1;
          std::string key;
          int rc = SQLITE_ROW;
          while ((rc = rows.Step()) == SQLITE_ROW) {
            if (read->empty() || rows.Int(0) != child) {
              child = rows.Int(0);
              read->emplace_back();
              rows.TextInto(1, &read->back().name);
            }
            if (rows.IsNull(2)) continue;  // a child without keys
            rows.TextInto(2, &key);
            if (!only.empty() && std::find(only.begin(), only.end(), key) == only.end()) {
              continue;
            }
            read->back().keys.push_back({key, rows.Text(3)});
          }
          if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
          auto byName = [](QSqliteKey const& a, QSqliteKey const& b) {
            return a.folded < b.folded;
          };
          for (QSqliteChild& one : *read) {
            if (!std::is_sorted(one.keys.begin(), one.keys.end(), byName)) {
              std::sort(one.keys.begin(), one.keys.end(), byName);
            }
          }
          return kProfileOk;
        });
  }

  unsigned long ChildrenFolded(QString const& section, std::vector<std::string>* folded,
                               unsigned long context) KJOBS_EXCLUDES(mu_) {
    return ReadBelow(section, true, folded, context,
                     [&](sqlite3_int64 id, auto* read) KJOBS_REQUIRES(mu_) -> unsigned long {
                       Use rows(S(kjobs::detail::kChildrenFolded));
                       rows.Bind(1, id);
                       int rc = SQLITE_ROW;
                       while ((rc = rows.Step()) == SQLITE_ROW) read->push_back(rows.Text(0));
                       return rc == SQLITE_DONE ? kProfileOk : StatusOfSqlite(rc);
                     });
  }

  // Called by Open before the store is shared: takes the store's description
  // of the database for its locks; kProfileOk, or the status of the failure
  // with *error set. A store opened for reading locks nothing and only asks
  // whether a lock is held, so it opens without a description too.
  unsigned long Start(std::string const& file, std::string* error) KJOBS_EXCLUDES(mu_) {
    kjobs::detail::MutexLock hold(mu_);
    txn.ResampleStamp();
    unsigned long const status = locks.Open(&use, file, !readOnly, error);
    return readOnly ? kProfileOk : status;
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

namespace {

// What a profile file holds, read as of one commit.
struct Header {
  sqlite3_int64 applicationId = 0;
  sqlite3_int64 version = 0;
  sqlite3_int64 objects = 0;  // rows of sqlite_schema
  std::string journal;        // the journal mode
  bool Fresh() const { return applicationId == 0 && version == 0 && objects == 0; }
};

int ReadHeader(sqlite3* db, Header* header) {
  return RunOnce(db,
                 "SELECT (SELECT application_id FROM pragma_application_id),"
                 " (SELECT user_version FROM pragma_user_version),"
                 " (SELECT count(*) FROM sqlite_schema)",
                 &header->applicationId, nullptr, &header->version, &header->objects);
}

}  // namespace

// The opening of a profile, step by step. Each step gives kProfileOk to go
// on, or the status of the refusal with reason set; the first refusal ends
// the opening. A file that the opening created stays, empty, when a later
// step refuses: another process may be making a profile of it at that very
// moment.
class KJOBS_NO_EXPORT QSqliteProfile::Opening {
 public:
  Opening(std::string const& path, QSqliteOptions const& options, std::string* reason)
      : path_(path), options_(options), readOnly_(options.readOnly != 0), reason_(*reason) {}
  ~Opening() { sqlite3_close_v2(db_); }  // a connection no Impl took
  Opening(Opening const&) = delete;
  Opening& operator=(Opening const&) = delete;

  std::unique_ptr<QSqliteProfile> Run(unsigned long* status) {
    for (auto step : {&Opening::CheckPath, &Opening::MakeFile, &Opening::Connect,
                      &Opening::ReadWhatIsStored, &Opening::CheckLayout, &Opening::TakeConnection,
                      &Opening::SwitchToWal, &Opening::SetUpConnection, &Opening::CreateTables,
                      &Opening::RaiseLayout, &Opening::StartLocks}) {
      *status = (this->*step)();
      if (*status != kProfileOk) return nullptr;
    }
    return std::unique_ptr<QSqliteProfile>(new QSqliteProfile(std::move(impl_)));
  }

 private:
  unsigned long Refuse(unsigned long why, std::string text) {
    reason_ = std::move(text);
    return why;
  }
  // A refusal about the file: its path leads the reason.
  unsigned long RefuseFile(unsigned long why, std::string const& text) {
    return Refuse(why, path_ + ": " + text);
  }
  sqlite3* Db() const { return impl_ != nullptr ? impl_->db : db_; }

  // A name, not a folder; nothing to read in a missing file.
  unsigned long CheckPath() {
    if (path_.empty()) return Refuse(kProfileBadArgument, "no profile file named");
    struct stat before;
    exists_ = stat(path_.c_str(), &before) == 0;
    if (exists_ && S_ISDIR(before.st_mode)) {
      return Refuse(kProfileBadArgument, path_ + " is a directory, not a profile");
    }
    if (!exists_ && readOnly_) return RefuseFile(kProfileNotFound, "no profile there");
    return kProfileOk;
  }

  // Made here, not by SQLite, so that it is the owner's alone from the start:
  // it holds password digests. Another process may make it at the same
  // moment; then it is there already.
  unsigned long MakeFile() {
    if (exists_) return kProfileOk;
    int const fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
    } else if (errno != EEXIST) {
      int const err = errno;
      return RefuseFile(StatusOfErrno(err),
                        std::string("cannot open or create the profile: ") + std::strerror(err));
    }
    return kProfileOk;
  }

  unsigned long Connect() {
    // Counted before the connection opens the file: the POSIX locks SQLite
    // takes on it die with any descriptor of it this process closes, and the
    // last store to leave the file closes the ones kept. A file that cannot
    // be counted fails the open, or the check when the store takes it.
    opening_.Enter(path_);
    int const flags =
        (readOnly_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    int const rc = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      return RefuseFile(StatusOfSqlite(rc),
                        "cannot open or create the profile: " + Describe(db_, rc));
    }
    sqlite3_extended_result_codes(db_, 1);
    if (!readOnly_ && sqlite3_db_readonly(db_, "main") == 1) {
      return RefuseFile(kProfileReadOnly, "the profile is read-only: kjobs needs to write it");
    }
    sqlite3_busy_timeout(db_, options_.busyTimeoutMs > 0 ? options_.busyTimeoutMs : 0);
    return kProfileOk;
  }

  // What the file holds: a profile of ours, nothing yet, or something else,
  // read as of one commit, so that a profile another process is making at
  // this moment is seen either not yet begun or whole.
  unsigned long ReadWhatIsStored() {
    int rc = ReadHeader(db_, &header_);
    if (rc == SQLITE_OK) rc = RunOnce(db_, "PRAGMA journal_mode", nullptr, &header_.journal);
    if (readOnly_ && ((rc & 0xff) == SQLITE_READONLY || (rc & 0xff) == SQLITE_CANTOPEN)) {
      // A profile in write-ahead mode needs its -shm file, which a reader
      // who may not write the folder cannot make: read the file as it is.
      // No writer is at work then (it would have made the file), and this
      // connection never writes.
      sqlite3_close_v2(db_);
      db_ = nullptr;
      rc = sqlite3_open_v2(ImmutableUri(path_).c_str(), &db_,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
      if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db_, 1);
        rc = ReadHeader(db_, &header_);
      }
      header_.journal = "wal";
    }
    if ((rc & 0xff) == SQLITE_NOTADB) {
      return RefuseFile(kProfileCorrupt, "the file is not a profile (not a database)");
    }
    if (rc != SQLITE_OK) {
      return RefuseFile(StatusOfSqlite(rc), "cannot read the profile: " + Describe(db_, rc));
    }
    return kProfileOk;
  }

  unsigned long CheckLayout() {
    if (!header_.Fresh() && header_.applicationId != kjobs::detail::kSqliteApplicationId) {
      return RefuseFile(kProfileCorrupt, "the file is a database, but not a kjobs profile");
    }
    if (header_.version > kjobs::detail::kSqliteSchemaVersion) {
      return RefuseFile(kProfileCorrupt,
                        "the profile was written by a newer kjobs (layout " +
                            std::to_string(header_.version) + ", this one reads up to " +
                            std::to_string(kjobs::detail::kSqliteSchemaVersion) + ")");
    }
    if (header_.Fresh() && readOnly_)
      return RefuseFile(kProfileNotFound, "no profile stored there yet");
    return kProfileOk;
  }

  // The store takes the connection and counts itself a user of the file;
  // a profile's tables are checked before anything is changed.
  unsigned long TakeConnection() {
    impl_ = std::make_unique<Impl>(db_, readOnly_);
    db_ = nullptr;
    // Under its full name, so that a host that changes its working
    // directory still locks the same file.
    char const* const full = sqlite3_db_filename(impl_->db, "main");
    file_ = full != nullptr && *full != '\0' ? full : path_;
    int moved = 0;
    if (!opening_.entered() || !impl_->use.Enter(file_) ||
        impl_->use.file() != opening_.file() ||
        sqlite3_file_control(impl_->db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK ||
        moved != 0) {
      return RefuseFile(kProfileIoError,
                        "the profile's file was removed or replaced while it was opened");
    }
    if (header_.Fresh()) return kProfileOk;
    int const rc = impl_->stmts.Prepare(impl_->db);
    return rc == SQLITE_OK ? kProfileOk : Damaged(rc);
  }

  unsigned long Damaged(int rc) {
    return RefuseFile(kProfileCorrupt, "the profile's tables are damaged: " + Describe(Db(), rc));
  }

  unsigned long SwitchToWal() {
    if (readOnly_ || header_.journal == "wal") return kProfileOk;
    if (header_.Fresh())
      RunOnce(Db(), "PRAGMA page_size = 4096");  // effective only on an empty file
    std::string mode;
    int const rc = ::SwitchToWal(Db(), options_.busyTimeoutMs, &mode);
    if (rc != SQLITE_OK) {
      return RefuseFile(StatusOfSqlite(rc),
                        "cannot switch to write-ahead logging: " + Describe(Db(), rc));
    }
    if (mode != "wal") {
      return RefuseFile(kProfileIoError, "the file system does not allow write-ahead logging");
    }
    return kProfileOk;
  }

  unsigned long SetUpConnection() {
    int rc = RunOnce(
        Db(), options_.durable != 0 ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = NORMAL");
    // The store keeps the references itself (sqlite_statements_internal.h).
    if (rc == SQLITE_OK) rc = RunOnce(Db(), "PRAGMA foreign_keys = OFF");
    if (rc == SQLITE_OK && options_.maxPageCount != 0) {
      // A number of our own, never a text from outside.
      rc = RunOnce(Db(),
                   ("PRAGMA max_page_count = " + std::to_string(options_.maxPageCount)).c_str());
    }
    if (rc != SQLITE_OK) {
      return RefuseFile(StatusOfSqlite(rc), "cannot set up the connection: " + Describe(Db(), rc));
    }
    return kProfileOk;
  }

  // Two processes may create the file at once: the second finds the work done.
  unsigned long CreateTables() {
    if (!header_.Fresh()) return kProfileOk;
    sqlite3* const db = Db();
    sqlite3_int64 applicationId = 0;
    int rc = RunOnce(db, "BEGIN IMMEDIATE");
    if (rc == SQLITE_OK) rc = RunOnce(db, "PRAGMA application_id", &applicationId);
    if (rc == SQLITE_OK && applicationId == 0)
      rc = sqlite3_exec(db, kjobs::detail::kSqliteSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = RunOnce(db, "COMMIT");
    if (rc != SQLITE_OK) {
      std::string const text = Describe(db, rc);
      if (!sqlite3_get_autocommit(db)) RunOnce(db, "ROLLBACK");
      return RefuseFile(StatusOfSqlite(rc), "cannot create the profile's tables: " + text);
    }
    rc = impl_->stmts.Prepare(db);
    return rc == SQLITE_OK ? kProfileOk : Damaged(rc);
  }

  // A profile of the layout whose locks lay in a lock file gets today's,
  // whose locks lie in the database, only while no other connection has the
  // database open, in this process or another: an older kjobs that opened
  // it earlier would go on locking in the old file, beside this build's
  // locks, until it exits. The old file goes then. Its version tells every
  // older kjobs to keep away, so that no two builds lock in different
  // places. A store opened for reading locks nothing and changes nothing.
  //
  // In exclusive locking mode the write transaction takes SQLite's own
  // exclusive lock of the database file, which the shared lock that every
  // connection holds while it has the file open in write-ahead mode
  // refuses; and while it is held nobody starts to read, so no newcomer
  // reads the old version before the commit and locks in the old file.
  unsigned long RaiseLayout() {
    if (readOnly_ || header_.Fresh() || header_.version != kjobs::detail::kSqliteLockFileVersion)
      return kProfileOk;
    sqlite3* const db = Db();
    std::string const lockFile = file_ + "-lock";
    sqlite3_int64 version = 0;
    int rc = RunOnce(db, "PRAGMA locking_mode = EXCLUSIVE");
    if (rc == SQLITE_OK) rc = RunOnce(db, "BEGIN IMMEDIATE");
    bool const othersOpen = (rc & 0xff) == SQLITE_BUSY;
    if (rc == SQLITE_OK) rc = RunOnce(db, "PRAGMA user_version", &version);
    int held = -1;
    bool oldLocks = false;
    if (rc == SQLITE_OK && version == kjobs::detail::kSqliteLockFileVersion) {
      oldLocks = !kjobs::detail::HoldOldLockFile(lockFile, &held);
      if (!oldLocks) {
        rc = RunOnce(db, ("PRAGMA user_version = " +
                          std::to_string(kjobs::detail::kSqliteSchemaVersion))
                             .c_str());
      }
    }
    if (rc == SQLITE_OK && !oldLocks) rc = RunOnce(db, "COMMIT");
    std::string const text = rc != SQLITE_OK ? Describe(db, rc) : std::string();
    if (!sqlite3_get_autocommit(db)) RunOnce(db, "ROLLBACK");
    // Back to shared use: the mode changes with the next read.
    RunOnce(db, "PRAGMA locking_mode = NORMAL");
    RunOnce(db, "SELECT count(*) FROM sqlite_schema");
    if (oldLocks) {
      return Refuse(kProfileBusy,
                    lockFile +
                        ": an older kjobs holds locks in this file; let it finish or "
                        "stop it, then try again (this kjobs locks in the profile itself)");
    }
    if (othersOpen) {
      return RefuseFile(kProfileBusy,
                        "the profile has an older layout and another program has it open (an "
                        "older kjobs agent or console, or a kjobs command); stop the older "
                        "kjobs, then try again: this kjobs raises the layout when nobody else "
                        "has the profile open");
    }
    if (rc != SQLITE_OK) {
      if (held >= 0) close(held);
      return RefuseFile(StatusOfSqlite(rc), "cannot raise the profile's layout: " + text);
    }
    if (version == kjobs::detail::kSqliteLockFileVersion)
      kjobs::detail::ReleaseOldLockFile(lockFile, held);
    return kProfileOk;
  }

  // Without its locks the profile can be read, never written.
  unsigned long StartLocks() {
    std::string text;
    unsigned long const status = impl_->Start(file_, &text);
    return status == kProfileOk ? kProfileOk : RefuseFile(status, text);
  }

  std::string const& path_;
  // The use of the file while no Impl holds one; left after db_ and impl_ close.
  kjobs::detail::DatabaseUse opening_;
  QSqliteOptions const& options_;
  bool const readOnly_;
  std::string& reason_;
  bool exists_ = false;    // the file was there before the opening
  sqlite3* db_ = nullptr;  // the connection, until the Impl takes it
  Header header_;
  std::unique_ptr<Impl> impl_;
  std::string file_;  // the database's full name
};

std::unique_ptr<QSqliteProfile> QSqliteProfile::Open(std::string const& path,
                                                     QSqliteOptions const& options,
                                                     std::string* error, unsigned long* status) {
  std::string ignored;
  std::string& reason = error != nullptr ? *error : ignored;
  unsigned long ignoredStatus = kProfileOk;
  unsigned long& outcome = status != nullptr ? *status : ignoredStatus;
  outcome = kProfileOk;
  try {
    Opening opening(path, options, &reason);
    return opening.Run(&outcome);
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

unsigned long QSqliteProfile::ChildrenWithKey(
    QString const& section, QString const& key,
    std::vector<std::pair<std::string, std::optional<std::string>>>* children,
    unsigned long context) {
  return impl_->ChildrenWithKey(section, key, children, context);
}

unsigned long QSqliteProfile::ChildrenFolded(QString const& section,
                                             std::vector<std::string>* folded,
                                             unsigned long context) {
  return impl_->ChildrenFolded(section, folded, context);
}

unsigned long QSqliteProfile::SectionKeys(QString const& section, std::vector<QSqliteKey>* keys,
                                          unsigned long context) {
  return impl_->SectionKeys(section, keys, context);
}

unsigned long QSqliteProfile::ChildrenKeys(QString const& section,
                                           std::vector<std::string> const& only,
                                           std::vector<QSqliteChild>* children,
                                           unsigned long context) {
  return impl_->ChildrenKeys(section, only, children, context);
}

bool QSqliteProfile::OthersCommitted() {
  long long const version = impl_->OthersVersion();
  bool const moved = version < 0 || version != impl_->seenOthers;
  if (version >= 0) impl_->seenOthers = version;
  return moved;
}
