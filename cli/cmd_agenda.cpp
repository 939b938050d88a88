// kjobs agenda [--from MOMENT] [--until MOMENT | --count N] [--tz ZONE]
// [--json]: the coming firings of every active event in the order of their
// instants, each with its event and the sessions the event names, and where
// its run policy or a postponement moves its start, or that it is skipped
// or paused by request. An event that fires by two rules at one instant is
// listed once then.
//
// The lines are streamed from the application layer's merge (app/agenda.h),
// one firing at a time, so memory stays bounded by the number of triggers
// however far --until lies, and the command stops when its reader goes.
#include <algorithm>
#include <iostream>

#include <time.h>

#include <optional>

#include "app/agenda.h"
#include "app/agents_view.h"
#include "app/json_documents.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/policy_options.h"
#include "cli/shown_text.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

struct AgendaOptions {
  std::string from;
  std::string until;
  std::size_t count = 0;  // 0: the agenda's default (app/agenda.h)
  std::string tz;
  bool json = false;
};

std::string Joined(std::vector<std::string> const& names) {
  std::string joined;
  for (std::string const& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

Outcome run_agenda(Invocation& invocation, AgendaOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  kjobs::Zone zone;
  Outcome outcome = OpenForView(invocation, ProfileMode::kRead, options.tz, &opened, &zone);
  if (!outcome.ok()) return outcome;
  kjobs::Instant const now = kjobs::InstantNow();
  kjobs::Instant const from = InstantOrNow(options.from, zone, now);
  std::optional<kjobs::Instant> until;
  if (!options.until.empty()) {
    until = InstantOrNow(options.until, zone, now);
    std::string const wrong = AgendaRequestCheck(from, until, options.from, options.until);
    if (!wrong.empty()) return Failure(Status::kUsage, wrong);
  }
  std::size_t const count = AgendaShownCount(options.count, until.has_value());

  Agenda agenda;
  outcome = OutcomeOf(agenda.Open(opened->profile(), zone, from, until));
  if (!outcome.ok()) return outcome;

  std::ostream& out = *invocation.out;
  JsonArrayWriter json(out);
  ClockChangeWarnings warnings(invocation, zone);
  std::size_t shown = 0;
  // The live agents, read at the first pinned firing.
  LivePins pins(opened->profile(), static_cast<kjobs::UnixTime>(::time(nullptr)), AgentsLookOptions());
  AgendaFiring next;
  while (shown < count && out && agenda.Next(&next)) {
    ++shown;
    kjobs::ZonedFiring const& firing = next.firing;
    warnings.Note(firing);
    unsigned long const number = next.event;
    std::string const& description = next.description;
    std::vector<std::string> const& sessions = next.sessions;
    std::vector<std::string> const& missing = next.missingSessions;
    if (options.json) {
      json.Add(AgendaJson(next, zone));
      continue;
    }
    std::vector<std::string> marked;
    for (std::string const& name : sessions) {
      bool const gone = std::find(missing.begin(), missing.end(), name) != missing.end();
      marked.push_back(name + (gone ? " (not stored)" : ""));
    }
    std::string note = FiringNote(firing);
    auto addNote = [&note](std::string const& more) { note += (note.empty() ? "" : "; ") + more; };
    if (next.skipped) addNote("skipped by request");
    if (next.paused) addNote("paused");
    if (next.plannedStart) {
      addNote((next.postponed ? "postponed to " : "starts ") +
              ShownInstant(zone, kjobs::UnixSeconds(*next.plannedStart)));
    }
    out << FormatFiring(firing) << "  event " << number << "  "
        << kjobs::ShownText(Joined(marked))
        << (description.empty() ? "" : "  (" + kjobs::ShownText(description) + ")")
        << (next.on.empty() ? ""
                            : "  on " + kjobs::ShownText(next.on) +
                                  (pins.Served(next.on) ? "" : " (no live agent has it)"))
        << (note.empty() ? "" : "  " + note) << '\n';
  }
  if (options.json) {
    json.End();
  } else if (shown == 0) {
    out << (agenda.ActiveEvents() == 0 ? "no active events" : "no firings in this range") << '\n';
  }
  return Success();
}

}  // namespace

void setup_agenda(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<AgendaOptions>();
  CLI::App* sub = app.add_subcommand("agenda", "List the coming firings of all active events");
  sub->add_option("--from", options->from, "Firings after this moment (default now)")
      ->check(MomentValidator());
  CLI::Option* until = sub->add_option("--until", options->until, "Firings up to this moment")
                           ->check(MomentValidator());
  sub->add_option("--count", options->count, "How many firings (default 10)")
      ->transform(WholeNumberValidator(1, 100000))
      ->excludes(until);
  AddZoneOption(sub, &options->tz);
  sub->add_flag("--json", options->json, "Print JSON");
  RunWhenChosen(sub, invocation, options, run_agenda);
}

}  // namespace kjobs
