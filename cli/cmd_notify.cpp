// kjobs notify [--json]: the notification targets and the last notices
// that could not be delivered; kjobs notify add NAME [--on LIST]
// (--command PROG [-- ARGS...] | --webhook URL [--header "Name: value"]... |
// --ping URL | --email ADDRESS), notify remove NAME, notify test NAME.
// The targets, their checks, the test notice and their delivery are the
// library's (alerts/, app/notify_view.h, the documents of
// app/json_documents.h); this file parses and prints.
#include <unistd.h>

#include <algorithm>

#include "agent/event_run.h"
#include "app/json_documents.h"
#include "app/notify_view.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/run_command.h"
#include "cli/shown_text.h"
#include "cli/text_table.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

// How many undelivered notices the listing shows.
constexpr std::size_t kFailuresShown = 10;

// Where it goes: the program, or the address with its headers, each only
// as set ("https://hc.example/...  X-Token: (set)").
std::string Destination(NotifyTarget const& target) {
  // Every kind except a command is described by its address, followed by its headers, if it has
  // any, each after two spaces.
  if (target.kind != NotifyKind::kCommand) {
    std::string text = target.address;
    for (NotifyHeader const& header : target.headers) text += "  " + ShownHeader(header);
    return text;
  }
  std::string text;
  // The words are joined by single spaces without quoting: logger, -t and jobs give "logger -t
  // jobs". The text is for display and cannot be split back into the same words when one of them
  // contains a space.
  for (std::string const& word : target.command) text += (text.empty() ? "" : " ") + word;
  return text;
}

struct ListOptions {
  std::string tz;
  bool json = false;
};

// Reads targets and undelivered notices as one view, then prints it either as a JSON document or
// as a table followed by the latest failures.
Outcome run_notify_list(Invocation& invocation, ListOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  Outcome outcome =
      OpenAgentProfile(invocation, ProfileMode::kRead, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  NotifyView view;
  AppStatus const read = ReadNotifyView(opened->profile()->Store(), &view);
  if (!read.ok()) {
    // One call reads two things, so the subject in its status decides which of them the message
    // says could not be read.
    return Failure(StatusOfStore(read.store),
                   StoreMessage(read.subject == AppSubject::kNotifyTarget
                                    ? "cannot read the targets"
                                    : "cannot read the failed notices",
                                read.store));
  }
  if (options.json) {
    // The view is handed over whole; the cut to kFailuresShown below is made for the text listing
    // only.
    invocation.PrintJson(NotifyDocument(view, zone));
    return Success();
  }
  std::vector<NotifyTarget> const& targets = view.targets;
  std::vector<NotifyFailure> const& failures = view.failures;
  if (targets.empty()) {
    *invocation.out << "no notification target (kjobs notify add NAME ... makes one)\n";
  }
  std::vector<std::vector<std::string>> lines;
  // The heading is added only when rows will follow, so with no targets the hint above is not
  // trailed by an empty table. Undelivered notices are still listed in that case.
  if (!targets.empty()) lines.push_back({"NAME", "KIND", "ON", "TO"});
  for (NotifyTarget const& target : targets) {
    // An unusable target stays in the list so that it can be seen and removed: its ON column shows
    // "-", as the events are not given for it, and the problem follows its destination.
    lines.push_back({ShownText(target.name), NotifyKindName(target.kind),
                     target.problem.empty() ? NotifyOnText(target.on) : "-",
                     ShownText(Destination(target)) +
                         (target.problem.empty() ? "" : "  (unusable: " + target.problem + ")")});
  }
  WriteTable(*invocation.out, lines);
  if (!failures.empty()) {
    *invocation.out << "\nnot delivered (the latest " << std::min(failures.size(), kFailuresShown)
                    << " of " << failures.size() << "):\n";
    // Takes the end of the list, which is where the latest notices are expected: with 13 failures
    // it starts at index 3 and shows ten, under the heading "the latest 10 of 13". The comparison
    // comes first because sizes are unsigned, and 4 - 10 would wrap to a huge index.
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

// The options are written straight into the library's request, so what was typed reaches
// MakeNotifyTarget with no copying step between.
struct AddOptions {
  NotifyTargetRequest request;
  bool json = false;
};

Outcome run_notify_add(Invocation& invocation, AddOptions const& options) {
  NotifyTarget target;
  std::string why;
  bool noKey = false;
  // The target is built and checked before the profile is opened, so a refused request cannot
  // touch the store. noKey tells a configuration failure from a mistake in the command line, and
  // the two end with different statuses.
  if (!MakeNotifyTarget(options.request, &target, &why, &noKey)) {
    return noKey ? Failure(Status::kConfig, why + "; nothing was changed")
                 : Failure(Status::kUsage, why);
  }
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  unsigned long const status = WriteNotifyTarget(opened->profile()->Store(), target);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status), StoreMessage("cannot save the target", status));
  }
  // The message is built from the finished target and not from the request, so it shows what was
  // saved. Destination prints headers through ShownHeader, which keeps their raw form out of the
  // message.
  invocation.Report(options.json,
                    "notification target " + target.name + ": " + NotifyKindName(target.kind) +
                        " " + Destination(target) + ", on " + NotifyOnText(target.on),
                    {{"done", "saved"}, {"target", TargetJson(target)}});
  return Success();
}

// Used by both `remove` and `test`. `remove` offers no --tz, so tz stays empty there and is not
// read.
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
  // A name that matches no target is a failure, not a silent success, so a misspelt name is
  // noticed.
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

// Opens the profile for reading only and sends one notice through SendNotifyTest. The checks after
// the call go from the particular to the general, then ask whether the notice arrived.
Outcome run_notify_test(Invocation& invocation, NameOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  Outcome outcome =
      OpenAgentProfile(invocation, ProfileMode::kRead, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  // The surroundings of the notice are gathered from this process: its profile name, the machine
  // it runs on, the chosen zone and its own environment for the delivery.
  NotifyTestFacts facts;
  facts.profileName = ResolveProfileName(invocation.profile);
  facts.machine = MachineName();
  facts.zone = zone;
  facts.delivery.environment = OwnEnvironment();
  DeliveryOutcome sent;
  std::string problem;
  AppStatus const tested =
      SendNotifyTest(opened->profile()->Store(), options.name, facts, &sent, &problem);
  // These two codes are handled ahead of OutcomeOf because their messages need details it is not
  // given: the problem text of the target here, and the wording about reading the targets below.
  if (tested.code == AppCode::kUnusable) {
    return Failure(Status::kBadData, "target " + options.name + " is unusable: " + problem);
  }
  if (tested.code == AppCode::kReadFailed) {
    return Failure(StatusOfStore(tested.store), StoreMessage("cannot read the targets", tested.store));
  }
  outcome = OutcomeOf(tested);
  if (!outcome.ok()) return outcome;
  // A good status from SendNotifyTest does not mean the notice arrived; that is told by sent
  // alone. Dropping this test would report a refused delivery as a success.
  if (!sent.delivered) {
    return Failure(Status::kUnavailable,
                   "the test notice to " + options.name + " was not delivered after " +
                       std::to_string(sent.attempts) +
                       (sent.attempts == 1 ? " attempt: " : " attempts: ") + sent.error);
  }
  // The attempt is mentioned only when it took more than one: a first-time delivery ends at the
  // target's name, a third one adds "at attempt 3". The JSON form carries the count in both cases.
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

  // Each subcommand has its own options object, so the --json of `notify add` is not the one of
  // the plain listing.
  auto add = std::make_shared<AddOptions>();
  CLI::App* addSub = notify->add_subcommand(
      "add", "Add a target (or replace the one of its name): a program, a webhook, a "
             "health-check ping or a mail address");
  // Positionals are filled in the order they are added, so NAME has to come before the arguments
  // registered further down; the other way round the program's arguments would take the name.
  addSub->add_option("NAME", add->request.name, "The target's name")->required();
  addSub->add_option("--on", add->request.on,
                     "What it is told of: failure, missed, timed-out, recovered, success, "
                     "comma-separated (default failure,missed,timed-out; a ping: all)");
  // The parser does not make --command, --webhook, --ping and --email exclude each other or
  // require one of them. The request goes on as typed, and it is for MakeNotifyTarget to refuse
  // it.
  addSub->add_option("--command", add->request.program,
                     "Run this program (no shell), the notice in its environment; its arguments "
                     "go after --");
  addSub->add_option("--webhook", add->request.webhook, "POST the notice's JSON document to this URL");
  addSub->add_option("--header", add->request.headers,
                     "A header of the webhook's or ping's requests, \"Name: value\" (repeatable)");
  addSub->add_option("--ping", add->request.ping,
                     "A health check's URL: GET URL/start at a run's start, URL on success, "
                     "URL/fail on failure, each with ?rid=RUN_ID");
  addSub->add_option("--email", add->request.email, "Mail the notice to this address (sendmail -t)");
  // Collects the words after --, which CLI11 no longer reads as options. `notify add log --command
  // logger -- -t jobs` gives the name log, the program logger and the arguments -t and jobs.
  addSub->add_option("arguments", add->request.arguments, "The program's further arguments, after --");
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
  // Matters for `test` alone of the two commands that take a name, because its notice contains
  // instants.
  testSub->add_option("--tz", test->tz, "The zone of the notice's instants");
  AddReportJsonFlag(testSub, &test->json);
  RunWhenChosen(testSub, invocation, test, run_notify_test);
}

}  // namespace kjobs
