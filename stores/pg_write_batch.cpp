// The sections a transaction of the PostgreSQL store made or deleted, and the
// writes waiting to be sent in a batch.
#include "stores/pg_write_batch_internal.h"

#include <iterator>

#include "stores/pg_schema_internal.h"
#include "stores/store_text_internal.h"

namespace kjobs {
namespace pg {

// Tracks, by folded path and by id, which sections a transaction made, deleted or knows to be
// stored, and gathers its writes as rows for a few multi-row statements. Missing uses that
// knowledge to find where new levels attach, and AddSection records a new section so that later
// lookups find it. Rows collect in one open group, which Close turns into statements in a fixed
// order and Take hands over. The path map and the id map of a kind must change together. Drop
// discards only waiting writes, Forget only the knowledge.
bool Within(std::string_view path, std::string_view top) {
  // The tab test keeps siblings apart: with top TAB a, the path TAB a TAB b lies within it, but
  // TAB ab does not.
  return path.size() >= top.size() && path.compare(0, top.size(), top) == 0 &&
         (path.size() == top.size() || path[top.size()] == '\t');
}

namespace {

// Removes what lies at or below path from rows (keyed by path), and from
// byId the ids of the rows removed.
template <typename Rows, typename ById>
void EraseWithin(Rows* rows, ById* byId, std::string const& path) {
  for (auto it = rows->begin(); it != rows->end();) {
    if (Within(it->first, path)) {
      // The id is read from the row, so it has to leave byId before the row itself is erased.
      byId->erase(it->second.id);
      it = rows->erase(it);
    } else {
      ++it;
    }
  }
}

// Removes the paths at or below path from paths.
void EraseWithin(std::set<std::string>* paths, std::string const& path) {
  for (auto it = paths->begin(); it != paths->end();) {
    it = Within(*it, path) ? paths->erase(it) : std::next(it);
  }
}

}  // namespace

WriteBatch::Made* WriteBatch::FindMade(std::string const& path) {
  auto found = made_.find(path);
  return found != made_.end() ? &found->second : nullptr;
}

// Walks the levels from the top, moving parent down while they are made or stored. The first level
// known to be absent starts the list, and the rest follow without a lookup. With a made as id 7
// and nothing below it, a TAB b TAB c gives parent 7 and levels b and c. False also when the whole
// section exists, as levels is then empty.
bool WriteBatch::Missing(std::string_view section, long long* parent,
                         std::vector<Level>* levels) const {
  levels->clear();
  *parent = 0;  // the root
  bool parentMade = false;  // nothing lies below a section this transaction made
  std::string path;
  for (std::size_t start = 0;;) {
    std::size_t const tab = section.find('\t', start);
    std::string_view const name =
        section.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    path += '\t';
    path += FoldedName(name);
    if (levels->empty()) {
      auto made = made_.find(path);
      // A made section is looked up first because its path may still be marked in absent_ after a
      // delete and a new AddSection.
      auto stored = made == made_.end() ? stored_.find(path) : stored_.end();
      if (made != made_.end()) {
        *parent = made->second.id;
        parentMade = true;
      } else if (stored != stored_.end()) {
        *parent = stored->second.id;
        parentMade = false;
      } else if (parentMade || absent_.count(path) != 0 || InWhole(path)) {
        levels->push_back(Level{std::string(name), path});
      } else {
        return false;  // this level may be stored: only the server can tell
      }
    } else {
      levels->push_back(Level{std::string(name), path});
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return !levels->empty();
}

bool WriteBatch::InWhole(std::string const& path) const {
  if (whole_.empty()) return false;
  for (std::size_t end = path.size();;) {
    if (whole_.count(path.substr(0, end)) != 0) return true;
    // Searching from end - 1 moves up one level even when the last level is empty. The path TAB a
    // TAB b is tested as itself, then as TAB a, and the search ends at the leading tab.
    std::size_t const tab = path.rfind('\t', end - 1);
    if (tab == 0 || tab == std::string::npos) return false;
    end = tab;
  }
}

void WriteBatch::ForgetStored(std::string const& path) {
  auto found = stored_.find(path);
  if (found == stored_.end()) return;
  storedPath_.erase(found->second.id);
  stored_.erase(found);
}

void WriteBatch::Known(std::string const& path, std::vector<KnownRow> const& rows, bool whole) {
  for (KnownRow const& row : rows) {
    // The transaction's own changes outrank the rows read: a section it made or deleted is not
    // entered as stored.
    if (made_.count(row.path) != 0 || absent_.count(row.path) != 0) continue;
    stored_[row.path] = StoredRow{row.id, row.parent, row.name};
    storedPath_[row.id] = row.path;
  }
  if (whole) whole_.insert(path);
}

// Climbs from path until a level is unknown or already revived in this group, whose known parents
// were queued with it. The chain is then queued in reverse, so that parents precede children. An
// unknown path queues nothing.
void WriteBatch::Revive(std::string const& path) {
  std::vector<std::pair<std::string const*, StoredRow const*>> chain;  // from path up
  for (std::string at = path;;) {
    auto found = stored_.find(at);
    if (found == stored_.end() || group_.revived.count(found->second.id) != 0) break;
    chain.emplace_back(&found->first, &found->second);
    std::size_t const tab = at.rfind('\t');
    if (tab == 0 || tab == std::string::npos) break;
    at.resize(tab);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    group_.revived.insert(it->second->id);
    group_.reviveIds.push_back(it->second->id);
    group_.reviveParents.push_back(it->second->parent);
    group_.reviveNames.push_back(it->second->name);
    group_.revivePaths.push_back(*it->first);
  }
}

long long WriteBatch::FindStored(std::string const& path) const {
  auto found = stored_.find(path);
  return found != stored_.end() ? found->second.id : -1;
}

// Deleted drops the made and stored entries but marks path absent; the second step removes that
// mark and those below it.
void WriteBatch::Rewritten(std::string const& path) {
  Deleted(path);
  EraseWithin(&absent_, path);
}

void WriteBatch::Gone(long long id) {
  auto made = madePath_.find(id);
  if (made != madePath_.end()) {
    made_.erase(made->second);
    madePath_.erase(made);
  }
  auto found = storedPath_.find(id);
  if (found == storedPath_.end()) return;
  stored_.erase(found->second);
  storedPath_.erase(found);
}

// Entries in made_ and absent_ stay, since they come from this transaction's own writes and not
// from what was read.
void WriteBatch::Unknown(std::string const& path) {
  EraseWithin(&stored_, &storedPath_, path);
  EraseWithin(&whole_, path);
}

// Made sections outside a whole-read path are dropped, not kept as stored. Clearing absent_ loses
// nothing below a whole-read path, where a section that is not in stored_ still counts as missing.
void WriteBatch::Committed() {
  for (auto const& [path, made] : made_) {
    if (!InWhole(path)) continue;
    stored_[path] = StoredRow{made.id, made.parent, made.name};
    storedPath_[made.id] = path;
  }
  made_.clear();
  madePath_.clear();
  absent_.clear();
}

void WriteBatch::Queue(Queued statement) {
  Close();
  done_.push_back(std::move(statement));
}

// One mark is enough for the whole subtree, because Missing checks from the top and takes all
// levels below an absent one as missing.
void WriteBatch::Deleted(std::string const& path) {
  EraseWithin(&stored_, &storedPath_, path);
  EraseWithin(&made_, &madePath_, path);
  absent_.insert(path);
}

void WriteBatch::AddSection(long long id, long long parent, std::string const& name,
                            std::string const& path) {
  group_.sectionIds.push_back(id);
  group_.sectionParents.push_back(parent);
  group_.sectionNames.push_back(name);
  group_.sectionPaths.push_back(path);
  made_[path] = Made{id, parent, name, false, {}};
  madePath_[id] = path;
}

void WriteBatch::AddValue(long long section, std::string const& folded, std::string const& name,
                          std::string const& value) {
  // A key written twice in one group keeps its first name and its last
  // value, as two statements one after the other would.
  auto at = group_.keyAt.find({section, folded});
  if (at != group_.keyAt.end()) {
    group_.keyValues[at->second] = value;
    return;
  }
  // The size before the push is the new row's index, so this must come before the pushes. Writing
  // 1 and then 2 to the same key leaves one row holding 2.
  group_.keyAt.emplace(std::make_pair(section, folded), group_.keySections.size());
  group_.keySections.push_back(section);
  group_.keyFolded.push_back(folded);
  group_.keyNames.push_back(name);
  group_.keyValues.push_back(value);
}

void WriteBatch::ClearList(long long section) {
  // A group sends its clears before its appends. For append x, clear, append y on one list,
  // closing here sends x first, then the clear, then y; in a single group x would survive the
  // clear.
  if (group_.appended.count(section) != 0) Close();
  group_.cleared.push_back(section);
}

void WriteBatch::AppendValue(long long section, std::string const& value) {
  group_.valueSections.push_back(section);
  group_.values.push_back(value);
  group_.appended.insert(section);
}

// Revived and new sections go first, parents being possibly among the revived, so that keys and
// list values find their section. Kinds without rows add no statement, and a fresh Group also
// resets keyAt, whose indexes hold only for the old arrays.
void WriteBatch::Close() {
  Group& g = group_;
  if (!g.reviveIds.empty()) {
    done_.push_back(Queued{kReviveSections, Params()
                                                .Int8Array(g.reviveIds)
                                                .Int8Array(g.reviveParents)
                                                .BytesArray(g.reviveNames)
                                                .BytesArray(g.revivePaths)});
  }
  if (!g.sectionIds.empty()) {
    done_.push_back(Queued{kInsertSections, Params()
                                                .Int8Array(g.sectionIds)
                                                .Int8Array(g.sectionParents)
                                                .BytesArray(g.sectionNames)
                                                .BytesArray(g.sectionPaths)});
  }
  if (!g.keySections.empty()) {
    done_.push_back(Queued{kPutValuesInto, Params()
                                               .Int8Array(g.keySections)
                                               .BytesArray(g.keyFolded)
                                               .BytesArray(g.keyNames)
                                               .BytesArray(g.keyValues)});
  }
  if (!g.cleared.empty()) done_.push_back(Queued{kClearListsOf, Params().Int8Array(g.cleared)});
  if (!g.valueSections.empty()) {
    done_.push_back(
        Queued{kAppendValuesTo, Params().Int8Array(g.valueSections).BytesArray(g.values)});
  }
  group_ = Group();
}

std::vector<Queued> WriteBatch::Take() {
  Close();
  std::vector<Queued> statements;
  statements.swap(done_);
  return statements;
}

void WriteBatch::Drop() {
  group_ = Group();
  done_.clear();
}

void WriteBatch::Forget() {
  made_.clear();
  madePath_.clear();
  absent_.clear();
  stored_.clear();
  storedPath_.clear();
  whole_.clear();
}

}  // namespace pg
}  // namespace kjobs
