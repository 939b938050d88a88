/*
 * Pins down how a QNMEOptionsQFS set travels between its fields and its profile section: which
 * keys, in which order, through which calls, and what New and Load leave behind. The call tests
 * compare the recorder's lines with an expected list; the value tests flatten sets with FieldsOf
 * and compare the maps. MakeUnusual moves the fields away from their defaults first, so one that
 * New or Load fails to reset shows up as a leftover.
 */
#include "options/nme_options_qfs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/options/option_set_fixture.h"

namespace {

// Run works on the session Weekly, so this text must carry that name to match the recorded calls.
char const kSection[] = "Session\tWeekly\tNME Options\tQFS";

using Fields = std::map<std::string, std::string>;

// Every stored field by its key, as text.
Fields FieldsOf(QNMEOptionsQFS const& set) {
  // Keyed by the profile's own key names, so a LoadCase can name its changes with the strings it
  // stores. A field left out here would go unchecked in the round trip and load tests.
  return {
      {"Unattended", std::to_string(set.unattended)},
      {"Restore: Overwrite Files", std::to_string(set.overwriteFiles)},
      {"Restore: Prompt to Create Files", std::to_string(set.promptToCreateFiles)},
      {"Restore: Prompt to Overwrite files", std::to_string(set.promptToOverwriteFiles)},
      {"Restore: Destination", std::to_string(set.restoreDestination)},
      {"Restore: Destination Path", set.destinationPath.Str()},
      {"Restore: Restore Security", std::to_string(set.restoreSecurity)},
  };
}

// A set holding no default anywhere.
void MakeUnusual(QNMEOptionsQFS* set) {
  set->restoreDestination = 2;
  set->overwriteFiles = -7;
  set->promptToCreateFiles = 1;
  set->promptToOverwriteFiles = 1;
  set->unattended = 1;
  // The one flag whose default is 1, so 0 is its unusual value.
  set->restoreSecurity = 0;
  set->destinationPath = "/srv/restore here";
}

using QFSOptionsTest = OptionSetTest;

// The last word of "Restore: Prompt to Overwrite files" is in lower case,
// unlike that of "Restore: Prompt to Create Files"; both are used exactly so.
TEST_F(QFSOptionsTest, SaveAfterNewWritesTheDefaultsInOrder) {
  QNMEOptionsQFS set;
  MakeUnusual(&set);
  // N has to undo MakeUnusual before 1 saves, so the values below are those New sets, not ones
  // left from construction.
  Run(set, "N1");
  EXPECT_EQ(profile.calls(),
            Lines({
                {"PutLong", kSection, "Unattended", "0, 10"},
                {"PutLong", kSection, "Restore: Overwrite Files", "0, 10"},
                {"PutLong", kSection, "Restore: Prompt to Create Files", "0, 10"},
                {"PutLong", kSection, "Restore: Prompt to Overwrite files", "0, 10"},
                {"PutLong", kSection, "Restore: Destination", "0, 10"},
                {"PutString", kSection, "Restore: Destination Path", R"("")"},
                {"PutLong", kSection, "Restore: Restore Security", "1, 10"},
            }));
}

TEST_F(QFSOptionsTest, LoadReadsEveryKeyInOrder) {
  QNMEOptionsQFS set;
  // None of these keys is stored yet, and still all seven reads are expected and Run expects Load
  // to return 1: a missing key, even the path, does not end the load early.
  Run(set, "L");
  EXPECT_EQ(profile.calls(),
            Lines({
                {"GetBool", kSection, "Unattended", nullptr},
                {"GetLong", kSection, "Restore: Overwrite Files", "10"},
                {"GetBool", kSection, "Restore: Prompt to Create Files", nullptr},
                {"GetBool", kSection, "Restore: Prompt to Overwrite files", nullptr},
                {"GetLong", kSection, "Restore: Destination", "10"},
                {"GetString", kSection, "Restore: Destination Path", nullptr},
                {"GetBool", kSection, "Restore: Restore Security", nullptr},
            }));
}

TEST_F(QFSOptionsTest, SaveWritesTheFieldsAsHeld) {
  QNMEOptionsQFS set;
  MakeUnusual(&set);
  Run(set, "0");
  EXPECT_EQ(profile.calls(),
            Lines({
                {"PutLong", kSection, "Unattended", "1, 10"},
                {"PutLong", kSection, "Restore: Overwrite Files", "-7, 10"},
                {"PutLong", kSection, "Restore: Prompt to Create Files", "1, 10"},
                {"PutLong", kSection, "Restore: Prompt to Overwrite files", "1, 10"},
                {"PutLong", kSection, "Restore: Destination", "2, 10"},
                {"PutString", kSection, "Restore: Destination Path", R"("/srv/restore here")"},
                {"PutLong", kSection, "Restore: Restore Security", "0, 10"},
            }));
}

// Any failed read of the path, not only a missing one, resets the
// destination.
TEST_F(QFSOptionsTest, FailedPathReadResetsTheDestination) {
  QNMEOptionsQFS saved;
  MakeUnusual(&saved);
  Run(saved, "1");
  // The path and destination 2 are stored by now, so the 0 expected below comes from the failed
  // read, not from a missing key. The failure stays local: Load still returns 1 and overwriteFiles
  // arrives as -7.
  Fail("GetString", kProfileIoError, "Restore: Destination Path");
  QNMEOptionsQFS loaded;
  Run(loaded, "L");
  EXPECT_EQ(loaded.restoreDestination, 0);
  EXPECT_EQ(loaded.destinationPath.Str(), "");
  EXPECT_EQ(loaded.overwriteFiles, -7);
}

TEST_F(QFSOptionsTest, RoundTripKeepsEveryField) {
  // The two limits would reveal a lost sign or a narrower type on the way through the store. The
  // path from MakeUnusual matters too: without a stored path, Load would turn restoreDestination
  // into 0 and the comparison would fail.
  for (std::int32_t number : {2, -7, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(number);
    QNMEOptionsQFS saved;
    MakeUnusual(&saved);
    saved.restoreDestination = number;
    saved.overwriteFiles = number;
    Run(saved, "1");
    QNMEOptionsQFS loaded;
    Run(loaded, "L");
    EXPECT_EQ(FieldsOf(loaded), FieldsOf(saved));
  }
}

struct LoadCase {
  char const* label;
  std::map<std::string, std::string> stored;  // the section's keys
  Fields changes;                             // the fields that differ from the defaults
};

// Load resets first, and without a stored path the destination is 0.
TEST_F(QFSOptionsTest, LoadOverDefaults) {
  // An empty stored path is not a missing one: destination 3 survives beside an empty path, while
  // destination 2 without the path key falls back to 0 and so lists no change.
  LoadCase const cases[] = {
      {"empty", {}, {}},
      {"only unattended", {{"Unattended", "1"}}, {{"Unattended", "1"}}},
      {"destination with path",
       {{"Restore: Destination", "2"}, {"Restore: Destination Path", "/srv"}},
       {{"Restore: Destination", "2"}, {"Restore: Destination Path", "/srv"}}},
      {"destination without path", {{"Restore: Destination", "2"}}, {}},
      {"empty path",
       {{"Restore: Destination", "3"}, {"Restore: Destination Path", ""}},
       {{"Restore: Destination", "3"}}},
      // Two keys that differ in more than the case of their last word.
      {"prompt keys",
       {{"Restore: Prompt to Create Files", "1"}, {"Restore: Prompt to Overwrite files", "0"}},
       {{"Restore: Prompt to Create Files", "1"}}},
      {"security off", {{"Restore: Restore Security", "0"}}, {{"Restore: Restore Security", "0"}}},
  };
  for (LoadCase const& c : cases) {
    SCOPED_TRACE(c.label);
    // A store for each case, since keys put into a shared one would still be there for the next
    // case.
    QMemoryProfile store;
    unsigned long storeContext = 0;
    store.GetContext(&storeContext);
    for (auto const& [key, text] : c.stored) {
      ASSERT_EQ(store.PutString(kSection, key.c_str(), text.c_str(), storeContext), kProfileOk);
    }
    Fields expected = FieldsOf(QNMEOptionsQFS());
    for (auto const& [key, text] : c.changes) expected[key] = text;
    QNMEOptionsQFS set;
    // Gives Load something to reset: in the empty case overwriteFiles must go from -7 back to 0
    // although no key is stored.
    MakeUnusual(&set);
    EXPECT_EQ(set.Load(&store, storeContext, "Weekly"), 1);
    EXPECT_EQ(FieldsOf(set), expected);
  }
}

struct FlagCase {
  char const* script;
  int modified;
};

// A new set starts modified and New marks it again; Load, Save with clear 1 and ClearModified take
// the mark away. Save with clear 0 leaves it as it was, so N0 ends at 1 but L0 at 0.
constexpr FlagCase kFlagCases[] = {
    {"", 1}, {"N", 1}, {"NL", 0}, {"N0", 1}, {"N1", 0}, {"NC", 0}, {"LN", 1}, {"L0", 0},
};

TEST_F(QFSOptionsTest, ModifiedFlag) {
  for (FlagCase const& c : kFlagCases) {
    SCOPED_TRACE(c.script);
    QNMEOptionsQFS set;
    Run(set, c.script);
    EXPECT_EQ(set.modified, c.modified);
    EXPECT_EQ(set.IsModified() != 0, c.modified != 0);
  }
}

}  // namespace
