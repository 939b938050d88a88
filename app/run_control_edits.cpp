// The run control edits (run_control_edits.h): the schedule's lock, the
// event read through one StoreTransaction, its controls rewritten with the
// change record that names the event, and committed once.
#include "app/run_control_edits.h"

#include "app/schedule_view.h"
#include "app/store_transaction.h"
#include "schedule/stored_event.h"

namespace kjobs {

namespace {

// Skips and postponements this long past are dropped at the next write: a
// catch-up of a machine that was off still finds a day's.
constexpr UnixTime kKeptAfterPassing = 86400;

// The numbers of the stored events, in stored order.
std::vector<unsigned long> EventNumbers(StoreTransaction* through) {
  std::vector<unsigned long> numbers;
  QString name;
  unsigned long cursor = 0;
  unsigned long const context = through->context();
  for (unsigned long listed =
           through->GetFirstSection(QString(ScheduleSection()), &name, &cursor, context);
       listed == kProfileOk; listed = through->GetNextSection(&name, &cursor, context)) {
    unsigned long number = 0;
    name.GetInt(&number, 10);
    numbers.push_back(number);
  }
  return numbers;
}

// One edit: the lock, the event read (unless kAllEvents), its controls.
class ControlEdit {
 public:
  explicit ControlEdit(QProfile* profile) : through_(profile) {}

  AppStatus Open(unsigned long number, RunControlResult* result) {
    AppStatus const locked = through_.Lock(ScheduleSection(), AppSubject::kSchedule);
    if (!locked.ok()) return locked;
    result->number = number;
    result->changed = true;
    if (number != kAllEvents) {
      QDateTime now;
      now.SetToSystemCurrent();
      unsigned long const status = ReadStoredEvent(&through_, number, now, &event_);
      if (status == kProfileNotFound) {
        result->events = EventNumbers(&through_);
        return AppFailure(AppCode::kNotFound, AppSubject::kEvent);
      }
      if (status != kProfileOk) {
        return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "", status);
      }
    }
    controls_ = ReadRunControls(&through_, number);
    if (through_.ReadFailure() != kProfileOk) {
      return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "", through_.ReadFailure());
    }
    result->controls = controls_;
    return AppOk();
  }

  // The first firing of the event strictly after after; nothing for an
  // inactive event or one that has none.
  std::optional<UnixTime> Next(AgentZone const& zone, UnixTime after) const {
    if (event_.info.activeFlag == 0) return std::nullopt;
    std::optional<UnixTime> first;
    for (QEventTrigger const& trigger : event_.triggers) {
      std::optional<UnixTime> const at = zone.NextFiring(trigger, after);
      if (at && (!first || *at < *first)) first = at;
    }
    return first;
  }

  // The firing a skip or postponement is of: at when it is one, else the
  // first after now that is not skipped.
  AppStatus Firing(AgentZone const& zone, std::optional<UnixTime> at, UnixTime now,
                   UnixTime* firing) const {
    if (at) {
      std::optional<UnixTime> const found = Next(zone, *at - 1);
      if (!found || *found != *at) return AppFailure(AppCode::kNoSuchFiring, AppSubject::kEvent);
      *firing = *at;
      return AppOk();
    }
    std::optional<UnixTime> next = Next(zone, now);
    // A bounded look: a rule that fires every minute, skipped for a day, still ends.
    for (int looked = 0; next && controls_.skips.count(*next) != 0 && looked < 100000; ++looked) {
      next = Next(zone, *next);
    }
    if (!next || controls_.skips.count(*next) != 0) {
      return AppFailure(AppCode::kNoSuchFiring, AppSubject::kEvent);
    }
    *firing = *next;
    return AppOk();
  }

  RunControls& controls() { return controls_; }

  AppStatus Save(unsigned long number, UnixTime now, RunControlResult* result) {
    controls_.ForgetBefore(now - kKeptAfterPassing);
    unsigned long written = WriteRunControls(&through_, number, controls_);
    // The change records tell agents what to read again: the event (an
    // unchanged write of it records its change), or for the profile-wide
    // pause everything.
    if (written == kProfileOk) {
      written = number == kAllEvents ? RecordOutsideChange(&through_)
                                     : WriteStoredEvent(&through_, event_, event_);
    }
    unsigned long const committed = through_.Commit();
    if (written != kProfileOk) return SaveRefused(written, AppSubject::kSchedule);
    if (committed != kProfileOk) return SaveRefused(committed, AppSubject::kSchedule);
    result->controls = controls_;
    return AppOk();
  }

 private:
  StoreTransaction through_;
  StoredEvent event_;
  RunControls controls_;
};

}  // namespace

AppStatus SetPolicyDefaults(QProfile* profile, PolicyDefaults const& defaults,
                            PolicyDefaults* result) {
  StoreTransaction through(profile);
  AppStatus const locked = through.Lock(ScheduleSection(), AppSubject::kSchedule);
  if (!locked.ok()) return locked;
  unsigned long written = WritePolicyDefaults(&through, defaults);
  if (written == kProfileOk) written = RecordOutsideChange(&through);
  unsigned long const committed = through.Commit();
  if (written != kProfileOk) return SaveRefused(written, AppSubject::kSchedule);
  if (committed != kProfileOk) return SaveRefused(committed, AppSubject::kSchedule);
  *result = defaults;
  return AppOk();
}

RunControls ControlsAhead(RunControls controls, UnixTime now) {
  controls.ForgetBefore(now);
  if (controls.pause && !controls.pause->ActiveAt(now)) controls.pause.reset();
  return controls;
}

AppStatus SkipFiring(QProfile* profile, AgentZone const& zone, unsigned long number,
                     std::optional<UnixTime> at, UnixTime now, RunControlResult* result) {
  ControlEdit edit(profile);
  AppStatus status = edit.Open(number, result);
  if (!status.ok()) return status;
  UnixTime firing = 0;
  status = edit.Firing(zone, at, now, &firing);
  if (!status.ok()) return status;
  result->firing = firing;
  if (!edit.controls().skips.insert(firing).second) {
    result->changed = false;
    return AppOk();
  }
  edit.controls().postpones.erase(firing);  // skipped, it starts nowhere
  return edit.Save(number, now, result);
}

AppStatus PostponeFiring(QProfile* profile, AgentZone const& zone, unsigned long number,
                         Postponement const& postponement, UnixTime now,
                         RunControlResult* result) {
  ControlEdit edit(profile);
  AppStatus status = edit.Open(number, result);
  if (!status.ok()) return status;
  UnixTime firing = 0;
  status = edit.Firing(zone, postponement.at, now, &firing);
  if (!status.ok()) return status;
  result->firing = firing;
  auto const earlier = edit.controls().postpones.find(firing);
  UnixTime const before = earlier != edit.controls().postpones.end() ? earlier->second : firing;
  UnixTime const start = postponement.to ? *postponement.to : before + postponement.by.value_or(0);
  result->start = start;
  result->limit = edit.Next(zone, firing);
  if (start <= firing || start <= now || (result->limit && start >= *result->limit)) {
    return AppFailure(AppCode::kOutOfRange, AppSubject::kEvent);
  }
  edit.controls().postpones[firing] = start;
  return edit.Save(number, now, result);
}

AppStatus PauseEvent(QProfile* profile, unsigned long number, std::optional<UnixTime> until,
                     std::string const& reason, UnixTime now, RunControlResult* result) {
  ControlEdit edit(profile);
  AppStatus const status = edit.Open(number, result);
  if (!status.ok()) return status;
  if (until && *until <= now) return AppFailure(AppCode::kOutOfRange, AppSubject::kEvent);
  std::optional<Pause>& pause = edit.controls().pause;
  if (!pause || !pause->ActiveAt(now)) {
    pause = Pause();
    pause->since = now;
  }
  pause->until = until;
  pause->reason = reason;
  return edit.Save(number, now, result);
}

AppStatus ResumeEvent(QProfile* profile, unsigned long number, bool catchUp, UnixTime now,
                      RunControlResult* result) {
  ControlEdit edit(profile);
  AppStatus const status = edit.Open(number, result);
  if (!status.ok()) return status;
  std::optional<Pause>& pause = edit.controls().pause;
  if (!pause || !pause->ActiveAt(now)) {
    result->changed = false;
    return AppOk();
  }
  pause->resumed = now;
  pause->catchUp = catchUp;
  return edit.Save(number, now, result);
}

}  // namespace kjobs
