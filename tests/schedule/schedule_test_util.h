// Small builders of dates, times and moments for the schedule tests.
#ifndef KJOBS_TESTS_SCHEDULE_SCHEDULE_TEST_UTIL_H_
#define KJOBS_TESTS_SCHEDULE_SCHEDULE_TEST_UTIL_H_

#include <ostream>
#include <string>

#include "outside/base_services.h"

// The arguments run from the largest unit down, so Day(2024, 3, 5) is 5 March 2024.
inline QDate Day(long year, long month, long day) {
  QDate date;
  date.SetDate(year, month, day);
  return date;
}

// Seconds and hundredths may be left out, so Time(10, 0) is 10:00:00 exactly.
inline QTime Time(long hours, long minutes, long seconds = 0, long hundredths = 0) {
  QTime time;
  time.SetTime(hours, minutes, seconds, hundredths);
  return time;
}

inline QDateTime At(QDate const& date, QTime const& time) {
  QDateTime moment;
  moment.date = date;
  moment.time = time;
  return moment;
}

// Takes plain numbers where the overload above takes a ready date and time: At(2024, 3, 5, 12, 0)
// is noon on 5 March 2024.
inline QDateTime At(long year, long month, long day, long hours, long minutes, long seconds = 0,
                    long hundredths = 0) {
  return At(Day(year, month, day), Time(hours, minutes, seconds, hundredths));
}

inline std::string TextOf(QTime const& time) {
  QString text;
  time.GetTime(&text);
  return text.Str();
}

inline std::string TextOf(QDate const& date) {
  QString text;
  date.GetDate(&text);
  return text.Str();
}

inline std::string TextOf(QDateTime const& moment) {
  return TextOf(moment.date) + " " + TextOf(moment.time);
}

// Readable moments in assertion messages.
inline void PrintTo(QDateTime const& moment, std::ostream* out) {
  *out << TextOf(moment);
}
// GoogleTest finds PrintTo by argument-dependent lookup, so an overload has to stay in the
// namespace of the type it prints; elsewhere a failure would show raw bytes.
inline void PrintTo(QDate const& date, std::ostream* out) {
  *out << TextOf(date);
}
inline void PrintTo(QTime const& time, std::ostream* out) {
  *out << TextOf(time);
}

#endif  // KJOBS_TESTS_SCHEDULE_SCHEDULE_TEST_UTIL_H_
