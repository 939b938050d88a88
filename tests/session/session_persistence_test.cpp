// The stored session: the exact calls of Save, Load and SaveAs on the store,
// the tree and the option sets, what failed reads and refused locks leave in
// place, and the section lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "outside/base_services.h"
#include "session/session.h"
#include "session/session_keys.h"
#include "tests/session/call_sequence.h"
#include "tests/session/qstring_printer.h"
#include "tests/session/recording_options.h"
#include "tests/support/fake_selection_tree.h"
#include "tests/support/recording_profile.h"

using kjobs::kKeepSessionType;

namespace {

using Lines = std::vector<std::string>;

// GoogleTest builds a fresh one of these for each TEST_F, so records, faults, locks and scripted
// answers do not carry over between tests. Within a test, the store, the tree and both option sets
// report into calls_, which lets a test compare one ordered list of lines.
class SessionStore : public ::testing::Test {
 protected:
  // A session over the recording store, with the tree when asked, and both
  // recording option sets attached.
  std::unique_ptr<QSession> Make(bool withTree) {
    auto session = std::make_unique<QSession>(&store_, withTree ? &tree_ : nullptr);
    // The order of adding matters: Save and Load are expected to reach first_ before second_. The
    // sets are members of the fixture, so they outlive the session that a test holds in a local
    // variable.
    session->options.AddItem(&first_);
    session->options.AddItem(&second_);
    return session;
  }

  // Another holder of the same store, with a context of its own.
  unsigned long OtherContext() {
    // Going through inner() keeps this call out of the records. Locks are held per context, so a
    // LockSection with this context answers kProfileLocked while the session holds the same
    // section.
    unsigned long context = 0;
    store_.inner().GetContext(&context);
    return context;
  }

  // The values of a section's list, read past the recorder.
  Lines ListOf(char const* section) {
    unsigned long const context = OtherContext();
    Lines values;
    QString value;
    unsigned long cursor = 0;
    // The first call sets the cursor that the later calls advance. Any status other than
    // kProfileOk ends the loop, so a section without a list gives an empty result, and a read
    // error looks the same as the end of the list.
    unsigned long status = store_.inner().GetFirstListValue(section, &value, &cursor, context);
    while (status == kProfileOk) {
      values.push_back(value.Str());
      status = store_.inner().GetNextListValue(&value, &cursor, context);
    }
    return values;
  }

  bool Stored(char const* section) {
    int exists = 0;
    // A query that fails counts as not stored, whatever it left in exists.
    return store_.inner().SectionExists(section, &exists, OtherContext()) == kProfileOk &&
           exists != 0;
  }

  // Every recorded call of the store since the last Clear carried context.
  void ExpectContext(std::uint32_t context) {
    for (RecordingProfile::Record const& r : store_.records()) {
      // GetContext hands a context out instead of taking one, so its record has none to compare;
      // Flush is left out of the comparison as well.
      if (r.op == "Flush" || r.op == "GetContext") continue;
      EXPECT_EQ(r.context, context) << r.line;
    }
  }

  // A named session whose every member differs from a new one's.
  void Fill(QSession* session) {
    session->ChangeName("Weekly");
    // The stored text depends on the kind. For "device" the number comes first, so these four
    // values are saved as "device:3|a|b"; for "ospath" the location comes first, as in
    // "ospath:C:\x|7|e" in StoreWeekly.
    session->device.kind = "device";
    session->device.number = 3;
    session->device.location = "a";
    session->device.extra = "b";
    session->SetBackupType(2, CatalogNodeHandle());
    session->rotationFamily = "F";
    session->rotationSet = "S";
    session->templateFlag = 1;
    // All 32 bits are set, so a value that passed through a signed 32-bit type would show up as
    // -1. The expected line has 4294967295.
    session->reportFlags = 0xFFFFFFFFu;
    session->unattendedFlag = 1;
    // The records print numbers in decimal, so this appears as 29 in the expected PutLong line;
    // the 16 after it is the base used for the stored text.
    session->smeId = 0x1D;
    session->hiddenFlag = 0;
    session->backupCatalogFlag = 1;
  }

  // Declaration order is construction order here. calls_ needs store_ and tree_ to exist, since
  // its constructor hooks the tree, and the option sets need calls_ for their sinks. Those sinks
  // hold a pointer to calls_, so it must not be moved or copied elsewhere.
  RecordingProfile store_;
  FakeSelectionTree tree_;
  CallSequence calls_{&store_, &tree_};
  RecordingOptions first_{"first", calls_.Sink()};
  RecordingOptions second_{"second", calls_.Sink()};
};

// The lines of Save for the session that Fill makes, between its lock and
// its unlock.
Lines const kSavedWeekly = {
    R"(PutLong("Session\tWeekly", "Session Version", 256, 16))",
    R"(PutString("Session\tWeekly", "Device", "device:3|a|b"))",
    R"(PutLong("Session\tWeekly", "Backup Type", 2, 10))",
    R"(PutString("Session\tWeekly", "Operation", "Backup"))",
    R"(PutString("Session\tWeekly", "Rotation Family", "F"))",
    R"(PutString("Session\tWeekly", "Rotation Set", "S"))",
    R"(PutLong("Session\tWeekly", "Template", 1, 10))",
    R"(PutLong("Session\tWeekly", "Report Flags", 4294967295, 16))",
    R"(PutLong("Session\tWeekly", "Unattended Operation", 1, 10))",
    R"(tree.SaveSessionSelections("Weekly", "Session\tWeekly\tSelection Set"))",
    R"(PutFirstListValue("Session\tWeekly\tSelection Set", "/home"))",
    R"(PutNextListValue("Session\tWeekly\tSelection Set", "/etc"))",
    R"(tree.ClearSessionChanged("Weekly"))",
    R"(PutLong("Session\tWeekly", "SME Id", 29, 16))",
    R"(PutLong("Session\tWeekly", "Hidden", 0, 10))",
    R"(PutLong("Session\tWeekly", "Backup Catalog", 1, 10))",
    R"(first.Save("Weekly", 1))",
    R"(second.Save("Weekly", 1))",
};

// Joins the parts in the order given, so a test can put lock, unlock and flush lines around the
// shared kSavedWeekly.
Lines Concat(std::vector<Lines> const& parts) {
  Lines all;
  for (Lines const& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Pins the whole order of a save: lock, the session's own keys with the selections among them, the
// option sets, unlock, and the flush last. Because Save took the lock itself, it also gives it
// back, and lockedFlag ends at 0.
TEST_F(SessionStore, SaveLocksWritesTheTwelveKeysAndFlushes) {
  auto session = Make(true);
  Fill(session.get());
  // The fake tree writes these two paths when the session asks it to save selections, which gives
  // the PutFirstListValue and PutNextListValue lines in kSavedWeekly. Clearing afterwards drops
  // the lines that the setup itself produced.
  tree_.selections["Weekly"] = {"/home", "/etc"};
  calls_.Clear();

  EXPECT_EQ(session->Save(1), 1);
  EXPECT_EQ(calls_.Lines(), Concat({{R"(LockSection("Session\tWeekly"))"},
                                    kSavedWeekly,
                                    {R"(UnlockSection("Session\tWeekly"))", "Flush()"}}));
  ExpectContext(session->context);
  EXPECT_EQ(session->lockedFlag, 0);
  EXPECT_EQ(session->modifiedFlag, 0);
}

// The table the library gives out for hosts that show a profile (kjobs
// dump) names the keys Save writes into the session's own section, in order.
TEST_F(SessionStore, TheLibrarysKeyTableIsTheKeysSaveWrites) {
  auto session = Make(false);
  Fill(session.get());
  store_.Clear();
  ASSERT_EQ(session->Save(1), 1);
  Lines written;
  for (RecordingProfile::Record const& r : store_.records()) {
    // rfind with position 0 can match only at the start, so this keeps the operations whose names
    // begin with "Put". The section test keeps out writes to other sections, such as the selection
    // set below this one.
    if (r.op.rfind("Put", 0) == 0 && r.section == "Session\tWeekly") written.push_back(r.key);
  }
  Lines table;
  // The names are collected in table order and compared as a list, so a key that is missing, added
  // or moved on either side fails the test. No session key may be marked secret.
  for (kjobs::StoredKey const& key : kjobs::SessionKeys()) {
    table.push_back(key.name);
    EXPECT_FALSE(key.secret) << key.name;
  }
  EXPECT_EQ(table, written);
}

// With the lock already held, the expected lines have neither LockSection nor UnlockSection. The
// attempt from another context at the end shows that the store still holds the lock, not just that
// the flag says so.
TEST_F(SessionStore, SaveUnderTheHostsLockKeepsIt) {
  auto session = Make(true);
  Fill(session.get());
  tree_.selections["Weekly"] = {"/home", "/etc"};
  ASSERT_EQ(session->LockSession(), 1);
  calls_.Clear();

  EXPECT_EQ(session->Save(1), 1);
  EXPECT_EQ(calls_.Lines(), Concat({kSavedWeekly, {"Flush()"}}));
  EXPECT_EQ(session->lockedFlag, 1);
  EXPECT_EQ(store_.inner().LockSection("Session\tWeekly", OtherContext()), kProfileLocked);
}

TEST_F(SessionStore, SaveOutcomes) {
  struct Case {
    char const* title;
    char const* name;
    bool lockedByOther;
    char const* fault;  // the operation made to fail, or null
    int clear;
    int result;
    bool wrote;
    std::size_t flushes;
    int modified;  // the session's flag afterwards; it was 1 before
  };
  // The two fault rows differ on purpose. A failed Flush makes Save return 0 and leaves the
  // session modified, although all the writes were made. A failed PutLong goes unnoticed: the
  // remaining writes follow, Save returns 1 and the modified flag is cleared.
  Case const kCases[] = {
      {"unnamed", "", false, nullptr, 1, 0, false, 0, 1},
      {"lock refused", "Weekly", true, nullptr, 1, 0, false, 0, 1},
      {"not committed", "Weekly", false, "Flush", 1, 0, true, 1, 1},
      {"writes refused unnoticed", "Weekly", false, "PutLong", 1, 1, true, 1, 0},
      {"clear 0 keeps modified", "Weekly", false, nullptr, 0, 1, true, 1, 1},
      {"clear 1", "Weekly", false, nullptr, 1, 1, true, 1, 0},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.title);
    RecordingProfile store;
    QSession session(&store, nullptr);
    session.ChangeName(c.name);
    // Makes the session modified before the save, so a 0 afterwards can come only from Save
    // clearing the flag.
    session.SetBackupType(1, CatalogNodeHandle());
    unsigned long other = 0;
    store.inner().GetContext(&other);
    if (c.lockedByOther) store.inner().LockSection("Session\tWeekly", other);
    if (c.fault != nullptr) store.AddFault({c.fault, kProfileIoError});
    // Clear drops the records but leaves the fault in force; faults are removed by ClearFaults.
    // The counts below therefore start at zero while the scripted failure still applies.
    store.Clear();

    EXPECT_EQ(session.Save(c.clear), c.result);
    // Eight numbers and four strings make up the twelve keys. Refused calls are recorded too, so
    // the row with a failing PutLong still counts eight. A save that is refused for its name or
    // its lock writes none at all.
    EXPECT_EQ(store.calls("PutLong").size(), c.wrote ? 8u : 0u);
    EXPECT_EQ(store.calls("PutString").size(), c.wrote ? 4u : 0u);
    EXPECT_EQ(store.calls("Flush").size(), c.flushes);
    EXPECT_EQ(session.modifiedFlag, c.modified);
    EXPECT_EQ(session.IsModified() != 0, c.modified != 0);
    EXPECT_EQ(session.lockedFlag, 0);
  }
}

// What a host's own option set returns from Load and Save changes nothing:
// sets that return 0 though they did their work leave the session saved, and
// a stored session loaded, and unmodified either way.
TEST_F(SessionStore, WhatAHostsSetReturnsChangesNothing) {
  first_.result = 0;
  second_.result = 0;
  auto session = Make(false);
  Fill(session.get());
  EXPECT_EQ(1, session->Save(1));
  EXPECT_EQ(0, session->modifiedFlag);
  EXPECT_EQ(0, session->IsModified());
  EXPECT_EQ(1u, store_.calls("Flush").size());
  EXPECT_TRUE(Stored("Session\tWeekly"));

  // Memory now differs from the store and the flag is raised, so finding "F" and an unmodified
  // session afterwards proves that Load did both jobs although the sets returned 0.
  session->rotationFamily = "changed in memory";
  session->modifiedFlag = 1;
  calls_.Clear();
  EXPECT_EQ(1, session->Load("Weekly", nullptr));
  EXPECT_EQ("F", session->rotationFamily.Str());
  EXPECT_EQ(0, session->IsModified());
  Lines const lines = calls_.Lines();
  // Checks presence, not position: find returns end() when the line is missing. The order of a
  // load is pinned by LoadReadsKeyBySelectionsThenOptionSets.
  for (char const* load : {R"(first.Load("Weekly"))", R"(second.Load("Weekly"))"})
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), load)) << load;
}

TEST_F(SessionStore, SaveTellsTheOptionSetsTheClearArgument) {
  auto session = Make(false);
  session->ChangeName("Weekly");
  calls_.Clear();
  session->Save(0);
  EXPECT_EQ(store_.calls("Flush").size(), 1u);
  Lines lines = calls_.Lines();
  // The last four lines show that the sets are saved after the session's own keys but still under
  // the lock, with the 0 passed on to both. A save that keeps the modified state is flushed all
  // the same.
  EXPECT_EQ(Lines(lines.end() - 4, lines.end()),
            (Lines{R"(first.Save("Weekly", 0))", R"(second.Save("Weekly", 0))",
                   R"(UnlockSection("Session\tWeekly"))", "Flush()"}));
}

// A stored Weekly session as Save writes it, with two selections; every
// value differs from what Fill gives a session.
void StoreWeekly(QProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  QString const s = "Session\tWeekly";
  profile->PutLong(s, "Session Version", 0x100, 16, context);
  // The kind ends at the first colon, so the colon in "C:" belongs to the location. Load must give
  // kind "ospath", location "C:\x", number 7 and extra "e".
  profile->PutString(s, "Device", "ospath:C:\\x|7|e", context);
  profile->PutLong(s, "Backup Type", 5, 10, context);
  profile->PutString(s, "Operation", "Compare", context);
  profile->PutString(s, "Rotation Family", "Stored Family", context);
  profile->PutString(s, "Rotation Set", "Stored Set", context);
  profile->PutLong(s, "Template", 0, 10, context);
  profile->PutLong(s, "Report Flags", 0x12345678, 16, context);
  profile->PutLong(s, "Unattended Operation", 0, 10, context);
  profile->PutLong(s, "SME Id", 0xABC, 16, context);
  profile->PutLong(s, "Hidden", 1, 10, context);
  profile->PutLong(s, "Backup Catalog", 0, 10, context);
  // PutFirstListValue begins the list and PutNextListValue adds to it, so the order of these two
  // calls is the order in which the selections are read back.
  profile->PutFirstListValue(s + "\tSelection Set", "/home", context);
  profile->PutNextListValue(s + "\tSelection Set", "/etc", context);
}

TEST_F(SessionStore, LoadReadsKeyBySelectionsThenOptionSets) {
  StoreWeekly(&store_.inner());
  auto session = Make(true);
  QObjectList list;
  calls_.Clear();

  EXPECT_EQ(session->Load("Weekly", &list), 1);
  // The stored version is not read. The tree is told the backup type twice, before and after its
  // selections are loaded. Two stored selections take one GetFirstListValue and two
  // GetNextListValue calls, the last of which finds the end of the list.
  EXPECT_EQ(calls_.Lines(),
            (Lines{
                R"(SectionExists("Session\tWeekly"))",
                R"(GetString("Session\tWeekly", "Device"))",
                R"(GetLong("Session\tWeekly", "Backup Type", 10))",
                R"(tree.SetBackupType(5, "Weekly"))",
                R"(GetString("Session\tWeekly", "Operation"))",
                R"(GetString("Session\tWeekly", "Rotation Family"))",
                R"(GetString("Session\tWeekly", "Rotation Set"))",
                R"(GetBool("Session\tWeekly", "Template"))",
                R"(GetLong("Session\tWeekly", "Report Flags", 16))",
                R"(GetBool("Session\tWeekly", "Unattended Operation"))",
                R"(tree.LoadSessionSelections("Weekly", "Session\tWeekly\tSelection Set"))",
                R"(GetFirstListValue("Session\tWeekly\tSelection Set"))",
                R"(GetNextListValue())",
                R"(GetNextListValue())",
                R"(tree.SetBackupType(5, "Weekly"))",
                R"(GetLong("Session\tWeekly", "SME Id", 16))",
                R"(GetBool("Session\tWeekly", "Hidden"))",
                R"(GetBool("Session\tWeekly", "Backup Catalog"))",
                R"(first.Load("Weekly"))",
                R"(second.Load("Weekly"))",
            }));
  ExpectContext(session->context);
  EXPECT_EQ(tree_.lastList, &list);
  EXPECT_EQ(tree_.selections["Weekly"], (Lines{"/home", "/etc"}));
  EXPECT_EQ(tree_.lastBackupType, 5);
  EXPECT_EQ(session->name, "Weekly");
  EXPECT_EQ(session->device.kind, "ospath");
  EXPECT_EQ(session->device.location, "C:\\x");
  EXPECT_EQ(session->device.number, 7u);
  EXPECT_EQ(session->device.extra, "e");
  EXPECT_EQ(session->backupType, 5);
  // The session type is derived from the "Operation" text, here "Compare"; no key stores the type
  // itself.
  EXPECT_EQ(session->sessionType, kCompareSession);
  EXPECT_EQ(session->operationText, "Compare");
  EXPECT_EQ(session->rotationFamily, "Stored Family");
  EXPECT_EQ(session->rotationSet, "Stored Set");
  EXPECT_EQ(session->templateFlag, 0);
  EXPECT_EQ(session->reportFlags, 0x12345678u);
  EXPECT_EQ(session->unattendedFlag, 0);
  EXPECT_EQ(session->smeId, 0xABCu);
  EXPECT_EQ(session->hiddenFlag, 1);
  EXPECT_EQ(session->backupCatalogFlag, 0);
  EXPECT_EQ(session->modifiedFlag, 0);  // although SetBackupType ran
}

// Each row spoils one key and expects that member to keep the value it had before the load. With
// "Report Flags" missing or stored as "zz", reportFlags stays 0xFFFFFFFF instead of becoming the
// 0x12345678 of StoreWeekly.
TEST_F(SessionStore, LoadKeepsWhatTheStoreDoesNotGive) {
  struct Case {
    char const* key;
    char const* storedText;  // null: the key is removed; else stored as this text
    void (*expect)(QSession const&);
  };
  // The session loads over Fill's values; Weekly as stored by StoreWeekly.
  Case const kCases[] = {
      {"Report Flags", nullptr, [](QSession const& s) { EXPECT_EQ(s.reportFlags, 0xFFFFFFFFu); }},
      {"Report Flags", "zz", [](QSession const& s) { EXPECT_EQ(s.reportFlags, 0xFFFFFFFFu); }},
      {"SME Id", nullptr, [](QSession const& s) { EXPECT_EQ(s.smeId, 0x1Du); }},
      {"SME Id", "0x-", [](QSession const& s) { EXPECT_EQ(s.smeId, 0x1Du); }},
      {"Rotation Set", nullptr, [](QSession const& s) { EXPECT_EQ(s.rotationSet, "S"); }},
      {"Rotation Family", nullptr, [](QSession const& s) { EXPECT_EQ(s.rotationFamily, "F"); }},
      {"Unattended Operation", "yes", [](QSession const& s) { EXPECT_EQ(s.unattendedFlag, 1); }},
      {"Backup Type", "two", [](QSession const& s) { EXPECT_EQ(s.backupType, 2); }},
      {"Template", nullptr, [](QSession const& s) { EXPECT_EQ(s.templateFlag, 1); }},
      {"Hidden", nullptr, [](QSession const& s) { EXPECT_EQ(s.hiddenFlag, 0); }},
      {"Backup Catalog", nullptr, [](QSession const& s) { EXPECT_EQ(s.backupCatalogFlag, 1); }},
      {"Device", nullptr,
       [](QSession const& s) {
         EXPECT_EQ(s.device.kind, "device");
         EXPECT_EQ(s.device.location, "a");
         EXPECT_EQ(s.device.number, 3u);
       }},
      {"Operation", nullptr,
       [](QSession const& s) {
         EXPECT_EQ(s.operationText, "Restore");  // kept, and the type follows it
         EXPECT_EQ(s.sessionType, kRestoreSession);
       }},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + (c.storedText ? " bad" : " missing"));
    RecordingProfile store;
    StoreWeekly(&store.inner());
    unsigned long context = 0;
    store.inner().GetContext(&context);
    if (c.storedText != nullptr) {
      // Writing raw text over the key is how a number or flag gets a value that cannot be parsed,
      // which PutLong could not produce.
      store.inner().PutString("Session\tWeekly", c.key, c.storedText, context);
    } else {
      store.inner().DeleteKey("Session\tWeekly", c.key, context);
    }
    QSession session(&store, nullptr);
    Fill(&session);
    // Fill leaves the text at "Backup", so this distinct value shows which text survived. In the
    // row without "Operation" the type must become kRestoreSession; in the other rows the stored
    // "Compare" replaces it.
    session.operationText = "Restore";  // with sessionType still 0
    // One missing or unreadable key does not fail the load: the result is still 1 and the session
    // counts as unmodified, even though a member kept its old value.
    ASSERT_EQ(session.Load("Weekly", nullptr), 1);
    c.expect(session);
    EXPECT_EQ(session.modifiedFlag, 0);
  }
}

TEST_F(SessionStore, LoadRefusesAnEmptyOrUnstoredName) {
  StoreWeekly(&store_.inner());
  struct Case {
    char const* name;
    char const* fault;
    Lines calls;
  };
  // An empty name is turned away before the store is asked. An unstored name costs one
  // SectionExists call, and a failure of that call is treated like a section that is not there.
  Case const kCases[] = {
      {"", nullptr, {}},
      {"Daily", nullptr, {R"(SectionExists("Session\tDaily"))"}},
      {"Weekly", "SectionExists", {R"(SectionExists("Session\tWeekly"))"}},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    auto session = Make(true);
    Fill(session.get());
    session->ChangeName("Old");
    session->modifiedFlag = 1;
    // store_ is shared by all the rows, so a fault from an earlier one has to be removed before
    // the next is set.
    store_.ClearFaults();
    if (c.fault != nullptr) store_.AddFault({c.fault, kProfileIoError});
    calls_.Clear();
    // The refusal must come before anything is changed: the name, the loaded-over members and the
    // modified flag all stay as they were.
    EXPECT_EQ(session->Load(c.name, nullptr), 0);
    EXPECT_EQ(calls_.Lines(), c.calls);
    EXPECT_EQ(session->name, "Old");
    EXPECT_EQ(session->rotationFamily, "F");
    EXPECT_EQ(session->modifiedFlag, 1);
    // Takes the fixture's two sets out of this session's list, since the next pass adds the same
    // objects to another session.
    session->options.Empty();
  }
}

TEST_F(SessionStore, SaveAsRenamesThroughTheTree) {
  struct Case {
    char const* title;
    unsigned long treeStatus;
    char const* newName;
    SessionType type;
    int result;
    char const* name;
    SessionType sessionType;
    char const* operationText;
    Lines treeCalls;  // before the save
  };
  // Tree statuses 0 and 10 both let the rename go ahead, while 3 stops SaveAs before the name,
  // type or store is touched. "OLD" against "Old" is no rename, as names are compared without
  // regard to case, and the old spelling stays. A type outside the known ones is kept as given,
  // with "Backup" as its text.
  Case const kCases[] = {
      {"rename",
       0,
       "New",
       kKeepSessionType,
       1,
       "New",
       kCompareSession,
       "Compare",
       {R"(tree.RenameSession("Old", "New"))", R"(tree.RemoveSelections("Old"))"}},
      {"rename status 10",
       10,
       "New",
       kKeepSessionType,
       1,
       "New",
       kCompareSession,
       "Compare",
       {R"(tree.RenameSession("Old", "New"))", R"(tree.RemoveSelections("Old"))"}},
      {"rename refused",
       3,
       "New",
       kRestoreSession,
       0,
       "Old",
       kCompareSession,
       "Compare",
       {R"(tree.RenameSession("Old", "New"))"}},
      {"case only", 0, "OLD", kKeepSessionType, 1, "Old", kCompareSession, "Compare", {}},
      {"retype only", 0, "Old", kRestoreSession, 1, "Old", kRestoreSession, "Restore", {}},
      {"rename and retype",
       0,
       "New",
       kBackupSession,
       1,
       "New",
       kBackupSession,
       "Backup",
       {R"(tree.RenameSession("Old", "New"))", R"(tree.RemoveSelections("Old"))"}},
      {"unknown type",
       0,
       "Old",
       static_cast<SessionType>(5),
       1,
       "Old",
       static_cast<SessionType>(5),
       "Backup",
       {}},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.title);
    RecordingProfile store;
    FakeSelectionTree tree;
    QSession session(&store, &tree);
    session.New(kCompareSession);
    session.ChangeName("Old");
    // Stores the session under its old name first. That clears the modified flag, which the
    // refused row relies on, and gives the final check a section that must survive the rename.
    ASSERT_EQ(session.Save(1), 1);
    tree.selections["Old"] = {"/home"};
    tree.renameStatus = c.treeStatus;
    tree.calls.clear();
    store.Clear();

    EXPECT_EQ(session.SaveAs(c.newName, c.type), c.result);
    EXPECT_EQ(session.name.Str(), c.name);
    EXPECT_EQ(session.sessionType, c.sessionType);
    EXPECT_EQ(session.operationText, c.operationText);
    // The tree's calls before the save's own.
    Lines treeCalls;
    for (std::string const& line : tree.calls) {
      // The save makes tree calls of its own, beginning with this one. Stopping here leaves just
      // the calls that belong to the rename.
      if (line.rfind("tree.SaveSessionSelections(", 0) == 0) break;
      treeCalls.push_back(line);
    }
    EXPECT_EQ(treeCalls, c.treeCalls);
    unsigned long context = 0;
    store.inner().GetContext(&context);
    QString operation;
    store.inner().GetString(QString("Session\t") + c.name, "Operation", &operation, context);
    EXPECT_EQ(operation, c.operationText);
    if (c.result == 0) {
      // A refused rename makes no store call whatsoever, not even a lock, and does not mark the
      // session modified.
      EXPECT_EQ(store.calls(), Lines{});
      EXPECT_EQ(session.modifiedFlag, 0);
    } else {
      EXPECT_EQ(store.calls("Flush").size(), 1u);
      // There is one lock, on the section of the resulting name. With a tree present the selection
      // set is not copied by the session, so its section is not locked separately.
      EXPECT_EQ(
          store.calls("LockSection"),
          Lines{"LockSection(" + RecordingProfile::Quote(std::string("Session\t") + c.name) + ")"});
      EXPECT_EQ(tree.selections.count(c.name), 1u);  // the selections moved with the name
    }
    // The session of the old name stays stored.
    int exists = 0;
    store.inner().SectionExists("Session\tOld", &exists, context);
    EXPECT_NE(exists, 0);
  }
}

// With no tree to move the selections, the session copies the list itself, reading and writing one
// value at a time under a lock on the new selection set. That lock is released before the save
// locks the session's own section.
TEST_F(SessionStore, SaveAsWithoutTreeCopiesTheSelectionSet) {
  unsigned long const context = OtherContext();
  store_.inner().PutFirstListValue("Session\tOld\tSelection Set", "/a", context);
  store_.inner().PutNextListValue("Session\tOld\tSelection Set", "/b", context);
  store_.inner().PutNextListValue("Session\tOld\tSelection Set", "/c", context);
  auto session = Make(false);
  session->ChangeName("Old");
  calls_.Clear();

  EXPECT_EQ(session->SaveAs("New", kKeepSessionType), 1);
  Lines const lines = calls_.Lines();
  Lines const copy = {
      R"(LockSection("Session\tNew\tSelection Set"))",
      R"(GetFirstListValue("Session\tOld\tSelection Set"))",
      R"(PutFirstListValue("Session\tNew\tSelection Set", "/a"))",
      R"(GetNextListValue())",
      R"(PutNextListValue("Session\tNew\tSelection Set", "/b"))",
      R"(GetNextListValue())",
      R"(PutNextListValue("Session\tNew\tSelection Set", "/c"))",
      R"(GetNextListValue())",
      R"(UnlockSection("Session\tNew\tSelection Set"))",
      R"(LockSection("Session\tNew"))",
  };
  // Stops the test if there are too few lines, because begin() + copy.size() below would otherwise
  // run past the end.
  ASSERT_GE(lines.size(), copy.size());
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + copy.size()), copy);
  ExpectContext(session->context);
  EXPECT_EQ(session->name, "New");
  EXPECT_EQ(ListOf("Session\tNew\tSelection Set"), (Lines{"/a", "/b", "/c"}));
  // The old list must still be complete: the selections are copied, not moved.
  EXPECT_EQ(ListOf("Session\tOld\tSelection Set"), (Lines{"/a", "/b", "/c"}));
  EXPECT_TRUE(Stored("Session\tNew"));
}

TEST_F(SessionStore, SaveAsCopyLeavesTheTargetWhenItCannotCopy) {
  struct Case {
    char const* title;
    bool sourceValues;
    bool targetLocked;
  };
  Case const kCases[] = {{"empty source", false, false}, {"target locked", true, true}};
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.title);
    RecordingProfile store;
    unsigned long other = 0;
    store.inner().GetContext(&other);
    if (c.sourceValues) store.inner().PutFirstListValue("Session\tOld\tSelection Set", "/a", other);
    store.inner().PutFirstListValue("Session\tNew\tSelection Set", "/kept", other);
    if (c.targetLocked) store.inner().LockSection("Session\tNew\tSelection Set", other);
    QSession session(&store, nullptr);
    session.ChangeName("Old");
    store.Clear();
    EXPECT_EQ(session.SaveAs("New", kKeepSessionType), 1);  // the save goes on
    EXPECT_EQ(store.calls("PutFirstListValue"), Lines{});
    // Normally there are two unlocks, one for the copy and one for the save. When another context
    // holds the target, the copy never gets its lock, so only the save's unlock remains. An empty
    // source is found out after locking, so that lock is released too.
    EXPECT_EQ(store.calls("UnlockSection").size(), c.targetLocked ? 1u : 2u);
    QString value;
    unsigned long cursor = 0;
    store.inner().GetFirstListValue("Session\tNew\tSelection Set", &value, &cursor, other);
    EXPECT_EQ(value, "/kept");
    EXPECT_EQ(session.name, "New");
  }
}

TEST_F(SessionStore, SaveAsReportsASaveThatFails) {
  auto session = Make(true);
  session->ChangeName("Old");
  store_.AddFault({"Flush", kProfileIoError});
  EXPECT_EQ(session->SaveAs("New", kKeepSessionType), 0);
  // The rename is not undone when the save after it fails. The session keeps the new name and
  // stays modified, so the host can save again.
  EXPECT_EQ(session->name, "New");
  EXPECT_NE(session->IsModified(), 0);
  // To an empty name: a rename to an unnamed session, which cannot be saved.
  store_.ClearFaults();
  store_.Clear();
  EXPECT_EQ(session->SaveAs("", kKeepSessionType), 0);
  EXPECT_EQ(session->name, "");
  EXPECT_EQ(store_.calls(), Lines{});
}

TEST_F(SessionStore, LockAndUnlockTwice) {
  auto session = Make(false);
  session->ChangeName("Weekly");
  calls_.Clear();
  EXPECT_EQ(session->LockSession(), 1);
  // The second LockSession and the second UnlockSession return 0 without reaching the store, which
  // is why the expected lines hold one call of each.
  EXPECT_EQ(session->LockSession(), 0);
  EXPECT_EQ(session->lockedFlag, 1);
  EXPECT_EQ(store_.inner().LockSection("Session\tWeekly", OtherContext()), kProfileLocked);
  EXPECT_EQ(session->UnlockSession(), 1);
  EXPECT_EQ(session->UnlockSession(), 0);
  EXPECT_EQ(session->lockedFlag, 0);
  EXPECT_EQ(calls_.Lines(),
            (Lines{R"(LockSection("Session\tWeekly"))", R"(UnlockSection("Session\tWeekly"))"}));
  ExpectContext(session->context);

  // Unnamed, the session locks "Session", TAB.
  session->ChangeName(nullptr);
  calls_.Clear();
  // Unlike Save, locking does not refuse an empty name.
  EXPECT_EQ(session->LockSession(), 1);
  EXPECT_EQ(calls_.Lines(), Lines{R"(LockSection("Session\t"))"});
  EXPECT_EQ(session->UnlockSession(), 1);
}

TEST_F(SessionStore, LockAndUnlockRefusedByTheStore) {
  auto session = Make(false);
  session->ChangeName("Weekly");
  unsigned long const other = OtherContext();
  store_.inner().LockSection("Session\tWeekly", other);
  EXPECT_EQ(session->LockSession(), 0);
  EXPECT_EQ(session->lockedFlag, 0);
  store_.inner().UnlockSection("Session\tWeekly", nullptr, other);
  ASSERT_EQ(session->LockSession(), 1);
  store_.AddFault({"UnlockSection", kProfileIoError});
  // When the store refuses the release, lockedFlag stays 1, so the session still knows it holds
  // the lock and a later UnlockSession can succeed.
  EXPECT_EQ(session->UnlockSession(), 0);
  EXPECT_EQ(session->lockedFlag, 1);
  store_.ClearFaults();
  EXPECT_EQ(session->UnlockSession(), 1);
}

TEST_F(SessionStore, UnlockAfterARenameReleasesTheLockedSection) {
  auto session = Make(true);
  session->ChangeName("Old");
  ASSERT_EQ(session->LockSession(), 1);
  calls_.Clear();

  // The save under the new name takes and releases that name's lock; the
  // host's lock of the old section stays held.
  ASSERT_EQ(session->SaveAs("New", kKeepSessionType), 1);
  EXPECT_EQ(store_.calls("LockSection"), Lines{R"(LockSection("Session\tNew"))"});
  EXPECT_EQ(store_.calls("UnlockSection"), Lines{R"(UnlockSection("Session\tNew"))"});
  EXPECT_EQ(session->lockedFlag, 1);
  unsigned long const other = OtherContext();
  EXPECT_EQ(store_.inner().LockSection("Session\tOld", other), kProfileLocked);

  calls_.Clear();
  EXPECT_EQ(session->UnlockSession(), 1);
  // UnlockSession releases the section that was locked, not the one the present name would give:
  // the session is called "New" by now, yet "Old" is freed. The next LockSession uses the present
  // name.
  EXPECT_EQ(calls_.Lines(), Lines{R"(UnlockSection("Session\tOld"))"});
  EXPECT_EQ(store_.inner().LockSection("Session\tOld", other), kProfileOk);
  EXPECT_EQ(session->LockSession(), 1);
  EXPECT_EQ(store_.inner().LockSection("Session\tNew", other), kProfileLocked);

  // Renamed again while locked, a save that finds the new name's section
  // locked by another writes nothing.
  ASSERT_EQ(store_.inner().LockSection("Session\tThird", other), kProfileOk);
  tree_.calls.clear();
  store_.Clear();
  EXPECT_EQ(session->SaveAs("Third", kKeepSessionType), 0);
  EXPECT_EQ(store_.calls("PutLong"), Lines{});
  EXPECT_EQ(store_.calls("Flush"), Lines{});
  // The flag still stands for the lock on "New", taken before the second rename. The failed save
  // leaves it alone, and the unlock below frees "New" for the other context.
  EXPECT_EQ(session->lockedFlag, 1);
  EXPECT_EQ(session->UnlockSession(), 1);
  EXPECT_EQ(store_.inner().LockSection("Session\tNew", other), kProfileOk);
}

TEST_F(SessionStore, SelectionTreeSections) {
  struct Case {
    char const* section;
    char const* target;
  };
  // A null section means the session's own, built from its name. A given one replaces that base,
  // and "\tSelection Set" is appended in both cases.
  Case const kCases[] = {{nullptr, "Session\tWeekly\tSelection Set"},
                         {"Elsewhere\tX", "Elsewhere\tX\tSelection Set"}};
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.target);
    auto session = Make(true);
    session->ChangeName("Weekly");
    QObjectList list;
    tree_.calls.clear();
    EXPECT_EQ(session->LoadSelectionTree(&tree_, &list, c.section), 1);
    EXPECT_EQ(session->SaveSelectionTree(&tree_, c.section), 1);
    std::string const target = RecordingProfile::Quote(c.target);
    EXPECT_EQ(tree_.calls, (Lines{"tree.LoadSessionSelections(\"Weekly\", " + target + ")",
                                  "tree.SaveSessionSelections(\"Weekly\", " + target + ")",
                                  R"(tree.ClearSessionChanged("Weekly"))"}));
    EXPECT_EQ(tree_.lastList, &list);
    session->options.Empty();
  }
}

TEST_F(SessionStore, SelectionTreeFailures) {
  auto session = Make(true);
  session->ChangeName("Weekly");
  // Nonzero statuses from the tree turn into a result of 0 from the two calls below. The changed
  // mark is set beforehand so that its removal can be seen even though the save of the selections
  // failed.
  tree_.loadStatus = 1;
  tree_.saveStatus = 9;
  tree_.changed.insert("Weekly");
  EXPECT_EQ(session->LoadSelectionTree(&tree_, nullptr, nullptr), 0);
  EXPECT_EQ(session->SaveSelectionTree(&tree_, nullptr), 0);
  EXPECT_EQ(tree_.changed.count("Weekly"), 0u);  // cleared all the same
  // Neither failure stops a save or a load.
  EXPECT_EQ(session->Save(1), 1);
  EXPECT_EQ(session->Load("Weekly", nullptr), 1);
}

}  // namespace
