// One-event reads and writes of the stored schedule: what they store is what
// a whole-schedule save stores, they write only the event's rows and their
// change records in one commit, the change counter and the versions tell a
// reader what changed, and numbers stay unique when processes add at once.
#include "schedule/stored_event.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "stores/memory_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/stores/sqlite_test_support.h"
#include "tests/support/recording_profile.h"

namespace kjobs {
namespace {

// Read afresh at each call. No expectation below compares a time, so the running clock cannot
// change a result.
QDateTime Now() {
  QDateTime now;
  now.SetToSystemCurrent();
  return now;
}

// Leaves number at its default, since AddStoredEvent fills it in. What Set returns is not looked
// at, so a rule it refused would show only later, as a text that differs from the expected one.
StoredEvent MakeEvent(char const* description, std::vector<char const*> const& rules,
                      char const* sessions) {
  StoredEvent event;
  event.info.description = description;
  for (char const* rule : rules) {
    QEventTrigger trigger;
    trigger.Set(rule);
    event.triggers.push_back(trigger);
  }
  QSessionRelationship relationship;
  relationship.Set(sessions);
  event.relationships.push_back(relationship);
  return event;
}

// Every event of the stored schedule as Load reads it: number, own fields,
// relationship and trigger texts.
std::vector<std::string> Loaded(QProfile* profile) {
  QScheduleEditor editor;
  // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
  // void.
  EXPECT_EQ(editor.Load(profile), 1);
  std::vector<std::string> events;
  void* handle = nullptr;
  // The handle is moved on in place, and any status but kOk ends the walk. A failure halfway
  // therefore shows as a shorter list, which the callers' comparisons catch.
  for (unsigned long s = editor.GetFirstEvent(&handle); s == QScheduleEditor::kOk;
       s = editor.GetNextEvent(&handle)) {
    unsigned long number = 0;
    editor.GetEventNumber(handle, &number);
    QScheduledEventInfo info;
    editor.GetScheduledEventInfo(handle, &info);
    long type = 0;
    int typeSet = 0;
    // The set flag tells an override that is absent from one whose value is 0: the line shows "-"
    // for the first and "0" for the second.
    info.GetBackupTypeOverride(&type, &typeSet);
    int mode = 0;
    int modeSet = 0;
    info.GetUnattendedMode(&mode, &modeSet);
    std::string line = std::to_string(number) + " " + info.description.Str() + " active " +
                       std::to_string(info.activeFlag) + " type " +
                       (typeSet ? std::to_string(type) : "-") + " mode " +
                       (modeSet ? std::to_string(mode) : "-");
    QSessionRelationship relationship;
    QString text;
    // Relationships are put before triggers in every line, so two stores can be compared by text
    // however each was filled.
    for (unsigned long g = editor.GetFirstRelationship(handle, &relationship);
         g == QScheduleEditor::kOk; g = editor.GetNextRelationship(handle, &relationship)) {
      if (relationship.Get(&text)) line += " <" + text.Str() + ">";
    }
    QEventTrigger trigger;
    for (unsigned long g = editor.GetFirstTrigger(handle, &trigger); g == QScheduleEditor::kOk;
         g = editor.GetNextTrigger(handle, &trigger)) {
      if (trigger.Get(&text)) line += " [" + text.Str() + "]";
    }
    events.push_back(line);
  }
  return events;
}

// Two events saved whole by the editor, as another program would.
void SaveTwoEvents(QProfile* profile) {
  // Saves with the editor's own Save, not SaveCountedSchedule, so the change counter does not
  // move. On an empty store the events get the numbers 1 and 2, which the tests below rely on.
  QScheduleEditor editor;
  ASSERT_EQ(editor.Load(profile), 1);
  for (char const* rule : {"DAILY 10:00:00", "WEEKLY 22:00:00 MON"}) {
    QScheduledEventInfo info;
    info.description = rule;
    void* event = nullptr;
    ASSERT_EQ(editor.CreateEvent(&event, info), QScheduleEditor::kOk);
    QEventTrigger trigger;
    trigger.Set(rule);
    ASSERT_EQ(editor.CreateTrigger(event, &trigger), QScheduleEditor::kOk);
    QSessionRelationship relationship;
    relationship.Set("Weekly");
    ASSERT_EQ(editor.CreateRelationship(event, &relationship), QScheduleEditor::kOk);
  }
  ASSERT_EQ(editor.Save(), 1);
}

TEST(StoredEventTest, WhatItStoresIsWhatAWholeSaveStores) {
  // The same schedule made event by event, and made in the editor and saved
  // whole, reads back alike; so does every edit of it.
  QMemoryProfile byEvent;
  StoredEvent first = MakeEvent("Nightly", {"DAILY 02:00:00", "MONTHLY 04:00:00 LAST SUN"},
                                "Home-Offsite");
  // The first event has both overrides set and the second has neither and is inactive, so the
  // comparison covers the set and the absent form of each field.
  first.info.SetBackupTypeOverride(3);
  first.info.SetUnattendedMode(1);
  ASSERT_EQ(AddStoredEvent(&byEvent, &first), kProfileOk);
  StoredEvent second = MakeEvent("Weekly", {"WEEKLY 22:00:00 FRI"}, "Mail");
  second.info.activeFlag = 0;
  ASSERT_EQ(AddStoredEvent(&byEvent, &second), kProfileOk);
  EXPECT_EQ(first.number, 1u);
  EXPECT_EQ(second.number, 2u);

  QMemoryProfile whole;
  {
    QScheduleEditor editor;
    ASSERT_EQ(editor.Load(&whole), 1);
    for (StoredEvent const* event : {&first, &second}) {
      void* handle = nullptr;
      ASSERT_EQ(editor.CreateEvent(&handle, event->info), QScheduleEditor::kOk);
      // Copied from the list because the editor's create calls take a pointer to a changeable
      // object, while event is const here. The trigger loop below copies for the same reason.
      for (QSessionRelationship relationship : event->relationships) {
        ASSERT_EQ(editor.CreateRelationship(handle, &relationship), QScheduleEditor::kOk);
      }
      for (QEventTrigger trigger : event->triggers) {
        ASSERT_EQ(editor.CreateTrigger(handle, &trigger), QScheduleEditor::kOk);
      }
    }
    ASSERT_EQ(editor.Save(), 1);
  }
  // Equal lists show only that the two ways agree. The literal text after this pins down what they
  // agree on, so two stores that were wrong in the same way would still fail.
  EXPECT_EQ(Loaded(&byEvent), Loaded(&whole));
  EXPECT_EQ(Loaded(&byEvent)[0],
            "1 Nightly active 1 type 3 mode 1 <Home-Offsite> [DAILY 02:00:00] "
            "[MONTHLY 04:00:00 LAST SUN]");

  // Each edit read back: the override cleared leaves no key, an emptied
  // trigger list no list section, the removed event nothing.
  StoredEvent before;
  ASSERT_EQ(ReadStoredEvent(&byEvent, 1, Now(), &before), kProfileOk);
  // before stays untouched because WriteStoredEvent is given both states and works from their
  // difference. An edit made in before itself would leave nothing to compare.
  StoredEvent after = before;
  after.info.ClearBackupTypeOverride();
  after.info.description = "Nightly, changed";
  after.triggers.clear();
  ASSERT_EQ(WriteStoredEvent(&byEvent, before, after), kProfileOk);
  unsigned long context = 0;
  byEvent.GetContext(&context);
  long value = 0;
  EXPECT_EQ(byEvent.GetLong("Schedule\t1", "Backup Type", &value, 10, context), kProfileNotFound);
  // Starts at 1 so that the 0 expected below can only come from the call.
  int exists = 1;
  ASSERT_EQ(byEvent.SectionExists("Schedule\t1\tWhen", &exists, context), kProfileOk);
  EXPECT_EQ(exists, 0);
  ASSERT_EQ(RemoveStoredEvent(&byEvent, 2), kProfileOk);
  // Event 1 keeps its number and its mode, and only the cleared type turns to "-". With no trigger
  // left the line ends after the relationship.
  EXPECT_EQ(Loaded(&byEvent),
            std::vector<std::string>{"1 Nightly, changed active 1 type - mode 1 <Home-Offsite>"});

  StoredEvent missing;
  EXPECT_EQ(ReadStoredEvent(&byEvent, 2, Now(), &missing), kProfileNotFound);
  EXPECT_EQ(RemoveStoredEvent(&byEvent, 2), kProfileNotFound);
}

TEST(StoredEventTest, AnEditWritesOnlyWhatChangedOfItsEventInOneCommit) {
  RecordingProfile store;
  // The setup goes through inner(), past the recorder. The read below is recorded, so Clear drops
  // it, and the records then hold the calls of the one write.
  SaveTwoEvents(&store.inner());
  StoredEvent before;
  ASSERT_EQ(ReadStoredEvent(&store, 2, Now(), &before), kProfileOk);
  store.Clear();
  StoredEvent after = before;
  after.info.description = "x";
  ASSERT_EQ(WriteStoredEvent(&store, before, after), kProfileOk);
  std::vector<std::string> writes;
  int flushes = 0;
  for (RecordingProfile::Record const& r : store.records()) {
    if (r.op == "Flush") ++flushes;
    // rfind with position 0 can match only at the start of the text, so this is a prefix test:
    // PutString and PutLong both count as writes.
    bool const write = r.op.rfind("Put", 0) == 0 || r.op.rfind("Delete", 0) == 0;
    if (write) writes.push_back(r.line);
    if (r.op == "GetFirstSection") ADD_FAILURE() << "listed " << r.line;
  }
  EXPECT_EQ(flushes, 1);
  // The order counts too: first the event's changed key, then the counter going from 0 to 1, the
  // version of event 2 set to that 1, and the record that names event 2 for change 1. Triggers and
  // relationships are equal in before and after, so none of them is written.
  EXPECT_EQ(writes, (std::vector<std::string>{
                        R"(PutString("Schedule\t2", "Description", "x"))",
                        R"(PutLong("kjobs\tSchedule", "Change", 1, 10))",
                        R"(PutLong("kjobs\tSchedule\tEvent\t2", "Version", 1, 10))",
                        R"(PutLong("kjobs\tSchedule\tChange\t1", "Event", 2, 10))",
                    }));
  // The lock comes straight after the context it needs and before any other call, so the counter
  // cannot be read by two writers at once and raised to the same value.
  EXPECT_EQ(store.calls().front(), R"(GetContext())");
  EXPECT_EQ(store.calls()[1], R"(LockSection("Schedule"))");
}

TEST(StoredEventTest, TheCounterAndTheVersionsTellWhatChanged) {
  QMemoryProfile store;
  // Set to -1 so that the 0 must come from the call: a store without a counter reads as change 0,
  // not as an error.
  long change = -1;
  ASSERT_EQ(ReadScheduleChange(&store, &change), kProfileOk);
  EXPECT_EQ(change, 0);
  SaveTwoEvents(&store);  // another program's save: no change recorded
  ASSERT_EQ(ReadScheduleChange(&store, &change), kProfileOk);
  EXPECT_EQ(change, 0);

  StoredEvent added = MakeEvent("third", {"DAILY 09:00:00"}, "Weekly");
  ASSERT_EQ(AddStoredEvent(&store, &added), kProfileOk);  // change 1
  EXPECT_EQ(added.number, 3u);
  StoredEvent before;
  ASSERT_EQ(ReadStoredEvent(&store, 1, Now(), &before), kProfileOk);
  StoredEvent after = before;
  after.info.activeFlag = 0;
  ASSERT_EQ(WriteStoredEvent(&store, before, after), kProfileOk);  // change 2
  ASSERT_EQ(RemoveStoredEvent(&store, 2), kProfileOk);             // change 3

  ASSERT_EQ(ReadScheduleChange(&store, &change), kProfileOk);
  EXPECT_EQ(change, 3);
  // The add gave event 3 as change 1, the edit event 1 as change 2 and the removal event 2 as
  // change 3. Event 2 still has a version though it is gone, which is how a reader learns of the
  // removal.
  struct {
    long change;
    unsigned long event;
  } const kRecords[] = {{1, 3}, {2, 1}, {3, 2}};
  for (auto const& record : kRecords) {
    unsigned long event = 0;
    EXPECT_EQ(ReadChangedEvent(&store, record.change, &event), kProfileOk);
    EXPECT_EQ(event, record.event) << "change " << record.change;
    long version = 0;
    ASSERT_EQ(ReadEventVersion(&store, record.event, &version), kProfileOk);
    EXPECT_EQ(version, record.change) << "event " << record.event;
  }

  // A whole save is one change of every event.
  QScheduleEditor editor;
  ASSERT_EQ(editor.Load(&store), 1);
  ASSERT_EQ(SaveCountedSchedule(&editor), 1);
  ASSERT_EQ(ReadScheduleChange(&store, &change), kProfileOk);
  EXPECT_EQ(change, 4);
  // Starts at 99 because 0 is the expected answer: a record of event 0 stands for the whole
  // schedule.
  unsigned long event = 99;
  EXPECT_EQ(ReadChangedEvent(&store, 4, &event), kProfileOk);
  EXPECT_EQ(event, 0u);
  for (unsigned long number : {1ul, 3ul}) {
    long version = 0;
    ASSERT_EQ(ReadEventVersion(&store, number, &version), kProfileOk);
    EXPECT_EQ(version, 4);
  }

  // Only the latest records are kept.
  for (long i = 0; i < kKeptChanges; ++i) {
    // Read again each round so that before matches the store, and given a new description so that
    // each write is a real change. The counter ends at 4 + kKeptChanges, so the latest
    // kKeptChanges records begin at 5 and record 4 is the newest one dropped.
    ASSERT_EQ(ReadStoredEvent(&store, 3, Now(), &before), kProfileOk);
    after = before;
    after.info.description = std::to_string(i).c_str();
    ASSERT_EQ(WriteStoredEvent(&store, before, after), kProfileOk);
  }
  ASSERT_EQ(ReadScheduleChange(&store, &change), kProfileOk);
  EXPECT_EQ(change, 4 + kKeptChanges);
  EXPECT_EQ(ReadChangedEvent(&store, 4, &event), kProfileNotFound);
  EXPECT_EQ(ReadChangedEvent(&store, 5, &event), kProfileOk);
  EXPECT_EQ(event, 3u);
}

TEST(StoredEventTest, ANumberIsNeverGivenTwice) {
  QMemoryProfile store;
  SaveTwoEvents(&store);
  StoredEvent event = MakeEvent("a", {"DAILY 09:00:00"}, "Weekly");
  ASSERT_EQ(AddStoredEvent(&store, &event), kProfileOk);
  EXPECT_EQ(event.number, 3u);  // past the stored ones
  ASSERT_EQ(RemoveStoredEvent(&store, 3), kProfileOk);
  // event still carries the 3 of its first add. The number passed in is not used, and the new one
  // is written over it.
  ASSERT_EQ(AddStoredEvent(&store, &event), kProfileOk);
  EXPECT_EQ(event.number, 4u);  // a removed number is not given again

  // An editor's whole save that took the next number meanwhile.
  QScheduleEditor editor;
  ASSERT_EQ(editor.Load(&store), 1);
  void* handle = nullptr;
  ASSERT_EQ(editor.CreateEvent(&handle, QScheduledEventInfo()), QScheduleEditor::kOk);
  ASSERT_EQ(editor.Save(), 1);
  // The editor took 5 without going through AddStoredEvent, so the numbers given by earlier adds
  // are not enough to go by. The stored events have to count as well, which makes this one 6.
  ASSERT_EQ(AddStoredEvent(&store, &event), kProfileOk);
  EXPECT_EQ(event.number, 6u);
}

TEST(StoredEventTest, AnotherWritersLockStopsTheWriteAndAFailedWriteCommitsNothing) {
  RecordingProfile store;
  SaveTwoEvents(&store.inner());
  // A second context on the same inner store plays the other writer. It must also be the one to
  // unlock, or the next add would be refused as locked too.
  unsigned long other = 0;
  store.inner().GetContext(&other);
  ASSERT_EQ(store.inner().LockSection("Schedule", other), kProfileOk);
  StoredEvent event = MakeEvent("a", {"DAILY 09:00:00"}, "Weekly");
  EXPECT_EQ(AddStoredEvent(&store, &event), kProfileLocked);
  QProfileTime stamp;
  ASSERT_EQ(store.inner().UnlockSection("Schedule", &stamp, other), kProfileOk);

  store.Clear();
  // Fails the write of the counter. In the edit test above that write follows the event's own row,
  // so the batch has already begun when the error comes, and the error must reach the caller
  // unchanged.
  store.AddFault({"PutLong", kProfileIoError, 0, "kjobs\tSchedule", "Change"});
  EXPECT_EQ(AddStoredEvent(&store, &event), kProfileIoError);
  bool flushed = false;
  for (RecordingProfile::Record const& r : store.records()) flushed = flushed || r.op == "Flush";
  EXPECT_TRUE(flushed) << "the failed batch is ended";
}

// Processes adding at once, each on its own connection, retrying while
// another holds the lock: every event stored, no number twice.
TEST(StoredEventTest, ProcessesAddingAtOnceGetDistinctNumbers) {
  ScratchDir dir;
  std::string const path = dir.File("profile.db");
  { ASSERT_NE(OpenStore(path), nullptr); }
  constexpr int kProcesses = 4;
  constexpr int kEach = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The store opened above is closed again by now. An SQLite connection must not be carried
    // across a fork, so each child opens its own.
    pid_t const pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string why;
      std::unique_ptr<QSqliteProfile> store = QSqliteProfile::Open(path, QSqliteOptions(), &why);
      // A child leaves through _exit, so it never runs the parent's test cleanup, such as the
      // destructor of dir. Its exit code tells the parent what failed: 2 for the open, 3 for an
      // add.
      if (store == nullptr) _exit(2);
      for (int i = 0; i < kEach; ++i) {
        StoredEvent event = MakeEvent("x", {"DAILY 09:00:00"}, "Weekly");
        unsigned long status = kProfileLocked;
        // Only a locked store is tried again; any other status ends the loop. 20000 tries with a
        // pause of 200 microseconds give at least 4 seconds of waiting before the child gives up.
        for (int attempt = 0; attempt < 20000 && status == kProfileLocked; ++attempt) {
          status = AddStoredEvent(store.get(), &event);
          if (status == kProfileLocked) usleep(200);
        }
        if (status != kProfileOk) _exit(3);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The raw wait status is printed, not the exit code: on Linux an exit code of 3 shows as 768.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::unique_ptr<QSqliteProfile> store = OpenStore(path);
  ASSERT_NE(store, nullptr);
  std::vector<std::string> const events = Loaded(store.get());
  std::set<std::string> numbers;
  // The number is the text before the first space, so "12 x active 1" gives "12". The set drops
  // repeats, so equal sizes below mean that no number occurs twice.
  for (std::string const& line : events) numbers.insert(line.substr(0, line.find(' ')));
  EXPECT_EQ(events.size(), static_cast<std::size_t>(kProcesses * kEach));
  EXPECT_EQ(numbers.size(), events.size());
  long change = 0;
  ASSERT_EQ(ReadScheduleChange(store.get(), &change), kProfileOk);
  // 4 processes with 15 adds each make 60 changes. A try that was refused by the lock must not
  // have moved the counter.
  EXPECT_EQ(change, kProcesses * kEach);
}

}  // namespace
}  // namespace kjobs
