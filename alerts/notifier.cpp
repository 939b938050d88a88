// The notifier's choice of notices on the loop's thread, and their delivery
// and the journal of failures on its own (notifier.h).
#include "alerts/notifier.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "alerts/notify_failures.h"

namespace kjobs {

namespace {

// A journal state as the notices name a run's end; "" for one that is not
// an end (running, skipped, missed).
std::string EndOf(RunEntry const& entry, bool timedOut) {
  // The timedOut flag only turns a failure into a time-out; a run that succeeded stays a success
  // even with the flag set.
  if (entry.record.state == RunState::kTimedOut ||
      (timedOut && entry.record.state == RunState::kFailed)) {
    return "timed-out";
  }
  if (entry.record.state == RunState::kSucceeded) return "success";
  if (entry.record.state == RunState::kFailed) return "failure";
  if (entry.record.state == RunState::kInterrupted) return "interrupted";
  return "";
}

// kOnMissed is left out on purpose of this mask: a target that hears of missed firings alone has
// no run end to pair with a start.
bool WantsRunEnds(unsigned on) {
  return (on & (kOnFailure | kOnTimedOut | kOnRecovered | kOnSuccess)) != 0;
}

}  // namespace

// Gives the one happening a target is told for this end, or "" for none. A recovery replaces the
// success notice, so a target with both flags gets "recovered" and not two notices; one with
// kOnRecovered alone hears nothing of an ordinary success.
std::string EndHappening(unsigned on, NotifyKind kind, std::string const& ended, bool recovered) {
  (void)kind;
  if (ended == "success") {
    if (recovered && (on & kOnRecovered) != 0) return "recovered";
    if ((on & kOnSuccess) != 0) return "success";
    return "";
  }
  if (ended == "failure") return (on & kOnFailure) != 0 ? "failure" : "";
  // A target that asked for failures alone is told of time-outs too, still under the name
  // "timed-out".
  if (ended == "timed-out") return (on & (kOnTimedOut | kOnFailure)) != 0 ? "timed-out" : "";
  return "";
}

Notifier::Notifier(NotifierSettings settings) : settings_(std::move(settings)) {
  // Started in the body, when every member is constructed, because Work uses the mutex, the queue
  // and the settings at once.
  worker_ = std::thread([this] { Work(); });
}

// Stopping does not drop notices: Work returns only once the queue is empty, so the join waits for
// every delivery still queued. stop_ is set under the mutex so that the worker cannot check it,
// miss the wake-up and then sleep.
Notifier::~Notifier() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void Notifier::Drain() {
  std::unique_lock<std::mutex> hold(mutex_);
  // An empty queue is not enough, since the job being delivered has already left it; busy_ counts
  // that one.
  wake_.wait(hold, [this] { return queue_.empty() && busy_ == 0; });
}

// The cached list and its time are used without the mutex, so RunStarted, RunEnded and
// FiringMissed must all be called from one thread.
std::vector<NotifyTarget> Notifier::TargetsOf(unsigned long number) {
  // Read again at most every kTargetsFreshMs, so that a busy or unreachable
  // store costs a run no more reads than its journal does.
  auto const now = std::chrono::steady_clock::now();
  if (!targetsRead_ || now - targetsReadAt_ >= std::chrono::milliseconds(kTargetsFreshMs)) {
    std::vector<NotifyTarget> fresh;
    if (ReadNotifyTargets(settings_.profile, &fresh) == kProfileOk) {
      targets_ = std::move(fresh);
      targetsRead_ = true;
    } else {
      settings_.log->Line("event " + std::to_string(number) +
                          ": cannot read the notification targets; told as last read");
    }
    // Stamped after a failed read too: once a first read has succeeded, the old list serves for
    // another kTargetsFreshMs before the store is tried again.
    targetsReadAt_ = now;
  }
  // A copy, because the loop below moves targets out of it and the cached list must stay whole for
  // the next call.
  std::vector<NotifyTarget> targets = targets_;
  if (targets.empty()) return targets;  // the usual case: one read per run's start and end
  std::optional<std::vector<std::string>> const named =
      ReadEventNotify(settings_.profile, number);
  std::vector<NotifyTarget> chosen;
  for (NotifyTarget& target : targets) {
    if (!target.problem.empty()) continue;
    // Without a value in named, no target is dropped by name. With one, only the listed names
    // pass, so an empty list chooses none.
    if (named && std::find(named->begin(), named->end(), target.name) == named->end()) continue;
    chosen.push_back(std::move(target));
  }
  return chosen;
}

// Tells whether the last decisive run before this one failed, which makes a success a recovery. An
// unreadable journal counts as no, so the run is then told as a plain success.
bool Notifier::FailedBefore(RunHeard const& run) {
  EventJournal journal;
  std::vector<RunEntry> entries;
  if (settings_.journal->Read(run.entry.event, &journal, &entries) != kProfileOk) return false;
  auto const self = std::find_if(entries.begin(), entries.end(), [&](RunEntry const& entry) {
    return entry.runId == run.entry.runId;
  });
  // Starts at the entry just before this run and goes backwards, which relies on the entries being
  // in order, oldest first. If the run is not in the journal, self is the end and the walk starts
  // at the last entry.
  for (auto it = std::make_reverse_iterator(self); it != entries.rend(); ++it) {
    if (it->runId == run.entry.runId) continue;
    std::string const end = EndOf(*it, false);
    if (end == "success") return false;
    // Entries that are neither success nor failure decide nothing and the walk goes on: after a
    // failure and then an interrupted run, a success still counts as a recovery.
    if (end == "failure" || end == "timed-out") return true;
  }
  return false;
}

void Notifier::Queue(NotifyTarget const& target, std::string const& happening,
                     RunHeard const& run) {
  Job job;
  job.target = target;
  // Built before the lock is taken, so the worker is held up only for the push. The job holds its
  // own target and notice, and a later refresh of the targets does not touch it.
  job.notice = MakeNotice(happening, settings_.profileName, run, settings_.zone);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void Notifier::RunStarted(RunHeard const& run) {
  for (NotifyTarget const& target : TargetsOf(run.entry.event)) {
    if (target.kind == NotifyKind::kPing && WantsRunEnds(target.on)) Queue(target, "start", run);
  }
}

void Notifier::RunEnded(RunHeard const& run) {
  std::string const ended = EndOf(run.entry, run.timedOut);
  if (ended.empty() || ended == "interrupted") return;
  std::vector<NotifyTarget> const targets = TargetsOf(run.entry.event);
  // The journal is read for a recovery only when the run succeeded and some target asks for it;
  // other ends skip that cost.
  bool const askRecovered =
      ended == "success" && std::any_of(targets.begin(), targets.end(), [](NotifyTarget const& t) {
        return (t.on & kOnRecovered) != 0;
      });
  bool const recovered = askRecovered && FailedBefore(run);
  for (NotifyTarget const& target : targets) {
    std::string const happening = EndHappening(target.on, target.kind, ended, recovered);
    if (!happening.empty()) Queue(target, happening, run);
  }
}

void Notifier::FiringMissed(RunHeard const& run) {
  for (NotifyTarget const& target : TargetsOf(run.entry.event)) {
    if ((target.on & kOnMissed) != 0) Queue(target, "missed", run);
  }
}

// One thread delivers the jobs one at a time, in the order they were queued, so a slow target
// delays those behind it but not the caller of Queue.
void Notifier::Work() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    wake_.wait(hold, [this] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to deliver
    Job job = std::move(queue_.front());
    queue_.pop_front();
    // Raised before the mutex is released; otherwise Drain could see an empty queue and nothing
    // busy while this job is still being delivered.
    ++busy_;
    hold.unlock();
    DeliveryOutcome const outcome = Deliver(job.target, job.notice, settings_.delivery);
    // Done before busy_ falls, so Drain returns only after a failure has been logged and its
    // journal write tried. A skipped delivery is not a failure.
    if (!outcome.delivered && !outcome.skipped) RecordFailure(job, outcome);
    hold.lock();
    --busy_;
    wake_.notify_all();
  }
}

void Notifier::RecordFailure(Job const& job, DeliveryOutcome const& outcome) {
  RunEntry const& entry = job.notice.run.entry;
  std::string const what = "event " + std::to_string(entry.event) + ": notice \"" +
                           job.notice.happening + "\" of run " + entry.runId + " to " +
                           settings_.log->Shown(job.target.name) + " not delivered after " +
                           std::to_string(outcome.attempts) +
                           (outcome.attempts == 1 ? " attempt: " : " attempts: ") + outcome.error;
  // Logged before the journal is tried, so the failure leaves a trace even when the journal cannot
  // be written.
  settings_.log->Line(what);
  NotifyFailure failure;
  failure.target = job.target.name;
  failure.happening = job.notice.happening;
  failure.event = entry.event;
  failure.runId = entry.runId;
  failure.machine = settings_.machine;
  failure.at = static_cast<UnixTime>(::time(nullptr));
  failure.attempts = outcome.attempts;
  failure.error = outcome.error;
  unsigned long const status = settings_.journal->WriteBeside(
      [&failure](QProfile* profile, unsigned long context) {
        return WriteNotifyFailure(profile, context, failure);
      });
  if (status != kProfileOk) {
    settings_.log->Line("cannot journal the failed notice: " + std::string(StatusText(status)));
  }
}

// Delivers on the caller's thread, past the queue and the targets' flags, and hands the outcome
// back instead of recording a failure.
DeliveryOutcome SendTestNotice(NotifyTarget const& target, std::string const& profileName,
                               std::string const& machine, AgentZone const& zone,
                               DeliveryOptions const& options) {
  RunHeard run;
  UnixTime const now = static_cast<UnixTime>(::time(nullptr));
  run.entry.record.state = RunState::kSucceeded;
  run.entry.record.scheduled = now;
  run.entry.record.manual = true;
  run.entry.machine = machine;
  // Both instants are set so that NoticeDocument takes the run as ended and writes the exit status
  // as 0 rather than null.
  run.entry.started = now;
  run.entry.ended = now;
  run.entry.exitStatus = 0;
  run.entry.runId = "test";
  run.description = "kjobs notify test";
  return Deliver(target, MakeNotice("test", profileName, run, zone), options);
}

}  // namespace kjobs
