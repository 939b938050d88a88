// The four option sets through one suite: each set gives its key table (the
// keys it writes, how Load reads and Save writes each, and the field each
// holds), and the typed tests check every set against its table: Save after
// New, Load's reads, Save of the fields as held, round trips, Load over
// what the profile lacks, the modified flags, and the key table the library
// gives out. What only one set has (number radixes, password digests, the
// transformed secrets, QFS's destination path) follows the typed tests. The
// tests of secrets that this machine cannot read are in option_secret_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "options/nme_options_qfs.h"
#include "options/option_keys.h"
#include "options/sme_options_0001.h"
#include "options/sme_options_0002.h"
#include "options/sme_options_generic.h"
#include "tests/options/option_set_fixture.h"

namespace {

using Fields = std::map<std::string, std::string>;

// One key of a set's own section, in the order of the set's Save.
template <class Set>
struct KeyRow {
  char const* key;
  int loadRank;          // its place among the section's reads in Load
  char const* read;      // Load's call
  char const* readRest;  // what the recorder shows after the key in that call, or null
  char const* write;     // Save's call
  char const* byDefault; // what Save after New writes after the key
  char const* unusual;   // what Save writes after MakeUnusual; null where the text is not fixed
  bool secret;           // the library's table marks it secret
  std::function<std::string(Set const&)> field;  // the field it is stored from, as text
};

// The sets under test, each with its section, key table and test data.
template <class Set>
struct SetUnderTest;

template <>
struct SetUnderTest<QSMEOptionsGeneric> {
  using Set = QSMEOptionsGeneric;
  static constexpr char const* kSection = "Session\tWeekly\tSME Options\tGeneric";
  static constexpr bool kNumbered = false;  // a numbered set is the generic one plus its own
  static constexpr bool kLoadResets = false;
  static kjobs::KeyTable Exported() { return kjobs::SmeGenericOptionKeys(); }

  static std::vector<KeyRow<Set>> Rows() {
    return {
        {"Backup: Overwrite Rotation Set", 0, "GetString", nullptr, "PutString", R"("Prompt")",
         R"("No")", false, [](Set const& s) { return std::to_string(s.overwriteRotationSet); }},
        {"Backup: Overwrite Media", 1, "GetString", nullptr, "PutString", R"("Prompt")",
         R"("Yes")", false, [](Set const& s) { return std::to_string(s.overwriteMedia); }},
        {"Backup: Overwrite Media Name", 2, "GetString", nullptr, "PutString",
         R"("Kelmora Backup")", R"("Tape 7")", false,
         [](Set const& s) { return s.overwriteMediaName.Str(); }},
        {"Backup: Foreign Media Overwrite", 3, "GetString", nullptr, "PutString", R"("Prompt")",
         R"("No")", false, [](Set const& s) { return std::to_string(s.foreignMediaOverwrite); }},
        {"Backup: Verify After Backup", 4, "GetBool", nullptr, "PutLong", "0, 10", "1, 10", false,
         [](Set const& s) { return std::to_string(s.verifyAfterBackup); }},
        {"Backup: Grab Bag", 5, "GetBool", nullptr, "PutLong", "0, 10", "1, 10", false,
         [](Set const& s) { return std::to_string(s.grabBag); }},
        {"Backup: Compressor ID", 6, "GetUShort", "16", "PutLong", "0, 16", "48879, 16", false,
         [](Set const& s) { return std::to_string(s.compressorId); }},
        {"Backup: Compression Throttle", 7, "GetUShort", "10", "PutLong", "0, 10", "40000, 10",
         false, [](Set const& s) { return std::to_string(s.compressionThrottle); }},
        // Load reads these two in the opposite order to that of Save.
        {"Backup: Retension Before Backup", 9, "GetBool", nullptr, "PutLong", "0, 10", "1, 10",
         false, [](Set const& s) { return std::to_string(s.retensionBeforeBackup); }},
        {"Transient Operation", 8, "GetBool", nullptr, "PutLong", "0, 10", "1, 10", false,
         [](Set const& s) { return std::to_string(s.transientOperation); }},
    };
  }

  static void MakeUnusual(Set* set) {
    set->overwriteRotationSet = kNo;
    set->overwriteMedia = kYes;
    set->foreignMediaOverwrite = kNo;
    set->verifyAfterBackup = 1;
    set->retensionBeforeBackup = 1;
    set->transientOperation = 1;
    set->grabBag = 1;
    set->overwriteMediaName = "Tape 7";
    set->compressorId = 0xBEEF;
    set->compressionThrottle = 40000;
  }

  // Load does not reset: a key missing from the profile keeps the value the
  // field had before; one stored key changes its field only.
  struct OneKey {
    char const* key;
    char const* stored;
    char const* field;  // the key's field afterwards; null: unchanged
  };
  static std::vector<std::pair<Fields, Fields>> LoadCases() {
    static constexpr OneKey kCases[] = {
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
    std::vector<std::pair<Fields, Fields>> cases;
    for (OneKey const& c : kCases) {
      Fields changes;
      if (c.field != nullptr) changes[c.key] = c.field;
      cases.push_back({{{c.key, c.stored}}, changes});
    }
    return cases;
  }
};

// The generic part of a numbered set, under the numbered set's type.
template <class Set>
std::vector<KeyRow<Set>> GenericRows() {
  std::vector<KeyRow<Set>> rows;
  for (KeyRow<QSMEOptionsGeneric> const& row : SetUnderTest<QSMEOptionsGeneric>::Rows()) {
    auto const field = row.field;
    rows.push_back({row.key, row.loadRank, row.read, row.readRest, row.write, row.byDefault,
                    nullptr, row.secret, [field](Set const& s) { return field(s); }});
  }
  return rows;
}

template <>
struct SetUnderTest<QSMEOptions0001> {
  using Set = QSMEOptions0001;
  static constexpr char const* kSection = "Session\tWeekly\tSME Options\t0001";
  static constexpr bool kNumbered = true;
  static constexpr bool kLoadResets = true;
  static kjobs::KeyTable Exported() { return kjobs::SmeOptions0001Keys(); }

  static std::vector<KeyRow<Set>> Rows() {
    return {
        {"Backup: Media Description", 0, "GetString", nullptr, "PutString", R"("")",
         R"("Blue cartridge")", false, [](Set const& s) { return s.mediaDescription.Str(); }},
        {"Backup: Set Description", 1, "GetString", nullptr, "PutString", R"("")",
         R"("Accounts, weekly")", false, [](Set const& s) { return s.setDescription.Str(); }},
        {"Backup: Media Password Option", 2, "GetString", nullptr, "PutString", R"("No")",
         R"("Yes")", false, [](Set const& s) { return std::to_string(s.mediaPasswordOption); }},
        // The digests: see PasswordsAreStoredAsTheirDigest.
        {"Backup: Media Password", 3, "GetString", nullptr, "PutString", R"("")", nullptr, true,
         [](Set const& s) { return s.mediaPasswordDigest.Str(); }},
        {"Backup: Backup Set Password Option", 4, "GetString", nullptr, "PutString", R"("No")",
         R"("Prompt")", false,
         [](Set const& s) { return std::to_string(s.backupSetPasswordOption); }},
        {"Backup: Backup Set Password", 5, "GetString", nullptr, "PutString", R"("")", nullptr,
         true, [](Set const& s) { return s.backupSetPasswordDigest.Str(); }},
        {"Backup: Encryptor ID", 6, "GetUShort", "16", "PutLong", "0, 16", "165, 16", false,
         [](Set const& s) { return std::to_string(s.encryptorId); }},
        // Transformed: a new text on every save.
        {"Backup: Encryption Key", 7, "GetString", nullptr, "PutString", R"("")", nullptr, true,
         [](Set const& s) { return s.encryptionKey.Str(); }},
    };
  }

  static void MakeUnusual(Set* set) {
    SetUnderTest<QSMEOptionsGeneric>::MakeUnusual(set);
    set->compressorId = 0x1234;
    set->compressionThrottle = 300;
    set->setDescription = "Accounts, weekly";
    set->mediaDescription = "Blue cartridge";
    set->backupSetPasswordOption = kPrompt;
    set->SetBackupSetPassword("set secret");
    set->mediaPasswordOption = kYes;
    set->SetMediaPassword("media secret");
    set->encryptorId = 0xA5;
    set->encryptionKey = "k3y with blanks";
  }

  // Load resets first: what the profile lacks comes back as its default,
  // generic keys included.
  static std::vector<std::pair<Fields, Fields>> LoadCases() {
    return {
        {{}, {}},
        {{{"Backup: Encryptor ID", "ff"}}, {{"Backup: Encryptor ID", "255"}}},
        {{{"Backup: Media Password Option", "Prompt"}}, {{"Backup: Media Password Option", "2"}}},
        {{{"Backup: Set Description", "Only this"}}, {{"Backup: Set Description", "Only this"}}},
    };
  }
};

template <>
struct SetUnderTest<QSMEOptions0002> {
  using Set = QSMEOptions0002;
  static constexpr char const* kSection = "Session\tWeekly\tSME Options\t0002";
  static constexpr bool kNumbered = true;
  static constexpr bool kLoadResets = true;
  static kjobs::KeyTable Exported() { return kjobs::SmeOptions0002Keys(); }

  static std::vector<KeyRow<Set>> Rows() {
    return {
        {"Backup: Create Alternate Partition Flag", 0, "GetBool", nullptr, "PutLong", "0, 10",
         "1, 10", false, [](Set const& s) { return std::to_string(s.createAlternatePartition); }},
        {"Backup: Set Name", 1, "GetString", nullptr, "PutString", R"("Kelmora Backup Set")",
         R"("Payroll")", false, [](Set const& s) { return s.setName.Str(); }},
        {"Backup: Set Description", 2, "GetString", nullptr, "PutString", R"("")",
         R"("Payroll, monthly")", false, [](Set const& s) { return s.setDescription.Str(); }},
        {"Backup: Backup Set Password Option", 3, "GetString", nullptr, "PutString", R"("No")",
         R"("Prompt")", false,
         [](Set const& s) { return std::to_string(s.backupSetPasswordOption); }},
        // Transformed: a new text on every save.
        {"Backup: Backup Set Password", 4, "GetString", nullptr, "PutString", R"("")", nullptr,
         true, [](Set const& s) { return s.backupSetPassword.Str(); }},
    };
  }

  static void MakeUnusual(Set* set) {
    set->overwriteRotationSet = kYes;
    set->overwriteMedia = kNo;
    set->foreignMediaOverwrite = kYes;
    set->verifyAfterBackup = 1;
    set->retensionBeforeBackup = 1;
    set->transientOperation = 1;
    set->grabBag = 1;
    set->overwriteMediaName = "Tape 9";
    set->compressorId = 0x00FF;
    set->compressionThrottle = 12;
    set->createAlternatePartition = 1;
    set->setName = "Payroll";
    set->setDescription = "Payroll, monthly";
    set->backupSetPassword = "pass word";
    set->backupSetPasswordOption = kPrompt;
  }

  // Load resets first: "Kelmora Backup Set" for the name, generic keys included.
  static std::vector<std::pair<Fields, Fields>> LoadCases() {
    return {
        {{}, {}},
        {{{"Backup: Backup Set Password Option", "Prompt"}},
         {{"Backup: Backup Set Password Option", "2"}}},
        {{{"Backup: Create Alternate Partition Flag", "1"}},
         {{"Backup: Create Alternate Partition Flag", "1"}}},
        {{{"Backup: Set Description", "Only this"}}, {{"Backup: Set Description", "Only this"}}},
    };
  }
};

template <>
struct SetUnderTest<QNMEOptionsQFS> {
  using Set = QNMEOptionsQFS;
  static constexpr char const* kSection = "Session\tWeekly\tNME Options\tQFS";
  static constexpr bool kNumbered = false;
  static constexpr bool kLoadResets = true;
  static kjobs::KeyTable Exported() { return kjobs::NmeQfsOptionKeys(); }

  // The last word of "Restore: Prompt to Overwrite files" is in lower case,
  // unlike that of "Restore: Prompt to Create Files"; both are used exactly so.
  static std::vector<KeyRow<Set>> Rows() {
    return {
        {"Unattended", 0, "GetBool", nullptr, "PutLong", "0, 10", "1, 10", false,
         [](Set const& s) { return std::to_string(s.unattended); }},
        {"Restore: Overwrite Files", 1, "GetLong", "10", "PutLong", "0, 10", "-7, 10", false,
         [](Set const& s) { return std::to_string(s.overwriteFiles); }},
        {"Restore: Prompt to Create Files", 2, "GetBool", nullptr, "PutLong", "0, 10", "1, 10",
         false, [](Set const& s) { return std::to_string(s.promptToCreateFiles); }},
        {"Restore: Prompt to Overwrite files", 3, "GetBool", nullptr, "PutLong", "0, 10",
         "1, 10", false, [](Set const& s) { return std::to_string(s.promptToOverwriteFiles); }},
        {"Restore: Destination", 4, "GetLong", "10", "PutLong", "0, 10", "2, 10", false,
         [](Set const& s) { return std::to_string(s.restoreDestination); }},
        {"Restore: Destination Path", 5, "GetString", nullptr, "PutString", R"("")",
         R"("/srv/restore here")", false, [](Set const& s) { return s.destinationPath.Str(); }},
        {"Restore: Restore Security", 6, "GetBool", nullptr, "PutLong", "1, 10", "0, 10", false,
         [](Set const& s) { return std::to_string(s.restoreSecurity); }},
    };
  }

  static void MakeUnusual(Set* set) {
    set->restoreDestination = 2;
    set->overwriteFiles = -7;
    set->promptToCreateFiles = 1;
    set->promptToOverwriteFiles = 1;
    set->unattended = 1;
    set->restoreSecurity = 0;
    set->destinationPath = "/srv/restore here";
  }

  // Load resets first, and without a stored path the destination is 0.
  static std::vector<std::pair<Fields, Fields>> LoadCases() {
    return {
        {{}, {}},
        {{{"Unattended", "1"}}, {{"Unattended", "1"}}},
        {{{"Restore: Destination", "2"}, {"Restore: Destination Path", "/srv"}},
         {{"Restore: Destination", "2"}, {"Restore: Destination Path", "/srv"}}},
        {{{"Restore: Destination", "2"}}, {}},
        {{{"Restore: Destination", "3"}, {"Restore: Destination Path", ""}},
         {{"Restore: Destination", "3"}}},
        // Two keys that differ in more than the case of their last word.
        {{{"Restore: Prompt to Create Files", "1"}, {"Restore: Prompt to Overwrite files", "0"}},
         {{"Restore: Prompt to Create Files", "1"}}},
        {{{"Restore: Restore Security", "0"}}, {{"Restore: Restore Security", "0"}}},
    };
  }
};

template <class Set>
class OptionSetsTest : public OptionSetTest {
 protected:
  using Under = SetUnderTest<Set>;

  // The sections of the set in the order Load and Save visit them, each with
  // its rows: the generic part first for a numbered set.
  struct Part {
    char const* section;
    std::vector<KeyRow<Set>> rows;
    std::string prefix;  // of the part's keys in FieldsOf
  };
  static std::vector<Part> Parts() {
    std::vector<Part> parts;
    if constexpr (Under::kNumbered) {
      parts.push_back({kGenericSection, GenericRows<Set>(), "Generic "});
    }
    parts.push_back({Under::kSection, Under::Rows(), ""});
    return parts;
  }

  // Every stored field by its key, the generic part's of a numbered set
  // prefixed with "Generic ".
  static Fields FieldsOf(Set const& set) {
    Fields fields;
    for (Part const& part : Parts()) {
      for (KeyRow<Set> const& row : part.rows) fields[part.prefix + row.key] = row.field(set);
    }
    return fields;
  }

  static Set Unusual() {
    Set set;
    Under::MakeUnusual(&set);
    return set;
  }

  // Save's calls, with each row's text from pick (null: only the call and key).
  static std::vector<std::string> Writes(char const* KeyRow<Set>::*pick) {
    std::vector<std::string> lines;
    for (Part const& part : Parts()) {
      for (KeyRow<Set> const& row : part.rows) {
        lines.push_back(Lines({{row.write, part.section, row.key, row.*pick}}).front());
      }
    }
    return lines;
  }
};

using SetTypes = ::testing::Types<QSMEOptionsGeneric, QSMEOptions0001, QSMEOptions0002,
                                  QNMEOptionsQFS>;

class SetNames {
 public:
  template <class Set>
  static std::string GetName(int) {
    std::string section = SetUnderTest<Set>::kSection;
    return section.substr(section.rfind('\t') + 1);
  }
};

TYPED_TEST_SUITE(OptionSetsTest, SetTypes, SetNames);

TYPED_TEST(OptionSetsTest, SaveAfterNewWritesTheDefaultsInOrder) {
  TypeParam set = this->Unusual();
  this->Run(set, "N1");
  EXPECT_EQ(this->profile.calls(), this->Writes(&KeyRow<TypeParam>::byDefault));
}

TYPED_TEST(OptionSetsTest, LoadReadsEveryKeyInOrder) {
  std::vector<std::string> expected;
  for (auto const& part : this->Parts()) {
    std::vector<KeyRow<TypeParam>> rows = part.rows;
    std::sort(rows.begin(), rows.end(),
              [](auto const& a, auto const& b) { return a.loadRank < b.loadRank; });
    for (KeyRow<TypeParam> const& row : rows) {
      expected.push_back(this->Lines({{row.read, part.section, row.key, row.readRest}}).front());
    }
  }
  TypeParam set;
  this->Run(set, "L");
  EXPECT_EQ(this->profile.calls(), expected);
}

TYPED_TEST(OptionSetsTest, SaveWritesTheFieldsAsHeld) {
  TypeParam set = this->Unusual();
  this->Run(set, "0");
  std::vector<std::string> const expected = this->Writes(&KeyRow<TypeParam>::unusual);
  std::vector<std::string> const calls = this->profile.calls();
  ASSERT_EQ(calls.size(), expected.size());
  std::size_t at = 0;
  for (auto const& part : this->Parts()) {
    for (KeyRow<TypeParam> const& row : part.rows) {
      if (row.unusual != nullptr) {
        EXPECT_EQ(calls[at], expected[at]);
      } else {
        // The call and key only: a digest or a transformed text.
        EXPECT_EQ(calls[at].rfind(expected[at].substr(0, expected[at].size() - 1), 0), 0u)
            << calls[at];
      }
      ++at;
    }
  }
}

TYPED_TEST(OptionSetsTest, RoundTripKeepsEveryField) {
  TypeParam saved = this->Unusual();
  this->Run(saved, "1");
  TypeParam loaded;
  this->Run(loaded, "L");
  EXPECT_EQ(this->FieldsOf(loaded), this->FieldsOf(saved));
}

// One or a few keys stored in the set's own section: Load starts from the
// defaults (sets that reset) or from the fields as they were.
TYPED_TEST(OptionSetsTest, LoadOverWhatTheProfileLacks) {
  using Under = SetUnderTest<TypeParam>;
  for (auto const& [stored, changes] : Under::LoadCases()) {
    std::string label;
    for (auto const& [key, text] : stored) label += key + " = " + text + "; ";
    SCOPED_TRACE(label.empty() ? "(empty profile)" : label);
    QMemoryProfile store;
    unsigned long storeContext = 0;
    store.GetContext(&storeContext);
    for (auto const& [key, text] : stored) {
      ASSERT_EQ(store.PutString(Under::kSection, key.c_str(), text.c_str(), storeContext),
                kProfileOk);
    }
    TypeParam set = this->Unusual();
    Fields expected = Under::kLoadResets ? this->FieldsOf(TypeParam()) : this->FieldsOf(set);
    for (auto const& [key, text] : changes) expected[key] = text;
    EXPECT_EQ(set.Load(&store, storeContext, "Weekly"), 1);
    EXPECT_EQ(this->FieldsOf(set), expected);
    EXPECT_EQ(set.IsModified(), 0);
  }
}

TYPED_TEST(OptionSetsTest, ModifiedFlag) {
  struct FlagCase {
    char const* script;
    int modified;
  };
  static constexpr FlagCase kCases[] = {
      {"", 1},  // a new set is as after New
      {"N", 1}, {"NL", 0}, {"N0", 1}, {"N1", 0}, {"NC", 0}, {"LN", 1}, {"L0", 0}, {"N10", 0},
  };
  for (FlagCase const& c : kCases) {
    SCOPED_TRACE(c.script);
    TypeParam set;
    this->Run(set, c.script);
    EXPECT_EQ(set.modified, c.modified);
    EXPECT_EQ(set.IsModified() != 0, c.modified != 0);
  }
  if constexpr (SetUnderTest<TypeParam>::kNumbered) this->template ExpectNumberedSetFlags<TypeParam>();
}

// The table the library gives out (kjobs dump asks every section for its
// keys) is the set's own section's keys in the order of Save, with its
// secrets marked.
TYPED_TEST(OptionSetsTest, TheLibrarysKeyTableIsTheKeysSaveWrites) {
  std::vector<std::pair<std::string, bool>> exported;
  for (kjobs::StoredKey const& key : SetUnderTest<TypeParam>::Exported()) {
    exported.emplace_back(key.name, key.secret);
  }
  std::vector<std::pair<std::string, bool>> expected;
  for (KeyRow<TypeParam> const& row : SetUnderTest<TypeParam>::Rows()) {
    expected.emplace_back(row.key, row.secret);
  }
  EXPECT_EQ(exported, expected);
}

// --- What one set has ----------------------------------------------------------

using GenericOptionsTest = OptionSetTest;
using Options0001Test = OptionSetTest;
using Options0002Test = OptionSetTest;
using QFSOptionsTest = OptionSetTest;

constexpr char const* kGeneric = SetUnderTest<QSMEOptionsGeneric>::kSection;
constexpr char const* k0001 = SetUnderTest<QSMEOptions0001>::kSection;
constexpr char const* k0002 = SetUnderTest<QSMEOptions0002>::kSection;
constexpr char const* kQfs = SetUnderTest<QNMEOptionsQFS>::kSection;

TEST_F(GenericOptionsTest, AFlagIsWrittenAsTheIntItIs) {
  QSMEOptionsGeneric set;
  set.verifyAfterBackup = 5;
  Run(set, "0");
  EXPECT_EQ(profile.calls("PutLong")[0],
            Lines({{"PutLong", kGeneric, "Backup: Verify After Backup", "5, 10"}}).front());
}

TEST_F(GenericOptionsTest, CompressorIdIsHexadecimalAndThrottleDecimal) {
  struct ShortCase {
    std::uint16_t compressorId;
    std::uint16_t throttle;
  };
  // 0x10 and 10 tell the radixes apart: each reads as another number in the
  // other radix.
  constexpr ShortCase kCases[] = {{0x2A, 250}, {0x10, 10}, {0xFFFF, 65535}, {0, 0}};
  for (ShortCase const& c : kCases) {
    SCOPED_TRACE(std::to_string(c.compressorId) + " " + std::to_string(c.throttle));
    QSMEOptionsGeneric saved;
    saved.compressorId = c.compressorId;
    saved.compressionThrottle = c.throttle;
    Run(saved, "1");
    long id = -1;
    long throttle = -1;
    EXPECT_EQ(store().GetLong(kGeneric, "Backup: Compressor ID", &id, 16, context), kProfileOk);
    EXPECT_EQ(store().GetLong(kGeneric, "Backup: Compression Throttle", &throttle, 10, context),
              kProfileOk);
    EXPECT_EQ(id, c.compressorId);
    EXPECT_EQ(throttle, c.throttle);

    QSMEOptionsGeneric loaded;
    Run(loaded, "L");
    EXPECT_EQ(loaded.compressorId, c.compressorId);
    EXPECT_EQ(loaded.compressionThrottle, c.throttle);
  }
}

// Failed reads are ignored like missing keys: every field keeps its value.
TEST_F(GenericOptionsTest, LoadKeepsTheFieldsThatFailToRead) {
  using Under = SetUnderTest<QSMEOptionsGeneric>;
  QSMEOptionsGeneric saved;
  Run(saved, "N1");
  for (char const* op : {"GetString", "GetBool", "GetUShort"}) Fail(op, kProfileIoError);
  QSMEOptionsGeneric set;
  Under::MakeUnusual(&set);
  Fields before;
  for (KeyRow<QSMEOptionsGeneric> const& row : Under::Rows()) before[row.key] = row.field(set);
  EXPECT_EQ(set.Load(&profile, context, "Weekly"), 1);
  for (KeyRow<QSMEOptionsGeneric> const& row : Under::Rows()) {
    EXPECT_EQ(row.field(set), before[row.key]) << row.key;
  }
  EXPECT_EQ(set.modified, 0);
}

TEST_F(Options0001Test, EncryptorIdIsHexadecimal) {
  for (std::uint16_t id : {std::uint16_t{0x10}, std::uint16_t{0xFFFF}}) {
    QSMEOptions0001 saved;
    saved.encryptorId = id;
    Run(saved, "1");
    long stored = -1;
    EXPECT_EQ(store().GetLong(k0001, "Backup: Encryptor ID", &stored, 16, context), kProfileOk);
    EXPECT_EQ(stored, id);
    QSMEOptions0001 loaded;
    Run(loaded, "L");
    EXPECT_EQ(loaded.encryptorId, id);
  }
}

// The two passwords of 0001 behave alike; each case runs on both.
struct Password {
  char const* label;
  void (QSMEOptions0001::*set)(char const*);
  int (QSMEOptions0001::*compare)(char const*) const;
  QString QSMEOptions0001::*digest;
  char const* key;
};

Password const kPasswords[] = {
    {"media", &QSMEOptions0001::SetMediaPassword, &QSMEOptions0001::CompareToMediaPassword,
     &QSMEOptions0001::mediaPasswordDigest, "Backup: Media Password"},
    {"backup set", &QSMEOptions0001::SetBackupSetPassword,
     &QSMEOptions0001::CompareToBackupSetPassword, &QSMEOptions0001::backupSetPasswordDigest,
     "Backup: Backup Set Password"},
};

TEST_F(Options0001Test, ComparePasswords) {
  struct CompareCase {
    char const* password;  // null: never set
    char const* candidate;
    int matches;
  };
  constexpr CompareCase kCases[] = {
      {nullptr, "", 1},  {nullptr, "x", 0},        {"", "", 1},
      {"", "x", 0},      {"secret", "secret", 1},  {"secret", "Secret", 0},
      {"secret", "", 0}, {"secret", "secret ", 0}, {"secret", "secre", 0},
  };
  for (Password const& p : kPasswords) {
    for (CompareCase const& c : kCases) {
      SCOPED_TRACE(std::string(p.label) + ": set " + (c.password ? c.password : "(never)") +
                   ", candidate " + c.candidate);
      QSMEOptions0001 set;
      if (c.password != nullptr) (set.*p.set)(c.password);
      EXPECT_EQ((set.*p.compare)(c.candidate), c.matches);
    }
  }
}

// The digest is the plain MD5 text of the password (RFC 1321 test vectors),
// stored as held and never the password itself; it survives a round trip.
TEST_F(Options0001Test, PasswordsAreStoredAsTheirDigest) {
  struct Vector {
    char const* password;
    char const* digest;
  };
  constexpr Vector kVectors[] = {{"abc", "900150983cd24fb0d6963f7d28e17f72"},
                                 {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"}};
  for (Password const& p : kPasswords) {
    for (Vector const& v : kVectors) {
      SCOPED_TRACE(std::string(p.label) + ": " + v.password);
      QSMEOptions0001 saved;
      (saved.*p.set)(v.password);
      EXPECT_EQ((saved.*p.digest).Str(), v.digest);
      Run(saved, "1");
      EXPECT_EQ(Stored(k0001, p.key), v.digest);

      QSMEOptions0001 loaded;
      Run(loaded, "L");
      EXPECT_EQ((loaded.*p.compare)(v.password), 1);
      EXPECT_EQ((loaded.*p.compare)("abd"), 0);
    }
  }
}

TEST_F(Options0001Test, PasswordsAreIndependent) {
  QSMEOptions0001 set;
  set.mediaPasswordOption = kYes;
  set.backupSetPasswordOption = kPrompt;
  set.SetBackupSetPassword("first");
  set.ClearModified();
  set.SetMediaPassword("second");
  EXPECT_EQ(set.CompareToBackupSetPassword("first"), 1);
  EXPECT_EQ(set.CompareToMediaPassword("second"), 1);
  EXPECT_EQ(set.CompareToMediaPassword("first"), 0);
  EXPECT_EQ(set.mediaPasswordOption, kYes);
  EXPECT_EQ(set.backupSetPasswordOption, kPrompt);
  EXPECT_EQ(set.IsModified(), 0);
  set.SetMediaPassword("");
  EXPECT_EQ(set.mediaPasswordDigest.Str(), "");
  EXPECT_EQ(set.CompareToBackupSetPassword("first"), 1);
}

// A holder that made its digest field case-insensitive gets that equality.
TEST_F(Options0001Test, CaseInsensitiveDigestFieldIgnoresCase) {
  QSMEOptions0001 set;
  set.mediaPasswordDigest = "900150983CD24FB0D6963F7D28E17F72";
  EXPECT_EQ(set.CompareToMediaPassword("abc"), 0);
  set.mediaPasswordDigest.SetCaseSensitive(0);
  EXPECT_EQ(set.CompareToMediaPassword("abc"), 1);
  EXPECT_EQ(set.CompareToMediaPassword("abd"), 0);
}

// The transformed secrets of 0001 (the encryption key) and 0002 (the backup
// set password): never stored in the clear, read back as held.
using TransformedSecretTest = OptionSetTest;

TEST_F(TransformedSecretTest, NeverStoredInTheClear) {
  struct Secret {
    char const* text;
    char const* clearPart;  // what the stored text must not hold
  };
  struct Case {
    char const* section;
    char const* key;
    std::function<void(char const*)> save;
    std::function<std::string()> load;
    std::vector<Secret> secrets;
  };
  Case const kCases[] = {
      {k0001, "Backup: Encryption Key",
       [&](char const* secret) {
         QSMEOptions0001 saved;
         saved.encryptionKey = secret;
         Run(saved, "1");
         EXPECT_EQ(saved.encryptionKey.Str(), secret);
       },
       [&] {
         QSMEOptions0001 loaded;
         Run(loaded, "L");
         return loaded.encryptionKey.Str();
       },
       {{"k3y with blanks", "k3y"}}},
      {k0002, "Backup: Backup Set Password",
       [&](char const* secret) {
         QSMEOptions0002 saved;
         saved.backupSetPassword = secret;
         Run(saved, "1");
         EXPECT_EQ(saved.backupSetPassword.Str(), secret);
       },
       [&] {
         QSMEOptions0002 loaded;
         Run(loaded, "L");
         return loaded.backupSetPassword.Str();
       },
       {{"pass word", "pass word"},
        {"correct horse", "correct horse"},
        {"\xe9t\xe9 2024", "\xe9t\xe9 2024"}}},
  };
  for (Case const& c : kCases) {
    for (Secret const& secret : c.secrets) {
      SCOPED_TRACE(std::string(c.key) + ": " + secret.text);
      c.save(secret.text);
      std::string const stored = Stored(c.section, c.key);
      EXPECT_EQ(stored.rfind("PW1:", 0), 0u) << stored;
      EXPECT_EQ(stored.find(secret.clearPart), std::string::npos) << stored;
      EXPECT_EQ(c.load(), secret.text);
    }
  }
}

TEST_F(Options0001Test, LoadsEveryStoredFormOfTheEncryptionKey) {
  struct StoredKeyCase {
    char const* stored;  // under "Backup: Encryption Key"; null: missing
    char const* key;
  };
  constexpr StoredKeyCase kCases[] = {
      // Written in the clear before the key was transformed: taken as it is.
      {"old clear key", "old clear key"},
      {"pw1:lower case prefix", "pw1:lower case prefix"},
      {"", ""},
      {nullptr, ""},
      // Transformed, but damaged: no key rather than a wrong one.
      {"PW1:", ""},
      {"PW1:not base64!", ""},
      {"PW1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ""},
  };
  for (StoredKeyCase const& c : kCases) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "(missing)");
    store().DeleteKey(k0001, "Backup: Encryption Key", context);
    if (c.stored != nullptr) Put(k0001, "Backup: Encryption Key", c.stored);
    QSMEOptions0001 set;
    set.encryptionKey = "stale";
    Run(set, "L");
    EXPECT_EQ(set.encryptionKey.Str(), c.key);
  }
}

// None of these decrypts, so each loads as an empty password: a missing key,
// an empty text, a password written in the clear, a damaged transform.
TEST_F(Options0002Test, UndecryptablePasswordLoadsEmpty) {
  constexpr char const* kPasswordKey = "Backup: Backup Set Password";
  for (char const* stored :
       {static_cast<char const*>(nullptr), "", "clear text", "PW1:", "PW1:not base64!",
        "PW1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    SCOPED_TRACE(stored != nullptr ? stored : "(missing)");
    store().DeleteKey(k0002, kPasswordKey, context);
    if (stored != nullptr) Put(k0002, kPasswordKey, stored);
    QSMEOptions0002 set;
    set.backupSetPassword = "stale";
    Run(set, "L");
    EXPECT_EQ(set.backupSetPassword.Str(), "");
  }
}

TEST_F(Options0002Test, PasswordFromAnotherKeyFileLoadsEmpty) {
  QSMEOptions0002 saved;
  saved.backupSetPassword = "pass word";
  Run(saved, "1");
  BreakKeyFile();
  QSMEOptions0002 loaded;
  Run(loaded, "L");
  EXPECT_EQ(loaded.backupSetPassword.Str(), "");
}

// Any failed read of the path, not only a missing one, resets the
// destination.
TEST_F(QFSOptionsTest, FailedPathReadResetsTheDestination) {
  QNMEOptionsQFS saved;
  SetUnderTest<QNMEOptionsQFS>::MakeUnusual(&saved);
  Run(saved, "1");
  Fail("GetString", kProfileIoError, "Restore: Destination Path");
  QNMEOptionsQFS loaded;
  Run(loaded, "L");
  EXPECT_EQ(loaded.restoreDestination, 0);
  EXPECT_EQ(loaded.destinationPath.Str(), "");
  EXPECT_EQ(loaded.overwriteFiles, -7);
}

// The two signed 32-bit numbers over their whole range.
TEST_F(QFSOptionsTest, NumbersRoundTripOverTheirRange) {
  for (std::int32_t number : {2, -7, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(number);
    QNMEOptionsQFS saved;
    SetUnderTest<QNMEOptionsQFS>::MakeUnusual(&saved);
    saved.restoreDestination = number;
    saved.overwriteFiles = number;
    Run(saved, "1");
    QNMEOptionsQFS loaded;
    Run(loaded, "L");
    for (KeyRow<QNMEOptionsQFS> const& row : SetUnderTest<QNMEOptionsQFS>::Rows()) {
      EXPECT_EQ(row.field(loaded), row.field(saved)) << row.key;
    }
    EXPECT_EQ(loaded.overwriteFiles, number);
  }
}

}  // namespace
