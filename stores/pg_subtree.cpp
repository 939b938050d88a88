// A subtree of a PostgreSQL profile as of one commit: filled from the rows of
// one statement, answering whether a section is stored, its keys, its
// children and its list values.
#include "stores/pg_subtree_internal.h"

#include <algorithm>

#include "stores/pg_schema_internal.h"

namespace kjobs {
namespace pg {

void Subtree::Fill(std::string path, Result const& rows) {
  Clear();
  path_ = std::move(path);
  active_ = true;
  // Sections first, so that keys, values and children find their section.
  std::unordered_map<long long, Section*> byId;
  std::vector<std::pair<long long, Child>> children;  // parent id, child
  int const count = rows.Rows();
  for (int row = 0; row < count; ++row) {
    if (rows.Int8(row, 0) != kSubtreeSection) continue;
    Section& section = sections_[rows.Bytes(row, 5)];
    section.id = rows.Int8(row, 1);
    byId[section.id] = &section;
    if (!rows.IsNull(row, 2))  // the root has no parent
      children.emplace_back(rows.Int8(row, 2), Child{rows.Int8(row, 3), rows.Bytes(row, 4)});
  }
  for (auto& child : children) {
    auto parent = byId.find(child.first);
    if (parent != byId.end()) parent->second->children.push_back(std::move(child.second));
  }
  for (int row = 0; row < count; ++row) {
    long long const kind = rows.Int8(row, 0);
    if (kind == kSubtreeSection) continue;
    auto section = byId.find(rows.Int8(row, 1));
    if (section == byId.end()) continue;
    if (kind == kSubtreeKey) {
      section->second->keys.emplace(rows.Bytes(row, 4), rows.Bytes(row, 5));
    } else {
      section->second->list.emplace_back(rows.Int8(row, 2), rows.Bytes(row, 5));
    }
  }
  for (auto& entry : sections_) {
    Section& section = entry.second;
    std::sort(section.children.begin(), section.children.end(),
              [](Child const& a, Child const& b) { return a.seq < b.seq; });
    std::sort(section.list.begin(), section.list.end(),
              [](auto const& a, auto const& b) { return a.first < b.first; });
  }
}

void Subtree::Clear() {
  active_ = false;
  path_.clear();
  sections_.clear();
}

bool Subtree::Covers(std::string_view path) const {
  if (!active_) return false;
  if (path_.empty()) return true;  // the root holds everything
  return path.size() >= path_.size() && path.compare(0, path_.size(), path_) == 0 &&
         (path.size() == path_.size() || path[path_.size()] == '\t');
}

Subtree::Section const* Subtree::Find(std::string const& path) const {
  auto found = sections_.find(path);
  return found != sections_.end() ? &found->second : nullptr;
}

Subtree::Child const* Subtree::ChildAfter(Section const& section, long long seq) {
  auto next = std::upper_bound(section.children.begin(), section.children.end(), seq,
                               [](long long s, Child const& c) { return s < c.seq; });
  return next != section.children.end() ? &*next : nullptr;
}

std::pair<long long, std::string> const* Subtree::ValueAfter(Section const& section, long long id) {
  auto next = std::upper_bound(section.list.begin(), section.list.end(), id,
                               [](long long i, auto const& v) { return i < v.first; });
  return next != section.list.end() ? &*next : nullptr;
}

}  // namespace pg
}  // namespace kjobs
