// NextZonedFiring: a table of the cases that matter around clock changes in
// zones of every kind of change, runs of successive firings, and a check
// against a minute-by-minute walk of the zone's clock over 1970 to 2037.
#include "zones/zoned_firing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/schedule/schedule_test_util.h"
#include "tests/zones/zone_test_util.h"

namespace {

using kjobs::Instant;
using kjobs::WallMark;
using kjobs::Zone;
using kjobs::ZonedFiring;

struct Case {
  char const* zone;
  char const* rule;
  Instant after;
  char const* expected;  // ISO 8601 in the zone
  char const* abbreviation;
  WallMark mark;
};

TEST(ZonedFiring, WorkedCases) {
  WallMark const none = WallMark::kNone, gap = WallMark::kGap, fold = WallMark::kFold;
  Case const cases[] = {
      // Berlin: 2026-03-29 02:00 CET -> 03:00 CEST (01:00Z); 2026-10-25 03:00 CEST -> 02:00 CET (01:00Z).
      {"Europe/Berlin", "DAILY 02:30:00", Utc(2026, 3, 27, 23, 0), "2026-03-28T02:30:00+01:00", "CET", none},
      {"Europe/Berlin", "DAILY 02:30:00", Utc(2026, 3, 28, 2, 0), "2026-03-29T03:00:00+02:00", "CEST", gap},
      {"Europe/Berlin", "DAILY 02:30:00", Utc(2026, 3, 29, 1, 0), "2026-03-30T02:30:00+02:00", "CEST", none},
      {"Europe/Berlin", "DAILY 01:59:59", Utc(2026, 3, 28, 12, 0), "2026-03-29T01:59:59+01:00", "CET", none},
      {"Europe/Berlin", "DAILY 03:00:00", Utc(2026, 3, 28, 12, 0), "2026-03-29T03:00:00+02:00", "CEST", none},
      {"Europe/Berlin", "DAILY 02:00:00", Utc(2026, 3, 28, 12, 0), "2026-03-29T03:00:00+02:00", "CEST", gap},
      {"Europe/Berlin", "WEEKLY 02:30:00 SUN", Utc(2026, 3, 23, 0, 0), "2026-03-29T03:00:00+02:00", "CEST", gap},
      {"Europe/Berlin", "MONTHLY 02:30:00 LAST SUN", Utc(2026, 3, 1, 0, 0), "2026-03-29T03:00:00+02:00", "CEST", gap},
      {"Europe/Berlin", "MONTHLY 02:30:00 29", Utc(2026, 3, 1, 0, 0), "2026-03-29T03:00:00+02:00", "CEST", gap},
      {"Europe/Berlin", "ONCE 02:30:00 2026-03-29", Utc(2026, 3, 1, 0, 0), "2026-03-29T03:00:00+02:00", "CEST", gap},
      {"Europe/Berlin", "DAILY 02:30:00", Utc(2026, 10, 24, 12, 0), "2026-10-25T02:30:00+02:00", "CEST", fold},
      {"Europe/Berlin", "DAILY 01:59:59", Utc(2026, 10, 24, 12, 0), "2026-10-25T01:59:59+02:00", "CEST", none},
      {"Europe/Berlin", "DAILY 03:00:00", Utc(2026, 10, 24, 12, 0), "2026-10-25T03:00:00+01:00", "CET", none},
      {"Europe/Berlin", "MONTHLY 02:00:00 LAST SUN", Utc(2026, 10, 1, 0, 0), "2026-10-25T02:00:00+02:00", "CEST", fold},
      // After the first of two 02:30: the second is no firing, the next is a day later.
      {"Europe/Berlin", "DAILY 02:30:00", Utc(2026, 10, 25, 0, 30), "2026-10-26T02:30:00+01:00", "CET", none},
      // From inside the fold's second pass (02:15 CET): 02:30 already fired in the first.
      {"Europe/Berlin", "DAILY 02:30:00", Utc(2026, 10, 25, 1, 15), "2026-10-26T02:30:00+01:00", "CET", none},
      {"Europe/Berlin", "DAILY 02:30:00.50", Utc(2026, 3, 28, 12, 0), "2026-03-29T03:00:00+02:00", "CEST", gap},
      {"Europe/Berlin", "DAILY 02:30:00.50", Utc(2026, 10, 24, 12, 0), "2026-10-25T02:30:00.50+02:00", "CEST", fold},
      // New York: 2026-03-08 02:00 EST -> 03:00 EDT; 2026-11-01 02:00 EDT -> 01:00 EST.
      {"America/New_York", "DAILY 02:30:00", Utc(2026, 3, 7, 12, 0), "2026-03-08T03:00:00-04:00", "EDT", gap},
      {"America/New_York", "DAILY 01:59:00", Utc(2026, 3, 7, 12, 0), "2026-03-08T01:59:00-05:00", "EST", none},
      {"America/New_York", "WEEKLY 01:30:00 SUN", Utc(2026, 10, 26, 0, 0), "2026-11-01T01:30:00-04:00", "EDT", fold},
      {"America/New_York", "MONTHLY 01:30:00 FIRST SUN", Utc(2026, 10, 15, 0, 0), "2026-11-01T01:30:00-04:00", "EDT", fold},
      {"America/New_York", "DAILY 02:00:00", Utc(2026, 10, 31, 12, 0), "2026-11-01T02:00:00-05:00", "EST", none},
      {"America/New_York", "DAILY 01:30:00", Utc(2026, 11, 1, 6, 10), "2026-11-02T01:30:00-05:00", "EST", none},
      // Lord Howe: half-hour changes. 2026-04-05 02:00 -> 01:30; 2026-10-04 02:00 -> 02:30.
      {"Australia/Lord_Howe", "DAILY 02:15:00", Utc(2026, 10, 3, 0, 0), "2026-10-04T02:30:00+11:00", "+11", gap},
      {"Australia/Lord_Howe", "DAILY 02:30:00", Utc(2026, 10, 3, 0, 0), "2026-10-04T02:30:00+11:00", "+11", none},
      {"Australia/Lord_Howe", "DAILY 01:45:00", Utc(2026, 4, 4, 0, 0), "2026-04-05T01:45:00+11:00", "+11", fold},
      {"Australia/Lord_Howe", "DAILY 01:29:00", Utc(2026, 4, 4, 0, 0), "2026-04-05T01:29:00+11:00", "+11", none},
      {"Australia/Lord_Howe", "DAILY 02:00:00", Utc(2026, 4, 4, 0, 0), "2026-04-05T02:00:00+10:30", "+1030", none},
      // Apia skipped 2011-12-30 (a change of standard offset, -10 to +14).
      {"Pacific/Apia", "DAILY 10:00:00", Utc(2011, 12, 29, 20, 0), "2011-12-31T00:00:00+14:00", "+14", gap},
      {"Pacific/Apia", "MONTHLY 23:00:00 30", Utc(2011, 12, 5, 0, 0), "2011-12-31T00:00:00+14:00", "+14", gap},
      {"Pacific/Apia", "WEEKLY 09:00:00 FRI", Utc(2011, 12, 25, 0, 0), "2011-12-31T00:00:00+14:00", "+14", gap},
      // Sao Paulo skipped midnight (2018-11-04 00:00 -> 01:00) and repeated 23:00 (2019-02-17 00:00 -> 02-16 23:00).
      {"America/Sao_Paulo", "DAILY 00:00:00", Utc(2018, 11, 3, 12, 0), "2018-11-04T01:00:00-02:00", "-02", gap},
      {"America/Sao_Paulo", "DAILY 23:30:00", Utc(2019, 2, 16, 12, 0), "2019-02-16T23:30:00-02:00", "-02", fold},
      {"America/Sao_Paulo", "DAILY 23:30:00", Utc(2019, 2, 17, 1, 30), "2019-02-17T23:30:00-03:00", "-03", none},
      // UTC has no changes.
      {"UTC", "DAILY 02:30:00", Utc(2026, 3, 29, 0, 0), "2026-03-29T02:30:00+00:00", "UTC", none},
      {"UTC", "MONTHLY 02:30:00 LASTDAY", Utc(2026, 10, 25, 0, 0), "2026-10-31T02:30:00+00:00", "UTC", none},
  };
  for (Case const& c : cases) {
    Zone const zone = LoadedZone(c.zone);
    ZonedFiring firing;
    ASSERT_TRUE(kjobs::NextZonedFiring(Rule(c.rule), zone, c.after, &firing)) << c.zone << " " << c.rule;
    EXPECT_EQ(kjobs::FormatIso8601(firing.instant, zone), c.expected) << c.zone << " " << c.rule;
    EXPECT_EQ(firing.abbreviation, c.abbreviation) << c.zone << " " << c.rule;
    EXPECT_EQ(firing.mark, c.mark) << c.zone << " " << c.rule;
    EXPECT_EQ(firing.offsetSeconds, zone.At(firing.instant).offsetSeconds);
    EXPECT_EQ(firing.wall, zone.At(firing.instant).wall) << c.zone << " " << c.rule;
    EXPECT_GT(firing.instant, c.after) << c.zone << " " << c.rule;
    if (c.mark != WallMark::kGap) {
      EXPECT_EQ(firing.ruleWall, firing.wall) << c.zone << " " << c.rule;
    }
  }
}

TEST(ZonedFiring, GapFiringKeepsTheRulesWallTime) {
  ZonedFiring firing;
  ASSERT_TRUE(kjobs::NextZonedFiring(Rule("DAILY 02:30:00"), LoadedZone("Europe/Berlin"),
                                     Utc(2026, 3, 28, 12, 0), &firing));
  EXPECT_EQ(firing.ruleWall, At(2026, 3, 29, 2, 30));
  EXPECT_EQ(firing.wall, At(2026, 3, 29, 3, 0));
}

// Successive firings, each asked after the one before.
std::vector<std::string> FiringRun(char const* zoneName, char const* rule, Instant after, int count) {
  Zone const zone = LoadedZone(zoneName);
  QEventTrigger const trigger = Rule(rule);
  std::vector<std::string> texts;
  ZonedFiring firing;
  while (static_cast<int>(texts.size()) < count &&
         kjobs::NextZonedFiring(trigger, zone, after, &firing)) {
    texts.push_back(kjobs::FormatIso8601(firing.instant, zone) + " " +
                    kjobs::WallMarkName(firing.mark));
    after = firing.instant;
  }
  return texts;
}

TEST(ZonedFiring, SuccessiveFiringsNeitherRepeatNorSkip) {
  using Texts = std::vector<std::string>;
  EXPECT_EQ(FiringRun("Europe/Berlin", "DAILY 02:30:00", Utc(2026, 10, 23, 12, 0), 3),
            (Texts{"2026-10-24T02:30:00+02:00 ", "2026-10-25T02:30:00+02:00 fold",
                   "2026-10-26T02:30:00+01:00 "}));
  EXPECT_EQ(FiringRun("Europe/Berlin", "DAILY 02:30:00", Utc(2026, 3, 27, 12, 0), 3),
            (Texts{"2026-03-28T02:30:00+01:00 ", "2026-03-29T03:00:00+02:00 gap",
                   "2026-03-30T02:30:00+02:00 "}));
  EXPECT_EQ(FiringRun("Pacific/Apia", "DAILY 10:00:00", Utc(2011, 12, 28, 22, 0), 3),
            (Texts{"2011-12-29T10:00:00-10:00 ", "2011-12-31T00:00:00+14:00 gap",
                   "2011-12-31T10:00:00+14:00 "}));
  // Two wall times on the skipped day: 00:00 and 23:59 both read as the
  // first instant after it, which is one firing.
  EXPECT_EQ(FiringRun("Pacific/Apia", "WEEKLY 23:59:00 THU FRI SAT", Utc(2011, 12, 29, 12, 0), 2),
            (Texts{"2011-12-29T23:59:00-10:00 ", "2011-12-31T00:00:00+14:00 gap"}));
  EXPECT_EQ(FiringRun("Pacific/Apia", "WEEKLY 23:59:00 THU FRI SAT", Utc(2011, 12, 30, 10, 0), 1),
            (Texts{"2011-12-31T23:59:00+14:00 "}));
}

TEST(ZonedFiring, NoFiringWhenTheRuleHasNoneAhead) {
  Zone const berlin = LoadedZone("Europe/Berlin");
  ZonedFiring firing;
  firing.mark = WallMark::kFold;
  // A once rule's moment in the fold's first pass, asked from its second.
  EXPECT_FALSE(kjobs::NextZonedFiring(Rule("ONCE 02:30:00 2026-10-25"), berlin,
                                      Utc(2026, 10, 25, 1, 15), &firing));
  EXPECT_FALSE(kjobs::NextZonedFiring(QEventTrigger(), berlin, Utc(2026, 1, 1, 0, 0), &firing));
  EXPECT_EQ(firing.mark, WallMark::kFold);  // untouched
  EXPECT_FALSE(kjobs::NextZonedFiring(Rule("DAILY 02:30:00"), berlin, Utc(9999, 12, 31, 12, 0),
                                      &firing));
}

// --- The reference: a walk of the zone's clock -----------------------------
//
// It knows nothing of the fast path: it reads the zone only through
// Zone::At (instant to wall clock), decides for itself which wall times a
// rule names, and finds clock changes by bisection. Walking the clock from
// well before `after`, a wall time fires when the clock first reaches it:
// at the instant it shows it, or, when the clock jumps over it, at the
// instant of the jump. A wall time the clock reaches a second time (after
// it went back) is no firing; one it will reach again is marked a fold.

struct WallRule {
  int kind;      // 1 daily, 2 weekly, 3 monthly on a day, 4 nth weekday, 5 last day
  long seconds;  // time of day
  unsigned mask = 0;
  int day = 0;
  int ordinal = 0;
  std::string Text() const {
    static char const* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    static char const* const kOrdinals[] = {"", "FIRST", "SECOND", "THIRD", "FOURTH", "LAST"};
    char time[64];
    std::snprintf(time, sizeof time, "%02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    std::string text;
    switch (kind) {
      case 1:
        return std::string("DAILY ") + time;
      case 2:
        text = std::string("WEEKLY ") + time;
        for (int d = 0; d < 7; ++d) {
          if (mask & (1u << d)) text += std::string(" ") + kDays[d];
        }
        return text;
      case 3:
        return std::string("MONTHLY ") + time + " " + std::to_string(day);
      case 4:
        return std::string("MONTHLY ") + time + " " + kOrdinals[ordinal] + " " + kDays[day];
      default:
        return std::string("MONTHLY ") + time + " LASTDAY";
    }
  }
  // Whether the rule fires on date (any time of day).
  bool OnDate(cctz::civil_day date) const {
    int const weekday = (static_cast<int>(cctz::get_weekday(date)) + 1) % 7;  // 0 Sunday
    int const length = static_cast<int>(
        cctz::civil_day(cctz::civil_month(date) + 1) - cctz::civil_day(cctz::civil_month(date)));
    switch (kind) {
      case 1:
        return true;
      case 2:
        return (mask & (1u << weekday)) != 0;
      case 3:
        return date.day() == std::min(day, length);
      case 4: {
        if (weekday != day) return false;
        int const nth = (date.day() - 1) / 7 + 1;
        return ordinal == 5 ? date.day() + 7 > length : nth == ordinal;
      }
      default:
        return date.day() == length;
    }
  }
};

cctz::civil_second WallAt(cctz::time_zone const& tz, std::int64_t unixSeconds) {
  return tz.lookup(std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>(
                       std::chrono::seconds(unixSeconds)))
      .cs;
}

struct ReferenceFiring {
  std::int64_t at;
  WallMark mark;
};

// The first firing after `after` (unix seconds) by the walk, or at = -1
// when none comes within 70 days.
ReferenceFiring ReferenceNext(cctz::time_zone const& tz, WallRule const& rule, std::int64_t after) {
  std::int64_t t = after - 3 * 86400;
  cctz::civil_second before = WallAt(tz, t);
  cctz::civil_second high = before;  // the latest wall time the clock has shown
  std::vector<ReferenceFiring> found;
  std::int64_t const end = after + 70 * 86400;
  while (t < end) {
    std::int64_t const next = t + 60;
    cctz::civil_second const now = WallAt(tz, next);
    // A change of offset inside this step, found by bisection: at `jump`
    // the clock leaves jumpFrom for landing.
    bool const changed = (now - before) != 60;
    std::int64_t jump = next;
    if (changed) {
      std::int64_t lo = t, hi = next;  // lo has the old offset, hi the new
      while (hi - lo > 1) {
        std::int64_t const mid = lo + (hi - lo) / 2;
        ((WallAt(tz, mid) - before) == (mid - t) ? lo : hi) = mid;
      }
      jump = hi;
    }
    cctz::civil_second const jumpFrom = before + (jump - t);
    cctz::civil_second const landing = WallAt(tz, jump);
    if (changed && landing < jumpFrom) {
      // The clock went back: wall times in [landing, jumpFrom) come again,
      // and a firing at one of them was the first of two.
      for (ReferenceFiring& f : found) {
        cctz::civil_second const wall = WallAt(tz, f.at);
        if (f.mark == WallMark::kNone && f.at < jump && wall >= landing && wall < jumpFrom) {
          f.mark = WallMark::kFold;
        }
      }
    }
    if (now > high) {
      // Wall times in (high, now] are reached for the first time: the
      // rule's time on each day there.
      for (cctz::civil_day d = cctz::civil_day(high); d <= cctz::civil_day(now); ++d) {
        if (!rule.OnDate(d)) continue;
        cctz::civil_second const w = cctz::civil_second(d) + rule.seconds;
        if (!(w > high && w <= now)) continue;
        std::int64_t at;
        WallMark mark = WallMark::kNone;
        if (!changed || w < jumpFrom) {
          at = t + (w - before);
        } else if (w < landing) {
          at = jump;  // the clock jumped over w
          mark = WallMark::kGap;
        } else {
          at = jump + (w - landing);
        }
        if (!found.empty() && found.back().at == at) continue;  // one instant, one firing
        found.push_back({at, mark});
      }
      high = now;
    }
    t = next;
    before = now;
    // Done once a firing after `after` is known and the clock has gone on
    // long enough to see whether its wall time comes again.
    auto const first = std::find_if(found.begin(), found.end(),
                                    [&](ReferenceFiring const& f) { return f.at > after; });
    if (first != found.end() && t > first->at + 2 * 86400) return *first;
  }
  return {-1, WallMark::kNone};
}

TEST(ZonedFiring, AgreesWithAWalkOfTheZonesClock) {
  // Zones with every kind of change: summer time north and south, half-hour
  // and 45-minute offsets, changes of standard offset, skipped days,
  // changes at midnight, and 1970s local mean times with seconds.
  char const* const zones[] = {
      "Europe/Berlin",      "America/New_York",   "Australia/Lord_Howe", "Pacific/Apia",
      "UTC",                "America/Sao_Paulo",  "Europe/Moscow",       "America/Caracas",
      "Asia/Kathmandu",     "Pacific/Chatham",    "Africa/Casablanca",   "America/Havana",
      "Asia/Tehran",        "Australia/Adelaide", "Pacific/Kwajalein",   "Africa/Monrovia",
      "America/Santiago",   "Europe/Dublin",      "Asia/Gaza",           "America/St_Johns",
      "Antarctica/Troll",   "Pacific/Kiritimati", "Europe/Lisbon",       "America/Nuuk",
  };
  std::mt19937_64 random(20261025);  // fixed: a failure can be replayed
  auto pick = [&](long lo, long hi) {
    return std::uniform_int_distribution<long>(lo, hi)(random);
  };
  // Times near those at which clocks change, and any time at all.
  long const likely[] = {0, 30 * 60, 3600, 5400, 7200, 9000, 10800, 12600, 23 * 3600, 85500};
  int checked = 0;
  for (char const* name : zones) {
    cctz::time_zone tz;
    ASSERT_TRUE(cctz::load_time_zone(name, &tz)) << name;
    Zone const zone = LoadedZone(name);
    // Starting points: shortly before changes of this zone, and anywhere.
    std::vector<std::int64_t> starts;
    std::int64_t const from1970 = 0, to2037 = 2145916800;  // 2038-01-01
    Instant cursor = kjobs::InstantFromUnixSeconds(pick(from1970, to2037 / 2));
    kjobs::ZoneTransition change;
    for (int i = 0; i < 6 && zone.NextTransition(cursor, &change); ++i) {
      std::int64_t const at = kjobs::UnixSeconds(change.at);
      if (at >= to2037) break;
      starts.push_back(at - pick(0, 4 * 86400));
      cursor = kjobs::InstantFromUnixSeconds(at + pick(0, 3) * 365 * 86400);
    }
    for (int i = 0; i < 4; ++i) starts.push_back(pick(from1970 + 86400 * 4, to2037 - 86400 * 80));
    for (std::int64_t start : starts) {
      WallRule rule;
      rule.kind = static_cast<int>(pick(1, 5));
      rule.seconds = pick(0, 1) ? likely[pick(0, 9)] : pick(0, 1439) * 60;
      rule.mask = static_cast<unsigned>(pick(1, 127));
      rule.ordinal = static_cast<int>(pick(1, 5));
      rule.day = static_cast<int>(rule.kind == 3 ? pick(1, 31) : pick(0, 6));
      std::string const text = rule.Text();
      QEventTrigger const trigger = Rule(text.c_str());
      // The start itself, and the firings that follow from it.
      Instant after = kjobs::InstantFromUnixSeconds(start);
      for (int step = 0; step < 3; ++step) {
        ReferenceFiring const expected = ReferenceNext(tz, rule, kjobs::UnixSeconds(after));
        ZonedFiring firing;
        bool const got = kjobs::NextZonedFiring(trigger, zone, after, &firing);
        ASSERT_EQ(got, expected.at >= 0) << name << " " << text << " after " << kjobs::UnixSeconds(after);
        if (!got) break;
        ASSERT_EQ(kjobs::UnixSeconds(firing.instant), expected.at)
            << name << " " << text << " after " << kjobs::FormatIso8601(after, zone) << ": got "
            << kjobs::FormatIso8601(firing.instant, zone);
        ASSERT_EQ(firing.mark, expected.mark)
            << name << " " << text << " at " << kjobs::FormatIso8601(firing.instant, zone);
        kjobs::LocalTime const local = zone.At(firing.instant);
        ASSERT_EQ(firing.abbreviation, local.abbreviation) << name << " " << text;
        ASSERT_EQ(firing.offsetSeconds, local.offsetSeconds) << name << " " << text;
        ASSERT_EQ(firing.wall, local.wall) << name << " " << text;
        after = firing.instant;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
