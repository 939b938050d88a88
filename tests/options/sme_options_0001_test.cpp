/*
 * Tests how the 0001 backup options are saved, loaded and compared. Some tests match the recorded
 * list of profile calls, which fixes key names, order, text and radix; others save one set, load a
 * second from the same profile and compare the two as maps of text. The fixture's Run takes a
 * script carried out from left to right: N for New, 0 and 1 for the two forms of Save, L for Load.
 * MakeUnusual fills a set beforehand, so that a field skipped by New or Load shows up. The
 * password tests go through member pointers, so that both passwords meet the same cases.
 */
#include "options/sme_options_0001.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/options/option_set_fixture.h"

namespace {

// Tabs separate the levels of the path. "Weekly" is also the name LoadOverDefaults hands to Load,
// so the two have to change together.
char const kSection[] = "Session\tWeekly\tSME Options\t0001";

using Fields = std::map<std::string, std::string>;

// Every stored field by its key, the generic part's prefixed with "Generic ".
Fields FieldsOf(QSMEOptions0001 const& set) {
  // The set's own keys stand here exactly as in the profile, which lets LoadOverDefaults index the
  // map with the key it stored. Numbers and answers become decimal text, so kPrompt appears as
  // "2". A field added to the set but not here would escape the round-trip comparison.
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
      {"Backup: Media Description", set.mediaDescription.Str()},
      {"Backup: Set Description", set.setDescription.Str()},
      {"Backup: Media Password Option", std::to_string(set.mediaPasswordOption)},
      {"Backup: Media Password", set.mediaPasswordDigest.Str()},
      {"Backup: Backup Set Password Option", std::to_string(set.backupSetPasswordOption)},
      {"Backup: Backup Set Password", set.backupSetPasswordDigest.Str()},
      {"Backup: Encryptor ID", std::to_string(set.encryptorId)},
      {"Backup: Encryption Key", set.encryptionKey.Str()},
  };
}

// A set holding no default anywhere.
void MakeUnusual(QSMEOptions0001* set) {
  // A value equal to its default would hide a New or a Load that skips the field, so a new field
  // needs an unusual value here too.
  set->overwriteRotationSet = kNo;
  set->overwriteMedia = kYes;
  set->foreignMediaOverwrite = kNo;
  set->verifyAfterBackup = 1;
  set->retensionBeforeBackup = 1;
  set->transientOperation = 1;
  set->grabBag = 1;
  set->overwriteMediaName = "Tape 7";
  // Stored in hexadecimal this is "1234", which a decimal read would accept but turn into 1234
  // instead of 4660.
  set->compressorId = 0x1234;
  set->compressionThrottle = 300;
  set->setDescription = "Accounts, weekly";
  set->mediaDescription = "Blue cartridge";
  set->backupSetPasswordOption = kPrompt;
  // The setter leaves a digest in the field, not this text, and does not touch the option beside
  // it, which is why both are set here.
  set->SetBackupSetPassword("set secret");
  set->mediaPasswordOption = kYes;
  set->SetMediaPassword("media secret");
  set->encryptorId = 0xA5;
  set->encryptionKey = "k3y with blanks";
}

using Options0001Test = OptionSetTest;

TEST_F(Options0001Test, SaveAfterNewWritesTheDefaultsInOrder) {
  QSMEOptions0001 set;
  MakeUnusual(&set);
  Run(set, "N1");
  // The generic writes come first, then the set's own. In "0, 16" the first number is the value
  // and the second the radix.
  EXPECT_EQ(profile.calls(),
            Join(GenericDefaultWrites(),
                 Lines({
                     {"PutString", kSection, "Backup: Media Description", R"("")"},
                     {"PutString", kSection, "Backup: Set Description", R"("")"},
                     {"PutString", kSection, "Backup: Media Password Option", R"("No")"},
                     {"PutString", kSection, "Backup: Media Password", R"("")"},
                     {"PutString", kSection, "Backup: Backup Set Password Option", R"("No")"},
                     {"PutString", kSection, "Backup: Backup Set Password", R"("")"},
                     {"PutLong", kSection, "Backup: Encryptor ID", "0, 16"},
                     {"PutString", kSection, "Backup: Encryption Key", R"("")"},
                 })));
}

TEST_F(Options0001Test, LoadReadsEveryKeyInOrder) {
  QSMEOptions0001 set;
  Run(set, "L");
  // The encryptor ID is written with PutLong but read with GetUShort, both in radix 16. The
  // password options are plain strings here, turned into answers only after the read.
  EXPECT_EQ(profile.calls(),
            Join(GenericReads(),
                 Lines({
                     {"GetString", kSection, "Backup: Media Description", nullptr},
                     {"GetString", kSection, "Backup: Set Description", nullptr},
                     {"GetString", kSection, "Backup: Media Password Option", nullptr},
                     {"GetString", kSection, "Backup: Media Password", nullptr},
                     {"GetString", kSection, "Backup: Backup Set Password Option", nullptr},
                     {"GetString", kSection, "Backup: Backup Set Password", nullptr},
                     {"GetUShort", kSection, "Backup: Encryptor ID", "16"},
                     {"GetString", kSection, "Backup: Encryption Key", nullptr},
                 })));
}

TEST_F(Options0001Test, RoundTripKeepsEveryField) {
  QSMEOptions0001 saved;
  MakeUnusual(&saved);
  // The script has no N, so the unusual values are what gets saved.
  Run(saved, "1");
  QSMEOptions0001 loaded;
  Run(loaded, "L");
  EXPECT_EQ(FieldsOf(loaded), FieldsOf(saved));
}

struct MissingCase {
  char const* key;  // the one key stored in the set's own section, or null
  char const* stored;
  char const* field;
};

// The null row checks the defaults alone. "ff" gives 15 * 16 + 15 = 255, which also shows that the
// ID is read as hexadecimal; "Prompt" becomes the answer numbered 2.
constexpr MissingCase kMissingCases[] = {
    {nullptr, nullptr, nullptr},
    {"Backup: Encryptor ID", "ff", "255"},
    {"Backup: Media Password Option", "Prompt", "2"},
    {"Backup: Set Description", "Only this", "Only this"},
};

// Load resets first: what the profile lacks comes back as its default,
// generic keys included.
TEST_F(Options0001Test, LoadOverDefaults) {
  for (MissingCase const& c : kMissingCases) {
    SCOPED_TRACE(c.key != nullptr ? c.key : "(empty profile)");
    // A profile of its own for each case, so that no key from an earlier case is left in it.
    QMemoryProfile store;
    unsigned long storeContext = 0;
    store.GetContext(&storeContext);
    if (c.key != nullptr) {
      ASSERT_EQ(store.PutString(kSection, c.key, c.stored, storeContext), kProfileOk);
    }
    // A newly constructed set stands for the defaults, and only the stored key's entry is then
    // replaced. The expectation thus follows the defaults if they change.
    Fields expected = FieldsOf(QSMEOptions0001());
    if (c.key != nullptr) expected[c.key] = c.field;
    QSMEOptions0001 set;
    // Without these values a Load that forgot to reset would still leave defaults behind and pass.
    MakeUnusual(&set);
    EXPECT_EQ(set.Load(&store, storeContext, "Weekly"), 1);
    EXPECT_EQ(FieldsOf(set), expected);
  }
}

TEST_F(Options0001Test, EncryptorIdIsHexadecimal) {
  // 0x10 is stored as "10", which a decimal read would turn into 10 instead of 16. 0xFFFF is the
  // largest 16-bit value and has to come back as 65535, not as a negative number.
  for (std::uint16_t id : {std::uint16_t{0x10}, std::uint16_t{0xFFFF}}) {
    QSMEOptions0001 saved;
    saved.encryptorId = id;
    Run(saved, "1");
    long stored = -1;
    // Reading the store directly with radix 16 checks Save by itself; a round trip alone would
    // also pass if Save and Load shared the same wrong radix.
    EXPECT_EQ(store().GetLong(kSection, "Backup: Encryptor ID", &stored, 16, context), kProfileOk);
    EXPECT_EQ(stored, id);
    QSMEOptions0001 loaded;
    Run(loaded, "L");
    EXPECT_EQ(loaded.encryptorId, id);
  }
}

TEST_F(Options0001Test, ModifiedFlags) {
  ExpectNumberedSetFlags<QSMEOptions0001>();
}

// The two passwords behave alike; each case runs on both.
struct Password {
  char const* label;
  // Pointers to members, applied as (set.*p.set)(text). The outer parentheses are required,
  // because a call binds tighter than .* does.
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

struct CompareCase {
  char const* password;  // null: never set
  char const* candidate;
  int matches;
};

// A password never set and one set to "" behave alike: only the empty candidate matches. Otherwise
// the whole text counts, with its case, its length and a trailing blank.
constexpr CompareCase kCompareCases[] = {
    {nullptr, "", 1},  {nullptr, "x", 0},        {"", "", 1},
    {"", "x", 0},      {"secret", "secret", 1},  {"secret", "Secret", 0},
    {"secret", "", 0}, {"secret", "secret ", 0}, {"secret", "secre", 0},
};

TEST_F(Options0001Test, ComparePasswords) {
  for (Password const& p : kPasswords) {
    for (CompareCase const& c : kCompareCases) {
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
      // Save writes the digest text unchanged, so the profile holds the same 32 characters as the
      // field.
      EXPECT_EQ(Stored(kSection, p.key), v.digest);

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
  // Cleared after the first setter and before the second, so the 0 expected from IsModified below
  // shows that SetMediaPassword does not raise the flag.
  set.ClearModified();
  set.SetMediaPassword("second");
  EXPECT_EQ(set.CompareToBackupSetPassword("first"), 1);
  EXPECT_EQ(set.CompareToMediaPassword("second"), 1);
  EXPECT_EQ(set.CompareToMediaPassword("first"), 0);
  EXPECT_EQ(set.mediaPasswordOption, kYes);
  EXPECT_EQ(set.backupSetPasswordOption, kPrompt);
  EXPECT_EQ(set.IsModified(), 0);
  set.SetMediaPassword("");
  // An empty password empties the digest. The MD5 of an empty text is not itself empty, so this
  // case is handled apart from the hashing.
  EXPECT_EQ(set.mediaPasswordDigest.Str(), "");
  EXPECT_EQ(set.CompareToBackupSetPassword("first"), 1);
}

// A holder that made its digest field case-insensitive gets that equality.
TEST_F(Options0001Test, CaseInsensitiveDigestFieldIgnoresCase) {
  QSMEOptions0001 set;
  set.mediaPasswordDigest = "90DAD17FCFF9DC007EECF3757E79146E";
  // The field holds the digest of "abc" in upper case, while the setter produces lower case. With
  // the field's case-sensitive comparison the right password therefore fails until
  // SetCaseSensitive(0).
  EXPECT_EQ(set.CompareToMediaPassword("abc"), 0);
  set.mediaPasswordDigest.SetCaseSensitive(0);
  EXPECT_EQ(set.CompareToMediaPassword("abc"), 1);
  EXPECT_EQ(set.CompareToMediaPassword("abd"), 0);
}

TEST_F(Options0001Test, EncryptionKeyIsNeverStoredInTheClear) {
  QSMEOptions0001 saved;
  saved.encryptionKey = "k3y with blanks";
  Run(saved, "1");
  std::string const stored = Stored(kSection, "Backup: Encryption Key");
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the prefix.
  EXPECT_EQ(stored.rfind("PW1:", 0), 0u) << stored;
  EXPECT_EQ(stored.find("k3y"), std::string::npos) << stored;
  // Save transforms only what it writes; the field keeps the key as it was given.
  EXPECT_EQ(saved.encryptionKey.Str(), "k3y with blanks");

  QSMEOptions0001 loaded;
  Run(loaded, "L");
  EXPECT_EQ(loaded.encryptionKey.Str(), "k3y with blanks");
}

struct StoredKeyCase {
  char const* stored;  // under "Backup: Encryption Key"; null: missing
  char const* key;
};

// The prefix decides how a text is taken, and it counts only in upper case: "pw1:" passes as an
// old clear key. Once "PW1:" is there, a text that cannot be turned back gives an empty key and is
// not itself used as the key.
constexpr StoredKeyCase kStoredKeyCases[] = {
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

TEST_F(Options0001Test, LoadsEveryStoredFormOfTheEncryptionKey) {
  for (StoredKeyCase const& c : kStoredKeyCases) {
    SCOPED_TRACE(c.stored != nullptr ? c.stored : "(missing)");
    // Removes the text of the case before, which the null row would otherwise read.
    store().DeleteKey(kSection, "Backup: Encryption Key", context);
    if (c.stored != nullptr) Put(kSection, "Backup: Encryption Key", c.stored);
    QSMEOptions0001 set;
    // A Load that left the field alone would keep "stale", so the rows expecting "" prove that it
    // was emptied.
    set.encryptionKey = "stale";
    Run(set, "L");
    EXPECT_EQ(set.encryptionKey.Str(), c.key);
  }
}

}  // namespace
