// ScanSqliteProfile (sqlite_scan.h): a read-only connection, one read
// transaction, and per section three indexed reads (its children by
// (parent, seq), its keys and its list values by their primary keys). The
// children of a section are read whole before the first of them is visited,
// since one statement cannot step two levels at once.
#include "stores/sqlite_scan.h"

#include <sqlite3.h>

#include <utility>

#include "outside/profile_status.h"
#include "stores/sqlite_statements_internal.h"

namespace kjobs {

namespace {

using detail::StatusOfSqlite;

class Scan {
 public:
  explicit Scan(std::function<void(ScannedSection const&)> const& visit) : visit_(visit) {}
  ~Scan() {
    for (sqlite3_stmt* stmt : {children_, keys_, list_}) sqlite3_finalize(stmt);
    if (db_ != nullptr) {
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);  // a read: nothing to keep
      sqlite3_close_v2(db_);
    }
  }
  Scan(Scan const&) = delete;
  Scan& operator=(Scan const&) = delete;

  unsigned long Open(std::string const& path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) return rc == SQLITE_CANTOPEN ? kProfileNotFound : StatusOfSqlite(rc);
    sqlite3_busy_timeout(db_, 5000);
    if ((rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr)) != SQLITE_OK ||
        (rc = Prepare("SELECT id, name FROM sections WHERE parent = ?1 ORDER BY seq",
                      &children_)) != SQLITE_OK ||
        (rc = Prepare("SELECT name, value FROM keys WHERE section = ?1 ORDER BY folded", &keys_)) != SQLITE_OK ||
        (rc = Prepare("SELECT value FROM list_values WHERE section = ?1 ORDER BY pos", &list_)) !=
            SQLITE_OK) {
      return rc == SQLITE_ERROR ? kProfileCorrupt : StatusOfSqlite(rc);  // no such table
    }
    return kProfileOk;
  }

  // Visits what lies below the section id, whose levels section holds.
  unsigned long Below(sqlite3_int64 id) {
    std::vector<std::pair<sqlite3_int64, std::string>> children;
    sqlite3_bind_int64(children_, 1, id);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(children_)) == SQLITE_ROW) {
      children.emplace_back(sqlite3_column_int64(children_, 0), Text(children_, 1));
    }
    sqlite3_reset(children_);
    if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
    for (auto& [child, name] : children) {
      section_.levels.push_back(std::move(name));
      unsigned long const status = Visit(child);
      if (status != kProfileOk) return status;
      section_.levels.pop_back();
    }
    return kProfileOk;
  }

 private:
  int Prepare(char const* sql, sqlite3_stmt** stmt) {
    return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
  }

  static std::string Text(sqlite3_stmt* stmt, int column) {
    char const* text = reinterpret_cast<char const*>(sqlite3_column_text(stmt, column));
    return std::string(text != nullptr ? text : "",
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
  }

  unsigned long Visit(sqlite3_int64 id) {
    section_.keys.clear();
    section_.list.clear();
    int rc = SQLITE_OK;
    sqlite3_bind_int64(keys_, 1, id);
    while ((rc = sqlite3_step(keys_)) == SQLITE_ROW) {
      section_.keys.emplace_back(Text(keys_, 0), Text(keys_, 1));
    }
    sqlite3_reset(keys_);
    if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
    sqlite3_bind_int64(list_, 1, id);
    while ((rc = sqlite3_step(list_)) == SQLITE_ROW) section_.list.push_back(Text(list_, 0));
    sqlite3_reset(list_);
    if (rc != SQLITE_DONE) return StatusOfSqlite(rc);
    if (!section_.keys.empty() || !section_.list.empty()) visit_(section_);
    return Below(id);
  }

  std::function<void(ScannedSection const&)> const& visit_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* children_ = nullptr;
  sqlite3_stmt* keys_ = nullptr;
  sqlite3_stmt* list_ = nullptr;
  ScannedSection section_;  // the one visited, its buffers reused
};

}  // namespace

unsigned long ScanSqliteProfile(std::string const& path,
                                std::function<void(ScannedSection const&)> const& visit) {
  Scan scan(visit);
  unsigned long const opened = scan.Open(path);
  if (opened != kProfileOk) return opened;
  return scan.Below(0);  // the root section has id 0
}

}  // namespace kjobs
