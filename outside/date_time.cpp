// QDate, QTime and QDateTime.
//
// A date converts to and from a serial day number (days since 0001-01-01) in
// constant time with the era-based civil calendar algorithms: a 400-year era
// of the proleptic Gregorian calendar has exactly 146097 days, and counting
// years from March 1 puts the leap day at the end of the counted year. All
// day and month arithmetic goes through those numbers and clamps to the
// range 0001-01-01 .. 9999-12-31. Nothing here allocates or calls the C
// library, except SetToSystemCurrent and the text conversions.
#include <time.h>

#include <cstdint>

#include "outside/base_services.h"

namespace {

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

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of count decimal digits at text, or -1 if any is not a digit.
long Digits(char const* text, int count) {
  long value = 0;
  for (int i = 0; i < count; ++i) {
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

void PutDigits(char* out, long value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// QDate

QDate::QDate() = default;

int QDate::SetDate(long year, long month, long day) {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return 0;
  }
  year_ = static_cast<short>(year);
  month_ = static_cast<signed char>(month);
  day_ = static_cast<signed char>(day);
  return 1;
}

void QDate::SetDate(QDate const& other) {
  *this = other;
}

int QDate::SetDate(char const* text) {
  // Exactly "YYYY-MM-DD": ten characters, the terminator after them.
  if (text == nullptr) return 0;
  for (int i = 0; i < 10; ++i) {
    if (text[i] == '\0') return 0;
  }
  if (text[10] != '\0' || text[4] != '-' || text[7] != '-') return 0;
  long const year = Digits(text, 4);
  long const month = Digits(text + 5, 2);
  long const day = Digits(text + 8, 2);
  if (year < 0 || month < 0 || day < 0) return 0;
  return SetDate(year, month, day);
}

void QDate::GetDate(QString* text) const {
  if (text == nullptr) return;
  char buffer[10];
  PutDigits(buffer, year_, 4);
  buffer[4] = '-';
  PutDigits(buffer + 5, month_, 2);
  buffer[7] = '-';
  PutDigits(buffer + 8, day_, 2);
  *text = QString(buffer, sizeof buffer);
}

void QDate::SetToSystemCurrent() {
  time_t const now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return;
  SetDate(local.tm_year + 1900L, local.tm_mon + 1L, local.tm_mday);
}

void QDate::IncrementDay(long days) {
  // Most steps stay inside the month: no calendar conversion needed.
  if (days >= 1 - day_ && days <= GetDaysInMonth() - day_) {
    day_ = static_cast<signed char>(day_ + days);
    return;
  }
  long const serial = GetSerialDay();
  // Compared before adding, so that no count of days can overflow.
  if (days > kMaxSerial - serial) {
    SetSerialDay(kMaxSerial);
  } else if (days < -serial) {
    SetSerialDay(0);
  } else {
    SetSerialDay(serial + days);
  }
}

void QDate::IncrementMonth(long months) {
  long const index = (year_ - 1L) * 12 + (month_ - 1);  // [0, 119987]
  constexpr long kMaxIndex = (kMaxYear - 1) * 12 + 11;
  if (months > kMaxIndex - index) {
    SetSerialDay(kMaxSerial);
    return;
  }
  if (months < -index) {
    SetSerialDay(0);
    return;
  }
  long const target = index + months;
  long const year = target / 12 + 1;
  long const month = target % 12 + 1;
  int const last = DaysInMonth(year, month);
  year_ = static_cast<short>(year);
  month_ = static_cast<signed char>(month);
  if (day_ > last) day_ = static_cast<signed char>(last);
}

int QDate::GetDayOfWeek() const {
  // 0001-01-01 was a Monday.
  return static_cast<int>((GetSerialDay() + 1) % 7);
}

int QDate::GetDaysInMonth() const {
  return DaysInMonth(year_, month_);
}

int QDate::SetDay(long day) {
  if (day < 1 || day > GetDaysInMonth()) return 0;
  day_ = static_cast<signed char>(day);
  return 1;
}

long QDate::GetSerialDay() const {
  return DaysFromMarchZero(year_, month_, day_) - kSerialOffset;
}

void QDate::SetSerialDay(long serial) {
  if (serial < 0) serial = 0;
  if (serial > kMaxSerial) serial = kMaxSerial;
  Civil const civil = CivilFromSerial(serial);
  year_ = static_cast<short>(civil.year);
  month_ = static_cast<signed char>(civil.month);
  day_ = static_cast<signed char>(civil.day);
}

namespace {
// Orders dates as year, then month, then day.
inline long Key(QDate const& date) {
  return (static_cast<long>(date.GetYear()) << 9) | (date.GetMonth() << 5) | date.GetDay();
}
}  // namespace

int QDate::operator==(QDate const& other) const {
  return Key(*this) == Key(other);
}
int QDate::operator!=(QDate const& other) const {
  return Key(*this) != Key(other);
}
int QDate::operator<(QDate const& other) const {
  return Key(*this) < Key(other);
}
int QDate::operator<=(QDate const& other) const {
  return Key(*this) <= Key(other);
}
int QDate::operator>(QDate const& other) const {
  return Key(*this) > Key(other);
}
int QDate::operator>=(QDate const& other) const {
  return Key(*this) >= Key(other);
}

// ---------------------------------------------------------------------------
// QTime

QTime::QTime() = default;

int QTime::SetTime(long hours, long minutes, long seconds, long hundredths) {
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59 ||
      hundredths < 0 || hundredths > 99) {
    return 0;
  }
  hours_ = static_cast<signed char>(hours);
  minutes_ = static_cast<signed char>(minutes);
  seconds_ = static_cast<signed char>(seconds);
  hundredths_ = static_cast<signed char>(hundredths);
  return 1;
}

int QTime::SetTime(QString const& text) {
  // "H:MM", "HH:MM", "HH:MM:SS" or "HH:MM:SS.cc", nothing before or after.
  char const* p = text.Text();
  std::size_t const length = text.Length();
  long hours;
  long minutes;
  long seconds = 0;
  long hundredths = 0;
  switch (length) {
    case 4:  // H:MM
      if (p[1] != ':') return 0;
      hours = Digits(p, 1);
      minutes = Digits(p + 2, 2);
      break;
    case 5:   // HH:MM
    case 8:   // HH:MM:SS
    case 11:  // HH:MM:SS.cc
      if (p[2] != ':') return 0;
      hours = Digits(p, 2);
      minutes = Digits(p + 3, 2);
      if (length >= 8) {
        if (p[5] != ':') return 0;
        seconds = Digits(p + 6, 2);
      }
      if (length == 11) {
        if (p[8] != '.') return 0;
        hundredths = Digits(p + 9, 2);
      }
      break;
    default:
      return 0;
  }
  if (hours < 0 || minutes < 0 || seconds < 0 || hundredths < 0) return 0;
  return SetTime(hours, minutes, seconds, hundredths);
}

void QTime::GetTime(QString* text) const {
  if (text == nullptr) return;
  char buffer[11];
  PutDigits(buffer, hours_, 2);
  buffer[2] = ':';
  PutDigits(buffer + 3, minutes_, 2);
  buffer[5] = ':';
  PutDigits(buffer + 6, seconds_, 2);
  std::size_t length = 8;
  if (hundredths_ != 0) {
    buffer[8] = '.';
    PutDigits(buffer + 9, hundredths_, 2);
    length = 11;
  }
  *text = QString(buffer, length);
}

long QTime::GetTotalHundredths() const {
  return ((hours_ * 60L + minutes_) * 60 + seconds_) * 100 + hundredths_;
}

int QTime::operator==(QTime const& other) const {
  return GetTotalHundredths() == other.GetTotalHundredths();
}
int QTime::operator!=(QTime const& other) const {
  return GetTotalHundredths() != other.GetTotalHundredths();
}
int QTime::operator<(QTime const& other) const {
  return GetTotalHundredths() < other.GetTotalHundredths();
}
int QTime::operator<=(QTime const& other) const {
  return GetTotalHundredths() <= other.GetTotalHundredths();
}
int QTime::operator>(QTime const& other) const {
  return GetTotalHundredths() > other.GetTotalHundredths();
}
int QTime::operator>=(QTime const& other) const {
  return GetTotalHundredths() >= other.GetTotalHundredths();
}

// ---------------------------------------------------------------------------
// QDateTime

void QDateTime::SetToSystemCurrent() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return;
  struct tm local;
  if (localtime_r(&now.tv_sec, &local) == nullptr) return;
  if (date.SetDate(local.tm_year + 1900L, local.tm_mon + 1L, local.tm_mday) == 0) return;
  // A leap second (tm_sec 60) is shown as the last second of its minute.
  time.SetTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
               now.tv_nsec / 10000000);
}

namespace {
// -1, 0 or 1 as left is before, at or after right.
inline int Compare(QDateTime const& left, QDateTime const& right) {
  if (left.date != right.date) return left.date < right.date ? -1 : 1;
  long const a = left.time.GetTotalHundredths();
  long const b = right.time.GetTotalHundredths();
  return (a > b) - (a < b);
}
}  // namespace

int QDateTime::operator==(QDateTime const& other) const {
  return Compare(*this, other) == 0;
}
int QDateTime::operator!=(QDateTime const& other) const {
  return Compare(*this, other) != 0;
}
int QDateTime::operator<(QDateTime const& other) const {
  return Compare(*this, other) < 0;
}
int QDateTime::operator<=(QDateTime const& other) const {
  return Compare(*this, other) <= 0;
}
int QDateTime::operator>(QDateTime const& other) const {
  return Compare(*this, other) > 0;
}
int QDateTime::operator>=(QDateTime const& other) const {
  return Compare(*this, other) >= 0;
}
