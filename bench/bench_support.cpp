/*
 * Lets a benchmark run one recorded series of profile calls in two ways: through the QProfile
 * interface and as bare SQLite statements. RecordingProfile forwards each call it overrides and
 * logs it as a Call; ProfileReplay and RawPlan turn such a log into steps when they are
 * constructed, so that their Run methods spend time on the store and not on preparing names.
 * RawPlan works through RawDb, which holds one prepared statement per kind of query and so one
 * open listing of each kind. Both Run methods return a sum over what they read. Failures to open
 * or set up a database end the process with status 2.
 */
#include "bench/bench_support.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kjobs_bench {

namespace {

// Called by nftw for each entry below the scratch folder and for the folder itself. std::remove
// takes files and empty folders alike; a nonzero result stops the walk.
int RemoveEntry(char const* path, struct stat const*, int, struct FTW*) {
  return std::remove(path);
}

// The process's one temporary folder, held as a static in ScratchPath: made at the first call
// there and removed with its contents when static objects are destroyed, which std::exit does too.
class Scratch {
 public:
  Scratch() {
    // An empty variable counts as unset, so the search goes on from KJOBS_BENCH_TMPDIR to TMPDIR
    // and ends at /tmp.
    char const* base = std::getenv("KJOBS_BENCH_TMPDIR");
    if (base == nullptr || *base == '\0') base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0') base = "/tmp";
    std::string pattern = std::string(base) + "/kjobs-bench-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs the string's own buffer, and pattern is
    // the real folder name afterwards.
    if (mkdtemp(&pattern[0]) == nullptr) {
      std::fprintf(stderr, "bench: cannot make a scratch folder below %s\n", base);
      std::exit(2);
    }
    folder_ = pattern;
    // The last argument overwrites a value that is already set, so from here on the process's key
    // file setting points into the scratch folder, before the first path is handed out.
    setenv("KJOBS_KEY_FILE", (folder_ + "/secret.key").c_str(), 1);
  }
  // FTW_DEPTH visits the contents before their folder, without which removing a folder that still
  // holds files would fail. FTW_PHYS keeps the walk from following symbolic links out of the
  // folder.
  ~Scratch() { nftw(folder_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
  std::string const& Folder() const { return folder_; }

 private:
  std::string folder_;
};

// Does not return, so callers go on without handling the failure. With a null db the message part
// is empty.
void Fail(char const* what, sqlite3* db) {
  std::fprintf(stderr, "bench: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "");
  std::exit(2);
}

// The baseline's statements: what a program that knows the store's layout
// (the library's own schema, kSqliteSchema) would run, no more.
char const* const kRawSql[] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "SELECT id FROM sections WHERE parent = ?1 AND folded = ?2",
    "INSERT INTO sections(parent, folded, name, seq) VALUES(?1, ?2, ?3,"
    " (SELECT ifnull(max(seq), 0) + 1 FROM sections WHERE parent = ?1))",
    // A subtree: its sections into temp.doomed, then their keys, list values
    // and rows, one set each (foreign key actions would cost a trigger
    // program per row).
    "INSERT INTO temp.doomed(id) WITH RECURSIVE below(id) AS ("
    " SELECT ?1 UNION ALL SELECT s.id FROM sections s JOIN below ON s.parent = below.id)"
    " SELECT id FROM below",
    "DELETE FROM keys WHERE section IN (SELECT id FROM temp.doomed)",
    "DELETE FROM list_values WHERE section IN (SELECT id FROM temp.doomed)",
    "DELETE FROM sections WHERE id IN (SELECT id FROM temp.doomed)",
    "DELETE FROM temp.doomed",
    "INSERT INTO keys(section, folded, name, value) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(section, folded) DO UPDATE SET value = excluded.value",
    "SELECT value FROM keys WHERE section = ?1 AND folded = ?2",
    "DELETE FROM keys WHERE section = ?1 AND folded = ?2",
    "INSERT INTO list_values(section, pos, value) VALUES(?1, ?2, ?3)",
    "DELETE FROM list_values WHERE section = ?1",
    "SELECT id, name FROM sections WHERE parent = ?1 ORDER BY seq",
    "SELECT value FROM list_values WHERE section = ?1 ORDER BY pos",
};

// SQLITE_STATIC makes SQLite keep the pointer and copy nothing: text must stay alive and unchanged
// until the statement has been stepped. The callers here bind and step within one call, and bind
// again before the next step.
void BindText(sqlite3_stmt* stmt, int index, std::string const& text) {
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  // The text is fetched before its byte count, so that the count is that of the UTF-8 form. A NULL
  // column gives a null pointer and 0 bytes, hence an empty string.
  auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(stmt, column));
  return std::string(text != nullptr ? text : "",
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

}  // namespace

// The folder is made on the first call and shared by later ones; the file itself is not created
// here.
std::string ScratchPath(std::string const& name) {
  static Scratch scratch;
  return scratch.Folder() + "/" + name;
}

QSqliteOptions StoreOptions() {
  QSqliteOptions options;
  options.durable = 0;
  return options;
}

// The result is never null: a store that cannot be opened ends the process. With durable true the
// library's default options apply, otherwise those of StoreOptions.
std::unique_ptr<QSqliteProfile> OpenStore(std::string const& path, bool durable) {
  std::string error;
  std::unique_ptr<QSqliteProfile> store =
      QSqliteProfile::Open(path, durable ? QSqliteOptions() : StoreOptions(), &error);
  if (store == nullptr) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    std::exit(2);
  }
  return store;
}

void RemoveDatabase(std::string const& path) {
  // In WAL mode SQLite keeps -wal and -shm files beside the database; leftovers must not meet a
  // new database of the same name. Files that do not exist are passed over, as unlink's result is
  // not looked at.
  for (char const* suffix : {"", "-wal", "-shm", "-lock"}) unlink((path + suffix).c_str());
}

// ---------------------------------------------------------------------------

RawDb::RawDb(std::string const& path, bool durable) : RawDb(path, durable, true) {}

// The unnamed Existing argument only picks this overload. The file is kept and no schema is
// applied, so the tables must be there already, or preparing the statements fails.
RawDb::RawDb(std::string const& path, bool durable, Existing) : RawDb(path, durable, false) {}

RawDb::RawDb(std::string const& path, bool durable, bool fresh) {
  if (fresh) RemoveDatabase(path);
  // SQLITE_OPEN_NOMUTEX leaves the connection without a lock of its own, so a RawDb must not be
  // used by two threads at once.
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    Fail("cannot open the raw database", db_);
  }
  // A lock held by another connection is waited for up to 5 seconds before a statement fails as
  // busy.
  sqlite3_busy_timeout(db_, 5000);
  // WAL with FULL syncs the log at each commit; with NORMAL a commit does not wait for the disk.
  // Foreign keys are off, so deleting a section takes nothing else along, and DeleteSection must
  // clear the dependent rows itself. The temporary table belongs to this connection and must exist
  // before the statements that name it are prepared.
  std::string const pragmas = std::string("PRAGMA journal_mode = WAL; PRAGMA synchronous = ") +
                              (durable ? "FULL" : "NORMAL") +
                              "; PRAGMA foreign_keys = OFF;"
                              " CREATE TEMP TABLE doomed(id INTEGER PRIMARY KEY);";
  // The page size comes first because it takes effect only before the database's first table is
  // written. The && skips the schema for an existing database.
  if (sqlite3_exec(db_, "PRAGMA page_size = 4096", nullptr, nullptr, nullptr) != SQLITE_OK ||
      (fresh &&
       sqlite3_exec(db_, kjobs::detail::kSqliteSchema, nullptr, nullptr, nullptr) != SQLITE_OK) ||
      sqlite3_exec(db_, pragmas.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail("cannot set up the raw database", db_);
  }
  // Statement i is prepared from text i, and Run names a failed statement by kRawSql[sql], so the
  // texts must stand in the order of the Sql values.
  for (int i = 0; i < kSqlCount; ++i) {
    if (sqlite3_prepare_v3(db_, kRawSql[i], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[i], nullptr) !=
        SQLITE_OK) {
      Fail("cannot prepare a raw statement", db_);
    }
  }
}

RawDb::~RawDb() {
  // Statements go before the connection: with one still open, sqlite3_close_v2 would only put off
  // the closing.
  for (sqlite3_stmt* stmt : stmts_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

// For statements that return no rows: a row counts as a failure just as an error does. The reset
// makes the statement ready for its next use but keeps its bindings, which the caller replaces.
void RawDb::Run(Sql sql) {
  int const rc = sqlite3_step(S(sql));
  sqlite3_reset(S(sql));
  if (rc != SQLITE_DONE) Fail(kRawSql[sql], db_);
}

void RawDb::Begin() {
  Run(kBegin);
}
// BEGIN IMMEDIATE takes the write lock at the start, so waiting for another writer happens here
// and not at the first change inside the transaction.
void RawDb::BeginWrite() {
  Run(kBeginWrite);
}
void RawDb::Commit() {
  Run(kCommit);
}

// Parent 0 stands for the top of the tree. The id is read before the reset, which ends the row; no
// row gives -1, which callers test as a negative id.
sqlite3_int64 RawDb::FindChild(sqlite3_int64 parent, std::string const& folded) {
  sqlite3_stmt* const stmt = S(kFindChild);
  sqlite3_bind_int64(stmt, 1, parent);
  BindText(stmt, 2, folded);
  sqlite3_int64 const id = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : -1;
  sqlite3_reset(stmt);
  return id;
}

// The statement numbers the new section one above its parent's highest seq: after siblings 1 and 2
// it gets 3, and a first child gets 1. Listings come back in that order.
sqlite3_int64 RawDb::AddChild(sqlite3_int64 parent, std::string const& folded,
                              std::string const& name) {
  sqlite3_stmt* const stmt = S(kAddChild);
  sqlite3_bind_int64(stmt, 1, parent);
  BindText(stmt, 2, folded);
  BindText(stmt, 3, name);
  int const rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) Fail("cannot add a section", db_);
  return sqlite3_last_insert_rowid(db_);
}

// Walks down from 0, one tab-separated level at a time, making what is missing. For "A\tB" the
// first pass handles "A" with end 1 and start becomes 2; the second handles "B", reaches the end
// of the name and returns its id.
sqlite3_int64 RawDb::MakeSection(std::string const& name) {
  sqlite3_int64 id = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = name.find('\t', start);
    if (end == std::string::npos) end = name.size();
    std::string const level = name.substr(start, end - start);
    sqlite3_int64 child = FindChild(id, kjobs::FoldedName(level));
    // The lookup uses the folded name, so a section stored in another spelling is found and keeps
    // that spelling; level's own spelling is stored only for a new one.
    if (child < 0) child = AddChild(id, kjobs::FoldedName(level), level);
    id = child;
    if (end == name.size()) return id;
    start = end + 1;
  }
}

// The order matters. The subtree, id included, is collected while the parent links still exist;
// keys and list values go next, then the sections. The collected ids are cleared last, so that the
// next call does not start with them.
void RawDb::DeleteSection(sqlite3_int64 id) {
  sqlite3_bind_int64(S(kCollectSubtree), 1, id);
  Run(kCollectSubtree);
  Run(kDeleteCollectedKeys);
  Run(kDeleteCollectedLists);
  Run(kDeleteCollectedSections);
  Run(kForgetCollected);
}

// A key that exists under the same folded name only gets the new value; the spelling it was first
// stored with stays.
void RawDb::PutKey(sqlite3_int64 section, std::string const& folded, std::string const& name,
                   std::string const& value) {
  sqlite3_stmt* const stmt = S(kPutKey);
  sqlite3_bind_int64(stmt, 1, section);
  BindText(stmt, 2, folded);
  BindText(stmt, 3, name);
  BindText(stmt, 4, value);
  Run(kPutKey);
}

bool RawDb::GetKey(sqlite3_int64 section, std::string const& folded, std::string* value) {
  sqlite3_stmt* const stmt = S(kGetKey);
  sqlite3_bind_int64(stmt, 1, section);
  BindText(stmt, 2, folded);
  bool const found = sqlite3_step(stmt) == SQLITE_ROW;
  // ColumnText copies the text, which must happen before the reset makes SQLite's pointer invalid.
  // Without a row *value keeps what it held.
  if (found) *value = ColumnText(stmt, 0);
  sqlite3_reset(stmt);
  return found;
}

void RawDb::DeleteKey(sqlite3_int64 section, std::string const& folded) {
  sqlite3_stmt* const stmt = S(kDeleteKey);
  sqlite3_bind_int64(stmt, 1, section);
  BindText(stmt, 2, folded);
  Run(kDeleteKey);
}

// The caller supplies the position and nothing is counted here; RawPlan works it out beforehand,
// starting at 1.
void RawDb::AppendValue(sqlite3_int64 section, long pos, std::string const& value) {
  sqlite3_stmt* const stmt = S(kAppend);
  sqlite3_bind_int64(stmt, 1, section);
  sqlite3_bind_int64(stmt, 2, pos);
  BindText(stmt, 3, value);
  Run(kAppend);
}

void RawDb::ClearList(sqlite3_int64 section) {
  sqlite3_bind_int64(S(kClearList), 1, section);
  Run(kClearList);
}

void RawDb::OpenChildren(sqlite3_int64 parent) {
  // An earlier listing may have been left halfway, and SQLite refuses to bind to a statement that
  // is still being stepped. Opening a listing therefore ends the one before it.
  sqlite3_reset(S(kChildren));
  sqlite3_bind_int64(S(kChildren), 1, parent);
}

bool RawDb::NextChild(sqlite3_int64* id, std::string* name) {
  sqlite3_stmt* const stmt = S(kChildren);
  if (sqlite3_step(stmt) != SQLITE_ROW) {
    // The reset also rewinds: a further call after false would start the same listing again, so
    // the caller must remember that it has ended. *id and *name are unchanged then.
    sqlite3_reset(stmt);
    return false;
  }
  *id = sqlite3_column_int64(stmt, 0);
  *name = ColumnText(stmt, 1);
  return true;
}

void RawDb::OpenList(sqlite3_int64 section) {
  // As in OpenChildren, the reset ends an unfinished listing before the new section is bound.
  sqlite3_reset(S(kList));
  sqlite3_bind_int64(S(kList), 1, section);
}

bool RawDb::NextValue(std::string* value) {
  sqlite3_stmt* const stmt = S(kList);
  if (sqlite3_step(stmt) != SQLITE_ROW) {
    // Rewinds as NextChild does, so a call after false would begin again at the first value.
    sqlite3_reset(stmt);
    return false;
  }
  *value = ColumnText(stmt, 0);
  return true;
}

// ---------------------------------------------------------------------------

unsigned long RecordingProfile::SectionExists(QString const& section, int* exists,
                                              unsigned long context) {
  // Logged before the call is forwarded, so a call that fails is part of the recording as well.
  calls_.push_back({Call::kExists, section.Str(), "", ""});
  return ForwardingProfile::SectionExists(section, exists, context);
}

unsigned long RecordingProfile::PutString(QString const& section, QString const& key,
                                          QString const& value, unsigned long context) {
  calls_.push_back({Call::kPut, section.Str(), key.Str(), value.Str()});
  return ForwardingProfile::PutString(section, key, value, context);
}

unsigned long RecordingProfile::PutLong(QString const& section, QString const& key, long value,
                                        unsigned int radix, unsigned long context) {
  // Recorded as a put of the number's stored text, so it cannot be told from PutString later: both
  // replays write the finished text and format no number.
  calls_.push_back({Call::kPut, section.Str(), key.Str(), kjobs::StoredNumberText(value, radix)});
  return ForwardingProfile::PutLong(section, key, value, radix, context);
}

// The type and radix let a replay read the key the same way. For text the 10 passed by GetString
// goes unused; for GetBool it is the radix in which RawPlan parses the flag.
void RecordingProfile::Get(QString const& section, QString const& key, Call::Type type,
                           unsigned int radix) {
  calls_.push_back({Call::kGet, section.Str(), key.Str(), "", type, radix});
}

unsigned long RecordingProfile::GetString(QString const& section, QString const& key,
                                          QString* value, unsigned long context) {
  Get(section, key, Call::kText, 10);
  return ForwardingProfile::GetString(section, key, value, context);
}

unsigned long RecordingProfile::GetLong(QString const& section, QString const& key, long* value,
                                        unsigned int radix, unsigned long context) {
  Get(section, key, Call::kLong, radix);
  return ForwardingProfile::GetLong(section, key, value, radix, context);
}

unsigned long RecordingProfile::GetUShort(QString const& section, QString const& key,
                                          unsigned short* value, unsigned int radix,
                                          unsigned long context) {
  Get(section, key, Call::kUShort, radix);
  return ForwardingProfile::GetUShort(section, key, value, radix, context);
}

unsigned long RecordingProfile::GetBool(QString const& section, QString const& key, int* value,
                                        unsigned long context) {
  Get(section, key, Call::kBool, 10);
  return ForwardingProfile::GetBool(section, key, value, context);
}

unsigned long RecordingProfile::GetFirstSection(QString const& prefix, QString* name,
                                                unsigned long* cursor, unsigned long context) {
  // One call leaves two entries, the opening and its first result. A listing of two children read
  // to its end is recorded as kOpenChildren, kChild, kChild, kChildrenEnd; an empty one as
  // kOpenChildren, kChildrenEnd.
  calls_.push_back({Call::kOpenChildren, prefix.Str(), "", ""});
  unsigned long const status = ForwardingProfile::GetFirstSection(prefix, name, cursor, context);
  if (status != 0) {
    calls_.push_back({Call::kChildrenEnd, prefix.Str(), "", ""});
  } else {
    // GetNextSection is given only the cursor, so the prefix is kept under the cursor's value to
    // build the child's full name later.
    listings_[*cursor] = prefix.Str();
    calls_.push_back({Call::kChild, prefix.Str() + '\t' + name->Str(), "", ""});
  }
  return status;
}

unsigned long RecordingProfile::GetNextSection(QString* name, unsigned long* cursor,
                                               unsigned long context) {
  // Looked up before forwarding, since the forwarded call gets the cursor by pointer.
  std::string const prefix = listings_[*cursor];
  unsigned long const status = ForwardingProfile::GetNextSection(name, cursor, context);
  if (status != 0) {
    calls_.push_back({Call::kChildrenEnd, prefix, "", ""});
  } else {
    calls_.push_back({Call::kChild, prefix + '\t' + name->Str(), "", ""});
  }
  return status;
}

unsigned long RecordingProfile::PutFirstListValue(QString const& section, QString const& value,
                                                  unsigned long context) {
  calls_.push_back({Call::kPutFirstValue, section.Str(), "", value.Str()});
  return ForwardingProfile::PutFirstListValue(section, value, context);
}

unsigned long RecordingProfile::PutNextListValue(QString const& section, QString const& value,
                                                 unsigned long context) {
  calls_.push_back({Call::kPutNextValue, section.Str(), "", value.Str()});
  return ForwardingProfile::PutNextListValue(section, value, context);
}

unsigned long RecordingProfile::GetFirstListValue(QString const& section, QString* value,
                                                  unsigned long* cursor, unsigned long context) {
  // Recorded like a listing of sections: the opening, then the first value or the end. The section
  // is remembered in the same map, by cursor.
  calls_.push_back({Call::kOpenList, section.Str(), "", ""});
  unsigned long const status =
      ForwardingProfile::GetFirstListValue(section, value, cursor, context);
  if (status != 0) {
    calls_.push_back({Call::kListEnd, section.Str(), "", ""});
  } else {
    listings_[*cursor] = section.Str();
    calls_.push_back({Call::kValue, section.Str(), "", value->Str()});
  }
  return status;
}

unsigned long RecordingProfile::GetNextListValue(QString* value, unsigned long* cursor,
                                                 unsigned long context) {
  std::string const section = listings_[*cursor];
  unsigned long const status = ForwardingProfile::GetNextListValue(value, cursor, context);
  if (status != 0) {
    calls_.push_back({Call::kListEnd, section, "", ""});
  } else {
    calls_.push_back({Call::kValue, section, "", value->Str()});
  }
  return status;
}

unsigned long RecordingProfile::DeleteSection(QString const& section, unsigned long context) {
  calls_.push_back({Call::kDeleteSection, section.Str(), "", ""});
  return ForwardingProfile::DeleteSection(section, context);
}

unsigned long RecordingProfile::DeleteKey(QString const& section, QString const& key,
                                          unsigned long context) {
  calls_.push_back({Call::kDeleteKey, section.Str(), key.Str(), ""});
  return ForwardingProfile::DeleteKey(section, key, context);
}

// ---------------------------------------------------------------------------

namespace {

// Both marks are negative, so id >= 0 alone means a stored section. FindChild's -1 equals kMissing
// and can be kept as it comes.
constexpr sqlite3_int64 kUnknown = -2;  // not looked up in this run
constexpr sqlite3_int64 kMissing = -1;  // known not to be stored

}  // namespace

// Gives each distinct section, compared by folded name, one index into levels_. Parents are
// entered first by recursion: "A\tB" on an empty plan makes slot 0 for "A" with parent -1 and slot
// 1 for "B" with parent 0. The first spelling met is the one a run would store.
int RawPlan::Slot(std::string const& section) {
  std::string const folded = kjobs::FoldedName(section);
  auto const known = slots_.find(folded);
  if (known != slots_.end()) return known->second;
  std::size_t const tab = section.rfind('\t');
  int const parent = tab == std::string::npos ? -1 : Slot(section.substr(0, tab));
  std::string const level = tab == std::string::npos ? section : section.substr(tab + 1);
  levels_.push_back({parent, kjobs::FoldedName(level), level});
  int const slot = static_cast<int>(levels_.size() - 1);
  slots_.emplace(folded, slot);
  return slot;
}

RawPlan::RawPlan(std::vector<Call> const& calls) {
  std::map<int, long> listLength;    // values written so far, by list section
  std::vector<std::size_t> deletes;  // steps that delete a section
  for (Call const& call : calls) {
    if (call.kind == Call::kLock || call.kind == Call::kUnlock || call.kind == Call::kFlush) {
      continue;  // the raw side takes no locks and commits once
    }
    Step step;
    step.kind = call.kind;
    step.slot = Slot(call.section);
    step.foldedKey = kjobs::FoldedName(call.key);
    step.key = call.key;
    step.value = call.value;
    step.type = call.type;
    step.radix = call.radix;
    switch (call.kind) {
      case Call::kPut:
      case Call::kDeleteKey:
      case Call::kDeleteSection:
        writes_ = true;
        break;
      case Call::kPutFirstValue:
        writes_ = true;
        // List positions are settled here so that Run need not count: first, next, next give 1, 2,
        // 3, and a later first value starts at 1 again.
        step.pos = listLength[step.slot] = 1;
        break;
      case Call::kPutNextValue:
        writes_ = true;
        step.pos = ++listLength[step.slot];
        break;
      default:
        break;
    }
    // Taken before the push below, the size is the index this step is about to get.
    if (call.kind == Call::kDeleteSection) deletes.push_back(steps_.size());
    steps_.push_back(std::move(step));
  }
  // The levels below each deleted section, known once every level is.
  for (std::size_t const d : deletes) {
    Step& step = steps_[d];
    for (std::size_t i = 0; i < levels_.size(); ++i) {
      // Climbs from each level towards the top until it meets the deleted slot or runs out at -1.
      // With slots A, A\tB and C, deleting A gives below = {0, 1}: the deleted section itself is
      // included.
      int at = static_cast<int>(i);
      while (at >= 0 && at != step.slot) at = levels_[at].parent;
      if (at == step.slot) step.below.push_back(static_cast<int>(i));
    }
  }
}

// Finds a slot's row id, asking the database at most once per level while the cached answer holds.
// Missing parents are resolved first, and with create they are made too.
sqlite3_int64 RawPlan::Id(RawDb& db, std::vector<sqlite3_int64>& ids, std::vector<char>& made,
                          int slot, bool create) const {
  // The reference stays valid through the recursion because ids has its full size from the start
  // and is never resized.
  sqlite3_int64& id = ids[slot];
  if (id >= 0 || (id == kMissing && !create)) return id;
  Level const& level = levels_[slot];
  sqlite3_int64 const parent = level.parent < 0 ? 0 : Id(db, ids, made, level.parent, create);
  // Nothing can be stored below a missing parent, so the query for the child is saved.
  if (parent < 0) return id = kMissing;
  // A section known to be missing is made without looking for it first.
  sqlite3_int64 found = id == kMissing ? kMissing : db.FindChild(parent, level.folded);
  if (found < 0 && create) {
    found = db.AddChild(parent, level.folded, level.name);
    // Marks a section that holds nothing from before this run, which lets Run leave out clearing
    // its list.
    made[slot] = 1;
  }
  return id = found;
}

// Plays the steps in one transaction. The id cache is local, so the plan stays unchanged and can
// be run again on a database whose row ids differ.
std::size_t RawPlan::Run(RawDb& db) const {
  std::vector<sqlite3_int64> ids(levels_.size(), kUnknown);
  std::vector<char> made(levels_.size(), 0);  // created in this run
  std::size_t checksum = 0;                   // of what was read
  std::string text;
  sqlite3_int64 child = 0;
  bool childrenOpen = false;
  bool listOpen = false;
  // A plan that only reads uses the plain BEGIN and so does not hold up a writer on the same
  // database.
  if (writes_) {
    db.BeginWrite();
  } else {
    db.Begin();
  }
  for (Step const& s : steps_) {
    switch (s.kind) {
      case Call::kExists:
        checksum += Id(db, ids, made, s.slot, false) >= 0;
        break;
      case Call::kGet: {
        sqlite3_int64 const id = Id(db, ids, made, s.slot, false);
        // A missing section or key adds nothing to the sum, and for a missing section no key is
        // looked up.
        if (id < 0 || !db.GetKey(id, s.foldedKey, &text)) break;
        long number = 0;
        // Longs, shorts and flags are parsed alike; text that does not parse as a number counts by
        // its length instead.
        if (s.type != Call::kText && kjobs::ParseStoredNumber(text, s.radix, &number)) {
          checksum += static_cast<std::size_t>(number);
        } else {
          checksum += text.size();
        }
        break;
      }
      case Call::kPut:
        // With create set, the levels above are made as needed: a put into "A\tB" with neither
        // stored adds two sections first.
        db.PutKey(Id(db, ids, made, s.slot, true), s.foldedKey, s.key, s.value);
        break;
      case Call::kDeleteKey: {
        if (made[s.slot]) break;  // a section just made holds no key yet
        sqlite3_int64 const id = Id(db, ids, made, s.slot, false);
        if (id >= 0) db.DeleteKey(id, s.foldedKey);
        break;
      }
      case Call::kDeleteSection: {
        sqlite3_int64 const id = Id(db, ids, made, s.slot, false);
        if (id >= 0) db.DeleteSection(id);
        // Without this, later steps would use ids of deleted rows. As kMissing the levels are made
        // anew by the next put without a lookup.
        for (int const below : s.below) ids[below] = kMissing;
        break;
      }
      case Call::kPutFirstValue:
      case Call::kPutNextValue: {
        sqlite3_int64 const id = Id(db, ids, made, s.slot, true);
        // A list that may hold values already starts anew.
        if (s.kind == Call::kPutFirstValue && !made[s.slot]) db.ClearList(id);
        db.AppendValue(id, s.pos, s.value);
        break;
      }
      case Call::kOpenChildren: {
        sqlite3_int64 const id = Id(db, ids, made, s.slot, false);
        // For a section that is not stored the flag stays false, and the result steps that follow
        // ask the database nothing.
        childrenOpen = id >= 0;
        if (childrenOpen) db.OpenChildren(id);
        break;
      }
      case Call::kChild:
        if (childrenOpen && db.NextChild(&child, &text)) {
          // The listing already delivers the child's id, so later steps on that child need no
          // FindChild. Recorded children are matched to rows by order alone, so the database must
          // hold the same children in the same order as when the calls were recorded.
          ids[s.slot] = child;
          checksum += text.size();
        }
        break;
      case Call::kChildrenEnd:
        // Takes the step past the last row, as the recorded caller did; it is also what resets the
        // statement.
        if (childrenOpen) db.NextChild(&child, &text);
        childrenOpen = false;
        break;
      case Call::kOpenList: {
        sqlite3_int64 const id = Id(db, ids, made, s.slot, false);
        listOpen = id >= 0;
        if (listOpen) db.OpenList(id);
        break;
      }
      case Call::kValue:
        if (listOpen && db.NextValue(&text)) checksum += text.size();
        break;
      case Call::kListEnd:
        // The read past the last value, with the same effect on the list statement.
        if (listOpen) db.NextValue(&text);
        listOpen = false;
        break;
      // Not reached, since the constructor leaves these calls out of steps_.
      case Call::kLock:
      case Call::kUnlock:
      case Call::kFlush:
        break;
    }
  }
  // Ends the transaction of a plan that only read as well, so the next Run can begin its own.
  db.Commit();
  return checksum;
}

// ---------------------------------------------------------------------------

ProfileReplay::ProfileReplay(std::vector<Call> const& calls) {
  bool opened = false;  // the step before opened a listing
  for (Call const& call : calls) {
    // These entries are results of a listing and not calls of their own; which of them costs a
    // call depends on whether it came with the opening.
    bool const result = call.kind == Call::kChild || call.kind == Call::kChildrenEnd ||
                        call.kind == Call::kValue || call.kind == Call::kListEnd;
    std::string section = call.section;
    if (call.kind == Call::kChild) section.clear();  // a result, not an argument
    // The second field is true for the result that the opening call itself returned. Open, child,
    // child, end becomes true for the first child and false for the rest, so Run makes one
    // GetFirstSection and two GetNextSection calls, as recorded. The QString arguments are built
    // here, outside Run.
    steps_.push_back({call.kind, result && opened, QString(section), QString(call.key),
                      QString(call.value), call.type, call.radix});
    opened = call.kind == Call::kOpenChildren || call.kind == Call::kOpenList;
  }
}

// Repeats the calls in their recorded order, locks and flushes included, and does not look at the
// statuses they return.
std::size_t ProfileReplay::Run(QProfile* profile, unsigned long context) const {
  std::size_t checksum = 0;
  QString text;
  QString name;
  // Sections and list values have a cursor each, so one listing of each kind may be open at a
  // time. Two overlapping listings of the same kind would share a cursor.
  unsigned long childCursor = 0;
  unsigned long listCursor = 0;
  long number = 0;
  unsigned short shortNumber = 0;
  int flag = 0;
  for (Step const& s : steps_) {
    switch (s.kind) {
      case Call::kExists:
        profile->SectionExists(s.section, &flag, context);
        checksum += static_cast<std::size_t>(flag);
        break;
      case Call::kGet:
        switch (s.type) {
          case Call::kText:
            profile->GetString(s.section, s.key, &text, context);
            checksum += text.Length();
            break;
          case Call::kLong:
            profile->GetLong(s.section, s.key, &number, s.radix, context);
            checksum += static_cast<std::size_t>(number);
            break;
          case Call::kUShort:
            profile->GetUShort(s.section, s.key, &shortNumber, s.radix, context);
            checksum += shortNumber;
            break;
          case Call::kBool:
            profile->GetBool(s.section, s.key, &flag, context);
            checksum += static_cast<std::size_t>(flag);
            break;
        }
        break;
      case Call::kPut:
        // Numbers come this way too, as the text that was recorded for them.
        profile->PutString(s.section, s.key, s.value, context);
        break;
      case Call::kDeleteKey:
        profile->DeleteKey(s.section, s.key, context);
        break;
      case Call::kDeleteSection:
        profile->DeleteSection(s.section, context);
        break;
      case Call::kPutFirstValue:
        profile->PutFirstListValue(s.section, s.value, context);
        break;
      case Call::kPutNextValue:
        profile->PutNextListValue(s.section, s.value, context);
        break;
      case Call::kOpenChildren:
        profile->GetFirstSection(s.section, &name, &childCursor, context);
        checksum += name.Length();
        break;
      case Call::kChild:
      case Call::kChildrenEnd:
        // The end is replayed as a call as well, because the caller learned of it only through a
        // GetNextSection that returned no section. If the opening call already reported it, no
        // further call is made.
        if (!s.first) {
          profile->GetNextSection(&name, &childCursor, context);
          checksum += name.Length();
        }
        break;
      case Call::kOpenList:
        profile->GetFirstListValue(s.section, &text, &listCursor, context);
        checksum += text.Length();
        break;
      case Call::kValue:
      case Call::kListEnd:
        // The same rule for list values: only results that did not come with GetFirstListValue
        // cost a call.
        if (!s.first) {
          profile->GetNextListValue(&text, &listCursor, context);
          checksum += text.Length();
        }
        break;
      case Call::kLock:
        profile->LockSection(s.section, context);
        break;
      case Call::kUnlock: {
        // UnlockSection reports through this argument; the replay has no use for the value.
        QProfileTime stamp;
        profile->UnlockSection(s.section, &stamp, context);
        break;
      }
      case Call::kFlush:
        profile->Flush();
        break;
    }
  }
  return checksum;
}

}  // namespace kjobs_bench
