// Spans as an operator types them: "90" (seconds), "90s", "45m", "36h",
// "2d", "1w", and sums of them written together ("1d12h"). Up to ten years.
#ifndef KJOBS_CLI_DURATION_TEXT_H_
#define KJOBS_CLI_DURATION_TEXT_H_

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace kjobs {

// The span in seconds; none when text is no such span (or is 0).
std::optional<long long> ParseDuration(std::string const& text);
// A CLI11 check of ParseDuration.
CLI::Validator DurationValidator();

}  // namespace kjobs

#endif  // KJOBS_CLI_DURATION_TEXT_H_
