// The profile's schedule zone: stored and removed in kjobs' own section,
// untouched by a schedule save, refused when it names no zone, and the
// order in which ResolveZone chooses a zone.
#include "zones/schedule_zone.h"

#include <gtest/gtest.h>

#include <string>

#include "schedule/schedule_editor.h"
#include "stores/memory_profile.h"
#include "tests/support/recording_profile.h"
#include "tests/zones/zone_test_util.h"

namespace {

using kjobs::ZoneSource;

// Each test gets a new, empty memory profile and a context of its own. The context must come from
// GetContext, and if that fails the test body does not run.
class ScheduleZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(profile_.GetContext(&context_), kProfileOk); }

  // Begins with "unread", so that a call which reports success without writing is not taken for an
  // empty name. A profile with no zone reads as "" and kProfileOk, not as an error.
  std::string Stored() {
    std::string name = "unread";
    EXPECT_EQ(kjobs::GetScheduleZoneName(&profile_, context_, &name), kProfileOk);
    return name;
  }

  QMemoryProfile profile_;
  unsigned long context_ = 0;
};

TEST_F(ScheduleZoneTest, SetReadAndRemove) {
  EXPECT_EQ(Stored(), "");
  EXPECT_EQ(kjobs::SetScheduleZoneName(&profile_, context_, "Europe/Berlin"), kProfileOk);
  EXPECT_EQ(Stored(), "Europe/Berlin");
  QString raw;
  // Reads past the zone functions, to pin the section and key under which the name is stored.
  ASSERT_EQ(profile_.GetString("kjobs\tTime Zone", "Name", &raw, context_), kProfileOk);
  EXPECT_EQ(raw.Str(), "Europe/Berlin");
  // A refused name must leave the stored one as it was.
  EXPECT_EQ(kjobs::SetScheduleZoneName(&profile_, context_, "Nowhere/Town"), kProfileBadValue);
  EXPECT_EQ(Stored(), "Europe/Berlin");
  EXPECT_EQ(kjobs::ClearScheduleZone(&profile_, context_), kProfileOk);
  EXPECT_EQ(Stored(), "");
  // Starts at 1, so that the 0 below has to come from the call. Clearing must leave no empty
  // section behind.
  int exists = 1;
  ASSERT_EQ(profile_.SectionExists("kjobs\tTime Zone", &exists, context_), kProfileOk);
  EXPECT_EQ(exists, 0);
  // Clearing when nothing is stored is a success too.
  EXPECT_EQ(kjobs::ClearScheduleZone(&profile_, context_), kProfileOk);
}

TEST_F(ScheduleZoneTest, WritesUnderTheSectionsLockAndCommits) {
  RecordingProfile recording(&profile_);
  ASSERT_EQ(kjobs::SetScheduleZoneName(&recording, context_, "Asia/Tokyo"), kProfileOk);
  // The whole list is compared, so extra calls fail as well as missing ones. The order matters:
  // the write lies between lock and unlock, and the flush follows the unlock. The raw strings hold
  // a backslash and a 't', not a tab.
  EXPECT_EQ(recording.calls(),
            (std::vector<std::string>{R"(LockSection("kjobs\tTime Zone"))",
                                      R"(PutString("kjobs\tTime Zone", "Name", "Asia/Tokyo"))",
                                      R"(UnlockSection("kjobs\tTime Zone"))", "Flush()"}));
  unsigned long other = 0;
  ASSERT_EQ(profile_.GetContext(&other), kProfileOk);
  // With the lock in another context's hands, both setting and clearing must report it and change
  // nothing, so the name written through the recorder is still there at the end.
  ASSERT_EQ(profile_.LockSection("kjobs\tTime Zone", other), kProfileOk);
  EXPECT_EQ(kjobs::SetScheduleZoneName(&profile_, context_, "Europe/Berlin"), kProfileLocked);
  EXPECT_EQ(kjobs::ClearScheduleZone(&profile_, context_), kProfileLocked);
  EXPECT_EQ(Stored(), "Asia/Tokyo");
}

TEST_F(ScheduleZoneTest, ASavedScheduleLeavesTheZoneInPlace) {
  ASSERT_EQ(kjobs::SetScheduleZoneName(&profile_, context_, "Europe/Berlin"), kProfileOk);
  QScheduleEditor editor;
  // Loading comes first, as Save is given no profile of its own. The added event gives the save
  // something to write.
  editor.Load(&profile_);
  void* event = nullptr;
  QScheduledEventInfo info;
  ASSERT_EQ(editor.CreateEvent(&event, info), QScheduleEditor::kOk);
  ASSERT_TRUE(editor.Save());
  EXPECT_EQ(Stored(), "Europe/Berlin");
}

TEST_F(ScheduleZoneTest, AFailedReadIsAnErrorNotAnotherZone) {
  RecordingProfile recording(&profile_);
  // Makes GetString fail with an I/O error, which must not be mistaken for a profile without a
  // zone.
  recording.AddFault({"GetString", kProfileIoError});
  // With the option empty and this unset, the search gets as far as the profile.
  ScopedSetting setting("KJOBS_TZ", std::nullopt);
  kjobs::Zone zone;
  std::string error;
  EXPECT_FALSE(kjobs::ResolveZone("", &recording, context_, &zone, nullptr, &error));
  EXPECT_NE(error.find("cannot read the profile's schedule zone"), std::string::npos) << error;
  std::string name = "kept";
  EXPECT_EQ(kjobs::GetScheduleZoneName(&recording, context_, &name), kProfileIoError);
  // A failed read leaves the caller's string alone.
  EXPECT_EQ(name, "kept");
}

TEST_F(ScheduleZoneTest, ResolveZoneTakesTheFirstSourceThatNamesOne) {
  ASSERT_EQ(kjobs::SetScheduleZoneName(&profile_, context_, "Asia/Tokyo"), kProfileOk);
  // Serves the cases without a stored zone, so that the search goes on to TZ.
  QMemoryProfile empty;
  unsigned long emptyContext = 0;
  ASSERT_EQ(empty.GetContext(&emptyContext), kProfileOk);
  struct Case {
    char const* option;
    // No value means the variable is unset, "" that it is set but empty; both pass the choice on
    // to the next source.
    std::optional<std::string> setting;  // KJOBS_TZ
    bool withZone;                       // the profile stores Asia/Tokyo
    char const* tz;                      // TZ
    char const* expected;                // a zone name, or the error
    ZoneSource source;
  };
  // The sources after the expected one are mostly filled in as well, with other zones, so a wrong
  // order shows up as a wrong name.
  Case const cases[] = {
      {"Europe/Berlin", "America/New_York", true, "UTC", "Europe/Berlin", ZoneSource::kOption},
      {"", "America/New_York", true, "UTC", "America/New_York", ZoneSource::kSetting},
      {"", "", true, "UTC", "Asia/Tokyo", ZoneSource::kProfile},
      {"", std::nullopt, true, "UTC", "Asia/Tokyo", ZoneSource::kProfile},
      {"", std::nullopt, false, "Pacific/Apia", "Pacific/Apia", ZoneSource::kSystem},
      // A name that is no zone is an error; the next source is not tried.
      {"Europe/Berln", std::nullopt, true, "UTC",
       "--tz: unknown time zone \"Europe/Berln\" (not in the system's tz database)",
       ZoneSource::kOption},
      {"", "Mars/Base", true, "UTC",
       "KJOBS_TZ: unknown time zone \"Mars/Base\" (not in the system's tz database)",
       ZoneSource::kSetting},
      {"", std::nullopt, false, "Mars/Base",
       "TZ: unknown time zone \"Mars/Base\" (not in the system's tz database)",
       ZoneSource::kSystem},
  };
  for (Case const& c : cases) {
    // Made inside the loop, so each case has its own pair of settings.
    ScopedSetting setting("KJOBS_TZ", c.setting);
    ScopedSetting tz("TZ", std::string(c.tz));
    kjobs::Zone zone;
    ZoneSource source = ZoneSource::kSystem;
    std::string error;
    bool const ok = c.withZone
                        ? kjobs::ResolveZone(c.option, &profile_, context_, &zone, &source, &error)
                        : kjobs::ResolveZone(c.option, &empty, emptyContext, &zone, &source, &error);
    // The result needs no check of its own: a case that wrongly succeeds compares a zone name with
    // an error text, and one that wrongly fails does the reverse. In the errors, the prefix
    // "--tz", "KJOBS_TZ" or "TZ" tells which source was at fault.
    if (ok) {
      EXPECT_EQ(zone.Name(), c.expected);
      EXPECT_EQ(source, c.source) << c.expected;
    } else {
      EXPECT_EQ(error, c.expected);
    }
  }
  // No profile at all: straight to the system's zone.
  ScopedSetting setting("KJOBS_TZ", std::nullopt);
  ScopedSetting tz("TZ", std::string("Europe/Lisbon"));
  kjobs::Zone zone;
  std::string error;
  // A null profile is allowed, and context 0 goes with it; the null source pointer means the
  // caller does not ask where the zone came from.
  ASSERT_TRUE(kjobs::ResolveZone("", nullptr, 0, &zone, nullptr, &error)) << error;
  EXPECT_EQ(zone.Name(), "Europe/Lisbon");
}

}  // namespace
