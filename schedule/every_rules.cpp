// Rules every N (every_rules.h).
#include "schedule/every_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kjobs {

namespace {

// Expands a rule "every N" into one trigger text per time of day, and recognises a set of such
// texts as one rule again. The two parse functions each fill their part of an EveryRule and answer
// with an empty string or the reason for refusal. Grouping guesses a rule from the texts, expands
// it through EveryRuleTexts and accepts only an exact match, so both directions share one
// definition of the text format.
constexpr long kShortest = 5 * 60;
// A whole day at the shortest interval just fits: 86399 / 300 + 1 = 288.
constexpr std::size_t kMostTimes = 288;
// Indexed by day number, as is kDayWords, so both must keep the order Sunday to Saturday. These
// spellings go into the trigger texts and are what DayOf matches.
char const* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
char const* const kDayWords[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

int DayOf(std::string const& word) {
  std::string upper;
  for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (int i = 0; i < 7; ++i) {
    if (upper == kDays[i]) return i;
  }
  return -1;
}

std::string Clock(int second, bool withSeconds) {
  char text[32];
  if (withSeconds) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", second / 3600, second / 60 % 60);
  }
  return text;
}

// "08:00" or "08:00:00" as seconds of the day; -1 when it does not read.
int ReadClock(std::string const& text) {
  int h = 0, m = 0, s = 0;
  char tail = 0;
  // The trailing %c raises the count to 4 when anything follows the seconds. Text after the
  // minutes, or a short form such as "8:00", still counts as 2 and is caught by the length check
  // below.
  int const got = std::sscanf(text.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &tail);
  if ((got != 2 && got != 3) || h > 23 || m > 59 || s > 59 || h < 0 || m < 0 || s < 0) return -1;
  if (text.size() != (got == 2 ? 5u : 8u)) return -1;
  return h * 3600 + m * 60 + s;
}

// Uses the largest unit that divides evenly: 14400 gives "4h", 5400 "90min", 330 "330s".
std::string Interval(long seconds) {
  if (seconds % 3600 == 0) return std::to_string(seconds / 3600) + "h";
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + "min";
  return std::to_string(seconds) + "s";
}

std::string DaysText(std::vector<int> const& days) {
  if (days.empty()) return "";
  // Runs of consecutive days as "Mon-Fri".
  std::string text;
  for (std::size_t i = 0; i < days.size();) {
    std::size_t j = i;
    while (j + 1 < days.size() && days[j + 1] == days[j] + 1) ++j;
    text += (text.empty() ? "" : ",") + std::string(kDayWords[days[i]]);
    // A run of two is listed, "Mon,Tue"; only three or more become a range.
    if (j > i) text += (j == i + 1 ? "," : "-") + std::string(kDayWords[days[j]]);
    i = j + 1;
  }
  return text;
}

}  // namespace

std::string ParseEverySpan(std::string const& text, EveryRule* rule) {
  std::size_t const dash = text.find('-');
  int const start = dash == std::string::npos ? -1 : ReadClock(text.substr(0, dash));
  int const end = dash == std::string::npos ? -1 : ReadClock(text.substr(dash + 1));
  if (start < 0 || end < 0) return "\"" + text + "\" is not a span: expected HH:MM-HH:MM";
  if (end < start) {
    return "\"" + text + "\" crosses midnight: give one event for each side of it";
  }
  rule->startSecond = start;
  rule->endSecond = end;
  return "";
}

// Days are gathered as flags, so repeats merge and the result is ascending, as DaysText needs. The
// rule is untouched unless the whole list reads.
std::string ParseEveryDays(std::string const& text, EveryRule* rule) {
  std::vector<bool> on(7, false);
  std::stringstream parts(text);
  std::string part;
  bool any = false;
  while (std::getline(parts, part, ',')) {
    std::size_t const dash = part.find('-');
    // Without a dash, substr takes the whole part. An empty part, as in "MON,,TUE", gives -1 and
    // is refused.
    int const from = DayOf(part.substr(0, dash));
    int const to = dash == std::string::npos ? from : DayOf(part.substr(dash + 1));
    if (from < 0 || to < 0) {
      return "\"" + text + "\" is not a list of days: expected names as MON-FRI or SAT,SUN";
    }
    for (int day = from;; day = (day + 1) % 7) {  // FRI-MON wraps over the weekend
      on[static_cast<std::size_t>(day)] = true;
      if (day == to) break;
    }
    any = true;
  }
  if (!any) return "\"" + text + "\" names no day";
  rule->days.clear();
  for (int day = 0; day < 7; ++day) {
    if (on[static_cast<std::size_t>(day)]) rule->days.push_back(day);
  }
  return "";
}

std::optional<std::vector<std::string>> EveryRuleTexts(EveryRule const& rule, std::string* why) {
  // Also keeps zero out of the division below.
  if (rule.intervalSeconds < kShortest) {
    *why = "an interval under 5 minutes would store a rule for every few minutes of the day";
    return std::nullopt;
  }
  // Both ends count: 08:00-20:00 every 4h is 43200 / 14400 + 1 = 4 times.
  std::size_t const count =
      static_cast<std::size_t>((rule.endSecond - rule.startSecond) / rule.intervalSeconds) + 1;
  if (count > kMostTimes) {
    *why = "it would store " + std::to_string(count) + " rules, more than " +
           std::to_string(kMostTimes);
    return std::nullopt;
  }
  std::string days;
  for (int day : rule.days) days += std::string(" ") + kDays[day];
  std::vector<std::string> texts;
  for (long at = rule.startSecond; at <= rule.endSecond; at += rule.intervalSeconds) {
    std::string const time = Clock(static_cast<int>(at), true);
    // All seven days are written as DAILY, so grouping such texts shows no days.
    texts.push_back(rule.days.empty() || rule.days.size() == 7 ? "DAILY " + time
                                                               : "WEEKLY " + time + days);
  }
  return texts;
}

std::optional<std::string> GroupEveryRule(std::vector<std::string> const& texts) {
  if (texts.size() < 2) return std::nullopt;
  std::vector<int> seconds;
  std::string kind;
  std::string dayWords;
  for (std::string const& text : texts) {
    std::istringstream words(text);
    std::string word;
    std::string time;
    words >> word >> time;
    std::string rest;
    std::string day;
    while (words >> day) rest += (rest.empty() ? "" : " ") + day;
    if (kind.empty()) {
      kind = word;
      dayWords = rest;
    }
    if (word != kind || rest != dayWords || (word != "DAILY" && word != "WEEKLY")) {
      return std::nullopt;
    }
    int const second = ReadClock(time);
    // ReadClock also takes HH:MM, but the generated texts always carry seconds.
    if (second < 0 || time.size() != 8) return std::nullopt;
    seconds.push_back(second);
  }
  if (kind == "DAILY" && !dayWords.empty()) return std::nullopt;
  EveryRule rule;
  if (kind == "WEEKLY") {
    std::string days;
    for (char c : dayWords) days += c == ' ' ? ',' : c;
    if (days.empty() || !ParseEveryDays(days, &rule).empty()) return std::nullopt;
  }
  std::sort(seconds.begin(), seconds.end());
  // Only a guess from the two earliest times; the comparison below proves it. For 08:00, 12:00 and
  // 20:00 it gives 4h, which expands to four texts, not three, and is refused. Duplicate earliest
  // times give 0, which EveryRuleTexts refuses.
  rule.intervalSeconds = seconds[1] - seconds[0];
  rule.startSecond = seconds.front();
  rule.endSecond = seconds.back();
  std::string why;
  std::optional<std::vector<std::string>> const again = EveryRuleTexts(rule, &why);
  if (!again || again->size() != texts.size()) return std::nullopt;
  // Sorting both sides makes the order of the input irrelevant, while repeated texts still count.
  std::vector<std::string> sorted = texts;
  std::vector<std::string> made = *again;
  std::sort(sorted.begin(), sorted.end());
  std::sort(made.begin(), made.end());
  if (sorted != made) return std::nullopt;
  // The span shown ends at the last firing, so every 4h over a whole day reads "every 4h
  // 00:00-20:00".
  std::string line = "every " + Interval(rule.intervalSeconds) + " " +
                     Clock(rule.startSecond, rule.startSecond % 60 != 0) + "-" +
                     Clock(rule.endSecond, rule.endSecond % 60 != 0);
  std::string const days = DaysText(rule.days);
  return days.empty() ? line : line + " " + days;
}

}  // namespace kjobs
