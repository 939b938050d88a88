// A section deleted and written again, written as what differs
// (pg_rewrite_internal.h).
#include "stores/pg_rewrite_internal.h"

#include <algorithm>
#include <climits>
#include <functional>

#include "outside/profile_status.h"
#include "stores/pg_schema_internal.h"
#include "stores/pg_write_batch_internal.h"

namespace kjobs {
namespace pg {

namespace {

// Drops the last level: "\tkjobs\tschedule" gives "\tkjobs", and a top-level "\tkjobs" gives the
// empty string.
std::string ParentOf(std::string const& path) { return path.substr(0, path.rfind('\t')); }

}  // namespace

// Loads the stored rows in passes, sections first, because keys and list values name their section
// only by id and so need byId filled. What a column holds depends on the row's kind: column 5 is a
// section's path but a key's or list value's value. wanted_ stays empty, which is the state right
// after the delete; only later writes fill it.
void Rewrite::Begin(std::string path, Result const& rows) {
  Clear();
  path_ = std::move(path);
  active_ = true;
  std::unordered_map<long long, Stored*> byId;
  std::vector<std::pair<long long, std::string>> children;  // parent id, path
  int const count = rows.Rows();
  for (int row = 0; row < count; ++row) {
    if (rows.Int8(row, 0) != kSubtreeSection) continue;
    std::string const at = rows.Bytes(row, 5);
    Stored& section = stored_[at];
    section.id = rows.Int8(row, 1);
    section.parent = rows.Int8(row, 2);
    section.seq = rows.Int8(row, 3);
    section.name = rows.Bytes(row, 4);
    // The pointer outlasts later insertions into stored_: an unordered_map may rehash, but its
    // elements do not move.
    byId[section.id] = &section;
    if (at != path_) children.emplace_back(section.parent, at);
  }
  for (auto const& [parent, at] : children) {
    auto found = byId.find(parent);
    if (found != byId.end()) found->second->children.push_back(at);
  }
  for (int row = 0; row < count; ++row) {
    long long const kind = rows.Int8(row, 0);
    if (kind == kSubtreeSection) continue;
    auto found = byId.find(rows.Int8(row, 1));
    if (found == byId.end()) continue;
    if (kind == kSubtreeKey) {
      found->second->keys[rows.Bytes(row, 4)] = {rows.Bytes(row, 6), rows.Bytes(row, 5)};
    } else {
      found->second->list.emplace_back(rows.Int8(row, 2), rows.Bytes(row, 5));
    }
  }
  for (auto& [at, section] : stored_) {
    std::sort(section.children.begin(), section.children.end(),
              [this](std::string const& a, std::string const& b) {
                return stored_[a].seq < stored_[b].seq;
              });
    // Write compares lists position by position and cuts them after an id, so the values must
    // stand in ascending id order.
    std::sort(section.list.begin(), section.list.end(),
              [](auto const& a, auto const& b) { return a.first < b.first; });
  }
}

void Rewrite::Clear() {
  active_ = false;
  path_.clear();
  stored_.clear();
  wanted_.clear();
}

bool Rewrite::Covers(std::string_view path) const { return active_ && Within(path, path_); }

// Finds or makes the section, with any missing level between it and path_. path must be path_ or
// lie below it, since no other level is made here. For section "Kjobs\tSchedule" and path
// "\tkjobs\tschedule", levels is {"Kjobs", "Schedule"} and ends is {6, 15}, so the same index
// gives a level's written name and the end of its folded path. A level that exists already keeps
// the name it was first made with.
Rewrite::Wanted& Rewrite::Make(std::string_view section, std::string const& path) {
  auto found = wanted_.find(path);
  if (found != wanted_.end()) return found->second;
  // The levels of the name, from the top; those above the rewritten section
  // are stored and stay as they are.
  std::vector<std::string_view> levels;
  for (std::size_t start = 0;;) {
    std::size_t const tab = section.find('\t', start);
    levels.push_back(section.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  // path has as many levels as section: walk both from the end.
  std::vector<std::size_t> ends;  // where each level's path ends in path
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '\t') ends.push_back(at);
  }
  Wanted* made = nullptr;
  for (std::size_t level = 0; level < ends.size() && level < levels.size(); ++level) {
    std::string const at = path.substr(0, ends[level]);
    if (!Within(at, path_)) continue;
    auto [it, added] = wanted_.try_emplace(at);
    if (added) {
      it->second.name = std::string(levels[level]);
      // Going from the top down has already put the parent in the map, so this lookup inserts
      // nothing; an insertion could rehash and invalidate the iterator used below.
      if (at != path_) wanted_[ParentOf(at)].children.push_back(at);
    }
    made = &it->second;
  }
  return *made;
}

void Rewrite::Remove(std::string const& path) {
  auto found = wanted_.find(path);
  if (found == wanted_.end()) return;
  // A copy, because each call for a child erases that child from this section's own children.
  std::vector<std::string> const children = found->second.children;
  for (std::string const& child : children) Remove(child);
  wanted_.erase(path);
  if (path == path_) return;
  auto parent = wanted_.find(ParentOf(path));
  if (parent == wanted_.end()) return;
  auto& siblings = parent->second.children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), path), siblings.end());
}

// Climbs from path and stops at the first level that still holds a key, a list value or a child.
// Remove also unlinks the level from its parent, which is how the parent can prove empty on the
// next turn.
void Rewrite::PruneWanted(std::string path) {
  while (Within(path, path_)) {
    auto found = wanted_.find(path);
    if (found == wanted_.end()) return;
    Wanted const& section = found->second;
    if (!section.keys.empty() || !section.list.empty() || !section.children.empty()) return;
    Remove(path);
    if (path == path_) return;
    path = ParentOf(path);
  }
}

void Rewrite::Put(std::string_view section, std::string const& path, std::string const& folded,
                  std::string const& key, std::string const& value) {
  Wanted& wanted = Make(section, path);
  auto [it, added] = wanted.keys.try_emplace(folded, key, value);
  if (!added) it->second.second = value;  // the name as first written
}

// With first set, the values gathered so far are dropped and the list starts again with this one.
void Rewrite::PutList(std::string_view section, std::string const& path,
                      std::string const& value, bool first) {
  Wanted& wanted = Make(section, path);
  if (first) wanted.list.clear();
  wanted.list.push_back(value);
}

// Only wanted_ is consulted: a key that is stored but has not been written since Begin counts as
// deleted already, and gives kProfileNotFound.
unsigned long Rewrite::DeleteKey(std::string const& path, std::string const& folded) {
  auto found = wanted_.find(path);
  if (found == wanted_.end() || found->second.keys.erase(folded) == 0) return kProfileNotFound;
  PruneWanted(path);
  return kProfileOk;
}

unsigned long Rewrite::DeleteSection(std::string const& path) {
  if (wanted_.count(path) == 0) return kProfileNotFound;
  Remove(path);
  // The rewritten section's parent lies outside wanted_, so pruning ends at path_.
  if (path != path_) PruneWanted(ParentOf(path));
  return kProfileOk;
}

// Counts the wanted paths that have no stored row; Write takes one id from batch->ids for each.
std::size_t Rewrite::NewSections() const {
  std::size_t count = 0;
  for (auto const& [path, wanted] : wanted_) count += stored_.count(path) == 0 ? 1 : 0;
  return count;
}

void Rewrite::Write(WriteBatch* batch, long long* parent) {
  *parent = -1;
  Stored const& top = stored_.at(path_);
  if (wanted_.count(path_) == 0) {  // nothing left: the row goes, and emptied ones above it
    batch->Queue(Queued{kDeleteSectionsById, Params().Int8Array({top.id})});
    *parent = top.parent;
    // top refers into stored_, so its ids are read before this empties the map.
    Clear();
    return;
  }
  // First what goes and what changes in place: sections, keys, the ends of
  // lists, the letter case of levels.
  std::vector<long long> gone;
  std::vector<long long> keySections;
  std::vector<std::string> keyFolded;
  std::vector<long long> trimmed, trimAfter;
  std::vector<long long> renamed;
  std::vector<std::string> names;
  for (auto const& [path, stored] : stored_) {
    auto wanted = wanted_.find(path);
    if (wanted == wanted_.end()) {
      // Only the highest row of a subtree that goes: the rows below go with it.
      if (path != path_ && wanted_.count(ParentOf(path)) != 0) gone.push_back(stored.id);
      continue;
    }
    Wanted const& w = wanted->second;
    if (w.name != stored.name) {
      renamed.push_back(stored.id);
      names.push_back(w.name);
    }
    // A key whose value alone changed is not deleted here; the second half writes its new value.
    for (auto const& [folded, key] : stored.keys) {
      auto kept = w.keys.find(folded);
      // A key whose name changes case is written anew, as a new one would be.
      if (kept == w.keys.end() || kept->second.first != key.first) {
        keySections.push_back(stored.id);
        keyFolded.push_back(folded);
      }
    }
    // Only the common beginning of a list is kept. With stored values a, b, c under ids 10, 11, 12
    // and a, x, c wanted, same is 1: the list is trimmed after id 10, then x and c are appended, c
    // as a new row.
    std::size_t same = 0;
    while (same < stored.list.size() && same < w.list.size() &&
           stored.list[same].second == w.list[same]) {
      ++same;
    }
    if (same < stored.list.size()) {
      trimmed.push_back(stored.id);
      trimAfter.push_back(same == 0 ? 0 : stored.list[same - 1].first);
    }
  }
  // Removals are queued ahead of the additions below, since a key that changes only its letter
  // case is deleted and added under the same folded name.
  if (!gone.empty()) batch->Queue(Queued{kDeleteSectionsById, Params().Int8Array(gone)});
  if (!keySections.empty()) {
    batch->Queue(
        Queued{kDeleteKeysOf, Params().Int8Array(keySections).BytesArray(keyFolded)});
  }
  if (!trimmed.empty()) {
    batch->Queue(Queued{kTrimListsOf, Params().Int8Array(trimmed).Int8Array(trimAfter)});
  }
  if (!renamed.empty()) {
    batch->Queue(Queued{kRenameLevelsOf, Params().Int8Array(renamed).BytesArray(names)});
  }

  // Then what is new, in the order the sections were made, each section's
  // children in that order: a kept child that would come before one listed
  // earlier takes a new creation number, after those before it.
  // The section itself is made anew by such a save: it comes after every
  // sibling made before.
  batch->Queue(Queued{kNewSeqOf, Params().Int(top.id)});
  std::vector<WriteBatch::KnownRow> kept;
  // Writes one section, then its children, depth first, because a child's row needs its parent's
  // id.
  std::function<void(std::string const&, long long)> write = [&](std::string const& path,
                                                                  long long parentId) {
    Wanted const& w = wanted_.at(path);
    auto stored = stored_.find(path);
    long long id = 0;
    if (stored != stored_.end()) {
      id = stored->second.id;
      kept.push_back({path, id, parentId, w.name});
    } else {
      id = batch->ids.back();
      batch->ids.pop_back();
      batch->AddSection(id, parentId, w.name, path);
    }
    Stored const* s = stored != stored_.end() ? &stored->second : nullptr;
    // Only sections made here have such a record; stored ones are reported through kept. The
    // pointer is last used before the recursion adds further sections.
    WriteBatch::Made* made = s == nullptr ? batch->FindMade(path) : nullptr;
    for (auto const& [folded, key] : w.keys) {
      bool const same = s != nullptr && s->keys.count(folded) != 0 && s->keys.at(folded) == key;
      if (!same) batch->AddValue(id, folded, key.first, key.second);
      if (made != nullptr) made->keys.insert(folded);
    }
    if (made != nullptr) made->listed = !w.list.empty();
    // Must find the same common beginning as the trimming above, or values would be lost or
    // doubled.
    std::size_t same = 0;
    if (s != nullptr) {
      while (same < s->list.size() && same < w.list.size() && s->list[same].second == w.list[same])
        ++same;
    }
    for (std::size_t i = same; i < w.list.size(); ++i) batch->AppendValue(id, w.list[i]);
    // The highest creation number among the children so far; LLONG_MAX once one is new or
    // renumbered, which makes every stored child after it take a new number too. With stored b, c,
    // d numbered 5, 6, 7 and the order c, b, d wanted, c keeps 6, b is renumbered because 5 is
    // below 6, and d must follow it.
    long long last = LLONG_MIN;
    for (std::string const& child : w.children) {
      auto was = stored_.find(child);
      if (was == stored_.end()) {
        last = LLONG_MAX;
      } else if (was->second.seq > last) {
        last = was->second.seq;
      } else {
        batch->Queue(Queued{kNewSeqOf, Params().Int(was->second.id)});
        last = LLONG_MAX;
      }
      write(child, id);
    }
  };
  write(path_, top.parent);
  // Comes after the walk, which fills kept, and before Clear, which empties path_.
  batch->Known(path_, kept, true);
  Clear();
}

}  // namespace pg
}  // namespace kjobs
