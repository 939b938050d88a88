// kjobs run EVENT [--tz ZONE] [--stop-timeout S] [-- COMMAND [ARGS...]]:
// runs one event now, in the foreground, by the agent's own path (claim,
// journal, environment, log: agent/event_run.h), and exits with the event's
// result: 0 when every command exited 0, else the status of the first that
// failed (128 + the signal that ended it). A run of the event under way
// elsewhere is waited for as long as --wait says, then is a temporary
// failure (75). The event's time limit and retries apply as in the agent,
// and each attempt's end, and the retry after it, is a line of its own.
#include "agent/agent_signals.h"
#include "agent/event_run.h"
#include "agent/run_decisions.h"
#include "agent/run_policy_store.h"
#include "agent/system_clock_waker.h"
#include "agent/system_spawner.h"
#include "alerts/notifier.h"
#include "cli/commands.h"
#include "cli/run_command.h"
#include "cli/shown_text.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

// Records a manual run of one event, carries it out on a worker thread and passes its result on as
// the exit code. run_run works in a fixed order: command, signals, profile and schedule, the
// event's journal, then BeginRun, which must succeed before CompleteRun may be called. Meanwhile
// the main thread waits on two descriptors, the doorbell the worker rings and the signals, so that
// a stop request is noticed while commands run. Both threads use the end of the run, which the
// main thread reads only after the join.
struct RunOptions {
  unsigned long event = 0;
  std::string tz;
  double stopTimeout = 30;
  std::vector<std::string> command;
};

Outcome run_run(Invocation& invocation, RunOptions const& options) {
  std::vector<std::string> command;
  Outcome outcome = EngineCommand(options.command, &command, false);
  if (!outcome.ok()) return outcome;
  AgentSignals signals;  // before any thread
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  AgentSchedule schedule;
  outcome = OpenAgentProfile(invocation, ProfileMode::kWrite, options.tz, &opened, &zone, &schedule);
  if (!outcome.ok()) return outcome;
  AgentEvent const* event = schedule.Find(options.event);
  if (event == nullptr) {
    return Failure(Status::kNoInput, "no event " + std::to_string(options.event) +
                                         " in the schedule (see `kjobs events`)");
  }
  // A command is needed only for a session that names no engine of its own.
  for (std::string const& name : event->sessions) {
    auto const facts = schedule.sessions.find(name);
    if (facts != schedule.sessions.end() && facts->second.stored &&
        facts->second.job.settings.engine.empty()) {
      outcome = EngineCommand(options.command, &command);
      if (!outcome.ok()) return outcome;
    }
  }

  Journal journal(opened->profile()->Store());
  AgentLog log(invocation.err, [](std::string const& text) { return ShownText(text); });
  Doorbell doorbell;
  SystemClock clock;
  SystemWaker waker(&signals, &doorbell, &log, nullptr, true);
  SystemSpawner spawner(&doorbell);
  if (!waker.Open()) {
    return Failure(Status::kSoftware, "cannot set up the run's timer or signals");
  }
  RunSettings settings;
  settings.command = command;
  settings.profileName = ResolveProfileName(invocation.profile);
  settings.machine = MachineName();
  settings.zone = zone;
  settings.environment = OwnEnvironment();
  settings.journal = &journal;
  settings.log = &log;
  settings.env = AgentEnv{&clock, &waker, &spawner};
  // A run by hand tells the targets as the agent's runs do; the command
  // ends once the notices are delivered (or given up).
  NotifierSettings alerting;
  alerting.profile = opened->profile()->Store();
  alerting.journal = &journal;
  alerting.log = &log;
  alerting.profileName = settings.profileName;
  alerting.zone = zone;
  alerting.machine = settings.machine;
  alerting.delivery.environment = settings.environment;
  Notifier alerts(alerting);
  settings.listener = &alerts;
  RunPolicy const policy = ReadRunPolicy(opened->profile(), options.event);
  if (policy.timeLimit || policy.retries > 0) {
    *invocation.out << "event " << options.event << " runs with "
                    << (policy.timeLimit ? "time limit " + FormatDuration(*policy.timeLimit) : "")
                    << (policy.timeLimit && policy.retries > 0 ? ", " : "")
                    << (policy.retries > 0 ? "up to " + std::to_string(policy.retries) +
                                                 " retries (delay " +
                                                 FormatDuration(policy.retryDelay) + ")"
                                           : "")
                    << ", as the agent runs it\n";
  }
  // Each attempt's end but the last, with the retry that follows it; the
  // last is the line below.
  auto attempted = [&](RunEnd const& end, int attempt, bool timedOut,
                       std::optional<UnixTime> retryAt) {
    if (!retryAt) return;
    *invocation.out << "event " << options.event << " attempt " << attempt << " "
                    << ShownText(RetryStatus(policy, attempt,
                                             timedOut ? AttemptEnd::kTimedOut : AttemptEnd::kFailed,
                                             zone.Shown(*retryAt)))
                    << " (run " << ShownText(end.entry.runId) << ")"
                    << (end.entry.reason.empty() ? "" : ": " + ShownText(end.entry.reason))
                    << '\n'
                    << std::flush;
  };
  RunEnd const end =
      RunEventNow(settings, *event, schedule.sessions,
                  static_cast<long long>(invocation.lockWaitSeconds * 1000),
                  static_cast<long long>(options.stopTimeout * 1000), policy, attempted);
  switch (end.result) {
    case RunResult::kRunningElsewhere:
      return Failure(Status::kTempFail, "event " + std::to_string(options.event) +
                                            " is running now; try again when it has ended");
    case RunResult::kNotClaimed:
      return Failure(Status::kTempFail,
                     StoreMessage("cannot record the run in the journal", end.storeStatus));
    case RunResult::kNotRecorded:
      return Failure(StatusOfStore(end.storeStatus),
                     StoreMessage("cannot record the run in the journal", end.storeStatus));
    default:
      break;
  }
  if (end.storeStatus != kProfileOk) {
    return Failure(StatusOfStore(end.storeStatus),
                   StoreMessage("the run's end is not in the journal", end.storeStatus));
  }
  *invocation.out << "event " << options.event << " " << RunStateName(end.entry.record.state)
                  << " (run " << ShownText(end.entry.runId) << ")"
                  << (end.entry.reason.empty() ? "" : ": " + ShownText(end.entry.reason)) << '\n';
  invocation.exitCode = end.exitCode;
  return Success();
}

}  // namespace

void setup_run(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* sub = app.add_subcommand("run", "Run one event now, as the agent would, and wait");
  sub->add_option("event", options->event, "The event's number")
      ->required()
      ->transform(EventNumberValidator());
  sub->add_option("--tz", options->tz, "The zone of the schedule's wall times");
  sub->add_option("--stop-timeout", options->stopTimeout,
                  "Seconds the command gets after SIGTERM before SIGKILL (default 30)")
      ->check(SecondsValidator());
  sub->add_option("command", options->command, "The command and its arguments, after --");
  RunWhenChosen(sub, invocation, options, run_run);
}

}  // namespace kjobs
