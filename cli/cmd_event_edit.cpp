// kjobs event add|set|enable|disable|remove|show and kjobs event trigger
// add|remove: change the schedule, or show one event. Each command that
// changes it checks its whole command line first (every rule), then has the
// application layer make the edit (app/event_edits.h: under the lock of
// "Schedule", the one event read and written on its own, in one commit).
#include <iostream>
#include <limits>

#include "app/event_edits.h"
#include "app/json_documents.h"
#include "app/schedule_view.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/input_text.h"
#include "cli/moment.h"
#include "cli/policy_options.h"
#include "cli/rule_check.h"
#include "schedule/every_rules.h"

namespace kjobs {

namespace {

// A backup type override: any long, in decimal.
CLI::Validator BackupTypeValidator() {
  return SignedNumberValidator(std::numeric_limits<long>::min(), std::numeric_limits<long>::max());
}

// --- event add ------------------------------------------------------------------

struct AddOptions {
  std::vector<std::string> sessions;
  std::vector<std::string> rules;
  std::string description;
  std::optional<long> backupType;
  std::optional<int> unattended;
  bool inactive = false;
  std::optional<std::string> every;
  std::optional<std::string> between;
  std::optional<std::string> on;
  std::optional<std::string> runOn;
  std::optional<long> priority;
  PolicyOptions policy;
  bool json = false;
};

// The pin of --run-on: "" for none; kUsage for a name that cannot be one.
Outcome ReadPin(std::string const& given, std::string* pin) {
  if (given == "none") {
    pin->clear();
    return Success();
  }
  std::string const why = CheckPin(given);
  if (!why.empty()) return Failure(Status::kUsage, "--run-on: \"" + given + "\" " + why);
  *pin = given;
  return Success();
}

// What an event's report says of its placement: "" for the default.
std::string PlacementText(EventPlacement const& placement) {
  std::string text;
  if (!placement.on.empty()) text += "runs on " + placement.on;
  if (placement.priority != 0) {
    text += (text.empty() ? "" : ", ") + std::string("priority ") +
            std::to_string(placement.priority);
  }
  return text;
}

// Validates --priority.
CLI::Validator PriorityValidator() {
  return SignedNumberValidator(kLowestPriority, kHighestPriority);
}

// The rules of --every, --between and --on, as trigger texts.
Outcome EveryRules(AddOptions const& options, std::vector<std::string>* rules) {
  if (!options.every) {
    if (options.between || options.on) {
      return Failure(Status::kUsage, "--between and --on go with --every");
    }
    return Success();
  }
  EveryRule rule;
  Seconds interval = 0;
  std::string why = ParseDuration(*options.every, &interval);
  if (!why.empty()) return Failure(Status::kUsage, "--every: " + why);
  rule.intervalSeconds = static_cast<long>(interval);
  if (options.between) {
    why = ParseEverySpan(*options.between, &rule);
    if (!why.empty()) return Failure(Status::kUsage, "--between: " + why);
  }
  if (options.on) {
    why = ParseEveryDays(*options.on, &rule);
    if (!why.empty()) return Failure(Status::kUsage, "--on: " + why);
  }
  std::optional<std::vector<std::string>> const texts = EveryRuleTexts(rule, &why);
  if (!texts) return Failure(Status::kUsage, "--every " + *options.every + ": refused: " + why);
  rules->insert(rules->end(), texts->begin(), texts->end());
  return Success();
}

}  // namespace

Outcome CheckNewEvent(Invocation const& invocation, std::vector<std::string> const& sessions,
                      std::vector<std::string> const& rules, std::string const& description,
                      NewEvent* event) {
  if (sessions.empty() || sessions.size() > 2) {
    return Failure(Status::kUsage, "an event names one or two sessions (--session at most twice)");
  }
  // The names are those of stored sessions, which may predate the checks
  // of new names: only an empty one is refused outright.
  for (std::string const& session : sessions) {
    if (session.empty()) return Failure(Status::kUsage, "a session name cannot be empty");
  }
  QSessionRelationship relationship;
  if (!MakeRelationship(sessions, &relationship).ok()) {
    std::string const second = sessions.size() > 1 ? sessions[1] : "";
    return Failure(Status::kBadData,
                   "an event cannot name \"" + sessions[0] + "\"" +
                       (second.empty() ? "" : " and \"" + second + "\"") +
                       ": the first of two sessions may not contain <, - or >, and a single "
                       "one not <");
  }
  event->sessions = sessions;
  if (rules.empty()) return Failure(Status::kUsage, "expected --when RULE or --every DURATION");
  Outcome outcome = CheckRules(invocation, rules, &event->triggers);
  if (!outcome.ok()) return outcome;
  outcome = kjobs::CheckLineValue("the description", description);
  if (!outcome.ok()) return outcome;
  event->description = description;
  return Success();
}

namespace {

Outcome run_event_add(Invocation& invocation, AddOptions const& options) {
  std::vector<std::string> rules = options.rules;
  Outcome outcome = EveryRules(options, &rules);
  if (!outcome.ok()) return outcome;
  NewEvent event;
  outcome = CheckNewEvent(invocation, options.sessions, rules, options.description, &event);
  if (!outcome.ok()) return outcome;
  std::vector<QEventTrigger> const& triggers = event.triggers;
  event.active = !options.inactive;
  event.backupType = options.backupType;
  event.unattended = options.unattended;
  RunPolicyEdit policy;
  outcome = ReadPolicyOptions(options.policy, &policy);
  if (!outcome.ok()) return outcome;
  policy.ApplyTo(&event.policy);
  if (options.runOn) {
    outcome = ReadPin(*options.runOn, &event.placement.on);
    if (!outcome.ok()) return outcome;
  }
  if (options.priority) event.placement.priority = *options.priority;

  std::unique_ptr<OpenProfile> opened;
  outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  EventEditResult result;
  outcome = EventEditOutcome(AddEvent(opened->profile(), event, &result), 0, result);
  if (!outcome.ok()) return outcome;
  unsigned long const number = result.number;
  WarnOfPastRules(invocation, rules, triggers);
  std::string const placed = PlacementText(event.placement);
  invocation.Report(options.json,
                    "added event " + std::to_string(number) +
                        (event.policy.IsDefault() ? "" : "; runs with " + PolicySummary(event.policy)) +
                        (placed.empty() ? "" : "; " + placed),
                    EventAddedDocument(number, event.policy, event.placement));
  return Success();
}

// --- event remove ---------------------------------------------------------------

struct RemoveOptions {
  unsigned long number = 0;
  bool json = false;
};

Outcome run_event_remove(Invocation& invocation, RemoveOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  EventEditResult result;
  outcome = EventEditOutcome(RemoveEvent(opened->profile(), options.number, &result), options.number,
                        result);
  if (!outcome.ok()) return outcome;
  invocation.Report(options.json, "removed event " + std::to_string(options.number),
                    EventRemovedDocument(options.number));
  return Success();
}

// --- event trigger add|remove ---------------------------------------------------

struct TriggerOptions {
  unsigned long number = 0;
  std::string rule;
  bool json = false;
};

Outcome run_trigger(Invocation& invocation, TriggerOptions const& options, bool add) {
  QEventTrigger trigger;
  if (add) {
    Outcome const read = ReadStoredRule(invocation, options.rule, &trigger);
    if (!read.ok()) return read;
  }
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  EventEditResult result;
  AppStatus const status = add ? AddRule(opened->profile(), options.number, trigger, &result)
                               : RemoveRule(opened->profile(), options.number, options.rule, &result);
  outcome = RuleEditOutcome(status, options.number, options.rule, result);
  if (!outcome.ok()) return outcome;
  if (add) WarnOfPastRules(invocation, {options.rule}, {trigger});
  invocation.Report(options.json,
                    (add ? "added a rule to event " : "removed a rule from event ") +
                        std::to_string(options.number),
                    RuleEditedDocument(add, options.number, options.rule));
  return Success();
}

// --- event set|enable|disable ----------------------------------------------------

struct SetEventOptions {
  unsigned long number = 0;
  bool active = false;
  bool inactive = false;
  std::optional<std::string> description;
  std::optional<long> backupType;
  bool noBackupType = false;
  std::optional<int> unattended;
  bool noUnattended = false;
  std::optional<std::string> runOn;
  std::optional<long> priority;
  PolicyOptions policy;
  std::optional<std::string> notify;  // NAME[,NAME...], "all" or "none"
  bool json = false;
  // Points at string literals only, so nothing has to own or free it.
  char const* done = "changed";  // the word of the report: changed, enabled, disabled
};

Outcome run_event_set(Invocation& invocation, SetEventOptions const& options) {
  bool const changesSomething = options.active || options.inactive || options.description ||
                                options.backupType || options.noBackupType ||
                                options.unattended || options.noUnattended || options.runOn ||
                                options.priority || options.notify.has_value();
  RunPolicyEdit policy;
  Outcome const policyRead = ReadPolicyOptions(options.policy, &policy);
  if (!policyRead.ok()) return policyRead;
  if (!changesSomething && policy.IsEmpty()) {
    return Failure(Status::kUsage,
                   "expected what to change: --active, --inactive, --description, "
                   "--backup-type, --no-backup-type, --unattended, --no-unattended, --run-on, "
                   "--priority, --notify or a run policy option (--retry, --retry-delay, --retry-backoff, --time-limit, "
                   "--jitter, --overlap, --catch-up-within, --window, --when-available, --wait-limit)");
  }
  if (options.description) {
    Outcome const checked = kjobs::CheckLineValue("the description", *options.description);
    if (!checked.ok()) return checked;
  }
  EventChange change;
  if (options.active) change.active = true;
  if (options.inactive) change.active = false;
  change.description = options.description;
  change.backupType = options.backupType;
  change.clearBackupType = options.noBackupType;
  change.unattended = options.unattended;
  change.clearUnattended = options.noUnattended;
  change.policy = policy;
  if (options.runOn) {
    std::string pin;
    Outcome const read = ReadPin(*options.runOn, &pin);
    if (!read.ok()) return read;
    change.on = pin;
  }
  change.priority = options.priority;
  if (options.notify) {
    if (*options.notify == "all") {
      change.notify = std::optional<std::vector<std::string>>();
    } else if (*options.notify == "none") {
      change.notify = std::optional<std::vector<std::string>>(std::vector<std::string>());
    } else {
      std::vector<std::string> names;
      std::size_t start = 0;
      for (;;) {
        std::size_t const comma = options.notify->find(',', start);
        std::string const name = options.notify->substr(
            start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!name.empty()) names.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (names.empty()) return Failure(Status::kUsage, "--notify expects target names, all or none");
      change.notify = std::optional<std::vector<std::string>>(names);
    }
  }
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  EventEditResult result;
  outcome = EventEditOutcome(ChangeEvent(opened->profile(), options.number, change, &result),
                        options.number, result);
  if (!outcome.ok()) return outcome;
  QScheduledEventInfo const& info = result.info;
  long backupType = 0;
  int backupTypeSet = 0;
  info.GetBackupTypeOverride(&backupType, &backupTypeSet);
  int unattended = 0;
  int unattendedSet = 0;
  info.GetUnattendedMode(&unattended, &unattendedSet);
  std::string const now = std::string(info.activeFlag != 0 ? "active" : "inactive") +
                          ", backup-type override " +
                          (backupTypeSet != 0 ? std::to_string(backupType) : "none") +
                          ", unattended override " +
                          (unattendedSet != 0 ? std::to_string(unattended) : "none") +
                          ", run policy " + PolicySummary(result.policy) + ", runs on " +
                          (result.placement.on.empty() ? "any agent" : result.placement.on) +
                          ", priority " + std::to_string(result.placement.priority);
  std::string told = "every target";
  if (result.notify) {
    told.clear();
    for (std::string const& name : *result.notify) told += (told.empty() ? "" : ",") + name;
    if (told.empty()) told = "none";
  }
  invocation.Report(
      options.json, std::string(options.done) + " event " + std::to_string(options.number) +
                        ": now " + now + ", notifies " + told,
      EventChangedDocument(options.done, options.number, result));
  return Success();
}

// --- event show -------------------------------------------------------------------

struct ShowEventOptions {
  unsigned long number = 0;
  std::string from;
  bool json = false;
};

// Passing the number makes PrintEvents show that event alone, and in JSON print its object without
// an array around it.
Outcome run_event_show(Invocation& invocation, ShowEventOptions const& options) {
  return PrintEvents(invocation, options.from, options.json, options.number);
}

// CLI11 writes to *number while parsing, after this function has returned, so it must point into
// options that live until then.
void AddNumber(CLI::App* sub, unsigned long* number) {
  sub->add_option("NUMBER", *number, "The event's number")
      ->required()
      ->transform(EventNumberValidator());
}

}  // namespace

void setup_event(CLI::App& app, Invocation* invocation) {
  CLI::App* event =
      app.add_subcommand("event", "Add, change, show or remove scheduled events and their rules");
  event->require_subcommand(1);

  auto add = std::make_shared<AddOptions>();
  CLI::App* addSub = event->add_subcommand("add", "Add an event");
  addSub->add_option("--session", add->sessions, "A session the event runs (once or twice)")
      ->required()
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  addSub->add_option("--when", add->rules, "A rule, as \"WEEKLY 22:00:00 MON FRI\" (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  addSub->add_option("--description", add->description, "What the event is for");
  addSub->add_option("--backup-type", add->backupType, "Override the sessions' backup type")
      ->transform(BackupTypeValidator());
  addSub->add_option("--unattended", add->unattended, "Override unattended operation: 0 or 1")
      ->check(WholeNumberValidator(0, 1));
  addSub->add_flag("--inactive", add->inactive, "Store the event as inactive");
  addSub->add_option("--every", add->every,
                     "Fire every DURATION (5m or more), stored as one DAILY or WEEKLY rule per "
                     "time of the day (at most 288)")
      ->type_name("DURATION");
  addSub->add_option("--between", add->between,
                     "With --every: from the first time to the last, included (not across "
                     "midnight; default the whole day)")
      ->type_name("HH:MM-HH:MM");
  addSub->add_option("--on", add->on, "With --every: only on these days, as MON-FRI or SAT,SUN")
      ->type_name("DAYS");
  addSub->add_option("--run-on", add->runOn,
                     "Only an agent of this name (kjobs agent --name), or of this pool with "
                     "pool:NAME (--pool), runs the event; none: any agent (the default)")
      ->type_name("NAME|pool:NAME");
  addSub->add_option("--priority", add->priority,
                     "Starts waiting for a cap of kjobs limit go higher first (default 0)")
      ->type_name("N")
      ->transform(PriorityValidator());
  AddPolicyOptions(addSub, &add->policy);
  AddReportJsonFlag(addSub, &add->json);
  RunWhenChosen(addSub, invocation, add, run_event_add);

  auto set = std::make_shared<SetEventOptions>();
  CLI::App* setSub = event->add_subcommand("set", "Change an event in place, keeping its number");
  AddNumber(setSub, &set->number);
  CLI::Option* active = setSub->add_flag("--active", set->active, "Make the event active");
  setSub->add_flag("--inactive", set->inactive, "Make the event inactive")->excludes(active);
  setSub->add_option("--description", set->description, "What the event is for");
  CLI::Option* backupType =
      setSub->add_option("--backup-type", set->backupType, "Override the sessions' backup type")
          ->transform(BackupTypeValidator());
  setSub->add_flag("--no-backup-type", set->noBackupType, "Drop the backup type override")
      ->excludes(backupType);
  CLI::Option* unattended =
      setSub->add_option("--unattended", set->unattended, "Override unattended operation: 0 or 1")
          ->check(WholeNumberValidator(0, 1));
  setSub->add_flag("--no-unattended", set->noUnattended, "Drop the unattended override")
      ->excludes(unattended);
  setSub->add_option("--run-on", set->runOn,
                     "Only an agent of this name, or of this pool with pool:NAME, runs the "
                     "event; none: any agent")
      ->type_name("NAME|pool:NAME|none");
  setSub->add_option("--priority", set->priority,
                     "Starts waiting for a cap of kjobs limit go higher first")
      ->type_name("N")
      ->transform(PriorityValidator());
  AddPolicyOptions(setSub, &set->policy);
  setSub->add_option("--notify", set->notify,
                     "The notification targets this event tells: NAME[,NAME...], all (every "
                     "target, the default) or none");
  AddReportJsonFlag(setSub, &set->json);
  RunWhenChosen(setSub, invocation, set, run_event_set);

  for (bool const enabling : {true, false}) {
    auto options = std::make_shared<SetEventOptions>();
    options->active = enabling;
    options->inactive = !enabling;
    options->done = enabling ? "enabled" : "disabled";
    CLI::App* sub = event->add_subcommand(enabling ? "enable" : "disable",
                                          enabling ? "Make an event active (event set --active)"
                                                   : "Make an event inactive (event set --inactive)");
    AddNumber(sub, &options->number);
    AddReportJsonFlag(sub, &options->json);
    RunWhenChosen(sub, invocation, options, run_event_set);
  }

  auto show = std::make_shared<ShowEventOptions>();
  CLI::App* showSub = event->add_subcommand("show", "Show one event as `kjobs events` does");
  AddNumber(showSub, &show->number);
  showSub->add_option("--from", show->from, "Next firings after this moment (default now)")
      ->check(MomentValidator());
  showSub->add_flag("--json", show->json, "Print JSON: the event's object");
  RunWhenChosen(showSub, invocation, show, run_event_show);

  auto remove = std::make_shared<RemoveOptions>();
  CLI::App* removeSub = event->add_subcommand("remove", "Remove an event");
  AddNumber(removeSub, &remove->number);
  AddReportJsonFlag(removeSub, &remove->json);
  RunWhenChosen(removeSub, invocation, remove, run_event_remove);

  setup_event_controls(event, invocation);

  CLI::App* trigger = event->add_subcommand("trigger", "Add or remove a rule of an event");
  trigger->require_subcommand(1);
  for (bool const adding : {true, false}) {
    auto options = std::make_shared<TriggerOptions>();
    CLI::App* sub =
        trigger->add_subcommand(adding ? "add" : "remove", adding ? "Add a rule" : "Remove a rule");
    AddNumber(sub, &options->number);
    sub->add_option("RULE", options->rule, "The rule, as \"WEEKLY 22:00:00 MON FRI\"")->required();
    AddReportJsonFlag(sub, &options->json);
    RunWhenChosen(sub, invocation, options, [adding](Invocation& self, TriggerOptions const& o) {
      return run_trigger(self, o, adding);
    });
  }
}

}  // namespace kjobs
