// The session finder over stored sessions: listing by operation, deleting
// and renaming.
#include "session/session_finder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stores/memory_profile.h"
#include "tests/session/qstring_printer.h"
#include "tests/support/recording_profile.h"

namespace {

using Names = std::vector<std::string>;

struct Stored {
  char const* name;
  char const* operation;  // null: the session has no "Operation" key
};

// Writes the sessions directly into a store, without the finder, so that the finder is tested
// against data it did not make.
void Store(QProfile* profile, std::vector<Stored> const& sessions) {
  unsigned long context = 0;
  profile->GetContext(&context);
  for (Stored const& s : sessions) {
    // The tab separates the levels of a section path, so session A lives at "Session\tA" and its
    // own subsections lie below that.
    QString const section = QString("Session\t") + s.name;
    // Written for each session, so that one without an operation still leaves a section in the
    // store to be listed.
    profile->PutLong(section, "Hidden", 0, 10, context);
    if (s.operation != nullptr) profile->PutString(section, "Operation", s.operation, context);
  }
}

// The names that a whole listing of type gives, and the status that ended it.
Names List(QSessionFinder* finder, SessionType type, unsigned long* end) {
  Names names;
  QString name;
  // The same cursor has to go to each call of one listing, as it carries the position from one to
  // the next.
  unsigned long cursor = 0;
  unsigned long status = finder->GetFirstSession(&name, &cursor, type);
  while (status == kProfileOk) {
    names.push_back(name.Str());
    // The type is not passed again; the finder keeps the one given to GetFirstSession.
    status = finder->GetNextSession(&name, &cursor);
  }
  *end = status;
  return names;
}

// Backup is also the answer for operations the finder does not know: no key, an empty value,
// "Archive" and the lower-case "restore" are all listed as backups, and the last two rows show
// that none of this leaks into a restore listing. The names come in the order they were stored.
TEST(SessionFinder, ListsTheSessionsOfOneOperation) {
  struct Case {
    char const* title;
    std::vector<Stored> stored;
    SessionType type;
    Names listed;
  };
  Case const kCases[] = {
      {"none stored", {}, kBackupSession, {}},
      {"backups", {{"A", "Backup"}, {"B", "Compare"}, {"C", "Backup"}}, kBackupSession, {"A", "C"}},
      {"compares", {{"A", "Backup"}, {"B", "Compare"}, {"C", "Backup"}}, kCompareSession, {"B"}},
      {"no restore", {{"A", "Backup"}, {"B", "Compare"}, {"C", "Backup"}}, kRestoreSession, {}},
      {"last only", {{"A", "Backup"}, {"B", "Backup"}, {"C", "Restore"}}, kRestoreSession, {"C"}},
      {"without operation",
       {{"Bare", nullptr},
        {"Empty", ""},
        {"Odd", "Archive"},
        {"Lower", "restore"},
        {"R", "Restore"}},
       kBackupSession,
       {"Bare", "Empty", "Odd", "Lower"}},
      {"unknown not restore", {{"Odd", "Archive"}, {"Lower", "restore"}}, kRestoreSession, {}},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.title);
    QMemoryProfile store;
    Store(&store, c.stored);
    QSessionFinder finder(&store);
    unsigned long end = kProfileOk;
    EXPECT_EQ(List(&finder, c.type, &end), c.listed);
    // A listing that finds nothing ends with the same status as one that ran through its names, so
    // callers need only one test for the end.
    EXPECT_EQ(end, kProfileEndOfList);
  }
}

TEST(SessionFinder, ANewListingMayAskForAnotherOperation) {
  QMemoryProfile store;
  Store(&store, {{"A", "Backup"}, {"B", "Compare"}, {"C", "Compare"}});
  QSessionFinder finder(&store);
  QString name;
  unsigned long cursor = 0;
  ASSERT_EQ(finder.GetFirstSession(&name, &cursor, kBackupSession), kProfileOk);
  EXPECT_EQ(name, "A");
  // The first listing is dropped halfway. Starting again replaces the remembered operation and
  // goes back to the first section, so A is examined anew and passed over.
  ASSERT_EQ(finder.GetFirstSession(&name, &cursor, kCompareSession), kProfileOk);
  EXPECT_EQ(name, "B");
  // C is a compare session, so this call must follow the operation of the latest GetFirstSession
  // and not the first one.
  ASSERT_EQ(finder.GetNextSession(&name, &cursor), kProfileOk);
  EXPECT_EQ(name, "C");
  EXPECT_EQ(finder.GetNextSession(&name, &cursor), kProfileEndOfList);
}

TEST(SessionFinder, DeleteAndRenameMoveTheWholeSession) {
  QMemoryProfile store;
  Store(&store, {{"A", "Backup"}, {"B", "Backup"}});
  unsigned long context = 0;
  store.GetContext(&context);
  // A value one level below the session, to see whether renaming carries subsections along with
  // the session's own keys.
  store.PutFirstListValue("Session\tA\tSelection Set", "C:\\", context);
  QSessionFinder finder(&store);

  EXPECT_EQ(finder.RenameSession("A", "Moved"), kProfileOk);
  EXPECT_EQ(finder.DeleteSession("B"), kProfileOk);
  unsigned long end = kProfileOk;
  // One name proves both changes: neither "A" nor "B" is listed any more.
  EXPECT_EQ(List(&finder, kBackupSession, &end), Names{"Moved"});
  QString value;
  unsigned long cursor = 0;
  EXPECT_EQ(store.GetFirstListValue("Session\tMoved\tSelection Set", &value, &cursor, context),
            kProfileOk);
  EXPECT_EQ(value, "C:\\");

  // Names that are not stored, and a target that is: the store's statuses.
  EXPECT_EQ(finder.DeleteSession("B"), kProfileNotFound);
  EXPECT_EQ(finder.RenameSession("B", "C"), kProfileNotFound);
  // Added only now, after the listing above, which expects "Moved" alone.
  Store(&store, {{"Other", "Backup"}});
  EXPECT_EQ(finder.RenameSession("Moved", "Other"), kProfileExists);
}

TEST(SessionFinder, ListingCallsAndContext) {
  RecordingProfile store;
  // Filling the inner store goes round the recorder, so the calls checked below are the finder's
  // own.
  Store(&store.inner(), {{"A", "Compare"}, {"B", "Backup"}});
  QSessionFinder finder(&store);
  QString name;
  unsigned long cursor = 0;
  ASSERT_EQ(finder.GetFirstSession(&name, &cursor, kBackupSession), kProfileOk);
  EXPECT_EQ(name, "B");
  EXPECT_EQ(finder.GetNextSession(&name, &cursor), kProfileEndOfList);
  // The operation of each session is read in turn until one fits: "A" is read and passed over
  // within the first call, and "B" is the name it returns. The second GetNextSection is the one
  // that meets the end of the list.
  EXPECT_EQ(store.calls(), (Names{
                               "GetContext()",
                               R"(GetFirstSection("Session"))",
                               R"(GetString("Session\tA", "Operation"))",
                               "GetNextSection()",
                               R"(GetString("Session\tB", "Operation"))",
                               "GetNextSection()",
                           }));
  // One context, the one the store gave, on every later call.
  std::vector<RecordingProfile::Record> const& records = store.records();
  // Record 0 is GetContext itself and record 1 the first call that uses the context, so comparison
  // starts at 2.
  for (std::size_t i = 2; i < records.size(); ++i)
    EXPECT_EQ(records[i].context, records[1].context);
}

TEST(SessionFinder, DeleteAndRenameFlushOnlyWhatTheStoreDid) {
  struct Case {
    char const* title;
    bool rename;
    unsigned long status;  // injected; 0: the store's own answer
    Names calls;
  };
  Case const kCases[] = {
      {"delete", false, kProfileOk, {R"(DeleteSection("Session\tA"))", "Flush()"}},
      {"delete refused", false, kProfileLocked, {R"(DeleteSection("Session\tA"))"}},
      {"rename", true, kProfileOk, {R"(RenameSection("Session\tA", "Session\tZ"))", "Flush()"}},
      {"rename refused", true, kProfileExists, {R"(RenameSection("Session\tA", "Session\tZ"))"}},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.title);
    RecordingProfile store;
    Store(&store.inner(), {{"A", "Backup"}});
    QSessionFinder finder(&store);
    // Only the refused rows get this fault. In the others the store really deletes or renames the
    // section.
    if (c.status != kProfileOk) {
      store.AddFault({c.rename ? "RenameSection" : "DeleteSection", c.status});
    }
    // Flush fails in each row that reaches it, yet the ok rows still expect kProfileOk: the status
    // returned is that of the deletion or renaming alone.
    store.AddFault({"Flush", kProfileIoError});  // not examined
    // Drops the calls recorded so far, among them the finder's request for a context when it is
    // built, which is why no row lists GetContext. The faults have to outlast this call, or the
    // refused rows would succeed.
    store.Clear();
    unsigned long const status =
        c.rename ? finder.RenameSession("A", "Z") : finder.DeleteSession("A");
    EXPECT_EQ(status, c.status);
    // The refused rows list no "Flush()": when the store changed nothing, the finder returns
    // without flushing.
    EXPECT_EQ(store.calls(), c.calls);
  }
}

}  // namespace
