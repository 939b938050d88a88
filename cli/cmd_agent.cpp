// kjobs agent [--missed catch-up|skip] [--stop-timeout S] [--tz ZONE]
//             [-- COMMAND [ARGS...]]: runs the schedule in the foreground.
//
// The decisions are the planner's (agent/planner.h); this file is the thin
// loop around it. It sleeps on one CLOCK_REALTIME timer armed for the
// earliest instant an event asked for, which also wakes when the clock is
// set (TFD_TIMER_CANCEL_ON_SET): then, and after a resume, every event is
// planned again. A SQLite profile is watched with inotify and the schedule
// read again a second after it changed; a PostgreSQL profile is read again
// every few seconds; SIGHUP reads it at once. Each run's commands go in a
// thread of their own; the claim and the record of the start are made
// before that thread starts, so no event runs twice at once.
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <list>
#include <set>
#include <thread>

#include "cli/agent_notify.h"
#include "cli/agent_signals.h"
#include "cli/commands.h"
#include "cli/console_host.h"
#include "stores/pg_profile.h"

namespace kjobs {

namespace {

struct AgentOptions {
  std::string missed = "catch-up";
  double stopTimeout = 30;
  std::string tz;
  double reloadSeconds = 5;  // a PostgreSQL profile's schedule is read again this often
  std::vector<std::string> command;
  bool serve = false;  // --serve: the console too, in this process
  ServeOptions console;
};

class Agent {
 public:
  Agent(Invocation& invocation, AgentOptions const& options, OpenProfile* opened,
        std::string const& profileName, std::vector<std::string> command, AgentZone const& zone)
      : invocation_(invocation),
        options_(options),
        opened_(opened),
        profileName_(profileName),
        journal_(opened->profile()->Store()),
        log_(invocation.err) {
    settings_.command = std::move(command);
    settings_.profileName = profileName;
    settings_.machine = MachineName();
    settings_.zone = zone;
    settings_.journal = &journal_;
    settings_.log = &log_;
    settings_.running = &running_;
    plan_.catchUp = options.missed != "skip";
  }

  Outcome Run();

 private:
  struct Worker {
    unsigned long event = 0;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  Outcome Reload(bool first);
  void PlanOne(AgentEvent const& event, kjobs::UnixTime now);
  void PlanDue(kjobs::UnixTime now);
  void PlanAll(kjobs::UnixTime now);
  // Commits the journals that PlanOne started anew.
  void CommitRenewals();
  void Start(AgentEvent const& event, kjobs::PlanAction const& action);
  void Record(AgentEvent const& event, kjobs::PlanAction const& action);
  void Reap();
  bool Busy(unsigned long event) const;
  void SetWake(unsigned long event, std::optional<kjobs::UnixTime> at);
  void ArmTimer(kjobs::UnixTime now);
  bool WatchFile();
  bool FileChanged();

  Invocation& invocation_;
  AgentOptions const& options_;
  OpenProfile* opened_;
  std::string profileName_;
  kjobs::Journal journal_;
  AgentLog log_;
  ServiceNotifier notifier_{&log_};
  RunningCommands running_;
  RunSettings settings_;
  kjobs::PlanOptions plan_;
  AgentSchedule schedule_;
  std::map<unsigned long, kjobs::UnixTime> wakeOf_;
  std::set<std::pair<kjobs::UnixTime, unsigned long>> wakes_;
  std::list<Worker> workers_;
  bool renewed_ = false;  // journals renewed and not committed yet
  Doorbell doorbell_;
  int timer_ = -1;
  int watch_ = -1;
  std::string watchedName_;  // the profile file's name in its folder
};

bool Agent::Busy(unsigned long event) const {
  for (Worker const& worker : workers_) {
    if (worker.event == event && !worker.done) return true;
  }
  return false;
}

void Agent::SetWake(unsigned long event, std::optional<kjobs::UnixTime> at) {
  auto const old = wakeOf_.find(event);
  if (old != wakeOf_.end()) {
    wakes_.erase({old->second, event});
    wakeOf_.erase(old);
  }
  if (!at) return;
  wakeOf_[event] = *at;
  wakes_.insert({*at, event});
}

void Agent::Record(AgentEvent const& event, kjobs::PlanAction const& action) {
  kjobs::RunEntry entry;
  entry.event = event.planned.number;
  entry.record.key = action.key;
  entry.record.scheduled = action.scheduled;
  entry.record.attempt = action.attempt;
  entry.missed = action.missed;
  entry.machine = settings_.machine;
  entry.ended = NowSeconds();
  bool const skipped = action.kind == kjobs::ActionKind::kRecordSkipped;
  entry.record.state = skipped ? kjobs::RunState::kSkipped : kjobs::RunState::kMissed;
  entry.reason = skipped ? "still running" : "missed while no agent ran";
  unsigned long const status = journal_.RecordOnly(entry);
  if (status == kProfileOk) {
    log_.Line("event " + std::to_string(entry.event) + ": firing " +
              settings_.zone.Iso8601(action.scheduled) + " " +
              (skipped ? "skipped: still running" : "missed"));
  }
}

void Agent::Start(AgentEvent const& event, kjobs::PlanAction const& action) {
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
  auto started = std::make_shared<StartedRun>();
  // Not begun: another agent has the firing, or the journal refused it.
  if (BeginRun(settings_, request, started.get()).result != RunResult::kSucceeded) return;
  workers_.emplace_back();
  Worker& worker = workers_.back();
  worker.event = event.planned.number;
  worker.thread = std::thread([this, started, &worker] {
    CompleteRun(settings_, started.get());
    worker.done = true;
    doorbell_.Ring();
  });
}

void Agent::Reap() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Agent::PlanOne(AgentEvent const& event, kjobs::UnixTime now) {
  unsigned long const number = event.planned.number;
  kjobs::EventJournal journal;
  unsigned long const status = journal_.Read(number, &journal, nullptr);
  if (status != kProfileOk) {
    log_.Line("event " + std::to_string(number) + ": cannot read its journal: " +
              StatusText(status) + "; trying again shortly");
    SetWake(number, now + 5);
    return;
  }
  if (Busy(number)) {
    // Ours, and perhaps not recorded yet: as live as a running entry.
    kjobs::RunRecord live;
    live.state = kjobs::RunState::kRunning;
    live.manual = true;
    journal.runs.push_back(live);
  }
  kjobs::EventPlan const plan = kjobs::PlanEvent(event.planned, journal, now, plan_);
  if (plan.renew) {
    // Committed with the first record, or at the end of the reading of the
    // schedule: one commit for all the events it found new.
    journal_.Renew(number, event.planned.identity, event.planned.rule, plan.since, plan.dropRuns,
                   false);
    renewed_ = true;
  }
  for (kjobs::PlanAction const& action : plan.actions) {
    if (action.kind == kjobs::ActionKind::kRun) {
      if (!running_.Stopping()) Start(event, action);
    } else {
      Record(event, action);
    }
  }
  SetWake(number, plan.wake);
}

void Agent::PlanDue(kjobs::UnixTime now) {
  std::vector<unsigned long> due;
  while (!wakes_.empty() && wakes_.begin()->first <= now) {
    due.push_back(wakes_.begin()->second);
    wakeOf_.erase(wakes_.begin()->second);
    wakes_.erase(wakes_.begin());
  }
  for (unsigned long const number : due) {
    if (AgentEvent const* event = schedule_.Find(number)) PlanOne(*event, now);
  }
  CommitRenewals();
}

void Agent::PlanAll(kjobs::UnixTime now) {
  for (AgentEvent const& event : schedule_.events) PlanOne(event, now);
  CommitRenewals();
}

void Agent::CommitRenewals() {
  if (!renewed_) return;
  renewed_ = false;
  unsigned long const committed = journal_.Commit();
  if (committed != kProfileOk) {
    log_.Line(std::string("cannot commit the journal: ") + StatusText(committed));
  }
}

Outcome Agent::Reload(bool first) {
  AgentSchedule fresh;
  opened_->profile()->ForgetFailure();
  Outcome const read = ReadAgentSchedule(opened_->profile(), settings_.zone, &fresh);
  if (!read.ok()) {
    if (first) return read;
    log_.Line("cannot read the schedule again (" + read.message + "); keeping the one read before");
    return Success();
  }
  kjobs::UnixTime const now = NowSeconds();
  std::map<unsigned long, std::pair<std::string, std::string>> before;
  for (AgentEvent const& event : schedule_.events) {
    before[event.planned.number] = {event.planned.identity, event.planned.rule};
  }
  schedule_ = std::move(fresh);
  std::set<unsigned long> present;
  for (AgentEvent const& event : schedule_.events) {
    unsigned long const number = event.planned.number;
    present.insert(number);
    auto const old = before.find(number);
    bool const same = old != before.end() && old->second.first == event.planned.identity &&
                      old->second.second == event.planned.rule;
    if (first || !same) PlanOne(event, now);
  }
  // An event that left the schedule takes its journal along, so that its
  // number, given again, starts anew.
  std::vector<unsigned long> gone;
  if (first) {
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
    if (!Busy(number)) journal_.Forget(number);
  }
  renewed_ = true;  // the journals of events that left are gone, too
  CommitRenewals();
  if (!first) log_.Line("schedule read again: " + std::to_string(schedule_.events.size()) + " events");
  return Success();
}

void Agent::ArmTimer(kjobs::UnixTime now) {
  // Armed even with nothing to wait for, so that a change of the clock
  // still wakes the loop.
  kjobs::UnixTime const at = wakes_.empty() ? now + 86400 : std::max(wakes_.begin()->first, now);
  itimerspec deadline = {};
  deadline.it_value.tv_sec = static_cast<time_t>(at);
  timerfd_settime(timer_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &deadline, nullptr);
}

bool Agent::WatchFile() {
  if (QPgProfile::IsConnectionUri(profileName_)) return false;
  std::string const path = profileName_;
  std::size_t const slash = path.rfind('/');
  std::string const folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  watchedName_ = slash == std::string::npos ? path : path.substr(slash + 1);
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0) return false;
  if (inotify_add_watch(watch_, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    close(watch_);
    watch_ = -1;
    return false;
  }
  return true;
}

// Whether what inotify tells names the profile or its write-ahead log.
bool Agent::FileChanged() {
  alignas(inotify_event) char buffer[4096];
  bool changed = false;
  for (;;) {
    ssize_t const got = read(watch_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (char* at = buffer; at < buffer + got;) {
      auto const* event = reinterpret_cast<inotify_event const*>(at);
      std::string const name = event->len > 0 ? event->name : "";
      if (name == watchedName_ || name == watchedName_ + "-wal") changed = true;
      at += sizeof(inotify_event) + event->len;
    }
  }
  return changed;
}

Outcome Agent::Run() {
  AgentSignals signals;
  timer_ = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer_ < 0 || signals.fd() < 0 || doorbell_.fd() < 0) {
    return Failure(Status::kSoftware, std::string("cannot set up the agent's timer or signals: ") +
                                          std::strerror(errno));
  }
  bool const watching = WatchFile();
  Outcome outcome = Reload(true);
  if (!outcome.ok()) {
    close(timer_);
    return outcome;
  }
  log_.Line("agent started: " + std::to_string(schedule_.events.size()) + " events, zone " +
            settings_.zone.Name() + ", missed firings " + (plan_.catchUp ? "caught up" : "skipped"));
  notifier_.Notify("READY=1");

  long long reloadAt = -1;  // monotonic ms of a pending read of the schedule
  long long const periodMs = static_cast<long long>(options_.reloadSeconds * 1000);
  long long nextPeriodic = MonotonicMs() + periodMs;
  kjobs::UnixTime lastNow = NowSeconds();
  bool stop = false;
  while (!stop) {
    kjobs::UnixTime now = NowSeconds();
    ArmTimer(now);
    long long const nowMs = MonotonicMs();
    long long timeout = -1;
    if (reloadAt >= 0) timeout = std::max(0LL, reloadAt - nowMs);
    if (!watching) timeout = timeout < 0 ? std::max(0LL, nextPeriodic - nowMs)
                                         : std::min(timeout, std::max(0LL, nextPeriodic - nowMs));
    pollfd fds[4] = {{timer_, POLLIN, 0}, {signals.fd(), POLLIN, 0}, {doorbell_.fd(), POLLIN, 0},
                     {watch_, POLLIN, 0}};
    int const ready = poll(fds, watching ? 4 : 3, static_cast<int>(std::min(timeout, 1LL << 30)));
    if (ready < 0 && errno != EINTR) {
      outcome = Failure(Status::kSoftware, std::string("poll: ") + std::strerror(errno));
      break;
    }
    now = NowSeconds();
    bool planAll = now < lastNow;  // the clock went back without a word
    if (fds[0].revents & POLLIN) {
      std::uint64_t expirations = 0;
      if (read(timer_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) planAll = true;
    }
    if (fds[1].revents & POLLIN) {
      for (int signal = signals.Take(); signal != 0; signal = signals.Take()) {
        if (signal == SIGHUP) {
          log_.Line("SIGHUP: reading the schedule again");
          Reload(false);
        } else {
          log_.Line(std::string("stopping on ") + strsignal(signal));
          stop = true;
        }
      }
    }
    if (fds[2].revents & POLLIN) {
      doorbell_.Drain();
      Reap();
    }
    if (watching && (fds[3].revents & POLLIN) && FileChanged() && reloadAt < 0) {
      reloadAt = MonotonicMs() + 1000;
    }
    if (stop) break;
    if (reloadAt >= 0 && MonotonicMs() >= reloadAt) {
      reloadAt = -1;
      Reload(false);
    }
    if (!watching && MonotonicMs() >= nextPeriodic) {
      nextPeriodic = MonotonicMs() + periodMs;
      Reload(false);
    }
    if (planAll) {
      log_.Line("the clock changed: planning every event again");
      PlanAll(now);
    } else {
      PlanDue(now);
    }
    lastNow = now;
  }

  notifier_.Notify("STOPPING=1");
  StopCommands(&running_, options_.stopTimeout, &doorbell_, [this] {
    for (Worker const& worker : workers_) {
      if (!worker.done) return false;
    }
    return true;
  });
  Reap();
  close(timer_);
  if (watch_ >= 0) close(watch_);
  log_.Line("agent stopped");
  return outcome;
}

Outcome run_agent(Invocation& invocation, AgentOptions const& options) {
  std::vector<std::string> command;
  Outcome outcome = EngineCommand(options.command, &command);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  outcome = OpenAgentProfile(invocation, ProfileMode::kWrite, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  // The console's thread blocks the signals that the agent takes, so it
  // may start before the agent's own handling of them.
  std::unique_ptr<ServedConsole> console;
  if (options.serve) {
    outcome = ServedConsole::Start(invocation, options.console, command, &console);
    if (!outcome.ok()) return outcome;
  }
  Agent agent(invocation, options, opened.get(), ResolveProfileName(invocation.profile),
              std::move(command), zone);
  return agent.Run();
}

}  // namespace

void setup_agent(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<AgentOptions>();
  CLI::App* sub = app.add_subcommand(
      "agent", "Run the schedule: every active event's command at each of its firings");
  sub->add_option("--missed", options->missed,
                  "Firings missed while no agent ran: one catch-up run per event (catch-up, the "
                  "default) or only recorded (skip)")
      ->check(CLI::IsMember({"catch-up", "skip"}));
  sub->add_option("--stop-timeout", options->stopTimeout,
                  "Seconds that running commands get after SIGTERM before SIGKILL (default 30)")
      ->check(SecondsValidator());
  sub->add_option("--tz", options->tz, "The zone of the schedule's wall times");
  sub->add_option("--reload-interval", options->reloadSeconds,
                  "Seconds between reads of a PostgreSQL profile's schedule (default 5)")
      ->check(CLI::Range(0.5, 3600.0));
  sub->add_flag("--serve", options->serve,
                "Serve the web console in this process too (as `kjobs serve` with these options)");
  AddServeOptions(sub, &options->console, true);
  sub->add_option("command", options->command, "The command and its arguments, after --");
  RunWhenChosen(sub, invocation, options, run_agent);
}

}  // namespace kjobs
