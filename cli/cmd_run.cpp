// kjobs run EVENT [--tz ZONE] [--stop-timeout S] [-- COMMAND [ARGS...]]:
// runs one event now, in the foreground, by the agent's own path (claim,
// journal, environment, log), and exits with the event's result: 0 when
// every command exited 0, else the status of the first that failed (128 +
// the signal that ended it). A run of the event under way elsewhere is a
// temporary failure (75).
#include <poll.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "agent/journal.h"
#include "cli/agent_signals.h"
#include "cli/commands.h"
#include "cli/shown_text.h"

namespace kjobs {

namespace {

struct RunOptions {
  unsigned long event = 0;
  std::string tz;
  double stopTimeout = 30;
  std::vector<std::string> command;
};

Outcome run_run(Invocation& invocation, RunOptions const& options) {
  std::vector<std::string> command;
  Outcome outcome = EngineCommand(options.command, &command);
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

  kjobs::Journal journal(opened->profile()->Store());
  kjobs::EventJournal read;
  unsigned long status = journal.Read(event->planned.number, &read, nullptr);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status), StoreMessage("cannot read the journal", status));
  }
  for (kjobs::RunRecord const& record : read.runs) {
    if (record.state == kjobs::RunState::kRunning) {
      return Failure(Status::kTempFail, "event " + std::to_string(options.event) +
                                            " is running now; try again when it has ended");
    }
  }
  kjobs::UnixTime const now = NowSeconds();
  kjobs::EventPlan const plan = kjobs::PlanEvent(event->planned, read, now, kjobs::PlanOptions());
  if (plan.renew) {
    journal.Renew(event->planned.number, event->planned.identity, event->planned.rule, plan.since,
                  plan.dropRuns);
  }

  AgentLog log(invocation.err);
  RunningCommands running;
  Doorbell doorbell;
  RunSettings settings;
  settings.command = command;
  settings.profileName = ResolveProfileName(invocation.profile);
  settings.machine = MachineName();
  settings.zone = zone;
  settings.journal = &journal;
  settings.log = &log;
  settings.running = &running;
  RunRequest request;
  request.event = *event;
  request.sessions = schedule.sessions;
  request.scheduled = now;
  request.key = kjobs::ManualEntryKey(now, NewRunId());
  request.manual = true;

  StartedRun started;
  RunEnd end = BeginRun(settings, request, &started);
  if (end.result != RunResult::kSucceeded) {
    return Failure(end.result == RunResult::kNotClaimed ? Status::kTempFail
                                                        : StatusOfStore(end.storeStatus),
                   StoreMessage("cannot record the run in the journal", end.storeStatus));
  }
  std::atomic<bool> done{false};
  std::thread worker([&] {
    end = CompleteRun(settings, &started);
    done = true;
    doorbell.Ring();
  });
  // Waits for the run; SIGINT, SIGTERM or SIGHUP stop it as the agent's stop does.
  while (!done) {
    pollfd watched[2] = {{doorbell.fd(), POLLIN, 0}, {signals.fd(), POLLIN, 0}};
    poll(watched, 2, -1);
    doorbell.Drain();
    if ((watched[1].revents & POLLIN) && signals.Take() != 0) {
      StopCommands(&running, options.stopTimeout, &doorbell, [&done] { return done.load(); });
    }
  }
  worker.join();
  if (end.storeStatus != kProfileOk) {
    return Failure(StatusOfStore(end.storeStatus),
                   StoreMessage("the run's end is not in the journal", end.storeStatus));
  }
  // The reason may quote stored session names: escaped, as every stored text.
  *invocation.out << "event " << options.event << " " << kjobs::RunStateName(end.entry.record.state)
                  << " (run " << kjobs::ShownText(end.entry.runId) << ")"
                  << (end.entry.reason.empty() ? "" : ": " + kjobs::ShownText(end.entry.reason))
                  << '\n';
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
