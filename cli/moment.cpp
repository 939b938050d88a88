// Moments typed on the command line, read, and moments written in output.
#include "cli/moment.h"

#include <cctype>
#include <cstdio>

namespace {

// Whether text[at, at + pattern length) matches pattern, where '9' stands
// for one decimal digit and every other character for itself.
bool MatchesPattern(std::string const& text, std::size_t at, char const* pattern) {
  for (std::size_t i = 0; pattern[i] != '\0'; ++i) {
    if (at + i >= text.size()) return false;
    char const c = text[at + i];
    if (pattern[i] == '9' ? !std::isdigit(static_cast<unsigned char>(c)) : c != pattern[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<QDateTime> ParseMoment(std::string const& text) {
  // Exactly 19 characters: the date, 'T' or ' ', the time to the second.
  if (text.size() != 19 || !MatchesPattern(text, 0, "9999-99-99") ||
      (text[10] != 'T' && text[10] != ' ') || !MatchesPattern(text, 11, "99:99:99")) {
    return std::nullopt;
  }
  QDateTime moment;
  if (!moment.date.SetDate(text.substr(0, 10).c_str())) return std::nullopt;
  if (!moment.time.SetTime(QString(text.substr(11)))) return std::nullopt;
  return moment;
}

std::string FormatMoment(QDateTime const& moment) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", moment.date.GetYear(),
                moment.date.GetMonth(), moment.date.GetDay(), moment.time.GetHours(),
                moment.time.GetMinutes(), moment.time.GetSeconds());
  return buffer;
}

char const* WeekdayName(QDate const& date) {
  static char const* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  int const day = date.GetDayOfWeek();
  return day >= 0 && day < 7 ? kNames[day] : "";
}

QDateTime MomentOrNow(std::string const& text) {
  if (!text.empty()) {
    if (auto moment = ParseMoment(text)) return *moment;
  }
  QDateTime now;
  now.SetToSystemCurrent();
  return now;
}
