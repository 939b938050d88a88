// QScheduleEditor::Load and Save against the memory store, with the
// recording store in front to check every call and to inject failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "outside/base_services.h"
#include "outside/profile_status.h"
#include "schedule/event_keys.h"
#include "schedule/schedule_editor.h"
#include "stores/memory_profile.h"
#include "tests/schedule/schedule_test_util.h"
#include "tests/support/recording_profile.h"

namespace {

using Lines = std::vector<std::string>;

// Status of the editor's calls on events, triggers and relationships. Load and Save report
// differently, 1 for success and 0 for failure, so the tests compare those two with plain numbers.
constexpr unsigned long kOk = QScheduleEditor::kOk;

// Writes straight into a store, as another program would have left it.
class StoreWriter {
 public:
  // Takes a context of its own from the store, so its writes count as those of a different user
  // than the editor. The store is held by reference and must outlive the writer.
  explicit StoreWriter(QProfile& profile) : profile_(profile) { profile_.GetContext(&context_); }
  // ASSERT inside a void helper returns from the helper alone: after a failed write the test is
  // marked failed but carries on with its next line.
  void Long(char const* section, char const* key, long value) {
    ASSERT_EQ(profile_.PutLong(section, key, value, 10, context_), kProfileOk);
  }
  void String(char const* section, char const* key, char const* value) {
    ASSERT_EQ(profile_.PutString(section, key, value, context_), kProfileOk);
  }
  // The first value must go through PutFirstListValue and the rest through PutNextListValue, which
  // continues the list. An empty vector makes no call at all, so it creates no section.
  void List(char const* section, std::vector<char const*> const& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(i == 0 ? profile_.PutFirstListValue(section, values[i], context_)
                       : profile_.PutNextListValue(section, values[i], context_),
                kProfileOk);
    }
  }
  // Starts from -1, so that a call that fails without writing its result can be told from a plain
  // 0 or 1. EXPECT is used because ASSERT cannot return from a function that has a value.
  int Exists(char const* section) {
    int exists = -1;
    EXPECT_EQ(profile_.SectionExists(section, &exists, context_), kProfileOk);
    return exists;
  }

 private:
  QProfile& profile_;
  unsigned long context_ = 0;
};

// An event as the host sees it: own fields, and the text forms of the
// triggers and relationships that the editor gives out.
struct EventView {
  unsigned long number;
  std::string description;
  int active;
  int modified;
  // While this is 0, backupType means nothing: it is neither compared nor printed. unattendedSet
  // rules unattended in the same way.
  int backupTypeSet;
  long backupType;
  int unattendedSet;
  int unattended;
  std::vector<std::string> relationships;  // "" for an invalid one
  std::vector<std::string> triggers;       // "" for an invalid one

  // The two set flags always count, but the value behind a flag counts only when the flag is set.
  // Two events with backupTypeSet 0 and backupType 0 and 4 are therefore equal; a test that cares
  // about such leftovers must compare the getters' output itself.
  bool operator==(EventView const& o) const {
    return number == o.number && description == o.description && active == o.active &&
           modified == o.modified && backupTypeSet == o.backupTypeSet &&
           (!backupTypeSet || backupType == o.backupType) && unattendedSet == o.unattendedSet &&
           (!unattendedSet || unattended == o.unattended) && relationships == o.relationships &&
           triggers == o.triggers;
  }
};

// GoogleTest finds this by its name and argument type and uses it in failure messages. An unset
// override prints as "-", in line with operator==, which ignores its value.
void PrintTo(EventView const& e, std::ostream* out) {
  *out << "{#" << e.number << " \"" << e.description << "\" active " << e.active << " modified "
       << e.modified << " type " << (e.backupTypeSet ? std::to_string(e.backupType) : "-")
       << " unattended " << (e.unattendedSet ? std::to_string(e.unattended) : "-") << " rel [";
  for (auto const& r : e.relationships) *out << '"' << r << "\" ";
  *out << "] when [";
  for (auto const& t : e.triggers) *out << '"' << t << "\" ";
  *out << "]}";
}

// Reads the whole schedule through the editor's public calls, in the order the editor gives its
// events. The statuses of the inner getters are not checked; a getter that fails shows up as a
// zero or empty field in the comparison.
std::vector<EventView> View(QScheduleEditor& editor) {
  std::vector<EventView> events;
  void* handle = nullptr;
  for (unsigned long s = editor.GetFirstEvent(&handle); s == kOk;
       s = editor.GetNextEvent(&handle)) {
    // The braces zero the numbers and flags, so a field that a getter leaves alone compares as 0
    // and not as garbage.
    EventView e{};
    editor.GetEventNumber(handle, &e.number);
    QScheduledEventInfo info;
    editor.GetScheduledEventInfo(handle, &info);
    e.description = info.description.Str();
    e.active = info.activeFlag;
    e.modified = info.modifiedFlag;
    info.GetBackupTypeOverride(&e.backupType, &e.backupTypeSet);
    info.GetUnattendedMode(&e.unattended, &e.unattendedSet);
    // Declared outside the loop because GetNextRelationship is handed the same object that the
    // call before it filled. The trigger loop below works the same way.
    QSessionRelationship relationship;
    for (unsigned long r = editor.GetFirstRelationship(handle, &relationship); r == kOk;
         r = editor.GetNextRelationship(handle, &relationship)) {
      QString text;
      relationship.Get(&text);
      e.relationships.push_back(text.Str());
    }
    QEventTrigger trigger;
    for (unsigned long t = editor.GetFirstTrigger(handle, &trigger); t == kOk;
         t = editor.GetNextTrigger(handle, &trigger)) {
      QString text;
      trigger.Get(&text);
      e.triggers.push_back(text.Str());
    }
    events.push_back(e);
  }
  return events;
}

// Builds an event with its lists and returns its handle. The results of Set are ignored on
// purpose: tests pass invalid texts too, and the editor is expected to accept such parts with kOk
// and hold them until a Save leaves them out.
void* AddEvent(QScheduleEditor* editor, char const* description,
               std::vector<char const*> const& relationships,
               std::vector<char const*> const& triggers) {
  QScheduledEventInfo info;
  info.description = description;
  void* handle = nullptr;
  EXPECT_EQ(editor->CreateEvent(&handle, info), kOk);
  for (char const* text : relationships) {
    QSessionRelationship relationship;
    relationship.Set(text);
    EXPECT_EQ(editor->CreateRelationship(handle, &relationship), kOk);
  }
  for (char const* text : triggers) {
    QEventTrigger trigger;
    trigger.Set(text);
    EXPECT_EQ(editor->CreateTrigger(handle, &trigger), kOk);
  }
  return handle;
}

// Gives the flags in the editor's event order, so position i belongs to the i-th event still held,
// not to event number i.
std::vector<int> ModifiedFlags(QScheduleEditor& editor) {
  std::vector<int> flags;
  for (EventView const& e : View(editor)) flags.push_back(e.modified);
  return flags;
}

// Every call after GetContext passes the one context it gave.
void ExpectOneContext(RecordingProfile const& store) {
  std::set<unsigned long> contexts;
  for (auto const& record : store.records()) {
    if (record.op != "GetContext" && record.op != "Flush") contexts.insert(record.context);
  }
  EXPECT_EQ(contexts.size(), 1u);
}

TEST(SchedulePersistence, EmptyStoreGivesAnEmptySchedule) {
  RecordingProfile store;
  QScheduleEditor editor;
  EXPECT_EQ(editor.Load(&store), 1);
  EXPECT_TRUE(View(editor).empty());
  // An empty store ends the load at GetFirstSection, which finds nothing; that still counts as a
  // successful load.
  EXPECT_EQ(store.calls(), (Lines{"GetContext()", R"(GetFirstSection("Schedule"))"}));
  store.Clear();
  EXPECT_EQ(editor.Save(), 1);
  // Saving an empty schedule still deletes the stored section. Otherwise events removed from the
  // editor would survive in the store when no event is left to write.
  EXPECT_EQ(store.calls(),
            (Lines{"GetContext()", R"(LockSection("Schedule"))", R"(DeleteSection("Schedule"))",
                   R"(UnlockSection("Schedule"))", "Flush()"}));
}

TEST(SchedulePersistence, SavesOneEventInTheStoredLayout) {
  RecordingProfile store;
  QScheduleEditor editor;
  editor.Load(&store);
  AddEvent(&editor, "Weekly", {"A"}, {"DAILY 10:00"});
  store.Clear();
  EXPECT_EQ(editor.Save(), 1);
  // The order matters: the lock comes before the delete, and the flush follows the unlock. An
  // override that is not set is written as DeleteKey. The raw strings hold a backslash and a t,
  // because the recorder prints the tab in a section name in that escaped form.
  EXPECT_EQ(store.calls(), (Lines{
                               "GetContext()",
                               R"(LockSection("Schedule"))",
                               R"(DeleteSection("Schedule"))",
                               R"(PutLong("Schedule\t1", "Active", 1, 10))",
                               R"(DeleteKey("Schedule\t1", "Backup Type"))",
                               R"(DeleteKey("Schedule\t1", "Unattended Operation"))",
                               R"(PutString("Schedule\t1", "Description", "Weekly"))",
                               R"(PutFirstListValue("Schedule\t1\tRelationships", "A"))",
                               R"(PutFirstListValue("Schedule\t1\tWhen", "DAILY 10:00"))",
                               R"(UnlockSection("Schedule"))",
                               "Flush()",
                           }));
  ExpectOneContext(store);
}

// The table the library gives out for hosts that show a profile (kjobs
// dump) names the keys Save writes or clears in an event's own section.
TEST(SchedulePersistence, TheLibrarysKeyTableIsTheKeysOfAnEventsSection) {
  // Without overrides the two keys reach the store through DeleteKey, with them through PutLong.
  // Both kinds of call carry the key's name, so the same table must match in both rounds.
  for (bool const overrides : {false, true}) {
    RecordingProfile store;
    QScheduleEditor editor;
    editor.Load(&store);
    QScheduledEventInfo info;
    info.description = "Weekly";
    if (overrides) {
      info.SetBackupTypeOverride(2);
      info.SetUnattendedMode(1);
    }
    void* event = nullptr;
    ASSERT_EQ(editor.CreateEvent(&event, info), kOk);
    QEventTrigger trigger;
    trigger.Set("DAILY 10:00");
    ASSERT_EQ(editor.CreateTrigger(event, &trigger), kOk);
    store.Clear();
    ASSERT_EQ(editor.Save(), 1);
    Lines keys;
    for (RecordingProfile::Record const& r : store.records()) {
      // An ordinary string this time, with a real tab, since records hold the raw section name.
      // The filter drops calls on the whole schedule and on the event's When list, which lie in
      // other sections.
      if (r.section == "Schedule\t1" && !r.key.empty()) keys.push_back(r.key);
    }
    Lines table;
    for (kjobs::StoredKey const& key : kjobs::EventKeys()) table.push_back(key.name);
    // Compares the order as well as the names: the table has to list the keys in the sequence in
    // which Save touches them.
    EXPECT_EQ(table, keys) << (overrides ? "with overrides" : "without");
  }
}

TEST(SchedulePersistence, SavesAndLoadsAFullSchedule) {
  RecordingProfile store;
  QScheduleEditor editor;
  editor.Load(&store);
  // Triggers set from text are expected back just as written, so the lower case of "weekly 10:00
  // mon fri" must survive the save.
  AddEvent(&editor, "Nightly", {"Full <1-2> Incremental", "Second"},
           {"DAILY 01:30", "weekly 10:00 mon fri", "MONTHLY 22:00 LAST SUN"});
  // Gets number 2 and is removed before the save. The events after it keep their numbers, so the
  // stored sections run 1, 3, 4, 5 with a gap.
  void* removed = AddEvent(&editor, "Removed", {"X"}, {"DAILY 02:00"});
  AddEvent(&editor, "", {}, {"ONCE 08:00 2031-02-03"});
  // Only "Kept" and "DAILY 03:00" are valid here. Each is third in its list, yet must be stored
  // with PutFirstListValue: the choice between first and next depends on what has been written,
  // not on the position in the editor's list.
  AddEvent(&editor, "Invalid parts", {"", " <1-2> B", "Kept"},
           {"YEARLY 10:00", "MONTHLY 10:00 FIRST", "DAILY 03:00"});
  // An override of 0 is set; the mode is set and cleared again.
  QScheduledEventInfo info;
  void* withOverrides = nullptr;
  info.description = "Overrides";
  info.activeFlag = 0;
  // Zero tells a set override from an absent one: the save must write PutLong with 0 and not
  // DeleteKey, so the decision has to rest on the flag and not on the value.
  info.SetBackupTypeOverride(0);
  info.SetUnattendedMode(3);
  // Clearing must take back the 3 set above, which the expected DeleteKey for "Unattended
  // Operation" shows.
  info.ClearUnattendedMode();
  ASSERT_EQ(editor.CreateEvent(&withOverrides, info), kOk);
  QEventTrigger trigger;
  // This trigger has no text from the caller, so the editor's own form is stored, with seconds:
  // "MONTHLY 23:00:00 LASTDAY".
  trigger.SetMonthlyLastDay(Time(23, 0));
  editor.CreateTrigger(withOverrides, &trigger);
  ASSERT_EQ(editor.RemoveEvent(removed), kOk);

  store.Clear();
  ASSERT_EQ(editor.Save(), 1);
  // An exact comparison of all calls, so an extra or reordered one fails too. Event 3 has no
  // relationships and must cause no call for that list.
  EXPECT_EQ(store.calls(),
            (Lines{
                "GetContext()",
                R"(LockSection("Schedule"))",
                R"(DeleteSection("Schedule"))",
                R"(PutLong("Schedule\t1", "Active", 1, 10))",
                R"(DeleteKey("Schedule\t1", "Backup Type"))",
                R"(DeleteKey("Schedule\t1", "Unattended Operation"))",
                R"(PutString("Schedule\t1", "Description", "Nightly"))",
                R"(PutFirstListValue("Schedule\t1\tRelationships", "Full <1-2> Incremental"))",
                R"(PutNextListValue("Schedule\t1\tRelationships", "Second"))",
                R"(PutFirstListValue("Schedule\t1\tWhen", "DAILY 01:30"))",
                R"(PutNextListValue("Schedule\t1\tWhen", "weekly 10:00 mon fri"))",
                R"(PutNextListValue("Schedule\t1\tWhen", "MONTHLY 22:00 LAST SUN"))",
                R"(PutLong("Schedule\t3", "Active", 1, 10))",
                R"(DeleteKey("Schedule\t3", "Backup Type"))",
                R"(DeleteKey("Schedule\t3", "Unattended Operation"))",
                R"(PutString("Schedule\t3", "Description", ""))",
                R"(PutFirstListValue("Schedule\t3\tWhen", "ONCE 08:00 2031-02-03"))",
                R"(PutLong("Schedule\t4", "Active", 1, 10))",
                R"(DeleteKey("Schedule\t4", "Backup Type"))",
                R"(DeleteKey("Schedule\t4", "Unattended Operation"))",
                R"(PutString("Schedule\t4", "Description", "Invalid parts"))",
                R"(PutFirstListValue("Schedule\t4\tRelationships", "Kept"))",
                R"(PutFirstListValue("Schedule\t4\tWhen", "DAILY 03:00"))",
                R"(PutLong("Schedule\t5", "Active", 0, 10))",
                R"(PutLong("Schedule\t5", "Backup Type", 0, 10))",
                R"(DeleteKey("Schedule\t5", "Unattended Operation"))",
                R"(PutString("Schedule\t5", "Description", "Overrides"))",
                R"(PutFirstListValue("Schedule\t5\tWhen", "MONTHLY 23:00:00 LASTDAY"))",
                R"(UnlockSection("Schedule"))",
                "Flush()",
            }));
  ExpectOneContext(store);
  // Taken after the save, when the modified flags are 0 but the invalid parts are still in the
  // editor: saving skips them without removing them from memory.
  std::vector<EventView> const saved = View(editor);
  for (EventView const& e : saved) EXPECT_EQ(e.modified, 0);

  // What was saved loads back, without what was invalid.
  QScheduleEditor loaded;
  store.Clear();
  EXPECT_EQ(loaded.Load(&store), 1);
  // Turns the view of the saving editor into what a load should give. For event 4 the
  // relationships "", "", "Kept" shrink to "Kept" alone, and its triggers shrink likewise; events
  // and numbers stay as they are.
  std::vector<EventView> expected = saved;
  for (EventView& e : expected) {
    for (auto* texts : {&e.relationships, &e.triggers}) {
      texts->erase(std::remove(texts->begin(), texts->end(), std::string()), texts->end());
    }
  }
  EXPECT_EQ(View(loaded), expected);
  ExpectOneContext(store);
  // The load reads the keys of each event, then its two lists.
  Lines const calls = store.calls();
  // Guards the next line: with fewer than 14 calls, begin() + 14 would point past the end of the
  // vector.
  ASSERT_GE(calls.size(), 14u);
  Lines const firstEvent(calls.begin(), calls.begin() + 14);
  // A list of n values takes n + 1 reads, the last of which finds the end: three calls for the two
  // relationships and four for the three triggers. With the context, the first section, four keys
  // and the step to the next section that makes 14.
  EXPECT_EQ(firstEvent, (Lines{
                            "GetContext()",
                            R"(GetFirstSection("Schedule"))",
                            R"(GetLong("Schedule\t1", "Active", 10))",
                            R"(GetLong("Schedule\t1", "Backup Type", 10))",
                            R"(GetLong("Schedule\t1", "Unattended Operation", 10))",
                            R"(GetString("Schedule\t1", "Description"))",
                            R"(GetFirstListValue("Schedule\t1\tRelationships"))",
                            "GetNextListValue()",
                            "GetNextListValue()",
                            R"(GetFirstListValue("Schedule\t1\tWhen"))",
                            "GetNextListValue()",
                            "GetNextListValue()",
                            "GetNextListValue()",
                            "GetNextSection()",
                        }));
  // The first of the four events comes from GetFirstSection. Three further calls find events 3, 4
  // and 5, and the fourth finds the end.
  EXPECT_EQ(store.calls("GetNextSection").size(), 4u);
  // New events continue above the highest loaded number.
  void* handle = nullptr;
  loaded.CreateEvent(&handle, QScheduledEventInfo());
  unsigned long number = 0;
  loaded.GetEventNumber(handle, &number);
  // The highest loaded number is 5, so the new event gets 6. The free number 2 is not used again.
  EXPECT_EQ(number, 6u);
}

TEST(SchedulePersistence, LoadsWhatAnotherWriterLeft) {
  RecordingProfile store;
  StoreWriter writer(store.inner());
  // Event 7 is written before event 2 so that the order in the store differs from the order of the
  // numbers.
  writer.Long("Schedule\t7", "Active", 0);
  writer.String("Schedule\t7", "Description", "Seven");
  writer.Long("Schedule\t7", "Unattended Operation", 2);
  // Only "daily 10:00" is a valid trigger here. The others must vanish during the load, without
  // ending the list at the first bad text.
  writer.List("Schedule\t7\tWhen", {"YEARLY 10:00", "daily 10:00", "", "MONTHLY 10:00 0"});
  // Invalid relationships fare differently from invalid triggers: the empty one stays in the
  // loaded event and shows as "" in the view below.
  writer.List("Schedule\t7\tRelationships", {"", "A <2-3> B"});
  // With no Active key the event counts as active, and with neither override key both overrides
  // are unset.
  writer.String("Schedule\t2", "Description", "Two, no Active key");

  QScheduleEditor editor;
  ASSERT_EQ(editor.Load(&store), 1);
  std::vector<EventView> const events = View(editor);
  ASSERT_EQ(events.size(), 2u);
  // The store gives the sections in the order they were made.
  EXPECT_EQ(events[0],
            (EventView{7, "Seven", 0, 0, 0, 0, 1, 2, {"", "A <2-3> B"}, {"daily 10:00"}}));
  EXPECT_EQ(events[1], (EventView{2, "Two, no Active key", 1, 0, 0, 0, 0, 0, {}, {}}));

  void* handle = nullptr;
  editor.CreateEvent(&handle, QScheduledEventInfo());
  unsigned long number = 0;
  editor.GetEventNumber(handle, &number);
  // One above the highest number, 7, and not one above the last event loaded, which is 2 and would
  // give 3.
  EXPECT_EQ(number, 8u);

  // The dropped trigger and the invalid relationship are not stored again.
  store.Clear();
  ASSERT_EQ(editor.Save(), 1);
  // The invalid relationship stood first, so "A <2-3> B" moves up and is written as the first
  // value. With one valid entry left in each list, no next-value call may follow.
  EXPECT_EQ(store.calls("PutFirstListValue"),
            (Lines{R"(PutFirstListValue("Schedule\t7\tRelationships", "A <2-3> B"))",
                   R"(PutFirstListValue("Schedule\t7\tWhen", "daily 10:00"))"}));
  EXPECT_TRUE(store.calls("PutNextListValue").empty());
}

TEST(SchedulePersistence, LoadingDiscardsTheOldScheduleAndItsHandles) {
  RecordingProfile store;
  QScheduleEditor editor;
  editor.Load(&store);
  void* old = AddEvent(&editor, "Old", {"A"}, {"DAILY 10:00"});
  QEventTrigger trigger;
  // Fetched before the reload so that the trigger carries the link the editor gave it in the old
  // schedule.
  ASSERT_EQ(editor.GetFirstTrigger(old, &trigger), kOk);
  ASSERT_EQ(editor.Load(&store), 1);  // nothing was saved
  EXPECT_TRUE(View(editor).empty());
  QScheduledEventInfo info;
  // The old handle must be refused by lookup, not followed, because its event went with the
  // reload. It is tried while the editor holds no event at all.
  EXPECT_EQ(editor.GetScheduledEventInfo(old, &info), QScheduleEditor::kNoSuchElement);
  void* handle = AddEvent(&editor, "New", {}, {});
  // The new event has no triggers, so a link left over from the old schedule must match nothing.
  EXPECT_EQ(editor.ModifyTrigger(handle, trigger), QScheduleEditor::kNotInList);
}

TEST(SchedulePersistence, LoadingAgainGivesWhatAFreshEditorLoads) {
  // The second load fills the objects of the first one again: nothing of
  // the first schedule may show through.
  RecordingProfile store;
  StoreWriter writer(store.inner());
  // The first schedule sets all the optional fields to values that differ from the defaults, so
  // that anything left behind would be visible after the second load.
  writer.Long("Schedule\t1", "Active", 0);
  writer.Long("Schedule\t1", "Backup Type", 4);
  writer.Long("Schedule\t1", "Unattended Operation", 2);
  writer.String("Schedule\t1", "Description", "A first description, long enough for the heap");
  writer.List("Schedule\t1\tWhen", {"daily 10:00", "MONTHLY 10:00 0 31"});
  writer.List("Schedule\t1\tRelationships", {"First share <2-3> Second share", "A <4-5> B"});
  writer.String("Schedule\t2", "Description", "Second");
  writer.List("Schedule\t2\tWhen", {"weekly 11:00 1"});
  QScheduleEditor editor;
  ASSERT_EQ(editor.Load(&store), 1);
  ASSERT_EQ(View(editor).size(), 2u);

  unsigned long context = 0;
  store.inner().GetContext(&context);
  // Deleting "Schedule" takes the sections of the events and their lists along. It goes to the
  // inner store directly, as a change made behind the editor's back.
  ASSERT_EQ(store.inner().DeleteSection("Schedule", context), kProfileOk);
  // Event 5 leaves out Active and both overrides, so the 0, 4 and 2 of the earlier event 1 must
  // not remain. The second schedule also has three events instead of two, with lists both shorter
  // and longer than before.
  writer.String("Schedule\t5", "Description", "");
  writer.List("Schedule\t5\tWhen", {"YEARLY 10:00", "daily 12:30"});
  writer.List("Schedule\t5\tRelationships", {"Plain"});
  writer.Long("Schedule\t6", "Backup Type", 1);
  writer.List("Schedule\t6\tRelationships", {"", "C <6-7> D", "E"});
  writer.List("Schedule\t6\tWhen", {"daily 09:00", "daily 09:30", "daily 10:00"});
  writer.String("Schedule\t9", "Description", "Third");
  ASSERT_EQ(editor.Load(&store), 1);

  QScheduleEditor fresh;
  ASSERT_EQ(fresh.Load(&store), 1);
  std::vector<EventView> const events = View(editor);
  EXPECT_EQ(events, View(fresh));
  ASSERT_EQ(events.size(), 3u);
  // Active is back at its default of 1, the description is empty, and the invalid "YEARLY 10:00"
  // has been dropped.
  EXPECT_EQ(events[0], (EventView{5, "", 1, 0, 0, 0, 0, 0, {"Plain"}, {"daily 12:30"}}));
  // Every field of each event, set or not, is the fresh editor's.
  void* mine = nullptr;
  void* theirs = nullptr;
  ASSERT_EQ(editor.GetFirstEvent(&mine), kOk);
  ASSERT_EQ(fresh.GetFirstEvent(&theirs), kOk);
  // View skips the value of an unset override, so equal views could still hide an old one. This
  // loop walks both editors in step and compares the raw results of the getters.
  do {
    QScheduledEventInfo a;
    QScheduledEventInfo b;
    ASSERT_EQ(editor.GetScheduledEventInfo(mine, &a), kOk);
    ASSERT_EQ(fresh.GetScheduledEventInfo(theirs, &b), kOk);
    // If a getter leaves an unset value alone, both sides stay at -1 and match; if it writes one,
    // both must write the same. A leftover 4 on one side would show here.
    long typeA = -1, typeB = -1;
    int setA = -1, setB = -1;
    a.GetBackupTypeOverride(&typeA, &setA);
    b.GetBackupTypeOverride(&typeB, &setB);
    EXPECT_EQ(typeA, typeB);
    EXPECT_EQ(setA, setB);
    int modeA = -1, modeB = -1;
    a.GetUnattendedMode(&modeA, &setA);
    b.GetUnattendedMode(&modeB, &setB);
    EXPECT_EQ(modeA, modeB);
    EXPECT_EQ(setA, setB);
    QSessionRelationship ra;
    QSessionRelationship rb;
    unsigned long statusA = editor.GetFirstRelationship(mine, &ra);
    unsigned long statusB = fresh.GetFirstRelationship(theirs, &rb);
    while (statusA == kOk && statusB == kOk) {
      QString firstA, secondA, firstB, secondB;
      unsigned long numberA = 0, numberB = 0, otherA = 0, otherB = 0;
      // Compares a relationship part by part, return value included. "Plain" has no numbers, so
      // the 2 and 3 of "First share <2-3> Second share" must not come through from an object
      // filled before.
      EXPECT_EQ(ra.Get(&firstA, &numberA, &secondA, &otherA),
                rb.Get(&firstB, &numberB, &secondB, &otherB));
      EXPECT_EQ(firstA.Str(), firstB.Str());
      EXPECT_EQ(numberA, numberB);
      EXPECT_EQ(secondA.Str(), secondB.Str());
      EXPECT_EQ(otherA, otherB);
      statusA = editor.GetNextRelationship(mine, &ra);
      statusB = fresh.GetNextRelationship(theirs, &rb);
    }
    // The loop stops when either list ends. Equal statuses then show that both ended together and
    // neither editor has a relationship more.
    EXPECT_EQ(statusA, statusB);
  } while (editor.GetNextEvent(&mine) == kOk && fresh.GetNextEvent(&theirs) == kOk);
}

TEST(SchedulePersistence, RemovedEventsLeaveTheStoreWithTheirLists) {
  RecordingProfile store;
  QScheduleEditor editor;
  editor.Load(&store);
  void* gone = AddEvent(&editor, "Gone", {"A"}, {"DAILY 10:00"});
  AddEvent(&editor, "Stays", {}, {"DAILY 11:00"});
  // The first save puts both events into the store. RemoveEvent changes the editor alone, so the
  // second save has to take event 1 out of the store.
  ASSERT_EQ(editor.Save(), 1);
  ASSERT_EQ(editor.RemoveEvent(gone), kOk);
  ASSERT_EQ(editor.Save(), 1);

  StoreWriter reader(store.inner());
  EXPECT_EQ(reader.Exists("Schedule\t1"), 0);
  EXPECT_EQ(reader.Exists("Schedule\t1\tWhen"), 0);
  EXPECT_EQ(reader.Exists("Schedule\t1\tRelationships"), 0);
  QScheduleEditor loaded;
  loaded.Load(&store);
  // "Stays" was not modified since the first save, yet the second one deletes the section and must
  // write it again. Save may therefore not skip events whose modified flag is 0.
  std::vector<EventView> const events = View(loaded);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].number, 2u);
  EXPECT_EQ(events[0].description, "Stays");
}

TEST(SchedulePersistence, LoadAndSaveClearTheModifiedFlagsAndEditsSetThem) {
  RecordingProfile store;
  {
    QScheduleEditor writer;
    writer.Load(&store);
    // One event for each of the six kinds of edit below, and a seventh that nobody touches.
    for (int i = 0; i < 7; ++i) AddEvent(&writer, "event", {"A"}, {"DAILY 10:00"});
    ASSERT_EQ(writer.Save(), 1);
  }
  QScheduleEditor editor;
  editor.Load(&store);
  EXPECT_EQ(ModifiedFlags(editor), (std::vector<int>(7, 0)));

  std::vector<void*> handles;
  void* handle = nullptr;
  for (unsigned long s = editor.GetFirstEvent(&handle); s == kOk;
       s = editor.GetNextEvent(&handle)) {
    handles.push_back(handle);
  }
  QEventTrigger trigger;
  QSessionRelationship relationship;
  // Fetching first gives the object its link to the stored entry, by which RemoveTrigger and
  // ModifyTrigger find it. The object can then be set to a new value and keeps that link, as the
  // edit of handles[2] shows.
  editor.GetFirstTrigger(handles[0], &trigger);
  EXPECT_EQ(editor.CreateTrigger(handles[0], &trigger), kOk);
  editor.GetFirstTrigger(handles[1], &trigger);
  EXPECT_EQ(editor.RemoveTrigger(handles[1], trigger), kOk);
  editor.GetFirstTrigger(handles[2], &trigger);
  trigger.SetDaily(Time(11, 0));
  EXPECT_EQ(editor.ModifyTrigger(handles[2], trigger), kOk);
  editor.GetFirstRelationship(handles[3], &relationship);
  EXPECT_EQ(editor.CreateRelationship(handles[3], &relationship), kOk);
  editor.GetFirstRelationship(handles[4], &relationship);
  EXPECT_EQ(editor.RemoveRelationship(handles[4], relationship), kOk);
  editor.GetFirstRelationship(handles[5], &relationship);
  relationship.Set("B");
  EXPECT_EQ(editor.ModifyRelationship(handles[5], relationship), kOk);
  // Creating and removing set the flag. The two Modify calls, on the events at positions 2 and 5,
  // return kOk but are expected to leave it at 0, as for the untouched event at position 6.
  EXPECT_EQ(ModifiedFlags(editor), (std::vector<int>{1, 1, 0, 1, 1, 0, 0}));

  ASSERT_EQ(editor.Save(), 1);
  EXPECT_EQ(ModifiedFlags(editor), (std::vector<int>(7, 0)));
}

TEST(SchedulePersistence, RefusedLockWritesNothing) {
  RecordingProfile store;
  QScheduleEditor editor;
  editor.Load(&store);
  AddEvent(&editor, "Stored", {}, {"DAILY 10:00"});
  ASSERT_EQ(editor.Save(), 1);
  AddEvent(&editor, "Unsaved", {}, {"DAILY 11:00"});

  // Another writer holds the lock of the schedule.
  unsigned long other = 0;
  store.inner().GetContext(&other);
  // The lock belongs to a context other than the one the editor's Save will ask for, so the editor
  // meets a lock it does not own.
  ASSERT_EQ(store.inner().LockSection("Schedule", other), kProfileOk);
  store.Clear();
  EXPECT_EQ(editor.Save(), 0);
  // The save must stop at the refused lock: no delete, since that would lose the stored schedule,
  // and no unlock, since the lock is not its own.
  EXPECT_EQ(store.calls(), (Lines{"GetContext()", R"(LockSection("Schedule"))"}));
  EXPECT_EQ(ModifiedFlags(editor), (std::vector<int>{0, 1}));
  // Load takes no lock, so it can read while the other context still holds one. Finding "Stored"
  // alone shows that nothing was deleted or added.
  QScheduleEditor loaded;
  loaded.Load(&store);
  std::vector<EventView> const events = View(loaded);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].description, "Stored");
}

TEST(SchedulePersistence, FailedCommitIsNoSave) {
  RecordingProfile store;
  QScheduleEditor editor;
  editor.Load(&store);
  AddEvent(&editor, "First", {}, {"DAILY 10:00"});
  ASSERT_EQ(editor.Save(), 1);
  AddEvent(&editor, "Second", {}, {"DAILY 11:00"});
  // The fault strikes once: the first save fails at its Flush and the second goes through.
  store.AddFault({"Flush", kProfileIoError, 1});
  EXPECT_EQ(editor.Save(), 0);
  // The flags may be cleared only after the flush has succeeded. Cleared any earlier, "Second"
  // would look saved although the commit failed.
  EXPECT_EQ(ModifiedFlags(editor), (std::vector<int>{0, 1}));
  EXPECT_EQ(editor.Save(), 1);
  EXPECT_EQ(ModifiedFlags(editor), (std::vector<int>{0, 0}));
}

// A failed write of either list ends that list of that event only: the
// other list, and the lists of the next event, are still written.
TEST(SchedulePersistence, FailedListWriteEndsOnlyThatList) {
  struct Case {
    char const* list;  // the list whose first next-value write fails
    Lines written;     // every PutNextListValue tried
  };
  Case const cases[] = {
      {"Schedule\t1\tWhen",
       {R"(PutNextListValue("Schedule\t1\tRelationships", "B"))",
        R"(PutNextListValue("Schedule\t1\tRelationships", "C"))",
        R"(PutNextListValue("Schedule\t1\tWhen", "DAILY 02:00"))",
        R"(PutNextListValue("Schedule\t2\tRelationships", "E"))",
        R"(PutNextListValue("Schedule\t2\tWhen", "DAILY 05:00"))"}},
      {"Schedule\t1\tRelationships",
       {R"(PutNextListValue("Schedule\t1\tRelationships", "B"))",
        R"(PutNextListValue("Schedule\t1\tWhen", "DAILY 02:00"))",
        R"(PutNextListValue("Schedule\t1\tWhen", "DAILY 03:00"))",
        R"(PutNextListValue("Schedule\t2\tRelationships", "E"))",
        R"(PutNextListValue("Schedule\t2\tWhen", "DAILY 05:00"))"}},
  };
  // In the first case "DAILY 02:00" fails, so "DAILY 03:00" is never tried, while event 2 is
  // written in full. In the second case "B" fails and "C" is skipped, but both remaining triggers
  // of event 1 follow. The failed call itself is recorded, so it appears in the expected lines.
  for (Case const& c : cases) {
    SCOPED_TRACE(c.list);
    RecordingProfile store;
    QScheduleEditor editor;
    editor.Load(&store);
    AddEvent(&editor, "One", {"A", "B", "C"}, {"DAILY 01:00", "DAILY 02:00", "DAILY 03:00"});
    AddEvent(&editor, "Two", {"D", "E"}, {"DAILY 04:00", "DAILY 05:00"});
    store.AddFault({"PutNextListValue", kProfileFull, 1, c.list});
    // Clears the recorded calls but leaves the fault in place for the save that follows.
    store.Clear();
    // A failed list value does not make the save fail, unlike a refused lock or a failed flush:
    // the result is 1 and the flags are cleared.
    EXPECT_EQ(editor.Save(), 1);
    EXPECT_EQ(store.calls("PutNextListValue"), c.written);
    // Two events with two lists each make four first values; the fault does not touch them.
    EXPECT_EQ(store.calls("PutFirstListValue").size(), 4u);
    EXPECT_EQ(ModifiedFlags(editor), (std::vector<int>{0, 0}));
  }
}

TEST(SchedulePersistence, WithoutALoadThereIsNoStoreToWrite) {
  QScheduleEditor editor;
  // An editor can be filled before any load; what it lacks is a store to save to, so Save returns
  // 0 and the event stays modified.
  AddEvent(&editor, "Before any load", {}, {"DAILY 10:00"});
  EXPECT_EQ(editor.Save(), 0);
  EXPECT_EQ(ModifiedFlags(editor), (std::vector<int>{1}));
  // Loading from null succeeds, discards the event held so far and leaves the editor without a
  // store, so the next Save fails again.
  EXPECT_EQ(editor.Load(nullptr), 1);
  EXPECT_TRUE(View(editor).empty());
  EXPECT_EQ(editor.Save(), 0);
}

}  // namespace
