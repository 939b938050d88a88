// A session with all four option sets and its selections, saved into a store
// and loaded into a fresh session with fresh sets, comes back member by
// member.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/nme_options_qfs.h"
#include "options/sme_options_0001.h"
#include "options/sme_options_0002.h"
#include "options/sme_options_generic.h"
#include "session/session.h"
#include "stores/memory_profile.h"
#include "tests/session/qstring_printer.h"
#include "tests/support/fake_selection_tree.h"

namespace {

// A session and one set of each kind, attached in a fixed order.
struct Carrier {
  // Members are built in declaration order and destroyed in reverse, so session has to stay the
  // last one declared: the sets then exist before their addresses go into its list, and are still
  // there while its destructor unlinks them. Moving session above the sets would break that second
  // half.
  Carrier(QProfile* profile, QBaseSelectionTree* tree) : session(profile, tree) {
    session.options.AddItem(&generic);
    session.options.AddItem(&first);
    session.options.AddItem(&second);
    session.options.AddItem(&qfs);
  }

  // The sets outlive the session, which unlinks them when it goes.
  QSMEOptionsGeneric generic;
  QSMEOptions0001 first;
  QSMEOptions0002 second;
  QNMEOptionsQFS qfs;
  QSession session;
};

// The three SME sets share the generic keys (their generic part is stored in
// the one "Generic" drop-in), so all three carry the same generic values.
void FillGeneric(QSMEOptionsGeneric* set) {
  set->overwriteRotationSet = kYes;
  set->overwriteMedia = kNo;
  set->foreignMediaOverwrite = kYes;
  set->verifyAfterBackup = 1;
  set->retensionBeforeBackup = 1;
  set->transientOperation = 1;
  set->grabBag = 1;
  set->overwriteMediaName = "Weekly Media";
  // 0xBEE1 is 48865, above the signed 16-bit limit of 32767, so the id only comes back right if
  // the full unsigned range survives the store.
  set->compressorId = static_cast<std::uint16_t>(0xBEE1);
  set->compressionThrottle = static_cast<std::uint16_t>(701);
}

// Takes the generic base by reference, so the two numbered sets can be passed as well; what they
// add to it is compared in the test itself. EXPECT lets one run report every field that differs.
void ExpectSameGeneric(QSMEOptionsGeneric const& read, QSMEOptionsGeneric const& written) {
  EXPECT_EQ(read.overwriteRotationSet, written.overwriteRotationSet);
  EXPECT_EQ(read.overwriteMedia, written.overwriteMedia);
  EXPECT_EQ(read.foreignMediaOverwrite, written.foreignMediaOverwrite);
  EXPECT_EQ(read.verifyAfterBackup, written.verifyAfterBackup);
  EXPECT_EQ(read.retensionBeforeBackup, written.retensionBeforeBackup);
  EXPECT_EQ(read.transientOperation, written.transientOperation);
  EXPECT_EQ(read.grabBag, written.grabBag);
  EXPECT_EQ(read.overwriteMediaName, written.overwriteMediaName);
  EXPECT_EQ(read.compressorId, written.compressorId);
  EXPECT_EQ(read.compressionThrottle, written.compressionThrottle);
}

TEST(SessionRoundTrip, SaveThenLoadGivesTheSameMembers) {
  // Both carriers use this one store, but each has its own tree, so selections can reach the
  // reading side only by way of the store.
  QMemoryProfile store;
  FakeSelectionTree writerTree;
  Carrier written(&store, &writerTree);
  // New has to come before the name and the members below, because it resets them. It also sets
  // the operation text to "Restore", which the test never assigns itself.
  written.session.New(kRestoreSession);  // every set gets its defaults
  written.session.ChangeName("Weekly Full");
  QSession& w = written.session;
  // The values from here on differ from those New gives, for instance 0 for the catalog flag where
  // a new session has 1. A member that was not saved or not loaded therefore shows up as its
  // default.
  w.templateFlag = 1;
  w.hiddenFlag = 1;
  w.unattendedFlag = 1;
  w.backupCatalogFlag = 0;
  w.SetBackupType(4, CatalogNodeHandle());
  w.reportFlags = 0xFFFFFFFFu;  // all 32 bits, written as ffffffff
  // The top bit is set, which makes 2147483649, one step beyond what a signed 32-bit number can
  // hold and two beyond its maximum.
  w.smeId = 0x80000001u;
  w.device.kind = "ospath";
  w.device.location = "D:\\Backups\\Weekly";
  w.device.number = 17;
  w.device.extra = "full";
  w.rotationFamily = "Grandfather";
  w.rotationSet = "Son";
  // The tree keeps selections by session name, so this key must equal the name given above for the
  // save to find them.
  writerTree.selections["Weekly Full"] = {"C:\\Users", "C:\\Projects\\*.cpp", "D:\\"};

  FillGeneric(&written.generic);
  FillGeneric(&written.first);
  written.first.setDescription = "set one";
  written.first.mediaDescription = "media one";
  written.first.backupSetPasswordOption = kPrompt;
  written.first.mediaPasswordOption = kYes;
  written.first.SetMediaPassword("media secret");
  // The two passwords differ, so a mix-up between the media and the backup set password would fail
  // the comparisons after the load.
  written.first.SetBackupSetPassword("set secret");
  written.first.encryptorId = 0x0A0B;
  FillGeneric(&written.second);
  written.second.createAlternatePartition = 1;
  written.second.setName = "Second Set";
  // The first set has a member of this name too. The different texts show that neither set's
  // description overwrites the other's in the store.
  written.second.setDescription = "set two";
  written.second.backupSetPasswordOption = kYes;
  written.qfs.restoreDestination = 2;
  written.qfs.overwriteFiles = 3;
  written.qfs.promptToCreateFiles = 1;
  written.qfs.promptToOverwriteFiles = 1;
  written.qfs.unattended = 1;
  written.qfs.restoreSecurity = 0;
  written.qfs.destinationPath = "E:\\Restored";

  // Nothing below means anything without a stored session, hence ASSERT. The backup type call
  // above had marked the session modified, so the next check shows that a successful save clears
  // that state.
  ASSERT_EQ(w.Save(1), 1);
  EXPECT_EQ(w.IsModified(), 0);

  FakeSelectionTree readerTree;
  Carrier read(&store, &readerTree);
  // The reader starts as an unnamed backup session, so the restore type, its text and the name
  // checked below can only come from this load.
  ASSERT_EQ(read.session.Load("Weekly Full", nullptr), 1);
  QSession const& r = read.session;
  EXPECT_EQ(r.name, "Weekly Full");
  EXPECT_EQ(r.sessionType, kRestoreSession);
  EXPECT_EQ(r.operationText, "Restore");
  EXPECT_EQ(r.templateFlag, 1);
  EXPECT_EQ(r.hiddenFlag, 1);
  EXPECT_EQ(r.unattendedFlag, 1);
  EXPECT_EQ(r.backupCatalogFlag, 0);
  EXPECT_EQ(r.backupType, 4);
  EXPECT_EQ(r.reportFlags, w.reportFlags);
  EXPECT_EQ(r.smeId, w.smeId);
  EXPECT_EQ(r.device.kind, w.device.kind);
  EXPECT_EQ(r.device.location, w.device.location);
  EXPECT_EQ(r.device.number, w.device.number);
  EXPECT_EQ(r.device.extra, w.device.extra);
  EXPECT_EQ(r.rotationFamily, w.rotationFamily);
  EXPECT_EQ(r.rotationSet, w.rotationSet);
  EXPECT_EQ(r.modifiedFlag, 0);
  EXPECT_EQ(r.lockedFlag, 0);
  EXPECT_EQ(readerTree.selections, writerTree.selections);
  // The load also has to pass the backup type on to the tree; setting the session's own member
  // would not be enough.
  EXPECT_EQ(readerTree.lastBackupType, 4);

  ExpectSameGeneric(read.generic, written.generic);
  ExpectSameGeneric(read.first, written.first);
  EXPECT_EQ(read.first.setDescription, written.first.setDescription);
  EXPECT_EQ(read.first.mediaDescription, written.first.mediaDescription);
  EXPECT_EQ(read.first.backupSetPasswordOption, written.first.backupSetPasswordOption);
  EXPECT_EQ(read.first.mediaPasswordOption, written.first.mediaPasswordOption);
  // Passwords are checked through the compare calls, so the test does not depend on the form in
  // which a set keeps them.
  EXPECT_EQ(read.first.CompareToMediaPassword("media secret"), 1);
  EXPECT_EQ(read.first.CompareToBackupSetPassword("set secret"), 1);
  EXPECT_EQ(read.first.encryptorId, written.first.encryptorId);
  ExpectSameGeneric(read.second, written.second);
  EXPECT_EQ(read.second.createAlternatePartition, written.second.createAlternatePartition);
  EXPECT_EQ(read.second.setName, written.second.setName);
  EXPECT_EQ(read.second.setDescription, written.second.setDescription);
  EXPECT_EQ(read.second.backupSetPasswordOption, written.second.backupSetPasswordOption);
  EXPECT_EQ(read.qfs.restoreDestination, written.qfs.restoreDestination);
  EXPECT_EQ(read.qfs.overwriteFiles, written.qfs.overwriteFiles);
  EXPECT_EQ(read.qfs.promptToCreateFiles, written.qfs.promptToCreateFiles);
  EXPECT_EQ(read.qfs.promptToOverwriteFiles, written.qfs.promptToOverwriteFiles);
  EXPECT_EQ(read.qfs.unattended, written.qfs.unattended);
  EXPECT_EQ(read.qfs.restoreSecurity, written.qfs.restoreSecurity);
  EXPECT_EQ(read.qfs.destinationPath, written.qfs.destinationPath);

  // The tree's changed state is the tree's; the session and its sets hold
  // no unsaved change after the load.
  EXPECT_EQ(read.session.IsModified(), 0);
}

}  // namespace
