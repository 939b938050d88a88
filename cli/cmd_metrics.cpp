// kjobs metrics: prints the application layer's metrics document.
#include <time.h>

#include "app/metrics_text.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

// Only the zone can be chosen. The profile is opened for reading, the metrics are built from its
// store, that zone and the present time, and the result is printed in one piece.
struct MetricsOptions {
  std::string tz;
};

Outcome run_metrics(Invocation& invocation, MetricsOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  Outcome outcome =
      OpenAgentProfile(invocation, ProfileMode::kRead, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return outcome;
  // The document is collected here and printed only after WriteMetrics succeeds, so a failed read
  // leaves no partial metrics on the output for a collector to pick up.
  std::string text;
  outcome = OutcomeOf(
      WriteMetrics(opened->profile()->Store(), zone, static_cast<UnixTime>(::time(nullptr)),
                   AgentsLookOptions(), &text));
  if (!outcome.ok()) return outcome;
  *invocation.out << text;
  return Success();
}

}  // namespace

void setup_metrics(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<MetricsOptions>();
  CLI::App* sub = app.add_subcommand(
      "metrics", "The schedule's health in the Prometheus text format (for a textfile collector)");
  sub->add_option("--tz", options->tz, "The zone of the schedule's wall times");
  RunWhenChosen(sub, invocation, options, run_metrics);
}

}  // namespace kjobs
