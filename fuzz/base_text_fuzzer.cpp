// The base layer's text readers: QDate::SetDate, QTime::SetTime,
// QString::GetInt and QString::ExtractToken, each on any text. The first
// byte picks the reader; what follows is its text (and, for some, a few
// parameter bytes first).
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "outside/base_services.h"

namespace {

using fuzz::Check;
using fuzz::Shown;
using fuzz::TextOf;

constexpr long kLastSerial = 3652058;  // 9999-12-31

bool IsLeapYear(long year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

long DaysInMonth(long year, long month) {
  static constexpr long kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsRealDate(long year, long month, long day) {
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

// A date that no reader below produces by accident, to see refusals.
QDate Untouched() {
  QDate date;
  date.SetDate(1601, 7, 13);
  return date;
}

// SetDate of a text: "YYYY-MM-DD" exactly, naming a real date, written back
// identically; anything else leaves the date as it was.
void CheckDateText(std::string const& text) {
  QDate date = Untouched();
  int const accepted = date.SetDate(text.c_str());
  std::string const detail = Shown(text) + " gave " + TextOf(date);
  if (!accepted) {
    Check(date == Untouched(), "a refused date text leaves the date", detail);
    return;
  }
  Check(TextOf(date) == text, "an accepted date text is written back identically", detail);
  QDate numeric;
  Check(numeric.SetDate(date.GetYear(), date.GetMonth(), date.GetDay()) == 1 && numeric == date,
        "an accepted date text names a real date", detail);
}

// SetDate of three numbers, then the day and month arithmetic from there.
void CheckDateNumbers(fuzz::Bytes& bytes) {
  long const year = static_cast<std::int16_t>(bytes.U32() & 0xFFFF);
  long const month = static_cast<std::int8_t>(bytes.Byte());
  long const day = static_cast<std::int8_t>(bytes.Byte());
  long const days = static_cast<std::int32_t>(bytes.U32());
  long const months = static_cast<std::int32_t>(bytes.U32());
  std::string const detail = std::to_string(year) + "-" + std::to_string(month) + "-" +
                             std::to_string(day) + " by " + std::to_string(days) + " days, " +
                             std::to_string(months) + " months";

  QDate date = Untouched();
  int const accepted = date.SetDate(year, month, day);
  Check(accepted == (IsRealDate(year, month, day) ? 1 : 0), "SetDate takes exactly real dates",
        detail);
  if (!accepted) {
    Check(date == Untouched(), "a refused date leaves the date", detail);
    return;
  }
  Check(date.GetYear() == year && date.GetMonth() == month && date.GetDay() == day,
        "an accepted date holds its numbers", detail);
  long const serial = date.GetSerialDay();
  QDate fromSerial;
  fromSerial.SetSerialDay(serial);
  Check(serial >= 0 && serial <= kLastSerial && fromSerial == date,
        "a date and its serial day convert both ways", detail);
  Check(date.GetDayOfWeek() == (serial + 1) % 7, "0001-01-01 is a Monday and weeks have 7 days",
        detail);

  // Day steps clamp at both ends of the range.
  QDate stepped = date;
  stepped.IncrementDay(days);
  long wanted = serial + days;
  wanted = wanted < 0 ? 0 : (wanted > kLastSerial ? kLastSerial : wanted);
  Check(stepped.GetSerialDay() == wanted, "IncrementDay moves by whole days",
        detail + " gave " + TextOf(stepped));

  // Month steps keep the day when the month has it, else take its last day.
  QDate moved = date;
  moved.IncrementMonth(months);
  long const index = (year - 1) * 12 + (month - 1) + months;
  std::string const movedDetail = detail + " gave " + TextOf(moved);
  if (index < 0) {
    Check(moved.GetSerialDay() == 0, "a month step before the range stops at its start",
          movedDetail);
  } else if (index > 9999 * 12 - 1) {
    Check(moved.GetSerialDay() == kLastSerial, "a month step past the range stops at its end",
          movedDetail);
  } else {
    long const y = index / 12 + 1;
    long const m = index % 12 + 1;
    long const d = day > DaysInMonth(y, m) ? DaysInMonth(y, m) : day;
    Check(moved.GetYear() == y && moved.GetMonth() == m && moved.GetDay() == d,
          "IncrementMonth moves by calendar months", movedDetail);
  }
}

// SetTime of a text: an accepted time is written in a form that reads back
// to the same time; a refused text leaves the time.
void CheckTimeText(std::string const& text) {
  QTime untouched;
  untouched.SetTime(7, 8, 9, 10);
  QTime time = untouched;
  int const accepted = time.SetTime(QString(text));
  std::string const detail = Shown(text) + " gave " + TextOf(time);
  if (!accepted) {
    Check(time == untouched, "a refused time text leaves the time", detail);
    return;
  }
  std::string const written = TextOf(time);
  QTime reread;
  Check(reread.SetTime(QString(written)) == 1 && reread == time,
        "an accepted time is written in a form that reads back", detail);
  Check(written.find_first_of(" \t") == std::string::npos, "a written time is one word", detail);
  // The text has the written form exactly when the hundredths, if written,
  // are not zero.
  bool const canonical = text.size() == 8 || (text.size() == 11 && text.substr(9) != "00");
  if (canonical) Check(written == text, "a time in the written form is written alike", detail);
}

bool IsCBlankOnly(char c) {
  return c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// GetInt against the C library's strtol and strtoul, which read the same
// syntax, except that GetInt skips only spaces and TABs before the number,
// and refuses what does not fit where they saturate.
void CheckGetInt(std::string const& text, unsigned int radix) {
  QString const string(text);
  std::string const detail = Shown(text) + " in radix " + std::to_string(radix);
  constexpr long kSignedUntouched = 0x5A5A5A5A;
  constexpr unsigned long kUnsignedUntouched = 0xA5A5A5A5ul;
  long signedValue = kSignedUntouched;
  unsigned long unsignedValue = kUnsignedUntouched;
  int const signedAccepted = string.GetInt(&signedValue, radix);
  int const unsignedAccepted = string.GetInt(&unsignedValue, radix);
  if (!signedAccepted) Check(signedValue == kSignedUntouched, "a refused GetInt writes nothing");
  if (!unsignedAccepted) {
    Check(unsignedValue == kUnsignedUntouched, "a refused GetInt writes nothing");
  }
  if (radix < 2 || radix > 36) {
    Check(!signedAccepted && !unsignedAccepted, "GetInt refuses a radix outside 2 to 36", detail);
    return;
  }

  std::size_t const start = text.find_first_not_of(" \t");
  bool const comparable = text.find('\0') == std::string::npos &&
                          (start == std::string::npos || !IsCBlankOnly(text[start]));
  if (comparable) {
    char* end = nullptr;
    errno = 0;
    long const cSigned = std::strtol(text.c_str(), &end, static_cast<int>(radix));
    bool const cSignedTaken = end != text.c_str() && errno == 0;
    Check(signedAccepted == (cSignedTaken ? 1 : 0) && (!cSignedTaken || signedValue == cSigned),
          "GetInt(long*) reads as strtol does",
          detail + ": " + std::to_string(signedValue) + " against " + std::to_string(cSigned));
    errno = 0;
    unsigned long const cUnsigned = std::strtoul(text.c_str(), &end, static_cast<int>(radix));
    bool const cUnsignedTaken = end != text.c_str() && errno == 0;
    Check(unsignedAccepted == (cUnsignedTaken ? 1 : 0) &&
              (!cUnsignedTaken || unsignedValue == cUnsigned),
          "GetInt(unsigned long*) reads as strtoul does",
          detail + ": " + std::to_string(unsignedValue) + " against " + std::to_string(cUnsigned));
  }

  // What LoadInt writes, GetInt reads back, in every radix and width.
  int const width = static_cast<int>(text.size() % 24);
  if (signedAccepted) {
    QString written;
    written.LoadInt(signedValue, width, radix);
    long back = 0;
    Check(written.GetInt(&back, radix) == 1 && back == signedValue,
          "LoadInt(long) writes what GetInt reads", detail + " wrote " + Shown(written.Str()));
  }
  if (unsignedAccepted) {
    QString written;
    written.LoadInt(unsignedValue, width, radix);
    unsigned long back = 0;
    Check(written.GetInt(&back, radix) == 1 && back == unsignedValue,
          "LoadInt(unsigned long) writes what GetInt reads",
          detail + " wrote " + Shown(written.Str()));
  }
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// ExtractToken until nothing is left: every step removes a token and its one
// delimiter from the front, so the text shrinks and the loop ends. Reports
// are made only on failure: the loop runs once per token.
void CheckExtractToken(std::string const& text, std::string const& delimiterSet, bool useNull) {
  char const* const delimiters = useNull ? nullptr : delimiterSet.c_str();
  std::string const set = useNull ? std::string(" \t") : std::string(delimiterSet.c_str());
  QString rest(text);
  std::string before;
  QString token;
  auto fail = [&](char const* property) {
    fuzz::Fail(property, Shown(text) + " split at " + (useNull ? "blanks" : Shown(set)) + " at " +
                             Shown(before) + ": token " + Shown(token.Str()) + ", rest " +
                             Shown(rest.Str()));
  };
  for (std::size_t step = 0;; ++step) {
    if (step > text.size() + 1) fail("ExtractToken ends");
    before = rest.Str();
    token = "untouched";
    if (!rest.ExtractToken(&token, delimiters)) {
      if (token != "untouched") fail("an exhausted text gives no token");
      if (useNull) {
        if (before.find_first_not_of(" \t") != std::string::npos) {
          fail("only blanks count as nothing left");
        }
        if (!rest.IsEmpty()) fail("nothing is left after the blanks");
      } else if (!before.empty() || !rest.IsEmpty()) {
        fail("only the empty text is exhausted");
      }
      return;
    }
    std::string const& t = token.Str();
    std::string const& after = rest.Str();
    if (t.find_first_of(set) != std::string::npos) fail("a token holds no delimiter");
    if (after.size() >= before.size()) fail("every token shortens the text");
    if (useNull) {
      // Blanks, the token, blanks, then the rest, which starts with no blank.
      std::size_t const begin = before.find_first_not_of(" \t");
      std::size_t const end = begin + t.size();
      std::size_t const next = before.find_first_not_of(" \t", end);
      if (t.empty() || before.compare(begin, t.size(), t) != 0 ||
          (end != before.size() && !IsBlank(before[end])) ||
          after.size() != (next == std::string::npos ? 0 : before.size() - next) ||
          (next != std::string::npos && before.compare(next, std::string::npos, after) != 0)) {
        fail("a blank-split token is the first word");
      }
    } else {
      // The token, one delimiter, the rest; or the whole text as the token.
      bool const whole =
          t == before && after.empty() && before.find_first_of(set) == std::string::npos;
      bool const split = before.size() == t.size() + 1 + after.size() &&
                         before.compare(0, t.size(), t) == 0 &&
                         set.find(before[t.size()]) != std::string::npos &&
                         before.compare(t.size() + 1, std::string::npos, after) == 0;
      if (!whole && !split) fail("a token is the text before the first delimiter");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  fuzz::Bytes bytes(data, size);
  std::uint8_t const reader = bytes.Byte();
  switch (reader % 5) {
    case 0:
      CheckDateText(std::string(bytes.Rest().c_str()));  // a character string ends at NUL
      break;
    case 1:
      CheckDateNumbers(bytes);
      break;
    case 2:
      CheckTimeText(bytes.Rest());
      break;
    case 3:
      CheckGetInt(bytes.Rest(), reader / 5 % 40);  // radixes 0 to 39, 2 to 36 the real ones
      break;
    default: {
      bool const useNull = (reader / 5) % 2 == 0;
      std::string const delimiters = bytes.Text(8);
      CheckExtractToken(bytes.Rest(), delimiters, useNull);
      break;
    }
  }
  return 0;
}
