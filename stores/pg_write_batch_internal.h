// What the open transaction of a PostgreSQL store knows of the sections it
// writes, so that writes into sections it made itself (as a save makes them
// after deleting the old ones) go to the server in batches, with section ids
// the store reserved, instead of one round trip each. Such a write can fail
// only when the server fails; every other write runs at once, so that its
// call gets its own result. Internal to the library.
#ifndef KJOBS_STORES_PG_WRITE_BATCH_INTERNAL_H_
#define KJOBS_STORES_PG_WRITE_BATCH_INTERNAL_H_

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stores/pg_connection_internal.h"

namespace kjobs {
namespace pg {

// Whether path (a section's folded path, levels joined by tabs) is top or
// lies below it. An empty top is the section named "" at the top, not the
// root: a name may have an empty level.
bool Within(std::string_view path, std::string_view top);

class WriteBatch {
 public:
  // A section this transaction made.
  struct Made {
    long long id = 0;
    long long parent = 0;
    std::string name;                 // the level as written
    bool listed = false;              // a list value was written to it since it was made
    std::set<std::string> keys;       // the folded keys written to it since
  };
  // A level of a section name still to be made.
  struct Level {
    std::string name;  // as written
    std::string path;  // of the section it names
  };

  // The section at path, when this transaction made it; else null.
  Made* FindMade(std::string const& path);
  // For a section that this transaction can tell is not stored (it lies
  // below one the transaction made or deleted): true, with the id of its
  // deepest stored level and the levels to make below it. False when it
  // cannot tell.
  bool Missing(std::string_view section, long long* parent, std::vector<Level>* levels) const;
  // The section at path and all below it are gone (the emptied levels above
  // it that went with them are told by Gone).
  void Deleted(std::string const& path);
  // Nothing is known any more: the transaction was rolled back, or
  // sections moved.
  void Forget();

  // Sections known to be stored, with their ids: those read at path (the
  // section whose lock this store took, and below it) as rows of (path,
  // id). With whole, every section below path is among them, so that one
  // not known there is not stored and writes into it go in the batch too.
  // What is known holds while the lock does (Unknown) and this store's own
  // changes are told (Deleted, Gone, Forget).
  struct KnownRow {
    std::string path;
    long long id = 0;
    long long parent = 0;
    std::string name;  // the level as stored
  };
  void Known(std::string const& path, std::vector<KnownRow> const& rows, bool whole);
  // Before a write into the stored section at path waits in the batch: the
  // section and the known levels above it go to the server again with their
  // ids, made anew should another writer have removed them without the
  // lock, as a write one at a time would make them.
  void Revive(std::string const& path);
  // The id of the stored section at path, when known; else -1.
  long long FindStored(std::string const& path) const;
  // The section at path is being written anew as a whole (Rewrite): what
  // was known at and below it, made, stored or deleted, is not so any more.
  void Rewritten(std::string const& path);
  // The section of id, made or stored, was removed.
  void Gone(long long id);
  // The lock of the section at path went: what was read under it is not
  // known any more.
  void Unknown(std::string const& path);
  // The transaction committed: the sections it made below a section read
  // whole are stored ones now; what it knew of the rest goes.
  void Committed();
  // Queues a statement of another kind after the writes waiting (the
  // transaction's BEGIN).
  void Queue(Queued statement);

  // Writes waiting to be sent, gathered into a few multi-row statements.
  void AddSection(long long id, long long parent, std::string const& name,
                  std::string const& path);
  void AddValue(long long section, std::string const& folded, std::string const& name,
                std::string const& value);
  void ClearList(long long section);
  void AppendValue(long long section, std::string const& value);
  bool Waiting() const { return !done_.empty() || !group_.Empty(); }
  // The statements of every write waiting, in order; nothing waits after.
  std::vector<Queued> Take();
  // Forgets the writes waiting (the transaction is gone).
  void Drop();

  // Section ids reserved on the server and not used yet (a sequence never
  // gives a value twice, so they stay good across transactions).
  std::vector<long long> ids;

 private:
  // Rows of one kind each, sent in this order: sections, keys, cleared
  // lists, appended values. A list cleared after values were appended to it
  // closes the group, so that the order of the calls is kept.
  struct Group {
    std::vector<long long> sectionIds, sectionParents;
    std::vector<std::string> sectionNames, sectionPaths;
    std::vector<long long> reviveIds, reviveParents;
    std::vector<std::string> reviveNames, revivePaths;
    std::set<long long> revived;
    std::vector<long long> keySections;
    std::vector<std::string> keyFolded, keyNames, keyValues;
    std::map<std::pair<long long, std::string>, std::size_t> keyAt;  // a key written again
    std::vector<long long> cleared;
    std::vector<long long> valueSections;
    std::vector<std::string> values;
    std::set<long long> appended;
    bool Empty() const { return reviveIds.empty() && sectionIds.empty() && keySections.empty() &&
                                cleared.empty() && valueSections.empty(); }
  };
  void Close();

  Group group_;
  std::vector<Queued> done_;                    // statements of closed groups
  // Whether path lies at or below a section read whole.
  bool InWhole(std::string const& path) const;
  void ForgetStored(std::string const& path);  // the stored section at path, and its id

  std::unordered_map<std::string, Made> made_;  // by path
  std::unordered_map<long long, std::string> madePath_;  // by id
  std::set<std::string> absent_;                // paths deleted, with all below
  struct StoredRow {
    long long id = 0;
    long long parent = 0;
    std::string name;
  };
  std::unordered_map<std::string, StoredRow> stored_;      // by path
  std::unordered_map<long long, std::string> storedPath_;  // by id
  std::set<std::string> whole_;                            // paths read whole
};

}  // namespace pg
}  // namespace kjobs

#endif  // KJOBS_STORES_PG_WRITE_BATCH_INTERNAL_H_
