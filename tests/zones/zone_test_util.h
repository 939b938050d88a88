// Builders shared by the zone tests: instants from UTC civil times, zones
// loaded by name, triggers from rule texts at a fixed moment, and a scoped
// change of an environment setting.
#ifndef KJOBS_TESTS_ZONES_ZONE_TEST_UTIL_H_
#define KJOBS_TESTS_ZONES_ZONE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "schedule/event_trigger.h"
#include "schedule/event_trigger_internal.h"
#include "zones/zone.h"

// The instant at which a UTC clock shows the given civil time.
inline kjobs::Instant Utc(long year, long month, long day, long hours, long minutes,
                          long seconds = 0) {
  auto const at = cctz::convert(cctz::civil_second(year, month, day, hours, minutes, seconds),
                                cctz::utc_time_zone());
  return kjobs::Instant(at.time_since_epoch());
}

inline kjobs::Zone LoadedZone(std::string const& name) {
  kjobs::Zone zone;
  std::string error;
  EXPECT_TRUE(kjobs::Zone::Load(name, &zone, &error)) << error;
  return zone;
}

// A trigger from its rule text, its firing time computed at a fixed moment
// so that no test reads the clock.
inline QEventTrigger Rule(char const* text) {
  QDateTime fixed;
  fixed.date.SetDate(2000, 1, 1);
  QEventTrigger trigger;
  EXPECT_TRUE(kjobs::detail::SetTriggerText(&trigger, text, fixed)) << text;
  return trigger;
}

// Sets (or with nullopt unsets) an environment setting for one scope.
class ScopedSetting {
 public:
  ScopedSetting(char const* name, std::optional<std::string> const& value) : name_(name) {
    if (char const* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedSetting() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedSetting(ScopedSetting const&) = delete;
  ScopedSetting& operator=(ScopedSetting const&) = delete;

 private:
  char const* name_;
  std::optional<std::string> old_;
};

#endif  // KJOBS_TESTS_ZONES_ZONE_TEST_UTIL_H_
