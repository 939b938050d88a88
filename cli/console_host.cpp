// The console's host: the views' documents read and the edits made for the
// API, `kjobs run` started as a child for "run now", and the console's own
// thread.
#include "cli/console_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <ctime>
#include <limits>

#include "app/agenda.h"
#include "app/calendar.h"
#include "app/event_edits.h"
#include "app/run_control_edits.h"
#include "app/events_view.h"
#include "app/json_documents.h"
#include "app/journal_rows.h"
#include "app/schedule_view.h"
#include "app/status_view.h"
#include "app/sessions_view.h"
#include "cli/app_outcome.h"
#include "cli/input_text.h"
#include "cli/moment.h"
#include "cli/profile_access.h"
#include "cli/rule_check.h"
#include "cli/shown_text.h"
#include "cli/zone_choice.h"

extern char** environ;

namespace kjobs {

namespace {

// How long "run now" waits for the run to end before it answers "running".
constexpr std::chrono::seconds kRunNowWait{3};

std::vector<std::string> LinesOf(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The warnings among the lines a command wrote to its error stream.
std::vector<std::string> WarningsOf(std::string const& err) {
  std::vector<std::string> warnings;
  std::string const prefix = "kjobs: warning: ";
  for (std::string const& line : LinesOf(err)) {
    if (line.rfind(prefix, 0) == 0) warnings.push_back(line.substr(prefix.size()));
  }
  return warnings;
}

// The value of name in values, "" when not given.
std::string ValueOf(ApiCall const& call, char const* name) {
  auto found = call.values.find(name);
  return found == call.values.end() ? std::string() : found->second;
}

// The check a value of the option name passes on the command line, as the
// refusal the command gives when it does not.
Outcome Checked(ApiCall const& call, char const* name, CLI::Validator const& check) {
  std::string value = ValueOf(call, name);
  if (value.empty()) return Success();
  std::string const why = check(value);
  if (why.empty()) return Success();
  return Failure(Status::kUsage, std::string("--") + name + ": " + why);
}

// A parameter's whole number, checked as the command checks it.
Outcome Number(ApiCall const& call, char const* name, unsigned long long low,
               unsigned long long high, unsigned long long* number) {
  std::string value = ValueOf(call, name);
  if (value.empty()) return Success();
  std::string const why = WholeNumberValidator(low, high)(value);
  if (!why.empty()) return Failure(Status::kUsage, std::string("--") + name + ": " + why);
  *number = std::stoull(value);
  return Success();
}

// The run control call.change of call.event (kAllEvents: of every event),
// made as `event skip|postpone` and `pause|resume` make it.
Outcome MakeControl(Invocation const& invocation, ApiCall const& call,
                    nlohmann::ordered_json* document) {
  std::string const& change = call.change;
  unsigned long const number = call.event;
  for (char const* moment : {"at", "to", "until"}) {
    Outcome const checked = Checked(call, moment, MomentValidator());
    if (!checked.ok()) return checked;
  }
  Postponement postponement;
  if (change == "postpone") {
    Outcome const checked = CheckPostponement(ValueOf(call, "by"), ValueOf(call, "to"), &postponement);
    if (!checked.ok()) return checked;
  }
  std::string const reason = ValueOf(call, "reason");
  if (change == "pause") {
    Outcome const checked = CheckLineValue("the reason", reason);
    if (!checked.ok()) return checked;
  }
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  Outcome outcome = OpenAgentProfile(invocation, ProfileMode::kWrite, "", &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  UnixTime const now = static_cast<UnixTime>(std::time(nullptr));
  auto instant = [&](char const* name) -> std::optional<UnixTime> {
    std::string const text = ValueOf(call, name);
    if (text.empty()) return std::nullopt;
    return TypedInstant(zone, *ParseMoment(text), now);
  };
  QProfile* profile = opened->profile();
  RunControlResult result;
  if (change == "skip") {
    outcome = ControlOutcome(SkipFiring(profile, zone, number, instant("at"), now, &result), number,
                             result, zone);
    if (outcome.ok()) *document = SkippedDocument(number, result, zone);
  } else if (change == "postpone") {
    postponement.at = instant("at");
    postponement.to = instant("to");
    outcome = ControlOutcome(PostponeFiring(profile, zone, number, postponement, now, &result),
                             number, result, zone);
    if (outcome.ok()) *document = PostponedDocument(number, result, zone);
  } else if (change == "pause") {
    outcome = ControlOutcome(PauseEvent(profile, number, instant("until"), reason, now, &result),
                             number, result, zone);
    if (outcome.ok()) *document = PausedDocument(number, result, zone);
  } else {
    bool const catchUp = !ValueOf(call, "catch-up").empty();
    outcome = ControlOutcome(ResumeEvent(profile, number, catchUp, now, &result), number, result,
                             zone);
    if (outcome.ok()) *document = ResumedDocument(number, catchUp, result);
  }
  return outcome;
}

// The change call.change of an event, made as the command makes it; what
// was done into *document.
Outcome MakeChange(Invocation const& invocation, ApiCall const& call,
                   nlohmann::ordered_json* document) {
  std::string const& change = call.change;
  std::string const rule = ValueOf(call, "rule");
  QEventTrigger trigger;
  if (change == "add-rule") {
    Outcome const read = ReadStoredRule(invocation, rule, &trigger);
    if (!read.ok()) return read;
  }
  if (change == "skip" || change == "postpone" || change == "pause" || change == "resume") {
    return MakeControl(invocation, call, document);
  }
  NewEvent event;
  if (change == "add") {
    Outcome const checked =
        CheckNewEvent(invocation, call.sessions, call.rules, ValueOf(call, "description"), &event);
    if (!checked.ok()) return checked;
    event.active = ValueOf(call, "inactive").empty();
  }
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  QProfile* profile = opened->profile();
  EventEditResult result;
  if (change == "add") {
    outcome = EventEditOutcome(AddEvent(profile, event, &result), 0, result);
    if (!outcome.ok()) return outcome;
    WarnOfPastRules(invocation, call.rules, event.triggers);
    *document = EventAddedDocument(result.number, event.policy);
    return outcome;
  }
  if (change == "enable" || change == "disable") {
    EventChange edit;
    edit.active = change == "enable";
    outcome = EventEditOutcome(ChangeEvent(profile, call.event, edit, &result), call.event, result);
    if (outcome.ok()) {
      *document = EventChangedDocument(change == "enable" ? "enabled" : "disabled", call.event, result);
    }
    return outcome;
  }
  if (change == "remove") {
    outcome = EventEditOutcome(RemoveEvent(profile, call.event, &result), call.event, result);
    if (outcome.ok()) *document = EventRemovedDocument(call.event);
    return outcome;
  }
  if (change == "add-rule" || change == "remove-rule") {
    bool const add = change == "add-rule";
    AppStatus const status = add ? AddRule(profile, call.event, trigger, &result)
                                 : RemoveRule(profile, call.event, rule, &result);
    outcome = RuleEditOutcome(status, call.event, rule, result);
    if (!outcome.ok()) return outcome;
    if (add) WarnOfPastRules(invocation, {rule}, {trigger});
    *document = RuleEditedDocument(add, call.event, rule);
    return outcome;
  }
  return Failure(Status::kSoftware, "no change " + change);
}

// The document of call.view, read as the command reads it, into
// *document; warnings go through invocation.
Outcome ReadView(Invocation const& invocation, ApiCall const& call,
                 nlohmann::ordered_json* document) {
  std::string const& view = call.view;
  for (char const* moment : {"from", "until", "since"}) {
    Outcome const checked = Checked(call, moment, MomentValidator());
    if (!checked.ok()) return checked;
  }
  std::unique_ptr<OpenProfile> opened;
  Instant const now = InstantNow();
  if (view == "status" || view == "history") {
    AgentZone zone;
    Outcome outcome = OpenAgentProfile(invocation, ProfileMode::kRead, "", &opened, &zone, nullptr);
    if (!outcome.ok()) return outcome;
    QProfile* store = opened->profile()->Store();
    std::vector<LeftOut> leftOut;
    if (view == "status") {
      UnixTime const at = static_cast<UnixTime>(std::time(nullptr));
      StatusView status;
      outcome = OutcomeOf(ReadStatusView(store, zone, at, AgentsLookOptions(), &status));
      leftOut = status.leftOut;
      if (outcome.ok()) *document = StatusDocument(status.rows, status.agents, zone, at);
    } else {
      unsigned long long event = 0;
      outcome = Checked(call, "event", EventNumberValidator());
      if (outcome.ok()) outcome = Number(call, "event", 0, std::numeric_limits<unsigned long>::max(), &event);
      std::optional<UnixTime> since;
      std::string const sinceText = ValueOf(call, "since");
      if (!sinceText.empty()) since = TypedInstant(zone, *ParseMoment(sinceText), UnixSeconds(now));
      std::vector<RunEntry> entries;
      if (outcome.ok()) {
        outcome = OutcomeOf(ReadHistory(store, static_cast<unsigned long>(event), since, &entries,
                                        &leftOut));
      }
      if (outcome.ok()) *document = HistoryDocument(entries, zone);
    }
    for (LeftOut const& entry : leftOut) invocation.Warn(LeftOutWarning(entry));
    return outcome;
  }

  Zone zone;
  if (view == "next") {
    QEventTrigger trigger;
    std::vector<std::string> ruleWarnings;
    Outcome outcome = ReadRule(ValueOf(call, "rule"), RuleUse::kPreview, &trigger, &ruleWarnings);
    if (!outcome.ok()) return outcome;
    for (std::string const& warning : ruleWarnings) invocation.Warn(warning);
    unsigned long long count = 5;
    outcome = Number(call, "count", 1, 100000, &count);
    if (outcome.ok()) outcome = ChooseZoneWithoutProfile(invocation, "", &zone);
    if (!outcome.ok()) return outcome;
    Instant const from = InstantOrNow(ValueOf(call, "from"), zone, now);
    std::vector<ZonedFiring> const firings = ZonedFirings(trigger, zone, from, count, std::nullopt);
    ClockChangeWarnings warnings(invocation, zone);
    for (ZonedFiring const& firing : firings) warnings.Note(firing);
    std::string const none = NextWarning(firings, zone, from);
    if (!none.empty()) invocation.Warn(none);
    *document = FiringsDocument(firings, zone);
    return Success();
  }

  if (view == "version") {
    *document = VersionDocument(KJOBS_VERSION);
    return Success();
  }
  if (view == "zone") {
    ZoneView shown;
    Outcome const outcome = OpenZoneView(invocation, "", &shown);
    if (outcome.ok()) *document = ZoneDocument(shown.zone, shown.source, shown.stored);
    return outcome;
  }
  Outcome outcome = invocation.Open(ProfileMode::kRead, &opened);
  if (!outcome.ok()) return outcome;
  if (view == "session") {
    std::string const name = ValueOf(call, "name");
    SessionBundle bundle(opened->profile());
    EngineSettings engine;
    AppStatus const read = ReadSessionView(opened->profile(), name, &bundle, &engine);
    outcome = SessionShownOutcome(invocation, read, bundle.FirstUnreadableSecret(), name);
    if (!outcome.ok()) return outcome;
    *document = SessionDocument(bundle, bundle.tree.Paths(bundle.Name()), engine);
    return Success();
  }
  if (view == "sessions") {
    std::string op = ValueOf(call, "op");
    std::transform(op.begin(), op.end(), op.begin(), ::tolower);
    std::optional<SessionType> operation;
    if (!op.empty() && op != "all") {
      if (op != "backup" && op != "restore" && op != "compare") {
        return Failure(Status::kUsage, "--op: " + ValueOf(call, "op") +
                                           " not in {backup,restore,compare,all}");
      }
      operation = SessionType(SessionTypeOf(op));
    }
    std::vector<SessionRow> rows;
    AppStatus const read = ReadSessions(opened->profile(), operation, &rows);
    if (!read.ok()) {
      return Failure(StatusOfStore(read.store), StoreMessage("cannot list the sessions", read.store));
    }
    *document = SessionsDocument(rows);
    return Success();
  }
  outcome = ChooseZone("", opened->profile(), &zone);
  if (!outcome.ok()) return outcome;
  ClockChangeWarnings warnings(invocation, zone);
  auto noteNext = [&warnings](EventRow const& event) {
    for (TriggerRow const& trigger : event.triggers) {
      if (trigger.next) warnings.Note(*trigger.next);
    }
  };
  if (view == "event") {
    unsigned long long number = 0;
    outcome = Checked(call, "event", EventNumberValidator());
    if (outcome.ok()) outcome = Number(call, "event", 0, std::numeric_limits<unsigned long>::max(), &number);
    if (!outcome.ok()) return outcome;
    EventRow event;
    outcome = EventShownOutcome(ReadEvent(opened->profile(), zone, InstantOrNow(ValueOf(call, "from"), zone, now),
                                          static_cast<unsigned long>(number), &event),
                                static_cast<unsigned long>(number));
    if (!outcome.ok()) return outcome;
    noteNext(event);
    *document = EventJson(event, zone);
    return Success();
  }
  if (view == "events") {
    std::vector<EventRow> events;
    outcome = OutcomeOf(ReadEvents(opened->profile(), zone, InstantOrNow(ValueOf(call, "from"), zone, now),
                                   &events));
    if (!outcome.ok()) return outcome;
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    for (EventRow const& event : events) {
      noteNext(event);
      listed.push_back(EventJson(event, zone));
    }
    *document = listed;
    return Success();
  }
  if (view == "agenda") {
    Instant const from = InstantOrNow(ValueOf(call, "from"), zone, now);
    std::optional<Instant> until;
    std::string const untilText = ValueOf(call, "until");
    unsigned long long count = 0;
    outcome = Number(call, "count", 1, 100000, &count);
    if (!outcome.ok()) return outcome;
    if (!untilText.empty()) {
      if (count != 0) return Failure(Status::kUsage, "--count excludes --until");
      until = InstantOrNow(untilText, zone, now);
      std::string const wrong = AgendaRequestCheck(from, until, ValueOf(call, "from"), untilText);
      if (!wrong.empty()) return Failure(Status::kUsage, wrong);
    }
    count = AgendaShownCount(count, until.has_value());
    Agenda agenda;
    outcome = OutcomeOf(agenda.Open(opened->profile(), zone, from, until));
    if (!outcome.ok()) return outcome;
    nlohmann::ordered_json listed = nlohmann::ordered_json::array();
    AgendaFiring next;
    while (listed.size() < count && agenda.Next(&next)) {
      warnings.Note(next.firing);
      listed.push_back(AgendaJson(next, zone));
    }
    *document = listed;
    return Success();
  }
  if (view == "calendar") {
    std::string const month = ValueOf(call, "month");
    std::string const week = ValueOf(call, "week");
    if (!month.empty() && !week.empty()) return Failure(Status::kUsage, "--week excludes --month");
    unsigned long long perDay = 0;
    outcome = Number(call, "per-day", 1, 1000000, &perDay);
    QDate first;
    int days = 0;
    if (outcome.ok()) outcome = CalendarDays(month, week, zone, &first, &days);
    if (!outcome.ok()) return outcome;
    CalendarRange range;
    outcome = OutcomeOf(ReadCalendar(opened->profile(), zone, first, days,
                                     perDay == 0 ? static_cast<std::size_t>(-1) : perDay, &range));
    if (!outcome.ok()) return outcome;
    *document = CalendarDocument(range, first, zone);
    return Success();
  }
  return Failure(Status::kSoftware, "no view " + view);
}

std::string DefaultTokenFile() {
  char const* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config == '/') return std::string(config) + "/kjobs/console.token";
  char const* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config/kjobs/console.token";
}

// What a child `kjobs run` said, and its end, handed from the thread that
// waits for it to the request that started it.
struct ChildRun {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  int exitCode = 0;
  std::string out;
  std::string err;
};

// Reads the child's output to its end, echoes it to the console's log
// (standard error) and waits for the child.
void WatchChild(pid_t pid, int outFd, int errFd, std::shared_ptr<ChildRun> run) {
  std::string out, err;
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t const got = read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(got));
      std::cerr.write(buffer, got);
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(run->mutex);
  run->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run->out = out;
  run->err = err;
  run->done = true;
  run->ended.notify_all();
}

}  // namespace

void AddServeOptions(CLI::App* sub, ServeOptions* options, bool withListen) {
  if (withListen) {
    sub->add_option("--listen", options->listen,
                    "ADDRESS:PORT to serve (default 127.0.0.1:8470, or a free port when taken); "
                    "port 0 is any free port");
  }
  sub->add_option("--token-file", options->tokenFile,
                  "The token's file, made 0600 at first start (default "
                  "$XDG_CONFIG_HOME/kjobs/console.token)");
  sub->add_option("--read-only-token-file", options->readOnlyTokenFile,
                  "A second token's file, made at first start: every page, no change");
  sub->add_option("--tls-cert", options->tlsCert, "Serve HTTPS with this certificate (PEM)");
  sub->add_option("--tls-key", options->tlsKey, "The certificate's private key (PEM)");
}

Outcome ConsoleSettingsOf(ServeOptions const& options, ConsoleSettings* settings) {
  settings->tokenFile = options.tokenFile.empty() ? DefaultTokenFile() : options.tokenFile;
  settings->readOnlyTokenFile = options.readOnlyTokenFile;
  settings->tlsCert = options.tlsCert;
  settings->tlsKey = options.tlsKey;
  if (options.listen.empty()) return Success();
  std::size_t const colon = options.listen.rfind(':');
  std::string const port = colon == std::string::npos ? "" : options.listen.substr(colon + 1);
  bool digits = !port.empty() && port.size() <= 5;
  for (char c : port) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::stoul(port) > 65535 || colon == 0) {
    return Failure(Status::kUsage, "--listen " + options.listen +
                                       ": expected ADDRESS:PORT, as 127.0.0.1:8470 or [::1]:8470");
  }
  settings->host = options.listen.substr(0, colon);
  settings->port = static_cast<int>(std::stoul(port));
  settings->portGiven = true;
  return Success();
}

CommandHost::CommandHost(Invocation const& base, std::vector<std::string> command)
    : base_(base), command_(std::move(command)) {}

CommandAnswer CommandHost::Answer(ApiCall const& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Document(call);
}

CommandAnswer CommandHost::Document(ApiCall const& call) {
  std::ostringstream out, err;
  Invocation invocation;
  invocation.profile = base_.profile;
  invocation.lockWaitSeconds = base_.lockWaitSeconds;
  invocation.store = base_.store;
  invocation.out = &out;
  invocation.err = &err;
  nlohmann::ordered_json document;
  Outcome const outcome = call.change.empty() ? ReadView(invocation, call, &document)
                                              : MakeChange(invocation, call, &document);
  CommandAnswer answer;
  answer.exitCode = outcome.ok() ? 0 : ExitCode(outcome.status);
  answer.message = outcome.message;
  answer.warnings = WarningsOf(err.str());
  if (outcome.ok()) {
    WriteJson(out, document);
    answer.out = out.str();
  }
  return answer;
}

CommandAnswer CommandHost::RunNow(unsigned long number) {
  CommandAnswer answer;
  // Without a command of its own, `kjobs run` runs the sessions' engines or
  // KJOBS_ENGINE, and refuses as it would in a shell.
  std::vector<std::string> args = {"kjobs", "run", std::to_string(number)};
  if (!command_.empty()) {
    args.push_back("--");
    args.insert(args.end(), command_.begin(), command_.end());
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The profile goes in the environment, not on the command line that any
  // user can read, since a PostgreSQL one may hold a password.
  std::string const profileName = "KJOBS_PROFILE=";
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string(*entry).rfind(profileName, 0) != 0) env.emplace_back(*entry);
  }
  if (!base_.profile.empty()) env.push_back(profileName + base_.profile);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    answer.exitCode = ExitCode(Status::kSoftware);
    answer.message = "cannot start `kjobs run`: no pipe";
    return answer;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    answer.exitCode = ExitCode(Status::kSoftware);
    answer.message = "cannot start `kjobs run`: no pipe";
    return answer;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The console's sockets are open without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child gets the signals this thread blocks, and their defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int const spawned = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    answer.exitCode = ExitCode(Status::kSoftware);
    answer.message = std::string("cannot start `kjobs run`: ") + strerror(spawned);
    return answer;
  }
  auto run = std::make_shared<ChildRun>();
  std::thread(WatchChild, pid, outPipe[0], errPipe[0], run).detach();
  std::unique_lock<std::mutex> lock(run->mutex);
  if (!run->ended.wait_for(lock, kRunNowWait, [&run] { return run->done; })) {
    answer.exitCode = -1;  // still running: the history shows its end
    return answer;
  }
  answer.exitCode = run->exitCode;
  answer.out = run->out;
  while (!answer.out.empty() && answer.out.back() == '\n') answer.out.pop_back();
  // A run that happened says so on standard output; a refusal (an unknown
  // event, a run under way) is the command's one line on standard error.
  if (answer.out.empty()) {
    std::vector<std::string> const lines = LinesOf(run->err);
    std::string const last = lines.empty() ? "" : lines.back();
    answer.message = last.rfind("kjobs: ", 0) == 0 ? last.substr(7) : "`kjobs run` failed";
  }
  return answer;
}

Outcome ServedConsole::Start(Invocation const& invocation, ServeOptions const& options,
                             std::vector<std::string> command,
                             std::unique_ptr<ServedConsole>* started) {
  ConsoleSettings settings;
  Outcome const outcome = ConsoleSettingsOf(options, &settings);
  if (!outcome.ok()) return outcome;
  std::unique_ptr<ServedConsole> served(new ServedConsole());
  served->host_ = std::make_unique<CommandHost>(invocation, std::move(command));
  std::string error;
  served->console_ = Console::Open(settings, served->host_.get(), &error);
  if (served->console_ == nullptr) return Failure(Status::kUnavailable, error);
  for (std::string const& line : served->console_->StartLines()) {
    *invocation.out << "kjobs: " << line << '\n';
  }
  invocation.out->flush();
  Console* console = served->console_.get();
  served->thread_ = std::thread([console] {
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&mask, signal);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    console->Serve();
  });
  *started = std::move(served);
  return Success();
}

ServedConsole::~ServedConsole() {
  if (console_ != nullptr) console_->Stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kjobs
