// The schedule editor when memory runs out: every operation that makes or
// copies an object returns kNoMemory (Load and Save 0) instead of throwing
// through the exported API, and leaves the schedule as it was.
//
// This program has the global operator new of failing_new.h: once armed,
// every allocation from the n-th on fails. Each test runs an operation with n = 0,
// 1, 2, ... until it has memory enough to succeed, so that every point at
// which it allocates is made to fail once. Armed once, only the n-th fails
// (memory short for a moment): the Save over an SQLite profile runs so.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "schedule/schedule_editor.h"
#include "stores/memory_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/support/failing_new/failing_new.h"

using kjobs::test::Arm;
using kjobs::test::ArmOnce;
using kjobs::test::Disarm;

namespace {

constexpr unsigned long kOk = QScheduleEditor::kOk;
constexpr unsigned long kNoMemory = QScheduleEditor::kNoMemory;

// Texts too long to sit inside a string object, so that copying them needs
// memory.
std::string const kLongDescription(200, 'd');
std::string const kLongRelationship = "A session with a name far too long to be kept inline";
std::string const kTrigger = "WEEKLY 22:00:00 MON TUE WED THU FRI";

// Runs operation with ever more memory until it succeeds. Before each run
// prepare makes a fresh editor; after each failed run check sees what it left.
template <typename Prepare, typename Operation, typename Check>
void UntilEnoughMemory(Prepare prepare, Operation operation, Check check) {
  for (long n = 0; n < 10000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    auto state = prepare();
    bool threw = false;
    unsigned long status = 0;
    Arm(n);
    try {
      status = operation(*state);
    } catch (...) {
      threw = true;
    }
    Disarm();
    ASSERT_FALSE(threw);
    if (check(*state, status)) {
      EXPECT_GT(n, 0) << "the operation needed no memory: nothing was made to fail";
      return;
    }
  }
  ADD_FAILURE() << "never succeeded";
}

// An editor on a memory store holding one event with a trigger and a
// relationship, all with long texts.
struct Loaded {
  QMemoryProfile profile;
  QScheduleEditor editor;
  void* event = nullptr;

  Loaded() {
    editor.Load(&profile);
    QScheduledEventInfo info;
    info.description = kLongDescription.c_str();
    editor.CreateEvent(&event, info);
    QEventTrigger trigger;
    trigger.Set(kTrigger.c_str());
    editor.CreateTrigger(event, &trigger);
    QSessionRelationship relationship;
    relationship.Set(kLongRelationship.c_str());
    editor.CreateRelationship(event, &relationship);
    ClearModified();
  }
  void ClearModified() { editor.Save(); }
  int Events() {
    int count = 0;
    void* handle = nullptr;
    for (unsigned long s = editor.GetFirstEvent(&handle); s == kOk;
         s = editor.GetNextEvent(&handle)) {
      ++count;
    }
    return count;
  }
  int Triggers() {
    int count = 0;
    QEventTrigger trigger;
    for (unsigned long s = editor.GetFirstTrigger(event, &trigger); s == kOk;
         s = editor.GetNextTrigger(event, &trigger)) {
      ++count;
    }
    return count;
  }
  int Relationships() {
    int count = 0;
    QSessionRelationship relationship;
    for (unsigned long s = editor.GetFirstRelationship(event, &relationship); s == kOk;
         s = editor.GetNextRelationship(event, &relationship)) {
      ++count;
    }
    return count;
  }
  int Modified() {
    QScheduledEventInfo info;
    editor.GetScheduledEventInfo(event, &info);
    return info.modifiedFlag;
  }
};

auto MakeLoaded = [] { return std::make_unique<Loaded>(); };

TEST(ScheduleMemory, CreatingAnObjectWithoutMemoryAddsNothing) {
  // The host's objects are made before memory runs out: only the editor's
  // part of each call may fail.
  struct HostObjects {
    std::unique_ptr<Loaded> loaded = std::make_unique<Loaded>();
    QScheduledEventInfo info;
    QEventTrigger trigger;
    QSessionRelationship relationship;
    void* handle = nullptr;
    HostObjects() {
      info.description = kLongDescription.c_str();
      trigger.Set(kTrigger.c_str());
      relationship.Set(kLongRelationship.c_str());
    }
  };
  auto make = [] { return std::make_unique<HostObjects>(); };

  UntilEnoughMemory(
      make,
      [](HostObjects& h) { return h.loaded->editor.CreateEvent(&h.handle, h.info); },
      [](HostObjects& h, unsigned long status) {
        if (status == kOk) return h.loaded->Events() == 2;
        EXPECT_EQ(status, kNoMemory);
        EXPECT_EQ(h.handle, nullptr);
        EXPECT_EQ(h.loaded->Events(), 1);
        return false;
      });

  UntilEnoughMemory(
      make,
      [](HostObjects& h) { return h.loaded->editor.CreateTrigger(h.loaded->event, &h.trigger); },
      [](HostObjects& h, unsigned long status) {
        if (status == kOk) return h.loaded->Triggers() == 2 && h.loaded->Modified() == 1;
        EXPECT_EQ(status, kNoMemory);
        EXPECT_EQ(h.trigger.GetEditorLink(), QEventTrigger::kNoEditorLink);
        EXPECT_EQ(h.loaded->Triggers(), 1);
        EXPECT_EQ(h.loaded->Modified(), 0);
        return false;
      });

  UntilEnoughMemory(
      make,
      [](HostObjects& h) {
        return h.loaded->editor.CreateRelationship(h.loaded->event, &h.relationship);
      },
      [](HostObjects& h, unsigned long status) {
        if (status == kOk) return h.loaded->Relationships() == 2;
        EXPECT_EQ(status, kNoMemory);
        EXPECT_EQ(h.relationship.GetEditorLink(), QSessionRelationship::kNoEditorLink);
        EXPECT_EQ(h.loaded->Relationships(), 1);
        return false;
      });
}

TEST(ScheduleMemory, CopiesToTheHostReportWhatTheyCannotGet) {
  struct Copies {
    std::unique_ptr<Loaded> loaded = std::make_unique<Loaded>();
    QScheduledEventInfo info;
    QEventTrigger trigger;
  };
  auto make = [] { return std::make_unique<Copies>(); };
  UntilEnoughMemory(
      make, [](Copies& c) { return c.loaded->editor.GetScheduledEventInfo(c.loaded->event, &c.info); },
      [](Copies& c, unsigned long status) {
        if (status == kOk) return c.info.description == kLongDescription.c_str() ? true : false;
        EXPECT_EQ(status, kNoMemory);
        return false;
      });
  UntilEnoughMemory(
      make, [](Copies& c) { return c.loaded->editor.GetFirstTrigger(c.loaded->event, &c.trigger); },
      [](Copies& c, unsigned long status) {
        if (status == kOk) {
          QString text;
          c.trigger.Get(&text);
          return text == kTrigger.c_str() ? true : false;
        }
        EXPECT_EQ(status, kNoMemory);
        EXPECT_EQ(c.loaded->Triggers(), 1);
        return false;
      });
}

// A Load that runs out of memory leaves no half schedule that a Save would
// store over the whole one; a Save that runs out is no save.
TEST(ScheduleMemory, LoadAndSaveWithoutMemoryReportIt) {
  UntilEnoughMemory(
      MakeLoaded, [](Loaded& l) { return static_cast<unsigned long>(l.editor.Load(&l.profile)); },
      [](Loaded& l, unsigned long loaded) {
        if (loaded == 0) {
          EXPECT_EQ(l.Events(), 0);
          return false;
        }
        EXPECT_EQ(loaded, 1u);
        return l.Events() == 1;
      });
  UntilEnoughMemory(
      [] {
        auto l = std::make_unique<Loaded>();
        QEventTrigger trigger;
        trigger.Set("DAILY 10:00");
        l->editor.CreateTrigger(l->event, &trigger);  // modified again
        return l;
      },
      [](Loaded& l) { return static_cast<unsigned long>(l.editor.Save()); },
      [](Loaded& l, unsigned long saved) {
        if (saved == 0) {
          EXPECT_EQ(l.Modified(), 1);
          return false;
        }
        return l.Modified() == 0;
      });

  // An editor made without memory for its table refuses to hold anything
  // until a Load with memory enough makes one.
  QScheduledEventInfo const info;
  Arm(0);
  QScheduleEditor bare;
  Disarm();
  void* handle = nullptr;
  EXPECT_EQ(bare.CreateEvent(&handle, info), kNoMemory);
  EXPECT_EQ(bare.GetFirstEvent(&handle), QScheduleEditor::kNoSuchElement);
  QMemoryProfile profile;
  EXPECT_EQ(bare.Load(&profile), 1);
  EXPECT_EQ(bare.CreateEvent(&handle, info), kOk);
}

// What a schedule holds, event by event: its description, triggers and
// relationships as texts.
std::string Contents(QScheduleEditor& editor) {
  std::string contents;
  void* handle = nullptr;
  for (unsigned long s = editor.GetFirstEvent(&handle); s == kOk;
       s = editor.GetNextEvent(&handle)) {
    QScheduledEventInfo info;
    editor.GetScheduledEventInfo(handle, &info);
    contents += "[" + info.description.Str();
    QEventTrigger trigger;
    QString text;
    for (unsigned long t = editor.GetFirstTrigger(handle, &trigger); t == kOk;
         t = editor.GetNextTrigger(handle, &trigger)) {
      trigger.Get(&text);
      contents += " when " + text.Str();
    }
    QSessionRelationship relationship;
    for (unsigned long r = editor.GetFirstRelationship(handle, &relationship); r == kOk;
         r = editor.GetNextRelationship(handle, &relationship)) {
      relationship.Get(&text);
      contents += " with " + text.Str();
    }
    contents += "]";
  }
  return contents;
}

// Memory that runs short for one allocation while a Save writes to a store
// that batches its writes: what the store keeps, once it has committed what
// was pending (it does as it closes), is the schedule saved before or the
// whole new one, never the part written before the allocation failed.
TEST(ScheduleMemory, ASaveShortOfMemoryOnceLeavesNoHalfScheduleInABatch) {
  char folder[] = "/tmp/kjobs-schedule-memory-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string const path = std::string(folder) + "/profile.db";
  auto remove = [&] {
    for (char const* suffix : {"", "-wal", "-shm", "-lock"}) unlink((path + suffix).c_str());
  };
  auto stored = [&] {
    std::string error;
    std::unique_ptr<QSqliteProfile> store = QSqliteProfile::Open(path, QSqliteOptions(), &error);
    EXPECT_NE(store, nullptr) << error;
    QScheduleEditor editor;
    if (store != nullptr) editor.Load(store.get());
    return Contents(editor);
  };

  std::string before;
  std::string after;
  for (long n = 0; n < 10000; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    remove();
    int saved = 0;
    {
      std::string error;
      std::unique_ptr<QSqliteProfile> store = QSqliteProfile::Open(path, QSqliteOptions(), &error);
      ASSERT_NE(store, nullptr) << error;
      QScheduleEditor editor;
      editor.Load(store.get());
      void* event = nullptr;
      QScheduledEventInfo info;
      info.description = kLongDescription.c_str();
      QEventTrigger trigger;
      trigger.Set(kTrigger.c_str());
      QSessionRelationship relationship;
      relationship.Set(kLongRelationship.c_str());
      for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(editor.CreateEvent(&event, info), kOk);
        ASSERT_EQ(editor.CreateTrigger(event, &trigger), kOk);
        ASSERT_EQ(editor.CreateRelationship(event, &relationship), kOk);
      }
      ASSERT_EQ(editor.Save(), 1);
      before = Contents(editor);
      trigger.Set("DAILY 10:00:00");
      ASSERT_EQ(editor.CreateTrigger(event, &trigger), kOk);
      after = Contents(editor);
      ArmOnce(n);
      saved = editor.Save();
      Disarm();
    }  // the store commits what is pending as it closes
    EXPECT_EQ(stored(), saved != 0 ? after : before);
    if (saved != 0 || ::testing::Test::HasFailure()) break;
  }
  remove();
  rmdir(folder);
  EXPECT_NE(before, after);
}

}  // namespace
