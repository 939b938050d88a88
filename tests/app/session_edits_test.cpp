// The session edits over every store: what each leaves stored, the status
// of each refusal (and that a refusal changes nothing), that a rename or a
// delete is one commit (the session's engine settings with it), and that a
// lock another writer holds refuses the edit with the section it is about.
#include <gtest/gtest.h>

#include "app/session_edits.h"
#include "app/session_fields.h"
#include "engines/engine_edit.h"
#include "stores/forwarding_profile.h"
#include "tests/app/app_stores.h"

namespace kjobs {
namespace {

using Named = std::vector<std::pair<unsigned long, std::vector<std::string>>>;

// Counts the Flushes that reach the store.
class CountingFlushes : public ForwardingProfile {
 public:
  using ForwardingProfile::ForwardingProfile;
  // The count goes up before the call is passed on, so a Flush that fails is counted too, and the
  // caller gets the store's own status.
  unsigned long Flush() override {
    ++flushes;
    return ForwardingProfile::Flush();
  }
  // A test that uses one wrapper for several edits sets this back to 0 before the next one, so
  // that the count is of that edit alone.
  int flushes = 0;
};

class SessionEditsTest : public AppStoreTest {
 protected:
  // Weekly named by events 1 and 3, Daily by 2 and (second) by 3.
  void SetUp() override {
    AppStoreTest::SetUp();
    // A skip or a fatal failure inside the base SetUp returns from that function only, so without
    // this check the sessions and events would still be made after it.
    if (IsSkipped() || HasFatalFailure()) return;
    MakeSession("Weekly");
    MakeSession("Daily");
    // The tests count on the numbers 1, 2 and 3 in the order the events are made. Event 3 names
    // both sessions, so an edit of one name can be seen to leave the other name and the order
    // alone.
    MakeEvent({"Weekly"});
    MakeEvent({"Daily"});
    MakeEvent({"Weekly", "Daily"});
  }
};

TEST_P(SessionEditsTest, RenameCarriesTheNameIntoEveryEventInOneCommit) {
  CountingFlushes counted(store());
  RenameResult result;
  // The false asks for the events to be carried along. With true, as in the next test, the session
  // is renamed and its events keep the old name.
  ASSERT_TRUE(RenameSession(&counted, "Weekly", "Monthly", false, &result).ok());
  EXPECT_EQ(counted.flushes, 1);
  EXPECT_EQ(result.renamedIn, (std::vector<unsigned long>{1, 3}));
  EXPECT_FALSE(Stored("Weekly"));
  EXPECT_TRUE(Stored("Monthly"));
  // In event 3 the new name takes the place of the old one: {"Weekly", "Daily"} becomes
  // {"Monthly", "Daily"}, not {"Daily", "Monthly"}.
  EXPECT_EQ(EventSessions(), (Named{{1, {"Monthly"}}, {2, {"Daily"}}, {3, {"Monthly", "Daily"}}}));
}

TEST_P(SessionEditsTest, RenameKeepingEventsNamesThoseLeftBehind) {
  RenameResult result;
  ASSERT_TRUE(RenameSession(store(), "Daily", "Nightly", true, &result).ok());
  EXPECT_TRUE(result.renamedIn.empty());
  // Events 2 and 3 go on naming Daily, which is no longer the name of the session, so the result
  // lists them for the caller to report.
  EXPECT_EQ(result.stillNaming, (std::vector<unsigned long>{2, 3}));
  EXPECT_EQ(EventSessions(), (Named{{1, {"Weekly"}}, {2, {"Daily"}}, {3, {"Weekly", "Daily"}}}));
}

TEST_P(SessionEditsTest, DeleteIsOneCommitAndRefusesANamedSessionUnlessForced) {
  std::vector<unsigned long> naming;
  // A refused delete still fills naming, which is how a caller can say which events stand in the
  // way.
  AppStatus status = DeleteSession(store(), "Daily", false, &naming);
  EXPECT_EQ(status.code, AppCode::kNamedByEvents);
  EXPECT_EQ(naming, (std::vector<unsigned long>{2, 3}));
  EXPECT_TRUE(Stored("Daily"));

  // The wrapper is made after the refused delete, so the count below belongs to the forced one.
  CountingFlushes counted(store());
  ASSERT_TRUE(DeleteSession(&counted, "Daily", true, &naming).ok());
  EXPECT_EQ(counted.flushes, 1);
  EXPECT_EQ(naming, (std::vector<unsigned long>{2, 3}));
  EXPECT_FALSE(Stored("Daily"));
}

// Each refusal with its status; the profile is as it was after each.
TEST_P(SessionEditsTest, EveryRefusalLeavesTheProfileAsItWas) {
  // The edit takes the profile as an argument so that the loop can choose the one it runs on. The
  // subject and name are what the status must say the refusal is about.
  struct Case {
    char const* what;
    std::function<AppStatus(QProfile*)> edit;
    AppCode code;
    AppSubject subject;
    char const* name;
  };
  // These only receive what the edits write out. The lambdas below hold references to them, so
  // they have to outlive the table.
  RenameResult renamed;
  std::vector<unsigned long> naming;
  // Names match without regard to case: "daily" collides with the stored Daily and "WEEKLY" with
  // Weekly, and the status gives the name as the caller typed it. The delete is forced, so its
  // refusal comes from the session not being there and not from events that name it.
  Case const kCases[] = {
      {"rename of a missing session",
       [&](QProfile* p) { return RenameSession(p, "Yearly", "Monthly", false, &renamed); },
       AppCode::kNotFound, AppSubject::kSession, "Yearly"},
      {"rename onto a stored session",
       [&](QProfile* p) { return RenameSession(p, "Weekly", "daily", false, &renamed); },
       AppCode::kExists, AppSubject::kSession, "daily"},
      {"delete of a missing session",
       [&](QProfile* p) { return DeleteSession(p, "Yearly", true, &naming); }, AppCode::kNotFound,
       AppSubject::kSession, "Yearly"},
      {"copy onto a stored session",
       [&](QProfile* p) { return CopySession(p, "Weekly", "Daily", kKeepSessionType); },
       AppCode::kExists, AppSubject::kSession, "Daily"},
      {"copy of a missing session",
       [&](QProfile* p) { return CopySession(p, "Yearly", "Other", kKeepSessionType); },
       AppCode::kNotFound, AppSubject::kSession, "Yearly"},
      {"create of a stored name",
       [&](QProfile* p) {
         // The change given here agrees to everything, so the refusal can come only from the name
         // being stored already.
         return CreateSession(p, "WEEKLY", kBackupSession, [](SessionBundle*) { return AppOk(); });
       },
       AppCode::kExists, AppSubject::kSession, "WEEKLY"},
      {"edit whose change refuses",
       [&](QProfile* p) {
         // The status that the change returns is the one EditSession must hand back, down to the
         // subject kSelection, which no part of the edit itself would give here.
         return EditSession(p, "Weekly", [](SessionBundle* bundle) {
           bundle->session.hiddenFlag = 1;  // never written: the change refuses after it
           return AppFailure(AppCode::kNotFound, AppSubject::kSelection, "Weekly");
         });
       },
       AppCode::kNotFound, AppSubject::kSelection, "Weekly"},
  };
  // One snapshot serves the whole loop, because a case that leaves the profile alone gives the
  // next case the same starting point.
  Named const before = EventSessions();
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.what);
    CountingFlushes counted(store());
    AppStatus const status = c.edit(&counted);
    EXPECT_EQ(status.code, c.code);
    EXPECT_EQ(status.subject, c.subject);
    EXPECT_EQ(status.name, c.name);
    EXPECT_TRUE(Stored("Weekly"));
    EXPECT_TRUE(Stored("Daily"));
    EXPECT_FALSE(Stored("Monthly"));
    EXPECT_FALSE(Stored("Other"));
    EXPECT_EQ(EventSessions(), before);
    // A new bundle is loaded from the store, so the flag read here is the stored one and not the 1
    // that the refusing change set in its own bundle.
    SessionBundle weekly(store());
    ASSERT_TRUE(weekly.Load("Weekly").ok());
    EXPECT_EQ(weekly.session.hiddenFlag, 0);
  }
}

TEST_P(SessionEditsTest, ALockAnotherWriterHoldsRefusesWithItsSection) {
  struct Case {
    char const* section;
    AppSubject subject;
    char const* name;
  };
  // These are the three sections that a rename of Weekly to Monthly has to hold: the schedule
  // whose events name the session, the old name and the new one. A tab parts the levels of a
  // section name. The schedule has no name of its own, so its status carries an empty one.
  Case const kCases[] = {
      {"Schedule", AppSubject::kSchedule, ""},
      {"Session\tWeekly", AppSubject::kSession, "Weekly"},
      {"Session\tMonthly", AppSubject::kSession, "Monthly"},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.section);
    // The lock is taken under a context of its own, so the rename meets it as another holder's.
    unsigned long other = 0;
    store()->GetContext(&other);
    ASSERT_EQ(store()->LockSection(c.section, other), kProfileOk);
    RenameResult result;
    AppStatus const status = RenameSession(store(), "Weekly", "Monthly", false, &result);
    EXPECT_EQ(status.code, AppCode::kLocked);
    EXPECT_EQ(status.subject, c.subject);
    EXPECT_EQ(status.name, c.name);
    // The store's own code is kept beside the code of the refusal.
    EXPECT_EQ(status.store, kProfileLocked);
    QProfileTime stamp;
    // The lock has to go before the next case, or that case could be refused over this section
    // instead of its own.
    store()->UnlockSection(c.section, &stamp, other);
    EXPECT_TRUE(Stored("Weekly"));
    EXPECT_FALSE(Stored("Monthly"));
  }
}

TEST_P(SessionEditsTest, CopyAndEditKeepEveryFieldAndTheSelections) {
  FieldEdit edit;
  // Parsing fills in the value alone; the name of the field is set separately before the edit is
  // applied.
  ASSERT_TRUE(ParseFieldValue(FieldKind::kFlag, "yes", &edit));
  edit.field = "verify-after-backup";
  ASSERT_TRUE(EditSession(store(), "Weekly", [&](SessionBundle* bundle) {
                ApplyFieldEdit(edit, bundle);
                bundle->tree.Add("Weekly", "/etc");
                return AppOk();
              }).ok());
  // The type given here replaces the source's, while kKeepSessionType in the other tests leaves it
  // as it was.
  ASSERT_TRUE(CopySession(store(), "Weekly", "Offsite", kRestoreSession).ok());
  SessionBundle copy(store());
  ASSERT_TRUE(copy.Load("Offsite").ok());
  EXPECT_EQ(copy.session.sessionType, kRestoreSession);
  EXPECT_EQ(copy.generic.verifyAfterBackup, 1);
  EXPECT_EQ(copy.media.verifyAfterBackup, 1);  // the generic part of the numbered sets too
  // The selections are read under the new name and in their old order: the one MakeSession's
  // session had already, then the one added above.
  EXPECT_EQ(copy.tree.Paths("Offsite"), (std::vector<std::string>{"/srv/Weekly", "/etc"}));
  EXPECT_TRUE(Stored("Weekly"));
}

TEST_P(SessionEditsTest, EngineSettingsFollowTheSessionInItsOneCommit) {
  // This reads the store directly and not through a bundle, so it sees what an edit left behind. A
  // name without settings must load with kProfileOk and give empty settings, which the checks
  // after the rename and the delete rely on. EXPECT is used because ASSERT cannot stand in a
  // lambda that returns a value.
  auto settingsOf = [&](std::string const& name) {
    unsigned long context = 0;
    store()->GetContext(&context);
    EngineSettings settings;
    EXPECT_EQ(LoadEngineSettings(store(), context, name, &settings), kProfileOk);
    return settings;
  };
  CountingFlushes counted(store());
  ASSERT_TRUE(EditSession(&counted, "Weekly", [&](SessionBundle* bundle) {
                EngineEdit edit;
                edit.engine = "restic";
                edit.repository = "/srv/repo";
                edit.excludes = {"*.tmp"};
                edit.environment = {{"RESTIC_CACHE_DIR", "/var/cache/restic"}};
                unsigned long status = kProfileOk;
                std::string why;
                // The settings are written through the bundle's store, which lets them share the
                // commit of the edit; the count of 1 below checks that.
                EXPECT_EQ(EditEngineSettings(bundle->Store(), "Weekly", edit, false, &status, &why),
                          EngineEditResult::kDone);
                return AppOk();
              }).ok());
  EXPECT_EQ(counted.flushes, 1);
  EXPECT_EQ(settingsOf("Weekly").repository, "/srv/repo");

  ASSERT_TRUE(CopySession(store(), "Weekly", "Offsite", kKeepSessionType).ok());
  EXPECT_EQ(settingsOf("Offsite").excludes, std::vector<std::string>{"*.tmp"});
  EXPECT_EQ(settingsOf("Weekly").engine, "restic");

  counted.flushes = 0;
  RenameResult renamed;
  ASSERT_TRUE(RenameSession(&counted, "Weekly", "Monthly", false, &renamed).ok());
  EXPECT_EQ(counted.flushes, 1);
  // The settings move with the name: nothing is left under Weekly, and Monthly has the one
  // environment variable.
  EXPECT_TRUE(settingsOf("Weekly").Empty());
  EXPECT_EQ(settingsOf("Monthly").environment.size(), 1u);

  counted.flushes = 0;
  std::vector<unsigned long> naming;
  ASSERT_TRUE(DeleteSession(&counted, "Monthly", true, &naming).ok());
  EXPECT_EQ(counted.flushes, 1);
  EXPECT_TRUE(settingsOf("Monthly").Empty());
  // The copy has settings of its own, so they stay when the session it was made from is deleted.
  EXPECT_FALSE(settingsOf("Offsite").Empty());
}

// Each test above runs once for every store in AllStores(). GoogleTest needs the names given here
// to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Stores, SessionEditsTest, ::testing::ValuesIn(AllStores()),
                         [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace kjobs
