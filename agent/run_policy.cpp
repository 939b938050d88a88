// The run policy's value and its text forms (run_policy.h).
#include "agent/run_policy.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kjobs {

namespace {

// Converts run policies between their values and the text users type and read, and merges edits
// into them. The parsers work on local values and write the result only after the whole text has
// passed, so a caller can hand in a field that already holds a default. ParseDurationUpTo carries
// the duration grammar for ParseDuration and ParseOptionalDuration, while PolicySummary builds its
// line from the formatters.
constexpr Seconds kMaxDuration = 366LL * 86400;  // a year: more is a typo

bool AllDigits(std::string const& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// IsDefault and operator!= rest on this comparison, so a field left out here would make a changed
// policy pass for the default, and PolicySummary would then print "default" for it.
bool RunPolicy::operator==(RunPolicy const& other) const {
  return retries == other.retries && retryDelay == other.retryDelay &&
         retryBackoff == other.retryBackoff && timeLimit == other.timeLimit &&
         jitter == other.jitter && overlap == other.overlap &&
         catchUpWithin == other.catchUpWithin && window == other.window &&
         conditions == other.conditions && waitLimit == other.waitLimit;
}

bool RunPolicyEdit::IsEmpty() const {
  return !retries && !retryDelay && !retryBackoff && !timeLimit && !jitter && !overlap &&
         !catchUpWithin && !window && !conditions && !waitLimit;
}

// For timeLimit, catchUpWithin and window the dereference yields an inner optional. An edit
// holding an empty inner value therefore clears the policy's field, while an empty outer one
// leaves it as it was.
void RunPolicyEdit::ApplyTo(RunPolicy* policy) const {
  if (retries) policy->retries = *retries;
  if (retryDelay) policy->retryDelay = *retryDelay;
  if (retryBackoff) policy->retryBackoff = *retryBackoff;
  if (timeLimit) policy->timeLimit = *timeLimit;
  if (jitter) policy->jitter = *jitter;
  if (overlap) policy->overlap = *overlap;
  if (catchUpWithin) policy->catchUpWithin = *catchUpWithin;
  if (window) policy->window = *window;
  if (conditions) policy->conditions = *conditions;
  if (waitLimit) policy->waitLimit = *waitLimit;
}

// Plain digits are taken as seconds; other text is read as number and unit pairs that are summed.
// "1h30m" gives 3600 + 1800 = 5400.
std::string ParseDurationUpTo(std::string const& text, Seconds most, Seconds* value) {
  std::string const reason = "\"" + text +
                             "\" is not a duration: expected seconds, or a number with s, m, h, "
                             "d or w, as 90s, 5m, 1h30m, 2d";
  Seconds const years = most / (366LL * 86400);
  std::string const tooLong = "\"" + text + "\" is longer than " +
                              (years <= 1 ? std::string("a year") : std::to_string(years) + " years");
  if (text.empty()) return reason;
  if (AllDigits(text)) {
    // Nine digits always fit in Seconds, so strtoll cannot overflow. Leading zeros count towards
    // the nine.
    if (text.size() > 9) return reason;
    Seconds const seconds = std::strtoll(text.c_str(), nullptr, 10);
    if (seconds > most) return tooLong;
    *value = seconds;
    return "";
  }
  Seconds total = 0;
  std::size_t at = 0;
  // One above the highest index in kUnits, so that the first unit may be any of the five.
  int lastUnit = 5;  // units in falling order only: w, d, h, m, s
  while (at < text.size()) {
    std::size_t digits = at;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Refuses a unit without a number ("h"), a number without a unit after an earlier pair
    // ("1h30"), and more than nine digits.
    if (digits == at || digits == text.size() || digits - at > 9) return reason;
    Seconds const count = std::strtoll(text.substr(at, digits - at).c_str(), nullptr, 10);
    static char const kUnits[] = "smhdw";
    static Seconds const kScale[] = {1, 60, 3600, 86400, 7 * 86400};
    int unit = -1;
    for (int i = 0; i < 5; ++i) {
      if (text[digits] == kUnits[i]) unit = i;
    }
    // The index must fall strictly, which refuses a repeated unit ("1m1m") as well as a rising one
    // ("30m1h").
    if (unit < 0 || unit >= lastUnit) return reason;
    lastUnit = unit;
    total += count * kScale[unit];  // at most 10^9 weeks: no overflow
    // Checked after each pair, so total is never above most when the next count is added.
    if (total > most) return tooLong;
    at = digits + 1;
  }
  *value = total;
  return "";
}

std::string ParseDuration(std::string const& text, Seconds* value) {
  return ParseDurationUpTo(text, kMaxDuration, value);
}

std::string ParseOptionalDuration(std::string const& text, bool zeroIsNone,
                                  std::optional<Seconds>* value) {
  if (text == "none") {
    value->reset();
    return std::string();
  }
  // Parsed into a local first, so that a bad text leaves the caller's optional as it was.
  Seconds seconds = 0;
  std::string const why = ParseDuration(text, &seconds);
  if (!why.empty()) return why;
  if (zeroIsNone && seconds == 0) {
    value->reset();
  } else {
    *value = seconds;
  }
  return std::string();
}

// Takes the largest unit first and carries the remainder on: 5400 holds no day, one hour and 30
// minutes, giving "1h30m". Weeks are not written, so "1w" comes back as "7d". The units fall in
// the order ParseDuration demands, so its output can be parsed again.
std::string FormatDuration(Seconds value) {
  if (value <= 0) return "0s";
  std::string text;
  static char const kUnits[] = "dhms";
  static Seconds const kScale[] = {86400, 3600, 60, 1};
  for (int i = 0; i < 4; ++i) {
    Seconds const count = value / kScale[i];
    value %= kScale[i];
    if (count > 0) text += std::to_string(count) + kUnits[i];
  }
  return text;
}

std::string ParseWindow(std::string const& text, DailyWindow* value) {
  std::string const reason =
      "\"" + text + "\" is not a window: expected HH:MM-HH:MM, as 22:00-06:00";
  auto minute = [](std::string const& part, int* out) {
    if (part.size() != 5 || part[2] != ':' || !AllDigits(part.substr(0, 2)) ||
        !AllDigits(part.substr(3, 2))) {
      return false;
    }
    int const hours = std::atoi(part.substr(0, 2).c_str());
    int const minutes = std::atoi(part.substr(3, 2).c_str());
    // 24:00 is refused; a window that ends at midnight is written with 00:00, as 22:00-00:00, and
    // its end of 0 then counts as crossing midnight.
    if (hours > 23 || minutes > 59) return false;
    *out = hours * 60 + minutes;
    return true;
  };
  // Splits at the first dash; a further one ends up in the second part and fails its length or
  // digit check.
  std::size_t const dash = text.find('-');
  if (dash == std::string::npos) return reason;
  DailyWindow window;
  if (!minute(text.substr(0, dash), &window.start) || !minute(text.substr(dash + 1), &window.end)) {
    return reason;
  }
  if (window.start == window.end) {
    return "\"" + text + "\" starts where it ends: a window needs a start and a later end";
  }
  *value = window;
  return "";
}

std::string FormatWindow(DailyWindow const& window) {
  // Four ints of at most 11 characters, three separators and the terminator come to 48, so even
  // values outside the day are not cut off.
  char text[48];
  std::snprintf(text, sizeof text, "%02d:%02d-%02d:%02d", window.start / 60, window.start % 60,
                window.end / 60, window.end % 60);
  return text;
}

std::string ParseOverlap(std::string const& text, Overlap* value) {
  // Compares with OverlapName's own words, so the accepted and the printed spelling cannot drift
  // apart. The match is exact, case included.
  for (Overlap overlap : {Overlap::kSkip, Overlap::kQueue, Overlap::kReplace}) {
    if (text == OverlapName(overlap)) {
      *value = overlap;
      return "";
    }
  }
  return "\"" + text + "\" is not an overlap: expected skip, queue or replace";
}

char const* OverlapName(Overlap overlap) {
  switch (overlap) {
    case Overlap::kSkip: return "skip";
    case Overlap::kQueue: return "queue";
    case Overlap::kReplace: return "replace";
  }
  return "skip";
}

std::string ParseRetries(std::string const& text, int* value) {
  // The length is tested before atoi runs, so it sees at most three digits and cannot overflow.
  if (!AllDigits(text) || text.size() > 3 || std::atoi(text.c_str()) > 100) {
    return "\"" + text + "\" is not a number of retries: expected 0 to 100";
  }
  *value = std::atoi(text.c_str());
  return "";
}

std::string ParseBackoff(std::string const& text, double* value) {
  char* end = nullptr;
  // For empty text end stays null, which the check below refuses before it dereferences end. Text
  // left over after the number, as in "2x", leaves end short of the terminator and is refused too.
  double const factor = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(factor) || factor < 1 || factor > 10) {
    return "\"" + text + "\" is not a backoff factor: expected a number from 1 to 10";
  }
  *value = factor;
  return "";
}

std::string PolicySummary(RunPolicy const& policy) {
  if (policy.IsDefault()) return "default";
  std::string text;
  auto add = [&text](std::string const& part) { text += (text.empty() ? "" : ", ") + part; };
  // Delay and backoff are shown only along with retries, since they have no effect without them.
  if (policy.retries > 0) {
    char backoff[32];
    std::snprintf(backoff, sizeof backoff, "%g", policy.retryBackoff);
    add("retry " + std::to_string(policy.retries) + " (delay " +
        FormatDuration(policy.retryDelay) + ", backoff " + backoff + ")");
  }
  if (policy.timeLimit) add("time limit " + FormatDuration(*policy.timeLimit));
  if (policy.jitter > 0) add("jitter " + FormatDuration(policy.jitter));
  if (policy.overlap != Overlap::kSkip) add(std::string("overlap ") + OverlapName(policy.overlap));
  if (policy.catchUpWithin) add("catch up within " + FormatDuration(*policy.catchUpWithin));
  if (policy.window) add("window " + FormatWindow(*policy.window));
  if (!policy.conditions.empty()) {
    add("when available " + FormatConditions(policy.conditions) + " (wait up to " +
        FormatDuration(policy.waitLimit) + ")");
  }
  // Only a changed delay or backoff on an event that does not retry.
  if (text.empty()) add("default");
  return text;
}

}  // namespace kjobs
