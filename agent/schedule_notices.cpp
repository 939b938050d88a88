// How an agent learns of changes of a PostgreSQL profile's schedule
// (schedule_notices.h).
#include "agent/schedule_notices.h"

#include <cstdio>
#include <string>
#include <utility>

#include "schedule/stored_event.h"

namespace kjobs {

namespace {

std::string Seconds(long long ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms) / 1000.0);
  return text;
}

}  // namespace

ScheduleNotices::ScheduleNotices(QProfile* profile, std::unique_ptr<PgScheduleListener> listener,
                                 long long pollMs, AgentLog* log, long long nowMs)
    : profile_(profile), pollMs_(pollMs), log_(log), listener_(std::move(listener)) {
  CounterMoved();
  if (listener_ == nullptr || !listener_->Listen()) {
    log_->Line("cannot listen for changes of the schedule; reading its change counter every " +
               Seconds(pollMs_));
  }
  nextPollMs_ = nowMs + pollMs_;
}

int ScheduleNotices::fd() const { return listening() ? listener_->fd() : -1; }

bool ScheduleNotices::CounterMoved() {
  long counter = 0;
  unsure_ = ReadScheduleChange(profile_, &counter) != kProfileOk;
  if (unsure_) return false;
  bool const moved = counter_ >= 0 && counter != counter_;
  counter_ = counter;
  return moved;
}

ScheduleNotices::Seen ScheduleNotices::Check(bool readable, long long nowMs) {
  if (listening()) {
    bool const noticed = readable && listener_->Take() > 0;
    if (!listening()) {
      log_->Line("lost the notices of schedule changes; reading the change counter every " +
                 Seconds(pollMs_) + " until they are back");
      nextPollMs_ = nowMs + pollMs_;
    }
    // Kept, so that a poll after a loss compares with the latest change.
    if (noticed) CounterMoved();
    if (noticed) return Seen::kNotice;
    if (!unsure_ || nowMs < nextPollMs_) return Seen::kNothing;
    nextPollMs_ = nowMs + pollMs_;
    return CounterMoved() ? Seen::kCounter : Seen::kNothing;
  }
  if (nowMs < nextPollMs_) return Seen::kNothing;
  nextPollMs_ = nowMs + pollMs_;
  bool const back = listener_ != nullptr && listener_->Listen();
  if (back) log_->Line("listening for changes of the schedule again");
  // After Listen: a change made while not listening is told by the counter.
  return CounterMoved() ? Seen::kCounter : Seen::kNothing;
}

}  // namespace kjobs
