// The starts an agent owes later (pending_starts.h).
#include "agent/pending_starts.h"

#include <algorithm>

namespace kjobs {

// Holds each event's later starts in one map and hands them over when due. Adding a firing's start
// first erases the event's non-retry starts with an earlier scheduled instant; retries and equal
// or later firings stay. Earliest gives the next instant to wait for, and TakeDue removes what can
// start by then.
void PendingStarts::Add(unsigned long event, PendingStart const& start) {
  std::vector<PendingStart>& starts = starts_[event];
  if (!start.retry) {
    for (auto it = starts.begin(); it != starts.end();) {
      if (!it->retry && it->action.scheduled < start.action.scheduled) {
        it = starts.erase(it);
      } else {
        ++it;
      }
    }
  }
  starts.push_back(start);
}

bool PendingStarts::Has(unsigned long event, std::string const& key) const {
  auto const found = starts_.find(event);
  if (found == starts_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&key](PendingStart const& start) { return start.action.key == key; });
}

bool PendingStarts::Queued(unsigned long event) const {
  auto const found = starts_.find(event);
  if (found == starts_.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [](PendingStart const& start) { return start.afterEnd; });
}

std::optional<UnixTime> PendingStarts::Earliest() const {
  std::optional<UnixTime> earliest;
  for (auto const& [event, starts] : starts_) {
    for (PendingStart const& start : starts) {
      // A run's end releases these, not the clock, and their instant may already have passed.
      if (start.afterEnd || start.slot) continue;
      if (!earliest || start.at < *earliest) earliest = start.at;
    }
  }
  return earliest;
}

void PendingStarts::HastenCapped(UnixTime now) {
  for (auto& [event, starts] : starts_) {
    for (PendingStart& start : starts) {
      // The minimum keeps an overdue start's place in the order: with now 160, 190 becomes 160 but
      // 100 stays.
      if (start.cap) start.at = std::min(start.at, now);
    }
  }
}

std::vector<std::pair<unsigned long, PlanAction>> PendingStarts::TakeDue(
    UnixTime now, std::function<bool(unsigned long event)> const& running) {
  std::vector<std::pair<UnixTime, std::pair<unsigned long, PlanAction>>> due;
  for (auto it = starts_.begin(); it != starts_.end();) {
    std::vector<PendingStart>& starts = it->second;
    // Settled once per event before anything is erased, so all its queued starts see the same
    // answer; running is asked only where a start waits for an end.
    bool const live = std::any_of(starts.begin(), starts.end(),
                                  [](PendingStart const& s) { return s.afterEnd; }) &&
                      running(it->first);
    for (auto start = starts.begin(); start != starts.end();) {
      if (start->at <= now && !(start->afterEnd && live)) {
        due.push_back({start->at, {it->first, start->action}});
        start = starts.erase(start);
      } else {
        ++start;
      }
    }
    // Dropping emptied events lets Empty() tell whether any start is still held.
    it = starts.empty() ? starts_.erase(it) : std::next(it);
  }
  // The map runs by event number, so instants need sorting; equal ones keep event order, then the
  // order added.
  std::stable_sort(due.begin(), due.end(),
                   [](auto const& a, auto const& b) { return a.first < b.first; });
  std::vector<std::pair<unsigned long, PlanAction>> taken;
  for (auto& one : due) taken.push_back(std::move(one.second));
  return taken;
}

}  // namespace kjobs
