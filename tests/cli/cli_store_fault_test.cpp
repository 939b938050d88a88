// The commands in-process, over a store that fails on purpose: a read that
// fails part way keeps the command from saving what it read (a session, or
// a schedule read only in part), a lock that fails for another reason
// than another writer's hold is reported as that failure, not as "locked",
// and a schedule zone not saved says what became of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cli/commands.h"
#include "app/session_bundle.h"
#include "schedule/schedule_editor.h"
#include "stores/forwarding_profile.h"
#include "zones/schedule_zone.h"
#include "tests/support/recording_profile.h"

namespace kjobs {
namespace {

// Drives the set, event and zone commands inside the test process over a RecordingProfile, which
// logs the store calls and can be told to fail one of them. SetUp writes a session and a schedule
// straight into the recorder's inner store, so no fault or record comes from the set-up. Each case
// then clears records and faults, adds one fault, calls Run and checks the Outcome's status and
// message; the read and lock tests also use Writes to show that nothing was stored. The key file's
// path is set for the whole process, so TearDown has to unset it.
class CliStoreFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char const* folder = std::getenv("KJOBS_TEST_TMPDIR");
    // The process id keeps the key files of test processes running side by side apart.
    keyFile_ = std::string(folder != nullptr ? folder : "/tmp") + "/store-fault-" +
               std::to_string(getpid()) + ".key";
    // The commands run in this process, so this changes the environment they see; the 1 replaces a
    // value inherited from the shell.
    setenv("KJOBS_KEY_FILE", keyFile_.c_str(), 1);
    // A session and a schedule of two events, stored past the recorder.
    SessionBundle bundle(&store_.inner());
    bundle.session.ChangeName("Weekly");
    bundle.tree.Add("Weekly", "/srv/data");
    ASSERT_EQ(bundle.session.Save(1), 1);
    QScheduleEditor editor;
    ASSERT_EQ(editor.Load(&store_.inner()), 1);
    for (char const* rule : {"DAILY 10:00:00", "WEEKLY 22:00:00 MON"}) {
      QScheduledEventInfo info;
      void* event = nullptr;
      // CreateEvent fills in the handle that the trigger and the relationship are attached by, so
      // it has to come first.
      ASSERT_EQ(editor.CreateEvent(&event, info), QScheduleEditor::kOk);
      QEventTrigger trigger;
      trigger.Set(rule);
      ASSERT_EQ(editor.CreateTrigger(event, &trigger), QScheduleEditor::kOk);
      QSessionRelationship relationship;
      relationship.Set("Weekly");
      ASSERT_EQ(editor.CreateRelationship(event, &relationship), QScheduleEditor::kOk);
    }
    ASSERT_EQ(editor.Save(), 1);
    store_.Clear();
  }

  void TearDown() override {
    // The result is ignored: a test in which no key file was made has nothing to remove.
    std::remove(keyFile_.c_str());
    unsetenv("KJOBS_KEY_FILE");
  }

  // Runs kjobs args... on the recorder.
  Outcome Run(std::vector<std::string> args) {
    // A new App for each call, because CLI11 keeps what it parsed in the App. The set-up functions
    // get a pointer to invocation, so both must live until run returns.
    CLI::App app;
    app.require_subcommand(1);
    Invocation invocation;
    invocation.out = &out_;
    invocation.err = &err_;
    // The command owns just the forwarder it is given; the recorder stays with the fixture, so its
    // records can be read after the command has ended.
    invocation.store = [this] { return std::make_unique<kjobs::ForwardingProfile>(&store_); };
    setup_set(app, &invocation);
    setup_event(app, &invocation);
    setup_zone(app, &invocation);
    std::reverse(args.begin(), args.end());  // CLI11 takes the words last first
    // A word the parser does not accept makes CLI11 throw, and nothing here catches it: a mistyped
    // command in a table fails the test with an exception.
    app.parse(args);
    if (!invocation.run) return Failure(Status::kSoftware, "no command chosen");
    return invocation.run(invocation);
  }

  // The writes that reached the store (an injected failure reaches nothing).
  std::vector<std::string> Writes() const {
    std::vector<std::string> writes;
    for (RecordingProfile::Record const& r : store_.records()) {
      // rfind with position 0 tests for a prefix: PutString and DeleteSection count, GetString,
      // LockSection and Flush do not. RenameSection fits neither prefix and is named in full.
      bool const write = r.op.rfind("Put", 0) == 0 || r.op.rfind("Delete", 0) == 0 ||
                         r.op == "RenameSection";
      if (write && !r.injected) writes.push_back(r.line);
    }
    return writes;
  }

  RecordingProfile store_;
  std::ostringstream out_;
  std::ostringstream err_;

 private:
  std::string keyFile_;
};

std::vector<std::string> const kSet = {"set", "Weekly", "hidden=yes"};
std::vector<std::string> const kEventAdd = {"event", "add", "--session", "Weekly", "--when",
                                            "DAILY 04:00"};
// Here and in kEventRemove the 1 is an event's number, so the schedule that SetUp stores must hold
// an event 1.
std::vector<std::string> const kTriggerAdd = {"event", "trigger", "add", "1", "DAILY 11:00"};
std::vector<std::string> const kEventRemove = {"event", "remove", "1"};

TEST_F(CliStoreFaultTest, AReadThatFailsPartWayStopsTheSave) {
  struct Case {
    std::vector<std::string> command;
    RecordingProfile::Fault fault;
    char const* message;
  };
  // The faults strike at different depths: a text and a flag of the session, its selection list,
  // the walk over the schedule's sections, the trigger list of event 1 and a number of event 1.
  Case const kCases[] = {
      {kSet, {"GetString", kProfileIoError, 0, "Session\tWeekly", "Device"}, "cannot read session"},
      {kSet, {"GetBool", kProfileCorrupt, 0, "Session\tWeekly\tSME Options\tGeneric", ""},
       "cannot read session"},
      {kSet, {"GetFirstListValue", kProfileConnectionLost, 0, "Session\tWeekly\tSelection Set", ""},
       "cannot read the selections of Weekly"},
      // The event to change read in part; the numbers read for a new one.
      {kEventAdd, {"GetFirstSection", kProfileIoError, 0, "Schedule", ""},
       "the schedule was not saved"},
      {kTriggerAdd, {"GetFirstListValue", kProfileConnectionLost, 0, "Schedule\t1\tWhen", ""},
       "cannot read the schedule"},
      {kEventRemove, {"GetLong", kProfileCorrupt, 0, "Schedule\t1", "Active"},
       "cannot read the schedule"},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.command[0] + " " + c.command[1] + ", " + c.fault.op + " " + c.fault.section);
    store_.Clear();
    store_.ClearFaults();
    store_.AddFault(c.fault);
    Outcome const outcome = Run(c.command);
    EXPECT_EQ(outcome.status, StatusOfStore(c.fault.status)) << outcome.message;
    EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
    // Tells a table entry whose read the command no longer makes from a command that met the error
    // and went on.
    bool injected = false;
    for (RecordingProfile::Record const& r : store_.records()) injected = injected || r.injected;
    EXPECT_TRUE(injected) << "the fault was never reached";
    EXPECT_EQ(Writes(), std::vector<std::string>());
  }
}

// Runs each command with four lock failures. Just kProfileLocked means another writer, which gives
// kTempFail and the word "locked"; the other three must keep their own status and say what could
// not be locked.
TEST_F(CliStoreFaultTest, ALockFailureIsReportedAsWhatItIs) {
  struct Case {
    std::vector<std::string> command;
    char const* section;
    char const* what;
  };
  Case const kCases[] = {
      {kSet, "Session\tWeekly", "session Weekly"},
      {kEventAdd, "Schedule", "the schedule"},
      {kEventRemove, "Schedule", "the schedule"},
  };
  for (Case const& c : kCases) {
    for (unsigned long status :
         {kProfileLocked, kProfileIoError, kProfileConnectionLost, kProfileNoResources}) {
      SCOPED_TRACE(c.command[0] + " " + c.command[1] + ", status " + std::to_string(status));
      store_.Clear();
      store_.ClearFaults();
      store_.AddFault({"LockSection", status, 0, c.section, ""});
      Outcome const outcome = Run(c.command);
      // Stands before the branch, so it holds for both kinds of lock failure.
      EXPECT_EQ(Writes(), std::vector<std::string>());
      if (status == kProfileLocked) {
        EXPECT_EQ(outcome.status, Status::kTempFail);
        EXPECT_NE(outcome.message.find("locked by another writer"), std::string::npos)
            << outcome.message;
        continue;
      }
      EXPECT_EQ(outcome.status, StatusOfStore(status)) << outcome.message;
      // Not covered by the check above: if StatusOfStore itself turned an I/O error into
      // kTempFail, that one would still pass.
      EXPECT_NE(outcome.status, Status::kTempFail);
      EXPECT_EQ(outcome.message.find("locked by another writer"), std::string::npos)
          << outcome.message;
      EXPECT_NE(outcome.message.find("cannot lock " + std::string(c.what)), std::string::npos)
          << outcome.message;
    }
  }
}

TEST_F(CliStoreFaultTest, ASchedulesZoneNotSavedSaysWhatBecameOfIt) {
  std::vector<std::string> const set = {"zone", "set", "Europe/Berlin"};
  std::vector<std::string> const unset = {"zone", "unset"};
  std::string const section = std::string(kScheduleZoneSection);
  struct Case {
    std::vector<std::string> command;
    RecordingProfile::Fault fault;
    Status status;
    char const* message;
  };
  // A failed lock, write or delete is known to have changed nothing, and the message says so.
  // After a flush with an unknown outcome the zone may or may not be stored, so that case expects
  // the message to name the command that shows it.
  Case const kCases[] = {
      {set, {"LockSection", kProfileLocked, 0, section, ""}, Status::kTempFail,
       "the schedule zone is locked by another writer; nothing was changed, try again"},
      {unset, {"LockSection", kProfileLocked, 0, section, ""}, Status::kTempFail,
       "the schedule zone is locked by another writer; nothing was changed, try again"},
      {set, {"PutString", kProfileIoError, 0, section, ""}, Status::kIoError,
       "the schedule zone was not saved; nothing was changed: "},
      {unset, {"DeleteSection", kProfileConnectionLost, 0, section, ""}, Status::kUnavailable,
       "the schedule zone was not saved; nothing was changed: "},
      {set, {"Flush", kProfileOutcomeUnknown, 0, "", ""}, Status::kUnknownOutcome, "`kjobs zone`"},
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.command[1] + ", " + c.fault.op);
    store_.Clear();
    store_.ClearFaults();
    store_.AddFault(c.fault);
    Outcome const outcome = Run(c.command);
    EXPECT_EQ(outcome.status, c.status) << outcome.message;
    // Matching a part lets the entries that end in ": " leave the store's own reason after the
    // colon open.
    EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
  }
}

}  // namespace
}  // namespace kjobs
