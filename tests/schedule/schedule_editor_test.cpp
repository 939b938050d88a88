// QScheduleEditor in memory: events, handles, editor links, statuses and
// the modified flags; QScheduledEventInfo's own fields and overrides.
#include "schedule/schedule_editor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "outside/base_services.h"
#include "tests/schedule/schedule_test_util.h"

namespace {

// The tests tell two refusals apart. kNoSuchElement means that the event handle is not in the
// editor or that a walk has nothing more to give. kNotInList means that the position, or the
// object's editor link, names nothing to go on from.
constexpr unsigned long kOk = QScheduleEditor::kOk;
constexpr unsigned long kNotInList = QScheduleEditor::kNotInList;
constexpr unsigned long kNoSuchElement = QScheduleEditor::kNoSuchElement;

// The returned handle is the only way to name the event later; the info itself is a local that
// ends with this call. The check is an EXPECT because a gtest ASSERT needs a function that returns
// void, so after a failure the caller may get null.
void* NewEvent(QScheduleEditor* editor, char const* description = "event") {
  QScheduledEventInfo info;
  info.description = description;
  void* handle = nullptr;
  EXPECT_EQ(editor->CreateEvent(&handle, info), kOk);
  return handle;
}

// Gives 0 if the lookup fails without writing. The numbers expected in these tests start at 1, so
// a failed lookup does not pass for a real number.
unsigned long NumberOf(QScheduleEditor& editor, void* handle) {
  unsigned long number = 0;
  EXPECT_EQ(editor.GetEventNumber(handle, &number), kOk);
  return number;
}

// --- Events -------------------------------------------------------------------

TEST(ScheduleEditor, NewEditorHasNoEvents) {
  QScheduleEditor editor;
  // The handle starts as the address of a local, not as null, so that a failing GetFirstEvent that
  // wrote null into it would be noticed.
  int local = 0;
  void* handle = &local;
  EXPECT_EQ(editor.GetFirstEvent(&handle), kNoSuchElement);
  EXPECT_EQ(handle, &local);
}

TEST(ScheduleEditor, EventNumbersAreNeverGivenTwice) {
  QScheduleEditor editor;
  void* first = NewEvent(&editor);
  void* second = NewEvent(&editor);
  EXPECT_EQ(NumberOf(editor, first), 1u);
  EXPECT_EQ(NumberOf(editor, second), 2u);
  EXPECT_EQ(editor.RemoveEvent(first), kOk);
  // One event is left at this point, so a number taken from the count would be 2 and a reused one
  // would be 1. Only a counter that ignores removals gives 3.
  EXPECT_EQ(NumberOf(editor, NewEvent(&editor)), 3u);
}

TEST(ScheduleEditor, CreateEventTakesTheOwnFieldsOfTheInfo) {
  QScheduleEditor editor;
  QScheduledEventInfo info;
  info.description = "Nightly";
  info.activeFlag = 0;
  info.SetUnattendedMode(2);
  // Zero is a real override value here. Whether an override exists is told by the separate isSet
  // result, never by the value.
  info.SetBackupTypeOverride(0);
  void* handle = nullptr;
  ASSERT_EQ(editor.CreateEvent(&handle, info), kOk);

  QScheduledEventInfo copy;
  ASSERT_EQ(editor.GetScheduledEventInfo(handle, &copy), kOk);
  EXPECT_EQ(copy.description, "Nightly");
  EXPECT_EQ(copy.activeFlag, 0);
  EXPECT_EQ(copy.modifiedFlag, 1);  // the overrides marked the info modified
  // The outputs start at -1, which is neither expected value, so the 0 and 1 checked below must
  // have been written by the getters.
  long type = -1;
  int mode = -1, isSet = -1;
  copy.GetBackupTypeOverride(&type, &isSet);
  EXPECT_EQ(isSet, 1);
  EXPECT_EQ(type, 0);
  copy.GetUnattendedMode(&mode, &isSet);
  EXPECT_EQ(isSet, 1);
  EXPECT_EQ(mode, 2);
  // The event starts without triggers and relationships.
  QEventTrigger trigger;
  QSessionRelationship relationship;
  EXPECT_EQ(editor.GetFirstTrigger(handle, &trigger), kNoSuchElement);
  EXPECT_EQ(editor.GetFirstRelationship(handle, &relationship), kNoSuchElement);
}

TEST(ScheduleEditor, ModifyEventChangesOwnFieldsAndKeepsNumberPlaceAndLists) {
  QScheduleEditor editor;
  // Two events are needed to see that the place is kept: if ModifyEvent removed the event and
  // appended it again, the walk below would start at the second one.
  void* const first = NewEvent(&editor, "first");
  void* const second = NewEvent(&editor, "second");
  QSessionRelationship relationship;
  relationship.Set("Weekly");
  ASSERT_EQ(editor.CreateRelationship(first, &relationship), kOk);
  unsigned long const number = NumberOf(editor, first);

  QScheduledEventInfo info;
  ASSERT_EQ(editor.GetScheduledEventInfo(first, &info), kOk);
  info.description = "changed";
  info.activeFlag = 0;
  info.SetBackupTypeOverride(3);
  ASSERT_EQ(editor.ModifyEvent(first, info), kOk);

  QScheduledEventInfo read;
  ASSERT_EQ(editor.GetScheduledEventInfo(first, &read), kOk);
  EXPECT_EQ(read.description, "changed");
  EXPECT_EQ(read.activeFlag, 0);
  EXPECT_EQ(read.modifiedFlag, 1);
  long type = 0;
  int isSet = 0;
  read.GetBackupTypeOverride(&type, &isSet);
  EXPECT_EQ(isSet, 1);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(NumberOf(editor, first), number);
  void* walk = nullptr;
  ASSERT_EQ(editor.GetFirstEvent(&walk), kOk);
  EXPECT_EQ(walk, first);
  // Only the status matters: finding a relationship shows that ModifyEvent did not replace the
  // event's lists with the empty ones of a plain info.
  QSessionRelationship kept;
  EXPECT_EQ(editor.GetFirstRelationship(first, &kept), kOk);
  // A cleared override stays cleared; the other event is untouched.
  info.ClearBackupTypeOverride();
  ASSERT_EQ(editor.ModifyEvent(first, info), kOk);
  // The info read into still has the override from the previous read, so isSet can only become 0
  // if the copy also carries over that an override is absent.
  ASSERT_EQ(editor.GetScheduledEventInfo(first, &read), kOk);
  read.GetBackupTypeOverride(&type, &isSet);
  EXPECT_EQ(isSet, 0);
  ASSERT_EQ(editor.GetScheduledEventInfo(second, &read), kOk);
  EXPECT_EQ(read.description, "second");

  // The address of a local int is a handle that the editor never gave out. It must be refused by
  // looking it up, not by reading what it points to.
  int unlisted = 0;
  EXPECT_EQ(editor.ModifyEvent(&unlisted, info), kNoSuchElement);
}

TEST(ScheduleEditor, IteratesEventsInOrder) {
  QScheduleEditor editor;
  // The handles are gathered in creation order and compared as a whole, so an event that is
  // skipped, repeated or out of place fails the one comparison below.
  std::vector<void*> created;
  for (char const* name : {"a", "b", "c"}) created.push_back(NewEvent(&editor, name));
  std::vector<void*> seen;
  void* handle = nullptr;
  // The handle is both input and output: GetNextEvent takes it as the current position and
  // overwrites it with the next event. The loop stops at the first status other than kOk.
  for (unsigned long status = editor.GetFirstEvent(&handle); status == kOk;
       status = editor.GetNextEvent(&handle)) {
    seen.push_back(handle);
  }
  EXPECT_EQ(seen, created);
  // At the last event the handle stays where it is.
  EXPECT_EQ(handle, created.back());
  // Asking again at the end gives the same answer, so reaching the end does not reset the walk to
  // the first event.
  EXPECT_EQ(editor.GetNextEvent(&handle), kNoSuchElement);
  EXPECT_EQ(handle, created.back());
}

TEST(ScheduleEditor, RemovingTheCurrentEventEndsTheWalk) {
  QScheduleEditor editor;
  void* first = NewEvent(&editor, "a");
  void* second = NewEvent(&editor, "b");
  void* third = NewEvent(&editor, "c");
  void* handle = nullptr;
  ASSERT_EQ(editor.GetFirstEvent(&handle), kOk);
  ASSERT_EQ(editor.GetNextEvent(&handle), kOk);
  ASSERT_EQ(handle, second);
  // Removing another event does not disturb the walk.
  ASSERT_EQ(editor.RemoveEvent(first), kOk);
  QScheduledEventInfo info;
  ASSERT_EQ(editor.GetScheduledEventInfo(handle, &info), kOk);
  EXPECT_EQ(info.description, "b");
  // Removing the event just handed out and read leaves nothing to go on from.
  ASSERT_EQ(editor.RemoveEvent(handle), kOk);
  EXPECT_EQ(editor.GetScheduledEventInfo(handle, &info), kNoSuchElement);
  // GetNextEvent works on a copy, which leaves the removed handle available for checking that a
  // refused call does not move the position.
  void* position = handle;
  EXPECT_EQ(editor.GetNextEvent(&position), kNotInList);
  EXPECT_EQ(position, handle);
  // A walk that lost its position can be started afresh. With the first and second events gone, it
  // begins at the third.
  ASSERT_EQ(editor.GetFirstEvent(&position), kOk);
  EXPECT_EQ(position, third);
}

TEST(ScheduleEditor, RefusesHandlesItDoesNotHold) {
  QScheduleEditor editor;
  QScheduleEditor other;
  // One event stays in the editor during the refusals, so the lookups search a list that is not
  // empty, and the end of the test can check that no refused RemoveEvent took it.
  void* kept = NewEvent(&editor);
  void* removed = NewEvent(&editor);
  ASSERT_EQ(editor.RemoveEvent(removed), kOk);
  QScheduledEventInfo local;
  struct {
    char const* name;
    void* handle;
  } const cases[] = {
      {"removed", removed},
      {"another editor's", NewEvent(&other)},
      {"an object of the host", &local},
      {"null", nullptr},
  };
  // Each case goes through the four calls that take a handle. The outputs are filled with marker
  // values first (\"untouched\", 77 and the handle itself), since a refused call must leave them
  // as they were.
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    QScheduledEventInfo info;
    info.description = "untouched";
    EXPECT_EQ(editor.GetScheduledEventInfo(c.handle, &info), kNoSuchElement);
    EXPECT_EQ(info.description, "untouched");
    unsigned long number = 77;
    EXPECT_EQ(editor.GetEventNumber(c.handle, &number), kNoSuchElement);
    EXPECT_EQ(number, 77u);
    void* position = c.handle;
    EXPECT_EQ(editor.GetNextEvent(&position), kNotInList);
    EXPECT_EQ(position, c.handle);
    EXPECT_EQ(editor.RemoveEvent(c.handle), kNoSuchElement);
  }
  void* first = nullptr;
  EXPECT_EQ(editor.GetFirstEvent(&first), kOk);
  EXPECT_EQ(first, kept);
}

TEST(ScheduleEditor, OperationsOnAnUnlistedEventTouchNothing) {
  QScheduleEditor editor;
  void* event = NewEvent(&editor);
  // The event gets a trigger and a relationship before it is removed, so a call that still reached
  // the old event would have something to find, copy or change.
  QEventTrigger stored;
  stored.SetDaily(Time(10, 0));
  ASSERT_EQ(editor.CreateTrigger(event, &stored), kOk);
  QSessionRelationship storedRelationship;
  storedRelationship.Set("A");
  ASSERT_EQ(editor.CreateRelationship(event, &storedRelationship), kOk);
  ASSERT_EQ(editor.RemoveEvent(event), kOk);

  QEventTrigger trigger;
  // This rule differs from the stored daily one. If GetFirstTrigger copied the stored trigger out,
  // the text checked at the end would be a DAILY one instead of WEEKLY 08:00:00 MON.
  trigger.SetWeekly(0x02, Time(8, 0));
  QSessionRelationship relationship;
  relationship.Set("B");
  std::function<unsigned long()> const operations[] = {
      [&] { return editor.CreateTrigger(event, &trigger); },
      [&] { return editor.GetFirstTrigger(event, &trigger); },
      [&] { return editor.GetNextTrigger(event, &trigger); },
      [&] { return editor.ModifyTrigger(event, trigger); },
      [&] { return editor.RemoveTrigger(event, trigger); },
      [&] { return editor.CreateRelationship(event, &relationship); },
      [&] { return editor.GetFirstRelationship(event, &relationship); },
      [&] { return editor.GetNextRelationship(event, &relationship); },
      [&] { return editor.ModifyRelationship(event, relationship); },
      [&] { return editor.RemoveRelationship(event, relationship); },
  };
  // The event is looked up before the object's link. Neither object has been stored, so in a
  // listed event the next, modify and remove calls would answer kNotInList; here all ten answer
  // kNoSuchElement.
  for (auto const& operation : operations) EXPECT_EQ(operation(), kNoSuchElement);
  // The operations share these two objects by reference, so a single check after the loop covers
  // them all. A successful create would have written a link.
  EXPECT_EQ(trigger.GetEditorLink(), QEventTrigger::kNoEditorLink);
  EXPECT_EQ(relationship.GetEditorLink(), QSessionRelationship::kNoEditorLink);
  QString text;
  trigger.Get(&text);
  EXPECT_EQ(text.Str(), "WEEKLY 08:00:00 MON");
  relationship.Get(&text);
  EXPECT_EQ(text, "B");
}

// --- Triggers and relationships, by one set of tests ------------------------------

// The trigger or relationship side of the editor, and a way to tell objects
// apart by their text form.
struct TriggerSide {
  using Object = QEventTrigger;
  static constexpr std::uintptr_t kNoLink = QEventTrigger::kNoEditorLink;
  // Gives the object rule n, keeping its editor link.
  static void Rewrite(Object* o, int n) {
    // Different n must give different texts, because the typed tests recognise an object by its
    // text alone.
    o->SetMonthly(static_cast<unsigned long>(n), Time(10, 0));
  }
  static std::string TextOf(Object const& o) {
    QString text;
    o.Get(&text);
    return text.Str();
  }
  // Create takes a pointer because the editor writes the link of its stored copy into the host's
  // object. Modify and Remove only read that link, so they take a const reference.
  static unsigned long Create(QScheduleEditor& e, void* ev, Object* o) {
    return e.CreateTrigger(ev, o);
  }
  static unsigned long First(QScheduleEditor& e, void* ev, Object* o) {
    return e.GetFirstTrigger(ev, o);
  }
  // The object is position and result in one: its link says where to go on from, and on success it
  // is overwritten with the next stored object.
  static unsigned long Next(QScheduleEditor& e, void* ev, Object* o) {
    return e.GetNextTrigger(ev, o);
  }
  static unsigned long Modify(QScheduleEditor& e, void* ev, Object const& o) {
    return e.ModifyTrigger(ev, o);
  }
  static unsigned long Remove(QScheduleEditor& e, void* ev, Object const& o) {
    return e.RemoveTrigger(ev, o);
  }
};

// Offers the same static names as TriggerSide, so each typed test compiles against either. A
// member added to one side for a test has to be added to the other too.
struct RelationshipSide {
  using Object = QSessionRelationship;
  static constexpr std::uintptr_t kNoLink = QSessionRelationship::kNoEditorLink;
  static void Rewrite(Object* o, int n) {
    o->Set(("Session " + std::to_string(n)).c_str(), 1, "", 1);
  }
  // Taken by value, so that Get runs on a copy that is not const and callers can still pass const
  // objects.
  static std::string TextOf(Object o) {
    QString text;
    o.Get(&text);
    return text.Str();
  }
  static unsigned long Create(QScheduleEditor& e, void* ev, Object* o) {
    return e.CreateRelationship(ev, o);
  }
  static unsigned long First(QScheduleEditor& e, void* ev, Object* o) {
    return e.GetFirstRelationship(ev, o);
  }
  static unsigned long Next(QScheduleEditor& e, void* ev, Object* o) {
    return e.GetNextRelationship(ev, o);
  }
  static unsigned long Modify(QScheduleEditor& e, void* ev, Object const& o) {
    return e.ModifyRelationship(ev, o);
  }
  static unsigned long Remove(QScheduleEditor& e, void* ev, Object const& o) {
    return e.RemoveRelationship(ev, o);
  }
};

// The result has a rule but no link, as it was never given to an editor. Until Side::Create stores
// it, next, modify and remove answer kNotInList for it.
template <typename Side>
typename Side::Object Make(int n) {
  typename Side::Object object;
  Side::Rewrite(&object, n);
  return object;
}

template <typename Side>
class EventElements : public ::testing::Test {
 protected:
  using Object = typename Side::Object;

  // gtest builds a new fixture for each test, so each one starts with its own editor holding a
  // single event without triggers or relationships.
  void SetUp() override { event_ = NewEvent(&editor_); }

  // Creates objects 1 to n in the event and returns the host's copies.
  std::vector<Object> CreateAll(int n) {
    std::vector<Object> objects;
    for (int i = 1; i <= n; ++i) {
      // The object goes into the vector first and is created there, so the link lands in the
      // element that is returned. When the vector grows, the link is copied along; it names the
      // editor's stored copy, not the host object's address.
      objects.push_back(Make<Side>(i));
      EXPECT_EQ(Side::Create(editor_, event_, &objects.back()), kOk);
    }
    return objects;
  }

  // The text forms of the event's objects, walked with first and next.
  std::vector<std::string> Walk() {
    std::vector<std::string> texts;
    Object cursor;
    // An error ends this loop just as the end of the list does, and then shows up as missing texts
    // in the caller's comparison.
    for (unsigned long status = Side::First(editor_, event_, &cursor); status == kOk;
         status = Side::Next(editor_, event_, &cursor)) {
      texts.push_back(Side::TextOf(cursor));
    }
    return texts;
  }

  QScheduleEditor editor_;
  void* event_ = nullptr;
};

using Sides = ::testing::Types<TriggerSide, RelationshipSide>;
// Each TYPED_TEST below runs once per side. The fixture is a template there, so its members have
// to be reached through this->.
TYPED_TEST_SUITE(EventElements, Sides);

TYPED_TEST(EventElements, CreateLinksTheHostsObjectToTheStoredCopy) {
  using Side = TypeParam;
  auto objects = this->CreateAll(2);
  EXPECT_NE(objects[0].GetEditorLink(), Side::kNoLink);
  // Links must differ within an event, since the link is what picks the stored object when one is
  // modified, removed or walked from.
  EXPECT_NE(objects[0].GetEditorLink(), objects[1].GetEditorLink());
  typename Side::Object first;
  ASSERT_EQ(Side::First(this->editor_, this->event_, &first), kOk);
  EXPECT_EQ(first.GetEditorLink(), objects[0].GetEditorLink());
  EXPECT_EQ(Side::TextOf(first), Side::TextOf(objects[0]));
}

TYPED_TEST(EventElements, ModifyReplacesTheRuleInPlace) {
  using Side = TypeParam;
  auto objects = this->CreateAll(3);
  // The host edits its own copy, which keeps the link, and hands it back.
  typename Side::Object edited = objects[0];
  // The objects were made with 1 to 3, so 29 gives a text that none of them has. The ASSERT below
  // confirms this, because with equal texts the walk would match even if Modify did nothing.
  Side::Rewrite(&edited, 29);
  std::string const after = Side::TextOf(edited);
  ASSERT_NE(after, Side::TextOf(objects[0]));
  EXPECT_EQ(Side::Modify(this->editor_, this->event_, edited), kOk);
  EXPECT_EQ(this->Walk(),
            (std::vector<std::string>{after, Side::TextOf(objects[1]), Side::TextOf(objects[2])}));
  // The stored copy keeps its place and its link.
  typename Side::Object first;
  ASSERT_EQ(Side::First(this->editor_, this->event_, &first), kOk);
  EXPECT_EQ(first.GetEditorLink(), objects[0].GetEditorLink());
  // Past the last one: 10, the host's object untouched.
  typename Side::Object last = objects[2];
  EXPECT_EQ(Side::Next(this->editor_, this->event_, &last), kNoSuchElement);
  EXPECT_EQ(last.GetEditorLink(), objects[2].GetEditorLink());
  EXPECT_EQ(Side::TextOf(last), Side::TextOf(objects[2]));
}

TYPED_TEST(EventElements, RefusesLinksThatNameNothingInTheEvent) {
  using Side = TypeParam;
  auto objects = this->CreateAll(2);
  void* otherEvent = NewEvent(&this->editor_, "other");
  auto foreign = Make<Side>(7);
  ASSERT_EQ(Side::Create(this->editor_, otherEvent, &foreign), kOk);
  // The copy is taken before the removal and keeps its link, which from then on names an object
  // that no longer exists.
  auto removed = objects[1];
  ASSERT_EQ(Side::Remove(this->editor_, this->event_, removed), kOk);
  // An object of an event that was removed, asked of the event made next,
  // which takes the removed event's slot.
  void* gone = NewEvent(&this->editor_, "gone");
  // The orphan keeps a link from the removed event. If a link were only a position within an
  // event, it could match something in the successor; it has to be refused there.
  auto orphan = Make<Side>(8);
  ASSERT_EQ(Side::Create(this->editor_, gone, &orphan), kOk);
  ASSERT_EQ(this->editor_.RemoveEvent(gone), kOk);
  void* successor = NewEvent(&this->editor_, "successor");

  struct {
    char const* name;
    typename Side::Object object;
    void* event;
  } const cases[] = {
      {"never stored", Make<Side>(5), this->event_},
      {"removed", removed, this->event_},
      {"stored in another event", foreign, this->event_},
      {"of a removed event, asked of the one in its slot", orphan, successor},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    // Next may overwrite its argument, so it gets a copy. The original is needed for the text
    // comparison and for the two calls that follow.
    typename Side::Object position = c.object;
    EXPECT_EQ(Side::Next(this->editor_, c.event, &position), kNotInList);
    EXPECT_EQ(Side::TextOf(position), Side::TextOf(c.object));
    EXPECT_EQ(Side::Modify(this->editor_, c.event, c.object), kNotInList);
    EXPECT_EQ(Side::Remove(this->editor_, c.event, c.object), kNotInList);
  }
  // Objects 1 and 2 were created and 2 was removed, so exactly object 1 must remain, with its rule
  // unchanged by the refused calls.
  EXPECT_EQ(this->Walk(), (std::vector<std::string>{Side::TextOf(objects[0])}));
}

TYPED_TEST(EventElements, RemovingTheCurrentObjectEndsItsIteration) {
  using Side = TypeParam;
  auto objects = this->CreateAll(3);
  typename Side::Object cursor;
  ASSERT_EQ(Side::First(this->editor_, this->event_, &cursor), kOk);
  // Removing another object does not disturb the iteration.
  EXPECT_EQ(Side::Remove(this->editor_, this->event_, objects[2]), kOk);
  // The second cursor starts as a copy of the first and moves on alone, so one stays at object 1
  // and the other reaches object 2.
  typename Side::Object second = cursor;
  ASSERT_EQ(Side::Next(this->editor_, this->event_, &second), kOk);
  EXPECT_EQ(Side::TextOf(second), Side::TextOf(objects[1]));
  EXPECT_EQ(Side::Remove(this->editor_, this->event_, cursor), kOk);
  EXPECT_EQ(Side::Next(this->editor_, this->event_, &cursor), kNotInList);
  // Removing the same object twice is refused the second time and must not take object 2, which
  // has become the first in the list.
  EXPECT_EQ(Side::Remove(this->editor_, this->event_, cursor), kNotInList);
  // Nor does a walk go on from the object just handed out once it is removed.
  EXPECT_EQ(Side::Remove(this->editor_, this->event_, second), kOk);
  EXPECT_EQ(Side::Next(this->editor_, this->event_, &second), kNotInList);
}

TEST(ScheduleEditor, ATriggerSetFromTextKeepsItsLink) {
  QScheduleEditor editor;
  void* event = NewEvent(&editor);
  QEventTrigger trigger;
  trigger.SetWeekly(0x02, Time(10, 0));
  ASSERT_EQ(editor.CreateTrigger(event, &trigger), kOk);
  std::uintptr_t const link = trigger.GetEditorLink();
  // Set replaces the rule from text and returns 1 on success. The link must survive it, or
  // ModifyTrigger below could not find the stored trigger.
  ASSERT_EQ(trigger.Set("weekly 10:00 fri"), 1);
  EXPECT_EQ(trigger.GetEditorLink(), link);
  ASSERT_EQ(editor.ModifyTrigger(event, trigger), kOk);
  QEventTrigger stored;
  ASSERT_EQ(editor.GetFirstTrigger(event, &stored), kOk);
  QString text;
  stored.Get(&text);
  // A trigger set from text gives back that text as it was written, not the upper-case form with
  // seconds that SetWeekly produces.
  EXPECT_EQ(text, "weekly 10:00 fri");
}

TEST(ScheduleEditor, EveryObjectStaysFoundThroughManyRemovals) {
  QScheduleEditor editor;
  // The test's own record of what the editor should hold. triggers keeps the host's copies with
  // their links, and triggerLive runs parallel to it, so both must grow together and share the
  // index t.
  struct Event {
    void* handle;
    std::vector<QEventTrigger> triggers;
    std::vector<bool> triggerLive;
    bool live = true;
  };
  std::vector<Event> events(3000);
  // The seed is fixed and the mt19937 sequence is set by the C++ standard, so each run makes the
  // same choices and a failure can be repeated.
  std::mt19937 random(5);
  for (std::size_t i = 0; i < events.size(); ++i) {
    events[i].handle = NewEvent(&editor, std::to_string(i).c_str());
    // Gives an event 0 to 3 triggers. For n = 3 the loop creates them with the values 3, 2 and 1,
    // so no two triggers of an event are alike.
    for (unsigned n = random() % 4; n > 0; --n) {
      events[i].triggers.emplace_back();
      events[i].triggers.back().SetMonthly(n, Time(1, 0));
      ASSERT_EQ(editor.CreateTrigger(events[i].handle, &events[i].triggers.back()), kOk);
      events[i].triggerLive.push_back(true);
    }
  }
  // Remove about half of the events and of the remaining triggers, in an
  // order unrelated to their creation.
  for (Event& event : events) {
    if (random() % 2 == 0) {
      ASSERT_EQ(editor.RemoveEvent(event.handle), kOk);
      event.live = false;
      // The triggers go with their event, so they are not removed one by one; the check below
      // skips them too, and their triggerLive marks no longer matter.
      continue;
    }
    for (std::size_t t = 0; t < event.triggers.size(); ++t) {
      if (random() % 2 == 0) {
        ASSERT_EQ(editor.RemoveTrigger(event.handle, event.triggers[t]), kOk);
        event.triggerLive[t] = false;
      }
    }
  }
  std::size_t liveEvents = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    Event const& event = events[i];
    QScheduledEventInfo info;
    if (!event.live) {
      EXPECT_EQ(editor.GetScheduledEventInfo(event.handle, &info), kNoSuchElement);
      continue;
    }
    ++liveEvents;
    ASSERT_EQ(editor.GetScheduledEventInfo(event.handle, &info), kOk);
    // The description is the index given at creation, which shows that the handle still leads to
    // its own event and not merely to some listed one.
    EXPECT_EQ(info.description.Str(), std::to_string(i));
    for (std::size_t t = 0; t < event.triggers.size(); ++t) {
      // ModifyTrigger serves as a lookup here: it hands back the rule that is already stored, so a
      // live trigger does not change, and the status tells whether its link was found.
      EXPECT_EQ(editor.ModifyTrigger(event.handle, event.triggers[t]),
                event.triggerLive[t] ? kOk : kNotInList);
    }
  }
  std::size_t walked = 0;
  void* handle = nullptr;
  for (unsigned long s = editor.GetFirstEvent(&handle); s == kOk;
       s = editor.GetNextEvent(&handle)) {
    ++walked;
  }
  // The lookups above went by handle; this walk goes through the list itself. Equal counts mean
  // that no removed event is still linked in and no live one has dropped out.
  EXPECT_EQ(walked, liveEvents);
}

// --- Event info -----------------------------------------------------------------

TEST(ScheduledEventInfo, OverridesMarkModifiedOnlyWhenTheyChange) {
  struct Step {
    char const* name;
    std::function<void(QScheduledEventInfo&)> apply;
    int modified;  // after the step, starting from 0
  };
  // The steps share one info and build on each other, so their order matters. For the type: unset
  // to 0 is a change, 0 to 0 is not, 0 to 2 is, clearing is, and clearing again is not.
  Step const steps[] = {
      {"clear an unset type", [](QScheduledEventInfo& i) { i.ClearBackupTypeOverride(); }, 0},
      {"clear an unset mode", [](QScheduledEventInfo& i) { i.ClearUnattendedMode(); }, 0},
      {"set a type", [](QScheduledEventInfo& i) { i.SetBackupTypeOverride(0); }, 1},
      {"set the same type", [](QScheduledEventInfo& i) { i.SetBackupTypeOverride(0); }, 0},
      {"set another type", [](QScheduledEventInfo& i) { i.SetBackupTypeOverride(2); }, 1},
      {"clear the type", [](QScheduledEventInfo& i) { i.ClearBackupTypeOverride(); }, 1},
      {"clear it again", [](QScheduledEventInfo& i) { i.ClearBackupTypeOverride(); }, 0},
      {"set a mode", [](QScheduledEventInfo& i) { i.SetUnattendedMode(1); }, 1},
      {"set the same mode", [](QScheduledEventInfo& i) { i.SetUnattendedMode(1); }, 0},
      {"clear the mode", [](QScheduledEventInfo& i) { i.ClearUnattendedMode(); }, 1},
  };
  QScheduledEventInfo info;
  for (Step const& step : steps) {
    SCOPED_TRACE(step.name);
    // The flag is reset before each step; otherwise a 1 left by an earlier step would hide that
    // the current one changed nothing.
    info.modifiedFlag = 0;
    step.apply(info);
    EXPECT_EQ(info.modifiedFlag, step.modified);
  }
  // Cleared overrides keep their last values.
  long type = -1;
  int mode = -1, isSet = -1;
  info.GetBackupTypeOverride(&type, &isSet);
  EXPECT_EQ(isSet, 0);
  EXPECT_EQ(type, 2);
  info.GetUnattendedMode(&mode, &isSet);
  EXPECT_EQ(isSet, 0);
  EXPECT_EQ(mode, 1);
}

TEST(ScheduledEventInfo, AssignmentCopiesOnlyTheOwnFields) {
  QScheduleEditor editor;
  QScheduledEventInfo source;
  source.description = "Weekly";
  source.activeFlag = 0;
  void* event = nullptr;
  editor.CreateEvent(&event, source);
  // The second call overwrites the handle, so event names the second event from here on.
  editor.CreateEvent(&event, source);  // number 2, so that it differs from a new info's
  QEventTrigger trigger;
  trigger.SetDaily(Time(1, 0));
  editor.CreateTrigger(event, &trigger);

  QScheduledEventInfo target;
  // The target gets an override that the event lacks. The copy must clear it, so an unset override
  // replaces a set one instead of being skipped.
  target.SetBackupTypeOverride(5);
  ASSERT_EQ(editor.GetScheduledEventInfo(event, &target), kOk);
  EXPECT_EQ(target.description, "Weekly");
  EXPECT_EQ(target.activeFlag, 0);
  EXPECT_EQ(target.modifiedFlag, 1);
  long type = 0;
  int isSet = 1;
  target.GetBackupTypeOverride(&type, &isSet);
  EXPECT_EQ(isSet, 0);
  // The copy is no event of the editor and carries no number.
  unsigned long number = 0;
  // Although the target holds the event's fields, its address is not a handle. The editor knows
  // events by the handles it gave out, not by their content.
  EXPECT_EQ(editor.GetEventNumber(&target, &number), kNoSuchElement);
}

}  // namespace
