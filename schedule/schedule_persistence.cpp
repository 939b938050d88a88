// QScheduleEditor::Load and Save: the schedule in the profile store.
//
// Load enumerates the sections below "Schedule" and loads each as one event
// (LoadEvent): its keys, then its relationship texts, then its trigger texts
// (each trigger computed after the moment of the load; invalid ones
// dropped). Save locks "Schedule", deletes it, saves every event in list
// order (SaveEvent, whose two lists go through one list writer), unlocks and
// commits. Only the lock, the commit and memory decide Save's result: the
// single writes of an event are not examined, and a failed list write ends
// that one list. Neither lets std::bad_alloc through. SaveWith is Save with
// one more write of the caller's committed with the events.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "outside/profile_store.h"
#include "schedule/event_keys.h"
#include "schedule/event_trigger_internal.h"
#include "schedule/schedule_editor.h"
#include "schedule/schedule_index_internal.h"
#include "schedule/schedule_layout_internal.h"
#include "vocabulary/sections_internal.h"
#include "vocabulary/stock_strings.h"

using kjobs::kStockBackupType;
using kjobs::kStockUnattendedOperation;

using kjobs::detail::kSectionSeparator;
using kjobs::detail::SetTriggerText;
using kjobs::detail::StockProfileText;

namespace {

using kjobs::detail::kActiveKey;
using kjobs::detail::kDescriptionKey;
using kjobs::detail::kRelationshipsList;
using kjobs::detail::kScheduleSection;
using kjobs::detail::kWhenList;

// The section names and keys of one Load or Save, built once.
struct ScheduleNames {
  ScheduleNames() {
    GetStockProfileString(&backupTypeKey, kStockBackupType);  // both ids are stock
    GetStockProfileString(&unattendedKey, kStockUnattendedOperation);
  }
  QString schedule = kScheduleSection;
  QString active = kActiveKey;
  QString description = kDescriptionKey;
  QString backupTypeKey;
  QString unattendedKey;
};

// The section names are built in buffers that live through the whole Load
// or Save, so that after the first event no name costs an allocation.
void SetEventSection(QString* section, ScheduleNames const& names, QString const& level) {
  *section = names.schedule;
  *section += kSectionSeparator;
  *section += level;
}

void SetListSection(QString* section, QString const& eventSection, char const* list) {
  *section = eventSection;
  *section += kSectionSeparator;
  *section += list;
}

// The objects of the schedule a Load replaces, taken out of their lists and
// filled again with the events read, so that a schedule loaded again reuses
// its objects and their text buffers instead of freeing and making them all
// anew. Each is reset to a new object's state before it is used; those left
// over are destroyed with the spares.
class Spares {
 public:
  Spares() = default;
  Spares(Spares const&) = delete;
  Spares& operator=(Spares const&) = delete;
  ~Spares() {
    for (std::size_t i = nextEvent_; i < events_.size(); ++i) delete events_[i];
    for (std::size_t i = nextTrigger_; i < triggers_.size(); ++i) delete triggers_[i];
    for (std::size_t i = nextRelationship_; i < relationships_.size(); ++i)
      delete relationships_[i];
  }

  // Takes every event of list, with its triggers and relationships. Room
  // for all of them is made first, so that running out of memory takes
  // nothing (and throws std::bad_alloc).
  void TakeAll(QObjectList* list, QObjectList* (*triggers)(QScheduledEventInfo*),
               QObjectList* (*relationships)(QScheduledEventInfo*)) {
    std::size_t eventCount = 0;
    std::size_t triggerCount = 0;
    std::size_t relationshipCount = 0;
    for (QListElement* e = list->GetFirst(); e != nullptr; e = e->Next()) {
      QScheduledEventInfo* const event = static_cast<QScheduledEventInfo*>(e);
      ++eventCount;
      triggerCount += Count(*triggers(event));
      relationshipCount += Count(*relationships(event));
    }
    events_.reserve(eventCount);
    triggers_.reserve(triggerCount);
    relationships_.reserve(relationshipCount);
    for (QListElement* e = list->GetFirst(); e != nullptr; e = list->GetFirst()) {
      QScheduledEventInfo* const event = static_cast<QScheduledEventInfo*>(e);
      list->RemoveItem(event);
      events_.push_back(event);
      Drain(triggers(event), &triggers_);
      Drain(relationships(event), &relationships_);
    }
  }

  // Each taken object is reset before it leaves the spares, so that one
  // whose reset runs out of memory is still theirs to destroy.
  QScheduledEventInfo* Event() {
    if (nextEvent_ == events_.size()) return new QScheduledEventInfo;
    static QScheduledEventInfo const blank;
    *events_[nextEvent_] = blank;  // own fields only; its lists are empty already
    return events_[nextEvent_++];
  }

  QEventTrigger* Trigger(QEventTrigger const& blank) {
    if (nextTrigger_ == triggers_.size()) return new QEventTrigger(blank);
    *triggers_[nextTrigger_] = blank;  // the list links stay as they are
    return triggers_[nextTrigger_++];
  }

  QSessionRelationship* Relationship() {
    if (nextRelationship_ == relationships_.size()) return new QSessionRelationship;
    static QSessionRelationship const blank;
    *relationships_[nextRelationship_] = blank;  // the list links stay as they are
    return relationships_[nextRelationship_++];
  }

  // Gives back one taken last, unused.
  void Return(QEventTrigger* trigger) {
    if (nextTrigger_ != 0 && triggers_[nextTrigger_ - 1] == trigger) {
      --nextTrigger_;
    } else {
      delete trigger;
    }
  }

 private:
  static std::size_t Count(QObjectList const& list) {
    std::size_t count = 0;
    for (QListElement* e = list.GetFirst(); e != nullptr; e = e->Next()) ++count;
    return count;
  }

  template <typename T>
  static void Drain(QObjectList* list, std::vector<T*>* into) {
    for (QListElement* e = list->GetFirst(); e != nullptr; e = list->GetFirst()) {
      list->RemoveItem(e);
      into->push_back(static_cast<T*>(e));
    }
  }

  std::vector<QScheduledEventInfo*> events_;
  std::vector<QEventTrigger*> triggers_;
  std::vector<QSessionRelationship*> relationships_;
  std::size_t nextEvent_ = 0;
  std::size_t nextTrigger_ = 0;
  std::size_t nextRelationship_ = 0;
};


// The text forms of the valid objects of list as the value list at
// section: the first through PutFirstListValue, every further one through
// PutNextListValue. The first failed write ends the list.
template <typename Element>
void WriteList(QProfile* profile, QString const& section, QObjectList const& list,
               QString* text, unsigned long context) {
  bool first = true;
  for (QListElement* e = list.GetFirst(); e != nullptr; e = e->Next()) {
    if (!static_cast<Element*>(e)->Get(text)) continue;  // invalid: no text form
    unsigned long const written = first ? profile->PutFirstListValue(section, *text, context)
                                        : profile->PutNextListValue(section, *text, context);
    first = false;
    if (written != 0) return;
  }
}

}  // namespace

// What one Load or Save shares between its events: the profile and its
// context, the names, and the buffers the section names and texts are built
// in, so that after the first event no name costs an allocation.
struct QScheduleEditor::Pass {
  QProfile* profile = nullptr;
  unsigned long context = 0;
  ScheduleNames names;
  QString section;
  QString relationships;
  QString when;
  QString text;
  // Load only: the objects of the schedule replaced, the moment every
  // trigger is computed after, and a new trigger to reset reused ones to.
  Spares spares;
  QDateTime now;
  QEventTrigger blank;
};

int QScheduleEditor::Load(QProfile* profile) {
  std::unique_ptr<Pass> pass;
  try {
    pass.reset(new Pass);  // its names are built at construction
    pass->spares.TakeAll(
        &events_, [](QScheduledEventInfo* e) { return &e->triggers_; },
        [](QScheduledEventInfo* e) { return &e->relationships_; });
  } catch (std::bad_alloc const&) {
    pass.reset();  // before Clear: the spares' objects go with it
  }
  Clear();
  nextEventNumber_ = 1;
  profile_ = profile;
  if (index_ == nullptr) index_ = new (std::nothrow) Index;  // none since construction
  if (pass == nullptr || index_ == nullptr) return 0;
  if (profile == nullptr) return 1;  // nothing to read from: an empty schedule

  try {
    pass->profile = profile;
    profile->GetContext(&pass->context);  // status not examined
    // Every trigger of this load is computed after the same moment, read once.
    pass->now.SetToSystemCurrent();
    QString name;
    unsigned long cursor = 0;
    unsigned long status =
        profile->GetFirstSection(pass->names.schedule, &name, &cursor, pass->context);
    while (status == 0) {
      unsigned long number = 0;
      name.GetInt(&number, 10);  // a name that is no number gives 0
      SetEventSection(&pass->section, pass->names, name);
      std::unique_ptr<QScheduledEventInfo> event(pass->spares.Event());
      event->profile_ = profile;
      event->eventNumber_ = number;
      if (!AddEvent(event.get())) throw std::bad_alloc();
      LoadEvent(pass.get(), event.release());
      if (nextEventNumber_ <= number) nextEventNumber_ = number + 1;
      status = profile->GetNextSection(&name, &cursor, pass->context);
    }
  } catch (std::bad_alloc const&) {
    // Half a schedule would be saved over the whole one: none is left.
    Clear();
    nextEventNumber_ = 1;
    return 0;
  }
  return 1;
}

void QScheduleEditor::LoadEvent(Pass* pass, QScheduledEventInfo* event) {
  QProfile* const profile = pass->profile;
  QString const& section = pass->section;
  unsigned long const context = pass->context;

  // A missing "Active" leaves the new event's 1; a value beyond 32 bits is
  // not taken.
  long active = event->activeFlag;
  profile->GetLong(section, pass->names.active, &active, 10, context);
  if (active >= std::numeric_limits<std::int32_t>::min() &&
      active <= std::numeric_limits<std::int32_t>::max()) {
    event->activeFlag = static_cast<std::int32_t>(active);
  }
  event->backupTypeOverrideSet_ =
      profile->GetLong(section, pass->names.backupTypeKey, &event->backupTypeOverride_, 10,
                       context) == 0
          ? 1
          : 0;
  long mode = 0;
  if (profile->GetLong(section, pass->names.unattendedKey, &mode, 10, context) == 0) {
    event->unattendedModeSet_ = 1;
    event->unattendedMode_ = static_cast<int>(mode);
  } else {
    event->unattendedModeSet_ = 0;
  }
  profile->GetString(section, pass->names.description, &event->description, context);

  // Relationships are kept valid or not; Save skips the invalid ones.
  SetListSection(&pass->relationships, section, kRelationshipsList);
  unsigned long cursor = 0;
  unsigned long status =
      profile->GetFirstListValue(pass->relationships, &pass->text, &cursor, context);
  while (status == 0) {
    std::unique_ptr<QSessionRelationship> relationship(pass->spares.Relationship());
    relationship->Set(pass->text.Text());
    if (!AddRelationship(event, relationship.get())) throw std::bad_alloc();
    relationship.release();
    status = profile->GetNextListValue(&pass->text, &cursor, context);
  }

  SetListSection(&pass->when, section, kWhenList);
  cursor = 0;
  status = profile->GetFirstListValue(pass->when, &pass->text, &cursor, context);
  while (status == 0) {
    std::unique_ptr<QEventTrigger> trigger(pass->spares.Trigger(pass->blank));
    if (SetTriggerText(trigger.get(), pass->text.Text(), pass->now)) {
      if (!AddTrigger(event, trigger.get())) throw std::bad_alloc();
      trigger.release();
    } else {
      pass->spares.Return(trigger.release());
    }
    status = profile->GetNextListValue(&pass->text, &cursor, context);
  }

  event->modifiedFlag = 0;
}

int QScheduleEditor::Save() { return SaveWith(nullptr); }

int QScheduleEditor::SaveWith(unsigned long (*alsoWrite)(QProfile* profile, unsigned long context,
                                                         unsigned long nextNumber)) {
  if (profile_ == nullptr) return 0;  // no Load yet: no store to write to
  std::unique_ptr<Pass> pass;
  try {
    pass.reset(new Pass);  // its names are built at construction
  } catch (std::bad_alloc const&) {
    return 0;
  }
  QProfile* const profile = profile_;
  pass->profile = profile;

  // Every name and text the writes take is made once before the first of
  // them, in the buffers the writes make it in again, so that those have
  // grown to their largest and the writes need no memory of the editor's:
  // running out after the delete would leave half a schedule in a store's
  // pending batch, which its next commit (or its closing) would keep.
  QString number;
  try {
    for (QListElement* e = events_.GetFirst(); e != nullptr; e = e->Next()) {
      QScheduledEventInfo* const event = static_cast<QScheduledEventInfo*>(e);
      number.LoadInt(event->eventNumber_, 0, 10);
      SetEventSection(&pass->section, pass->names, number);
      SetListSection(&pass->relationships, pass->section, kRelationshipsList);
      SetListSection(&pass->when, pass->section, kWhenList);
      for (QListElement* r = event->relationships_.GetFirst(); r != nullptr; r = r->Next()) {
        static_cast<QSessionRelationship*>(r)->Get(&pass->text);
      }
      for (QListElement* t = event->triggers_.GetFirst(); t != nullptr; t = t->Next()) {
        static_cast<QEventTrigger*>(t)->Get(&pass->text);
      }
    }
  } catch (std::bad_alloc const&) {
    return 0;  // nothing written
  }

  profile->GetContext(&pass->context);  // status not examined
  if (profile->LockSection(pass->names.schedule, pass->context) != 0) return 0;
  bool written = true;
  try {
    profile->DeleteSection(pass->names.schedule, pass->context);  // status not examined
    for (QListElement* e = events_.GetFirst(); e != nullptr; e = e->Next()) {
      QScheduledEventInfo const* const event = static_cast<QScheduledEventInfo*>(e);
      number.LoadInt(event->eventNumber_, 0, 10);
      SetEventSection(&pass->section, pass->names, number);
      SaveEvent(pass.get(), event);
    }
    if (alsoWrite != nullptr && alsoWrite(profile, pass->context, nextEventNumber_) != 0) written = false;
  } catch (std::bad_alloc const&) {
    written = false;  // not committed: the events stay modified
  }

  QProfileTime stamp;
  profile->UnlockSection(pass->names.schedule, &stamp, pass->context);  // status not examined
  // A schedule that the store did not commit is not saved: the events stay
  // modified as they were.
  if (!written || profile->Flush() != 0) return 0;
  for (QListElement* e = events_.GetFirst(); e != nullptr; e = e->Next()) {
    static_cast<QScheduledEventInfo*>(e)->modifiedFlag = 0;
  }
  return 1;
}

void QScheduleEditor::SaveEvent(Pass* pass, QScheduledEventInfo const* event) {
  QProfile* const profile = pass->profile;
  QString const& section = pass->section;
  unsigned long const context = pass->context;

  // The statuses of the key writes are not examined: the schedule is
  // replaced event by event, and only the commit decides.
  profile->PutLong(section, pass->names.active, event->activeFlag, 10, context);
  if (event->backupTypeOverrideSet_) {
    profile->PutLong(section, pass->names.backupTypeKey, event->backupTypeOverride_, 10, context);
  } else {
    profile->DeleteKey(section, pass->names.backupTypeKey, context);
  }
  if (event->unattendedModeSet_) {
    profile->PutLong(section, pass->names.unattendedKey, event->unattendedMode_, 10, context);
  } else {
    profile->DeleteKey(section, pass->names.unattendedKey, context);
  }
  profile->PutString(section, pass->names.description, event->description, context);

  SetListSection(&pass->relationships, section, kRelationshipsList);
  WriteList<QSessionRelationship>(profile, pass->relationships, event->relationships_,
                                  &pass->text, context);
  SetListSection(&pass->when, section, kWhenList);
  WriteList<QEventTrigger>(profile, pass->when, event->triggers_, &pass->text, context);
}

namespace kjobs {

KeyTable EventKeys() {
  // In the order in which Save writes an event's own section.
  static StoredKey const kKeys[] = {
      {kActiveKey, false},
      {StockProfileText(kStockBackupType), false},
      {StockProfileText(kStockUnattendedOperation), false},
      {kDescriptionKey, false},
  };
  return TableOf(kKeys);
}

}  // namespace kjobs
