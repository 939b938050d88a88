// The one-event calls of stored_event.h: reading an event as Load reads it,
// writing the keys and lists of one event that differ (as Save would write
// them), and the change records every write leaves in kjobs' own sections.
// Each write takes the lock of "Schedule", writes, records its change,
// unlocks and commits; a failed write is rolled back with the commit's call.
#include "schedule/stored_event.h"

#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "outside/first_failure_internal.h"
#include "outside/profile_status.h"
#include "schedule/event_trigger_internal.h"
#include "schedule/schedule_layout_internal.h"
#include "vocabulary/sections_internal.h"
#include "vocabulary/stock_strings.h"

namespace kjobs {

namespace {

using detail::kActiveKey;
using detail::kDescriptionKey;
using detail::kRelationshipsList;
using detail::kScheduleSection;
using detail::kSectionSeparator;
using detail::kWhenList;

// These names are stored data: under a changed name the old counters are no longer found and
// counting starts again. They lie outside "Schedule", so the DeleteSection at the start of a
// whole-schedule save leaves them in place.
constexpr char kOwnSection[] = "kjobs\tSchedule";
constexpr char kEventVersions[] = "kjobs\tSchedule\tEvent";
constexpr char kChangeRecords[] = "kjobs\tSchedule\tChange";
constexpr char kChangeKey[] = "Change";
constexpr char kWholeKey[] = "Whole";
constexpr char kNextEventKey[] = "Next Event";
constexpr char kVersionKey[] = "Version";
constexpr char kEventKey[] = "Event";

using detail::FirstFailure;

// Builds the name with the number in decimal, as Save does with LoadInt, so
// Below(kScheduleSection, 7) names the same section that Save writes and Load enumerates for event
// 7.
QString Below(char const* section, unsigned long number) {
  std::string name = section;
  name += kSectionSeparator;
  name += std::to_string(number);
  return QString(name.c_str());
}

QString ListOf(QString const& eventSection, char const* list) {
  std::string name = eventSection.Str();
  name += kSectionSeparator;
  name += list;
  return QString(name.c_str());
}

QString StockKey(unsigned int id) {
  QString key;
  GetStockProfileString(&key, id);  // both ids are stock
  return key;
}

// The text forms a list stores: of its valid elements, in order.
template <typename Element>
std::vector<std::string> Texts(std::vector<Element> const& elements) {
  std::vector<std::string> texts;
  QString text;
  for (Element element : elements) {  // a copy: a relationship's Get is not const
    // An invalid element has no text form and is passed over, so the result can be shorter than
    // elements, or empty when none is valid.
    if (element.Get(&text)) texts.push_back(text.Str());
  }
  return texts;
}

// Replaces the list at section. A non-empty list is not deleted beforehand; starting it anew is
// left to PutFirstListValue. The first write that fails ends the list, and check carries that
// status to LockedWrite.
void WriteList(QProfile* profile, QString const& section, std::vector<std::string> const& texts,
               unsigned long context, FirstFailure* check) {
  // An empty list has no first value to put, so the old values can only go by deleting the
  // section.
  if (texts.empty()) {
    (*check)(profile->DeleteSection(section, context));
    return;
  }
  bool first = true;
  for (std::string const& text : texts) {
    QString const value(text.c_str());
    unsigned long const status = first ? profile->PutFirstListValue(section, value, context)
                                       : profile->PutNextListValue(section, value, context);
    first = false;
    if ((*check)(status) != kProfileOk) return;
  }
}

// The own fields and lists of after written into section; with before, only
// what differs from it (before being what the section holds).
void WriteEvent(QProfile* profile, QString const& section, StoredEvent const* before,
                StoredEvent const& after, unsigned long context, FirstFailure* check) {
  QScheduledEventInfo const& info = after.info;
  if (before == nullptr || before->info.activeFlag != info.activeFlag) {
    (*check)(profile->PutLong(section, kActiveKey, info.activeFlag, 10, context));
  }
  // Both overrides are brought into one form, the int mode widened to long, so that a single loop
  // applies the same rule to each.
  struct Override {
    unsigned int key;
    long value;
    int set;
    long oldValue;
    int oldSet;
  };
  // Without before the old fields stay zero; they are not consulted then, because the comparison
  // below asks for before first.
  Override overrides[2] = {};
  overrides[0].key = kStockBackupType;
  overrides[1].key = kStockUnattendedOperation;
  info.GetBackupTypeOverride(&overrides[0].value, &overrides[0].set);
  int mode = 0;
  info.GetUnattendedMode(&mode, &overrides[1].set);
  overrides[1].value = mode;
  if (before != nullptr) {
    before->info.GetBackupTypeOverride(&overrides[0].oldValue, &overrides[0].oldSet);
    before->info.GetUnattendedMode(&mode, &overrides[1].oldSet);
    overrides[1].oldValue = mode;
  }
  for (Override const& o : overrides) {
    // Two unset overrides are equal whatever values they keep, since clearing one leaves its value
    // behind. Set 3 to set 5 writes 5; set 3 to unset deletes the key; unset keeping 3 to unset
    // keeping 5 writes nothing.
    bool const same = before != nullptr && o.set == o.oldSet && (!o.set || o.value == o.oldValue);
    if (same) continue;
    QString const key = StockKey(o.key);
    if (o.set) {
      (*check)(profile->PutLong(section, key, o.value, 10, context));
    } else if (before != nullptr) {
      (*check)(profile->DeleteKey(section, key, context));
    }
  }
  if (before == nullptr || before->info.description.Str() != info.description.Str()) {
    (*check)(profile->PutString(section, kDescriptionKey, info.description, context));
  }

  // Before's invalid relationships are stored texts that Save would drop.
  std::vector<std::string> const relationships = Texts(after.relationships);
  // The size test counts before's invalid relationships too, which Texts leaves out. With three
  // stored, one of them invalid, and the same two valid ones in after, the texts are equal but 3
  // != 2, so the list is rewritten without the invalid text. A new event with no valid
  // relationship writes no list at all.
  bool const relationshipsDiffer =
      before == nullptr ? !relationships.empty()
                        : before->relationships.size() != relationships.size() ||
                              Texts(before->relationships) != relationships;
  if (relationshipsDiffer) {
    WriteList(profile, ListOf(section, kRelationshipsList), relationships, context, check);
  }
  std::vector<std::string> const triggers = Texts(after.triggers);
  // No size test here: ReadStoredEvent already drops trigger texts it can't use, so a before that
  // it read has none to reveal.
  bool const triggersDiffer =
      before == nullptr ? !triggers.empty() : Texts(before->triggers) != triggers;
  if (triggersDiffer) WriteList(profile, ListOf(section, kWhenList), triggers, context, check);
}

// Records change number "Change" + 1 as written by event (0: the whole
// schedule) and drops the record that falls out of the kept ones.
void RecordChange(QProfile* profile, unsigned long event, unsigned long context,
                  FirstFailure* check) {
  QString const own(kOwnSection);
  long change = 0;
  // Before the first recorded change there is no counter to read; the count then starts from 0 and
  // this change becomes number 1.
  if (check->operator()(profile->GetLong(own, kChangeKey, &change, 10, context)) != kProfileOk) {
    change = 0;
  }
  ++change;
  (*check)(profile->PutLong(own, kChangeKey, change, 10, context));
  // A whole save sets "Whole" and deletes every single version, because ReadEventVersion falls
  // back to "Whole". If event 4 had version 7 and the whole save is change 9, event 4 reads as 9
  // afterwards. NextFreeNumber starts at 1, which leaves 0 free for this meaning. With kNotAnEvent
  // only the counter and the change record are written.
  if (event == 0) {
    (*check)(profile->PutLong(own, kWholeKey, change, 10, context));
    (*check)(profile->DeleteSection(kEventVersions, context));
  } else if (event != kNotAnEvent) {
    (*check)(profile->PutLong(Below(kEventVersions, event), kVersionKey, change, 10, context));
  }
  (*check)(profile->PutLong(Below(kChangeRecords, static_cast<unsigned long>(change)), kEventKey,
                            static_cast<long>(event), 10, context));
  // Each change adds one record and removes at most one, so the count stays at kKeptChanges:
  // change kKeptChanges + 5 deletes record 5, and up to kKeptChanges nothing is deleted.
  if (change > kKeptChanges) {
    (*check)(profile->DeleteSection(
        Below(kChangeRecords, static_cast<unsigned long>(change - kKeptChanges)), context));
  }
}

// Locks "Schedule", runs body(context, &check, &event), which writes the
// rows of event through check, records the change of event, unlocks and
// commits. A status body returns ends the write with nothing recorded.
template <typename Body>
unsigned long LockedWrite(QProfile* profile, Body body) {
  try {
    unsigned long context = 0;
    profile->GetContext(&context);
    QString const schedule(kScheduleSection);
    unsigned long const locked = profile->LockSection(schedule, context);
    // Without the lock nothing has been written, so there is nothing to unlock or commit.
    if (locked != kProfileOk) return locked;
    FirstFailure check;
    unsigned long event = 0;
    unsigned long const status = body(context, &check, &event);
    // The record is written under the same lock and before the same commit as the rows it
    // describes, so readers of the counter don't miss a committed write. A body that stops, or a
    // failed write, uses up no change number.
    if (status == kProfileOk && check.status() == kProfileOk) {
      RecordChange(profile, event, context, &check);
    }
    QProfileTime stamp;
    profile->UnlockSection(schedule, &stamp, context);  // the commit decides
    // Flush is called after failures as well, since that call also ends a failed write. Its own
    // result is therefore reported last: the body's status comes first, then the first failed
    // write, then the commit.
    unsigned long const committed = profile->Flush();
    if (status != kProfileOk) return status;
    if (check.status() != kProfileOk) return check.status();
    return committed;
  } catch (std::bad_alloc const&) {
    return kProfileNoResources;
  }
}

// The number the next added event takes: "Next Event", else (a profile no
// kjobs add has written yet) one past the highest stored, and past every
// number whose section exists already (a whole-schedule save of another
// program's may have used it).
unsigned long NextFreeNumber(QProfile* profile, unsigned long context, FirstFailure* check) {
  QString const own(kOwnSection);
  long next = 0;
  unsigned long number = 1;
  // A stored "Next Event" is preferred to the highest section because it also remembers numbers
  // whose events have since been removed.
  if ((*check)(profile->GetLong(own, kNextEventKey, &next, 10, context)) == kProfileOk &&
      next > 0) {
    number = static_cast<unsigned long>(next);
  } else {
    QString name;
    unsigned long cursor = 0;
    unsigned long status = profile->GetFirstSection(kScheduleSection, &name, &cursor, context);
    while (status == kProfileOk) {
      unsigned long stored = 0;
      name.GetInt(&stored, 10);
      // Sections 1, 2 and 9 give 10. A name that is no number reads as 0, which is below the
      // starting 1 and changes nothing.
      if (stored >= number) number = stored + 1;
      status = profile->GetNextSection(&name, &cursor, context);
    }
    (*check)(status);
  }
  // With "Next Event" 5 and sections 5 and 6 present, this returns 7. A failed test also ends the
  // loop, so the number counts only if the caller finds check's status ok.
  for (;;) {
    int exists = 0;
    if ((*check)(profile->SectionExists(Below(kScheduleSection, number), &exists, context)) !=
            kProfileOk ||
        !exists) {
      return number;
    }
    ++number;
  }
}

}  // namespace

// A profile with no recorded change is no error: it gives change 0 and kProfileOk. Other failures
// are returned as they are.
unsigned long ReadScheduleChange(QProfile* profile, long* change) {
  unsigned long context = 0;
  profile->GetContext(&context);
  *change = 0;
  unsigned long const status = profile->GetLong(kOwnSection, kChangeKey, change, 10, context);
  if (status == kProfileNotFound) *change = 0;
  return status == kProfileNotFound ? kProfileOk : status;
}

unsigned long ReadEventVersion(QProfile* profile, unsigned long number, long* version) {
  unsigned long context = 0;
  profile->GetContext(&context);
  *version = 0;
  unsigned long status =
      profile->GetLong(Below(kEventVersions, number), kVersionKey, version, 10, context);
  // Only a missing version leads on to "Whole"; a found one or a real failure is final. With
  // neither stored, the version is 0 and the status kProfileOk.
  if (status != kProfileNotFound) return status;
  status = profile->GetLong(kOwnSection, kWholeKey, version, 10, context);
  if (status == kProfileNotFound) *version = 0;
  return status == kProfileNotFound ? kProfileOk : status;
}

unsigned long ReadChangedEvent(QProfile* profile, long change, unsigned long* event) {
  unsigned long context = 0;
  profile->GetContext(&context);
  long number = 0;
  *event = 0;
  // Changes are numbered from 1, and a negative value cast to unsigned would name some huge
  // record. kProfileNotFound is also what a change whose record was dropped gives. Look at the
  // status before *event, as 0 there also stands for the whole schedule.
  if (change <= 0) return kProfileNotFound;
  unsigned long const status =
      profile->GetLong(Below(kChangeRecords, static_cast<unsigned long>(change)), kEventKey,
                       &number, 10, context);
  if (status == kProfileOk) *event = static_cast<unsigned long>(number);
  return status;
}

unsigned long ReadStoredEvent(QProfile* profile, unsigned long number, QDateTime const& now,
                              StoredEvent* event) {
  try {
    unsigned long context = 0;
    profile->GetContext(&context);
    QString const section = Below(kScheduleSection, number);
    // Opens the store's read unit of the event: the reads below share it.
    int exists = 0;
    unsigned long const found = profile->SectionExists(section, &exists, context);
    if (found != kProfileOk) return found;
    if (!exists) return kProfileNotFound;

    FirstFailure check;
    // Everything is read into a local event and moved out at the end, so the caller's event is
    // untouched on any failure.
    StoredEvent read;
    read.number = number;
    QScheduledEventInfo& info = read.info;
    // As Load: a missing "Active" leaves 1, a value beyond 32 bits is not taken.
    long active = info.activeFlag;
    check(profile->GetLong(section, kActiveKey, &active, 10, context));
    if (active >= std::numeric_limits<std::int32_t>::min() &&
        active <= std::numeric_limits<std::int32_t>::max()) {
      info.activeFlag = static_cast<std::int32_t>(active);
    }
    long value = 0;
    if (check(profile->GetLong(section, StockKey(kStockBackupType), &value, 10, context)) ==
        kProfileOk) {
      info.SetBackupTypeOverride(value);
    }
    if (check(profile->GetLong(section, StockKey(kStockUnattendedOperation), &value, 10,
                               context)) == kProfileOk) {
      info.SetUnattendedMode(static_cast<int>(value));
    }
    check(profile->GetString(section, kDescriptionKey, &info.description, context));
    // The override setters mark the event modified, though it only repeats what is stored.
    info.modifiedFlag = 0;

    QString text;
    unsigned long cursor = 0;
    QString const relationships = ListOf(section, kRelationshipsList);
    unsigned long status = profile->GetFirstListValue(relationships, &text, &cursor, context);
    while (status == kProfileOk) {
      QSessionRelationship relationship;
      relationship.Set(text.Text());
      // Kept valid or not, so that WriteEvent can tell that the stored list holds texts to be
      // dropped.
      read.relationships.push_back(relationship);
      status = profile->GetNextListValue(&text, &cursor, context);
    }
    check(status);
    QString const when = ListOf(section, kWhenList);
    // The second list is a new enumeration and must not go on from where the first one ended.
    cursor = 0;
    status = profile->GetFirstListValue(when, &text, &cursor, context);
    while (status == kProfileOk) {
      QEventTrigger trigger;
      if (detail::SetTriggerText(&trigger, text.Text(), now)) read.triggers.push_back(trigger);
      status = profile->GetNextListValue(&text, &cursor, context);
    }
    check(status);
    // A missing key and the end of a list also come as a status other than ok, so check's verdict
    // decides, not the single results. One real failure rejects the whole event: used as before in
    // WriteStoredEvent, a half-read one would give wrong differences.
    if (check.status() != kProfileOk) return check.status();
    read.info.modifiedFlag = 0;
    *event = std::move(read);
    return kProfileOk;
  } catch (std::bad_alloc const&) {
    return kProfileNoResources;
  }
}

unsigned long AddStoredEvent(QProfile* profile, StoredEvent* event) {
  return LockedWrite(profile, [&](unsigned long context, FirstFailure* check,
                                  unsigned long* written) {
    // The number is chosen under the lock that also covers the writes. Storing number + 1 as "Next
    // Event" keeps it from being given again after the event is removed.
    unsigned long const number = NextFreeNumber(profile, context, check);
    if (check->status() != kProfileOk) return check->status();
    WriteEvent(profile, Below(kScheduleSection, number), nullptr, *event, context, check);
    (*check)(profile->PutLong(kOwnSection, kNextEventKey, static_cast<long>(number + 1), 10,
                              context));
    // Set before the commit, so the number is valid only if the whole call returns kProfileOk.
    event->number = number;
    *written = number;
    return kProfileOk;
  });
}

// The section is that of after.number; before.number is not consulted. The store is not read again
// under the lock, so before must be what the section holds now, or differences are missed. A
// change is recorded even when nothing differs.
unsigned long WriteStoredEvent(QProfile* profile, StoredEvent const& before,
                               StoredEvent const& after) {
  return LockedWrite(profile, [&](unsigned long context, FirstFailure* check,
                                  unsigned long* written) {
    WriteEvent(profile, Below(kScheduleSection, after.number), &before, after, context, check);
    *written = after.number;
    return kProfileOk;
  });
}

unsigned long RemoveStoredEvent(QProfile* profile, unsigned long number) {
  return LockedWrite(profile, [&](unsigned long context, FirstFailure* check,
                                  unsigned long* written) {
    QString const section = Below(kScheduleSection, number);
    int exists = 0;
    unsigned long const found = profile->SectionExists(section, &exists, context);
    if (found != kProfileOk) return found;
    // Returned as the body's status, so removing an absent event records no change.
    if (!exists) return kProfileNotFound;
    (*check)(profile->DeleteSection(section, context));
    *written = number;
    return kProfileOk;
  });
}

// Unlike LockedWrite this does not call Flush: the record waits for a later commit on the profile.
unsigned long RecordOutsideChange(QProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  QString const schedule(kScheduleSection);
  unsigned long const locked = profile->LockSection(schedule, context);
  if (locked != kProfileOk) return locked;
  FirstFailure check;
  RecordChange(profile, kNotAnEvent, context, &check);
  QProfileTime stamp;
  profile->UnlockSection(schedule, &stamp, context);
  return check.status();
}

int SaveCountedSchedule(QScheduleEditor* editor) {
  // SaveWith calls this after the events are written, still under the lock and before its commit;
  // a status other than 0 makes it skip the commit and return 0. The lambda must capture nothing,
  // because SaveWith takes a plain function pointer.
  return editor->SaveWith([](QProfile* profile, unsigned long context, unsigned long nextNumber) {
    FirstFailure check;
    RecordChange(profile, 0, context, &check);
    // Numbers an add gave before stay given, even when their events are gone.
    long next = 0;
    QString const own(kOwnSection);
    if (check(profile->GetLong(own, kNextEventKey, &next, 10, context)) != kProfileOk) next = 0;
    // The number only rises: a stored 12 stays against the editor's 9, while the editor's 15
    // replaces it.
    if (next < static_cast<long>(nextNumber)) {
      check(profile->PutLong(own, kNextEventKey, static_cast<long>(nextNumber), 10, context));
    }
    return check.status();
  });
}

}  // namespace kjobs
