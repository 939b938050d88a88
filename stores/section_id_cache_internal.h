// SectionIdCache: the ids of the sections a store used last, by folded name,
// at most a fixed number of them. When it is full the one used longest ago
// makes room, so that a walk over more sections than it holds (a schedule
// load of 100,000 events) keeps the ancestors it passes through every time,
// instead of starting from nothing again. Internal to the library.
#ifndef KJOBS_STORES_SECTION_ID_CACHE_INTERNAL_H_
#define KJOBS_STORES_SECTION_ID_CACHE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace kjobs::detail {

class SectionIdCache {
 public:
  explicit SectionIdCache(std::size_t capacity) : capacity_(capacity) {}

  // The id of folded, which becomes the one used last; false when unknown.
  bool Find(std::string const& folded, std::int64_t* id) {
    auto const hit = index_.find(folded);
    if (hit == index_.end()) return false;
    order_.splice(order_.begin(), order_, hit->second);
    *id = hit->second->second;
    return true;
  }

  void Put(std::string const& folded, std::int64_t id) {
    auto const hit = index_.find(folded);
    if (hit != index_.end()) {
      hit->second->second = id;
      order_.splice(order_.begin(), order_, hit->second);
      return;
    }
    if (index_.size() >= capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    order_.emplace_front(folded, id);
    index_.emplace(folded, order_.begin());
  }

  void Clear() {
    index_.clear();
    order_.clear();
  }

  std::size_t size() const { return index_.size(); }

 private:
  using Entry = std::pair<std::string, std::int64_t>;
  std::size_t capacity_;
  std::list<Entry> order_;  // the one used last first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace kjobs::detail

#endif  // KJOBS_STORES_SECTION_ID_CACHE_INTERNAL_H_
