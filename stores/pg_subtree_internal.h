// A section of a PostgreSQL profile and everything below it, read in one
// statement and so as of one commit. The store answers the reads of a load
// (a session, the schedule) from it, so that a load sees one save, never
// half of one, at the cost of one round trip. Internal to the library.
#ifndef KJOBS_STORES_PG_SUBTREE_INTERNAL_H_
#define KJOBS_STORES_PG_SUBTREE_INTERNAL_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stores/pg_connection_internal.h"

namespace kjobs {
namespace pg {

class Subtree {
 public:
  struct Child {
    long long seq;
    std::string name;  // the level as first written
  };
  struct Section {
    long long id = 0;
    std::vector<Child> children;                        // by seq
    std::unordered_map<std::string, std::string> keys;  // folded name -> value
    std::vector<std::pair<long long, std::string>> list;  // by id
  };

  // Takes the rows of kReadSubtree run for the section at path ("" for the
  // root, else TAB and the folded level for each level).
  void Fill(std::string path, Result const& rows);
  void Clear();
  bool Active() const { return active_; }
  std::string const& path() const { return path_; }

  // Whether the section at path is this subtree's top or lies below it: then
  // Find answers for it, "not stored" included.
  bool Covers(std::string_view path) const;
  // The section at path, null when it is not stored.
  Section const* Find(std::string const& path) const;

  // The child of section after seq, and the list value after id; null at
  // the end.
  static Child const* ChildAfter(Section const& section, long long seq);
  static std::pair<long long, std::string> const* ValueAfter(Section const& section, long long id);

 private:
  bool active_ = false;
  std::string path_;
  std::unordered_map<std::string, Section> sections_;  // by path
};

}  // namespace pg
}  // namespace kjobs

#endif  // KJOBS_STORES_PG_SUBTREE_INTERNAL_H_
