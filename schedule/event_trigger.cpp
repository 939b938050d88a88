// QEventTrigger: construction, the typed and general setters, the getters,
// and the text form (writer and reader). The firing-time computation is in
// firing_time.cpp.
#include "schedule/event_trigger.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "outside/platform_internal.h"
#include "schedule/event_trigger_internal.h"

namespace {

// Index i is the weekday of bit i of the day mask and of
// QDate::GetDayOfWeek (0 Sunday).
constexpr char const* kDayNames[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
// Index k - 1 is the word of week ordinal k.
constexpr char const* kOrdinalWords[5] = {"FIRST", "SECOND", "THIRD", "FOURTH", "LAST"};
constexpr std::uint32_t kLastOrdinal = 5;

constexpr char const* kOnceWord = "ONCE";
constexpr char const* kDailyWord = "DAILY";
constexpr char const* kWeeklyWord = "WEEKLY";
constexpr char const* kMonthlyWord = "MONTHLY";
constexpr char const* kLastDayWord = "LASTDAY";
constexpr char kWordSeparator = ' ';

// The word written for a week ordinal. 0 reads as the first occurrence and
// anything above 5 as the last one (as the computation takes them), so the
// written text reads back to the rule that fires.
char const* OrdinalWord(std::uint32_t ordinal) {
  if (ordinal == 0) return kOrdinalWords[0];
  if (ordinal > kLastOrdinal) return kOrdinalWords[kLastOrdinal - 1];
  return kOrdinalWords[ordinal - 1];
}

void AppendDayNames(QString* text, std::uint32_t dayMask) {
  for (int day = 0; day < 7; ++day) {
    if ((dayMask >> day) & 1u) {
      *text += kWordSeparator;
      *text += kDayNames[day];
    }
  }
}

// The reader of a text form: words are runs of bytes other than blanks
// (space, TAB), read in place from the kept text.
struct Word {
  char const* begin = nullptr;
  std::size_t length = 0;

  // Whether the word is keyword (upper-case letters) in any case.
  bool Is(char const* keyword) const {
    std::size_t i = 0;
    for (; i < length; ++i) {
      char c = begin[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != keyword[i]) return false;  // also at the keyword's end
    }
    return keyword[i] == '\0';
  }
  QString Text() const { return QString(begin, length); }
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Moves *at past the next word, which *word receives; false when only
// blanks are left.
bool NextWord(char const** at, Word* word) {
  char const* p = *at;
  while (IsBlank(*p)) ++p;
  if (*p == '\0') {
    *at = p;
    return false;
  }
  word->begin = p;
  while (*p != '\0' && !IsBlank(*p)) ++p;
  word->length = static_cast<std::size_t>(p - word->begin);
  *at = p;
  return true;
}

}  // namespace

QEventTrigger::QEventTrigger() {
  onceDate_.SetToSystemCurrent();
  onceDate_.IncrementDay(-1);
  firingTime_.date = onceDate_;
  firingTime_.time = time_;
}

QEventTrigger::QEventTrigger(QEventTrigger* other) : QEventTrigger(*other) {}

QEventTrigger::~QEventTrigger() = default;

int QEventTrigger::SetOnce(QDate const& date, QTime const& time) {
  return Set(Once, date, 0, 0, 0, time);
}

int QEventTrigger::SetDaily(QTime const& time) {
  return Set(Daily, QDate(), 0, 0, 0, time);
}

int QEventTrigger::SetWeekly(unsigned long dayMask, QTime const& time) {
  return Set(Weekly, QDate(), 0, 0, dayMask, time);
}

int QEventTrigger::SetMonthly(unsigned long dayOfMonth, QTime const& time) {
  return Set(Monthly, QDate(), dayOfMonth, 0, 0, time);
}

int QEventTrigger::SetMonthly(unsigned long weekOrdinal, unsigned long dayMask, QTime const& time) {
  return Set(Monthly, QDate(), 0, weekOrdinal, dayMask, time);
}

int QEventTrigger::SetMonthlyLastDay(QTime const& time) {
  return Set(Monthly, QDate(), kLastDayOfMonth, 0, 0, time);
}

int QEventTrigger::Set(Class triggerClass, QDate const& date, unsigned long dayOfMonth,
                       unsigned long weekOrdinal, unsigned long dayMask, QTime const& time) {
  // The fields are 32 bits wide; the typed values are taken as 32-bit values.
  std::uint32_t const day = static_cast<std::uint32_t>(dayOfMonth);
  time_ = time;
  class_ = triggerClass;
  switch (triggerClass) {
    case Once:
      onceDate_ = date;
      break;
    case Weekly:
      dayMask_ = static_cast<std::uint32_t>(dayMask);
      break;
    case Monthly:
      if (day == 0) {
        weekOrdinal_ = static_cast<std::uint32_t>(weekOrdinal);
        dayMask_ = static_cast<std::uint32_t>(dayMask);
        monthlyForm_ = kMonthlyNthWeekday;
      } else if (day == kLastDayOfMonth) {
        monthlyForm_ = kMonthlyLastDay;
      } else {
        monthlyForm_ = kMonthlyDayOfMonth;
        dayOfMonth_ = static_cast<std::int32_t>(day);
      }
      break;
    default:
      break;
  }
  Format();
  CalculateNextFiringTime(nullptr);
  return valid_;
}

int QEventTrigger::Set(char const* text) {
  QDateTime now;
  now.SetToSystemCurrent();
  return SetTriggerText(this, text, now);
}

int QEventTrigger::Get(Class* triggerClass, QDate* date, unsigned long* dayOfMonth,
                       unsigned long* weekOrdinal, unsigned long* dayMask, QTime* time) const {
  if (!valid_) return 0;
  *time = time_;
  *triggerClass = static_cast<Class>(class_);
  switch (class_) {
    case Once:
      *date = onceDate_;
      break;
    case Weekly:
      *dayMask = dayMask_;
      break;
    case Monthly:
      if (monthlyForm_ == kMonthlyDayOfMonth) {
        *dayOfMonth = static_cast<std::uint32_t>(dayOfMonth_);
      } else if (monthlyForm_ == kMonthlyNthWeekday) {
        *weekOrdinal = weekOrdinal_;
        *dayMask = dayMask_;
      } else if (monthlyForm_ == kMonthlyLastDay) {
        *dayOfMonth = kLastDayOfMonth;
      }
      break;
    default:
      break;
  }
  return valid_;
}

int QEventTrigger::Get(QString* text) const {
  if (!valid_) return 0;
  *text = text_;
  return valid_;
}

int QEventTrigger::IsValid() const {
  return valid_;
}

void QEventTrigger::Format() {
  text_.Empty();
  char const* keyword = nullptr;
  switch (class_) {
    case Once:
      keyword = kOnceWord;
      break;
    case Daily:
      keyword = kDailyWord;
      break;
    case Weekly:
      keyword = kWeeklyWord;
      break;
    case Monthly:
      keyword = kMonthlyWord;
      break;
    default:
      return;
  }
  QString word;
  text_ += keyword;
  text_ += kWordSeparator;
  time_.GetTime(&word);
  text_ += word;
  switch (class_) {
    case Once:
      onceDate_.GetDate(&word);
      text_ += kWordSeparator;
      text_ += word;
      break;
    case Weekly:
      AppendDayNames(&text_, dayMask_);
      break;
    case Monthly:
      if (monthlyForm_ == kMonthlyDayOfMonth) {
        word.LoadInt(static_cast<long>(dayOfMonth_), 0, 10);
        text_ += kWordSeparator;
        text_ += word;
      } else if (monthlyForm_ == kMonthlyNthWeekday) {
        text_ += kWordSeparator;
        text_ += OrdinalWord(weekOrdinal_);
        AppendDayNames(&text_, dayMask_);
      } else if (monthlyForm_ == kMonthlyLastDay) {
        text_ += kWordSeparator;
        text_ += kLastDayWord;
      }
      break;
    default:
      break;
  }
}

int SetTriggerText(QEventTrigger* trigger, char const* text, QDateTime const& now) {
  // The rule restarts from that of a trigger made at now, so that what the
  // text names is all that the trigger holds; only the editor link stays.
  QEventTrigger& t = *trigger;
  t.class_ = QEventTrigger::Unset;
  t.time_ = QTime();
  t.onceDate_ = now.date;
  t.onceDate_.IncrementDay(-1);
  t.dayMask_ = 0;
  t.monthlyForm_ = QEventTrigger::kMonthlyNotSet;
  t.dayOfMonth_ = 0;
  t.weekOrdinal_ = 0;
  t.valid_ = 0;
  t.firingTime_.date = t.onceDate_;
  t.firingTime_.time = t.time_;
  t.text_ = text;

  char const* rest = t.text_.Text();  // read in place: the text stays as it is
  Word token;
  // Each reader reports whether a word was there; a missing word leaves its
  // field as it was.
  auto readTime = [&] {
    if (!NextWord(&rest, &token)) return 0;
    t.time_.SetTime(token.Text());
    return 1;
  };
  auto readDate = [&] {
    if (!NextWord(&rest, &token)) return 0;
    t.onceDate_.SetDate(token.Text().Text());
    return 1;
  };
  // A word that is no day name sets nothing but still counts as read.
  auto readDayName = [&] {
    if (!NextWord(&rest, &token)) return 0;
    for (int day = 0; day < 7; ++day) {
      if (token.Is(kDayNames[day])) {
        t.dayMask_ |= 1u << day;
        break;
      }
    }
    return 1;
  };
  auto readMonthlySpecification = [&] {
    if (!NextWord(&rest, &token)) return;
    char const first = token.begin[0];
    if (IsCharAlphaNumericA(first) && !IsCharAlphaA(first)) {
      t.monthlyForm_ = QEventTrigger::kMonthlyDayOfMonth;
      // A number that does not fit the 32-bit field is not taken.
      long day = 0;
      if (token.Text().GetInt(&day, 10) && day >= std::numeric_limits<std::int32_t>::min() &&
          day <= std::numeric_limits<std::int32_t>::max()) {
        t.dayOfMonth_ = static_cast<std::int32_t>(day);
      }
    } else if (token.Is(kLastDayWord)) {
      t.monthlyForm_ = QEventTrigger::kMonthlyLastDay;
    } else {
      for (std::uint32_t k = 0; k < kLastOrdinal; ++k) {
        if (token.Is(kOrdinalWords[k])) {
          t.monthlyForm_ = QEventTrigger::kMonthlyNthWeekday;
          t.weekOrdinal_ = k + 1;
          break;
        }
      }
    }
    // The nth weekday takes one day name; further ones are not read.
    if (t.monthlyForm_ == QEventTrigger::kMonthlyNthWeekday) readDayName();
  };

  if (NextWord(&rest, &token)) {
    if (token.Is(kOnceWord)) {
      t.class_ = QEventTrigger::Once;
      readTime();
      readDate();
    } else if (token.Is(kDailyWord)) {
      t.class_ = QEventTrigger::Daily;
      readTime();
    } else if (token.Is(kWeeklyWord)) {
      t.class_ = QEventTrigger::Weekly;
      readTime();
      while (readDayName()) {
      }
    } else if (token.Is(kMonthlyWord)) {
      t.class_ = QEventTrigger::Monthly;
      readTime();
      readMonthlySpecification();
    }
  }
  t.CalculateNextFiringTime(&now);
  return t.valid_;
}
