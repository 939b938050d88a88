// QScheduleEditor::Load and Save: the schedule in the profile store.
//
// Load rebuilds every event from "Schedule" TAB n: its keys, then its
// relationship texts, then its trigger texts (each trigger computed after
// the moment of the load; invalid ones dropped). Save locks "Schedule",
// deletes it, rewrites every event in list order, unlocks and commits. Only
// the lock and the commit decide Save's result: the single writes of an
// event are not examined, and a failed list write ends that one list.
#include <cstdint>
#include <limits>

#include "outside/profile_store.h"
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

}  // namespace

int QScheduleEditor::Load(QProfile* profile) {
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
  unsigned long status = profile->GetFirstSection(names.schedule, &name, &sectionCursor, context);
  while (status == 0) {
    SetEventSection(&section, names, name);
    unsigned long number = 0;
    name.GetInt(&number, 10);  // a name that is no number gives 0

    QScheduledEventInfo* const event = new QScheduledEventInfo;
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
      QSessionRelationship* const relationship = new QSessionRelationship;
      relationship->Set(text.Text());
      AddRelationship(event, relationship);
      listStatus = profile->GetNextListValue(&text, &listCursor, context);
    }

    SetListSection(&when, section, kWhenList);
    listCursor = 0;
    listStatus = profile->GetFirstListValue(when, &text, &listCursor, context);
    while (listStatus == 0) {
      QEventTrigger* const trigger = new QEventTrigger(blank);
      if (SetTriggerText(trigger, text.Text(), now)) {
        AddTrigger(event, trigger);
      } else {
        delete trigger;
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
