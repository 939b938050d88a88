// The next firing time of a trigger after a reference moment.
//
// Every step is arithmetic on the day of the week and the day of the month,
// with at most one step to the next month: no computation walks day by day.
// A daily, weekly or monthly result is strictly later than the reference for
// every reference moment up to the end of year 9998 (the date range ends in
// 9999, where a step to a later month has nowhere to go).
#include <cstdint>

#include "schedule/event_trigger.h"

namespace {

constexpr std::uint32_t kWeekMask = 0x7F;  // bits 0 (Sunday) to 6 (Saturday)

// Days from weekday `from` to the first weekday at or after it whose bit is
// set in mask (bits 0 to 6, not empty): 0 to 6.
int DaysToSetWeekday(std::uint32_t mask, int from) {
  std::uint32_t const twoWeeks = mask | (mask << 7);  // bit i + 7 mirrors bit i
  return __builtin_ctz(twoWeeks >> from);
}

// The day of month of the nth occurrence of weekday in a month of length
// days whose first day falls on firstWeekday. occurrence is 1 to 4, or 5 for
// the last occurrence (the fifth when the month has one, else the fourth).
int NthWeekdayOfMonth(int firstWeekday, int length, int weekday, int occurrence) {
  int const first = 1 + (weekday - firstWeekday + 7) % 7;  // [1, 7]
  int day = first + 7 * (occurrence - 1);                  // [1, 35]
  if (day > length) day -= 7;                              // only a fifth occurrence can be missing
  return day;
}

int SmallerDay(std::int32_t day, int length) {
  return length > day ? day : length;
}

}  // namespace

int QEventTrigger::CalculateNextFiringTime(QDateTime const* reference) {
  QDateTime now;
  if (reference == nullptr) {
    now.SetToSystemCurrent();
    reference = &now;
  }
  QDateTime const& r = *reference;
  QDateTime f;
  f.time = time_;

  switch (class_) {
    case Once:
      firingTime_.date = onceDate_;
      firingTime_.time = time_;
      valid_ = 1;
      return firingTime_ > r;

    case Daily:
      f.date = r.date;
      if (!(time_ > r.time)) f.date.IncrementDay(1);
      break;

    case Weekly: {
      // Today is a candidate only while its time is still ahead.
      int weekday = r.date.GetDayOfWeek();
      long days = 0;
      if (r.time >= time_) {
        days = 1;
        weekday = (weekday + 1) % 7;
      }
      // With no weekday set the rule fires on the first candidate day.
      std::uint32_t const mask = dayMask_ & kWeekMask;
      if (mask != 0) days += DaysToSetWeekday(mask, weekday);
      f.date = r.date;
      f.date.IncrementDay(days);
      break;
    }

    case Monthly:
      f.date = r.date;
      switch (monthlyForm_) {
        case kMonthlyDayOfMonth:
          if (dayOfMonth_ <= 0) {
            valid_ = 0;
            return 0;
          }
          // A day beyond the month's end fires on its last day.
          f.date.SetDay(SmallerDay(dayOfMonth_, f.date.GetDaysInMonth()));
          if (f <= r) {
            f.date.IncrementMonth(1);
            f.date.SetDay(SmallerDay(dayOfMonth_, f.date.GetDaysInMonth()));
          }
          break;

        case kMonthlyNthWeekday: {
          std::uint32_t const mask = dayMask_ & kWeekMask;
          if (mask == 0) {
            valid_ = 0;
            return 0;
          }
          int const weekday = __builtin_ctz(mask);  // the lowest day set
          // Ordinal 0 counts as the first occurrence, above 5 as the last.
          int const occurrence =
              weekOrdinal_ == 0 ? 1 : (weekOrdinal_ > 5 ? 5 : static_cast<int>(weekOrdinal_));
          int length = f.date.GetDaysInMonth();
          // Weekday of the 1st, from the reference day's: day - 1 is [0, 30].
          int firstWeekday = (r.date.GetDayOfWeek() + 35 - (r.date.GetDay() - 1)) % 7;
          f.date.SetDay(NthWeekdayOfMonth(firstWeekday, length, weekday, occurrence));
          if (f <= r) {
            firstWeekday = (firstWeekday + length) % 7;  // the 1st of the next month
            f.date.SetDay(1);
            f.date.IncrementMonth(1);
            length = f.date.GetDaysInMonth();
            f.date.SetDay(NthWeekdayOfMonth(firstWeekday, length, weekday, occurrence));
          }
          break;
        }

        case kMonthlyLastDay:
          f.date.SetDay(f.date.GetDaysInMonth());
          if (f <= r) {
            f.date.IncrementMonth(1);
            f.date.SetDay(f.date.GetDaysInMonth());
          }
          break;

        default:  // no day of the month, weekday or last day given: nothing to fire on
          valid_ = 0;
          return 0;
      }
      break;

    default:
      valid_ = 0;
      return 0;
  }
  firingTime_ = f;
  valid_ = 1;
  return 1;
}
