// The SQLite store's file layout and its statements: the schema a new
// profile gets, the prepared statements of the operations, one use of a
// statement (Use), and how SQLite's result codes become store statuses.
//
// File layout (application_id 'kjob', user_version = kSqliteSchemaVersion):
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
//   The cascades are for other programs and older versions: this store's
//   connection runs without foreign key enforcement, whose actions cost a
//   trigger program per deleted row, and deletes a subtree itself, set by
//   set: temp.doomed(id), of the connection alone, takes the sections of
//   the subtree, then their keys, list values and rows go, one statement
//   each. Every other delete (a key, a list, an emptied section) leaves
//   nothing that refers to what it deletes.
// Layout versions: 1 kept the section locks in a lock file beside the
// database ("<database>-lock"); 2 keeps them on bytes of the database file
// itself (sqlite_section_locks_internal.h), tables unchanged. A kjobs of
// version 1 refuses a profile of version 2 instead of locking where nobody
// else looks; a store of version 2 raises a profile of version 1 when it
// opens it for writing while no other connection has the database open.
// Internal to the library.
#ifndef KJOBS_STORES_SQLITE_STATEMENTS_INTERNAL_H_
#define KJOBS_STORES_SQLITE_STATEMENTS_INTERNAL_H_

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace kjobs::detail {

constexpr int kSqliteSchemaVersion = 2;
// The layout whose section locks were kept in a lock file.
constexpr int kSqliteLockFileVersion = 1;
constexpr std::int32_t kSqliteApplicationId = 0x6b6a6f62;  // "kjob"

// The tables of a new profile, with its application_id and user_version.
extern char const kSqliteSchema[];

// The prepared statements, one per use.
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
  kCollectSubtree,
  kDeleteCollectedKeys,
  kDeleteCollectedLists,
  kDeleteCollectedBelow,
  kForgetCollected,
  kPruneSection,
  kMoveSection,
  kReserveSeq,
  kSetName,
  kGetKey,
  kPutKey,
  kDeleteKey,
  kClearList,
  kLastListPos,
  kAppendListAt,
  kNextListValue,
  kChildrenKey,
  kSectionKeys,
  kChildrenKeys,
  kChildrenFolded,
  kSqlCount
};

// The statements of one connection, prepared once and finalised with it.
class SqliteStatements {
 public:
  SqliteStatements() = default;
  ~SqliteStatements() { Finalize(); }
  SqliteStatements(SqliteStatements const&) = delete;
  SqliteStatements& operator=(SqliteStatements const&) = delete;

  // SQLITE_OK, or the code of the first statement that cannot be prepared.
  int Prepare(sqlite3* db);
  void Finalize();
  sqlite3_stmt* operator[](Sql sql) const { return stmts_[sql]; }

 private:
  sqlite3_stmt* stmts_[kSqlCount] = {};
};

// One use of a prepared statement: binds, steps, and on the way out resets
// it and clears its bindings. Text is bound without a copy, so what is bound
// must outlive the use; clearing the bindings leaves no pointer to it behind.
class Use {
 public:
  explicit Use(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Use() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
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
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string Text(int column) const;
  // The column's text into *out, whose buffer serves again.
  void TextInto(int column, std::string* out) const;

 private:
  void Note(int rc) {
    if (bindRc_ == SQLITE_OK) bindRc_ = rc;
  }
  sqlite3_stmt* stmt_;
  int bindRc_ = SQLITE_OK;
};

// The store status of an SQLite result code.
unsigned long StatusOfSqlite(int rc);

// The failures of the storage itself, which poison a batch of writes.
bool IsStorageFailure(unsigned long status);

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_SQLITE_STATEMENTS_INTERNAL_H_
