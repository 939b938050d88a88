// A section of a PostgreSQL profile deleted and written again in one
// transaction (a whole-schedule save does so), kept in memory from its delete
// on and written, once something else is asked of the store, as what differs
// from what was stored: rows kept, changed, added and removed, so that a save
// that changes little writes little. The stored rows come out as deleting and
// writing everything would leave them (names as written, keys, list values in
// order, children in the order made), ids and creation numbers of the rows
// kept aside. Internal to the library.
#ifndef KJOBS_STORES_PG_REWRITE_INTERNAL_H_
#define KJOBS_STORES_PG_REWRITE_INTERNAL_H_

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stores/pg_connection_internal.h"

namespace kjobs {
namespace pg {

class WriteBatch;

class Rewrite {
 public:
  // Starts at the section at path (TAB and the folded level for each level),
  // stored and with nothing of it kept: rows are those of kReadRewritten
  // for it.
  void Begin(std::string path, Result const& rows);
  void Clear();
  bool Active() const { return active_; }
  std::string const& path() const { return path_; }
  // Whether path is the rewritten section or lies below it.
  bool Covers(std::string_view path) const;

  // The store's writes below it, with the statuses the store gives them;
  // section is the name as written, path its folded form.
  void Put(std::string_view section, std::string const& path, std::string const& folded,
           std::string const& key, std::string const& value);
  void PutList(std::string_view section, std::string const& path, std::string const& value,
               bool first);
  unsigned long DeleteKey(std::string const& path, std::string const& folded);
  unsigned long DeleteSection(std::string const& path);

  // What to write: statements queued in batch and sections made through it
  // (their ids taken from batch.ids, of which at least NewSections() must be
  // there). The rewritten section's row when nothing is left of it is
  // removed; *parent is then its parent's id (for the store to prune), else
  // -1. Sections kept are told to the batch as known (the store holds the
  // section's lock). Ends the rewrite.
  void Write(WriteBatch* batch, long long* parent);
  // How many sections Write makes.
  std::size_t NewSections() const;

 private:
  struct Stored {
    long long id = 0;
    long long parent = 0;
    long long seq = 0;
    std::string name;
    std::map<std::string, std::pair<std::string, std::string>> keys;  // folded -> name, value
    std::vector<std::pair<long long, std::string>> list;              // id, value
    std::vector<std::string> children;                                 // paths, by seq
  };
  struct Wanted {
    std::string name;
    std::map<std::string, std::pair<std::string, std::string>> keys;  // folded -> name, value
    std::vector<std::string> list;
    std::vector<std::string> children;  // paths, in the order made
  };

  // The wanted section at path, made with its missing levels.
  Wanted& Make(std::string_view section, std::string const& path);
  // Removes the wanted section at path and all below it from its parent.
  void Remove(std::string const& path);
  // Removes path's section while it holds nothing, and so up to the top.
  void PruneWanted(std::string path);

  bool active_ = false;
  std::string path_;
  std::unordered_map<std::string, Stored> stored_;  // by path
  std::unordered_map<std::string, Wanted> wanted_;  // by path
};

}  // namespace pg
}  // namespace kjobs

#endif  // KJOBS_STORES_PG_REWRITE_INTERNAL_H_
