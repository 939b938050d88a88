// The agent's loop (agent_loop.h): the wake queue, reads of the schedule,
// planning, and the runs it starts and ends.
#include "agent/agent_loop.h"

#include <signal.h>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <vector>

#include "agent/run_decisions.h"
#include "outside/library_version.h"
#include "stores/pg_profile.h"

namespace kjobs {

namespace {

// The journal on the agent's clock. Its leases (a store whose locks can go
// while their holder lives: PostgreSQL's) are renewed by a thread of its
// own, which reads the clock too.
Journal::Options JournalOptions(QProfile* profile, Clock* clock) {
  Journal::Options options;
  options.leases = dynamic_cast<QPgProfile*>(profile) != nullptr;
  options.clock = [clock] { return clock->Now(); };
  options.monotonic = [clock] { return clock->MonotonicMs() / 1000; };
  return options;
}

}  // namespace

Agent::Agent(AgentSettings const& settings, AgentEnv env, AgentLog* log)
    : settings_(settings),
      env_(env),
      log_(log),
      journal_(settings.profile, JournalOptions(settings.profile, env.clock)),
      gate_(settings.profile, &journal_, [clock = env.clock] { return clock->Now(); }) {
  settings_.run.journal = &journal_;
  settings_.run.log = log_;
  settings_.run.env = env_;
}

Agent::~Agent() = default;

std::string const& Agent::Name() const {
  return settings_.name.empty() ? settings_.run.machine : settings_.name;
}

bool Agent::Busy(unsigned long event) const {
  for (auto const& run : runs_) {
    if (run->event() == event) return true;
  }
  for (std::vector<DeferredStart> const* starts : {&deferred_, &doubtful_}) {
    for (DeferredStart const& start : *starts) {
      if (start.started.entry.event == event) return true;
    }
  }
  return false;
}

void Agent::SetWake(unsigned long event, std::optional<UnixTime> at) {
  auto const old = wakeOf_.find(event);
  if (old != wakeOf_.end()) {
    wakes_.erase({old->second, event});
    wakeOf_.erase(old);
  }
  if (!at) return;
  wakeOf_[event] = *at;
  wakes_.insert({*at, event});
}

void Agent::Record(AgentEvent const& event, PlanAction const& action) {
  bool const skipped = action.kind == ActionKind::kRecordSkipped;
  Record(event, action, skipped ? RunState::kSkipped : RunState::kMissed,
         skipped ? "still running" : "missed while no agent ran");
}

void Agent::Record(AgentEvent const& event, PlanAction const& action, RunState state,
                   std::string const& reason) {
  RunEntry entry;
  entry.event = event.planned.number;
  entry.record.key = action.key;
  entry.record.scheduled = action.scheduled;
  entry.record.attempt = action.attempt;
  entry.missed = action.missed;
  entry.machine = settings_.run.machine;
  entry.ended = env_.clock->Now();
  entry.record.state = state;
  entry.reason = reason;
  if (journal_.RecordOnly(entry) == kProfileOk) {
    log_->Line("event " + std::to_string(entry.event) + ": firing " +
               settings_.run.zone.Iso8601(action.scheduled) + " " +
               (state == RunState::kMissed ? std::string("missed")
                : state == RunState::kSkipped && reason == "still running"
                    ? std::string("skipped: still running")
                    : reason));
    if (state == RunState::kMissed && settings_.run.listener != nullptr) {
      RunHeard heard;
      heard.entry = entry;
      heard.sessions = event.sessions;
      heard.description = event.description;
      settings_.run.listener->FiringMissed(heard);
    }
  }
}

bool Agent::Controlled(AgentEvent const& event, PlanAction const& action, UnixTime now) {
  ControlDecision const decision =
      DecideControl(event.controls, schedule_.allControls, action.scheduled, now);
  switch (decision.kind) {
    case ControlKind::kNone:
      return false;
    case ControlKind::kSkip:
      Record(event, action, RunState::kSkipped, decision.reason);
      return true;
    case ControlKind::kPaused:
      Record(event, action, RunState::kPaused, decision.reason);
      return true;
    case ControlKind::kPostponed: {
      if (!pending_.Has(event.planned.number, action.key)) {
        log_->Line("event " + std::to_string(event.planned.number) + ": the firing of " +
                   settings_.run.zone.Shown(action.scheduled) + " is postponed to " +
                   settings_.run.zone.Shown(decision.at));
      }
      PendingStart held;
      held.action = action;
      held.at = decision.at;
      held.retry = action.attempt > 1;
      pending_.Add(event.planned.number, held);
      return true;
    }
  }
  return false;
}

bool Agent::Available(AgentEvent const& event, PlanAction const& action) {
  if (event.policy.conditions.empty()) return true;
  unsigned long const number = event.planned.number;
  std::pair<unsigned long, std::string> const key(number, action.key);
  std::string const unmet = FirstUnmet(event.policy.conditions, env_.conditions);
  if (unmet.empty()) {
    waitingSince_.erase(key);
    waitingFor_.erase(key);
    return true;
  }
  UnixTime const now = env_.clock->Now();
  std::string const what = "event " + std::to_string(number) + ": the firing of " +
                           settings_.run.zone.Shown(action.scheduled);
  waitingFor_[key] = unmet;
  auto since = waitingSince_.find(key);
  if (since == waitingSince_.end()) {
    since = waitingSince_.emplace(key, now).first;
    log_->Line(what + " waits for " + unmet + " (up to " +
               FormatDuration(event.policy.waitLimit) + ")");
  }
  UnixTime const until = since->second + event.policy.waitLimit;
  if (now >= until) {
    waitingSince_.erase(since);
    waitingFor_.erase(key);
    Record(event, action, RunState::kSkipped,
           "condition not met: " + unmet + " (waited " + FormatDuration(event.policy.waitLimit) +
               ")");
    return false;
  }
  PendingStart held;
  held.action = action;
  held.at = std::min<UnixTime>(now + kConditionRecheck, until);
  held.retry = action.attempt > 1;
  pending_.Add(number, held);
  return false;
}

void Agent::Start(AgentEvent const& event, PlanAction const& action) {
  if (!Available(event, action)) return;
  if (settings_.maxParallel > 0 &&
      runs_.size() + deferred_.size() + doubtful_.size() >= settings_.maxParallel) {
    if (!pending_.Has(event.planned.number, action.key)) {
      log_->Line("event " + std::to_string(event.planned.number) + ": the firing of " +
                 settings_.run.zone.Shown(action.scheduled) + " waits: " +
                 std::to_string(runs_.size()) + " runs under way, the most allowed");
    }
    PendingStart held;
    held.action = action;
    held.at = action.scheduled;
    held.slot = true;
    held.retry = action.attempt > 1;
    held.transient = !held.retry;  // a retry is owed only while it is kept
    pending_.Add(event.planned.number, held);
    return;
  }
  unsigned long const number = event.planned.number;
  // Every agent of a pool plans each of the pool's firings, and the gate
  // takes one lock for all of them: an agent that asked for it once for
  // each start of a burst would keep the others out of it (and the free
  // slots empty) for as long. Found held, the gate is not asked again this
  // second for starts of that scope; they wait for the next round as a
  // refused one does. Nor is it asked for a start ranked after one it
  // held this second for a full cap (that one would be ahead of it).
  std::string const scope =
      event.placement.on.rfind(kPoolPin, 0) == 0 ? event.placement.on : std::string();
  UnixTime const now = env_.clock->Now();
  std::pair<unsigned long, std::string> const asked(number, action.key);
  auto const rank = std::make_tuple(-event.placement.priority, action.scheduled, number, action.key);
  auto hold = [&] {
    PendingStart held;  // asked again shortly: the runs that hold the cap are other agents' too
    held.action = action;
    held.at = now + kCapRetrySeconds;
    held.transient = true;
    held.cap = true;
    held.retry = action.attempt > 1;
    pending_.Add(number, held);
  };
  auto const heldScope = capHeld_.find(scope);
  auto const lastAsked = capAsked_.find(asked);
  if (heldScope != capHeld_.end() && heldScope->second.at == now &&
      rank > heldScope->second.rank && lastAsked != capAsked_.end() &&
      now - lastAsked->second < kCapRenewSeconds) {
    hold();
    return;
  }
  auto const busy = gateBusy_.find(scope);
  FleetGate::Decision gate;
  if (busy != gateBusy_.end() && busy->second == now) {
    gate.verdict = FleetGate::Verdict::kBusy;
  } else {
    gate = gate_.Enter(number, action.key, event.placement, action.scheduled);
    if (gate.verdict == FleetGate::Verdict::kBusy) gateBusy_[scope] = now;
  }
  if (gate.verdict == FleetGate::Verdict::kWait || gate.verdict == FleetGate::Verdict::kBusy) {
    // Not when the fleet's cap held a pool's start: the pool may have room.
    if (gate.verdict == FleetGate::Verdict::kWait && gate.scope == scope) {
      capAsked_[asked] = now;
      CapHeld& held = capHeld_[scope];
      if (held.at != now) {
        held = CapHeld{now, rank};
      } else {
        held.rank = std::min(held.rank, rank);
      }
    }
    if (gate.verdict == FleetGate::Verdict::kWait && capWaits_.insert({number, action.key}).second) {
      log_->Line("event " + std::to_string(number) + ": the firing of " +
                 settings_.run.zone.Shown(action.scheduled) + " waits: cap of " +
                 (gate.scope.empty() ? "the fleet" : gate.scope.substr(sizeof kPoolPin - 1) + " pool") +
                 " (" + std::to_string(gate.running) + " running)");
    }
    hold();
    return;
  }
  capWaits_.erase(asked);
  capAsked_.erase(asked);
  bool const entered = gate.verdict == FleetGate::Verdict::kEnter;
  // A capped start is committed at once, with its record in the gate: the
  // starts deferred so far go first, and deferring goes on after it.
  bool const resumeDeferring = entered && deferStarts_;
  if (resumeDeferring) LaunchDeferred();
  RunRequest request;
  request.event = event;
  for (std::string const& name : event.sessions) {
    auto const found = schedule_.sessions.find(name);
    if (found != schedule_.sessions.end()) request.sessions[name] = found->second;
  }
  request.scheduled = action.scheduled;
  request.key = action.key;
  request.attempt = action.attempt;
  request.catchUp = action.catchUp;
  request.missed = action.missed;
  StartedRun started;
  RunResult const begun = BeginRun(settings_.run, request, &started).result;
  // In doubt, its gate record may have landed with it: kept until told.
  bool const inDoubt = begun == RunResult::kNotRecorded && started.claim != nullptr;
  if (entered) gate_.Leave(number, action.key, begun == RunResult::kSucceeded || inDoubt);
  if (resumeDeferring) deferStarts_ = journal_.DeferStarts();
  if (inDoubt) {
    doubtful_.push_back(DeferredStart{std::move(started), entered});
    return;
  }
  if (begun == RunResult::kNotRecorded) {
    // The store failed us, not another agent: plan the event again shortly
    // rather than lose the firing until its next one.
    SetWake(event.planned.number, env_.clock->Now() + 5);
    return;
  }
  if (begun != RunResult::kSucceeded) return;  // another agent has the firing
  if (deferStarts_ && !resumeDeferring) {
    deferred_.push_back(DeferredStart{std::move(started), entered});
    return;
  }
  Launch(event, std::move(started), entered);
}

void Agent::Launch(AgentEvent const& event, StartedRun started, bool entered) {
  unsigned long const number = event.planned.number;
  std::string const key = started.request.key;
  runs_.push_back(std::make_unique<EventRun>(settings_.run, std::move(started)));
  if (entered) capped_[runs_.back().get()] = key;
  if (runs_.back()->Advance()) {
    if (entered) {
      capped_.erase(runs_.back().get());
      gate_.Ended(number, key);
    }
    runs_.pop_back();  // nothing to start: over at once
  } else if (event.policy.timeLimit) {
    limits_[runs_.back().get()].stopAtMs =
        env_.clock->MonotonicMs() + *event.policy.timeLimit * 1000;
  }
}

void Agent::LaunchDeferred() {
  deferStarts_ = false;
  std::vector<DeferredStart> starts;
  starts.swap(deferred_);
  journal_.CommitStarts();  // its status alone does not say what landed
  for (DeferredStart& deferred : starts) {
    StartedRun& started = deferred.started;
    unsigned long const number = started.entry.event;
    AgentEvent const* event = schedule_.Find(number);
    // What is stored decides, whatever the commit said: a commit made
    // meanwhile by another writer of the store may have failed and taken
    // the start with it, and one that reported a failure may have landed
    // (its answer lost with the server). A start stored and not launched
    // would stay running in the journal with no run, and its claim would
    // refuse the firing from then on. A capped start recorded again outside
    // the gate would run uncounted: it is planned again instead, through
    // the gate (stored, its gate record landed with it). Recorded again,
    // what is stored decides its start in the same way (RecordStart). Not
    // to be told (the store out of reach), it is in doubt: looked at again.
    bool known = true;
    unsigned long const recorded =
        journal_.Recorded(*started.claim, started.entry.runId, &known) ? kProfileOk
        : !known                                                       ? kProfileOutcomeUnknown
        : deferred.entered                                             ? kProfileRolledBack
                                      : journal_.RecordStart(*started.claim, started.entry);
    if (recorded == kProfileOutcomeUnknown && event != nullptr) {
      log_->Line("run " + started.entry.runId + " event " + std::to_string(number) +
                 ": start in doubt, the journal cannot be read to tell");
      doubtful_.push_back(std::move(deferred));
      continue;
    }
    if (recorded != kProfileOk || event == nullptr) {
      if (recorded != kProfileOk) {
        log_->Line("run " + started.entry.runId + " event " + std::to_string(number) +
                   ": not started, the journal refused it: " + StatusText(recorded));
      }
      if (deferred.entered) gate_.Ended(number, started.request.key);
      SetWake(number, env_.clock->Now() + 5);
      continue;  // its claim goes with it
    }
    Launch(*event, std::move(started), deferred.entered);
  }
}

void Agent::LookAgain() {
  std::vector<DeferredStart> starts;
  starts.swap(doubtful_);
  UnixTime const now = env_.clock->Now();
  for (DeferredStart& doubt : starts) {
    StartedRun& started = doubt.started;
    unsigned long const number = started.entry.event;
    std::string const what = "run " + started.entry.runId + " event " + std::to_string(number);
    AgentEvent const* event = schedule_.Find(number);
    bool known = true;
    bool const stored = journal_.Recorded(*started.claim, started.entry.runId, &known);
    if (stored && event != nullptr) {
      log_->Line(what + ": its start is stored");
      Launch(*event, std::move(started), doubt.entered);
      continue;
    }
    if (!stored && !known && event != nullptr && now - started.entry.started < kDoubtSeconds) {
      doubtful_.push_back(std::move(doubt));
      continue;
    }
    // Not stored, or no longer to be run: planned again, its claim let go
    // (what another agent did meanwhile is its claim's to tell).
    log_->Line(what + ": not started, " +
               (stored || known ? std::string("its start is not stored")
                                : "the journal could not be read to tell"));
    if (doubt.entered) gate_.Ended(number, started.request.key);
    SetWake(number, now);
  }
}

namespace {

std::string JitterOf(AgentEvent const& event) {
  return JitterIdentity(event.planned.number, event.planned.identity);
}

}  // namespace

void Agent::StartOrHold(AgentEvent const& event, PlanAction const& action, UnixTime now) {
  std::string const what = "event " + std::to_string(event.planned.number) + ": the firing of " +
                           settings_.run.zone.Shown(action.scheduled);
  PlannedStart const start =
      PlanStart(event.policy, JitterOf(event), action.scheduled, now, action.catchUp,
                MinuteOfDayIn(settings_.run.zone.zone()));
  if (start.kind == StartKind::kMissed) {
    log_->Line(what + " is older than its catch-up window of " +
               FormatDuration(*event.policy.catchUpWithin) + "; recorded missed");
    PlanAction missed = action;
    missed.kind = ActionKind::kRecordMissed;
    missed.catchUp = false;
    Record(event, missed);
    return;
  }
  if (start.at <= now) {
    Start(event, action);
    return;
  }
  log_->Line(what + " starts at " + settings_.run.zone.Shown(start.at) +
             (event.policy.window && start.at != action.scheduled +
                                                     JitterDelay(JitterOf(event),
                                                                 action.scheduled,
                                                                 event.policy.jitter)
                  ? " (its window " + FormatWindow(*event.policy.window) + ")"
                  : " (its jitter)"));
  PendingStart held;
  held.action = action;
  held.at = start.at;
  pending_.Add(event.planned.number, held);
}

void Agent::Overlapped(AgentEvent const& event, PlanAction const& action) {
  unsigned long const number = event.planned.number;
  if (pending_.Queued(number)) {
    Record(event, action);  // one firing waits at most
    return;
  }
  std::string const when = settings_.run.zone.Shown(action.scheduled);
  if (event.policy.overlap == Overlap::kReplace) {
    for (auto const& run : runs_) {
      if (run->event() != number || replaced_.count(run.get()) != 0) continue;
      replaced_.insert(run.get());
      run->TimeOut("replaced by the firing of " + when);
      RunLimit& limit = limits_[run.get()];
      limit.stopAtMs = env_.clock->MonotonicMs();
      limit.killAtMs = limit.stopAtMs + settings_.stopTimeoutMs;
    }
  }
  log_->Line("event " + std::to_string(number) + ": the firing of " + when +
             " waits for the run under way to end");
  PendingStart held;
  held.action = action;
  held.action.kind = ActionKind::kRun;
  held.action.catchUp = false;
  held.at = action.scheduled;
  held.afterEnd = true;
  pending_.Add(number, held);
}

void Agent::Ended(EventRun const& run) {
  RunEnd const& end = run.end();
  AgentEvent const* event = schedule_.Find(run.event());
  if (event == nullptr || stopping_ || end.entry.record.manual) return;
  AttemptEnd const how =
      end.result == RunResult::kSucceeded                           ? AttemptEnd::kSucceeded
      : end.result != RunResult::kFailed || replaced_.count(&run) != 0 ? AttemptEnd::kStopped
      : run.timedOut()                                              ? AttemptEnd::kTimedOut
                                                                    : AttemptEnd::kFailed;
  int const attempt = end.entry.record.attempt;
  std::optional<UnixTime> const at = RetryAt(event->policy, attempt, how, env_.clock->Now(),
                                             MinuteOfDayIn(settings_.run.zone.zone()));
  if (!at) return;
  log_->Line("event " + std::to_string(run.event()) + ": " +
             RetryStatus(event->policy, attempt, how, settings_.run.zone.Shown(*at)));
  PendingStart retry;
  retry.action.kind = ActionKind::kRun;
  retry.action.scheduled = end.entry.record.scheduled;
  retry.action.attempt = attempt + 1;
  retry.action.key = EntryKey(retry.action.scheduled, retry.action.attempt);
  retry.at = *at;
  retry.retry = true;
  pending_.Add(run.event(), retry);
}

bool Agent::Running(unsigned long event) {
  if (Busy(event)) return true;
  EventJournal read;
  if (journal_.Read(event, &read, nullptr) != kProfileOk) return true;  // looked at again soon
  return std::any_of(read.runs.begin(), read.runs.end(),
                     [](RunRecord const& run) { return run.state == RunState::kRunning; });
}

void Agent::StartPending(UnixTime now) {
  if (stopping_) return;
  for (auto const& [number, action] :
       pending_.TakeDue(now, [this](unsigned long event) { return Running(event); })) {
    AgentEvent const* event = schedule_.Find(number);
    if (event == nullptr) continue;
    if (Controlled(*event, action, now)) continue;
    if (Busy(number)) {
      // Due beside another start of the event: after it.
      PendingStart later;
      later.action = action;
      later.at = now;
      later.afterEnd = true;
      later.retry = action.attempt > 1;
      pending_.Add(number, later);
      continue;
    }
    if (settings_.maxParallel > 0 &&
      runs_.size() + deferred_.size() + doubtful_.size() >= settings_.maxParallel) {
      PendingStart later;  // still no slot: waits on, without a word more
      later.action = action;
      later.at = action.scheduled;
      later.slot = true;
      later.retry = action.attempt > 1;
      later.transient = !later.retry;
      pending_.Add(number, later);
      continue;
    }
    Start(*event, action);
  }
}

void Agent::SaveHeld() {
  std::map<unsigned long, HeldStarts> now;
  for (auto const& [number, starts] : pending_.All()) {
    for (PendingStart const& start : starts) {
      if (start.transient) continue;
      HeldStart held;
      held.start = start;
      std::pair<unsigned long, std::string> const key(number, start.action.key);
      auto const since = waitingSince_.find(key);
      if (since != waitingSince_.end()) {
        held.waitingSince = since->second;
        held.waitingFor = waitingFor_[key];
      }
      now[number][start.action.key] = held;
    }
  }
  std::vector<unsigned long> changed;
  for (auto const& [number, starts] : now) {
    auto const before = saved_.find(number);
    if (before == saved_.end() || before->second != starts) changed.push_back(number);
  }
  for (auto const& [number, starts] : saved_) {
    if (now.count(number) == 0) changed.push_back(number);
  }
  if (changed.empty()) return;
  unsigned long const written = journal_.WriteBeside([&](QProfile* profile, unsigned long context) {
    unsigned long status = kProfileOk;
    for (unsigned long const number : changed) {
      if (status == kProfileOk) status = WriteHeldStarts(profile, context, number, now[number]);
    }
    return status;
  });
  if (written != kProfileOk) {
    // Written again at the next step: what is held in memory stands.
    log_->Line(std::string("cannot keep the held starts in the profile: ") + StatusText(written));
    return;
  }
  saved_ = std::move(now);
}

void Agent::RestoreHeld(AgentEvent const& event, HeldStarts const* listed) {
  unsigned long const number = event.planned.number;
  // Another agent's event (its pin): its starts are that agent's.
  if (!PlacementMatches(event.placement, Name(), settings_.pools)) return;
  // Read beside the journal, and committed: no read unit of the store stays
  // open behind the reads that count running entries.
  HeldStarts held;
  if (listed != nullptr) {
    held = *listed;
  } else {
    journal_.WriteBeside([&](QProfile* profile, unsigned long) {
      held = ReadHeldStarts(profile, number);
      return kProfileOk;
    });
  }
  if (held.empty()) return;
  EventJournal journal;
  if (journal_.Read(number, &journal, nullptr) != kProfileOk) return;
  std::set<std::string> entries;
  for (RunRecord const& run : journal.runs) entries.insert(run.key);
  for (auto const& [key, one] : held) {
    if (entries.count(key) != 0) continue;  // started or recorded since
    pending_.Add(number, one.start);
    if (one.waitingSince) {
      waitingSince_[{number, key}] = *one.waitingSince;
      waitingFor_[{number, key}] = one.waitingFor;
    }
    log_->Line("event " + std::to_string(number) + ": the start of " + key +
               " held before is owed still" +
               (one.waitingSince ? std::string() : ", at " + settings_.run.zone.Shown(one.start.at)));
  }
  saved_[number] = held;
}

void Agent::AdvanceRuns() {
  for (auto it = runs_.begin(); it != runs_.end();) {
    if ((*it)->Advance()) {
      auto const capped = capped_.find(it->get());
      if (capped != capped_.end()) {
        gate_.Ended((*it)->event(), capped->second);
        capped_.erase(capped);
        // A slot is free: the starts that wait for it ask at once.
        capHeld_.clear();
        pending_.HastenCapped(env_.clock->Now());
      }
      Ended(**it);
      replaced_.erase(it->get());
      limits_.erase(it->get());
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
}

long long Agent::EnforceTimeLimits() {
  long long const nowMs = env_.clock->MonotonicMs();
  long long next = -1;
  auto sooner = [&next](long long at) { next = next < 0 || at < next ? at : next; };
  for (auto const& run : runs_) {
    auto const found = limits_.find(run.get());
    if (found == limits_.end()) continue;
    RunLimit& limit = found->second;
    if (!limit.killAtMs && nowMs >= limit.stopAtMs) {
      AgentEvent const* event = schedule_.Find(run->event());
      std::string const why =
          event != nullptr && event->policy.timeLimit
              ? "ran longer than its time limit of " + FormatDuration(*event->policy.timeLimit)
              : "ran longer than its time limit";
      run->TimeOut(why);
      limit.killAtMs = nowMs + settings_.stopTimeoutMs;
    }
    if (limit.killAtMs && nowMs >= *limit.killAtMs) {
      run->Stop(SIGKILL);
      limit.killAtMs = std::numeric_limits<long long>::max();
      continue;
    }
    sooner(limit.killAtMs ? *limit.killAtMs : limit.stopAtMs);
  }
  return next;
}

void Agent::PlanOne(AgentEvent const& event, UnixTime now) {
  unsigned long const number = event.planned.number;
  if (!PlacementMatches(event.placement, Name(), settings_.pools)) {
    // Another agent's: its firings, missed ones included, are that agent's.
    SetWake(number, std::nullopt);
    pending_.Forget(number);
    return;
  }
  // A resume that owes the paused firings a catch-up counts every paused
  // entry; any other plan needs only the entries ReadForPlan gives.
  auto const owesCatchUp = [](std::optional<Pause> const& pause) {
    return pause && pause->catchUp && pause->End();
  };
  bool const whole = owesCatchUp(event.controls.pause) || owesCatchUp(schedule_.allControls.pause);
  EventJournal journal;
  unsigned long const status = whole ? journal_.Read(number, &journal, nullptr)
                                     : journal_.ReadForPlan(number, &journal);
  if (status != kProfileOk) {
    log_->Line("event " + std::to_string(number) + ": cannot read its journal: " +
               StatusText(status) + "; trying again shortly");
    SetWake(number, now + 5);
    return;
  }
  for (std::string const& problem : journal.unreadable) {
    if (reported_.insert(std::to_string(number) + " " + problem).second) {
      log_->Line("event " + std::to_string(number) + ": journal " + log_->Shown(problem) +
                 "; left out");
    }
  }
  if (Busy(number)) {
    // Ours, and perhaps not recorded yet: as live as a running entry.
    RunRecord live;
    live.state = RunState::kRunning;
    live.manual = true;
    journal.runs.push_back(live);
  }
  EventPlan const plan = PlanEvent(event.planned, journal, now, settings_.plan);
  if (plan.renew) {
    // Committed with the first record, or at the end of the reading of the
    // schedule: one commit for all the events it found new.
    journal_.Renew(number, event.planned.identity, event.planned.rule, plan.since, plan.dropRuns,
                   false);
    renewed_ = true;
  }
  // Before the actions: a start the store refused sets a sooner wake of its own.
  SetWake(number, plan.wake);
  std::vector<PlanAction> actions = plan.actions;
  // A resume with catch-up owes the firings it paused one run, as a catch-up.
  std::optional<Pause> const* const pauses[] = {&event.controls.pause,
                                                &schedule_.allControls.pause};
  for (std::optional<Pause> const* pause : pauses) {
    if (!*pause || !actions.empty() || Busy(number)) continue;
    if (std::optional<PlanAction> const owed = PauseCatchUp(**pause, journal)) {
      actions.push_back(*owed);
    }
  }
  for (PlanAction const& action : actions) {
    if (pending_.Has(number, action.key)) continue;  // held for later already
    if (action.kind == ActionKind::kRun) {
      if (!stopping_ && !Controlled(event, action, now)) StartOrHold(event, action, now);
    } else if (action.kind == ActionKind::kRecordSkipped &&
               event.policy.overlap != Overlap::kSkip && !stopping_) {
      Overlapped(event, action);
    } else {
      Record(event, action);
    }
  }
}

void Agent::PlanDue(UnixTime now) {
  std::vector<unsigned long> due;
  while (!wakes_.empty() && wakes_.begin()->first <= now) {
    due.push_back(wakes_.begin()->second);
    wakeOf_.erase(wakes_.begin()->second);
    wakes_.erase(wakes_.begin());
  }
  // The starts of the firings due now are committed together.
  deferStarts_ = journal_.DeferStarts();
  for (unsigned long const number : due) {
    if (AgentEvent const* event = schedule_.Find(number)) PlanOne(*event, now);
  }
  LaunchDeferred();
  CommitRenewals();
}

void Agent::PlanAll(UnixTime now) {
  for (AgentEvent const& event : schedule_.events) PlanOne(event, now);
  CommitRenewals();
}

void Agent::CommitRenewals() {
  if (!renewed_) return;
  renewed_ = false;
  unsigned long const committed = journal_.Commit();
  if (committed != kProfileOk) {
    log_->Line(std::string("cannot commit the journal: ") + StatusText(committed));
  }
}

unsigned long Agent::Reload(bool first, Wake const& wake) {
  AgentZone zone = settings_.run.zone;
  bool zoneChanged = false;
  if (!first) {
    AgentZone fresh;
    std::string error;
    if (!AgentZone::Resolve(settings_.zoneOption, settings_.profile, &fresh, &error)) {
      log_->Line("cannot read the zone again (" + error + "); keeping " + zone.Name());
    } else if (fresh.Name() != zone.Name()) {
      log_->Line("the zone changed from " + zone.Name() + " to " + fresh.Name());
      zone = fresh;
      zoneChanged = true;
    }
  }
  // After a change: the counter, and only the events its records name,
  // unless a write it does not record may have been made.
  ScheduleChanges changes;
  unsigned long read = kProfileOk;
  bool readWhole = first || zoneChanged || wake.readAll || scheduleLost_;
  if (!readWhole) {
    read = ReadScheduleChanges(settings_.profile, zone, schedule_, &changes, false);
    if (read == kProfileOk && !changes.moved && wake.counted) return kProfileOk;  // nothing read
    // Not moved: a session, or a host that keeps no count.
    readWhole = read == kProfileOk && (!changes.moved || changes.whole);
  }
  // The fingerprints of the events that may have changed, as they were.
  // (The pin too: an event pinned here anew is planned from now.)
  auto fingerprints = [](AgentEvent const& event) {
    return event.planned.identity + '\n' + event.planned.rule + '\n' + event.placement.on;
  };
  std::map<unsigned long, std::string> before;
  // And their run controls: a change of those alone plans them again.
  std::map<unsigned long, RunControls> controlsBefore;
  RunControls allControlsBefore = schedule_.allControls;
  if (readWhole) {
    for (AgentEvent const& event : schedule_.events) {
      before[event.planned.number] = fingerprints(event);
      controlsBefore[event.planned.number] = event.controls;
    }
    // The old schedule goes before the new one is read, so that the two are
    // never held at once; what planning needs of it is above. A read that
    // fails then leaves no schedule: no run starts until one is read (below).
    schedule_ = AgentSchedule();
    changes = ScheduleChanges();
    changes.moved = true;
    changes.whole = true;
    read = ReadAgentSchedule(settings_.profile, zone, &changes.all);
  }
  if (read != kProfileOk) {
    if (first) return read;
    if (readWhole) {
      scheduleLost_ = true;
      lostRetryAtMs_ = env_.clock->MonotonicMs() + kLostScheduleRetryMs;
      log_->Line(std::string("cannot read the schedule again (") + StatusText(read) +
                 "); no run starts until it is read, again in " +
                 std::to_string(kLostScheduleRetryMs / 1000) + " s");
      return kProfileOk;
    }
    log_->Line(std::string("cannot read the schedule again (") + StatusText(read) +
               "); keeping the one read before");
    return kProfileOk;
  }
  // After a lost schedule every event is planned anew from its journal, as
  // at a start: what came due meanwhile is caught up on or missed as the
  // agent's policy says.
  bool const recovered = scheduleLost_;
  if (recovered) {
    scheduleLost_ = false;
    log_->Line("the schedule is read again; planning every event anew");
  }
  bool const whole = changes.whole;
  std::vector<unsigned long> changed;
  for (auto const& [number, event] : changes.events) changed.push_back(number);
  settings_.run.zone = zone;
  UnixTime const now = env_.clock->Now();
  if (!whole) {
    for (unsigned long const number : changed) {
      if (AgentEvent const* event = schedule_.Find(number)) {
        before[number] = fingerprints(*event);
        controlsBefore[number] = event->controls;
      }
    }
  }
  if (!whole) allControlsBefore = schedule_.allControls;
  ApplyScheduleChanges(std::move(changes), &schedule_);
  bool const allControlsChanged = allControlsBefore != schedule_.allControls;
  // The held starts of the first read, of every event at once: the events
  // that have some are listed, and only theirs read (each read on its own
  // should the listing fail).
  std::map<unsigned long, HeldStarts> held;
  unsigned long heldListed = kProfileOk;
  if (first) {
    journal_.WriteBeside([&held, &heldListed](QProfile* profile, unsigned long) {
      heldListed = ReadEveryHeldStarts(profile, &held);
      return kProfileOk;
    });
  }
  HeldStarts const none;
  std::set<unsigned long> present;
  auto planAgain = [&](AgentEvent const& event) {
    unsigned long const number = event.planned.number;
    present.insert(number);
    auto const old = before.find(number);
    bool const same = old != before.end() && old->second == fingerprints(event);
    if (first || !same) {
      pending_.Forget(number);  // owed by the event as it was
      if (first && heldListed != kProfileOk) {
        RestoreHeld(event, nullptr);
      } else if (first) {
        auto const some = held.find(number);
        RestoreHeld(event, some != held.end() ? &some->second : &none);
      }
      PlanOne(event, now);
    } else if (allControlsChanged || controlsBefore[number] != event.controls) {
      // A skip, a postponement, a pause or a resume: what is held stays
      // held and is decided again when due; a resume may owe a catch-up.
      PlanOne(event, now);
    }
  };
  if (whole) {
    for (AgentEvent const& event : schedule_.events) planAgain(event);
  } else {
    for (unsigned long const number : changed) {
      if (AgentEvent const* event = schedule_.Find(number)) planAgain(*event);
    }
  }
  // An event that left the schedule takes its journal along, so that its
  // number, given again, starts anew.
  std::vector<unsigned long> gone;
  if (first || recovered) {
    std::vector<unsigned long> journaled;
    journal_.Events(&journaled);
    for (unsigned long const number : journaled) {
      if (present.count(number) == 0) gone.push_back(number);
    }
  } else {
    for (auto const& [number, fingerprints] : before) {
      if (present.count(number) == 0) gone.push_back(number);
    }
  }
  for (unsigned long const number : gone) {
    SetWake(number, std::nullopt);
    pending_.Forget(number);
    if (!Busy(number)) journal_.Forget(number);
  }
  renewed_ = renewed_ || !gone.empty() || first;  // the journals of events that left are gone, too
  CommitRenewals();
  if (!first) {
    std::size_t const events = schedule_.events.size();
    if (whole) {
      log_->Line("schedule read again: " + std::to_string(events) +
                 (events == 1 ? " event" : " events"));
    } else {
      std::string numbers;
      for (unsigned long const number : changed) {
        numbers += (numbers.empty() ? "" : ", ") + std::to_string(number);
      }
      log_->Line(std::string("schedule changed: ") +
                 (changed.size() == 1 ? "event " : "events ") + numbers + " read again; " +
                 std::to_string(events) + (events == 1 ? " event" : " events"));
    }
  }
  return kProfileOk;
}

namespace {

// Says once per engine of the schedule that cannot start on this machine
// why not, naming the sessions whose runs will fail for it.
void WarnOfMissingEngines(AgentSchedule const& schedule, RunSettings const& run, AgentLog* log) {
  for (std::string const& line : MissingEngines(schedule, run, log)) log->Line("warning: " + line);
}

}  // namespace

std::vector<std::string> MissingEngines(AgentSchedule const& schedule, RunSettings const& run,
                                        AgentLog* log) {
  std::string path;
  for (std::string const& entry : run.environment) {
    if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
  }
  std::map<std::string, std::vector<std::string>> missing;  // the line, and its sessions
  for (auto const& [name, facts] : schedule.sessions) {
    if (!facts.stored) continue;
    EngineSettings const& engine = facts.job.settings;
    std::string line = EngineMissing(engine, path);
    if (line.empty() && !engine.KnownEngine() && !engine.engine.empty()) {
      line = ProgramMissing(engine.engine, path);
    }
    if (line.empty() && engine.engine.empty()) {
      line = run.command.empty() ? "no engine and no command (after -- or in KJOBS_ENGINE)"
                                 : ProgramMissing(run.command[0], path);
    }
    if (!line.empty()) missing[line].push_back(name);
  }
  std::vector<std::string> lines;
  for (auto const& [line, sessions] : missing) {
    std::string names;
    for (std::string const& name : sessions) {
      names += (names.empty() ? "" : ", ") + (log != nullptr ? log->Shown(name) : name);
    }
    lines.push_back(line + "; runs of " + names + " will fail");
  }
  return lines;
}

void Agent::Beat() {
  if (!heartbeat_) return;
  nextBeatMs_ = env_.clock->MonotonicMs() + settings_.heartbeatMs;
  unsigned long const status = heartbeat_->Beat(
      env_.clock->Now(), settings_.run.zone.Name(), static_cast<long>(schedule_.events.size()));
  if (status != kProfileOk) {
    log_->Line(std::string("cannot write the agent's heartbeat: ") + StatusText(status));
  }
}

unsigned long Agent::Start() {
  lastNow_ = env_.clock->Now();
  unsigned long const status = Reload(true, Wake());
  if (status != kProfileOk) return status;
  SaveHeld();
  if (settings_.heartbeat) {
    AgentBeat beat;
    beat.machine = settings_.run.machine;
    beat.name = Name();
    beat.pools = settings_.pools;
    beat.pid = settings_.pid;
    beat.version = settings_.version.empty() ? LibraryVersion() : settings_.version;
    beat.started = lastNow_;
    heartbeat_ = std::make_unique<Heartbeat>(settings_.profile, beat);
    Beat();
  }
  std::size_t const events = schedule_.events.size();
  // The policy for missed firings, in the words of --missed: whether any was
  // missed is told by each firing's own line.
  log_->Line("agent started: " + std::to_string(events) + (events == 1 ? " event" : " events") +
             ", zone " + settings_.run.zone.Name() + ", missed firings: " +
             (settings_.plan.catchUp ? "catch-up" : "skip"));
  if (!settings_.name.empty() || !settings_.pools.empty()) {
    std::string pools;
    for (std::string const& pool : settings_.pools) pools += (pools.empty() ? "" : ", ") + pool;
    log_->Line("agent name " + log_->Shown(Name()) +
               (pools.empty() ? "" : ", pools " + log_->Shown(pools)));
  }
  WarnOfMissingEngines(schedule_, settings_.run, log_);
  return kProfileOk;
}

bool Agent::Step() {
  std::optional<UnixTime> at;
  // Without a schedule what is due waits for the read (and would wake the
  // loop at once, over and over).
  if (!wakes_.empty() && !scheduleLost_) at = wakes_.begin()->first;
  for (auto const& run : runs_) {
    if (run->retryAt() && (!at || *run->retryAt() < *at)) at = run->retryAt();
  }
  std::optional<UnixTime> const held = pending_.Earliest();
  if (held && !scheduleLost_ && (!at || *held < *at)) at = held;
  long long within = -1;
  if (stopping_ && !killed_) within = std::max(0LL, killAtMs_ - env_.clock->MonotonicMs());
  long long const limitAtMs = EnforceTimeLimits();
  if (limitAtMs >= 0) {
    long long const untilLimit = std::max(0LL, limitAtMs - env_.clock->MonotonicMs());
    within = within < 0 ? untilLimit : std::min(within, untilLimit);
  }
  if (scheduleLost_ && !stopping_) {
    long long const toRetry = std::max(0LL, lostRetryAtMs_ - env_.clock->MonotonicMs());
    within = within < 0 ? toRetry : std::min(within, toRetry);
  }
  if (!doubtful_.empty() && !stopping_) {
    within = within < 0 ? kDoubtLookMs : std::min(within, kDoubtLookMs);
  }
  if (heartbeat_ && !stopping_) {
    long long const toBeat = std::max(0LL, nextBeatMs_ - env_.clock->MonotonicMs());
    within = within < 0 ? toBeat : std::min(within, toBeat);
  }
  Wake const wake = env_.waker->Wait(stopping_ ? std::nullopt : at, within);
  UnixTime const now = env_.clock->Now();
  bool const planAll = wake.clockChanged || now < lastNow_;  // set back without a word, too
  EnforceTimeLimits();
  AdvanceRuns();
  if (wake.stop && !stopping_) {
    stopping_ = true;
    pending_.Clear();
    killAtMs_ = env_.clock->MonotonicMs() + settings_.stopTimeoutMs;
    for (auto const& run : runs_) run->Stop(SIGTERM);
    AdvanceRuns();
  }
  if (stopping_) {
    if (runs_.empty()) {
      if (heartbeat_) {
        unsigned long const removed = heartbeat_->Remove();
        if (removed != kProfileOk) {
          log_->Line(std::string("cannot remove the agent's heartbeat: ") + StatusText(removed));
        }
        heartbeat_.reset();
      }
      log_->Line("agent stopped");
      return false;
    }
    if (!killed_ && env_.clock->MonotonicMs() >= killAtMs_) {
      for (auto const& run : runs_) run->Stop(SIGKILL);
      killed_ = true;
    }
    return true;
  }
  bool const retryLost = scheduleLost_ && env_.clock->MonotonicMs() >= lostRetryAtMs_;
  if (wake.profileChanged || wake.readAll || retryLost) Reload(false, wake);
  // Without a schedule nothing is taken from what is due: it is all planned
  // anew once the schedule is read.
  if (scheduleLost_) {
    SaveHeld();
    if (heartbeat_ && env_.clock->MonotonicMs() >= nextBeatMs_) Beat();
    lastNow_ = now;
    return true;
  }
  LookAgain();
  StartPending(now);  // before the planner, which would see the firings behind them
  if (planAll) {
    log_->Line("the clock changed: planning every event again");
    PlanAll(now);
  } else {
    PlanDue(now);
  }
  StartPending(now);
  SaveHeld();
  if (heartbeat_ && env_.clock->MonotonicMs() >= nextBeatMs_) Beat();
  lastNow_ = now;
  return true;
}

void Agent::Run() {
  while (Step()) {
  }
}

}  // namespace kjobs
