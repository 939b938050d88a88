// The schedule editor's handles and editor links: one of a removed object,
// of a schedule that a Load replaced, or of another editor is refused, even
// when the new schedule's objects lie in the memory of the old ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "schedule/schedule_editor.h"
#include "stores/memory_profile.h"

namespace {

constexpr unsigned long kOk = QScheduleEditor::kOk;
constexpr unsigned long kNotInList = QScheduleEditor::kNotInList;
constexpr unsigned long kNoSuchElement = QScheduleEditor::kNoSuchElement;

// Writes events with the given numbers, one daily trigger and one
// relationship each, as the only schedule of profile.
void StoreEvents(QProfile* profile, std::vector<unsigned long> const& numbers) {
  unsigned long context = 0;
  profile->GetContext(&context);
  profile->DeleteSection("Schedule", context);
  for (unsigned long number : numbers) {
    std::string const section = "Schedule\t" + std::to_string(number);
    std::string const name = "Event " + std::to_string(number);
    profile->PutString(section.c_str(), "Description", name.c_str(), context);
    profile->PutFirstListValue((section + "\tWhen").c_str(), "DAILY 10:00", context);
    profile->PutFirstListValue((section + "\tRelationships").c_str(), "A", context);
  }
}

std::vector<unsigned long> Numbers(QScheduleEditor& editor) {
  std::vector<unsigned long> numbers;
  void* handle = nullptr;
  for (unsigned long s = editor.GetFirstEvent(&handle); s == kOk;
       s = editor.GetNextEvent(&handle)) {
    unsigned long number = 0;
    editor.GetEventNumber(handle, &number);
    numbers.push_back(number);
  }
  return numbers;
}

void* Nth(QScheduleEditor& editor, int n) {
  void* handle = nullptr;
  editor.GetFirstEvent(&handle);
  while (n-- > 0) editor.GetNextEvent(&handle);
  return handle;
}

// The case of a host that keeps a selection across a reload: the second
// event's handle and its trigger and relationship, from before the Load,
// must not name the new schedule's second event or its objects.
TEST(ScheduleHandles, AHandleFromBeforeALoadNamesNothingOfTheNewSchedule) {
  QMemoryProfile profile;
  StoreEvents(&profile, {1, 2});
  QScheduleEditor editor;
  ASSERT_EQ(editor.Load(&profile), 1);
  void* const old = Nth(editor, 1);
  QEventTrigger oldTrigger;
  QSessionRelationship oldRelationship;
  ASSERT_EQ(editor.GetFirstTrigger(old, &oldTrigger), kOk);
  ASSERT_EQ(editor.GetFirstRelationship(old, &oldRelationship), kOk);

  StoreEvents(&profile, {5, 6});
  ASSERT_EQ(editor.Load(&profile), 1);
  void* const sixth = Nth(editor, 1);
  EXPECT_NE(sixth, old);

  unsigned long number = 0;
  EXPECT_EQ(editor.GetEventNumber(old, &number), kNoSuchElement);
  EXPECT_EQ(editor.RemoveEvent(old), kNoSuchElement);
  EXPECT_EQ(editor.CreateTrigger(old, &oldTrigger), kNoSuchElement);
  void* position = old;
  EXPECT_EQ(editor.GetNextEvent(&position), kNotInList);
  // The old links, even passed with the new event's handle.
  EXPECT_EQ(editor.RemoveTrigger(sixth, oldTrigger), kNotInList);
  EXPECT_EQ(editor.ModifyTrigger(sixth, oldTrigger), kNotInList);
  EXPECT_EQ(editor.GetNextTrigger(sixth, &oldTrigger), kNotInList);
  EXPECT_EQ(editor.RemoveRelationship(sixth, oldRelationship), kNotInList);
  EXPECT_EQ(editor.ModifyRelationship(sixth, oldRelationship), kNotInList);
  EXPECT_EQ(Numbers(editor), (std::vector<unsigned long>{5, 6}));
  QEventTrigger kept;
  EXPECT_EQ(editor.GetFirstTrigger(sixth, &kept), kOk);
  EXPECT_EQ(editor.GetFirstRelationship(sixth, &oldRelationship), kOk);

  // Another editor's handles and links name nothing here either.
  QScheduleEditor other;
  ASSERT_EQ(other.Load(&profile), 1);
  void* const foreign = Nth(other, 1);
  QEventTrigger foreignTrigger;
  ASSERT_EQ(other.GetFirstTrigger(foreign, &foreignTrigger), kOk);
  EXPECT_EQ(editor.GetEventNumber(foreign, &number), kNoSuchElement);
  EXPECT_EQ(editor.RemoveTrigger(sixth, foreignTrigger), kNotInList);
  EXPECT_EQ(editor.GetEventNumber(nullptr, &number), kNoSuchElement);
}

// A random run of creates, removes, saves and loads, against a model of
// which handles and links are live. After every step each handle and link
// given out lately is asked: a live one names its own event or trigger, any
// other is refused, whatever object now lives at its old address.
TEST(ScheduleHandles, EveryStaleHandleAndLinkIsRefusedInARandomRun) {
  QMemoryProfile profile;
  QScheduleEditor editor;
  ASSERT_EQ(editor.Load(&profile), 1);

  struct Handle {
    void* value;
    unsigned long number;  // the event's number
    bool live;
  };
  struct Link {
    QEventTrigger copy;    // carries the link
    void* event;           // the handle it was given with
    unsigned long number;  // that event's number
    bool live;
  };
  std::vector<Handle> handles;
  std::vector<Link> links;
  std::mt19937 random(20261224);
  auto pick = [&random](std::size_t size) {
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
  };
  // The live handle of the event with that number, or null.
  auto liveWithNumber = [&](unsigned long number) -> void* {
    for (Handle const& h : handles) {
      if (h.live && h.number == number) return h.value;
    }
    return nullptr;
  };
  // Stale entries are asked for a while, then let go, so that the run stays
  // quadratic only in what is kept.
  auto forgetOldStale = [](auto* entries) {
    constexpr std::size_t kKept = 256;
    std::size_t stale = 0;
    for (std::size_t i = entries->size(); i-- > 0;) {
      if (!(*entries)[i].live && ++stale > kKept) entries->erase(entries->begin() + i);
    }
  };

  for (int step = 0; step < 2000; ++step) {
    int const action = static_cast<int>(pick(100));
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < handles.size(); ++i) {
      if (handles[i].live) live.push_back(i);
    }
    if (action < 30 || live.empty()) {
      QScheduledEventInfo info;
      void* value = nullptr;
      ASSERT_EQ(editor.CreateEvent(&value, info), kOk);
      unsigned long number = 0;
      ASSERT_EQ(editor.GetEventNumber(value, &number), kOk);
      handles.push_back({value, number, true});
    } else if (action < 55) {
      Handle const& event = handles[live[pick(live.size())]];
      Link link{QEventTrigger(), event.value, event.number, true};
      ASSERT_EQ(link.copy.Set(("DAILY " + std::to_string(step % 24) + ":00").c_str()), 1);
      ASSERT_EQ(editor.CreateTrigger(event.value, &link.copy), kOk);
      links.push_back(link);
    } else if (action < 75) {
      Handle& event = handles[live[pick(live.size())]];
      ASSERT_EQ(editor.RemoveEvent(event.value), kOk);
      event.live = false;
      for (Link& link : links) {
        if (link.live && link.event == event.value) link.live = false;
      }
    } else if (action < 85) {
      std::vector<Link*> removable;
      for (Link& link : links) {
        if (link.live) removable.push_back(&link);
      }
      if (!removable.empty()) {
        Link& link = *removable[pick(removable.size())];
        ASSERT_EQ(editor.RemoveTrigger(link.event, link.copy), kOk);
        link.live = false;
      }
    } else {
      // Saved and loaded again: the same events, every handle and link new.
      ASSERT_EQ(editor.Save(), 1);
      ASSERT_EQ(editor.Load(&profile), 1);
      for (Handle& h : handles) h.live = false;
      for (Link& link : links) link.live = false;
      void* value = nullptr;
      for (unsigned long s = editor.GetFirstEvent(&value); s == kOk;
           s = editor.GetNextEvent(&value)) {
        unsigned long number = 0;
        ASSERT_EQ(editor.GetEventNumber(value, &number), kOk);
        handles.push_back({value, number, true});
        QEventTrigger copy;
        for (unsigned long t = editor.GetFirstTrigger(value, &copy); t == kOk;
             t = editor.GetNextTrigger(value, &copy)) {
          links.push_back({copy, value, number, true});
        }
      }
    }
    forgetOldStale(&handles);
    forgetOldStale(&links);

    for (Handle const& h : handles) {
      unsigned long number = 0;
      ASSERT_EQ(editor.GetEventNumber(h.value, &number), h.live ? kOk : kNoSuchElement)
          << "step " << step;
      if (h.live) {
        ASSERT_EQ(number, h.number) << "step " << step;
      }
    }
    for (Link const& link : links) {
      // A stale link is asked with the live event that carries its old
      // event's number, where a reused object could lie.
      void* const event = link.live ? link.event : liveWithNumber(link.number);
      if (event == nullptr) continue;
      QEventTrigger probe = link.copy;
      ASSERT_EQ(editor.ModifyTrigger(event, probe), link.live ? kOk : kNotInList)
          << "step " << step;
    }
  }
}

}  // namespace
