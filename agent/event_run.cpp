// Running one event (event_run.h): the claim and the journal's record
// around it, the environment of each command, and its start and end through
// the Spawner.
#include "agent/event_run.h"

#include <signal.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "agent/run_decisions.h"

namespace kjobs {

namespace {

// The names a run sets in its commands' environment.
constexpr char const* kRunNames[] = {"KJOBS_PROFILE=",           "KJOBS_SESSION=",
                                     "KJOBS_OPERATION=",         "KJOBS_EVENT=",
                                     "KJOBS_EVENT_DESCRIPTION=", "KJOBS_BACKUP_TYPE=",
                                     "KJOBS_UNATTENDED=",        "KJOBS_SCHEDULED_AT=",
                                     "KJOBS_RUN_ID=",            "KJOBS_CATCH_UP="};

// The base environment without the names a run sets, then those.
std::vector<std::string> RunEnvironment(RunSettings const& settings, RunRequest const& request,
                                        std::string const& session, SessionFacts const& facts,
                                        std::string const& runId) {
  // Each name in kRunNames ends in "=", so the prefix test drops "KJOBS_EVENT=7" but keeps an
  // entry such as "KJOBS_EVENTS=7", which only begins alike.
  std::vector<std::string> env;
  for (std::string const& entry : settings.environment) {
    bool replaced = false;
    for (char const* name : kRunNames) {
      replaced = replaced || entry.compare(0, std::strlen(name), name) == 0;
    }
    if (!replaced) env.push_back(entry);
  }
  AgentEvent const& event = request.event;
  env.push_back("KJOBS_PROFILE=" + settings.profileName);
  env.push_back("KJOBS_SESSION=" + session);
  env.push_back("KJOBS_OPERATION=" + facts.operation);
  env.push_back("KJOBS_EVENT=" + std::to_string(event.planned.number));
  env.push_back("KJOBS_EVENT_DESCRIPTION=" + event.description);
  // The event's own backup type and unattended setting win when they are set; otherwise the stored
  // values of the session are passed on.
  env.push_back("KJOBS_BACKUP_TYPE=" +
                std::to_string(event.backupTypeSet ? event.backupType : facts.backupType));
  env.push_back("KJOBS_UNATTENDED=" +
                std::to_string(event.unattendedSet ? event.unattended : facts.unattended));
  env.push_back("KJOBS_SCHEDULED_AT=" + settings.zone.Iso8601(request.scheduled));
  env.push_back("KJOBS_RUN_ID=" + runId);
  // An inherited KJOBS_CATCH_UP was dropped above in any case, so a run that is no catch-up has
  // the variable unset rather than 0.
  if (request.catchUp) env.push_back("KJOBS_CATCH_UP=1");
  // The hook comes last, so it sees the finished list and can also change the KJOBS_ values set
  // above.
  if (settings.amendEnvironment) settings.amendEnvironment(session, &env);
  return env;
}

// env with the engine's variables set over it: an inherited variable of the
// same name gives way.
std::vector<std::string> WithEngine(std::vector<std::string> env,
                                    std::vector<std::string> const& engine) {
  // An entry without "=" counts as a name as a whole, since find then gives npos and substr takes
  // everything.
  auto const nameOf = [](std::string const& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> names;
  for (std::string const& entry : engine) names.push_back(nameOf(entry));
  std::vector<std::string> kept;
  for (std::string& entry : env) {
    if (std::find(names.begin(), names.end(), nameOf(entry)) == names.end()) {
      kept.push_back(std::move(entry));
    }
  }
  // The engine's entries go in once those of the same name are out, so no name of the engine's is
  // also left with an inherited value.
  kept.insert(kept.end(), engine.begin(), engine.end());
  return kept;
}

// Overwrites texts that held secrets before they are released.
void Wipe(std::vector<std::string>* texts) {
  for (std::string& text : *texts) {
    // explicit_bzero is used because a plain memset just before the memory is released may be
    // optimised away.
    if (!text.empty()) explicit_bzero(&text[0], text.size());
  }
  texts->clear();
}

std::string SignalText(int signal) {
  return std::string("killed by signal ") + std::to_string(signal) + " (" + strsignal(signal) +
         ")";
}

}  // namespace

// Turns eight bytes into sixteen lowercase digits, high half first: the byte 0x3f becomes "3f".
std::string NewRunId() {
  unsigned char bytes[8] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy to be had: the time and the process make it unique enough.
    auto const now = std::chrono::steady_clock::now().time_since_epoch().count();
    // The shift puts the process id into the bits from 40 up, so two processes that read the same
    // clock value still get different ids.
    std::uint64_t const mixed =
        static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(getpid()) << 40);
    std::memcpy(bytes, &mixed, sizeof bytes);
  }
  static char const kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  return id;
}

std::string MachineName() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the zero it was filled with still ends a name
  // that was cut to fit.
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

std::string RunHoldName(std::string const& profileName, unsigned long event) {
  // A SQLite profile by its one path, however it was spelt.
  std::string profile = profileName;
  // With a null buffer realpath allocates the result, which must be freed here. It fails for a
  // name that is not an existing path, and the name is then used as given.
  if (char* real = realpath(profileName.c_str(), nullptr)) {
    profile = real;
    std::free(real);
  }
  return "event\n" + profile + "\n" + std::to_string(event);
}

RunEnd BeginRun(RunSettings const& settings, RunRequest const& request, StartedRun* started) {
  RunEnd end;
  unsigned long const number = request.event.planned.number;
  // A claim left in *started is given up before the new one is asked for.
  started->claim.reset();
  end.storeStatus = settings.journal->TakeClaim(number, request.key, &started->claim);
  if (end.storeStatus != kProfileOk) {
    // Locked or already existing means that the firing belongs to someone else. Any other status
    // is trouble with the journal itself, and callers treat the two differently: RunOnceNow tries
    // again after the first and gives up on the second.
    end.result = end.storeStatus == kProfileLocked || end.storeStatus == kProfileExists
                     ? RunResult::kNotClaimed
                     : RunResult::kNotRecorded;
    return end;
  }
  started->request = request;
  RunEntry& entry = started->entry;
  // The caller may pass the same StartedRun again after a refused try, so the entry starts from
  // its defaults and nothing of that try stays in it.
  entry = RunEntry();
  entry.event = number;
  entry.record.key = request.key;
  entry.record.scheduled = request.scheduled;
  entry.record.state = RunState::kRunning;
  entry.record.attempt = request.attempt;
  entry.record.manual = request.manual;
  entry.catchUp = request.catchUp;
  entry.missed = request.missed;
  entry.runId = NewRunId();
  entry.machine = settings.machine;
  entry.started = settings.env.clock->Now();
  // Copied before the journal is asked, so that a caller can also name the run whose start was
  // refused or is in doubt.
  end.entry = entry;
  end.storeStatus = settings.journal->RecordStart(*started->claim, entry);
  if (end.storeStatus == kProfileOutcomeUnknown) {
    end.result = RunResult::kNotRecorded;  // in doubt: looked at again, the claim held
    settings.log->Line("run " + entry.runId + " event " + std::to_string(number) +
                       ": start in doubt, the journal cannot be read to tell");
    return end;
  }
  if (end.storeStatus != kProfileOk) {
    // Nothing was recorded, so the claim is given up at once; only the in-doubt case above keeps
    // it.
    started->claim.reset();
    end.result = RunResult::kNotRecorded;
    settings.log->Line("run " + entry.runId + " event " + std::to_string(number) +
                       ": not started, the journal refused it: " + StatusText(end.storeStatus));
    return end;
  }
  // Success here means only that the start is recorded; no command has run yet.
  end.result = RunResult::kSucceeded;
  return end;
}

// Logs the start and tells the listener, but starts no command: that is left to the first Advance.
// The listener comes last because Heard reads members that must be set by then.
EventRun::EventRun(RunSettings const& settings, StartedRun started)
    : settings_(settings), started_(std::move(started)) {
  RunRequest const& request = started_.request;
  what_ = "run " + started_.entry.runId + " event " + std::to_string(event());
  output_ = std::make_unique<RunOutput>(settings_.log, what_ + ": ");
  settings_.log->Line(what_ + ": started" + (request.catchUp ? " (catch-up)" : "") +
                      ", scheduled " + settings_.zone.Iso8601(request.scheduled));
  // The duration is measured on the monotonic clock, so a change of the wall clock during the run
  // does not distort it.
  startMs_ = settings_.env.clock->MonotonicMs();
  if (settings_.listener != nullptr) settings_.listener->RunStarted(Heard());
}

RunHeard EventRun::Heard() const {
  RunHeard heard;
  // end_.entry is filled only by Finish, so until the run is over the entry as it was started is
  // the one to show.
  heard.entry = over_ ? end_.entry : started_.entry;
  heard.sessions = started_.request.event.sessions;
  heard.description = started_.request.event.description;
  heard.timedOut = timedOut_;
  return heard;
}

EventRun::~EventRun() = default;

// With no command running, the flag alone does the work: the next StartNext sees it and ends the
// run instead of starting another session.
void EventRun::Stop(int signal) {
  stopping_ = true;
  if (process_) settings_.env.spawner->Signal(*process_, signal);
}

void EventRun::TimeOut(std::string const& why) {
  if (!timedOut_) {
    timedOut_ = true;
    reason_ = "timed out: " + why;
    // Set before the command has ended, so a command that answers SIGTERM with exit status 0 still
    // leaves the run failed. SIGTERM is 15, which gives 143; the code of an earlier failed session
    // is kept.
    if (end_.exitCode == 0) end_.exitCode = 128 + SIGTERM;
    settings_.log->Line(what_ + ": " + settings_.log->Shown(reason_));
  }
  Stop(SIGTERM);
}

// Moves the run on as far as it goes without waiting. A set process_ means that a command is
// running; once it has ended, its outcome is booked under sessions[next_], next_ moves on and
// StartNext is asked for more. False means call again later, true means that the end is recorded,
// and further calls then change nothing.
bool EventRun::Advance() {
  if (over_) return true;
  for (;;) {
    if (process_) {
      ProcessEnd ended;
      if (!settings_.env.spawner->Ended(*process_, &ended)) return false;
      process_.reset();
      output_->Finish();
      std::string const& session = started_.request.event.sessions[next_];
      // Called before the end is read, since the hook may change it: the entry, the exit code and
      // the failure test below all use what the hook leaves.
      if (settings_.commandEnded) settings_.commandEnded(session, environment_, &ended);
      RunEntry& entry = started_.entry;
      // The entry holds the status of the latest command, while end_.exitCode keeps the first
      // failure. Three sessions that exit with 0, 3 and 0 leave 0 in the entry and 3 as the
      // event's exit code.
      entry.exitStatus = ended.exitStatus;
      entry.signal = ended.signal;
      EngineResult result;
      std::string unread;
      if (launch_ != nullptr && !launch_->Finish(&result, &unread)) {
        settings_.log->Line(what_ + ": session " + settings_.log->Shown(session) + ": " + unread +
                            "; its figures are not kept");
      }
      launch_.reset();
      results_.Add(result);
      bool const failed = ended.exitStatus != 0 || ended.signal != 0;
      // A command that still succeeds after a stop does not by itself make the run interrupted. If
      // it was the last session the run counts as succeeded; if others remain, StartNext marks it
      // stopped.
      if (failed && stopping_ && !timedOut_) stopped_ = true;
      // Only the first failure sets the code and the reason, and the sessions after it still run.
      // Death by signal 9 gives 137.
      if (failed && end_.exitCode == 0) {
        end_.exitCode = ended.signal != 0 ? 128 + ended.signal : ended.exitStatus;
        reason_ = "session " + session + ": " +
                  (ended.signal != 0 ? SignalText(ended.signal)
                                     : "exited " + std::to_string(ended.exitStatus)) +
                  (result.error.empty() ? "" : ": " + result.error);
      }
      ++next_;
    }
    // False means that the session is held and retryAt_ is set. After true there is either a
    // process to wait for or a run that is over.
    if (!StartNext()) return false;
    if (process_) return false;
    if (over_) return true;
  }
}

// Starts the command of the next session, or ends the run when none is
// left; false while the session is held elsewhere (retryAt set).
bool EventRun::StartNext() {
  RunRequest const& request = started_.request;
  std::vector<std::string> const& sessions = request.event.sessions;
  // Goes round again only for a session that cannot be started: it is booked as a failure and the
  // next one is tried. Leaving the loop by its condition or by a break leads to Finish.
  while (next_ < sessions.size()) {
    std::string const& session = sessions[next_];
    // TimeOut has already set the reason and the exit code, and the run must not count as stopped,
    // or it would be recorded as interrupted.
    if (stopping_ && timedOut_) break;  // failed, with its reason
    if (stopping_) {
      stopped_ = true;
      if (reason_.empty()) reason_ = "the agent stopped before session " + session;
      break;
    }
    auto const facts = request.sessions.find(session);
    if (facts == request.sessions.end() || !facts->second.stored) {
      if (reason_.empty()) reason_ = "session \"" + session + "\" is not stored";
      // A missing session fails the event with 1 unless an earlier failure has set the code; the
      // sessions after it still run.
      if (end_.exitCode == 0) end_.exitCode = 1;
      settings_.log->Line(what_ + ": session " + settings_.log->Shown(session) +
                          " is not stored; not run");
      ++next_;
      continue;
    }
    // Built anew on each try, so while the session is held by an earlier run the amendEnvironment
    // hook is called again for every retry.
    std::vector<std::string> environment =
        RunEnvironment(settings_, request, session, facts->second, started_.entry.runId);
    // The session's engine: its adapter or program, else the run's command.
    auto launch = std::make_unique<EngineLaunch>();
    if (!launch->Prepare(facts->second.job, settings_.command, environment)) {
      settings_.log->Line(what_ + ": session " + settings_.log->Shown(session) + ": " +
                          settings_.log->Shown(launch->failure()));
      started_.entry.exitStatus = launch->exitStatus();
      started_.entry.signal = 0;
      if (end_.exitCode == 0) {
        end_.exitCode = launch->exitStatus();
        reason_ = "session " + session + ": " + launch->failure();
      }
      ++next_;
      continue;
    }
    SpawnRequest spawn;
    spawn.argv = launch->command();
    spawn.environment = WithEngine(environment, launch->environment());
    // The name is made of profile and event, not of the session, so all sessions of the event
    // share one hold.
    spawn.exclusive = RunHoldName(settings_.profileName, event());
    spawn.inherit = launch->resultDescriptor();
    // headed_ is the index plus one, so 0 means no heading yet. The first session sets it to 1,
    // and a retry after kBusy finds 1 again and does not repeat the heading.
    if (sessions.size() > 1 && headed_ != next_ + 1) {
      output_->Heading("session " + session);
      headed_ = next_ + 1;
    }
    Spawner::Id id = 0;
    std::string error;
    SpawnResult const result = settings_.env.spawner->Start(spawn, output_.get(), &id, &error);
    // Done before the result is looked at, so the texts are overwritten whether the command
    // started, failed or has to wait. A later try prepares a new launch, and argv stays for the
    // failure message below.
    Wipe(&spawn.environment);  // the secrets are the engine's alone now
    launch->ForgetEnvironment();
    if (result == SpawnResult::kBusy) {
      if (!waitLogged_) {
        settings_.log->Line(what_ + ": processes of an earlier run of the event still run on "
                            "this machine; waiting for them to end");
        waitLogged_ = true;
      }
      // next_ is left as it is, so the Advance at that time tries the same session again; the wait
      // is logged once, not every second.
      retryAt_ = settings_.env.clock->Now() + 1;
      return false;
    }
    // Cleared once the wait is over, or the caller would go on waking for an instant that has
    // passed.
    retryAt_.reset();
    waitLogged_ = false;
    settings_.log->Line(what_ + ": session " + settings_.log->Shown(session));
    if (result == SpawnResult::kFailed) {
      // 127 is what a shell reports for a command it cannot find.
      started_.entry.exitStatus = 127;
      started_.entry.signal = 0;
      if (end_.exitCode == 0) {
        end_.exitCode = 127;
        reason_ = "session " + session + ": cannot start " + spawn.argv[0] + ": " + error;
      }
      ++next_;
      continue;
    }
    // Kept only for a command that did start: Advance reads the figures from launch_ when process_
    // has ended.
    launch_ = std::move(launch);
    process_ = id;
    // For the host's hook at the end: without the engine's variables, whose
    // secrets only the engine holds.
    environment_ = std::move(environment);
    return true;
  }
  // Reached with every session done or after a stop. An event without sessions also comes straight
  // here and, with exit code 0, counts as succeeded.
  Finish();
  return true;
}

void EventRun::Finish() {
  RunEntry& entry = started_.entry;
  entry.ended = settings_.env.clock->Now();
  entry.durationMs = static_cast<long>(settings_.env.clock->MonotonicMs() - startMs_);
  entry.output = output_->Tail();
  entry.reason = reason_;
  entry.snapshot = results_.snapshot;
  entry.filesNew = results_.filesNew;
  entry.filesTotal = results_.filesTotal;
  entry.bytesNew = results_.bytesNew;
  entry.bytesTotal = results_.bytesTotal;
  // The order decides: a stop comes before everything, so a command that exits with 4 because of
  // it is recorded as interrupted, not failed. A timed-out run has a code other than 0 from
  // TimeOut and so reaches the third case.
  entry.record.state = stopped_              ? RunState::kInterrupted
                       : end_.exitCode == 0 ? RunState::kSucceeded
                       : timedOut_          ? RunState::kTimedOut
                                            : RunState::kFailed;
  // RunResult has no value for a time-out: it is kFailed here, and callers ask timedOut() to tell
  // the two apart.
  end_.result = stopped_              ? RunResult::kStopped
                : end_.exitCode == 0 ? RunResult::kSucceeded
                                     : RunResult::kFailed;
  // The claim is needed to record the end, so it is released only afterwards. If the journal
  // refuses, the run is over all the same and the status stays in end_.storeStatus.
  end_.storeStatus = settings_.journal->RecordEnd(*started_.claim, entry);
  started_.claim.reset();
  end_.entry = entry;
  settings_.log->Line(what_ + ": " + RunStateName(entry.record.state) +
                      (reason_.empty() ? "" : " (" + settings_.log->Shown(reason_) + ")") +
                      (end_.storeStatus == kProfileOk
                           ? ""
                           : std::string("; its end is not in the journal: ") +
                                 StatusText(end_.storeStatus)));
  // Set before the listener is called, because Heard picks the finished entry by it.
  over_ = true;
  // A claim lost to another agent: that agent tells of the entry it took over.
  if (settings_.listener != nullptr && end_.storeStatus != kProfileLocked) {
    settings_.listener->RunEnded(Heard());
  }
}

namespace {

// One attempt of `kjobs run`; *timedOut tells whether its time limit ended it.
RunEnd RunOnceNow(RunSettings const& settings, AgentEvent const& event,
                  std::map<std::string, SessionFacts> const& sessions, long long waitMs,
                  long long stopTimeoutMs, RunPolicy const& policy, int attempt, bool* timedOut) {
  // First loops until a manual run is recorded as started or the wait runs out, giving up the gate
  // before each sleep, then drives the EventRun to its end while watching the time limit, the stop
  // and the kill time.
  Clock* clock = settings.env.clock;
  Waker* waker = settings.env.waker;
  unsigned long const number = event.planned.number;
  long long const giveUpMs = clock->MonotonicMs() + waitMs;
  StartedRun started;
  for (;;) {
    RunEnd end;
    // Another run by hand that is starting holds the gate: as live as a
    // running entry.
    unsigned long gate = 0;
    end.storeStatus = settings.journal->LockStartGate(number, &gate);
    bool const gated = end.storeStatus == kProfileOk;
    // A locked gate is not an error: it means that another start is under way, and the code goes
    // on to wait as for a live run.
    if (!gated && end.storeStatus != kProfileLocked) {
      end.result = RunResult::kNotRecorded;
      return end;
    }
    EventJournal read;
    if (gated) end.storeStatus = settings.journal->Read(number, &read, nullptr);
    if (end.storeStatus != kProfileOk && gated) {
      settings.journal->UnlockStartGate(number, gate);
      end.result = RunResult::kNotRecorded;
      return end;
    }
    // Without the gate the journal was not read, so read.runs is empty and only this value makes
    // the event count as live.
    bool live = !gated;
    for (RunRecord const& record : read.runs) live = live || record.state == RunState::kRunning;
    if (!live) {
      UnixTime const now = clock->Now();
      EventPlan const plan = PlanEvent(event.planned, read, now, PlanOptions());
      // Done under the gate and before the start is recorded, so the new entry is written to a
      // journal already renewed for the event's present identity and rule.
      if (plan.renew) {
        settings.journal->Renew(number, event.planned.identity, event.planned.rule, plan.since,
                                plan.dropRuns);
      }
      RunRequest request;
      request.event = event;
      request.sessions = sessions;
      request.scheduled = now;
      // The random part keeps two manual runs that start in the same second from getting the same
      // key.
      request.key = ManualEntryKey(now, NewRunId());
      request.manual = true;
      request.attempt = attempt;
      end = BeginRun(settings, request, &started);
      // Released only after the start is recorded: from then on the running entry itself tells
      // others that the event is live.
      settings.journal->UnlockStartGate(number, gate);
      if (end.result == RunResult::kSucceeded) break;
      if (end.result != RunResult::kNotClaimed) return end;
    } else if (gated) {
      settings.journal->UnlockStartGate(number, gate);
    }
    long long const left = giveUpMs - clock->MonotonicMs();
    if (left <= 0) {
      // When no live run was seen, the last try lost its claim, and its own result is returned
      // instead.
      end.result = live ? RunResult::kRunningElsewhere : end.result;
      return end;
    }
    // Looks again at least every half second: with 1200 ms left it waits 500, 500 and then 200. A
    // stop during the wait ends the call with nothing run.
    if (waker->Wait(std::nullopt, std::min(left, 500LL)).stop) {
      end.result = RunResult::kRunningElsewhere;
      return end;
    }
  }

  EventRun run(settings, std::move(started));
  bool stopping = false;
  bool killed = false;
  long long killAtMs = 0;
  bool const limited = policy.timeLimit.has_value();
  // The limit is in seconds and covers all sessions together. It counts from here, so the wait for
  // another run is not part of it, but time spent on retryAt is.
  long long const limitAtMs = clock->MonotonicMs() + (limited ? *policy.timeLimit * 1000 : 0);
  while (!run.Advance()) {
    // A negative value sets no bound. Before a stop the time limit bounds the wait, after it the
    // kill time, and after SIGKILL nothing does.
    long long within = -1;
    if (stopping && !killed) within = std::max(0LL, killAtMs - clock->MonotonicMs());
    if (!stopping && limited) within = std::max(0LL, limitAtMs - clock->MonotonicMs());
    Wake const wake = waker->Wait(run.retryAt(), within);
    // Tested before the stop, so if both come with the same wake the run is recorded as timed out.
    if (!stopping && limited && clock->MonotonicMs() >= limitAtMs) {
      stopping = true;
      run.TimeOut("ran longer than its time limit of " + FormatDuration(*policy.timeLimit));
      killAtMs = clock->MonotonicMs() + stopTimeoutMs;
    }
    if (wake.stop && !stopping) {
      stopping = true;
      run.Stop(SIGTERM);
      killAtMs = clock->MonotonicMs() + stopTimeoutMs;
    }
    // Read from the clock again, so with a stopTimeoutMs of 0 SIGKILL follows SIGTERM in the same
    // pass. It is sent once.
    if (stopping && !killed && clock->MonotonicMs() >= killAtMs) {
      run.Stop(SIGKILL);
      killed = true;
    }
  }
  *timedOut = run.timedOut();
  return run.end();
}

}  // namespace

RunEnd RunEventNow(RunSettings const& settings, AgentEvent const& event,
                   std::map<std::string, SessionFacts> const& sessions, long long waitMs,
                   long long stopTimeoutMs, RunPolicy const& policy,
                   AttemptReport const& attempted) {
  Clock* clock = settings.env.clock;
  MinuteOfDayFunction const minuteOfDay = MinuteOfDayIn(settings.zone.zone());
  for (int attempt = 1;; ++attempt) {
    bool timedOut = false;
    // Each attempt takes its own claim and key and may wait the full waitMs again.
    RunEnd const end =
        RunOnceNow(settings, event, sessions, waitMs, stopTimeoutMs, policy, attempt, &timedOut);
    // Whatever did not run, such as a refused claim or record or a run elsewhere, is given to
    // RetryAt as stopped, just like a real stop; only kFailed is passed on as a failure or a
    // time-out.
    AttemptEnd const how = end.result == RunResult::kSucceeded ? AttemptEnd::kSucceeded
                           : end.result == RunResult::kFailed  ? (timedOut ? AttemptEnd::kTimedOut
                                                                           : AttemptEnd::kFailed)
                                                               : AttemptEnd::kStopped;
    std::optional<UnixTime> const retryAt =
        RetryAt(policy, attempt, how, clock->Now(), minuteOfDay);
    // Reported before the wait, so the listener learns of the coming retry at once and not when it
    // begins.
    if (attempted) attempted(end, attempt, timedOut, retryAt);
    if (!retryAt) return end;
    // Waits for the retry's instant on the wall clock (a window opening is
    // one), woken early only by a stop.
    for (;;) {
      UnixTime const now = clock->Now();
      if (now >= *retryAt) break;
      // A stop during this wait returns the end of the attempt that has already run, so the result
      // stays kFailed and not kStopped.
      if (settings.env.waker->Wait(*retryAt, -1).stop) return end;
    }
  }
}

}  // namespace kjobs
