// kjobs events [--from MOMENT] [--tz ZONE] [--json] (and kjobs event show):
// the schedule, each event with its number, description, active flag,
// overrides, relationships, triggers in their text form and the next firing
// after the moment (now when none is given) of each trigger and of the
// event, read in the command's zone.
#include <iostream>

#include "cli/commands.h"
#include "cli/event_sessions.h"
#include "cli/moment.h"
#include "cli/schedule_view.h"
#include "cli/shown_text.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

// An empty from or tz means that the option was not given.
struct EventsOptions {
  std::string from;
  std::string tz;
  bool json = false;
};

// An override as text and as JSON: its value, or none.
struct Override {
  // Kept apart from value, so that an override of 0 shows as "0" while no override shows as
  // "none", or null in JSON.
  bool set = false;
  long value = 0;

  std::string Text() const { return set ? std::to_string(value) : "none"; }
  nlohmann::ordered_json Json() const {
    return set ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
  }
};

Outcome run_events(Invocation& invocation, EventsOptions const& options) {
  return PrintEvents(invocation, options.from, options.json, std::nullopt, options.tz);
}

}  // namespace

// Serves both the whole list and a single event. The steps that can fail come before the loop, so
// a failure leaves no half-printed schedule. The loop works out each event's firings first and
// then either prints the event or adds it to the JSON, which is printed once at the end.
Outcome PrintEvents(Invocation& invocation, std::string const& fromText, bool json,
                    std::optional<unsigned long> only, std::string const& tz) {
  std::unique_ptr<OpenProfile> opened;
  Outcome outcome = invocation.Open(ProfileMode::kRead, &opened);
  if (!outcome.ok()) return outcome;
  kjobs::Zone zone;
  // Needs the opened profile, and must come before the moment is read, because fromText is
  // understood in this zone.
  outcome = ChooseZone(tz, opened->profile(), &zone);
  if (!outcome.ok()) return outcome;
  QScheduleEditor editor;
  outcome = LoadSchedule(opened->profile(), &editor, false);
  if (!outcome.ok()) return outcome;
  // Taken once, so all triggers are compared from the same instant even when it is the current
  // time.
  kjobs::Instant const from = InstantOrNow(fromText, zone, kjobs::InstantNow());
  ClockChangeWarnings warnings(invocation, zone);
  // "2026-03-29 03:00:00 CEST +0200 Sun; 02:30 does not exist ...".
  auto shown = [](std::optional<kjobs::ZonedFiring> const& firing) {
    if (!firing) return std::string("none");
    std::string const note = FiringNote(*firing);
    return FormatFiring(*firing) + (note.empty() ? "" : "; " + note);
  };
  auto firingJson = [&zone](std::optional<kjobs::ZonedFiring> const& firing) {
    return firing ? FiringJson(*firing, zone) : nlohmann::ordered_json(nullptr);
  };
  auto moment = [](std::optional<kjobs::ZonedFiring> const& firing) {
    return firing ? nlohmann::ordered_json(FormatMoment(firing->wall))
                  : nlohmann::ordered_json(nullptr);
  };

  std::vector<EventView> const events = ReadSchedule(&editor);
  // Checked before any output, and in both forms. It also guarantees that the JSON list has an
  // entry when a single event was asked for.
  if (only && FindEventNumbered(events, *only) == nullptr) {
    return Failure(Status::kNoInput, "no event numbered " + std::to_string(*only));
  }
  // With --json an empty schedule goes on to the end and prints an empty array, so a reader of the
  // JSON always gets JSON.
  if (events.empty() && !json) {
    *invocation.out << "no events in the schedule\n";
    return Success();
  }
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  std::ostream& out = *invocation.out;
  for (EventView const& event : events) {
    if (only && event.number != *only) continue;
    std::vector<std::string> const missing = kjobs::MissingSessions(opened->profile(), event);
    Override backupType;
    Override unattended;
    int isSet = 0;
    event.info.GetBackupTypeOverride(&backupType.value, &isSet);
    backupType.set = isSet != 0;
    // The mode is read as an int while Override holds a long, so it passes through a local. isSet
    // is used again, which is why the backup type's flag was copied out first.
    int mode = 0;
    event.info.GetUnattendedMode(&mode, &isSet);
    unattended = {isSet != 0, mode};

    std::optional<kjobs::ZonedFiring> next;
    nlohmann::ordered_json triggers = nlohmann::ordered_json::array();
    std::vector<std::string> whenLines;
    for (QEventTrigger const& trigger : event.triggers) {
      QString rule;
      // A trigger that yields no text is left out altogether: it is not listed and does not count
      // towards the event's next firing.
      if (!trigger.Get(&rule)) continue;
      // Built with a value in place so that there is an object to write into, then reset when the
      // trigger has no further firing.
      std::optional<kjobs::ZonedFiring> firing(std::in_place);
      if (!kjobs::NextZonedFiring(trigger, zone, from, &*firing)) firing.reset();
      if (firing) warnings.Note(*firing);
      // Compares instants, not wall clocks, which can run backwards when the clock changes: 02:45
      // at +0200 comes before 02:30 at +0100, being 00:45 and 01:30 UTC. On a tie the earlier
      // trigger is kept. The active flag plays no part, so an inactive event also shows a next
      // firing.
      if (firing && (!next || firing->instant < next->instant)) next = firing;
      // Only the readable form goes through ShownText; the JSON carries the rule's text unchanged.
      whenLines.push_back(kjobs::ShownText(rule.Str()) + "  (next " + shown(firing) + ")");
      triggers.push_back(
          {{"rule", rule.Str()}, {"next", moment(firing)}, {"firing", firingJson(firing)}});
    }
    std::string const description = event.info.description.Str();

    if (json) {
      listed.push_back({{"number", event.number},
                        {"description", description},
                        {"active", event.info.activeFlag != 0},
                        {"backup-type", backupType.Json()},
                        {"unattended", unattended.Json()},
                        {"relationships", event.RelationshipTexts()},
                        {"sessions", event.SessionNames()},
                        {"missing-sessions", missing},
                        {"triggers", triggers},
                        {"next", moment(next)},
                        {"next-firing", firingJson(next)}});
      continue;
    }
    out << "event " << event.number << (description.empty() ? "" : ": " + kjobs::ShownText(description)) << '\n';
    out << "  active: " << (event.info.activeFlag != 0 ? "yes" : "no") << '\n';
    out << "  backup-type override: " << backupType.Text() << '\n';
    out << "  unattended override: " << unattended.Text() << '\n';
    for (std::string const& relationship : event.RelationshipTexts()) {
      out << "  relationship: " << kjobs::ShownText(relationship) << '\n';
    }
    for (std::string const& name : missing) {
      out << "  missing session: " << kjobs::ShownText(name) << " (no longer stored)\n";
    }
    for (std::string const& when : whenLines) out << "  when: " << when << '\n';
    out << "  next: " << shown(next) << '\n';
  }
  // A single event is printed as its bare object. at(0) exists because an unknown number has
  // already returned above.
  if (json) invocation.PrintJson(only ? listed.at(0) : listed);
  return Success();
}

// The options are shared with the handler, since parsing fills them after this function has
// returned.
void setup_events(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<EventsOptions>();
  CLI::App* sub = app.add_subcommand("events", "List the scheduled events");
  sub->add_option("--from", options->from, "Next firings after this moment (default now)")
      ->check(MomentValidator());
  AddZoneOption(sub, &options->tz);
  sub->add_flag("--json", options->json, "Print JSON");
  RunWhenChosen(sub, invocation, options, run_events);
}

}  // namespace kjobs
