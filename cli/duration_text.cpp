// Reading spans (duration_text.h).
#include "cli/duration_text.h"

namespace kjobs {

namespace {

// Turns the spans an operator types into seconds, and wraps that parser as a command-line check,
// so both accept the same texts. The cap is 316224000 seconds; since each number is held to it
// before its unit is applied, the largest product (by 604800) stays far inside a long long.
constexpr long long kMostSeconds = 10LL * 366 * 86400;

long long UnitSeconds(char unit) {
  switch (unit) {
    case 's':
      return 1;
    case 'm':
      return 60;
    case 'h':
      return 3600;
    case 'd':
      return 86400;
    case 'w':
      return 7 * 86400;
    default:
      return 0;
  }
}

}  // namespace

std::optional<long long> ParseDuration(std::string const& text) {
  if (text.empty()) return std::nullopt;
  long long total = 0;
  std::size_t i = 0;
  // One number and its unit per pass: "1d12h" adds 86400, then 12 * 3600 = 43200, giving 129600.
  while (i < text.size()) {
    long long number = 0;
    std::size_t const digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number = number * 10 + (text[i] - '0');
      if (number > kMostSeconds) return std::nullopt;
      ++i;
    }
    if (i == digits) return std::nullopt;
    long long unit = 1;
    if (i < text.size()) {
      unit = UnitSeconds(text[i]);
      if (unit == 0) return std::nullopt;
      // A number without a unit passes only when it is the whole text.
      ++i;
    } else if (digits != 0) {
      return std::nullopt;  // "1d5": the 5 of what?
    }
    total += number * unit;
    if (total > kMostSeconds) return std::nullopt;
  }
  if (total == 0) return std::nullopt;
  return total;
}

CLI::Validator DurationValidator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (ParseDuration(text)) return "";
        return "a span such as 90s, 45m, 36h, 2d or 1w is expected, not \"" + text + "\"";
      },
      "DURATION");
}

}  // namespace kjobs
