// QEventTrigger: when a scheduled event fires. One rule of four kinds (once
// at a date and time, daily, on chosen weekdays, or monthly on a day of the
// month, the nth weekday or the last day), its one-line text form, and the
// next moment at which it fires.
//
// Every setter ends by computing the firing time after the current moment,
// so a valid trigger always carries one; CalculateNextFiringTime computes it
// again after any moment the caller chooses.
//
// Text form, as written (one space between words; T and D are the texts of
// QTime::GetTime and QDate::GetDate):
//   ONCE T D | DAILY T | WEEKLY T [SUN..SAT]... |
//   MONTHLY T (day | FIRST..FOURTH|LAST day-name | LASTDAY)
// Keywords and day names are read in any case; Get(QString*) gives back the
// text exactly as it was given to Set(char const*).
#ifndef KJOBS_SCHEDULE_EVENT_TRIGGER_H_
#define KJOBS_SCHEDULE_EVENT_TRIGGER_H_

#include <cstdint>

#include "outside/base_services.h"
#include "outside/export.h"

class QEventTrigger;
namespace kjobs::detail {
// The clock-free text reader (event_trigger_internal.h). Internal.
int SetTriggerText(QEventTrigger* trigger, char const* text, QDateTime const& now);
}  // namespace kjobs::detail

class KJOBS_EXPORT QEventTrigger : public QListElement {
 public:
  enum Class : std::int32_t {
    Unset = 0,
    Once = 1,
    Daily = 2,
    Weekly = 3,
    Monthly = 4,
  };

  // Monthly forms of a monthly rule.
  enum MonthlyForm : std::int32_t {
    kMonthlyNotSet = 0,
    kMonthlyDayOfMonth = 1,
    kMonthlyNthWeekday = 2,
    kMonthlyLastDay = 3,
  };

  // The day of month that stands for the last day of the month, in the
  // typed setters and getters.
  static constexpr unsigned long kLastDayOfMonth = 50;
  // The editor link of a trigger that no schedule editor has seen.
  static constexpr std::uintptr_t kNoEditorLink = ~static_cast<std::uintptr_t>(0);

  // An invalid trigger: no rule, time midnight, once date yesterday (the one
  // read of the clock), firing time that date at midnight, empty text.
  QEventTrigger();
  // Copies every field of *other, valid flag, firing time, text and editor
  // link included; nothing is recomputed. The list links start empty.
  explicit QEventTrigger(QEventTrigger* other);
  QEventTrigger(QEventTrigger const& other) = default;
  // Copies every field, editor link included; the list links stay as they are.
  QEventTrigger& operator=(QEventTrigger const& other) = default;
  ~QEventTrigger() override;

  // The typed setters: each is the general setter with the class and values
  // its name says. Each returns the valid flag.
  int SetOnce(QDate const& date, QTime const& time);
  int SetDaily(QTime const& time);
  // Bit 0 of dayMask is Sunday, bit 6 Saturday.
  int SetWeekly(unsigned long dayMask, QTime const& time);
  // 1 to 31; 50 is the last day of the month; 0 selects the nth weekday
  // (with an ordinal and a day mask of 0, an unusable rule).
  int SetMonthly(unsigned long dayOfMonth, QTime const& time);
  // weekOrdinal 1 to 4, or 5 for the last occurrence; the lowest day of
  // dayMask is the weekday.
  int SetMonthly(unsigned long weekOrdinal, unsigned long dayMask, QTime const& time);
  int SetMonthlyLastDay(QTime const& time);

  // The general setter. Sets the time and class, then what the class uses
  // (once: the date; weekly: the mask; monthly: by dayOfMonth, 0 the nth
  // weekday with weekOrdinal and dayMask, 50 the last day, else that day);
  // other fields keep their values. Rewrites the text form, computes the
  // firing time after now and returns the valid flag. No range is checked.
  int Set(Class triggerClass, QDate const& date, unsigned long dayOfMonth,
          unsigned long weekOrdinal, unsigned long dayMask, QTime const& time);
  // Sets the rule from its text form, which is kept verbatim. The rule
  // starts afresh (as in a new trigger; only the editor link stays), takes
  // what the text names, and the firing time is computed after now. A text
  // whose first word is no class keyword leaves the trigger invalid.
  int Set(char const* text);

  // On a valid trigger writes the time and class and the fields the rule
  // uses (once: date; weekly: mask; monthly: the day of month, or 50 for the
  // last day, or the ordinal and the mask) and returns 1; the others are
  // left untouched. On an invalid trigger writes nothing and returns 0.
  int Get(Class* triggerClass, QDate* date, unsigned long* dayOfMonth, unsigned long* weekOrdinal,
          unsigned long* dayMask, QTime* time) const;
  // On a valid trigger *text := the text form and returns 1; else 0, *text
  // untouched.
  int Get(QString* text) const;

  // Computes the firing time after *reference, or after the current moment
  // when reference is null. Daily, weekly and monthly rules give the first
  // moment strictly later than the reference and return 1. A once rule's
  // firing time is its moment; the result says whether it lies ahead. An
  // unset class, and a monthly rule that names no usable day (no weekday
  // for the nth weekday, a day of month of 0 or below, no form), make the
  // trigger invalid, leave the firing time as it was and return 0.
  int CalculateNextFiringTime(QDateTime const* reference);
  QDateTime const& GetFiringTime() const { return firingTime_; }

  // The valid flag. Internal to the library.
  KJOBS_NO_EXPORT int IsValid() const;

  // The address of the schedule editor's stored copy, or kNoEditorLink.
  std::uintptr_t GetEditorLink() const { return editorLink_; }

 private:
  friend class QScheduleEditor;
  friend int kjobs::detail::SetTriggerText(QEventTrigger* trigger, char const* text,
                                           QDateTime const& now);

  // Writes the text form from the rule fields.
  KJOBS_NO_EXPORT void Format();

  std::int32_t class_ = Unset;
  QTime time_;
  QDate onceDate_;
  std::uint32_t dayMask_ = 0;
  std::int32_t monthlyForm_ = kMonthlyNotSet;
  std::int32_t dayOfMonth_ = 0;
  std::uint32_t weekOrdinal_ = 0;
  std::int32_t valid_ = 0;
  QDateTime firingTime_;
  QString text_;
  std::uintptr_t editorLink_ = kNoEditorLink;
};

#endif  // KJOBS_SCHEDULE_EVENT_TRIGGER_H_
