// kjobs notify [--json]: the notification targets and the last notices
// that could not be delivered; kjobs notify add NAME [--on LIST]
// (--command PROG [-- ARGS...] | --webhook URL [--header "Name: value"]... |
// --ping URL | --email ADDRESS), notify remove NAME, notify test NAME.
// The targets, their checks and their delivery are the library's
// (alerts/); this file parses and prints.
#include <unistd.h>

#include <algorithm>

#include "agent/event_run.h"
#include "alerts/notifier.h"
#include "alerts/notify_failures.h"
#include "alerts/notify_targets.h"
#include "cli/agent_schedule.h"
#include "cli/commands.h"
#include "cli/shown_text.h"

namespace kjobs {

namespace {

// How many undelivered notices the listing shows.
constexpr std::size_t kFailuresShown = 10;

std::string Destination(NotifyTarget const& target) {
  if (target.kind != NotifyKind::kCommand) return target.address;
  std::string text;
  for (std::string const& word : target.command) text += (text.empty() ? "" : " ") + word;
  return text;
}

nlohmann::ordered_json TargetJson(NotifyTarget const& target) {
  nlohmann::ordered_json item;
  item["name"] = target.name;
  item["kind"] = NotifyKindName(target.kind);
  item["on"] = target.problem.empty() ? NotifyOnText(target.on) : "";
  if (target.kind == NotifyKind::kCommand) {
    item["command"] = target.command;
  } else {
    item["address"] = target.address;
  }
  if (target.kind == NotifyKind::kWebhook || target.kind == NotifyKind::kPing) {
    item["headers"] = target.headers;
  }
  item["problem"] = target.problem.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(target.problem);
  return item;
}

struct ListOptions {
  std::string tz;
  bool json = false;
};

Outcome run_notify_list(Invocation& invocation, ListOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  Outcome outcome =
      OpenAgentProfile(invocation, ProfileMode::kRead, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  QProfile* profile = opened->profile()->Store();
  std::vector<NotifyTarget> targets;
  unsigned long status = ReadNotifyTargets(profile, &targets);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status), StoreMessage("cannot read the targets", status));
  }
  std::vector<NotifyFailure> failures;
  status = ReadNotifyFailures(profile, &failures);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status), StoreMessage("cannot read the failed notices", status));
  }
  if (options.json) {
    nlohmann::ordered_json document;
    document["targets"] = nlohmann::ordered_json::array();
    for (NotifyTarget const& target : targets) document["targets"].push_back(TargetJson(target));
    document["failures"] = nlohmann::ordered_json::array();
    for (NotifyFailure const& failure : failures) {
      document["failures"].push_back({{"target", failure.target},
                                      {"happening", failure.happening},
                                      {"event", failure.event},
                                      {"run-id", failure.runId},
                                      {"machine", failure.machine},
                                      {"at", zone.Iso8601(failure.at)},
                                      {"attempts", failure.attempts},
                                      {"error", failure.error}});
    }
    invocation.PrintJson(document);
    return Success();
  }
  if (targets.empty()) {
    *invocation.out << "no notification target (kjobs notify add NAME ... makes one)\n";
  }
  std::vector<std::vector<std::string>> lines;
  if (!targets.empty()) lines.push_back({"NAME", "KIND", "ON", "TO"});
  for (NotifyTarget const& target : targets) {
    lines.push_back({ShownText(target.name), NotifyKindName(target.kind),
                     target.problem.empty() ? NotifyOnText(target.on) : "-",
                     ShownText(Destination(target)) +
                         (target.problem.empty() ? "" : "  (unusable: " + target.problem + ")")});
  }
  std::vector<std::size_t> widths(4, 0);
  for (auto const& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  for (auto const& line : lines) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      if (i + 1 < line.size()) text += std::string(widths[i] - line[i].size() + 2, ' ');
    }
    *invocation.out << text << '\n';
  }
  if (!failures.empty()) {
    *invocation.out << "\nnot delivered (the latest " << std::min(failures.size(), kFailuresShown)
                    << " of " << failures.size() << "):\n";
    std::size_t const from = failures.size() > kFailuresShown ? failures.size() - kFailuresShown : 0;
    for (std::size_t i = from; i < failures.size(); ++i) {
      NotifyFailure const& failure = failures[i];
      *invocation.out << "  " << zone.Shown(failure.at) << "  " << ShownText(failure.target)
                      << "  " << failure.happening << " of event " << failure.event << " run "
                      << ShownText(failure.runId) << " on " << ShownText(failure.machine)
                      << ", " << failure.attempts
                      << (failure.attempts == 1 ? " attempt: " : " attempts: ")
                      << ShownText(failure.error) << '\n';
    }
  }
  return Success();
}

struct AddOptions {
  std::string name;
  std::string on;
  std::string program;
  std::vector<std::string> arguments;  // after --, for the program
  std::string webhook;
  std::vector<std::string> headers;
  std::string ping;
  std::string email;
  bool json = false;
};

Outcome run_notify_add(Invocation& invocation, AddOptions const& options) {
  NotifyTarget target;
  target.name = options.name;
  int given = 0;
  if (!options.program.empty()) {
    target.kind = NotifyKind::kCommand;
    target.command = {options.program};
    target.command.insert(target.command.end(), options.arguments.begin(),
                          options.arguments.end());
    ++given;
  }
  if (!options.webhook.empty()) {
    target.kind = NotifyKind::kWebhook;
    target.address = options.webhook;
    ++given;
  }
  if (!options.ping.empty()) {
    target.kind = NotifyKind::kPing;
    target.address = options.ping;
    ++given;
  }
  if (!options.email.empty()) {
    target.kind = NotifyKind::kEmail;
    target.address = options.email;
    ++given;
  }
  if (given != 1) {
    return Failure(Status::kUsage,
                   "expected one of --command, --webhook, --ping or --email");
  }
  if (!options.arguments.empty() && target.kind != NotifyKind::kCommand) {
    return Failure(Status::kUsage, "arguments after -- belong to a --command");
  }
  if (!options.headers.empty() && target.kind != NotifyKind::kWebhook &&
      target.kind != NotifyKind::kPing) {
    return Failure(Status::kUsage, "--header belongs to a --webhook or a --ping");
  }
  target.headers = options.headers;
  // A ping is a dead-man's switch: it hears every run unless told otherwise.
  std::string const on = !options.on.empty() ? options.on
                         : target.kind == NotifyKind::kPing
                             ? NotifyOnText(kOnEveryHappening)
                             : std::string("failure,missed,timed-out");
  std::string why;
  if (!ParseNotifyOn(on, &target.on, &why)) return Failure(Status::kUsage, "--on: " + why);
  std::string const problem = NotifyTargetProblem(target);
  if (!problem.empty()) return Failure(Status::kUsage, problem);
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  unsigned long const status = WriteNotifyTarget(opened->profile()->Store(), target);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status), StoreMessage("cannot save the target", status));
  }
  invocation.Report(options.json,
                    "notification target " + target.name + ": " + NotifyKindName(target.kind) +
                        " " + Destination(target) + ", on " + NotifyOnText(target.on),
                    {{"done", "saved"}, {"target", TargetJson(target)}});
  return Success();
}

struct NameOptions {
  std::string name;
  std::string tz;
  bool json = false;
};

Outcome run_notify_remove(Invocation& invocation, NameOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  unsigned long const status = RemoveNotifyTarget(opened->profile()->Store(), options.name);
  if (status == kProfileNotFound) {
    return Failure(Status::kNoInput, "no notification target named \"" + options.name + "\"");
  }
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status), StoreMessage("cannot remove the target", status));
  }
  invocation.Report(options.json, "removed notification target " + options.name,
                    {{"done", "removed"}, {"target", options.name}});
  return Success();
}

Outcome run_notify_test(Invocation& invocation, NameOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  Outcome outcome =
      OpenAgentProfile(invocation, ProfileMode::kRead, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  std::vector<NotifyTarget> targets;
  unsigned long const status = ReadNotifyTargets(opened->profile()->Store(), &targets);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status), StoreMessage("cannot read the targets", status));
  }
  auto const found = std::find_if(targets.begin(), targets.end(),
                                  [&](NotifyTarget const& t) { return t.name == options.name; });
  if (found == targets.end()) {
    return Failure(Status::kNoInput, "no notification target named \"" + options.name + "\"");
  }
  if (!found->problem.empty()) {
    return Failure(Status::kBadData, "target " + options.name + " is unusable: " + found->problem);
  }
  DeliveryOptions delivery;
  delivery.environment = OwnEnvironment();
  DeliveryOutcome const sent = SendTestNotice(*found, ResolveProfileName(invocation.profile),
                                              MachineName(), zone, delivery);
  if (!sent.delivered) {
    return Failure(Status::kUnavailable,
                   "the test notice to " + options.name + " was not delivered after " +
                       std::to_string(sent.attempts) +
                       (sent.attempts == 1 ? " attempt: " : " attempts: ") + sent.error);
  }
  invocation.Report(options.json,
                    "the test notice reached " + options.name +
                        (sent.attempts > 1 ? " at attempt " + std::to_string(sent.attempts) : ""),
                    {{"done", "delivered"}, {"target", options.name}, {"attempts", sent.attempts}});
  return Success();
}

}  // namespace

void setup_notify(CLI::App& app, Invocation* invocation) {
  auto list = std::make_shared<ListOptions>();
  CLI::App* notify = app.add_subcommand(
      "notify", "List the notification targets (and notices not delivered), or change them");
  notify->add_option("--tz", list->tz, "The zone of the instants shown");
  notify->add_flag("--json", list->json, "Print JSON: {\"targets\": [...], \"failures\": [...]}");
  // `notify` alone lists; its own callback runs after a chosen subcommand,
  // which then keeps its work.
  notify->callback([invocation, list, notify] {
    if (!notify->get_subcommands().empty()) return;
    invocation->run = [list](Invocation& self) { return run_notify_list(self, *list); };
  });

  auto add = std::make_shared<AddOptions>();
  CLI::App* addSub = notify->add_subcommand(
      "add", "Add a target (or replace the one of its name): a program, a webhook, a "
             "health-check ping or a mail address");
  addSub->add_option("NAME", add->name, "The target's name")->required();
  addSub->add_option("--on", add->on,
                     "What it is told of: failure, missed, timed-out, recovered, success, "
                     "comma-separated (default failure,missed,timed-out; a ping: all)");
  addSub->add_option("--command", add->program,
                     "Run this program (no shell), the notice in its environment; its arguments "
                     "go after --");
  addSub->add_option("--webhook", add->webhook, "POST the notice's JSON document to this URL");
  addSub->add_option("--header", add->headers,
                     "A header of the webhook's or ping's requests, \"Name: value\" (repeatable)");
  addSub->add_option("--ping", add->ping,
                     "A health check's URL: GET URL/start at a run's start, URL on success, "
                     "URL/fail on failure, each with ?rid=RUN_ID");
  addSub->add_option("--email", add->email, "Mail the notice to this address (sendmail -t)");
  addSub->add_option("arguments", add->arguments, "The program's further arguments, after --");
  AddReportJsonFlag(addSub, &add->json);
  RunWhenChosen(addSub, invocation, add, run_notify_add);

  auto remove = std::make_shared<NameOptions>();
  CLI::App* removeSub = notify->add_subcommand("remove", "Remove a target");
  removeSub->add_option("NAME", remove->name, "The target's name")->required();
  AddReportJsonFlag(removeSub, &remove->json);
  RunWhenChosen(removeSub, invocation, remove, run_notify_remove);

  auto test = std::make_shared<NameOptions>();
  CLI::App* testSub = notify->add_subcommand(
      "test", "Send a test notice to a target now and say whether it arrived");
  testSub->add_option("NAME", test->name, "The target's name")->required();
  testSub->add_option("--tz", test->tz, "The zone of the notice's instants");
  AddReportJsonFlag(testSub, &test->json);
  RunWhenChosen(testSub, invocation, test, run_notify_test);
}

}  // namespace kjobs
