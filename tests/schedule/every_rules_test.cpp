// Rules every N: the trigger texts a span and days give, the refusals, and
// the grouping back of exactly such texts (and of nothing else).
#include "schedule/every_rules.h"

#include <gtest/gtest.h>

namespace kjobs {
namespace {

TEST(EveryRules, TextsOfASpanAndDaysAndTheirGroupingBack) {
  struct Case {
    long interval;
    char const* between;  // "" for the whole day
    char const* on;       // "" for every day
    std::vector<std::string> texts;
    char const* grouped;
  } const cases[] = {
      {4 * 3600, "08:00-20:00", "MON-FRI",
       {"WEEKLY 08:00:00 MON TUE WED THU FRI", "WEEKLY 12:00:00 MON TUE WED THU FRI",
        "WEEKLY 16:00:00 MON TUE WED THU FRI", "WEEKLY 20:00:00 MON TUE WED THU FRI"},
       "every 4h 08:00-20:00 Mon-Fri"},
      {6 * 3600, "", "", {"DAILY 00:00:00", "DAILY 06:00:00", "DAILY 12:00:00", "DAILY 18:00:00"},
       "every 6h 00:00-18:00"},
      // The end is kept only where a step lands on it.
      {90 * 60, "22:00-23:59", "sat,sun", {"WEEKLY 22:00:00 SUN SAT", "WEEKLY 23:30:00 SUN SAT"},
       "every 90min 22:00-23:30 Sun,Sat"},
      {12 * 3600, "", "FRI-MON", {"WEEKLY 00:00:00 SUN MON FRI SAT", "WEEKLY 12:00:00 SUN MON FRI SAT"},
       "every 12h 00:00-12:00 Sun,Mon,Fri,Sat"},
      {3600, "09:00-09:30", "", {"DAILY 09:00:00"}, nullptr},  // one time is no group
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.grouped != nullptr ? c.grouped : "single");
    EveryRule rule;
    rule.intervalSeconds = c.interval;
    if (*c.between != '\0') {
      ASSERT_EQ(ParseEverySpan(c.between, &rule), "");
    }
    if (*c.on != '\0') {
      ASSERT_EQ(ParseEveryDays(c.on, &rule), "");
    }
    std::string why;
    std::optional<std::vector<std::string>> const texts = EveryRuleTexts(rule, &why);
    ASSERT_TRUE(texts) << why;
    EXPECT_EQ(*texts, c.texts);
    std::vector<std::string> shuffled(texts->rbegin(), texts->rend());
    std::optional<std::string> const grouped = GroupEveryRule(shuffled);
    EXPECT_EQ(grouped.value_or("none"), c.grouped != nullptr ? c.grouped : "none");
  }
}

TEST(EveryRules, RefusalsAndRulesThatAreNoGroup) {
  EveryRule rule;
  std::string why;
  rule.intervalSeconds = 4 * 60;
  EXPECT_FALSE(EveryRuleTexts(rule, &why));
  EXPECT_NE(why.find("under 5 minutes"), std::string::npos);
  rule.intervalSeconds = 5 * 60;
  std::optional<std::vector<std::string>> const most = EveryRuleTexts(rule, &why);
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), 288u);
  rule.intervalSeconds = 299;  // 289 times, but under 5 minutes first
  EXPECT_FALSE(EveryRuleTexts(rule, &why));

  EXPECT_NE(ParseEverySpan("20:00-08:00", &rule), "");
  EXPECT_NE(ParseEverySpan("8:00-20:00", &rule), "");
  EXPECT_NE(ParseEveryDays("MON-FUN", &rule), "");
  EXPECT_NE(ParseEveryDays("", &rule), "");

  for (std::vector<std::string> const& texts : std::vector<std::vector<std::string>>{
           {"DAILY 08:00:00", "DAILY 12:00:00", "DAILY 17:00:00"},  // not evenly spaced
           {"DAILY 08:00:00", "WEEKLY 12:00:00 MON"},
           {"WEEKLY 08:00:00 MON", "WEEKLY 12:00:00 TUE"},
           {"DAILY 08:00:00", "DAILY 08:02:00"},  // closer than any --every makes
           {"MONTHLY 08:00:00 1", "MONTHLY 12:00:00 1"},
       }) {
    EXPECT_FALSE(GroupEveryRule(texts)) << texts[0] << " ...";
  }
}

}  // namespace
}  // namespace kjobs
