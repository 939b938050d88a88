/*
 * Tests saving and loading of the 0002 backup options, whose backup set password stays readable in
 * the field and is transformed on its way to the profile. Exact call lists fix the keys, their
 * order and the radixes, and a saved set is loaded into a fresh one to compare the fields as text.
 * Load starts from the defaults, so each case first fills the set with other values. The last
 * tests cover stored passwords that cannot be turned back, which load as empty text; a password in
 * the clear is among them, unlike the encryption key of the 0001 set, where clear text is
 * accepted.
 */
#include "options/sme_options_0002.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/options/option_set_fixture.h"

namespace {

char const kSection[] = "Session\tWeekly\tSME Options\t0002";
char const kPasswordKey[] = "Backup: Backup Set Password";

using Fields = std::map<std::string, std::string>;

// Every stored field by its key, the generic part's prefixed with "Generic ".
Fields FieldsOf(QSMEOptions0002 const& set) {
  // Both passwords of the 0001 set appear in its map as digests, but here the entry is the
  // password itself, so the round trip compares the text after it was transformed and turned back.
  return {
      {"Generic Backup: Overwrite Rotation Set", std::to_string(set.overwriteRotationSet)},
      {"Generic Backup: Overwrite Media", std::to_string(set.overwriteMedia)},
      {"Generic Backup: Overwrite Media Name", set.overwriteMediaName.Str()},
      {"Generic Backup: Foreign Media Overwrite", std::to_string(set.foreignMediaOverwrite)},
      {"Generic Backup: Verify After Backup", std::to_string(set.verifyAfterBackup)},
      {"Generic Backup: Grab Bag", std::to_string(set.grabBag)},
      {"Generic Backup: Compressor ID", std::to_string(set.compressorId)},
      {"Generic Backup: Compression Throttle", std::to_string(set.compressionThrottle)},
      {"Generic Transient Operation", std::to_string(set.transientOperation)},
      {"Generic Backup: Retension Before Backup", std::to_string(set.retensionBeforeBackup)},
      {"Backup: Create Alternate Partition Flag", std::to_string(set.createAlternatePartition)},
      {"Backup: Set Name", set.setName.Str()},
      {"Backup: Set Description", set.setDescription.Str()},
      {"Backup: Backup Set Password Option", std::to_string(set.backupSetPasswordOption)},
      {"Backup: Backup Set Password", set.backupSetPassword.Str()},
  };
}

// A set holding no default anywhere.
void MakeUnusual(QSMEOptions0002* set) {
  // These differ from what New sets; a value equal to its default would let a skipped field pass
  // unseen.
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
  // A plain assignment: this set has no setter that hashes, and the transform happens when the set
  // is saved.
  set->backupSetPassword = "pass word";
  set->backupSetPasswordOption = kPrompt;
}

using Options0002Test = OptionSetTest;

TEST_F(Options0002Test, SaveAfterNewWritesTheDefaultsInOrder) {
  QSMEOptions0002 set;
  MakeUnusual(&set);
  Run(set, "N1");
  // The generic writes precede the set's own. The set name is the one text here whose default is
  // not empty, so New has to put it back over "Payroll". In "0, 10" the value comes first, then
  // the radix.
  EXPECT_EQ(profile.calls(),
            Join(GenericDefaultWrites(),
                 Lines({
                     {"PutLong", kSection, "Backup: Create Alternate Partition Flag", "0, 10"},
                     {"PutString", kSection, "Backup: Set Name", R"("Kelmora Backup Set")"},
                     {"PutString", kSection, "Backup: Set Description", R"("")"},
                     {"PutString", kSection, "Backup: Backup Set Password Option", R"("No")"},
                     {"PutString", kSection, "Backup: Backup Set Password", R"("")"},
                 })));
}

TEST_F(Options0002Test, LoadReadsEveryKeyInOrder) {
  QSMEOptions0002 set;
  Run(set, "L");
  // The partition flag is written as a decimal number but read with GetBool, so both sides have to
  // agree on the text "0" or "1".
  EXPECT_EQ(profile.calls(),
            Join(GenericReads(),
                 Lines({
                     {"GetBool", kSection, "Backup: Create Alternate Partition Flag", nullptr},
                     {"GetString", kSection, "Backup: Set Name", nullptr},
                     {"GetString", kSection, "Backup: Set Description", nullptr},
                     {"GetString", kSection, "Backup: Backup Set Password Option", nullptr},
                     {"GetString", kSection, "Backup: Backup Set Password", nullptr},
                 })));
}

TEST_F(Options0002Test, RoundTripKeepsEveryField) {
  QSMEOptions0002 saved;
  MakeUnusual(&saved);
  // Saved without N in the script, so the unusual values reach the profile.
  Run(saved, "1");
  QSMEOptions0002 loaded;
  Run(loaded, "L");
  EXPECT_EQ(FieldsOf(loaded), FieldsOf(saved));
}

struct MissingCase {
  char const* key;  // the one key stored in the set's own section, or null
  char const* stored;
  char const* field;
};

// The null row is an empty profile. In the others one key is stored and the remaining fields must
// show their defaults; "Prompt" is expected as "2", the number of that answer.
constexpr MissingCase kMissingCases[] = {
    {nullptr, nullptr, nullptr},
    {"Backup: Backup Set Password Option", "Prompt", "2"},
    {"Backup: Create Alternate Partition Flag", "1", "1"},
    {"Backup: Set Description", "Only this", "Only this"},
};

// Load resets first: what the profile lacks comes back as its default,
// "Kelmora Backup Set" for the name and generic keys included.
TEST_F(Options0002Test, LoadOverDefaults) {
  for (MissingCase const& c : kMissingCases) {
    SCOPED_TRACE(c.key != nullptr ? c.key : "(empty profile)");
    // A fresh profile for each case keeps the key stored by one row out of the next.
    QMemoryProfile store;
    unsigned long storeContext = 0;
    store.GetContext(&storeContext);
    if (c.key != nullptr) {
      ASSERT_EQ(store.PutString(kSection, c.key, c.stored, storeContext), kProfileOk);
    }
    Fields expected = FieldsOf(QSMEOptions0002());
    // The map uses the profile's own key names for this part, so the stored key finds its field
    // directly. With "Prompt" stored, only the password option's entry changes, to "2".
    if (c.key != nullptr) expected[c.key] = c.field;
    QSMEOptions0002 set;
    // Leftovers from here would show if Load did not reset the set first.
    MakeUnusual(&set);
    EXPECT_EQ(set.Load(&store, storeContext, "Weekly"), 1);
    EXPECT_EQ(FieldsOf(set), expected);
  }
}

TEST_F(Options0002Test, ModifiedFlags) {
  ExpectNumberedSetFlags<QSMEOptions0002>();
}

TEST_F(Options0002Test, PasswordIsNeverStoredInTheClear) {
  // Ordinary texts with a blank, and one with bytes above 0x7F, which must come back unchanged. In
  // "\xe9t" the escape ends before the t, since t is no hexadecimal digit.
  for (char const* password : {"pass word", "correct horse", "\xe9t\xe9 2024"}) {
    SCOPED_TRACE(password);
    QSMEOptions0002 saved;
    saved.backupSetPassword = password;
    Run(saved, "1");
    std::string const stored = Stored(kSection, kPasswordKey);
    EXPECT_EQ(stored.rfind("PW1:", 0), 0u) << stored;
    // The prefix check alone would also pass if the password simply followed the prefix.
    EXPECT_EQ(stored.find(password), std::string::npos) << stored;
    // Saving leaves the field readable, so the set can still be used and saved again.
    EXPECT_EQ(saved.backupSetPassword.Str(), password);

    QSMEOptions0002 loaded;
    Run(loaded, "L");
    EXPECT_EQ(loaded.backupSetPassword.Str(), password);
  }
}

struct StoredPasswordCase {
  char const* stored;  // under "Backup: Backup Set Password"; null: missing
};

// None of these decrypts, so each loads as an empty password: a missing key,
// an empty text, a password written in the clear, a damaged transform.
constexpr StoredPasswordCase kUndecryptable[] = {
    {nullptr},           {""},
    {"clear text"},      {"PW1:"},
    {"PW1:not base64!"}, {"PW1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
};

TEST_F(Options0002Test, UndecryptablePasswordLoadsEmpty) {
  for (StoredPasswordCase const& c : kUndecryptable) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "(missing)");
    // Clears the text left by the previous row, so that the null row really finds no key.
    store().DeleteKey(kSection, kPasswordKey, context);
    if (c.stored != nullptr) Put(kSection, kPasswordKey, c.stored);
    QSMEOptions0002 set;
    // Load has to empty the field itself; had it only skipped the bad text, "stale" would remain.
    set.backupSetPassword = "stale";
    Run(set, "L");
    EXPECT_EQ(set.backupSetPassword.Str(), "");
  }
}

TEST_F(Options0002Test, PasswordFromAnotherKeyFileLoadsEmpty) {
  QSMEOptions0002 saved;
  saved.backupSetPassword = "pass word";
  Run(saved, "1");
  // Called between the save and the load, so the text was written under the key file as it was
  // before. The same password comes back intact in PasswordIsNeverStoredInTheClear, so the change
  // to the key file is what empties it here.
  BreakKeyFile();
  QSMEOptions0002 loaded;
  Run(loaded, "L");
  EXPECT_EQ(loaded.backupSetPassword.Str(), "");
}

}  // namespace
