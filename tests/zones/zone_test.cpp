// kjobs::Zone: loading by name and the names refused, the machine's zone,
// the firing rule's reading of wall times, clock changes, and the texts of
// instants and offsets.
#include "zones/zone.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/schedule/schedule_test_util.h"
#include "tests/zones/zone_test_util.h"

namespace {

using kjobs::WallMark;
using kjobs::Zone;

// LoadedZone reports a failed load as a test failure and still returns a zone, so comparing Name()
// also checks that the name is kept exactly as given, with both slashes in the Buenos Aires case.
TEST(Zone, LoadsNamesOfTheDatabaseAndRefusesEverythingElse) {
  EXPECT_EQ(LoadedZone("Europe/Berlin").Name(), "Europe/Berlin");
  EXPECT_EQ(LoadedZone("UTC").Name(), "UTC");
  EXPECT_EQ(LoadedZone("America/Argentina/Buenos_Aires").Name(), "America/Argentina/Buenos_Aires");
  // The whole error text is compared, so rewording a message in Zone::Load means changing its row
  // here. The rows cover four grounds for refusal: not in the database, not shaped like a zone
  // name, dependent on the machine, and counting leap seconds.
  struct Refused {
    char const* name;
    char const* error;
  };
  Refused const refused[] = {
      {"Europe/Berln", "unknown time zone \"Europe/Berln\" (not in the system's tz database)"},
      {"CEST", "unknown time zone \"CEST\" (not in the system's tz database)"},
      {"", "\"\" is no time zone name (a name such as Europe/Berlin or UTC)"},
      {"/etc/passwd", "\"/etc/passwd\" is no time zone name (a name such as Europe/Berlin or UTC)"},
      {"../../../etc/localtime",
       "\"../../../etc/localtime\" is no time zone name (a name such as Europe/Berlin or UTC)"},
      {"Europe//Berlin",
       "\"Europe//Berlin\" is no time zone name (a name such as Europe/Berlin or UTC)"},
      {"Europe/Berlin ",
       "\"Europe/Berlin \" is no time zone name (a name such as Europe/Berlin or UTC)"},
      {"Europe/Berlin\n",
       "\"Europe/Berlin\n\" is no time zone name (a name such as Europe/Berlin or UTC)"},
      {"localtime", "\"localtime\" names whatever zone this machine was set to, which differs "
                    "between machines; give a zone such as Europe/Berlin or UTC"},
      {"posixrules", "\"posixrules\" names whatever zone this machine was set to, which differs "
                     "between machines; give a zone such as Europe/Berlin or UTC"},
      {"right/UTC", "\"right/UTC\" counts leap seconds, which these instants do not; give "
                    "\"UTC\" instead"},
  };
  for (Refused const& r : refused) {
    // Each row starts from a freshly loaded zone whose name is not in the table, so a refused load
    // that wrote to its output would show in Name() below.
    Zone zone = LoadedZone("Asia/Tokyo");
    std::string error;
    EXPECT_FALSE(Zone::Load(r.name, &zone, &error)) << r.name;
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(zone.Name(), "Asia/Tokyo") << "a refused name leaves the zone as it was";
  }
}

// The blocks share zone and error, but each ScopedSetting puts TZ back at the end of its block, so
// no block sees the setting of the one before.
TEST(Zone, SystemZoneComesFromTzThenLocaltime) {
  Zone zone;
  std::string error;
  {
    // The leading colon that POSIX allows in TZ is not part of the name.
    ScopedSetting tz("TZ", ":America/New_York");
    ASSERT_TRUE(Zone::System(&zone, &error)) << error;
    EXPECT_EQ(zone.Name(), "America/New_York");
  }
  {
    ScopedSetting tz("TZ", "Pacific/Apia");
    ASSERT_TRUE(Zone::System(&zone, &error)) << error;
    EXPECT_EQ(zone.Name(), "Pacific/Apia");
  }
  {
    // An empty TZ is not the same as an unset one: it means UTC, and /etc/localtime is not
    // consulted.
    ScopedSetting tz("TZ", "");
    ASSERT_TRUE(Zone::System(&zone, &error)) << error;
    EXPECT_EQ(zone.Name(), "UTC");
  }
  {
    // A TZ that names no known zone is an error and does not fall back to /etc/localtime. The
    // message gets the prefix "TZ: ", and the zone passed in keeps its earlier value.
    ScopedSetting tz("TZ", "Nowhere/Town");
    zone = LoadedZone("Asia/Tokyo");
    EXPECT_FALSE(Zone::System(&zone, &error));
    EXPECT_EQ(error, "TZ: unknown time zone \"Nowhere/Town\" (not in the system's tz database)");
    EXPECT_EQ(zone.Name(), "Asia/Tokyo");
  }
  // Declared outside the block because its name is what the path settings below are compared with.
  Zone unset;
  {
    ScopedSetting tz("TZ", std::nullopt);
    ASSERT_TRUE(Zone::System(&unset, &error)) << error;
  }
  // A TZ holding the path of /etc/localtime, with or without the colon, must give the same zone as
  // no TZ at all. Resetting zone on each pass keeps the result of the first from standing in for
  // the second.
  for (char const* setting : {":/etc/localtime", "/etc/localtime"}) {
    ScopedSetting tz("TZ", setting);
    zone = LoadedZone("Asia/Tokyo");
    ASSERT_TRUE(Zone::System(&zone, &error)) << setting << ": " << error;
    EXPECT_EQ(zone.Name(), unset.Name()) << setting;
  }
  {
    // Without TZ: whatever /etc/localtime says, never a failure on a
    // machine whose /etc/localtime is a link into the database or absent.
    ScopedSetting tz("TZ", std::nullopt);
    ASSERT_TRUE(Zone::System(&zone, &error)) << error;
    EXPECT_FALSE(zone.Name().empty());
  }
}

// A wall time that the clock skips reads as the instant of the jump, and one that it shows twice
// reads as the first showing. The mark tells the caller which of these happened.
TEST(Zone, FromWallReadsGapsAndFoldsByTheFiringRule) {
  struct Case {
    char const* zone;
    QDateTime wall;
    char const* expected;
    WallMark mark;
  };
  // The Berlin rows sit on both edges of each change. On 2026-03-29 the clock jumps from 02:00 to
  // 03:00, so 02:00 and 02:59:59.99 both become 03:00:00, hundredths dropped, and only the mark
  // separates them from a real 03:00. On 2026-10-25 the hour from 02:00 comes twice and is read at
  // +02:00, the earlier pass, while 03:00 is already past the fold. Apia had no 2011-12-30, so
  // noon that day becomes midnight of the 31st.
  Case const cases[] = {
      {"Europe/Berlin", At(2026, 3, 29, 1, 59, 59), "2026-03-29T01:59:59+01:00", WallMark::kNone},
      {"Europe/Berlin", At(2026, 3, 29, 2, 0), "2026-03-29T03:00:00+02:00", WallMark::kGap},
      {"Europe/Berlin", At(2026, 3, 29, 2, 59, 59, 99), "2026-03-29T03:00:00+02:00", WallMark::kGap},
      {"Europe/Berlin", At(2026, 3, 29, 3, 0), "2026-03-29T03:00:00+02:00", WallMark::kNone},
      {"Europe/Berlin", At(2026, 10, 25, 1, 59, 59), "2026-10-25T01:59:59+02:00", WallMark::kNone},
      {"Europe/Berlin", At(2026, 10, 25, 2, 0), "2026-10-25T02:00:00+02:00", WallMark::kFold},
      {"Europe/Berlin", At(2026, 10, 25, 2, 59, 59, 50), "2026-10-25T02:59:59.50+02:00", WallMark::kFold},
      {"Europe/Berlin", At(2026, 10, 25, 3, 0), "2026-10-25T03:00:00+01:00", WallMark::kNone},
      {"Pacific/Apia", At(2011, 12, 30, 12, 0), "2011-12-31T00:00:00+14:00", WallMark::kGap},
      {"UTC", At(2026, 3, 29, 2, 30), "2026-03-29T02:30:00+00:00", WallMark::kNone},
  };
  for (Case const& c : cases) {
    Zone const zone = LoadedZone(c.zone);
    kjobs::WallInstant const read = zone.FromWall(c.wall);
    // The offset in the text is what shows which pass of a fold was chosen: 02:00+02:00 and
    // 02:00+01:00 are an hour apart.
    EXPECT_EQ(kjobs::FormatIso8601(read.instant, zone), c.expected) << c.zone;
    EXPECT_EQ(read.mark, c.mark) << c.expected;
  }
}

TEST(Zone, NextTransitionNamesBothSidesOfTheChange) {
  Zone const berlin = LoadedZone("Europe/Berlin");
  kjobs::ZoneTransition change;
  ASSERT_TRUE(berlin.NextTransition(Utc(2026, 1, 1, 0, 0), &change));
  // The change comes at 02:00 CET, which is one hour ahead of UTC, hence 01:00 UTC.
  EXPECT_EQ(change.at, Utc(2026, 3, 29, 1, 0));
  EXPECT_EQ(change.before.abbreviation, "CET");
  EXPECT_EQ(change.before.offsetSeconds, 3600);
  // The wall time before the change is that of the last second under the old offset, not the 02:00
  // that the clock never shows.
  EXPECT_EQ(change.before.wall, At(2026, 3, 29, 1, 59, 59));
  EXPECT_EQ(change.after.abbreviation, "CEST");
  EXPECT_EQ(change.after.offsetSeconds, 7200);
  EXPECT_TRUE(change.after.daylightSaving);
  // Strictly after: from the change itself, the next one is October's.
  ASSERT_TRUE(berlin.NextTransition(change.at, &change));
  EXPECT_EQ(change.at, Utc(2026, 10, 25, 1, 0));
  // A zone without later changes answers false, so callers must check the result before reading
  // the transition.
  EXPECT_FALSE(LoadedZone("UTC").NextTransition(Utc(2026, 1, 1, 0, 0), &change));
}

TEST(Zone, TextsOfInstantsAndOffsets) {
  struct Case {
    char const* zone;
    kjobs::Instant instant;
    char const* iso;
    char const* offset;
  };
  // Offsets show seconds only when they have some: -0330 but -004430. For Monrovia, 12:00:00 less
  // 44:30 gives 11:15:30. Hundredths likewise appear only when not zero, padded to two digits, so
  // 7 becomes .07.
  Case const cases[] = {
      {"UTC", Utc(2026, 3, 29, 1, 0), "2026-03-29T01:00:00+00:00", "+0000"},
      {"Europe/Berlin", Utc(2026, 3, 29, 1, 0), "2026-03-29T03:00:00+02:00", "+0200"},
      {"America/St_Johns", Utc(2026, 1, 1, 12, 0), "2026-01-01T08:30:00-03:30", "-0330"},
      {"Asia/Kathmandu", Utc(2026, 1, 1, 0, 0), "2026-01-01T05:45:00+05:45", "+0545"},
      // Local mean time of Monrovia until 1972: -0:44:30.
      {"Africa/Monrovia", Utc(1971, 1, 1, 12, 0), "1971-01-01T11:15:30-00:44:30", "-004430"},
      {"Europe/Berlin", Utc(2026, 7, 1, 10, 0) + kjobs::Hundredths(7), "2026-07-01T12:00:00.07+02:00",
       "+0200"},
      // The ends of the range in which seconds from outside are taken.
      {"UTC", kjobs::InstantFromUnixSeconds(kjobs::kEarliestUnixSeconds),
       "0001-01-01T00:00:00+00:00", "+0000"},
      {"UTC", kjobs::InstantFromUnixSeconds(kjobs::kLatestUnixSeconds),
       "9999-12-31T23:59:59+00:00", "+0000"},
  };
  for (Case const& c : cases) {
    Zone const zone = LoadedZone(c.zone);
    EXPECT_EQ(kjobs::FormatIso8601(c.instant, zone), c.iso);
    EXPECT_EQ(kjobs::FormatOffset(zone.At(c.instant).offsetSeconds), c.offset) << c.iso;
  }
  // Half a second before the epoch must round down to -1; cutting towards zero would give 0 and
  // put the instant in the wrong second.
  EXPECT_EQ(kjobs::UnixSeconds(kjobs::InstantFromUnixSeconds(-1) + kjobs::Hundredths(50)), -1);
  // One second beyond either limit is out of range, while the table above formats the limits
  // themselves.
  EXPECT_FALSE(kjobs::InZoneRange(kjobs::kEarliestUnixSeconds - 1));
  EXPECT_FALSE(kjobs::InZoneRange(kjobs::kLatestUnixSeconds + 1));
}

}  // namespace
