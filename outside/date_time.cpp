// QDate, QTime and QDateTime.
//
// A date converts to and from a serial day number (days since 0001-01-01) in
// constant time with the era-based civil calendar algorithms: a 400-year era
// of the proleptic Gregorian calendar has exactly 146097 days, and counting
// years from March 1 puts the leap day at the end of the counted year. All
// day and month arithmetic goes through those numbers and clamps to the
// range 0001-01-01 .. 9999-12-31. Nothing here allocates or calls the C
// library, except SetToSystemCurrent (which keeps the local offset of the
// current hour, see below) and the text conversions.
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "outside/base_services.h"
#include "outside/date_time_internal.h"

namespace {

using kjobs::Civil;
using kjobs::CivilFromSerial;
using kjobs::DaysFromMarchZero;
using kjobs::DaysInMonth;
using kjobs::kMaxSerial;
using kjobs::kMaxYear;
using kjobs::kMinYear;
using kjobs::kSerialOffset;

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
  QDateTime now;
  now.SetToSystemCurrent();
  *this = now.date;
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

// ---------------------------------------------------------------------------
// The local time of the machine.
//
// The C library's conversion takes a lock and searches the zone's
// transitions at every call, which costs more than the clock read itself.
// The offset from UTC changes only at a transition, so one conversion serves
// a whole window of seconds in which the offset is the same at both ends (no
// zone has two transitions within kWindowSeconds). A tzset() that loads
// another zone changes the C library's tzname or timezone, which ends the
// window at once; so does leaving it. The window is shared by all threads
// behind a sequence lock: readers never wait, and a thread that finds the
// writer busy converts on its own.

namespace {

constexpr long long kWindowSeconds = 3600;
constexpr long long kSecondsPerDay = 86400;
constexpr long kSerialOfEpoch = kjobs::SerialFromCivil(1970, 1, 1);

struct OffsetWindow {
  std::atomic<std::uint32_t> sequence{0};  // odd while being written
  std::atomic<long long> start{0};         // [start, end) in seconds since the epoch
  std::atomic<long long> end{0};
  std::atomic<long long> offset{0};  // local minus UTC, seconds
  std::atomic<char const*> standardName{nullptr};
  std::atomic<char const*> summerName{nullptr};
  std::atomic<long> standardOffset{0};
  std::mutex writer;
};

OffsetWindow window;

// The offset of seconds when the window holds it.
bool OffsetFromWindow(long long seconds, long long* offset) {
  std::uint32_t const before = window.sequence.load(std::memory_order_acquire);
  if ((before & 1) != 0) return false;
  long long const start = window.start.load(std::memory_order_relaxed);
  long long const end = window.end.load(std::memory_order_relaxed);
  long long const found = window.offset.load(std::memory_order_relaxed);
  char const* const standardName = window.standardName.load(std::memory_order_relaxed);
  char const* const summerName = window.summerName.load(std::memory_order_relaxed);
  long const standardOffset = window.standardOffset.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (window.sequence.load(std::memory_order_relaxed) != before) return false;
  if (seconds < start || seconds >= end) return false;
  if (tzname[0] != standardName || tzname[1] != summerName || timezone != standardOffset) {
    return false;
  }
  *offset = found;
  return true;
}

// The offset of seconds from the C library, kept as the window from seconds
// on when the offset at its end is the same.
bool OffsetFromLibrary(long long seconds, long long* offset) {
  time_t const at = static_cast<time_t>(seconds);
  struct tm local;
  if (localtime_r(&at, &local) == nullptr) return false;
  *offset = local.tm_gmtoff;
  time_t const last = static_cast<time_t>(seconds + kWindowSeconds - 1);
  struct tm atLast;
  if (localtime_r(&last, &atLast) == nullptr || atLast.tm_gmtoff != local.tm_gmtoff) return true;
  std::unique_lock<std::mutex> lock(window.writer, std::try_to_lock);
  if (!lock.owns_lock()) return true;
  std::uint32_t const sequence = window.sequence.load(std::memory_order_relaxed);
  window.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  window.start.store(seconds, std::memory_order_relaxed);
  window.end.store(seconds + kWindowSeconds, std::memory_order_relaxed);
  window.offset.store(local.tm_gmtoff, std::memory_order_relaxed);
  // Read after the conversions, which load the zone on first use.
  window.standardName.store(tzname[0], std::memory_order_relaxed);
  window.summerName.store(tzname[1], std::memory_order_relaxed);
  window.standardOffset.store(timezone, std::memory_order_relaxed);
  window.sequence.store(sequence + 2, std::memory_order_release);
  return true;
}

}  // namespace

bool kjobs::LocalDateTime(long long seconds, long hundredths, QDateTime* out) {
  long long offset;
  if (!OffsetFromWindow(seconds, &offset) && !OffsetFromLibrary(seconds, &offset)) return false;
  long long const local = seconds + offset;
  long long days = local / kSecondsPerDay;
  long long secondOfDay = local % kSecondsPerDay;
  if (secondOfDay < 0) {  // before 1970: division rounds toward zero
    secondOfDay += kSecondsPerDay;
    --days;
  }
  long long const serial = days + kSerialOfEpoch;
  if (serial < 0 || serial > kMaxSerial) return false;
  Civil const civil = CivilFromSerial(static_cast<long>(serial));
  kjobs::DateAccess::Set(&out->date, civil.year, civil.month, civil.day);
  long const second = static_cast<long>(secondOfDay);
  out->time.SetTime(second / 3600, second / 60 % 60, second % 60, hundredths);
  return true;
}

void QDateTime::SetToSystemCurrent() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return;
  kjobs::LocalDateTime(now.tv_sec, now.tv_nsec / 10000000, this);  // unchanged when refused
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
