// The run policy's options of `event add` and `event set`, read through the
// library's text forms (agent/run_policy.h).
#ifndef KJOBS_CLI_POLICY_OPTIONS_H_
#define KJOBS_CLI_POLICY_OPTIONS_H_

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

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
};

void AddPolicyOptions(CLI::App* sub, PolicyOptions* options);
// Each option given, read; kUsage with the reason for the first that does
// not read.
Outcome ReadPolicyOptions(PolicyOptions const& options, RunPolicyEdit* edit);

}  // namespace kjobs

#endif  // KJOBS_CLI_POLICY_OPTIONS_H_
