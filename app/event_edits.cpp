// The event edits: the schedule loaded under its lock through one
// StoreTransaction, changed through the editor's handles, saved and
// committed once (EditedSchedule::Finish).
#include "app/event_edits.h"

#include <cctype>

#include "app/event_sessions.h"
#include "app/schedule_view.h"
#include "app/session_bundle.h"
#include "app/store_transaction.h"

namespace kjobs {

namespace {

// The schedule of one edit: loaded for writing (its lock held) with the
// event to change.
class EditedSchedule {
 public:
  explicit EditedSchedule(QProfile* profile) : through_(profile) {}

  AppStatus Open() {
    AppStatus const locked = through_.Lock(ScheduleSection(), AppSubject::kSchedule);
    if (!locked.ok()) return locked;
    AppStatus const loaded = LoadSchedule(&through_, &editor_);
    if (!loaded.ok()) return loaded;
    events_ = ReadSchedule(&editor_);
    return AppOk();
  }
  // Open, and find the event numbered number (kNotFound with the numbers
  // there are in result->events).
  AppStatus OpenEvent(unsigned long number, EventEditResult* result) {
    AppStatus const opened = Open();
    if (!opened.ok()) return opened;
    event_ = FindEventNumbered(events_, number);
    if (event_ == nullptr) {
      for (EventView const& event : events_) result->events.push_back(event.number);
      return AppFailure(AppCode::kNotFound, AppSubject::kEvent);
    }
    result->number = number;
    return AppOk();
  }

  // Every edit of an event ends here: the schedule saved whole and
  // committed; result->info the event's fields as saved.
  AppStatus Finish(void* handle, EventEditResult* result) {
    if (handle != nullptr) editor_.GetScheduledEventInfo(handle, &result->info);
    AppStatus const saved = SaveSchedule(&editor_, &through_);
    unsigned long const committed = through_.Commit();
    if (!saved.ok()) return saved;
    if (committed != kProfileOk) return SaveRefused(committed, AppSubject::kSchedule);
    return AppOk();
  }

  StoreTransaction* through() { return &through_; }
  QScheduleEditor* editor() { return &editor_; }
  EventView const& event() const { return *event_; }

 private:
  StoreTransaction through_;
  QScheduleEditor editor_;
  std::vector<EventView> events_;
  EventView const* event_ = nullptr;  // into events_
};

// A rule with its words in upper case and single spaces between them: two
// rules that read alike compare equal in this form.
std::string Normalized(std::string const& rule) {
  std::string normal;
  for (char c : rule) {
    bool const blank = c == ' ' || c == '\t';
    if (blank) {
      if (!normal.empty() && normal.back() != ' ') normal += ' ';
    } else {
      normal += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (!normal.empty() && normal.back() == ' ') normal.pop_back();
  return normal;
}

}  // namespace

AppStatus MakeRelationship(std::vector<std::string> const& sessions,
                           QSessionRelationship* relationship) {
  std::string const second = sessions.size() > 1 ? sessions[1] : "";
  relationship->Set(sessions.at(0).c_str(), 1, second.c_str(), 1);
  if (!RelationshipReadsBack(*relationship, sessions[0], second)) {
    return AppFailure(AppCode::kCannotCarryName, AppSubject::kSession, sessions[0]);
  }
  return AppOk();
}

AppStatus AddEvent(QProfile* profile, NewEvent const& event, EventEditResult* result) {
  QSessionRelationship relationship;
  AppStatus status = MakeRelationship(event.sessions, &relationship);
  if (!status.ok()) return status;
  EditedSchedule edited(profile);
  for (std::string const& session : event.sessions) {
    status = CheckSessionStored(edited.through(), session);
    if (!status.ok()) return status;
  }
  status = edited.Open();
  if (!status.ok()) return status;
  QScheduledEventInfo info;
  info.description = event.description.c_str();
  info.activeFlag = event.active ? 1 : 0;
  if (event.backupType) info.SetBackupTypeOverride(*event.backupType);
  if (event.unattended) info.SetUnattendedMode(*event.unattended);
  QScheduleEditor* editor = edited.editor();
  void* handle = nullptr;
  editor->CreateEvent(&handle, info);
  editor->CreateRelationship(handle, &relationship);
  for (QEventTrigger trigger : event.triggers) editor->CreateTrigger(handle, &trigger);
  editor->GetEventNumber(handle, &result->number);
  return edited.Finish(handle, result);
}

AppStatus ChangeEvent(QProfile* profile, unsigned long number, EventChange const& change,
                      EventEditResult* result) {
  EditedSchedule edited(profile);
  AppStatus const status = edited.OpenEvent(number, result);
  if (!status.ok()) return status;
  void* const handle = edited.event().handle;
  QScheduledEventInfo info;
  edited.editor()->GetScheduledEventInfo(handle, &info);
  if (change.active) info.activeFlag = *change.active ? 1 : 0;
  if (change.description) info.description = change.description->c_str();
  if (change.backupType) info.SetBackupTypeOverride(*change.backupType);
  if (change.clearBackupType) info.ClearBackupTypeOverride();
  if (change.unattended) info.SetUnattendedMode(*change.unattended);
  if (change.clearUnattended) info.ClearUnattendedMode();
  edited.editor()->ModifyEvent(handle, info);
  return edited.Finish(handle, result);
}

AppStatus RemoveEvent(QProfile* profile, unsigned long number, EventEditResult* result) {
  EditedSchedule edited(profile);
  AppStatus const status = edited.OpenEvent(number, result);
  if (!status.ok()) return status;
  result->info = edited.event().info;
  edited.editor()->RemoveEvent(edited.event().handle);
  return edited.Finish(nullptr, result);
}

AppStatus AddRule(QProfile* profile, unsigned long number, QEventTrigger const& trigger,
                  EventEditResult* result) {
  EditedSchedule edited(profile);
  AppStatus const status = edited.OpenEvent(number, result);
  if (!status.ok()) return status;
  QEventTrigger added = trigger;
  edited.editor()->CreateTrigger(edited.event().handle, &added);
  return edited.Finish(edited.event().handle, result);
}

AppStatus RemoveRule(QProfile* profile, unsigned long number, std::string const& rule,
                     EventEditResult* result) {
  EditedSchedule edited(profile);
  AppStatus const status = edited.OpenEvent(number, result);
  if (!status.ok()) return status;
  EventView const& event = edited.event();
  // The rule as it is stored, else one that reads alike.
  QEventTrigger const* found = nullptr;
  for (int pass = 0; pass < 2 && found == nullptr; ++pass) {
    for (QEventTrigger const& stored : event.triggers) {
      QString text;
      stored.Get(&text);
      if (pass == 0 ? text.Str() == rule : Normalized(text.Str()) == Normalized(rule)) {
        found = &stored;
        break;
      }
    }
  }
  if (found == nullptr) {
    result->rules = event.TriggerTexts();
    return AppFailure(AppCode::kNoSuchRule, AppSubject::kEvent);
  }
  edited.editor()->RemoveTrigger(event.handle, *found);
  return edited.Finish(event.handle, result);
}

}  // namespace kjobs
