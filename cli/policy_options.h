// The run policy's options of `event add` and `event set`, read through the
// library's text forms (agent/run_policy.h), and the run controls
// (agent/run_controls.h) in one line of text.
#ifndef KJOBS_CLI_POLICY_OPTIONS_H_
#define KJOBS_CLI_POLICY_OPTIONS_H_

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "agent/run_controls.h"
#include "agent/run_policy.h"
#include "cli/outcome.h"

namespace kjobs {

struct PolicyOptions {
  std::optional<std::string> retry;
  std::optional<std::string> retryDelay;
  std::optional<std::string> retryBackoff;
  std::optional<std::string> timeLimit;
  std::optional<std::string> jitter;
  std::optional<std::string> overlap;
  std::optional<std::string> catchUpWithin;
  std::optional<std::string> window;
  std::optional<std::string> whenAvailable;
  std::optional<std::string> waitLimit;
};

void AddPolicyOptions(CLI::App* sub, PolicyOptions* options);
// Each option given, read; kUsage with the reason for the first that does
// not read.
Outcome ReadPolicyOptions(PolicyOptions const& options, RunPolicyEdit* edit);

class Zone;
// "2027-01-04 02:00:00 CET": an instant on zone's clock.
std::string ShownInstant(Zone const& zone, UnixTime at);
// One line: "skip 2027-01-04 02:00:00 CET; postpone 2027-01-05 02:00:00 CET
// to 2027-01-05 03:00:00 CET; paused since ... until ... (reason)", or
// "none". all is the profile-wide pause, shown as "every event paused".
std::string ControlsSummary(RunControls const& controls, std::optional<Pause> const& all,
                            Zone const& zone);

}  // namespace kjobs

#endif  // KJOBS_CLI_POLICY_OPTIONS_H_
