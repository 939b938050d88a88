// The virtual world (fake_env.h).
#include "tests/agent/fake_env.h"

#include <signal.h>

#include <algorithm>
#include <climits>

namespace kjobs_test {

// Runs the agent's clock, waker and process spawner on virtual time. Wait moves monoMs_ to the
// nearest deadline, process end or scripted step, then runs the steps that came due and merges
// their wakes into one. Start, Signal and Ended work on the rows of processes_ against that same
// clock. Script and process times are kept on the monotonic scale, so a change of offsetMs_ must
// also shift whatever is pinned to a wall instant.
std::string FakeWorld::Started::Env(std::string const& name) const {
  for (std::string const& entry : request.environment) {
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
  }
  return "";
}

// The monotonic clock must not go back, so a jump to an earlier instant lands in the offset: from
// monoMs_ 100000 and offset 0, Jump(40) makes the offset -60000, while Jump(130) moves monoMs_ to
// 130000.
void FakeWorld::Jump(UnixTime at) {
  long long const wall = at * 1000;
  monoMs_ = std::max(monoMs_, wall - offsetMs_);
  offsetMs_ = wall - monoMs_;
}

UnixTime FakeWorld::Now() {
  long long const wall = monoMs_ + offsetMs_;
  // Rounds down below zero too, where plain division would round towards zero: -1 ms is second -1,
  // not 0.
  return wall >= 0 ? wall / 1000 : -((-wall + 999) / 1000);
}

void FakeWorld::At(UnixTime at, kjobs::Wake wake, std::function<void()> happen) {
  script_.push_back({at * 1000 - offsetMs_, wake, std::move(happen)});
}

void FakeWorld::SetClockAt(UnixTime at, long long seconds, bool suspend) {
  Scripted step{at * 1000 - offsetMs_, {}, nullptr, seconds, suspend};
  step.wake.clockChanged = !suspend;
  script_.push_back(step);
}

void FakeWorld::KillAll() {
  for (auto const& [id, process] : processes_) {
    if (process.holdsAfterMs > 0) heldUntil_[process.exclusive] = monoMs_ + process.holdsAfterMs;
  }
  processes_.clear();
}

kjobs::Wake FakeWorld::Wait(std::optional<UnixTime> at, long long withinMs) {
  kjobs::Wake wake;
  if (stop_) {
    stop_ = false;
    wake.stop = true;
    return wake;
  }
  long long target = LLONG_MAX;
  if (at) target = std::min(target, *at * 1000 - offsetMs_);
  if (withinMs >= 0) target = std::min(target, monoMs_ + withinMs);
  // An ended process stays in the map until Ended collects it, and its past end holds the clock
  // where it is.
  for (auto const& [id, process] : processes_) target = std::min(target, process.endMs);
  for (Scripted const& step : script_) target = std::min(target, step.monoMs);
  if (!AtEnd()) target = std::min(target, until_ - offsetMs_);  // past it: a stop's wait
  monoMs_ = std::max(monoMs_, target);
  // What was scripted up to now, in order.
  std::stable_sort(script_.begin(), script_.end(),
                   [](Scripted const& a, Scripted const& b) { return a.monoMs < b.monoMs; });
  while (!script_.empty() && script_.front().monoMs <= monoMs_) {
    // Copied and taken out before it runs: happen may call At, and a push to script_ can
    // invalidate references into it.
    Scripted step = script_.front();
    script_.erase(script_.begin());
    if (step.suspend) {
      // Asleep: the wall clock goes on; what was due meanwhile happens at the wake.
      offsetMs_ += step.setSeconds * 1000;
      // All remaining steps move alike, so the sorted order holds and those now due run in this
      // same loop.
      for (Scripted& later : script_) later.monoMs -= step.setSeconds * 1000;
      for (auto& [id, process] : processes_) process.endMs -= step.setSeconds * 1000;
    } else if (step.setSeconds != 0) {
      offsetMs_ += step.setSeconds * 1000;
      // Steps stay pinned to wall instants, process ends to the monotonic clock: set 3600 s ahead,
      // a step two hours off is one hour off, and a running command ends no sooner.
      for (Scripted& later : script_) later.monoMs -= step.setSeconds * 1000;
    }
    if (step.happen) step.happen();
    wake.clockChanged = wake.clockChanged || step.wake.clockChanged;
    // Counted only when every change merged into the wake was.
    wake.counted = step.wake.profileChanged
                       ? (wake.profileChanged ? wake.counted : true) && step.wake.counted
                       : wake.counted;
    // Must come after counted is merged, which asks whether an earlier step had already changed
    // the profile.
    wake.profileChanged = wake.profileChanged || step.wake.profileChanged;
    wake.readAll = wake.readAll || step.wake.readAll;
    wake.stop = wake.stop || step.wake.stop;
  }
  return wake;
}

kjobs::SpawnResult FakeWorld::Start(kjobs::SpawnRequest const& request, kjobs::OutputSink* sink,
                                    Id* id, std::string* error) {
  if (!request.exclusive.empty()) {
    for (auto const& [other, process] : processes_) {
      if (process.exclusive == request.exclusive) return kjobs::SpawnResult::kBusy;
    }
    auto const held = heldUntil_.find(request.exclusive);
    if (held != heldUntil_.end() && held->second > monoMs_) return kjobs::SpawnResult::kBusy;
  }
  Behaviour const how = behaviour ? behaviour(request) : Behaviour();
  // Stands for a command that could not be started: no row, no output and no entry in started.
  if (how.exitStatus == 127 && how.lengthMs == 0) {
    *error = "No such file or directory";
    return kjobs::SpawnResult::kFailed;
  }
  *id = next_++;
  Process& process = processes_[*id];
  process.exclusive = request.exclusive;
  process.endMs = monoMs_ + how.lengthMs;
  process.end = {how.exitStatus, 0};
  process.ignoresTerm = how.ignoresTerm;
  process.holdsAfterMs = how.holdsAfterMs;
  if (!how.output.empty()) sink->Add(how.output.data(), how.output.size());
  started.push_back({request, Now()});
  return kjobs::SpawnResult::kStarted;
}

void FakeWorld::Signal(Id id, int signal) {
  auto const found = processes_.find(id);
  if (found == processes_.end()) return;
  signals.emplace_back(found->second.exclusive, signal);
  if (signal == SIGKILL || (signal == SIGTERM && !found->second.ignoresTerm)) {
    // A process already past its end keeps its own exit status, though the signal is still logged.
    if (found->second.endMs > monoMs_) {
      found->second.endMs = monoMs_;
      found->second.end = {-1, signal};
    }
  }
}

bool FakeWorld::Ended(Id id, kjobs::ProcessEnd* end) {
  auto const found = processes_.find(id);
  if (found == processes_.end() || found->second.endMs > monoMs_) return false;
  *end = found->second.end;
  if (found->second.holdsAfterMs > 0) {
    heldUntil_[found->second.exclusive] = monoMs_ + found->second.holdsAfterMs;
  }
  processes_.erase(found);
  return true;
}

}  // namespace kjobs_test
