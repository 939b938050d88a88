// kjobs agent [--missed catch-up|skip] [--stop-timeout S] [--max-parallel N] [--tz ZONE]
//             [--reload-interval S] [--name NAME] [--pool NAME]...
//             [--metrics-file PATH] [-- COMMAND [ARGS...]]: runs the
// schedule in the foreground, the events pinned elsewhere left to the agents
// they are pinned to; with --metrics-file it keeps `kjobs metrics`'s
// document in PATH (app/metrics_file.h).
//
// The runtime is the library's (agent/agent_loop.h); this file holds the
// command's options and hands the runtime the system's clock, waker and
// spawner (agent/system_clock_waker.h, agent/system_spawner.h), the signals it stops on and the service
// manager it tells when it is ready and when it stops.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "agent/agent_loop.h"
#include "agent/agent_signals.h"
#include "agent/event_placement.h"
#include "agent/schedule_notices.h"
#include "agent/service_notifier.h"
#include "agent/system_clock_waker.h"
#include "agent/system_spawner.h"
#include "alerts/notifier.h"
#include "app/metrics_file.h"
#include "cli/commands.h"
#include "cli/console_host.h"
#include "cli/run_command.h"
#include "cli/shown_text.h"
#include "cli/zone_choice.h"
#include "stores/pg_profile.h"
#include "stores/sqlite_profile.h"

namespace kjobs {

namespace {

struct AgentOptions {
  std::string missed = "catch-up";
  double stopTimeout = 30;
  unsigned long maxParallel = 0;  // 0: no limit
  std::string tz;
  double reloadSeconds = 5;  // a PostgreSQL profile's schedule is read again this often
  double heartbeatSeconds = kHeartbeatSeconds;
  std::vector<std::string> command;
  std::string name;                // "": the machine's
  std::vector<std::string> pools;
  std::string metricsFile;         // "": none
  bool serve = false;  // --serve: the console too, in this process
  ServeOptions console;
};

Outcome run_agent(Invocation& invocation, AgentOptions const& options) {
  if (!options.name.empty()) {
    std::string const why = CheckAgentName(options.name);
    if (!why.empty()) return Failure(Status::kUsage, "--name: \"" + options.name + "\" " + why);
  }
  for (std::string const& pool : options.pools) {
    std::string const why = CheckAgentName(pool);
    if (!why.empty()) return Failure(Status::kUsage, "--pool: \"" + pool + "\" " + why);
  }
  if (!options.metricsFile.empty()) {
    // The folder must be there and writable: a file that can never be
    // written is a configuration error, found before the agent runs.
    std::string const& path = options.metricsFile;
    std::size_t const slash = path.rfind('/');
    std::string const folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (slash + 1 == path.size() || ::access(folder.c_str(), W_OK | X_OK) != 0) {
      return Failure(Status::kConfig, "--metrics-file: cannot write " + ShownText(path) +
                                          (slash + 1 == path.size()
                                               ? ": it names a folder"
                                               : std::string(": ") + std::strerror(errno)));
    }
  }
  std::vector<std::string> command;
  Outcome outcome = EngineCommand(options.command, &command, false);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  AgentSchedule schedule;
  outcome = OpenAgentProfile(invocation, ProfileMode::kWrite, options.tz, &opened, &zone, &schedule);
  if (!outcome.ok()) return outcome;
  // Without a command the agent can run only sessions that name an engine.
  bool anyEngine = false;
  for (auto const& [name, facts] : schedule.sessions) {
    anyEngine = anyEngine || !facts.job.settings.engine.empty();
  }
  if (!anyEngine) {
    outcome = EngineCommand(options.command, &command);
    if (!outcome.ok()) return outcome;
  }

  AgentSignals signals;  // before any thread
  Doorbell doorbell;
  AgentLog log(invocation.err, [](std::string const& text) { return ShownText(text); });
  ServiceNotifier notifier(&log);
  SystemClock clock;
  SystemWaker waker(&signals, &doorbell, &log, &notifier, false);
  SystemSpawner spawner(&doorbell);
  if (!waker.Open()) {
    return Failure(Status::kSoftware, std::string("cannot set up the agent's timer or signals: ") +
                                          std::strerror(errno));
  }
  // The console's thread starts after the signals the agent takes are
  // blocked, and blocks them itself too.
  std::unique_ptr<ServedConsole> console;
  if (options.serve) {
    outcome = ServedConsole::Start(invocation, options.console, command, &console);
    if (!outcome.ok()) return outcome;
  }
  std::string const profileName = ResolveProfileName(invocation.profile);
  long long const reloadMs = static_cast<long long>(options.reloadSeconds * 1000);
  waker.WatchProfile(profileName, reloadMs);
  if (auto* sqlite = dynamic_cast<QSqliteProfile*>(opened->profile()->Store())) {
    waker.CountOthers([sqlite] { return sqlite->OthersCommitted(); });
  }
  std::unique_ptr<ScheduleNotices> notices;
  if (auto* pg = dynamic_cast<QPgProfile*>(opened->profile()->Store())) {
    notices = std::make_unique<ScheduleNotices>(pg, pg->ListenForSchedule(), reloadMs, &log,
                                                clock.MonotonicMs());
    waker.ListenToSchedule(notices.get());
  }

  AgentSettings settings;
  settings.run.command = std::move(command);
  settings.run.profileName = profileName;
  settings.run.machine = MachineName();
  settings.run.zone = zone;
  settings.run.environment = OwnEnvironment();
  settings.profile = opened->profile()->Store();
  settings.zoneOption = options.tz;
  settings.plan.catchUp = options.missed != "skip";
  settings.stopTimeoutMs = static_cast<long long>(options.stopTimeout * 1000);
  settings.maxParallel = options.maxParallel;
  settings.pid = static_cast<long>(::getpid());
  settings.version = KJOBS_VERSION;
  settings.heartbeatMs = static_cast<long long>(options.heartbeatSeconds * 1000);
  settings.name = options.name;
  for (std::string const& pool : options.pools) {
    if (std::find(settings.pools.begin(), settings.pools.end(), pool) == settings.pools.end()) {
      settings.pools.push_back(pool);
    }
  }
  // An engine that cannot start would fail every run of its sessions: the
  // agent does not start (78, which its unit does not restart on) rather
  // than run a schedule that looks fine and does nothing.
  std::vector<std::string> const missing = MissingEngines(schedule, settings.run, &log);
  if (!missing.empty()) {
    for (std::string const& line : missing) log.Line(line);
    return Failure(Status::kConfig, "not starting: " + std::to_string(missing.size()) +
                                        (missing.size() == 1 ? " engine" : " engines") +
                                        " of the schedule cannot start (above)");
  }
  // The agent reads the schedule itself: this one, read for its sessions'
  // engines, would otherwise stay beside it for as long as it runs.
  schedule = AgentSchedule();
  std::unique_ptr<ConditionProbe> const conditions = SystemConditions();
  Agent agent(settings, AgentEnv{&clock, &waker, &spawner, conditions.get()}, &log);
  // Destroyed before the agent: the notices still queued at the stop are
  // delivered first.
  NotifierSettings alerting;
  alerting.profile = settings.profile;
  alerting.journal = agent.journal();
  alerting.log = &log;
  alerting.profileName = profileName;
  alerting.zone = zone;
  alerting.machine = settings.run.machine;
  alerting.delivery.environment = settings.run.environment;
  Notifier alerts(alerting);
  RunListeners listeners;
  listeners.Add(&alerts);
  // Destroyed before the agent too, once its heartbeat is gone: its last
  // rewrite no longer counts this agent up.
  std::unique_ptr<MetricsFile> metrics;
  if (!options.metricsFile.empty()) {
    MetricsFileSettings written;
    written.path = options.metricsFile;
    written.profile = settings.profile;
    written.zone = zone;
    written.look = AgentsLookOptions();
    written.log = &log;
    metrics = std::make_unique<MetricsFile>(written);
    listeners.Add(metrics.get());
  }
  agent.Listen(&listeners);
  unsigned long const started = agent.Start();
  if (started != kProfileOk) {
    return Failure(StatusOfStore(started), StoreMessage("cannot read the schedule", started));
  }
  if (metrics) metrics->Refresh();
  notifier.Notify("READY=1");
  agent.Run();
  return Success();
}

}  // namespace

void setup_agent(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<AgentOptions>();
  CLI::App* sub = app.add_subcommand(
      "agent", "Run the schedule: every active event's command at each of its firings");
  sub->add_option("--missed", options->missed,
                  "Firings missed while no agent ran: one catch-up run per event (catch-up, the "
                  "default) or only recorded (skip)")
      ->envname("KJOBS_AGENT_MISSED")
      ->check(CLI::IsMember({"catch-up", "skip"}));
  sub->add_option("--stop-timeout", options->stopTimeout,
                  "Seconds that running commands get after SIGTERM before SIGKILL (default 30)")
      ->envname("KJOBS_AGENT_STOP_TIMEOUT")
      ->check(SecondsValidator());
  sub->add_option("--max-parallel", options->maxParallel,
                  "Run at most N events at once on this agent; the firings beyond wait, in "
                  "instant order (default 0: no limit)")
      ->type_name("N")
      ->envname("KJOBS_AGENT_MAX_PARALLEL")
      ->check(WholeNumberValidator(0, 1000000));
  sub->add_option("--tz", options->tz, "The zone of the schedule's wall times");
  sub->add_option("--reload-interval", options->reloadSeconds,
                  "Seconds between reads of a PostgreSQL profile's change counter while its "
                  "notices of changes are lost (default 5)")
      ->check(CLI::Range(0.5, 3600.0));
  sub->add_option("--heartbeat-interval", options->heartbeatSeconds,
                  "Seconds between the agent's heartbeats in the profile (default 30)")
      ->check(CLI::Range(0.1, 3600.0));
  sub->add_option("--name", options->name,
                  "The agent's name, which events are pinned to with event add|set --run-on "
                  "(default the machine's name)")
      ->envname("KJOBS_AGENT_NAME");
  sub->add_option("--pool", options->pools,
                  "A pool the agent is in, which events are pinned to with --run-on pool:NAME "
                  "(repeatable; KJOBS_AGENT_POOLS: comma-separated)")
      ->type_name("NAME")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->envname("KJOBS_AGENT_POOLS")
      ->delimiter(',');
  sub->add_option("--metrics-file", options->metricsFile,
                  "Keep `kjobs metrics`'s document in this file (for a textfile collector), "
                  "rewritten whole at the start, after each run and once a minute")
      ->type_name("PATH")
      ->envname("KJOBS_AGENT_METRICS_FILE");
  sub->add_flag("--serve", options->serve,
                "Serve the web console in this process too (as `kjobs serve` with these options)");
  AddServeOptions(sub, &options->console, true);
  sub->add_option("command", options->command, "The command and its arguments, after --");
  RunWhenChosen(sub, invocation, options, run_agent);
}

}  // namespace kjobs
