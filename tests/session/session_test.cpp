// The session in memory: construction, New, naming, the backup type and the
// modified state, checked through the calls the session makes on its tree
// and its option sets.
#include "session/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/base_services.h"
#include "session/session_internal.h"
#include "tests/session/call_sequence.h"
#include "tests/session/qstring_printer.h"
#include "tests/session/recording_options.h"
#include "tests/support/fake_selection_tree.h"
#include "tests/support/recording_profile.h"

using kjobs::detail::SetDefaultNameResource;

namespace {

using Log = std::vector<std::string>;

// Every member of a session that is new for type, except the name.
void ExpectNew(QSession const& session, SessionType type, char const* operationText) {
  // The lock flag is not checked here because New leaves it as it was. A test that cares about it
  // checks it separately.
  EXPECT_EQ(session.name, "");
  EXPECT_EQ(session.sessionType, type);
  EXPECT_EQ(session.operationText, operationText);
  EXPECT_EQ(session.device.kind, "");
  EXPECT_EQ(session.device.location, "");
  EXPECT_EQ(session.device.extra, "");
  EXPECT_EQ(session.device.number, QDeviceAddress::kNoNumber);
  EXPECT_EQ(session.backupType, 0);
  EXPECT_EQ(session.rotationFamily, "Default");
  EXPECT_EQ(session.rotationSet, "Default");
  EXPECT_EQ(session.backupCatalogFlag, 1);
  EXPECT_EQ(session.templateFlag, 0);
  EXPECT_EQ(session.hiddenFlag, 0);
  EXPECT_EQ(session.unattendedFlag, 0);
  EXPECT_EQ(session.reportFlags, 0u);
  EXPECT_EQ(session.smeId, 0u);
  EXPECT_EQ(session.modifiedFlag, 0);
}

// Gives every member of session a value that no new session has.
void Dirty(QSession* session) {
  // The name goes through ChangeName while the other members are assigned directly. On an unnamed
  // session this makes no tree call, since there are no named selections to drop.
  session->ChangeName("Weekly");
  session->sessionType = kCompareSession;
  session->operationText = "Compare";
  session->device.kind = "device";
  session->device.location = "tape0";
  session->device.extra = "x";
  session->device.number = 4;
  session->backupType = 3;
  session->rotationFamily = "Family";
  session->rotationSet = "Set";
  session->backupCatalogFlag = 0;
  session->templateFlag = 1;
  session->hiddenFlag = 1;
  session->unattendedFlag = 1;
  session->reportFlags = 0x8000000Fu;
  session->smeId = 0x1234u;
  session->modifiedFlag = 1;
}

// The order of the members matters: the call sequence takes the addresses of the store and the
// tree, and both option sets take their sink from the call sequence. Each must be declared after
// what it uses. The sessions are locals of the tests, so they are gone before these members are
// destroyed.
class SessionObject : public ::testing::Test {
 protected:
  // The session's list does not own its elements, which is why members of the fixture can be
  // attached. The order here is the order in which the sets appear in the expected logs.
  void Attach(QSession* session) {
    session->options.AddItem(&first_);
    session->options.AddItem(&second_);
  }

  RecordingProfile store_;
  FakeSelectionTree tree_;
  CallSequence calls_{&store_, &tree_};
  RecordingOptions first_{"first", calls_.Sink()};
  RecordingOptions second_{"second", calls_.Sink()};
};

TEST_F(SessionObject, ConstructorMakesAnUnnamedBackupSession) {
  QSession session(&store_, &tree_);
  ExpectNew(session, kBackupSession, "Backup");
  EXPECT_EQ(session.profile, &store_);
  EXPECT_EQ(session.selectionTree, &tree_);
  EXPECT_EQ(session.lockedFlag, 0);
  EXPECT_EQ(session.device.spareValue, 0);
  EXPECT_EQ(session.options.GetFirst(), nullptr);
  EXPECT_EQ(session.options.OwnsElements(), 0);
  EXPECT_EQ(session.name.IsCaseSensitive(), 0);
  // The context the store gave: the store accepts it for a read.
  int exists = 1;
  // Asked through inner(), behind the recorder, so that this probe adds no line to the log
  // compared next.
  EXPECT_EQ(store_.inner().SectionExists("Session", &exists, session.context), kProfileOk);
  // New(0) told the tree the backup type and dropped the unnamed selections.
  EXPECT_EQ(calls_.Lines(),
            (Log{"GetContext()", R"(tree.SetBackupType(0, ""))", R"(tree.RemoveSelections(""))"}));
  calls_.Clear();
  EXPECT_EQ(session.IsModified(), 0);
}

// The second ChangeName is the one that counts here: it replaces a non-empty name, which with a
// tree would remove the old name's selections. The backup type, the modified state and New take
// their tree steps in the same way, and each has to cope with a null tree.
TEST_F(SessionObject, SessionWithoutTreeCallsNoTree) {
  QSession session(&store_, nullptr);
  Attach(&session);
  session.ChangeName("Weekly");
  session.ChangeName("Daily");
  session.SetBackupType(2, CatalogNodeHandle());
  EXPECT_EQ(session.IsModified(), 1);
  session.ClearModified();
  EXPECT_EQ(session.IsModified(), 0);
  session.New(kRestoreSession);
  ExpectNew(session, kRestoreSession, "Restore");
  EXPECT_EQ(tree_.calls, Log{});
  // Only the option sets and the store saw calls; naming wrote nothing.
  EXPECT_EQ(store_.calls(), Log{"GetContext()"});
}

TEST_F(SessionObject, NewResetsEveryMemberAndTheOptionSets) {
  struct Case {
    SessionType type;
    char const* operationText;
  };
  // The last row uses a number that is none of the three types. New keeps the number as the
  // session's type but falls back to the text "Backup".
  Case const kCases[] = {{kBackupSession, "Backup"},
                         {kRestoreSession, "Restore"},
                         {kCompareSession, "Compare"},
                         {static_cast<SessionType>(5), "Backup"}};
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.type);
    QSession session(&store_, &tree_);
    Attach(&session);
    Dirty(&session);
    session.lockedFlag = 1;  // New leaves the lock alone
    calls_.Clear();
    session.New(c.type);
    ExpectNew(session, c.type, c.operationText);
    EXPECT_EQ(session.lockedFlag, 1);
    // The old name's selections go first, while the name is still known. The tree then hears of
    // type 0 under the name that is already empty, the unnamed selections are dropped, and only
    // then are the sets reset in list order. A session without an old name skips the first step,
    // as the constructor's log shows.
    EXPECT_EQ(calls_.Lines(),
              (Log{R"(tree.RemoveSelections("Weekly"))", R"(tree.SetBackupType(0, ""))",
                   R"(tree.RemoveSelections(""))", "first.New()", "second.New()"}));
    // Still attached, in order.
    EXPECT_EQ(session.options.GetFirst(), &first_);
    EXPECT_EQ(session.options.GetFirst()->Next(), &second_);
    session.lockedFlag = 0;
    // Both sets are shared by all cases, so they are taken out of this session's list before the
    // next session adds them.
    session.options.Empty();
  }
}

TEST_F(SessionObject, ChangeName) {
  struct Case {
    char const* current;
    char const* given;
    char const* name;
    Log tree;
  };
  // Names compare without regard to case, so "WEEKLY" given to "Weekly" counts as the same name:
  // the old spelling stays and the tree is not called. A null name is treated as an empty one.
  // Selections are removed only when a non-empty name really changes, so the rows that start
  // unnamed expect no call.
  Case const kCases[] = {
      {"Weekly", "WEEKLY", "Weekly", {}},
      {"Weekly", "weekly", "Weekly", {}},
      {"Weekly", "Weekly", "Weekly", {}},
      {"Weekly", "Daily", "Daily", {R"(tree.RemoveSelections("Weekly"))"}},
      {"Weekly", nullptr, "", {R"(tree.RemoveSelections("Weekly"))"}},
      {"Weekly", "", "", {R"(tree.RemoveSelections("Weekly"))"}},
      {"", "Daily", "Daily", {}},
      {"", nullptr, "", {}},
      {"", "", "", {}},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + (c.given ? c.given : "null"));
    QSession session(&store_, &tree_);
    session.ChangeName(c.current);
    // Selections are planted under the current name, and the calls made by the setup are then
    // cleared. Changing "Weekly" to "Daily" must leave 0 entries under "Weekly"; changing it to
    // "WEEKLY" must leave 1.
    tree_.selections[c.current] = {"C:\\"};
    tree_.calls.clear();
    EXPECT_EQ(session.ChangeName(c.given), 1);
    EXPECT_EQ(session.name.Str(), c.name);
    EXPECT_EQ(session.name.IsCaseSensitive(), 0);
    EXPECT_EQ(tree_.calls, c.tree);
    // The selections of a kept name stay.
    EXPECT_EQ(tree_.selections.count(c.current), c.tree.empty() ? 1u : 0u);
    // The tree outlives the session of each case, so selections that were rightly kept must not
    // leak into the next row.
    tree_.selections.clear();
  }
}

TEST_F(SessionObject, UseDefaultNameByType) {
  struct Case {
    SessionType type;
    char const* name;
  };
  // The name is chosen by sessionType alone, which the loop assigns directly without calling New.
  // A type with no default name gives an empty name, and the call still returns 1.
  Case const kCases[] = {{kBackupSession, "Untitled Backup"},
                         {kRestoreSession, "xxRestorexx"},
                         {kCompareSession, "xxComparexx"},
                         {static_cast<SessionType>(7), ""}};
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.type);
    QSession session(&store_, &tree_);
    session.ChangeName("Weekly");
    session.sessionType = c.type;
    EXPECT_EQ(session.UseDefaultName(), 1);
    EXPECT_EQ(session.name, c.name);
  }
}

TEST_F(SessionObject, UseDefaultNameWithoutCatalogGivesAnEmptyName) {
  Resource missing;
  missing.LoadFile("KJOBS_NO_SUCH_CATALOG", 1);
  ASSERT_EQ(missing.IsLoaded(), 0);
  // The replaced resource has to be put back at the end, because missing is a local and later
  // tests would otherwise be left with a dangling pointer. The ASSERT stands before the swap, so
  // its early return leaves nothing to restore.
  Resource* const previous = SetDefaultNameResource(&missing);
  QSession session(&store_, &tree_);
  session.ChangeName("Weekly");
  EXPECT_EQ(session.UseDefaultName(), 1);
  EXPECT_EQ(session.name, "");
  SetDefaultNameResource(previous);
}

TEST_F(SessionObject, SetBackupTypeMarksModifiedAndTellsTheTree) {
  QSession session(&store_, &tree_);
  session.ChangeName("Weekly");
  calls_.Clear();
  // Setting the same type again is not a shortcut: it still marks the session modified and still
  // tells the tree.
  session.SetBackupType(0, CatalogNodeHandle());  // the type it already has
  EXPECT_EQ(session.backupType, 0);
  EXPECT_EQ(session.modifiedFlag, 1);
  EXPECT_NE(session.IsModified(), 0);
  session.SetBackupType(3, CatalogNodeHandle());
  EXPECT_EQ(session.backupType, 3);
  // Even with the tree answering 7, the next call stores its type. That type is -2, so no range is
  // enforced either.
  tree_.setBackupTypeStatus = 7;  // not examined
  session.SetBackupType(-2, CatalogNodeHandle());
  EXPECT_EQ(session.backupType, -2);
  // The second line comes from the IsModified call above, which asks the tree. The two later type
  // changes add one line each.
  EXPECT_EQ(calls_.Lines(),
            (Log{R"(tree.SetBackupType(0, "Weekly"))", R"(tree.IsSessionChanged("Weekly"))",
                 R"(tree.SetBackupType(3, "Weekly"))", R"(tree.SetBackupType(-2, "Weekly"))"}));
  session.ClearModified();
  EXPECT_EQ(session.modifiedFlag, 0);
  EXPECT_EQ(session.IsModified(), 0);
}

TEST_F(SessionObject, IsModifiedIsTheOrOfEveryPart) {
  struct Case {
    int first;
    int second;
    int flag;
    bool treeChanged;
    int modified;
  };
  // The answers are combined bit by bit, not reduced to 0 or 1: sets answering 2 and 4 give 6. The
  // session's flag and a changed tree both contribute bit 1, so with everything set the result is
  // 7 and not 8.
  Case const kCases[] = {
      {0, 0, 0, false, 0}, {2, 0, 0, false, 2}, {0, 4, 0, false, 4}, {0, 0, 1, false, 1},
      {0, 0, 0, true, 1},  {2, 4, 0, false, 6}, {2, 4, 1, true, 7},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.modified);
    QSession session(&store_, &tree_);
    Attach(&session);
    session.ChangeName("Weekly");
    first_.modified = c.first;
    second_.modified = c.second;
    // Assigned after the naming, so the case's value holds whatever the setup did to the flag.
    session.modifiedFlag = c.flag;
    if (c.treeChanged) tree_.changed.insert("Weekly");
    calls_.Clear();
    EXPECT_EQ(session.IsModified(), c.modified);
    // Every part is asked, whatever the earlier ones answered.
    EXPECT_EQ(calls_.Lines(), (Log{"first.IsModified()", "second.IsModified()",
                                   R"(tree.IsSessionChanged("Weekly"))"}));
    tree_.changed.clear();
    session.options.Empty();
  }
}

TEST_F(SessionObject, ClearModifiedClearsEveryPart) {
  QSession session(&store_, &tree_);
  Attach(&session);
  session.ChangeName("Weekly");
  session.modifiedFlag = 1;
  tree_.changed.insert("Weekly");
  calls_.Clear();
  // The tree must be cleared along with the flag and the sets, because IsModified asks it too and
  // would go on answering 1.
  session.ClearModified();
  EXPECT_EQ(session.modifiedFlag, 0);
  EXPECT_EQ(calls_.Lines(), (Log{"first.ClearModified()", "second.ClearModified()",
                                 R"(tree.ClearSessionChanged("Weekly"))"}));
  EXPECT_EQ(tree_.changed.count("Weekly"), 0u);
}

TEST_F(SessionObject, DestructorOnlyUnlinksTheOptionSets) {
  {
    QSession session(&store_, &tree_);
    Attach(&session);
    calls_.Clear();
  }
  // The sets survive and can join another list.
  EXPECT_EQ(first_.Next(), nullptr);
  // Without unlinking, this would still point to the first set. Both directions are checked
  // because each set keeps links to its neighbours.
  EXPECT_EQ(second_.Previous(), nullptr);
  QObjectList other;
  // Ownership is switched off because the set is a member of the fixture and not something a list
  // may delete.
  other.SetOwnsElements(0);
  other.AddItem(&first_);
  EXPECT_EQ(other.GetFirst(), &first_);
  other.Empty();
  // The log was cleared while the session was alive, so an empty log means that destruction itself
  // made no call on the store, the tree or the sets. In particular, the selections of a session
  // that goes out of use are not removed.
  EXPECT_EQ(calls_.Lines(), Log{});
}

}  // namespace
