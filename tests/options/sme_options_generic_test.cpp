/*
 * Tests the generic options by themselves, the part whose keys the numbered sets read and write
 * ahead of their own. Saving is checked call by call and loading by comparing the fields as text.
 * Load here leaves a field alone when its key is missing, fails to read or holds an unknown word,
 * whereas the numbered sets go back to defaults first. The last test follows the modified flag
 * through sequences of New, Load, Save and ClearModified.
 */
#include "options/sme_options_generic.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/options/option_set_fixture.h"

namespace {

char const kSection[] = "Session\tWeekly\tSME Options\tGeneric";

using Fields = std::map<std::string, std::string>;

// Every stored field by its key, as text.
Fields FieldsOf(QSMEOptionsGeneric const& set) {
  // The entries need not follow the order of the profile calls, because the map sorts by key. No
  // prefix is used, so a key from kOneKeyCases finds its field directly.
  return {
      {"Backup: Overwrite Rotation Set", std::to_string(set.overwriteRotationSet)},
      {"Backup: Overwrite Media", std::to_string(set.overwriteMedia)},
      {"Backup: Overwrite Media Name", set.overwriteMediaName.Str()},
      {"Backup: Foreign Media Overwrite", std::to_string(set.foreignMediaOverwrite)},
      {"Backup: Verify After Backup", std::to_string(set.verifyAfterBackup)},
      {"Backup: Grab Bag", std::to_string(set.grabBag)},
      {"Backup: Compressor ID", std::to_string(set.compressorId)},
      {"Backup: Compression Throttle", std::to_string(set.compressionThrottle)},
      {"Transient Operation", std::to_string(set.transientOperation)},
      {"Backup: Retension Before Backup", std::to_string(set.retensionBeforeBackup)},
  };
}

// A set holding no default anywhere.
void MakeUnusual(QSMEOptionsGeneric* set) {
  // Besides differing from the defaults, these values differ from those stored in kOneKeyCases, so
  // that a load which changes a field can be seen.
  set->overwriteRotationSet = kNo;
  set->overwriteMedia = kYes;
  set->foreignMediaOverwrite = kNo;
  set->verifyAfterBackup = 1;
  set->retensionBeforeBackup = 1;
  set->transientOperation = 1;
  set->grabBag = 1;
  set->overwriteMediaName = "Tape 7";
  // 0xBEEF and the 40000 below lie above 32767, so a signed 16-bit step on the way would change
  // them.
  set->compressorId = 0xBEEF;
  set->compressionThrottle = 40000;
}

using GenericOptionsTest = OptionSetTest;

TEST_F(GenericOptionsTest, SaveAfterNewWritesTheDefaultsInOrder) {
  QSMEOptionsGeneric set;
  MakeUnusual(&set);
  Run(set, "N1");
  // GenericDefaultWrites is also the opening part expected of the 0001 and 0002 sets, so a change
  // to these keys or defaults affects their tests as well.
  EXPECT_EQ(profile.calls(), GenericDefaultWrites());
}

TEST_F(GenericOptionsTest, LoadReadsEveryKeyInOrder) {
  QSMEOptionsGeneric set;
  Run(set, "L");
  EXPECT_EQ(profile.calls(), GenericReads());
}

TEST_F(GenericOptionsTest, SaveWritesTheFieldsAsHeld) {
  QSMEOptionsGeneric set;
  MakeUnusual(&set);
  set.verifyAfterBackup = 5;  // a flag is written as the int it is
  Run(set, "0");
  char const* const g = kSection;
  // The log shows the value in decimal followed by the radix asked for, so 0xBEEF appears as
  // "48879, 16". The retension flag is written before the transient flag, and the comparison
  // depends on that order.
  EXPECT_EQ(profile.calls(), Lines({
                                 {"PutString", g, "Backup: Overwrite Rotation Set", R"("No")"},
                                 {"PutString", g, "Backup: Overwrite Media", R"("Yes")"},
                                 {"PutString", g, "Backup: Overwrite Media Name", R"("Tape 7")"},
                                 {"PutString", g, "Backup: Foreign Media Overwrite", R"("No")"},
                                 {"PutLong", g, "Backup: Verify After Backup", "5, 10"},
                                 {"PutLong", g, "Backup: Grab Bag", "1, 10"},
                                 {"PutLong", g, "Backup: Compressor ID", "48879, 16"},
                                 {"PutLong", g, "Backup: Compression Throttle", "40000, 10"},
                                 {"PutLong", g, "Backup: Retension Before Backup", "1, 10"},
                                 {"PutLong", g, "Transient Operation", "1, 10"},
                             }));
}

TEST_F(GenericOptionsTest, RoundTripKeepsEveryField) {
  QSMEOptionsGeneric saved;
  MakeUnusual(&saved);
  Run(saved, "1");
  QSMEOptionsGeneric loaded;
  Run(loaded, "L");
  EXPECT_EQ(FieldsOf(loaded), FieldsOf(saved));
}

struct ShortCase {
  std::uint16_t compressorId;
  std::uint16_t throttle;
};

// 0x10 and 10 tell the radixes apart: each reads as another number in the
// other radix.
constexpr ShortCase kShortCases[] = {{0x2A, 250}, {0x10, 10}, {0xFFFF, 65535}, {0, 0}};

TEST_F(GenericOptionsTest, CompressorIdIsHexadecimalAndThrottleDecimal) {
  for (ShortCase const& c : kShortCases) {
    SCOPED_TRACE(std::to_string(c.compressorId) + " " + std::to_string(c.throttle));
    QSMEOptionsGeneric saved;
    saved.compressorId = c.compressorId;
    saved.compressionThrottle = c.throttle;
    Run(saved, "1");
    // Starts at -1, which no 16-bit field can hold, so a read that stores nothing cannot pass by
    // chance.
    long id = -1;
    long throttle = -1;
    // The store is read with the radix spelled out, because a round trip alone would not notice
    // Save and Load sharing a wrong one.
    EXPECT_EQ(store().GetLong(kSection, "Backup: Compressor ID", &id, 16, context), kProfileOk);
    EXPECT_EQ(store().GetLong(kSection, "Backup: Compression Throttle", &throttle, 10, context),
              kProfileOk);
    EXPECT_EQ(id, c.compressorId);
    EXPECT_EQ(throttle, c.throttle);

    QSMEOptionsGeneric loaded;
    Run(loaded, "L");
    EXPECT_EQ(loaded.compressorId, c.compressorId);
    EXPECT_EQ(loaded.compressionThrottle, c.throttle);
  }
}

struct OneKeyCase {
  char const* key;
  char const* stored;
  char const* field;  // the key's field afterwards, as text; null: unchanged
};

// Stored values are chosen against MakeUnusual: the flags there are 1, so "0" is stored here.
// "Always" is none of the known words and leaves the field as it was. "1f" is 16 + 15 = 31 in
// hexadecimal.
constexpr OneKeyCase kOneKeyCases[] = {
    {"Backup: Overwrite Rotation Set", "Yes", "1"},
    {"Backup: Overwrite Media", "No", "0"},
    {"Backup: Overwrite Media", "Always", nullptr},
    {"Backup: Overwrite Media Name", "Monday", "Monday"},
    {"Backup: Foreign Media Overwrite", "Prompt", "2"},
    {"Backup: Verify After Backup", "0", "0"},
    {"Backup: Grab Bag", "0", "0"},
    {"Backup: Compressor ID", "1f", "31"},
    {"Backup: Compression Throttle", "17", "17"},
    {"Transient Operation", "0", "0"},
    {"Backup: Retension Before Backup", "0", "0"},
};

// Load does not reset: a key missing from the profile keeps the value the
// field had before.
TEST_F(GenericOptionsTest, LoadChangesOnlyTheKeysStored) {
  for (OneKeyCase const& c : kOneKeyCases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
    QMemoryProfile store;
    unsigned long storeContext = 0;
    store.GetContext(&storeContext);
    ASSERT_EQ(store.PutString(kSection, c.key, c.stored, storeContext), kProfileOk);
    QSMEOptionsGeneric set;
    MakeUnusual(&set);
    // Taken after MakeUnusual, not from a new set: fields whose key is missing must keep these
    // values.
    Fields expected = FieldsOf(set);
    if (c.field != nullptr) expected[c.key] = c.field;
    EXPECT_EQ(set.Load(&store, storeContext, "Weekly"), 1);
    EXPECT_EQ(FieldsOf(set), expected);
    // Loading clears the flag even though most fields kept values that are not in the profile.
    EXPECT_EQ(set.modified, 0);
  }
}

// Failed reads are ignored like missing keys: every field keeps its value.
TEST_F(GenericOptionsTest, LoadKeepsTheFieldsThatFailToRead) {
  QSMEOptionsGeneric saved;
  // Puts the defaults into the store first. Without them the reads would find nothing, and the
  // test would repeat the missing-key case instead of showing that a failed read is ignored.
  Run(saved, "N1");
  for (char const* op : {"GetString", "GetBool", "GetUShort"}) {
    Fail(op, kProfileIoError);
  }
  QSMEOptionsGeneric set;
  MakeUnusual(&set);
  Fields const before = FieldsOf(set);
  // Load still reports 1 although the reads fail, so its result does not tell a caller that values
  // were read.
  EXPECT_EQ(set.Load(&profile, context, "Weekly"), 1);
  EXPECT_EQ(FieldsOf(set), before);
  EXPECT_EQ(set.modified, 0);
}

struct FlagCase {
  char const* script;
  int modified;
};

// New raises the flag, and Load, Save with 1 and ClearModified lower it. Save with 0 leaves it as
// it is: "N0" stays 1, "L0" stays 0, and "N10" stays at the 0 that the 1 produced.
constexpr FlagCase kFlagCases[] = {
    {"", 1},  // a new set is as after New
    {"N", 1}, {"NL", 0}, {"N0", 1}, {"N1", 0}, {"NC", 0}, {"LN", 1}, {"L0", 0}, {"N10", 0},
};

TEST_F(GenericOptionsTest, ModifiedFlag) {
  for (FlagCase const& c : kFlagCases) {
    SCOPED_TRACE(c.script);
    QSMEOptionsGeneric set;
    Run(set, c.script);
    EXPECT_EQ(set.modified, c.modified);
    EXPECT_EQ(set.IsModified() != 0, c.modified != 0);
  }
}

}  // namespace
