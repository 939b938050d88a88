// kjobs event add|remove and kjobs event trigger add|remove: change the
// schedule. Each command checks its whole command line first (every rule,
// every session), then loads the schedule under the lock of "Schedule",
// changes it in memory and saves it whole, still under that lock.
#include <cctype>
#include <iostream>
#include <limits>

#include "cli/commands.h"
#include "cli/rule_check.h"
#include "cli/schedule_view.h"
#include "cli/session_bundle.h"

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

// An event's number: decimal digits alone, so that "-1" is refused rather
// than read as the largest number.
CLI::Validator EventNumberValidator() {
  CLI::Validator digits = WholeNumberValidator(0, std::numeric_limits<unsigned long>::max());
  return CLI::Validator(
      [digits](std::string& text) -> std::string {
        std::string copy = text;
        if (digits(copy).empty()) return {};
        return "expected an event's number as `kjobs events` lists it, not \"" + text + "\"";
      },
      "NUMBER");
}

Outcome UnknownEvent(unsigned long number, std::vector<EventView> const& events) {
  std::string numbers;
  for (EventView const& event : events) {
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(event.number);
  }
  return Failure(Status::kNoInput,
                 "no event numbered " + std::to_string(number) +
                     (numbers.empty() ? "; the schedule is empty" : "; events: " + numbers));
}

// --- event add ------------------------------------------------------------------

struct AddOptions {
  std::vector<std::string> sessions;
  std::vector<std::string> rules;
  std::string description;
  std::optional<long> backupType;
  std::optional<int> unattended;
  bool inactive = false;
};

// The relationship naming the sessions, checked to read back as given: its
// text form keeps "<", "-" and ">" for itself.
Outcome MakeRelationship(std::vector<std::string> const& sessions,
                         QSessionRelationship* relationship) {
  for (std::string const& session : sessions) {
    Outcome const checked = CheckSessionName(session);
    if (!checked.ok()) return checked;
  }
  std::string const second = sessions.size() > 1 ? sessions[1] : "";
  relationship->Set(sessions[0].c_str(), 1, second.c_str(), 1);
  QString text;
  relationship->Get(&text);
  QSessionRelationship reread;
  reread.Set(text.Text());
  QString first;
  QString secondRead;
  unsigned long firstNumber = 0;
  unsigned long secondNumber = 0;
  reread.Get(&first, &firstNumber, &secondRead, &secondNumber);
  if (first.Str() != sessions[0] || secondRead.Str() != second) {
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
  QScheduleEditor editor;
  outcome = LoadSchedule(profile, &editor, true);
  if (!outcome.ok()) return outcome;

  QScheduledEventInfo info;
  info.description = options.description.c_str();
  info.activeFlag = options.inactive ? 0 : 1;
  if (options.backupType) info.SetBackupTypeOverride(*options.backupType);
  if (options.unattended) info.SetUnattendedMode(*options.unattended);
  void* handle = nullptr;
  editor.CreateEvent(&handle, info);
  editor.CreateRelationship(handle, &relationship);
  for (QEventTrigger& trigger : triggers) editor.CreateTrigger(handle, &trigger);
  unsigned long number = 0;
  editor.GetEventNumber(handle, &number);

  outcome = SaveSchedule(&editor, profile);
  if (!outcome.ok()) return outcome;
  *invocation.out << "added event " << number << '\n';
  return Success();
}

// --- event remove ---------------------------------------------------------------

struct RemoveOptions {
  unsigned long number = 0;
};

Outcome run_event_remove(Invocation& invocation, RemoveOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kWrite, &opened);
  if (!outcome.ok()) return outcome;
  QScheduleEditor editor;
  outcome = LoadSchedule(opened->profile(), &editor, true);
  if (!outcome.ok()) return outcome;
  std::vector<EventView> const events = ReadSchedule(&editor);
  EventView const* event = FindEventNumbered(events, options.number);
  if (event == nullptr) return UnknownEvent(options.number, events);
  editor.RemoveEvent(event->handle);
  outcome = SaveSchedule(&editor, opened->profile());
  if (!outcome.ok()) return outcome;
  *invocation.out << "removed event " << options.number << '\n';
  return Success();
}

// --- event trigger add|remove ---------------------------------------------------

struct TriggerOptions {
  unsigned long number = 0;
  std::string rule;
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
  QScheduleEditor editor;
  outcome = LoadSchedule(opened->profile(), &editor, true);
  if (!outcome.ok()) return outcome;
  std::vector<EventView> const events = ReadSchedule(&editor);
  EventView const* event = FindEventNumbered(events, options.number);
  if (event == nullptr) return UnknownEvent(options.number, events);

  if (add) {
    editor.CreateTrigger(event->handle, &trigger);
  } else {
    // The rule as it is stored, else one that reads alike.
    QEventTrigger const* found = nullptr;
    for (int pass = 0; pass < 2 && found == nullptr; ++pass) {
      for (QEventTrigger const& stored : event->triggers) {
        QString text;
        stored.Get(&text);
        if (pass == 0 ? text.Str() == options.rule
                      : Normalized(text.Str()) == Normalized(options.rule)) {
          found = &stored;
          break;
        }
      }
    }
    if (found == nullptr) {
      std::string rules;
      for (std::string const& text : event->TriggerTexts()) {
        rules += (rules.empty() ? "\"" : ", \"") + text + "\"";
      }
      return Failure(Status::kNoInput,
                     "event " + std::to_string(options.number) + " has no rule \"" + options.rule +
                         "\"; " + (rules.empty() ? "it has no rules" : "its rules: " + rules));
    }
    editor.RemoveTrigger(event->handle, *found);
  }
  outcome = SaveSchedule(&editor, opened->profile());
  if (!outcome.ok()) return outcome;
  *invocation.out << (add ? "added a rule to event " : "removed a rule from event ")
                  << options.number << '\n';
  return Success();
}

}  // namespace

void setup_event(CLI::App& app, Invocation* invocation) {
  CLI::App* event = app.add_subcommand("event", "Add or remove scheduled events and their rules");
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
  addSub->add_option("--backup-type", add->backupType, "Override the sessions' backup type");
  addSub->add_option("--unattended", add->unattended, "Override unattended operation: 0 or 1")
      ->check(WholeNumberValidator(0, 1));
  addSub->add_flag("--inactive", add->inactive, "Store the event as inactive");
  RunWhenChosen(addSub, invocation, add, run_event_add);

  auto remove = std::make_shared<RemoveOptions>();
  CLI::App* removeSub = event->add_subcommand("remove", "Remove an event");
  removeSub->add_option("NUMBER", remove->number, "The event's number")
      ->required()
      ->check(EventNumberValidator());
  RunWhenChosen(removeSub, invocation, remove, run_event_remove);

  CLI::App* trigger = event->add_subcommand("trigger", "Add or remove a rule of an event");
  trigger->require_subcommand(1);
  for (bool const adding : {true, false}) {
    auto options = std::make_shared<TriggerOptions>();
    CLI::App* sub =
        trigger->add_subcommand(adding ? "add" : "remove", adding ? "Add a rule" : "Remove a rule");
    sub->add_option("NUMBER", options->number, "The event's number")
        ->required()
        ->check(EventNumberValidator());
    sub->add_option("RULE", options->rule, "The rule, as \"WEEKLY 22:00:00 MON FRI\"")->required();
    RunWhenChosen(sub, invocation, options, [adding](Invocation& self, TriggerOptions const& o) {
      return run_trigger(self, o, adding);
    });
  }
}
