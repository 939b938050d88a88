// QEventTrigger: construction, the typed and general setters, the getters,
// and the text form (writer and reader, with the notes on what the reader
// skipped: trigger_text_notes.h). The firing-time computation is in
// firing_time.cpp.
#include "schedule/event_trigger.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "outside/platform_internal.h"
#include "schedule/event_trigger_internal.h"
#include "schedule/trigger_text_notes.h"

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
  return kjobs::detail::SetTriggerText(this, text, now);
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

namespace {

// The rule fields that a text names, read apart from a trigger so that the
// notes on a text can be had without one.
struct RuleFields {
  std::int32_t triggerClass = QEventTrigger::Unset;
  QTime time;
  QDate onceDate;
  std::uint32_t dayMask = 0;
  std::int32_t monthlyForm = QEventTrigger::kMonthlyNotSet;
  std::int32_t dayOfMonth = 0;
  std::uint32_t weekOrdinal = 0;
};

using Note = kjobs::TriggerTextNote;

// The reader of the text form. Fields the text does not name keep the
// values *rule comes with. Each word the reader skips or does not take, and
// each word it expected but did not find, is noted in *notes when notes is
// not null; the rule read is the same either way.
void ReadRuleText(char const* text, RuleFields* rule, std::vector<Note>* notes) {
  char const* rest = text;
  Word token;
  auto note = [&](Note::Kind kind, bool found) {
    if (notes == nullptr) return;
    if (found) {
      notes->push_back({kind, static_cast<std::size_t>(token.begin - text), token.Text().Str()});
    } else {
      notes->push_back({kind, static_cast<std::size_t>(rest - text), std::string()});
    }
  };
  // Each reader reports whether a word was there; a missing word leaves its
  // field as it was.
  auto readTime = [&] {
    if (!NextWord(&rest, &token)) {
      note(Note::kNoTime, false);
      return;
    }
    if (!rule->time.SetTime(token.Text())) note(Note::kNotATime, true);
  };
  auto readDate = [&] {
    if (!NextWord(&rest, &token)) {
      note(Note::kNoDate, false);
      return;
    }
    if (!rule->onceDate.SetDate(token.Text().Text())) note(Note::kNotADate, true);
  };
  // A word that is no day name sets nothing but still counts as read.
  auto readDayName = [&] {
    if (!NextWord(&rest, &token)) return 0;
    for (int day = 0; day < 7; ++day) {
      if (token.Is(kDayNames[day])) {
        rule->dayMask |= 1u << day;
        return 1;
      }
    }
    note(Note::kNotADayName, true);
    return 1;
  };
  auto readMonthlySpecification = [&] {
    if (!NextWord(&rest, &token)) {
      note(Note::kNoMonthlyDay, false);
      return;
    }
    char const first = token.begin[0];
    if (IsCharAlphaNumericA(first) && !IsCharAlphaA(first)) {
      rule->monthlyForm = QEventTrigger::kMonthlyDayOfMonth;
      // A number that does not fit the 32-bit field is not taken.
      long day = 0;
      if (token.Text().GetInt(&day, 10) && day >= std::numeric_limits<std::int32_t>::min() &&
          day <= std::numeric_limits<std::int32_t>::max()) {
        rule->dayOfMonth = static_cast<std::int32_t>(day);
        // The number ends at the first byte that is no digit ("12th").
        for (std::size_t i = 0; i < token.length; ++i) {
          if (token.begin[i] < '0' || token.begin[i] > '9') {
            note(Note::kDayOfMonthInPart, true);
            break;
          }
        }
      } else {
        note(Note::kNotADayOfMonth, true);
      }
    } else if (token.Is(kLastDayWord)) {
      rule->monthlyForm = QEventTrigger::kMonthlyLastDay;
    } else {
      for (std::uint32_t k = 0; k < kLastOrdinal; ++k) {
        if (token.Is(kOrdinalWords[k])) {
          rule->monthlyForm = QEventTrigger::kMonthlyNthWeekday;
          rule->weekOrdinal = k + 1;
          break;
        }
      }
      if (rule->monthlyForm != QEventTrigger::kMonthlyNthWeekday) {
        note(Note::kNotAMonthlyDay, true);
      }
    }
    // The nth weekday takes one day name; further ones are not read.
    if (rule->monthlyForm == QEventTrigger::kMonthlyNthWeekday) {
      if (!readDayName()) note(Note::kNoDayName, false);
      // A typed setter writes every day of its mask; only the first counts.
      char const* after = rest;
      Word further;
      while (NextWord(&after, &further)) {
        bool isDay = false;
        for (char const* name : kDayNames) isDay = isDay || further.Is(name);
        if (!isDay) break;
        token = further;
        rest = after;
        note(Note::kFurtherDayName, true);
      }
    }
  };

  if (!NextWord(&rest, &token)) {
    note(Note::kNoClassKeyword, false);
    return;
  }
  if (token.Is(kOnceWord)) {
    rule->triggerClass = QEventTrigger::Once;
    readTime();
    readDate();
  } else if (token.Is(kDailyWord)) {
    rule->triggerClass = QEventTrigger::Daily;
    readTime();
  } else if (token.Is(kWeeklyWord)) {
    rule->triggerClass = QEventTrigger::Weekly;
    readTime();
    while (readDayName()) {
    }
  } else if (token.Is(kMonthlyWord)) {
    rule->triggerClass = QEventTrigger::Monthly;
    readTime();
    readMonthlySpecification();
  } else {
    note(Note::kNoClassKeyword, true);
    return;  // the reader stops at the first word
  }
  while (NextWord(&rest, &token)) note(Note::kAfterTheRule, true);
}

}  // namespace

int kjobs::detail::SetTriggerText(QEventTrigger* trigger, char const* text, QDateTime const& now) {
  // The rule restarts from that of a trigger made at now, so that what the
  // text names is all that the trigger holds; only the editor link stays.
  QEventTrigger& t = *trigger;
  RuleFields rule;
  rule.onceDate = now.date;
  rule.onceDate.IncrementDay(-1);
  t.valid_ = 0;
  t.firingTime_.date = rule.onceDate;
  t.firingTime_.time = rule.time;
  t.text_ = text;
  ReadRuleText(t.text_.Text(), &rule, nullptr);  // read from the kept text
  t.class_ = rule.triggerClass;
  t.time_ = rule.time;
  t.onceDate_ = rule.onceDate;
  t.dayMask_ = rule.dayMask;
  t.monthlyForm_ = rule.monthlyForm;
  t.dayOfMonth_ = rule.dayOfMonth;
  t.weekOrdinal_ = rule.weekOrdinal;
  t.CalculateNextFiringTime(&now);
  return t.valid_;
}

namespace kjobs {

int NoteTriggerText(char const* text, std::vector<TriggerTextNote>* notes) {
  if (text == nullptr || notes == nullptr) return 0;
  notes->clear();
  try {
    RuleFields rule;
    ReadRuleText(text, &rule, notes);
  } catch (std::bad_alloc const&) {
    notes->clear();
    return 0;
  }
  return 1;
}

}  // namespace kjobs
