// Civil calendar arithmetic shared by the date classes and the firing-time
// computation, all inline so that a caller inside the library pays no call
// for a step that is a few instructions:
//   - leap years, month lengths and the serial day of a date (days since
//     0001-01-01) and back, by the era-based civil algorithms;
//   - the weekday of a serial day;
//   - DateAccess, through which the library writes a QDate it has already
//     checked, without the exported setter's checks;
//   - the local date and time of a moment of the system clock.
// A 400-year era of the proleptic Gregorian calendar has exactly 146097
// days, and counting years from March 1 puts the leap day at the end of the
// counted year. Never installed.
#ifndef KJOBS_OUTSIDE_DATE_TIME_INTERNAL_H_
#define KJOBS_OUTSIDE_DATE_TIME_INTERNAL_H_

#include <cstdint>

#include "outside/base_services.h"

namespace kjobs {

constexpr long kMinYear = 1;
constexpr long kMaxYear = 9999;

constexpr bool IsLeapYear(long year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int DaysInMonth(long year, long month) {
  constexpr signed char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 0000-03-01 (proleptic) to year-month-day, for a valid date.
// Every intermediate is non-negative and below 2^22, so the arithmetic is
// done unsigned in 32 bits, where division by a constant is a multiply.
constexpr long DaysFromMarchZero(long year, long month, long day) {
  using U = std::uint32_t;
  U const m = static_cast<U>(month);
  U const y = static_cast<U>(year) - (m <= 2);                                      // [0, 9999]
  U const era = y / 400;                                                            // [0, 24]
  U const yoe = y - era * 400;                                                      // [0, 399]
  U const doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<U>(day) - 1;  // [0, 365]
  U const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                              // [0, 146096]
  return static_cast<long>(era * 146097 + doe);
}

constexpr long kSerialOffset = DaysFromMarchZero(1, 1, 1);  // 306
constexpr long kMaxSerial = DaysFromMarchZero(kMaxYear, 12, 31) - kSerialOffset;

constexpr long SerialFromCivil(long year, long month, long day) {
  return DaysFromMarchZero(year, month, day) - kSerialOffset;
}

// 0 Sunday to 6 Saturday; 0001-01-01 was a Monday.
constexpr int WeekdayOfSerial(long serial) {
  return static_cast<int>((serial + 1) % 7);
}

struct Civil {
  long year, month, day;
};

// The date of a serial day in [0, kMaxSerial].
constexpr Civil CivilFromSerial(long serial) {
  using U = std::uint32_t;
  U const z = static_cast<U>(serial + kSerialOffset);                   // [306, 3652364]
  U const era = z / 146097;                                             // [0, 24]
  U const doe = z - era * 146097;                                       // [0, 146096]
  U const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  U const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  U const mp = (5 * doy + 2) / 153;                                     // [0, 11]
  U const day = doy - (153 * mp + 2) / 5 + 1;                           // [1, 31]
  U const month = mp < 10 ? mp + 3 : mp - 9;                            // [1, 12]
  return Civil{static_cast<long>(yoe + era * 400 + (month <= 2)), static_cast<long>(month),
               static_cast<long>(day)};
}

static_assert(kSerialOffset == 306, "0001-01-01 lies 306 days after 0000-03-01");
static_assert(kMaxSerial == 3652058, "9999-12-31 is day 3652058");
static_assert(CivilFromSerial(kMaxSerial).year == 9999 && CivilFromSerial(kMaxSerial).day == 31,
              "the conversions are inverse at the end of the range");

// Writes the fields of a QDate. The caller guarantees a real date in range.
struct DateAccess {
  static void Set(QDate* date, long year, long month, long day) {
    date->year_ = static_cast<short>(year);
    date->month_ = static_cast<signed char>(month);
    date->day_ = static_cast<signed char>(day);
  }
};

// A number that orders times of day as the time class does, from the inline
// getters: hours, minutes, seconds and hundredths a byte each.
inline std::uint32_t TimeKey(QTime const& time) {
  return static_cast<std::uint32_t>(time.GetHours()) << 24 |
         static_cast<std::uint32_t>(time.GetMinutes()) << 16 |
         static_cast<std::uint32_t>(time.GetSeconds()) << 8 |
         static_cast<std::uint32_t>(time.GetHundredths());
}

// Sets *out to the local date and time of seconds since the epoch (and
// hundredths, 0 to 99), as the C library's local time conversion gives it.
// False, with *out unchanged, when the conversion fails or the date is out
// of range.
bool LocalDateTime(long long seconds, long hundredths, QDateTime* out);

}  // namespace kjobs

#endif  // KJOBS_OUTSIDE_DATE_TIME_INTERNAL_H_
