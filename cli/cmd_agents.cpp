// kjobs agents [--stale-after S] [--json]: the agents on the profile, as
// their heartbeats tell: STATE (alive, stale, stopped), MACHINE, PID,
// STARTED, LAST BEAT, ZONE, EVENTS, VERSION.
#include <time.h>
#include <unistd.h>

#include "agent/event_run.h"
#include "app/agents_view.h"
#include "app/json_documents.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/run_text.h"
#include "cli/shown_text.h"
#include "cli/text_table.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

// Lists the agents whose heartbeats the profile holds, as a table or as JSON. run_agents opens the
// profile for reading, has ReadAgents judge the heartbeats against the present time and the stale
// limit, and formats the view that comes back, so both forms of output rest on the same judgement.
// setup_agents binds the command line to this struct. AgentsLookOptions stands outside the unnamed
// namespace because the check command builds its agent settings with it too.
struct AgentsOptions {
  double staleAfter = static_cast<double>(kStaleAfter);
  std::string tz;
  bool json = false;
};

Outcome run_agents(Invocation& invocation, AgentsOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  Outcome outcome =
      OpenAgentProfile(invocation, ProfileMode::kRead, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  AgentsView view;
  outcome = OutcomeOf(ReadAgents(opened->profile()->Store(), static_cast<UnixTime>(::time(nullptr)),
                                 AgentsLookOptions(options.staleAfter), &view));
  if (!outcome.ok()) return outcome;
  // JSON is chosen before the empty case, so a profile without heartbeats still yields a document
  // and not the sentence below.
  if (options.json) {
    invocation.PrintJson(AgentsDocument(view, zone));
    return Success();
  }
  if (view.agents.empty()) {
    *invocation.out << "no agent has a heartbeat in the profile\n";
    return Success();
  }
  // The header is row 0 of the same table; the rows pushed below must keep these eight cells in
  // this order.
  std::vector<std::vector<std::string>> lines = {
      {"STATE", "MACHINE", "PID", "STARTED", "LAST BEAT", "ZONE", "EVENTS", "VERSION"}};
  for (AgentRow const& row : view.agents) {
    lines.push_back({AgentLivenessName(row.liveness), ShownText(row.beat.machine),
                     std::to_string(row.beat.pid), zone.Shown(row.beat.started),
                     zone.Shown(row.beat.lastBeat) + " (" + ShownSpan(row.age * 1000) + " ago)",
                     ShownText(row.beat.zone), std::to_string(row.beat.events),
                     ShownText(row.beat.version)});
  }
  WriteTable(*invocation.out, lines);
  return Success();
}

}  // namespace

// The cast drops a fraction of a second: 90.9 becomes a limit of 90.
AgentsViewOptions AgentsLookOptions(double staleAfterSeconds) {
  AgentsViewOptions look;
  look.staleAfter = static_cast<UnixTime>(staleAfterSeconds);
  look.machine = MachineName();
  return look;
}

void setup_agents(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<AgentsOptions>();
  CLI::App* sub = app.add_subcommand(
      "agents", "The agents on the profile, as their heartbeats tell: alive, stale or stopped");
  sub->add_option("--stale-after", options->staleAfter,
                  "Seconds without a heartbeat after which an agent is stale (default 90)")
      ->check(SecondsValidator());
  sub->add_option("--tz", options->tz, "The zone instants are shown in");
  sub->add_flag("--json", options->json, "Print JSON");
  RunWhenChosen(sub, invocation, options, run_agents);
}

}  // namespace kjobs
