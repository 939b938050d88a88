// The next firing time of a trigger after a reference moment.
//
// Every step is arithmetic on the day of the week and the day of the month,
// with at most one step to the next month: no computation walks day by day.
// A daily, weekly or monthly result is strictly later than the reference for
// every reference moment up to the end of year 9998 (the date range ends in
// 9999, where a step to a later month has nowhere to go).
#include <cstdint>

#include "schedule/event_trigger.h"

#include "outside/date_time_internal.h"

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

long SmallerDay(std::int32_t day, long length) {
  return length > day ? day : length;
}

// The month after year-month. December 9999 has none: it stays.
void StepMonth(long* year, long* month) {
  if (*month < 12) {
    ++*month;
  } else if (*year < kjobs::kMaxYear) {
    ++*year;
    *month = 1;
  }
}

// Moves date days ahead, at most to 9999-12-31. A step that stays inside the
// month needs no calendar conversion.
void StepDays(kjobs::Civil* date, long days) {
  if (date->day + days <= kjobs::DaysInMonth(date->year, date->month)) {
    date->day += days;
    return;
  }
  long const target = kjobs::SerialFromCivil(date->year, date->month, date->day) + days;
  *date = kjobs::CivilFromSerial(target < kjobs::kMaxSerial ? target : kjobs::kMaxSerial);
}

}  // namespace

// Works on the date as plain numbers and writes the result once: every step
// is a few instructions, which calls into the date class would outweigh.
int QEventTrigger::CalculateNextFiringTime(QDateTime const* reference) {
  if (reference == nullptr) {
    QDateTime now;  // made here only: its constructors are calls
    now.SetToSystemCurrent();
    return CalculateNextFiringTime(&now);
  }
  QDateTime const& r = *reference;
  std::uint32_t const referenceTime = kjobs::TimeKey(r.time);
  std::uint32_t const ruleTime = kjobs::TimeKey(time_);
  // Whether the rule's time of day is no longer ahead on the reference day.
  bool const todayPassed = referenceTime >= ruleTime;
  kjobs::Civil f{r.date.GetYear(), r.date.GetMonth(), r.date.GetDay()};

  switch (class_) {
    case Once: {
      firingTime_.date = onceDate_;
      firingTime_.time = time_;
      valid_ = 1;
      kjobs::Civil const once{onceDate_.GetYear(), onceDate_.GetMonth(), onceDate_.GetDay()};
      long const onceDay = kjobs::SerialFromCivil(once.year, once.month, once.day);
      long const referenceDay = kjobs::SerialFromCivil(f.year, f.month, f.day);
      return onceDay > referenceDay || (onceDay == referenceDay && !todayPassed);
    }

    case Daily:
      if (todayPassed) StepDays(&f, 1);
      break;

    case Weekly: {
      // Today is a candidate only while its time is still ahead.
      long const serial = kjobs::SerialFromCivil(f.year, f.month, f.day);
      int weekday = kjobs::WeekdayOfSerial(serial);
      long days = 0;
      if (todayPassed) {
        days = 1;
        weekday = (weekday + 1) % 7;
      }
      // With no weekday set the rule fires on the first candidate day.
      std::uint32_t const mask = dayMask_ & kWeekMask;
      if (mask != 0) days += DaysToSetWeekday(mask, weekday);
      if (days != 0) StepDays(&f, days);
      break;
    }

    case Monthly: {
      long const referenceDay = f.day;
      // Whether day of the reference month is at or before the reference.
      auto notAhead = [&](long day) {
        return day < referenceDay || (day == referenceDay && todayPassed);
      };
      switch (monthlyForm_) {
        case kMonthlyDayOfMonth:
          if (dayOfMonth_ <= 0) {
            valid_ = 0;
            return 0;
          }
          // A day beyond the month's end fires on its last day.
          f.day = SmallerDay(dayOfMonth_, kjobs::DaysInMonth(f.year, f.month));
          if (notAhead(f.day)) {
            StepMonth(&f.year, &f.month);
            f.day = SmallerDay(dayOfMonth_, kjobs::DaysInMonth(f.year, f.month));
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
          int length = kjobs::DaysInMonth(f.year, f.month);
          int firstWeekday = kjobs::WeekdayOfSerial(kjobs::SerialFromCivil(f.year, f.month, 1));
          f.day = NthWeekdayOfMonth(firstWeekday, length, weekday, occurrence);
          if (notAhead(f.day)) {
            firstWeekday = (firstWeekday + length) % 7;  // the 1st of the next month
            StepMonth(&f.year, &f.month);
            length = kjobs::DaysInMonth(f.year, f.month);
            f.day = NthWeekdayOfMonth(firstWeekday, length, weekday, occurrence);
          }
          break;
        }

        case kMonthlyLastDay:
          f.day = kjobs::DaysInMonth(f.year, f.month);
          if (notAhead(f.day)) {
            StepMonth(&f.year, &f.month);
            f.day = kjobs::DaysInMonth(f.year, f.month);
          }
          break;

        default:  // no day of the month, weekday or last day given: nothing to fire on
          valid_ = 0;
          return 0;
      }
      break;
    }

    default:
      valid_ = 0;
      return 0;
  }
  kjobs::DateAccess::Set(&firingTime_.date, f.year, f.month, f.day);
  firingTime_.time = time_;
  valid_ = 1;
  return 1;
}
