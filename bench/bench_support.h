// Shared pieces of the kjobs benchmarks.
//
// - A scratch folder for the SQLite files, removed at exit.
// - RawDb: the baseline against which the store's own cost is measured: a
//   plain SQLite connection on the store's own schema (sections as a tree,
//   keys, value lists), with the same pragmas, driven by prepared statements
//   of its own only.
// - RecordingProfile and RawPlan: the recorder stands between a library
//   operation (a session save, a schedule load) and a profile store and
//   writes down every read and write it makes; the plan turns that record
//   into the fewest raw statements that read or write the very same rows,
//   so that "store" and "raw" move the same data.
#ifndef KJOBS_BENCH_BENCH_SUPPORT_H_
#define KJOBS_BENCH_BENCH_SUPPORT_H_

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "outside/profile_store.h"
#include "stores/forwarding_profile.h"
#include "stores/sqlite_profile.h"
#include "stores/sqlite_statements_internal.h"
#include "stores/store_text_internal.h"

namespace kjobs_bench {

// A file name in the scratch folder, made on first use below
// $KJOBS_BENCH_TMPDIR (else $TMPDIR, else /tmp) and removed with all it holds
// when the process ends. The key file of the password transform is pointed
// there too, so that no benchmark touches the user's configuration.
std::string ScratchPath(std::string const& name);

// Every SQLite file of the benchmarks, store and raw alike, commits with
// synchronous=NORMAL: a commit survives a crash of the process but not a
// power loss. With synchronous=FULL each commit waits for the disk (about
// 3.5 ms on this machine class), which would hide the cost of everything
// else.
QSqliteOptions StoreOptions();
// Opens (creating) the store at path; ends the process with a message when
// it cannot.
// With durable, the library's default options instead: every commit waits
// for the disk.
std::unique_ptr<QSqliteProfile> OpenStore(std::string const& path, bool durable = false);
// Removes a database file and the files SQLite and the store keep beside it.
void RemoveDatabase(std::string const& path);

// The stores' own number texts and folded names, and the SQLite store's
// schema, which the raw baseline creates too: the library's code, compiled
// into the benchmarks, never a copy of it.
// ---------------------------------------------------------------------------

class RawDb {
 public:
  // Creates the file with the schema and opens it as the store would; with
  // durable, a commit waits for the disk (synchronous=FULL), as the store's
  // default does.
  explicit RawDb(std::string const& path, bool durable = false);
  // Opens the raw database at path as it is, made before by another RawDb.
  struct Existing {};
  RawDb(std::string const& path, bool durable, Existing);
  ~RawDb();
  RawDb(RawDb const&) = delete;
  RawDb& operator=(RawDb const&) = delete;

  void Begin();       // a read transaction
  void BeginWrite();  // BEGIN IMMEDIATE
  void Commit();

  // The child of parent with that folded level name, or -1.
  sqlite3_int64 FindChild(sqlite3_int64 parent, std::string const& folded);
  sqlite3_int64 AddChild(sqlite3_int64 parent, std::string const& folded, std::string const& name);
  // The id of a whole folded section name (levels apart by TAB), created when
  // missing; for setting up fixed rows.
  sqlite3_int64 MakeSection(std::string const& name);
  void DeleteSection(sqlite3_int64 id);  // and all below it, set by set

  void PutKey(sqlite3_int64 section, std::string const& folded, std::string const& name,
              std::string const& value);
  bool GetKey(sqlite3_int64 section, std::string const& folded, std::string* value);
  void DeleteKey(sqlite3_int64 section, std::string const& folded);
  void AppendValue(sqlite3_int64 section, long pos, std::string const& value);
  void ClearList(sqlite3_int64 section);

  // One scan at a time of each kind: the children of a section in creation
  // order, the value list of a section in order.
  void OpenChildren(sqlite3_int64 parent);
  bool NextChild(sqlite3_int64* id, std::string* name);
  void OpenList(sqlite3_int64 section);
  bool NextValue(std::string* value);

 private:
  enum Sql {
    kBegin,
    kBeginWrite,
    kCommit,
    kFindChild,
    kAddChild,
    kCollectSubtree,
    kDeleteCollectedKeys,
    kDeleteCollectedLists,
    kDeleteCollectedSections,
    kForgetCollected,
    kPutKey,
    kGetKey,
    kDeleteKey,
    kAppend,
    kClearList,
    kChildren,
    kList,
    kSqlCount
  };
  RawDb(std::string const& path, bool durable, bool fresh);
  void Run(Sql sql);
  sqlite3_stmt* S(Sql sql) { return stmts_[sql]; }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[kSqlCount] = {};
};

// ---------------------------------------------------------------------------

struct Call {
  enum Kind {
    kExists,
    kGet,
    kPut,
    kDeleteKey,
    kDeleteSection,
    kPutFirstValue,
    kPutNextValue,
    kOpenChildren,  // section: the prefix
    kChild,         // section: the child's whole name
    kChildrenEnd,
    kOpenList,
    kValue,  // value: the value given
    kListEnd,
    kLock,  // locks and commits: replayed on a store, left out of raw plans
    kUnlock,
    kFlush,
  };
  enum Type { kText, kLong, kUShort, kBool };

  Kind kind;
  std::string section;
  std::string key;
  std::string value;  // the text written (numbers as the store writes them)
  Type type = kText;
  unsigned int radix = 10;
};

// Forwards every call to inner and records it; contexts and renames pass
// unrecorded.
class RecordingProfile : public kjobs::ForwardingProfile {
 public:
  explicit RecordingProfile(QProfile* inner) : ForwardingProfile(inner) {}

  std::vector<Call> const& Calls() const { return calls_; }
  void Clear() { calls_.clear(); }

  unsigned long Flush() override {
    calls_.push_back({Call::kFlush, "", "", ""});
    return ForwardingProfile::Flush();
  }
  unsigned long LockSection(QString const& section, unsigned long context) override {
    calls_.push_back({Call::kLock, section.Str(), "", ""});
    return ForwardingProfile::LockSection(section, context);
  }
  unsigned long UnlockSection(QString const& section, QProfileTime* stamp,
                              unsigned long context) override {
    calls_.push_back({Call::kUnlock, section.Str(), "", ""});
    return ForwardingProfile::UnlockSection(section, stamp, context);
  }
  unsigned long SectionExists(QString const& section, int* exists, unsigned long context) override;
  unsigned long PutString(QString const& section, QString const& key, QString const& value,
                          unsigned long context) override;
  unsigned long GetString(QString const& section, QString const& key, QString* value,
                          unsigned long context) override;
  unsigned long PutLong(QString const& section, QString const& key, long value, unsigned int radix,
                        unsigned long context) override;
  unsigned long GetLong(QString const& section, QString const& key, long* value, unsigned int radix,
                        unsigned long context) override;
  unsigned long GetUShort(QString const& section, QString const& key, unsigned short* value,
                          unsigned int radix, unsigned long context) override;
  unsigned long GetBool(QString const& section, QString const& key, int* value,
                        unsigned long context) override;
  unsigned long GetFirstSection(QString const& prefix, QString* name, unsigned long* cursor,
                                unsigned long context) override;
  unsigned long GetNextSection(QString* name, unsigned long* cursor,
                               unsigned long context) override;
  unsigned long PutFirstListValue(QString const& section, QString const& value,
                                  unsigned long context) override;
  unsigned long PutNextListValue(QString const& section, QString const& value,
                                 unsigned long context) override;
  unsigned long GetFirstListValue(QString const& section, QString* value, unsigned long* cursor,
                                  unsigned long context) override;
  unsigned long GetNextListValue(QString* value, unsigned long* cursor,
                                 unsigned long context) override;
  unsigned long DeleteSection(QString const& section, unsigned long context) override;
  unsigned long DeleteKey(QString const& section, QString const& key,
                          unsigned long context) override;

 private:
  void Get(QString const& section, QString const& key, Call::Type type, unsigned int radix);

  std::vector<Call> calls_;
  std::map<unsigned long, std::string> listings_;  // open cursor -> its section
};

// The raw statements that read or write the rows of a record. Section ids
// are looked up once per run, level by level (missing levels created by
// writes); a listing of children hands the raw side the ids of the children
// it steps over. A run is one transaction: a write transaction when the
// record writes, else a read transaction.
//
// What the raw side leaves out, as a program that knows the layout would:
// deleting a key from a section just made (it holds none), emptying a value
// list before its first value in a section just made, and the section locks.
class RawPlan {
 public:
  RawPlan() = default;
  explicit RawPlan(std::vector<Call> const& calls);

  // A checksum of what was read, for the benchmark to keep.
  std::size_t Run(RawDb& db) const;
  std::size_t Statements() const { return steps_.size(); }
  bool Writes() const { return writes_; }

 private:
  struct Level {
    int parent;  // -1: the root
    std::string folded;
    std::string name;
  };
  struct Step {
    Call::Kind kind = Call::kExists;
    int slot = 0;  // the level of the section concerned
    std::string foldedKey;
    std::string key;
    std::string value;
    Call::Type type = Call::kText;
    unsigned int radix = 10;
    long pos = 0;            // of a list value written
    std::vector<int> below;  // of a deleted section: it and every level below it
  };

  int Slot(std::string const& section);
  // The id of a level in this run (looked up, or made when create), or -1.
  sqlite3_int64 Id(RawDb& db, std::vector<sqlite3_int64>& ids, std::vector<char>& made, int slot,
                   bool create) const;

  std::vector<Level> levels_;
  std::map<std::string, int> slots_;  // folded whole name -> level
  std::vector<Step> steps_;
  bool writes_ = false;
};

// The same calls made again, one by one, on a profile store: what the store
// itself costs of a library operation, without the library's own work. The
// texts are made beforehand; listings are stepped as often as recorded.
class ProfileReplay {
 public:
  ProfileReplay() = default;
  explicit ProfileReplay(std::vector<Call> const& calls);

  // A checksum of what was read.
  std::size_t Run(QProfile* profile, unsigned long context) const;

 private:
  struct Step {
    Call::Kind kind;
    bool first;  // a listing's first result, which its opening call gives
    QString section;
    QString key;
    QString value;
    Call::Type type;
    unsigned int radix;
  };
  std::vector<Step> steps_;
};

}  // namespace kjobs_bench

#endif  // KJOBS_BENCH_BENCH_SUPPORT_H_
