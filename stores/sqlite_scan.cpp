// ScanSqliteProfile (sqlite_scan.h): a read-only connection and one read
// transaction.
//
// The walk lists the children of a section through the (parent, seq) index,
// one statement per depth held open while the levels below are walked, and
// only for the sections that have children (their ids are read first, in
// one index scan). Keys and list values are read by two cursors that run
// through their tables in section id order: a profile written section by
// section is walked in nearly that order, so each cursor meets the section
// visited next where it stands. A cursor that stands before the section
// visited jumps to it (one index search) and runs on from there; a section
// whose id lies before the point where its cursor last jumped (visited out
// of id order) is read on its own. Nothing is held beyond the section
// visited, the ids of the parents and the children of the open levels.
#include "stores/sqlite_scan.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "outside/profile_status.h"
#include "stores/sqlite_section_locks_internal.h"
#include "stores/sqlite_statements_internal.h"

namespace kjobs {

namespace {

using detail::StatusOfSqlite;

constexpr char kParents[] = "SELECT DISTINCT parent FROM sections WHERE parent IS NOT NULL";
constexpr char kChildren[] = "SELECT id, name FROM sections WHERE parent = ?1 ORDER BY seq";
constexpr char kKeysFrom[] =
    "SELECT section, name, value FROM keys WHERE section >= ?1 ORDER BY section";
constexpr char kKeysOf[] = "SELECT section, name, value FROM keys WHERE section = ?1";
constexpr char kListsFrom[] =
    "SELECT section, value FROM list_values WHERE section >= ?1 ORDER BY section, pos";
constexpr char kListOf[] = "SELECT section, value FROM list_values WHERE section = ?1 ORDER BY pos";

void AppendText(sqlite3_stmt* stmt, int column, std::string* text) {
  char const* bytes = reinterpret_cast<char const*>(sqlite3_column_text(stmt, column));
  text->assign(bytes != nullptr ? bytes : "",
               static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

unsigned long Status(int rc) {
  return rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW ? kProfileOk : StatusOfSqlite(rc);
}

// The rows of one table in section order, from where it last jumped to.
struct Cursor {
  sqlite3_stmt* from = nullptr;  // the rows from a section on
  sqlite3_stmt* of = nullptr;    // the rows of one section
  bool started = false;
  sqlite3_int64 start = 0;  // where it last jumped to
  int rc = SQLITE_DONE;     // of its last step
};

class Scan {
 public:
  explicit Scan(std::function<void(ScannedSection const&)> const& visit) : visit_(visit) {}
  ~Scan() {
    for (sqlite3_stmt* stmt : levels_) sqlite3_finalize(stmt);
    for (Cursor* cursor : {&keys_, &lists_}) {
      sqlite3_finalize(cursor->from);
      sqlite3_finalize(cursor->of);
    }
    if (db_ != nullptr) {
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);  // a read: nothing to keep
      sqlite3_close_v2(db_);
    }
  }
  Scan(Scan const&) = delete;
  Scan& operator=(Scan const&) = delete;

  unsigned long Open(std::string const& path) {
    // Counted before the open, as a store counts itself (see
    // sqlite_section_locks_internal.h); a missing file fails the open below.
    use_.Enter(path);
    int const rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) return rc == SQLITE_CANTOPEN ? kProfileNotFound : StatusOfSqlite(rc);
    sqlite3_busy_timeout(db_, 5000);
    unsigned long status = Status(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr));
    if (status == kProfileOk) status = Parents();
    if (status == kProfileOk) status = Prepare(kKeysFrom, &keys_.from);
    if (status == kProfileOk) status = Prepare(kKeysOf, &keys_.of);
    if (status == kProfileOk) status = Prepare(kListsFrom, &lists_.from);
    if (status == kProfileOk) status = Prepare(kListOf, &lists_.of);
    return status;
  }

  // Visits every section below the one with that id, at depth.
  unsigned long Below(sqlite3_int64 id, std::size_t depth) {
    if (depth == levels_.size()) {
      levels_.push_back(nullptr);  // finalized with the others, prepared or not
      unsigned long const status = Prepare(kChildren, &levels_.back());
      if (status != kProfileOk) return status;
    }
    sqlite3_stmt* const children = levels_[depth];
    sqlite3_bind_int64(children, 1, id);
    int rc = SQLITE_OK;
    unsigned long status = kProfileOk;
    while (status == kProfileOk && (rc = sqlite3_step(children)) == SQLITE_ROW) {
      sqlite3_int64 const child = sqlite3_column_int64(children, 0);
      section_.levels.resize(depth + 1);
      AppendText(children, 1, &section_.levels.back());
      status = Visit(child, depth);
    }
    sqlite3_reset(children);
    return status != kProfileOk ? status : Status(rc);
  }

 private:
  unsigned long Prepare(char const* sql, sqlite3_stmt** stmt) {
    int const rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
    return rc == SQLITE_ERROR ? kProfileCorrupt : Status(rc);  // SQLITE_ERROR: no such table
  }

  unsigned long Parents() {
    sqlite3_stmt* stmt = nullptr;
    unsigned long status = Prepare(kParents, &stmt);
    if (status == kProfileOk) {
      int rc = SQLITE_OK;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        parents_.push_back(sqlite3_column_int64(stmt, 0));
      }
      status = Status(rc);
    }
    sqlite3_finalize(stmt);
    std::sort(parents_.begin(), parents_.end());
    return status;
  }

  // Calls take(stmt) for each row of the section id, the cursor's statement
  // (or the one of that section alone) standing on it.
  template <typename Take>
  static unsigned long Rows(Cursor* cursor, sqlite3_int64 id, Take take) {
    if (cursor->started && id < cursor->start) {
      sqlite3_bind_int64(cursor->of, 1, id);
      int rc = SQLITE_OK;
      while ((rc = sqlite3_step(cursor->of)) == SQLITE_ROW) take(cursor->of);
      sqlite3_reset(cursor->of);
      return Status(rc);
    }
    if (!cursor->started ||
        (cursor->rc == SQLITE_ROW && sqlite3_column_int64(cursor->from, 0) < id)) {
      sqlite3_reset(cursor->from);
      sqlite3_bind_int64(cursor->from, 1, id);
      cursor->started = true;
      cursor->start = id;
      cursor->rc = sqlite3_step(cursor->from);
    }
    while (cursor->rc == SQLITE_ROW && sqlite3_column_int64(cursor->from, 0) == id) {
      take(cursor->from);
      cursor->rc = sqlite3_step(cursor->from);
    }
    return Status(cursor->rc);
  }

  unsigned long Visit(sqlite3_int64 id, std::size_t depth) {
    std::size_t keys = 0;
    unsigned long status = Rows(&keys_, id, [&](sqlite3_stmt* stmt) {
      if (keys == section_.keys.size()) section_.keys.emplace_back();
      AppendText(stmt, 1, &section_.keys[keys].first);
      AppendText(stmt, 2, &section_.keys[keys].second);
      ++keys;
    });
    section_.keys.resize(keys);
    std::size_t values = 0;
    if (status == kProfileOk) {
      status = Rows(&lists_, id, [&](sqlite3_stmt* stmt) {
        if (values == section_.list.size()) section_.list.emplace_back();
        AppendText(stmt, 1, &section_.list[values]);
        ++values;
      });
    }
    section_.list.resize(values);
    if (status != kProfileOk) return status;
    if (keys != 0 || values != 0) visit_(section_);
    if (!std::binary_search(parents_.begin(), parents_.end(), id)) return kProfileOk;
    return Below(id, depth + 1);
  }

  std::function<void(ScannedSection const&)> const& visit_;
  detail::DatabaseUse use_;  // the connection's use of the file, left after it closes
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> levels_;  // the children statement of each depth
  std::vector<sqlite3_int64> parents_;  // sorted
  Cursor keys_;
  Cursor lists_;
  ScannedSection section_;  // the one visited, its buffers reused
};

}  // namespace

unsigned long ScanSqliteProfile(std::string const& path,
                                std::function<void(ScannedSection const&)> const& visit) {
  Scan scan(visit);
  unsigned long const opened = scan.Open(path);
  if (opened != kProfileOk) return opened;
  return scan.Below(0, 0);  // the root section has id 0
}

}  // namespace kjobs
