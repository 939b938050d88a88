/*
 * Tests the date, time and combined classes against independent sources: a calendar that counts
 * whole years and months, tables of accepted and refused texts, and the C library's local time.
 * Dates are compared through serial days, where day 0 is 0001-01-01 and the last is 9999-12-31.
 * Setters that refuse their input must leave the old value, while increments beyond either end
 * stop there. The local-time tests change TZ for the whole process through ZoneForTest, which
 * restores it, and compare both sides as text of the same form.
 */
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "outside/base_services.h"
#include "outside/date_time_internal.h"

namespace {

// An independent calendar: day numbers by counting whole years and months,
// with the leap rule spelled out, no shared code with the library.
class BruteCalendar {
 public:
  // Entry y holds the serial day of January 1 of year y, so entry 2 is 365. The loop for year 9999
  // also adds entry 10000, the first day past the calendar, which Last needs.
  BruteCalendar() {
    yearStart_.push_back(0);  // index 0 unused; year 1 starts at day 0
    yearStart_.push_back(0);
    for (long year = 1; year <= 9999; ++year) {
      yearStart_.push_back(yearStart_.back() + (Leap(year) ? 366 : 365));
    }
  }
  // The order of the tests matters: 2000 is caught by the 400 rule before the 100 rule could
  // refuse it, 1900 stops at the 100 rule, and 2024 reaches the last line.
  static bool Leap(long year) {
    if (year % 400 == 0) return true;
    if (year % 100 == 0) return false;
    return year % 4 == 0;
  }
  // Expects a month from 1 to 12; other numbers fall through to 31.
  static int MonthLength(long year, long month) {
    if (month == 2) return Leap(year) ? 29 : 28;
    if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
    return 31;
  }
  // Expects a valid date from year 1 to 9999. For 0001-03-01 it adds 0 + 31 + 28 and then day - 1
  // = 0, which gives 59.
  long Serial(long year, long month, long day) const {
    long serial = yearStart_[static_cast<std::size_t>(year)];
    for (long m = 1; m < month; ++m) serial += MonthLength(year, m);
    return serial + day - 1;
  }
  // The inverse of Serial, for serials from 0 to Last(). It finds the year by walking the table
  // and then takes off whole months: 59 in year 1 loses 31 and 28, leaving 0, which is March 1.
  void Civil(long serial, long* year, long* month, long* day) const {
    long y = 1;
    while (y < 9999 && yearStart_[static_cast<std::size_t>(y + 1)] <= serial) ++y;
    long rest = serial - yearStart_[static_cast<std::size_t>(y)];
    long m = 1;
    while (rest >= MonthLength(y, m)) rest -= MonthLength(y, m++);
    *year = y;
    *month = m;
    *day = rest + 1;
  }
  // The table's final entry is the first day after 9999-12-31, hence the - 1.
  long Last() const { return yearStart_.back() - 1; }

 private:
  std::vector<long> yearStart_;
};

// Built on the first call and shared afterwards, so the table is filled once.
BruteCalendar const& Calendar() {
  static BruteCalendar const calendar;
  return calendar;
}

QDate MakeDate(long year, long month, long day) {
  QDate date;
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_EQ(date.SetDate(year, month, day), 1) << year << '-' << month << '-' << day;
  return date;
}

std::string Text(QDate const& date) {
  QString text;
  date.GetDate(&text);
  return text.Str();
}

std::string Text(QTime const& time) {
  QString text;
  time.GetTime(&text);
  return text.Str();
}

TEST(QDateTest, ArithmeticAgreesWithCountingDays) {
  BruteCalendar const& calendar = Calendar();
  // A fixed seed repeats the same days on each run with the same library, so a failure can be
  // reproduced.
  std::mt19937_64 random(20240229);
  std::uniform_int_distribution<long> anyDay(0, calendar.Last());
  // A step of 800000 days is about 2190 years, so many of the long steps run past an end of the
  // calendar and test the clamping too.
  std::uniform_int_distribution<long> step(-800000, 800000);
  std::uniform_int_distribution<long> shortStep(-40, 40);
  // A Monday, to count weekdays from.
  long const monday = calendar.Serial(2024, 1, 1);
  std::vector<long> serials;
  // Chosen around the leap rule and the ends of the calendar: for each year the days on both sides
  // of a possible February 29, and the last day of the year.
  for (long year : {1L, 4L, 100L, 1600L, 1900L, 2000L, 2024L, 2100L, 9999L}) {
    serials.push_back(calendar.Serial(year, 2, 28));
    serials.push_back(calendar.Serial(year, 3, 1));
    serials.push_back(calendar.Serial(year, 12, 31));
  }
  for (int i = 0; i < 20000; ++i) serials.push_back(anyDay(random));

  for (long serial : serials) {
    long year, month, day;
    calendar.Civil(serial, &year, &month, &day);
    QDate date = MakeDate(year, month, day);
    // Fatal, because the remaining checks for this day build on the serial being right.
    ASSERT_EQ(date.GetSerialDay(), serial) << Text(date);
    EXPECT_EQ(date.GetDaysInMonth(), BruteCalendar::MonthLength(year, month)) << Text(date);
    // Sunday is 0. The inner + 7 makes the remainder positive for days before the Monday: a
    // difference of 0 gives 8 % 7 = 1, and a difference of -1 gives 7 % 7 = 0.
    EXPECT_EQ(date.GetDayOfWeek(), static_cast<int>(((serial - monday) % 7 + 7 + 1) % 7))
        << Text(date);

    QDate fromSerial;
    fromSerial.SetSerialDay(serial);
    EXPECT_TRUE(fromSerial == date) << Text(fromSerial) << " vs " << Text(date);

    // A long step and a short one, which mostly stays inside the month.
    for (long const days : {step(random), shortStep(random)}) {
      // IncrementDay stops at the ends of the calendar, so the expected day is limited in the same
      // way.
      long const target = std::min(std::max(serial + days, 0L), calendar.Last());
      calendar.Civil(target, &year, &month, &day);
      QDate moved = MakeDate(year, month, day);
      QDate stepped = date;
      stepped.IncrementDay(days);
      EXPECT_EQ(Text(stepped), Text(moved)) << serial << " + " << days;
    }
  }
}

TEST(QDateTest, LeapYears) {
  struct Case {
    long year;
    int februaryDays;
  } const cases[] = {{1600, 29}, {1700, 28}, {1900, 28}, {2000, 29}, {2023, 28},
                     {2024, 29}, {2100, 28}, {2400, 29}, {1, 28},    {4, 29}};
  for (Case const& c : cases) {
    EXPECT_EQ(MakeDate(c.year, 2, 1).GetDaysInMonth(), c.februaryDays) << c.year;
    QDate date;
    // February 29 is accepted exactly in the years whose February has 29 days, so the length and
    // the validity check have to agree.
    EXPECT_EQ(date.SetDate(c.year, 2, 29), c.februaryDays == 29 ? 1 : 0) << c.year;
  }
}

TEST(QDateTest, SetDateRefusesWhatIsNoDate) {
  struct Case {
    long year, month, day;
  } const cases[] = {{0, 1, 1},     {10000, 1, 1}, {2024, 0, 1}, {2024, 13, 1},   {2024, 1, 0},
                     {2024, 1, 32}, {2024, 4, 31}, {-1, 1, 1},   {LONG_MAX, 1, 1}};
  for (Case const& c : cases) {
    // A known date beforehand shows that a refused SetDate changes none of its parts.
    QDate date = MakeDate(2020, 6, 15);
    EXPECT_EQ(date.SetDate(c.year, c.month, c.day), 0) << c.year << '-' << c.month << '-' << c.day;
    EXPECT_EQ(Text(date), "2020-06-15");
  }
}

TEST(QDateTest, TextForm) {
  struct Case {
    char const* text;
    int accepted;
  } const cases[] = {
      {"2024-02-29", 1},   {"0001-01-01", 1},  {"9999-12-31", 1},
      {"1900-02-28", 1},   {"2023-02-29", 0},  {"1900-02-29", 0},
      {"0000-01-01", 0},   {"2024-13-01", 0},  {"2024-00-10", 0},
      {"2024-01-00", 0},   {"2024-04-31", 0},  {"2024-1-01", 0},
      {"24-01-01", 0},     {" 2024-01-01", 0}, {"2024-01-01 ", 0},
      {"2024/01/01", 0},   {"2024-01-01x", 0}, {"+024-01-01", 0},
      {"2024-0a-01", 0},   {"10000-01-01", 0}, {"", 0},
      {"2024-01-01\t", 0}, {"2024-01", 0},
  };
  // The accepted form is four, two and two digits with hyphens and nothing around them.
  // "+024-01-01" has the right length but a sign in place of a digit. An accepted text comes back
  // unchanged, leading zeros included.
  for (Case const& c : cases) {
    QDate date = MakeDate(2020, 6, 15);
    EXPECT_EQ(date.SetDate(c.text), c.accepted) << c.text;
    EXPECT_EQ(Text(date), c.accepted ? std::string(c.text) : std::string("2020-06-15")) << c.text;
  }
  QDate date = MakeDate(2020, 6, 15);
  // The cast selects the text form of SetDate; a null text is refused like a malformed one.
  EXPECT_EQ(date.SetDate(static_cast<char const*>(nullptr)), 0);
  EXPECT_EQ(Text(QDate()), "0001-01-01");
  EXPECT_EQ(Text(MakeDate(12, 3, 4)), "0012-03-04");
}

TEST(QDateTest, IncrementMonthKeepsOrClampsTheDay) {
  struct Case {
    char const* from;
    long months;
    char const* to;
  } const cases[] = {
      {"2024-01-31", 1, "2024-02-29"},        {"2023-01-31", 1, "2023-02-28"},
      {"2024-01-31", 2, "2024-03-31"},        {"2024-03-31", -1, "2024-02-29"},
      {"2024-05-31", 1, "2024-06-30"},        {"2024-12-31", 1, "2025-01-31"},
      {"2024-01-15", -1, "2023-12-15"},       {"2024-01-15", -13, "2022-12-15"},
      {"2024-01-15", 0, "2024-01-15"},        {"2000-02-29", 12, "2001-02-28"},
      {"2000-02-29", 48, "2004-02-29"},       {"9999-11-30", 1, "9999-12-30"},
      {"9999-12-15", 1, "9999-12-31"},        {"0001-01-15", -1, "0001-01-01"},
      {"2024-06-15", LONG_MAX, "9999-12-31"}, {"2024-06-15", LONG_MIN, "0001-01-01"},
  };
  // The day is cut to the target month's length only once, at the end: January 31 plus two months
  // is March 31, not the 29th that stepping through February would leave. Past an end of the
  // calendar the result is the very first or last day, so 9999-12-15 plus one month gives December
  // 31, not the 15th.
  for (Case const& c : cases) {
    QDate date;
    ASSERT_EQ(date.SetDate(c.from), 1) << c.from;
    date.IncrementMonth(c.months);
    EXPECT_EQ(Text(date), c.to) << c.from << " + " << c.months;
  }
}

TEST(QDateTest, IncrementDayClampsAtTheEnds) {
  struct Case {
    char const* from;
    long days;
    char const* to;
  } const cases[] = {
      {"9999-12-31", 1, "9999-12-31"},        {"0001-01-01", -1, "0001-01-01"},
      {"2024-06-15", LONG_MAX, "9999-12-31"}, {"2024-06-15", LONG_MIN, "0001-01-01"},
      {"9999-12-30", 1, "9999-12-31"},        {"0001-01-02", -1, "0001-01-01"},
  };
  // LONG_MAX and LONG_MIN have to be limited before they are added to the serial day, since that
  // sum would overflow a long.
  for (Case const& c : cases) {
    QDate date;
    ASSERT_EQ(date.SetDate(c.from), 1) << c.from;
    date.IncrementDay(c.days);
    EXPECT_EQ(Text(date), c.to) << c.from << " + " << c.days;
  }
  QDate clamped;
  clamped.SetSerialDay(-5);
  EXPECT_EQ(Text(clamped), "0001-01-01");
  clamped.SetSerialDay(LONG_MAX);
  EXPECT_EQ(Text(clamped), "9999-12-31");
}

TEST(QDateTest, SetDayAndOrder) {
  QDate date = MakeDate(2023, 2, 10);
  // The limit comes from the date's own month: February 2023 has 28 days, so 29 is refused here
  // and 28 accepted.
  EXPECT_EQ(date.SetDay(29), 0);
  EXPECT_EQ(date.SetDay(0), 0);
  EXPECT_EQ(Text(date), "2023-02-10");
  EXPECT_EQ(date.SetDay(28), 1);
  EXPECT_EQ(Text(date), "2023-02-28");

  // The earlier date has the larger month and day, so a comparison that did not start with the
  // year would order them the wrong way.
  QDate const early = MakeDate(2023, 12, 31);
  QDate const late = MakeDate(2024, 1, 1);
  EXPECT_TRUE(early < late && early <= late && late > early && late >= early && early != late);
  EXPECT_FALSE(early > late || early >= late || early == late);
  QDate copy;
  copy.SetDate(late);
  EXPECT_TRUE(copy == late && copy <= late && copy >= late);
}

TEST(QTimeTest, TextForms) {
  struct Case {
    char const* text;
    char const* stored;  // null: refused
  } const cases[] = {
      {"0:00", "00:00:00"},
      {"9:05", "09:05:00"},
      {"09:05", "09:05:00"},
      {"23:59", "23:59:00"},
      {"23:59:59", "23:59:59"},
      {"12:34:56.78", "12:34:56.78"},
      {"12:34:56.00", "12:34:56"},
      {"00:00:00.01", "00:00:00.01"},
      {"24:00", nullptr},
      {"12:60", nullptr},
      {"12:00:60", nullptr},
      {"1:5", nullptr},
      {"12:5", nullptr},
      {"123:00", nullptr},
      {"12:00:0", nullptr},
      {"12:00:00.1", nullptr},
      {"12:00:00.123", nullptr},
      {"12-00", nullptr},
      {"", nullptr},
      {" 1:00", nullptr},
      {"1:00 ", nullptr},
      {"09:05:00.", nullptr},
      {"+1:00", nullptr},
      {"1:00:00", nullptr},
      {"12:00.00", nullptr},
      {"ab:cd", nullptr},
      {"12:00:00:00", nullptr},
  };
  // A one-digit hour is accepted only without seconds: "9:05" passes, "1:00:00" does not.
  // Hundredths need exactly two digits and the seconds before them. They are left out of the text
  // when zero, so "12:34:56.00" comes back as "12:34:56".
  for (Case const& c : cases) {
    QTime time;
    // A time with four different parts, so that a refused text which overwrote even one of them
    // would show.
    ASSERT_EQ(time.SetTime(7, 8, 9, 10), 1);
    EXPECT_EQ(time.SetTime(QString(c.text)), c.stored != nullptr ? 1 : 0) << c.text;
    EXPECT_EQ(Text(time), c.stored != nullptr ? c.stored : "07:08:09.10") << c.text;
  }
}

TEST(QTimeTest, FieldsAndOrder) {
  QTime time;
  EXPECT_EQ(Text(time), "00:00:00");
  struct Case {
    long h, m, s, cc;
  } const refused[] = {{-1, 0, 0, 0}, {24, 0, 0, 0},  {0, 60, 0, 0},
                       {0, 0, 60, 0}, {0, 0, 0, 100}, {0, 0, 0, -1}};
  // Each row breaks one limit by a single step and leaves the other parts valid.
  for (Case const& c : refused) {
    EXPECT_EQ(time.SetTime(c.h, c.m, c.s, c.cc), 0);
    EXPECT_EQ(Text(time), "00:00:00");
  }
  ASSERT_EQ(time.SetTime(23, 59, 59, 99), 1);
  // The last hundredth of the day: 86399 seconds * 100 + 99, one less than the 8640000 in a day.
  EXPECT_EQ(time.GetTotalHundredths(), 8639999);
  QTime earlier;
  ASSERT_EQ(earlier.SetTime(23, 59, 59, 98), 1);
  EXPECT_TRUE(earlier < time && earlier <= time && time > earlier && time >= earlier);
  EXPECT_TRUE(earlier != time && !(earlier == time));
}

TEST(QDateTimeTest, OrderedByDateThenTime) {
  auto moment = [](char const* date, char const* time) {
    QDateTime value;
    EXPECT_EQ(value.date.SetDate(date), 1);
    EXPECT_EQ(value.time.SetTime(QString(time)), 1);
    return value;
  };
  // The first moment has the later time but the earlier date, so it sorts first only if the date
  // is compared before the time.
  QDateTime const a = moment("2024-03-01", "23:59:59.99");
  QDateTime const b = moment("2024-03-02", "00:00");
  QDateTime const c = moment("2024-03-02", "00:00:00.01");
  EXPECT_TRUE(a < b && b < c && a <= a && a >= a && c > a && c >= b);
  EXPECT_TRUE(b <= c && !(b > c) && !(c <= b) && a != b);
  QDateTime copy;
  copy = c;
  EXPECT_TRUE(copy == c && !(copy != c));
}

// Sets TZ for the process and loads the zone, and puts back the old TZ at
// the end of the scope.
class ZoneForTest {
 public:
  ZoneForTest() {
    char const* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    // Copies the text, because the pointer from getenv may no longer be valid after setenv. The
    // separate flag keeps an unset TZ apart from one set to an empty text.
    if (hadOld_) old_ = old;
  }
  ~ZoneForTest() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The environment alone is not enough: the C library keeps the zone it loaded until tzset
    // reads TZ again.
    tzset();
  }
  void Use(char const* zone) {
    setenv("TZ", zone, 1);
    // localtime_r is not required to look at TZ itself, so the new zone has to be loaded here
    // before a conversion.
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

// What the C library says of seconds, as the date classes hold it.
std::string LibraryLocalText(long long seconds) {
  time_t const at = static_cast<time_t>(seconds);
  struct tm local;
  // OursText uses the same word for a failure, so a second that both sides refuse counts as
  // agreement.
  if (localtime_r(&at, &local) == nullptr) return "refused";
  char text[80];
  // tm counts years from 1900 and months from 0. The buffer fits even six full-width ints: 6 * 11
  // characters, 5 separators and the terminating null make 72.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// Has to keep the format of LibraryLocalText, since the two are compared as text. Hundredths are
// left out because whole seconds are what the C library converts.
std::string Text(QDateTime const& moment) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", moment.date.GetYear(),
                moment.date.GetMonth(), moment.date.GetDay(), moment.time.GetHours(),
                moment.time.GetMinutes(), moment.time.GetSeconds());
  return text;
}

std::string OursText(long long seconds) {
  QDateTime moment;
  if (!kjobs::LocalDateTime(seconds, 0, &moment)) return "refused";
  return Text(moment);
}

// The local time keeps one conversion per window of seconds: around every
// kind of transition, and after a tzset to another zone, it must still say
// exactly what the C library says of each second, whatever order the seconds
// come in.
TEST(QDateTimeTest, LocalTimeAgreesWithTheCLibraryAroundTransitions) {
  struct Case {
    char const* zone;
    long long transition;  // seconds since the epoch, UTC
  } const kCases[] = {
      {"Europe/Berlin", 1774746000},        // 2026-03-29 01:00 UTC, one hour ahead
      {"Europe/Berlin", 1792890000},        // 2026-10-25 01:00 UTC, one hour back
      {"Australia/Lord_Howe", 1775314800},  // 2026-04-05, half an hour back
      {"America/St_Johns", 1772947800},     // 2026-03-08, at a half-hour offset
      {"Pacific/Apia", 1325239200},         // 2011-12-30 skipped whole
      {"Asia/Kathmandu", 504901800},        // 1986-01-01, from +5:30 to +5:45
      {"UTC", -86400 * 365},                // before 1970
  };
  ZoneForTest zone;
  std::mt19937_64 random(18);
  for (Case const& c : kCases) {
    zone.Use(c.zone);
    std::vector<long long> seconds;
    // Two hours on both sides of the change. Steps of 97 seconds move through the minutes unevenly
    // but miss the transition itself: 74 steps reach 7178 seconds and 75 reach 7275, not 7200.
    for (long long s = c.transition - 2 * 3600; s <= c.transition + 2 * 3600; s += 97) {
      seconds.push_back(s);
    }
    // The last second before the change, the change itself and the one after, where a kept
    // conversion used one second too long would show.
    for (long long d : {-1LL, 0LL, 1LL}) seconds.push_back(c.transition + d);
    for (int pass = 0; pass < 2; ++pass) {  // in time order, then shuffled
      // Shuffling makes the requests jump back and forth across the transition, so a conversion
      // kept from one side is followed by seconds from the other.
      if (pass == 1) std::shuffle(seconds.begin(), seconds.end(), random);
      for (long long s : seconds) {
        ASSERT_EQ(OursText(s), LibraryLocalText(s)) << c.zone << " at " << s;
      }
    }
  }
  // The same second in one zone after another: each answer is the new zone's.
  long long const now = 1798761600;  // 2027-01-01 00:00 UTC
  // The second stays the same while the zone changes, so an answer kept from the zone before would
  // be wrong. UTC comes again at the end to check the way back.
  for (char const* name : {"UTC", "Asia/Kathmandu", "America/St_Johns", "UTC"}) {
    zone.Use(name);
    EXPECT_EQ(OursText(now), LibraryLocalText(now)) << name;
  }
}

time_t RealtimeSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST(QDateTimeTest, SystemCurrentLiesBetweenTwoClockReads) {
  ZoneForTest zone;
  // Kathmandu is ahead of UTC by 5:45, so for part of each day its date is already the next one; a
  // date taken from UTC would then fail.
  for (char const* name : {"UTC", "Asia/Kathmandu"}) {
    zone.Use(name);
    // The same clock as the library reads: time() may lag it by a tick.
    time_t const before = RealtimeSeconds();
    QDateTime now;
    now.SetToSystemCurrent();
    QDate today;
    today.SetToSystemCurrent();
    time_t const after = RealtimeSeconds();
    // Comparing as text works because the fields have fixed width, are padded with zeros and run
    // from year to second. It also needs local time that does not step back between the reads, and
    // neither zone changes its clocks through the year.
    EXPECT_GE(Text(now), LibraryLocalText(before)) << name;
    EXPECT_LE(Text(now), LibraryLocalText(after)) << name;
    QDateTime day;
    day.date = today;
    // The first ten characters are the date. QDate holds no time of day, so only this part can be
    // compared, and the two limits may differ if midnight passes during the test.
    EXPECT_GE(Text(day).substr(0, 10), LibraryLocalText(before).substr(0, 10)) << name;
    EXPECT_LE(Text(day).substr(0, 10), LibraryLocalText(after).substr(0, 10)) << name;
  }
}

}  // namespace
