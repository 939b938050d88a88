// The sections a transaction of the PostgreSQL store made or deleted, and the
// writes waiting to be sent in a batch.
#include "stores/pg_write_batch_internal.h"

#include "stores/store_text_internal.h"

namespace kjobs {
namespace pg {

namespace {

// Whether path is top or lies below it.
bool Within(std::string_view path, std::string_view top) {
  return path.size() >= top.size() && path.compare(0, top.size(), top) == 0 &&
         (path.size() == top.size() || path[top.size()] == '\t');
}

}  // namespace

WriteBatch::Made* WriteBatch::FindMade(std::string const& path) {
  auto found = made_.find(path);
  return found != made_.end() ? &found->second : nullptr;
}

bool WriteBatch::Missing(std::string_view section, long long* parent,
                         std::vector<Level>* levels) const {
  levels->clear();
  *parent = 0;  // the root
  bool parentMade = false;
  std::string path;
  for (std::size_t start = 0;;) {
    std::size_t const tab = section.find('\t', start);
    std::string_view const name =
        section.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    path += '\t';
    path += FoldedName(name);
    if (levels->empty()) {
      auto made = made_.find(path);
      if (made != made_.end()) {
        *parent = made->second.id;
        parentMade = true;
      } else if (parentMade || absent_.count(path) != 0) {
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

void WriteBatch::Deleted(std::string const& path) {
  for (auto it = made_.begin(); it != made_.end();) {
    if (Within(it->first, path) || Within(path, it->first)) {
      it = made_.erase(it);
    } else {
      ++it;
    }
  }
  absent_.insert(path);
}

void WriteBatch::KeyDeleted(std::string const& path) {
  for (auto it = made_.begin(); it != made_.end();) {
    if (Within(path, it->first)) {
      it = made_.erase(it);
    } else {
      ++it;
    }
  }
}

void WriteBatch::Forget() {
  made_.clear();
  absent_.clear();
}

}  // namespace pg
}  // namespace kjobs
