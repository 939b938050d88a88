// Rules of the schedule read in UTC, for the planner's tests: a trigger's
// wall-time firing read as a UTC instant, and instants written as moments.
#ifndef KJOBS_TESTS_AGENT_UTC_RULES_H_
#define KJOBS_TESTS_AGENT_UTC_RULES_H_

#include <optional>
#include <string>
#include <vector>

#include "agent/planner.h"
#include "outside/base_services.h"
#include "schedule/event_trigger.h"

namespace kjobs_test {

using kjobs::UnixTime;

inline long EpochSerialDay() {
  QDate epoch;
  epoch.SetDate(1970, 1, 1);
  return epoch.GetSerialDay();
}

inline UnixTime UtcInstant(QDateTime const& moment) {
  return (moment.date.GetSerialDay() - EpochSerialDay()) * 86400LL +
         moment.time.GetTotalHundredths() / 100;
}

inline QDateTime UtcMoment(UnixTime at) {
  QDateTime moment;
  long const days = static_cast<long>(at >= 0 ? at / 86400 : (at - 86399) / 86400);
  long const seconds = static_cast<long>(at - days * 86400LL);
  moment.date.SetSerialDay(EpochSerialDay() + days);
  moment.time.SetTime(seconds / 3600, seconds / 60 % 60, seconds % 60, 0);
  return moment;
}

// "YYYY-MM-DD HH:MM:SS" in UTC.
inline UnixTime At(char const* text) {
  std::string const value = text;
  QDateTime moment;
  moment.date.SetDate(value.substr(0, 10).c_str());
  moment.time.SetTime(QString(value.substr(11).c_str()));
  return UtcInstant(moment);
}

inline std::string Text(UnixTime at) {
  QDateTime const moment = UtcMoment(at);
  QString date, time;
  moment.date.GetDate(&date);
  moment.time.GetTime(&time);
  return date.Str() + " " + time.Str();
}

// The first firing strictly after an instant of any of the rules.
inline kjobs::NextFiringFunction UtcRules(std::vector<std::string> const& texts) {
  std::vector<QEventTrigger> triggers(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) triggers[i].Set(texts[i].c_str());
  return [triggers](UnixTime after) mutable -> std::optional<UnixTime> {
    std::optional<UnixTime> first;
    QDateTime const reference = UtcMoment(after);
    for (QEventTrigger& trigger : triggers) {
      if (trigger.CalculateNextFiringTime(&reference) == 0) continue;
      UnixTime const at = UtcInstant(trigger.GetFiringTime());
      if (at > after && (!first || at < *first)) first = at;
    }
    return first;
  };
}

}  // namespace kjobs_test

#endif  // KJOBS_TESTS_AGENT_UTC_RULES_H_
