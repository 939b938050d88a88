// The event edits: the lock of "Schedule" and the one event read through one
// StoreTransaction, that event written on its own (schedule/stored_event.h)
// with the record of when (agent/event_changes.h), and committed once
// (EditedSchedule::Finish), its run policy beside it (agent/run_policy_store.h);
// removing an event removes its run controls (agent/run_controls.h) too.
#include "app/event_edits.h"

#include <time.h>

#include <algorithm>
#include <cctype>

#include "agent/event_changes.h"
#include "agent/held_starts.h"
#include "agent/run_controls.h"
#include "agent/run_policy_store.h"
#include "alerts/notify_targets.h"
#include "app/event_sessions.h"
#include "schedule/stored_event.h"
#include "app/schedule_view.h"
#include "app/session_bundle.h"
#include "app/store_transaction.h"

namespace kjobs {

namespace {

// The schedule of one edit under its lock, through one StoreTransaction,
// with the one event to change read (schedule/stored_event.h): an edit
// reads and writes only that event's rows, whatever the schedule's size.
class EditedSchedule {
 public:
  explicit EditedSchedule(QProfile* profile) : through_(profile) {}

  AppStatus Open() { return through_.Lock(ScheduleSection(), AppSubject::kSchedule); }
  // Open, and read the event numbered number (kNotFound with the numbers
  // there are in result->events).
  AppStatus OpenEvent(unsigned long number, EventEditResult* result) {
    AppStatus const opened = Open();
    if (!opened.ok()) return opened;
    QDateTime now;
    now.SetToSystemCurrent();
    unsigned long const status = ReadStoredEvent(&through_, number, now, &before_);
    if (status == kProfileNotFound) {
      result->events = EventNumbers();
      return AppFailure(AppCode::kNotFound, AppSubject::kEvent);
    }
    if (status != kProfileOk) {
      return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "", status);
    }
    result->number = number;
    result->info = before_.info;
    beforePolicy_ = ReadRunPolicy(&through_, number);
    result->policy = beforePolicy_;
    result->notify = ReadEventNotify(&through_, number);
    beforePlacement_ = ReadPlacement(&through_, number);
    result->placement = beforePlacement_;
    return AppOk();
  }

  // Every edit of an event ends here: written is the status of its one
  // write, which the one commit then makes last; result->info the event's
  // fields as written. policy, when given, replaces the event's own.
  AppStatus Finish(unsigned long written, StoredEvent const* after, EventEditResult* result,
                   RunPolicy const* policy = nullptr, EventPlacement const* placement = nullptr) {
    if (written == kProfileOk && after != nullptr && policy != nullptr) {
      written = WriteRunPolicy(&through_, after->number, *policy);
    }
    if (written == kProfileOk && after != nullptr && placement != nullptr) {
      written = WritePlacement(&through_, after->number, *placement);
    }
    if (written == kProfileOk && after == nullptr) {
      written = ForgetRunPolicy(&through_, before_.number);
      if (written == kProfileOk) written = ForgetRunControls(&through_, before_.number);
      if (written == kProfileOk) {
        written = WriteHeldStarts(&through_, through_.context(), before_.number, HeldStarts());
      }
      if (written == kProfileOk) written = ForgetPlacement(&through_, before_.number);
    }
    if (written == kProfileOk && after == nullptr) {
      written = WriteEventNotify(&through_, before_.number, std::nullopt);
    }
    if (written == kProfileOk) {
      // When kjobs wrote the event, from which the agent owes its firings,
      // in the same commit.
      if (after != nullptr) {
        RecordEventChange(&through_, *after, static_cast<UnixTime>(::time(nullptr)));
      } else {
        ForgetEventChange(&through_, before_.number);
      }
    }
    unsigned long const committed = through_.Commit();
    if (written != kProfileOk) return SaveRefused(written, AppSubject::kSchedule);
    if (committed != kProfileOk) return SaveRefused(committed, AppSubject::kSchedule);
    if (after != nullptr) result->info = after->info;
    if (policy != nullptr) result->policy = *policy;
    if (placement != nullptr) result->placement = *placement;
    return AppOk();
  }

  StoreTransaction* through() { return &through_; }
  StoredEvent const& before() const { return before_; }
  RunPolicy const& beforePolicy() const { return beforePolicy_; }
  EventPlacement const& beforePlacement() const { return beforePlacement_; }

 private:
  // The numbers of the stored events, in stored order.
  std::vector<unsigned long> EventNumbers() {
    std::vector<unsigned long> numbers;
    QString name;
    unsigned long cursor = 0;
    unsigned long const context = through_.context();
    for (unsigned long listed =
             through_.GetFirstSection(QString(ScheduleSection()), &name, &cursor, context);
         listed == kProfileOk; listed = through_.GetNextSection(&name, &cursor, context)) {
      unsigned long number = 0;
      name.GetInt(&number, 10);
      numbers.push_back(number);
    }
    return numbers;
  }

  StoreTransaction through_;
  StoredEvent before_;
  RunPolicy beforePolicy_;
  EventPlacement beforePlacement_;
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
  StoredEvent added;
  added.relationships.emplace_back();
  AppStatus status = MakeRelationship(event.sessions, &added.relationships.back());
  if (!status.ok()) return status;
  EditedSchedule edited(profile);
  for (std::string const& session : event.sessions) {
    status = CheckSessionStored(edited.through(), session);
    if (!status.ok()) return status;
  }
  status = edited.Open();
  if (!status.ok()) return status;
  QScheduledEventInfo& info = added.info;
  info.description = event.description.c_str();
  info.activeFlag = event.active ? 1 : 0;
  if (event.backupType) info.SetBackupTypeOverride(*event.backupType);
  if (event.unattended) info.SetUnattendedMode(*event.unattended);
  added.triggers = event.triggers;
  unsigned long written = AddStoredEvent(edited.through(), &added);
  result->number = added.number;
  // A number used before keeps no skip or pause of the event it named.
  if (written == kProfileOk) written = ForgetRunControls(edited.through(), added.number);
  // Written even when default: a number used before has no policy left.
  return edited.Finish(written, &added, result, &event.policy, &event.placement);
}

AppStatus ChangeEvent(QProfile* profile, unsigned long number, EventChange const& change,
                      EventEditResult* result) {
  EditedSchedule edited(profile);
  AppStatus const status = edited.OpenEvent(number, result);
  if (!status.ok()) return status;
  StoredEvent after = edited.before();
  QScheduledEventInfo& info = after.info;
  if (change.active) info.activeFlag = *change.active ? 1 : 0;
  if (change.description) info.description = change.description->c_str();
  if (change.backupType) info.SetBackupTypeOverride(*change.backupType);
  if (change.clearBackupType) info.ClearBackupTypeOverride();
  if (change.unattended) info.SetUnattendedMode(*change.unattended);
  if (change.clearUnattended) info.ClearUnattendedMode();
  RunPolicy policy = edited.beforePolicy();
  change.policy.ApplyTo(&policy);
  EventPlacement placement = edited.beforePlacement();
  if (change.on) placement.on = *change.on;
  if (change.priority) placement.priority = *change.priority;
  bool const placed = change.on || change.priority;
  if (change.notify && *change.notify) {
    std::vector<NotifyTarget> targets;
    unsigned long const read = ReadNotifyTargets(edited.through(), &targets);
    if (read != kProfileOk) return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, "", read);
    for (std::string const& name : **change.notify) {
      if (std::none_of(targets.begin(), targets.end(),
                       [&name](NotifyTarget const& target) { return target.name == name; })) {
        return AppFailure(AppCode::kNotFound, AppSubject::kNotifyTarget, name);
      }
    }
  }
  unsigned long written = WriteStoredEvent(edited.through(), edited.before(), after);
  if (written == kProfileOk && change.notify) {
    written = WriteEventNotify(edited.through(), number, *change.notify);
    if (written == kProfileOk) result->notify = *change.notify;
  }
  return edited.Finish(written, &after, result, change.policy.IsEmpty() ? nullptr : &policy,
                       placed ? &placement : nullptr);
}

AppStatus RemoveEvent(QProfile* profile, unsigned long number, EventEditResult* result) {
  EditedSchedule edited(profile);
  AppStatus const status = edited.OpenEvent(number, result);
  if (!status.ok()) return status;
  return edited.Finish(RemoveStoredEvent(edited.through(), number), nullptr, result);
}

AppStatus AddRule(QProfile* profile, unsigned long number, QEventTrigger const& trigger,
                  EventEditResult* result) {
  EditedSchedule edited(profile);
  AppStatus const status = edited.OpenEvent(number, result);
  if (!status.ok()) return status;
  StoredEvent after = edited.before();
  after.triggers.push_back(trigger);
  return edited.Finish(WriteStoredEvent(edited.through(), edited.before(), after), &after, result);
}

AppStatus RemoveRule(QProfile* profile, unsigned long number, std::string const& rule,
                     EventEditResult* result) {
  EditedSchedule edited(profile);
  AppStatus const status = edited.OpenEvent(number, result);
  if (!status.ok()) return status;
  StoredEvent after = edited.before();
  std::vector<std::string> texts;
  for (QEventTrigger const& stored : after.triggers) {
    QString text;
    stored.Get(&text);
    texts.push_back(text.Str());
  }
  // The rule as it is stored, else one that reads alike.
  std::size_t found = texts.size();
  for (int pass = 0; pass < 2 && found == texts.size(); ++pass) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (pass == 0 ? texts[i] == rule : Normalized(texts[i]) == Normalized(rule)) {
        found = i;
        break;
      }
    }
  }
  if (found == texts.size()) {
    result->rules = texts;
    return AppFailure(AppCode::kNoSuchRule, AppSubject::kEvent);
  }
  after.triggers.erase(after.triggers.begin() + static_cast<std::ptrdiff_t>(found));
  return edited.Finish(WriteStoredEvent(edited.through(), edited.before(), after), &after, result);
}

}  // namespace kjobs
