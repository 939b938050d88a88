// The wall forms of app/wall_text.h.
#include "app/wall_text.h"

#include <cstdio>

namespace kjobs {

std::string FormatMoment(QDateTime const& moment) {
  char buffer[32];
  // A four-digit year gives 19 characters, which leaves room in the 32 bytes for the terminator.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", moment.date.GetYear(),
                moment.date.GetMonth(), moment.date.GetDay(), moment.time.GetHours(),
                moment.time.GetMinutes(), moment.time.GetSeconds());
  return buffer;
}

std::string IsoWall(QDateTime const& wall) {
  std::string text = FormatMoment(wall);
  // Index 10 is the blank after the ten characters of "YYYY-MM-DD"; this holds as long as the year
  // prints as four digits.
  text[10] = 'T';
  // 7 hundredths append ".07"; 0 leaves the text at whole seconds.
  if (wall.time.GetHundredths() != 0) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, ".%02d", wall.time.GetHundredths());
    text += buffer;
  }
  return text;
}

std::string DateText(QDate const& date) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date.GetYear(), date.GetMonth(),
                date.GetDay());
  return buffer;
}

char const* WeekdayName(QDate const& date) {
  static char const* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  int const day = date.GetDayOfWeek();
  // Day 0 is Sunday; a number outside 0 to 6 gives "" and not a null pointer.
  return day >= 0 && day < 7 ? kNames[day] : "";
}

}  // namespace kjobs
