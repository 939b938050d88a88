// What kjobs stores is what the library reads: a session and a schedule
// made through the command, loaded with QSession, the option sets and
// QScheduleEditor on the same SQLite profile.
#include <gtest/gtest.h>

#include "options/nme_options_qfs.h"
#include "options/sme_options_0001.h"
#include "options/sme_options_0002.h"
#include "options/sme_options_generic.h"
#include "schedule/schedule_editor.h"
#include "session/session.h"
#include "stores/sqlite_profile.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/fake_selection_tree.h"

namespace {

// Each test gets a fresh fixture from gtest, and with it a fresh CliRunner and an empty folder. Ok
// writes through the command; OpenProfile then reads the same file through the library, so a test
// runs its commands first and opens afterwards.
class CliReadbackTest : public ::testing::Test {
 protected:
  void Ok(std::vector<std::string> const& args, std::string const& input = "") {
    RunResult const result = cli_.Run(args, input);
    // A fatal assertion here returns from Ok alone, so the calling test still goes on to its next
    // line. The message uses args[0], so args must not be empty.
    ASSERT_EQ(result.code, 0) << args[0] << ": " << result.err;
  }

  std::unique_ptr<QSqliteProfile> OpenProfile() {
    std::string error;
    std::unique_ptr<QSqliteProfile> profile = QSqliteProfile::Open(cli_.profile(), {}, &error);
    // ASSERT_NE cannot be used in a function that returns a value, so a failed open is recorded
    // here and each caller stops on its own null check.
    EXPECT_NE(profile, nullptr) << error;
    return profile;
  }

  CliRunner cli_;
};

TEST_F(CliReadbackTest, ASessionMadeByTheCommandLoadsWithItsOptionSetsAndSelections) {
  // The three secrets are read from standard input, one line each, in the order of their options;
  // three different texts let the checks below notice a swap.
  Ok({"new", "Weekly", "--op", "backup", "--device", "device:2|tape0|lto", "--set",
      "verify-after-backup=yes", "--set", "compressor-id=0x2a", "--set", "backup-type=3", "--set",
      "restore-destination-path=/srv/restore", "--media-password", "--backup-set-password",
      "--encryption-key"},
     "media-secret\nset-secret\nkey-secret\n");
  Ok({"select", "Weekly", "/srv/data", "/etc"});

  // The password transform reads the same key file as the command did.
  setenv("KJOBS_KEY_FILE", cli_.keyFile().c_str(), 1);
  std::unique_ptr<QSqliteProfile> profile = OpenProfile();
  ASSERT_NE(profile, nullptr);
  FakeSelectionTree tree;
  QSMEOptionsGeneric generic;
  QSMEOptions0001 media;
  QSMEOptions0002 set;
  QNMEOptionsQFS restore;
  QSession session(profile.get(), &tree);
  // The option sets are registered before Load, which fills them; the checks below read the loaded
  // values straight from these local objects.
  for (QBaseOptions* options : std::vector<QBaseOptions*>{&generic, &media, &set, &restore}) {
    session.options.AddItem(options);
  }
  ASSERT_EQ(session.Load("Weekly", nullptr), 1);

  EXPECT_EQ(session.sessionType, kBackupSession);
  EXPECT_STREQ(session.operationText.Text(), "Backup");
  EXPECT_STREQ(session.device.kind.Text(), "device");
  // The device text "device:2|tape0|lto" comes back in four parts: kind "device", number 2,
  // location "tape0" and extra "lto".
  EXPECT_EQ(session.device.number, 2u);
  EXPECT_STREQ(session.device.location.Text(), "tape0");
  EXPECT_STREQ(session.device.extra.Text(), "lto");
  EXPECT_EQ(session.backupType, 3);
  // The same two stored settings must reach each of these three sets, not only the first one
  // registered.
  for (QSMEOptionsGeneric const* part :
       std::vector<QSMEOptionsGeneric const*>{&generic, &media, &set}) {
    EXPECT_NE(part->verifyAfterBackup, 0);
    EXPECT_EQ(part->compressorId, 0x2a);
  }
  EXPECT_STREQ(restore.destinationPath.Text(), "/srv/restore");
  // The media object is asked whether a given text matches, with 1 for a match, while the two
  // secrets after these are compared as readable text.
  EXPECT_EQ(media.CompareToMediaPassword("media-secret"), 1);
  EXPECT_EQ(media.CompareToBackupSetPassword("set-secret"), 1);
  EXPECT_STREQ(set.backupSetPassword.Text(), "set-secret");
  EXPECT_STREQ(media.encryptionKey.Text(), "key-secret");
  EXPECT_EQ(tree.selections["Weekly"], (std::vector<std::string>{"/srv/data", "/etc"}));
  // The variable belongs to the whole process, so it is taken out again before other tests run.
  unsetenv("KJOBS_KEY_FILE");
}

TEST_F(CliReadbackTest, AScheduleMadeByTheCommandLoadsWithItsEventsRulesAndSessions) {
  Ok({"new", "Weekly", "--op", "backup"});
  Ok({"new", "Verify", "--op", "compare"});
  Ok({"event", "add", "--session", "Weekly", "--when", "WEEKLY 22:00:00 MON FRI", "--when",
      "MONTHLY 23:00:00 LASTDAY", "--description", "Nightly"});
  Ok({"event", "add", "--session", "Weekly", "--session", "Verify", "--when",
      "MONTHLY 03:00:00 FIRST SUN", "--backup-type", "0", "--unattended", "1", "--inactive"});

  std::unique_ptr<QSqliteProfile> profile = OpenProfile();
  ASSERT_NE(profile, nullptr);
  QScheduleEditor editor;
  ASSERT_EQ(editor.Load(profile.get()), 1);

  // What one event should read back as. The two Set fields say whether an override is present, not
  // what its value is.
  struct Expected {
    unsigned long number;
    char const* description;
    int active;
    int backupTypeSet;
    int unattendedSet;
    std::vector<std::string> triggers;
    std::vector<std::string> relationships;
  };
  // Two --when options give one event two triggers, in the order given. Two --session options give
  // one relationship, "Weekly <1-1> Verify", rather than two.
  std::vector<Expected> const expected = {
      {1, "Nightly", 1, 0, 0, {"WEEKLY 22:00:00 MON FRI", "MONTHLY 23:00:00 LASTDAY"}, {"Weekly"}},
      {2, "", 0, 1, 1, {"MONTHLY 03:00:00 FIRST SUN"}, {"Weekly <1-1> Verify"}},
  };
  void* handle = nullptr;
  std::size_t index = 0;
  for (unsigned long status = editor.GetFirstEvent(&handle); status == QScheduleEditor::kOk;
       status = editor.GetNextEvent(&handle), ++index) {
    // A surplus event stops the test here, before expected is indexed past its end; missing events
    // are caught by the count after the loop.
    ASSERT_LT(index, expected.size());
    Expected const& want = expected[index];
    unsigned long number = 0;
    ASSERT_EQ(editor.GetEventNumber(handle, &number), QScheduleEditor::kOk);
    EXPECT_EQ(number, want.number);
    QScheduledEventInfo info;
    editor.GetScheduledEventInfo(handle, &info);
    EXPECT_STREQ(info.description.Text(), want.description);
    EXPECT_EQ(info.activeFlag, want.active);
    // The -1 is neither 0 nor 1, so an output left unwritten fails the comparison. The second
    // event's override is type 0, which only isSet can tell from no override.
    long type = -1;
    int isSet = -1;
    info.GetBackupTypeOverride(&type, &isSet);
    EXPECT_EQ(isSet, want.backupTypeSet);
    if (isSet) {
      EXPECT_EQ(type, 0);
    }
    int mode = -1;
    info.GetUnattendedMode(&mode, &isSet);
    EXPECT_EQ(isSet, want.unattendedSet);
    if (isSet) {
      EXPECT_EQ(mode, 1);
    }

    // Triggers are collected as text and compared as a whole list, so a wrong count or order fails
    // as well as wrong wording.
    std::vector<std::string> triggers;
    QEventTrigger trigger;
    for (unsigned long got = editor.GetFirstTrigger(handle, &trigger); got == QScheduleEditor::kOk;
         got = editor.GetNextTrigger(handle, &trigger)) {
      QString text;
      trigger.Get(&text);
      triggers.push_back(text.Str());
    }
    EXPECT_EQ(triggers, want.triggers);
    std::vector<std::string> relationships;
    QSessionRelationship relationship;
    for (unsigned long got = editor.GetFirstRelationship(handle, &relationship);
         got == QScheduleEditor::kOk; got = editor.GetNextRelationship(handle, &relationship)) {
      QString text;
      relationship.Get(&text);
      relationships.push_back(text.Str());
    }
    EXPECT_EQ(relationships, want.relationships);
  }
  EXPECT_EQ(index, expected.size());
}

}  // namespace
