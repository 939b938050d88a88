// kjobs check [--max-age DURATION] [--event N] [--stale-after S]: one status
// line and an exit code in the conventions of monitoring plugins (0 OK, 1
// WARNING, 2 CRITICAL, 3 UNKNOWN), for cron, Nagios or Icinga and scripts.
// A profile that cannot be opened or read is UNKNOWN, not one of the
// command's usual exit codes: a monitor reads only these four.
#include <time.h>

#include "agent/run_policy.h"
#include "app/health_check.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
#include "cli/run_text.h"
#include "cli/shown_text.h"
#include "cli/zone_choice.h"

namespace kjobs {

namespace {

// Ten years: an age beyond it is a typo, not a schedule.
constexpr Seconds kMostAge = 10LL * 366 * 86400;

// maxAge stays text because empty tells that the option was not given; likewise event is 0 unless
// --event names one.
struct CheckOptions {
  std::string maxAge;
  unsigned long event = 0;
  double staleAfter = static_cast<double>(kStaleAfter);
  std::string tz;
};

// Words one finding without a line break, since run_check joins them all into a single status
// line.
std::string FindingText(HealthFinding const& finding) {
  std::string const event = "event " + std::to_string(finding.event);
  switch (finding.problem) {
    case HealthProblem::kNoAgent:
      return "no agent is running: nothing will run";
    case HealthProblem::kLastRunFailed: {
      std::string text = event + ": last run failed";
      // A signal is told in preference to an exit status. With no record of the last run, or with
      // neither a signal nor a positive status, the bare words stand.
      if (finding.last && finding.last->signal != 0) {
        text += " (signal " + std::to_string(finding.last->signal) + ")";
      } else if (finding.last && finding.last->exitStatus > 0) {
        text += " (exit " + std::to_string(finding.last->exitStatus) + ")";
      }
      return text;
    }
    case HealthProblem::kSuccessTooOld:
      // Ages are held in seconds and ShownSpan is handed milliseconds: 5400 becomes 5400000.
      return event + ": last success " + ShownSpan(finding.age * 1000) + " ago (more than " +
             ShownSpan(finding.maxAge * 1000) + ")";
    case HealthProblem::kNeverSucceeded:
      return event + ": no success in " + ShownSpan(finding.maxAge * 1000);
    case HealthProblem::kLastRunInterrupted:
      return event + ": last run interrupted";
    case HealthProblem::kMissed:
      return event + ": " + std::to_string(finding.missed) +
             (finding.missed == 1 ? " firing" : " firings") + " missed";
    case HealthProblem::kNotInSchedule:
      return event + " is not in the schedule";
  }
  // Reached only by a value outside the cases above. As the switch has no default label, a
  // compiler can warn when a new problem has no words here.
  return event;
}

Outcome Said(Invocation& invocation, HealthState state, std::string const& text) {
  *invocation.out << "KJOBS " << HealthStateName(state) << " - " << text << '\n';
  // The number of the state is the exit code, so renumbering HealthState would change what
  // monitors read. Success is returned for a bad state too, because a finding is this command's
  // proper result and not a failure of the command.
  invocation.exitCode = static_cast<int>(state);
  return Success();
}

Outcome run_check(Invocation& invocation, CheckOptions const& options) {
  std::unique_ptr<OpenProfile> opened;
  AgentZone zone;
  Outcome outcome =
      OpenAgentProfile(invocation, ProfileMode::kRead, options.tz, &opened, &zone, nullptr);
  if (!outcome.ok()) return Said(invocation, HealthState::kUnknown, outcome.message);
  HealthOptions health;
  Seconds age = 0;
  // The option's validator has already refused texts that do not parse, so this second parse only
  // fetches the value. Without the option health.maxAge keeps its default.
  if (!options.maxAge.empty() && ParseDurationUpTo(options.maxAge, kMostAge, &age).empty()) {
    health.maxAge = age;
  }
  health.event = options.event;
  health.agents = AgentsLookOptions(options.staleAfter);
  HealthReport report;
  outcome = OutcomeOf(CheckHealth(opened->profile()->Store(), zone,
                                  static_cast<UnixTime>(::time(nullptr)), health, &report));
  if (!outcome.ok()) return Said(invocation, HealthState::kUnknown, outcome.message);
  std::string text;
  for (HealthFinding const& finding : report.findings) {
    text += (text.empty() ? "" : "; ") + FindingText(finding);
  }
  // No text means no findings, as FindingText returns words for each one.
  if (text.empty()) {
    text = std::to_string(report.eventsChecked) +
           (report.eventsChecked == 1 ? " event" : " events") + " fine";
  }
  // After the bar come label=value pairs, the performance data of monitoring plugins. One finding
  // among 5 events with 2 agents alive gives "agents_alive=2 events_checked=5 problems=1".
  text += " | agents_alive=" + std::to_string(report.agentsAlive) +
          " events_checked=" + std::to_string(report.eventsChecked) +
          " problems=" + std::to_string(report.findings.size());
  return Said(invocation, report.state, ShownText(text));
}

}  // namespace

void setup_check(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<CheckOptions>();
  CLI::App* sub = app.add_subcommand(
      "check", "One status line and a monitoring plugin's exit code (0 OK, 1 WARNING, "
               "2 CRITICAL, 3 UNKNOWN)");
  sub->add_option("--max-age", options->maxAge,
                  "The age a last success may have (90m, 36h, 2d; default twice the event's "
                  "interval)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            Seconds age = 0;
            // ParseDurationUpTo returns the reason a text was refused, or an empty string when it
            // was taken. CLI11 reads a validator's result the same way, so the reason is passed
            // straight on. An age of 0 parses, but is refused here before run_check can see it.
            std::string const why = ParseDurationUpTo(text, kMostAge, &age);
            if (!why.empty()) return why;
            return age > 0 ? "" : "an age of 0 allows no success at all";
          },
          "DURATION"));
  sub->add_option("--event", options->event, "Check this event alone")
      ->transform(EventNumberValidator());
  sub->add_option("--stale-after", options->staleAfter,
                  "Seconds without a heartbeat after which an agent is stale (default 90)")
      ->check(SecondsValidator());
  sub->add_option("--tz", options->tz, "The zone of the schedule's wall times");
  RunWhenChosen(sub, invocation, options, run_check);
}

}  // namespace kjobs
