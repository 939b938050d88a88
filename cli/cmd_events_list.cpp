// kjobs events [--from MOMENT] [--tz ZONE] [--json] (and kjobs event show):
// the schedule, each event with its number, description, active flag,
// overrides, relationships, triggers in their text form and the next firing
// after the moment (now when none is given) of each trigger and of the
// event, read in the command's zone, and the event's run policy and run
// controls (skips, postponements, a pause).
#include <iostream>

#include <time.h>

#include "app/agents_view.h"
#include "app/events_view.h"
#include "app/json_documents.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/policy_options.h"
#include "cli/shown_text.h"
#include "cli/zone_choice.h"
#include "schedule/every_rules.h"

namespace kjobs {

namespace {

// An empty from or tz means that the option was not given.
struct EventsOptions {
  std::string from;
  std::string tz;
  bool json = false;
};

// An override as text: its value, or none.
template <typename T>
std::string OverrideText(std::optional<T> const& value) {
  return value ? std::to_string(*value) : "none";
}

Outcome run_events(Invocation& invocation, EventsOptions const& options) {
  return PrintEvents(invocation, options.from, options.json, std::nullopt, options.tz);
}

}  // namespace

Outcome PrintEvents(Invocation& invocation, std::string const& fromText, bool json,
                    std::optional<unsigned long> only, std::string const& tz) {
  std::unique_ptr<OpenProfile> opened;
  kjobs::Zone zone;
  Outcome outcome = OpenForView(invocation, ProfileMode::kRead, tz, &opened, &zone);
  if (!outcome.ok()) return outcome;
  kjobs::Instant const from = InstantOrNow(fromText, zone, kjobs::InstantNow());
  std::vector<EventRow> events(only ? 1 : 0);
  outcome = only ? EventShownOutcome(ReadEvent(opened->profile(), zone, from, *only, &events[0]), *only)
                 : OutcomeOf(ReadEvents(opened->profile(), zone, from, &events));
  if (!outcome.ok()) return outcome;
  ClockChangeWarnings warnings(invocation, zone);
  // "2026-03-29 03:00:00 CEST +0200 Sun; 02:30 does not exist ...".
  auto shown = [](std::optional<kjobs::ZonedFiring> const& firing) {
    if (!firing) return std::string("none");
    std::string const note = FiringNote(*firing);
    return FormatFiring(*firing) + (note.empty() ? "" : "; " + note);
  };

  if (events.empty() && !json) {
    *invocation.out << "no events in the schedule\n";
    return Success();
  }
  // The live agents, read only when an event shown is pinned.
  LivePins pins(opened->profile(), static_cast<kjobs::UnixTime>(::time(nullptr)), AgentsLookOptions());
  nlohmann::ordered_json listed = nlohmann::ordered_json::array();
  std::ostream& out = *invocation.out;
  for (EventRow const& event : events) {
    std::vector<std::string> const& missing = event.missingSessions;
    std::vector<std::string> whenLines;
    for (TriggerRow const& trigger : event.triggers) {
      if (trigger.next) warnings.Note(*trigger.next);
      whenLines.push_back(kjobs::ShownText(trigger.rule) + "  (next " + shown(trigger.next) + ")");
    }
    std::optional<kjobs::ZonedFiring> const& next = event.next;
    std::string const& description = event.description;
    std::vector<std::string> texts;
    for (TriggerRow const& trigger : event.triggers) texts.push_back(trigger.rule);
    std::optional<std::string> const every = GroupEveryRule(texts);
    if (every) {
      // The rules of one --every, as the one line they were made from.
      whenLines = {*every + " (" + std::to_string(texts.size()) + " rules)"};
    }

    if (json) {
      listed.push_back(EventJson(event, zone));
      continue;
    }
    out << "event " << event.number << (description.empty() ? "" : ": " + kjobs::ShownText(description)) << '\n';
    out << "  active: " << (event.active ? "yes" : "no") << '\n';
    out << "  backup-type override: " << OverrideText(event.backupType) << '\n';
    out << "  unattended override: " << OverrideText(event.unattended) << '\n';
    for (std::string const& relationship : event.relationships) {
      out << "  relationship: " << kjobs::ShownText(relationship) << '\n';
    }
    for (std::string const& name : missing) {
      out << "  missing session: " << kjobs::ShownText(name) << " (no longer stored)\n";
    }
    for (std::string const& when : whenLines) out << "  when: " << when << '\n';
    out << "  next: " << shown(next) << '\n';
    out << "  run policy: " << PolicySummary(event.policy) << '\n';
    out << "  run controls: " << kjobs::ShownText(ControlsSummary(event.controls, event.allPause, zone))
        << '\n';
    if (!event.placement.on.empty()) {
      out << "  runs on: " << kjobs::ShownText(event.placement.on)
          << (pins.Served(event.placement.on) ? "" : " (no live agent has it)") << '\n';
    }
    if (event.placement.priority != 0) out << "  priority: " << event.placement.priority << '\n';
  }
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
