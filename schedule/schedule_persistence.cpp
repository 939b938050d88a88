// QScheduleEditor::Load and Save: the schedule in the profile store.
//
// Load rebuilds every event from "Schedule" TAB n: its keys, then its
// relationship texts, then its trigger texts (each trigger computed after
// the moment of the load; invalid ones dropped). Save locks "Schedule",
// deletes it, rewrites every event in list order, unlocks and commits. Only
// the lock and the commit decide Save's result: the single writes of an
// event are not examined, and a failed list write ends that one list.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "outside/profile_store.h"
#include "schedule/event_keys.h"
#include "schedule/event_trigger_internal.h"
#include "schedule/schedule_editor.h"
#include "schedule/schedule_index_internal.h"
#include "vocabulary/sections_internal.h"
#include "vocabulary/stock_strings.h"

namespace {

constexpr char const* kScheduleSection = "Schedule";
constexpr char const* kActiveKey = "Active";
constexpr char const* kDescriptionKey = "Description";
constexpr char const* kRelationshipsList = "Relationships";
constexpr char const* kWhenList = "When";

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

  // Takes every event of list, with its triggers and relationships.
  void TakeAll(QObjectList* list, QObjectList* (*triggers)(QScheduledEventInfo*),
               QObjectList* (*relationships)(QScheduledEventInfo*)) {
    for (QListElement* e = list->GetFirst(); e != nullptr; e = list->GetFirst()) {
      QScheduledEventInfo* const event = static_cast<QScheduledEventInfo*>(e);
      list->RemoveItem(event);
      events_.push_back(event);
      Drain(triggers(event), &triggers_);
      Drain(relationships(event), &relationships_);
    }
  }

  QScheduledEventInfo* Event() {
    if (nextEvent_ == events_.size()) return new QScheduledEventInfo;
    QScheduledEventInfo* const event = events_[nextEvent_++];
    static QScheduledEventInfo const blank;
    *event = blank;  // own fields only; its lists are empty already
    return event;
  }

  QEventTrigger* Trigger(QEventTrigger const& blank) {
    if (nextTrigger_ == triggers_.size()) return new QEventTrigger(blank);
    QEventTrigger* const trigger = triggers_[nextTrigger_++];
    *trigger = blank;  // the list links stay as they are
    return trigger;
  }

  QSessionRelationship* Relationship() {
    if (nextRelationship_ == relationships_.size()) return new QSessionRelationship;
    QSessionRelationship* const relationship = relationships_[nextRelationship_++];
    static QSessionRelationship const blank;
    *relationship = blank;  // the list links stay as they are
    return relationship;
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

}  // namespace

int QScheduleEditor::Load(QProfile* profile) {
  Spares spares;
  spares.TakeAll(
      &events_, [](QScheduledEventInfo* e) { return &e->triggers_; },
      [](QScheduledEventInfo* e) { return &e->relationships_; });
  Clear();
  nextEventNumber_ = 1;
  profile_ = profile;
  if (profile == nullptr) return 1;  // nothing to read from: an empty schedule

  ScheduleNames const names;
  unsigned long context = 0;
  profile->GetContext(&context);  // status not examined
  // Every trigger of this load is computed after the same moment, read once.
  QDateTime now;
  now.SetToSystemCurrent();
  QEventTrigger const blank;

  QString name;
  QString text;
  QString section;
  QString relationships;
  QString when;
  unsigned long sectionCursor = 0;
  // The load's first call: a store that reads a schedule as of one commit
  // (SQLite's read units) opens that snapshot here, so it stays first.
  unsigned long status = profile->GetFirstSection(names.schedule, &name, &sectionCursor, context);
  while (status == 0) {
    SetEventSection(&section, names, name);
    unsigned long number = 0;
    name.GetInt(&number, 10);  // a name that is no number gives 0

    QScheduledEventInfo* const event = spares.Event();
    event->profile_ = profile;
    event->eventNumber_ = number;

    // A missing "Active" leaves the new event's 1; a value beyond 32 bits
    // is not taken.
    long active = event->activeFlag;
    profile->GetLong(section, names.active, &active, 10, context);
    if (active >= std::numeric_limits<std::int32_t>::min() &&
        active <= std::numeric_limits<std::int32_t>::max()) {
      event->activeFlag = static_cast<std::int32_t>(active);
    }
    event->backupTypeOverrideSet_ = profile->GetLong(section, names.backupTypeKey,
                                                     &event->backupTypeOverride_, 10, context) == 0
                                        ? 1
                                        : 0;
    long mode = 0;
    if (profile->GetLong(section, names.unattendedKey, &mode, 10, context) == 0) {
      event->unattendedModeSet_ = 1;
      event->unattendedMode_ = static_cast<int>(mode);
    } else {
      event->unattendedModeSet_ = 0;
    }
    profile->GetString(section, names.description, &event->description, context);

    // Relationships are kept valid or not; Save skips the invalid ones.
    SetListSection(&relationships, section, kRelationshipsList);
    unsigned long listCursor = 0;
    unsigned long listStatus =
        profile->GetFirstListValue(relationships, &text, &listCursor, context);
    while (listStatus == 0) {
      QSessionRelationship* const relationship = spares.Relationship();
      relationship->Set(text.Text());
      AddRelationship(event, relationship);
      listStatus = profile->GetNextListValue(&text, &listCursor, context);
    }

    SetListSection(&when, section, kWhenList);
    listCursor = 0;
    listStatus = profile->GetFirstListValue(when, &text, &listCursor, context);
    while (listStatus == 0) {
      QEventTrigger* const trigger = spares.Trigger(blank);
      if (SetTriggerText(trigger, text.Text(), now)) {
        AddTrigger(event, trigger);
      } else {
        spares.Return(trigger);
      }
      listStatus = profile->GetNextListValue(&text, &listCursor, context);
    }

    event->modifiedFlag = 0;
    AddEvent(event);
    if (nextEventNumber_ <= number) nextEventNumber_ = number + 1;
    status = profile->GetNextSection(&name, &sectionCursor, context);
  }
  return 1;
}

int QScheduleEditor::Save() {
  if (profile_ == nullptr) return 0;  // no Load yet: no store to write to
  QProfile* const profile = profile_;
  ScheduleNames const names;
  unsigned long context = 0;
  profile->GetContext(&context);  // status not examined

  if (profile->LockSection(names.schedule, context) != 0) return 0;
  profile->DeleteSection(names.schedule, context);  // status not examined

  QString number;
  QString text;
  QString section;
  QString relationships;
  QString when;
  for (QListElement* e = events_.GetFirst(); e != nullptr; e = e->Next()) {
    QScheduledEventInfo* const event = static_cast<QScheduledEventInfo*>(e);
    number.LoadInt(event->eventNumber_, 0, 10);
    SetEventSection(&section, names, number);

    // The statuses of the key writes are not examined: the schedule is
    // replaced event by event, and only the commit below decides.
    profile->PutLong(section, names.active, event->activeFlag, 10, context);
    if (event->backupTypeOverrideSet_) {
      profile->PutLong(section, names.backupTypeKey, event->backupTypeOverride_, 10, context);
    } else {
      profile->DeleteKey(section, names.backupTypeKey, context);
    }
    if (event->unattendedModeSet_) {
      profile->PutLong(section, names.unattendedKey, event->unattendedMode_, 10, context);
    } else {
      profile->DeleteKey(section, names.unattendedKey, context);
    }
    profile->PutString(section, names.description, event->description, context);

    // Only valid objects give a text; a failed write ends that list.
    SetListSection(&relationships, section, kRelationshipsList);
    bool first = true;
    for (QListElement* r = event->relationships_.GetFirst(); r != nullptr; r = r->Next()) {
      if (!static_cast<QSessionRelationship*>(r)->Get(&text)) continue;
      unsigned long const written = first ? profile->PutFirstListValue(relationships, text, context)
                                          : profile->PutNextListValue(relationships, text, context);
      first = false;
      if (written != 0) break;
    }

    SetListSection(&when, section, kWhenList);
    first = true;
    for (QListElement* t = event->triggers_.GetFirst(); t != nullptr; t = t->Next()) {
      if (!static_cast<QEventTrigger*>(t)->Get(&text)) continue;
      unsigned long const written = first ? profile->PutFirstListValue(when, text, context)
                                          : profile->PutNextListValue(when, text, context);
      first = false;
      if (written != 0) break;
    }
  }

  QProfileTime stamp;
  profile->UnlockSection(names.schedule, &stamp, context);  // status not examined
  // A schedule that the store did not commit is not saved: the events stay
  // modified as they were.
  if (profile->Flush() != 0) return 0;
  for (QListElement* e = events_.GetFirst(); e != nullptr; e = e->Next()) {
    static_cast<QScheduledEventInfo*>(e)->modifiedFlag = 0;
  }
  return 1;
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
