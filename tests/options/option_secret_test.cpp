// The two secrets kept through the password transform (the encryption key of
// 0001, the backup set password of 0002) on a profile that machines with
// different key files share: a secret this machine cannot decrypt is never
// destroyed, and a secret that cannot be transformed is never stored empty.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "options/sme_options_0001.h"
#include "options/sme_options_0002.h"
#include "session/session.h"
#include "tests/options/option_set_fixture.h"

namespace {

constexpr char const* k0001 = "Session\tWeekly\tSME Options\t0001";
constexpr char const* k0002 = "Session\tWeekly\tSME Options\t0002";
constexpr char const* kKeyKey = "Backup: Encryption Key";
constexpr char const* kPasswordKey = "Backup: Backup Set Password";

// One of the two sets, seen through its secret.
struct SecretSet {
  char const* name;
  char const* section;
  char const* key;
  std::function<std::unique_ptr<QBaseOptions>()> make;
  std::function<QString*(QBaseOptions*)> secret;
  std::function<int(QBaseOptions const*)> unreadable;
  std::function<void(QBaseOptions*)> forget;
  std::function<QString*(QBaseOptions*)> description;  // a field beside the secret
};

template <class Set>
SecretSet Describe(char const* name, char const* section, char const* key,
                   QString Set::*secret) {
  return SecretSet{
      name,
      section,
      key,
      [] { return std::make_unique<Set>(); },
      [secret](QBaseOptions* set) { return &(static_cast<Set*>(set)->*secret); },
      [](QBaseOptions const* set) { return static_cast<Set const*>(set)->IsSecretUnreadable(); },
      [](QBaseOptions* set) { static_cast<Set*>(set)->ForgetUnreadableSecret(); },
      [](QBaseOptions* set) { return &static_cast<Set*>(set)->setDescription; },
  };
}

std::vector<SecretSet> const& Sets() {
  static std::vector<SecretSet> const sets = {
      Describe<QSMEOptions0001>("0001", k0001, kKeyKey, &QSMEOptions0001::encryptionKey),
      Describe<QSMEOptions0002>("0002", k0002, kPasswordKey, &QSMEOptions0002::backupSetPassword),
  };
  return sets;
}

class OptionSecretTest : public OptionSetTest {
 protected:
  void SetUp() override {
    OptionSetTest::SetUp();
    firstKey_ = std::getenv("KJOBS_KEY_FILE");
    otherKey_ = firstKey_ + ".other";
    std::remove(otherKey_.c_str());
  }
  void TearDown() override {
    std::remove(otherKey_.c_str());
    OptionSetTest::TearDown();
  }

  // The machine the next calls run on: its key file.
  void OnFirstMachine() { ASSERT_EQ(setenv("KJOBS_KEY_FILE", firstKey_.c_str(), 1), 0); }
  void OnOtherMachine() { ASSERT_EQ(setenv("KJOBS_KEY_FILE", otherKey_.c_str(), 1), 0); }

  // The calls since the last Clear that wrote something.
  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    for (RecordingProfile::Record const& r : profile.records()) {
      if (r.op.rfind("Put", 0) == 0 || r.op.rfind("Delete", 0) == 0) writes.push_back(r.line);
    }
    return writes;
  }

  std::string firstKey_;
  std::string otherKey_;
};

// Both sets in one session, saved on one machine, then loaded, edited and
// saved twice on a machine with another key file: back on the first
// machine both secrets read as they were, and the edits are there.
TEST_F(OptionSecretTest, TwoKeyFilesOnOneProfile) {
  struct Carrier {
    explicit Carrier(QProfile* profile) : session(profile, nullptr) {
      session.options.AddItem(&media);
      session.options.AddItem(&set);
    }
    QSMEOptions0001 media;
    QSMEOptions0002 set;
    QSession session;
  };

  OnFirstMachine();
  {
    Carrier first(&profile);
    first.session.ChangeName("Weekly");
    first.media.encryptionKey = "the encryption key";
    first.set.backupSetPassword = "the set password";
    ASSERT_EQ(first.session.Save(1), 1);
  }
  std::string const storedKey = Stored(k0001, kKeyKey);
  std::string const storedPassword = Stored(k0002, kPasswordKey);

  OnOtherMachine();
  for (char const* description : {"edited once", "edited twice"}) {
    SCOPED_TRACE(description);
    Carrier other(&profile);
    ASSERT_EQ(other.session.Load("Weekly", nullptr), 1);
    EXPECT_EQ(other.media.encryptionKey.Str(), "");
    EXPECT_EQ(other.set.backupSetPassword.Str(), "");
    EXPECT_EQ(other.media.IsSecretUnreadable(), 1);
    EXPECT_EQ(other.set.IsSecretUnreadable(), 1);
    other.media.setDescription = description;
    other.set.setDescription = description;
    ASSERT_EQ(other.session.Save(1), 1);
    EXPECT_EQ(Stored(k0001, kKeyKey), storedKey);
    EXPECT_EQ(Stored(k0002, kPasswordKey), storedPassword);
    EXPECT_EQ(other.media.IsSecretUnreadable(), 1);
    EXPECT_EQ(other.set.IsSecretUnreadable(), 1);
  }

  OnFirstMachine();
  Carrier back(&profile);
  ASSERT_EQ(back.session.Load("Weekly", nullptr), 1);
  EXPECT_EQ(back.media.encryptionKey.Str(), "the encryption key");
  EXPECT_EQ(back.set.backupSetPassword.Str(), "the set password");
  EXPECT_EQ(back.media.IsSecretUnreadable(), 0);
  EXPECT_EQ(back.set.IsSecretUnreadable(), 0);
  EXPECT_EQ(back.media.setDescription.Str(), "edited twice");
  EXPECT_EQ(back.set.setDescription.Str(), "edited twice");
}

// Texts this machine cannot decrypt, each kept exactly through a load and a
// save: another key's transform, damaged ones, and a clear key of an older
// version that happens to begin like the transform's.
TEST_F(OptionSecretTest, AnUnreadableStoredTextIsWrittenBackAsRead) {
  OnOtherMachine();
  QString foreign;
  ASSERT_EQ(PW1_Encrypt("sealed elsewhere", &foreign), 1);
  OnFirstMachine();
  std::vector<std::string> const texts = {foreign.Str(), "PW1:an old clear key",
                                          "PW1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"};
  for (SecretSet const& kind : Sets()) {
    for (std::string const& text : texts) {
      SCOPED_TRACE(std::string(kind.name) + " " + text);
      Put(kind.section, kind.key, text.c_str());
      std::unique_ptr<QBaseOptions> set = kind.make();
      Run(*set, "L");
      EXPECT_EQ(kind.secret(set.get())->Str(), "");
      EXPECT_EQ(kind.unreadable(set.get()), 1);
      *kind.description(set.get()) = "edited";
      Run(*set, "1");
      EXPECT_EQ(Stored(kind.section, kind.key), text);
      EXPECT_EQ(Stored(kind.section, "Backup: Set Description"), "edited");

      // A fresh set's New lets go of what an earlier load kept.
      set->New();
      EXPECT_EQ(kind.unreadable(set.get()), 0);
    }
  }
}

// After a load that kept an unreadable text, the host decides: a new secret
// replaces it; an empty one replaces it only once the host lets it go.
TEST_F(OptionSecretTest, TheHostReplacesOrClearsAnUnreadableSecret) {
  OnOtherMachine();
  QString foreign;
  ASSERT_EQ(PW1_Encrypt("sealed elsewhere", &foreign), 1);
  OnFirstMachine();
  for (SecretSet const& kind : Sets()) {
    SCOPED_TRACE(kind.name);
    Put(kind.section, kind.key, foreign.Text());
    std::unique_ptr<QBaseOptions> set = kind.make();
    Run(*set, "L");
    *kind.secret(set.get()) = "new here";
    EXPECT_EQ(kind.unreadable(set.get()), 0);
    Run(*set, "1");
    QString plain;
    EXPECT_EQ(PW1_Decrypt(Stored(kind.section, kind.key).c_str(), &plain), 1);
    EXPECT_EQ(plain.Str(), "new here");
    kind.secret(set.get())->Empty();
    Run(*set, "1");  // the new one is stored: nothing is kept any more
    EXPECT_EQ(Stored(kind.section, kind.key), "");

    Put(kind.section, kind.key, foreign.Text());
    Run(*set, "L");
    Run(*set, "1");
    EXPECT_EQ(Stored(kind.section, kind.key), foreign.Str());
    kind.forget(set.get());
    EXPECT_EQ(kind.unreadable(set.get()), 0);
    Run(*set, "1");
    EXPECT_EQ(Stored(kind.section, kind.key), "");
  }
}

// Without a usable key file a set never stores a secret it holds as an
// empty text: Save writes nothing, returns 0 and keeps both flags. An empty
// secret, or a kept stored text, needs no key and is saved.
TEST_F(OptionSecretTest, WithoutAUsableKeyASecretIsNotSavedAtAll) {
  OnOtherMachine();
  QString foreign;
  ASSERT_EQ(PW1_Encrypt("sealed elsewhere", &foreign), 1);
  OnFirstMachine();
  BreakKeyFile();
  for (SecretSet const& kind : Sets()) {
    SCOPED_TRACE(kind.name);
    Put(kind.section, kind.key, "what was there");
    std::unique_ptr<QBaseOptions> set = kind.make();
    *kind.secret(set.get()) = "secret";
    EXPECT_EQ(set->CanSave(), 0);
    profile.Clear();
    EXPECT_EQ(set->Save(&profile, context, "Weekly", 1), 0);
    EXPECT_EQ(Writes(), std::vector<std::string>{});
    EXPECT_EQ(set->IsModified(), 1);
    EXPECT_EQ(Stored(kind.section, kind.key), "what was there");

    kind.secret(set.get())->Empty();
    EXPECT_EQ(set->CanSave(), 1);
    EXPECT_EQ(set->Save(&profile, context, "Weekly", 1), 1);
    EXPECT_EQ(Stored(kind.section, kind.key), "");

    Put(kind.section, kind.key, foreign.Text());
    Run(*set, "L");
    EXPECT_EQ(kind.unreadable(set.get()), 1);
    EXPECT_EQ(set->CanSave(), 1);
    Run(*set, "1");
    EXPECT_EQ(Stored(kind.section, kind.key), foreign.Str());
  }
}

// A session whose set cannot store its secret writes nothing of itself: no
// key, no selection, no other set; it returns 0, stays modified and holds
// no lock afterwards.
TEST_F(OptionSecretTest, ASessionThatCannotStoreASecretWritesNothing) {
  BreakKeyFile();
  for (SecretSet const& kind : Sets()) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<QBaseOptions> secretSet = kind.make();
    QSMEOptions0001 beside;
    QSession session(&profile, nullptr);
    session.options.AddItem(&beside);
    session.options.AddItem(secretSet.get());
    session.ChangeName("Weekly");
    session.SetBackupType(1, CatalogNodeHandle());
    *kind.secret(secretSet.get()) = "secret";
    profile.Clear();
    EXPECT_EQ(session.Save(1), 0);
    EXPECT_EQ(Writes(), std::vector<std::string>{});
    EXPECT_NE(session.IsModified(), 0);
    EXPECT_EQ(session.lockedFlag, 0);
    int exists = 1;
    EXPECT_EQ(store().SectionExists("Session\tWeekly", &exists, context), kProfileOk);
    EXPECT_EQ(exists, 0);

    // Nor does a save under another name copy the selections first.
    session.ChangeName("Old");
    unsigned long other = 0;
    store().GetContext(&other);
    ASSERT_EQ(store().PutFirstListValue("Session\tOld\tSelection Set", "/srv", other), kProfileOk);
    profile.Clear();
    EXPECT_EQ(session.SaveAs("Copy", kjobs::kKeepSessionType), 0);
    EXPECT_EQ(Writes(), std::vector<std::string>{});
    EXPECT_EQ(session.name.Str(), "Old");
  }
}

}  // namespace
