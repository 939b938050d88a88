// kjobs event add|set|enable|disable|remove|show and kjobs event trigger
// add|remove: change the schedule, or show one event. Each command that
// changes it checks its whole command line first (every rule, every
// session), then takes the lock of "Schedule", reads the one event it
// changes and writes only that event's rows (schedule/stored_event.h), still
// under that lock, whatever the schedule's size; then the record of when it
// was written, from which the agent owes its firings (agent/event_changes.h).
#include <cctype>
#include <iostream>
#include <limits>

#include "agent/event_changes.h"
#include "cli/commands.h"
#include "cli/event_sessions.h"
#include "cli/input_text.h"
#include "cli/moment.h"
#include "cli/rule_check.h"
#include "cli/schedule_view.h"
#include "cli/session_bundle.h"

namespace kjobs {

namespace {

// A rule to store, read as the library reads it; the words it ignores that
// are taken all the same are warnings.
Outcome ReadStoredRule(Invocation const& invocation, std::string const& rule,
                       QEventTrigger* trigger) {
  std::vector<std::string> warnings;
  Outcome const read = ReadRule(rule, RuleUse::kStore, trigger, &warnings);
  if (!read.ok()) return read;
  for (std::string const& warning : warnings) invocation.Warn(warning);
  return Success();
}

// The rules, each read, as triggers ready to store.
Outcome CheckRules(Invocation const& invocation, std::vector<std::string> const& rules,
                   std::vector<QEventTrigger>* triggers) {
  for (std::string const& rule : rules) {
    QEventTrigger trigger;
    Outcome const read = ReadStoredRule(invocation, rule, &trigger);
    if (!read.ok()) return read;
    triggers->push_back(trigger);
  }
  return Success();
}

// Warns of each rule that will never fire: a once rule whose moment is past.
void WarnOfPastRules(Invocation const& invocation, std::vector<std::string> const& rules,
                     std::vector<QEventTrigger> const& triggers) {
  QDateTime const now = MomentOrNow("");
  for (std::size_t i = 0; i < triggers.size(); ++i) {
    if (!NextFiring(triggers[i], now)) {
      invocation.Warn("\"" + rules[i] + "\" is in the past and will never fire");
    }
  }
}

// A rule with its words in upper case and single spaces between them: two
// rules that read alike compare equal in this form.
std::string Normalized(std::string const& rule) {
  std::string normal;
  for (char c : rule) {
    bool const blank = c == ' ' || c == '\t';
    if (blank) {
      if (!normal.empty() && normal.back() != ' ') normal += ' ';
    } else {
      normal += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (!normal.empty() && normal.back() == ' ') normal.pop_back();
  return normal;
}

// A backup type override: any long, in decimal.
CLI::Validator BackupTypeValidator() {
  return SignedNumberValidator(std::numeric_limits<long>::min(), std::numeric_limits<long>::max());
}

// The event to change, read under the lock of "Schedule", which the command
// holds to its end.
struct EditedEvent {
  std::unique_ptr<OpenProfile> opened;
  StoredEvent event;
};

Outcome OpenEventToEdit(Invocation const& invocation, unsigned long number, EditedEvent* edited) {
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &edited->opened);
  if (!outcome.ok()) return outcome;
  outcome = HoldScheduleLock(edited->opened->profile());
  if (!outcome.ok()) return outcome;
  return ReadEventToEdit(edited->opened->profile(), number, &edited->event);
}

// Writes edited's event as after.
Outcome WriteEdited(EditedEvent* edited, StoredEvent const& after) {
  GuardedProfile* const profile = edited->opened->profile();
  profile->ForgetFailure();
  Outcome const written =
      EventWritten(profile, kjobs::WriteStoredEvent(profile, edited->event, after));
  if (written.ok()) kjobs::RecordEventChange(profile, after, kjobs::UnixSeconds(kjobs::InstantNow()));
  return written;
}

// --- event add ------------------------------------------------------------------

struct AddOptions {
  std::vector<std::string> sessions;
  std::vector<std::string> rules;
  std::string description;
  std::optional<long> backupType;
  std::optional<int> unattended;
  bool inactive = false;
  bool json = false;
};

// The relationship naming the sessions, checked to read back as given: its
// text form keeps "<", "-" and ">" for itself. The names are those of stored
// sessions, which may predate the checks of new names: only an empty one is
// refused outright.
Outcome MakeRelationship(std::vector<std::string> const& sessions,
                         QSessionRelationship* relationship) {
  for (std::string const& session : sessions) {
    if (session.empty()) return Failure(Status::kUsage, "a session name cannot be empty");
  }
  std::string const second = sessions.size() > 1 ? sessions[1] : "";
  relationship->Set(sessions[0].c_str(), 1, second.c_str(), 1);
  if (!kjobs::RelationshipReadsBack(*relationship, sessions[0], second)) {
    return Failure(Status::kBadData,
                   "an event cannot name \"" + sessions[0] + "\"" +
                       (second.empty() ? "" : " and \"" + second + "\"") +
                       ": the first of two sessions may not contain <, - or >, and a single "
                       "one not <");
  }
  return Success();
}

Outcome run_event_add(Invocation& invocation, AddOptions const& options) {
  if (options.sessions.size() > 2) {
    return Failure(Status::kUsage, "an event names one or two sessions (--session at most twice)");
  }
  QSessionRelationship relationship;
  Outcome outcome = MakeRelationship(options.sessions, &relationship);
  if (!outcome.ok()) return outcome;
  std::vector<QEventTrigger> triggers;
  outcome = CheckRules(invocation, options.rules, &triggers);
  if (!outcome.ok()) return outcome;
  outcome = kjobs::CheckLineValue("the description", options.description);
  if (!outcome.ok()) return outcome;

  std::unique_ptr<OpenProfile> opened;
  outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  GuardedProfile* profile = opened->profile();
  for (std::string const& session : options.sessions) {
    unsigned long status = 0;
    if (!SessionStored(profile, session, &status)) {
      if (status != kProfileOk && status != kProfileNotFound) {
        return Failure(StatusOfStore(status), StoreMessage("cannot read the profile", status));
      }
      return Failure(Status::kNoInput, "no session named \"" + session + "\" in the profile");
    }
  }
  outcome = HoldScheduleLock(profile);
  if (!outcome.ok()) return outcome;

  StoredEvent event;
  QScheduledEventInfo& info = event.info;
  info.description = options.description.c_str();
  info.activeFlag = options.inactive ? 0 : 1;
  if (options.backupType) info.SetBackupTypeOverride(*options.backupType);
  if (options.unattended) info.SetUnattendedMode(*options.unattended);
  event.relationships.push_back(relationship);
  event.triggers = triggers;
  profile->ForgetFailure();
  outcome = EventWritten(profile, kjobs::AddStoredEvent(profile, &event));
  if (!outcome.ok()) return outcome;
  kjobs::RecordEventChange(profile, event, kjobs::UnixSeconds(kjobs::InstantNow()));
  unsigned long const number = event.number;
  WarnOfPastRules(invocation, options.rules, triggers);
  invocation.Report(options.json, "added event " + std::to_string(number),
                    {{"done", "added"}, {"event", number}});
  return Success();
}

// --- event remove ---------------------------------------------------------------

struct RemoveOptions {
  unsigned long number = 0;
  bool json = false;
};

Outcome run_event_remove(Invocation& invocation, RemoveOptions const& options) {
  EditedEvent edited;
  Outcome outcome = OpenEventToEdit(invocation, options.number, &edited);
  if (!outcome.ok()) return outcome;
  GuardedProfile* const profile = edited.opened->profile();
  profile->ForgetFailure();
  outcome = EventWritten(profile, kjobs::RemoveStoredEvent(profile, options.number));
  if (!outcome.ok()) return outcome;
  kjobs::ForgetEventChange(profile, options.number);
  invocation.Report(options.json, "removed event " + std::to_string(options.number),
                    {{"done", "removed"}, {"event", options.number}});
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
  EditedEvent edited;
  Outcome outcome = OpenEventToEdit(invocation, options.number, &edited);
  if (!outcome.ok()) return outcome;
  StoredEvent after = edited.event;

  if (add) {
    after.triggers.push_back(trigger);
  } else {
    // The rule as it is stored, else one that reads alike.
    std::vector<std::string> texts;
    for (QEventTrigger const& stored : after.triggers) {
      QString text;
      stored.Get(&text);
      texts.push_back(text.Str());
    }
    std::size_t found = texts.size();
    for (int pass = 0; pass < 2 && found == texts.size(); ++pass) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (pass == 0 ? texts[i] == options.rule : Normalized(texts[i]) == Normalized(options.rule)) {
          found = i;
          break;
        }
      }
    }
    if (found == texts.size()) {
      std::string rules;
      for (std::string const& text : texts) {
        rules += (rules.empty() ? "\"" : ", \"") + text + "\"";
      }
      return Failure(Status::kNoInput,
                     "event " + std::to_string(options.number) + " has no rule \"" + options.rule +
                         "\"; " + (rules.empty() ? "it has no rules" : "its rules: " + rules));
    }
    after.triggers.erase(after.triggers.begin() + static_cast<std::ptrdiff_t>(found));
  }
  outcome = WriteEdited(&edited, after);
  if (!outcome.ok()) return outcome;
  if (add) WarnOfPastRules(invocation, {options.rule}, {trigger});
  invocation.Report(options.json,
                    (add ? "added a rule to event " : "removed a rule from event ") +
                        std::to_string(options.number),
                    {{"done", add ? "added-rule" : "removed-rule"},
                     {"event", options.number},
                     {"rule", options.rule}});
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
  bool json = false;
  char const* done = "changed";  // the word of the report: changed, enabled, disabled
};

Outcome run_event_set(Invocation& invocation, SetEventOptions const& options) {
  bool const changesSomething = options.active || options.inactive || options.description ||
                                options.backupType || options.noBackupType ||
                                options.unattended || options.noUnattended;
  if (!changesSomething) {
    return Failure(Status::kUsage,
                   "expected what to change: --active, --inactive, --description, "
                   "--backup-type, --no-backup-type, --unattended or --no-unattended");
  }
  if (options.description) {
    Outcome const checked = kjobs::CheckLineValue("the description", *options.description);
    if (!checked.ok()) return checked;
  }
  EditedEvent edited;
  Outcome outcome = OpenEventToEdit(invocation, options.number, &edited);
  if (!outcome.ok()) return outcome;
  StoredEvent after = edited.event;
  QScheduledEventInfo& info = after.info;
  if (options.active) info.activeFlag = 1;
  if (options.inactive) info.activeFlag = 0;
  if (options.description) info.description = options.description->c_str();
  if (options.backupType) info.SetBackupTypeOverride(*options.backupType);
  if (options.noBackupType) info.ClearBackupTypeOverride();
  if (options.unattended) info.SetUnattendedMode(*options.unattended);
  if (options.noUnattended) info.ClearUnattendedMode();
  outcome = WriteEdited(&edited, after);
  if (!outcome.ok()) return outcome;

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
                          (unattendedSet != 0 ? std::to_string(unattended) : "none");
  invocation.Report(
      options.json, std::string(options.done) + " event " + std::to_string(options.number) +
                        ": now " + now,
      {{"done", options.done},
       {"event", options.number},
       {"description", info.description.Str()},
       {"active", info.activeFlag != 0},
       {"backup-type", backupTypeSet != 0 ? nlohmann::ordered_json(backupType) : nullptr},
       {"unattended", unattendedSet != 0 ? nlohmann::ordered_json(unattended) : nullptr}});
  return Success();
}

// --- event show -------------------------------------------------------------------

struct ShowEventOptions {
  unsigned long number = 0;
  std::string from;
  bool json = false;
};

Outcome run_event_show(Invocation& invocation, ShowEventOptions const& options) {
  return PrintEvents(invocation, options.from, options.json, options.number);
}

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
      ->required()
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  addSub->add_option("--description", add->description, "What the event is for");
  addSub->add_option("--backup-type", add->backupType, "Override the sessions' backup type")
      ->transform(BackupTypeValidator());
  addSub->add_option("--unattended", add->unattended, "Override unattended operation: 0 or 1")
      ->check(WholeNumberValidator(0, 1));
  addSub->add_flag("--inactive", add->inactive, "Store the event as inactive");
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
