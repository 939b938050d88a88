// The loaded schedule as the commands read it: events, copies of their
// triggers and relationships, and the firings of triggers after an instant.
#include "cli/schedule_view.h"

#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/profile_access.h"

namespace kjobs {

// A trigger that gives no text is left out, so positions here need not match those in triggers.
std::vector<std::string> EventView::TriggerTexts() const {
  std::vector<std::string> texts;
  for (QEventTrigger const& trigger : triggers) {
    QString text;
    if (trigger.Get(&text)) texts.push_back(text.Str());
  }
  return texts;
}

std::vector<std::string> EventView::RelationshipTexts() const {
  std::vector<std::string> texts;
  for (QSessionRelationship relationship : relationships) {
    QString text;
    if (relationship.Get(&text)) texts.push_back(text.Str());
  }
  return texts;
}

// A session named by several relationships appears once for each. A relationship with an empty
// second name adds only its first.
std::vector<std::string> EventView::SessionNames() const {
  std::vector<std::string> names;
  for (QSessionRelationship const& relationship : relationships) {
    QString first;
    QString second;
    unsigned long firstNumber = 0;
    unsigned long secondNumber = 0;
    if (!relationship.Get(&first, &firstNumber, &second, &secondNumber)) continue;
    names.push_back(first.Str());
    if (!second.IsEmpty()) names.push_back(second.Str());
  }
  return names;
}

// Walks the editor's events and, within each, its triggers and then its relationships. Each walk
// ends at the first status other than kOk. The handles still name the editor's own events, so a
// view's handle is of use only with this editor.
std::vector<EventView> ReadSchedule(QScheduleEditor* editor) {
  std::vector<EventView> events;
  void* handle = nullptr;
  for (unsigned long status = editor->GetFirstEvent(&handle); status == QScheduleEditor::kOk;
       status = editor->GetNextEvent(&handle)) {
    EventView view;
    // Kept now, because GetNextEvent overwrites handle with that of the following event.
    view.handle = handle;
    editor->GetEventNumber(handle, &view.number);
    editor->GetScheduledEventInfo(handle, &view.info);
    QEventTrigger trigger;
    for (unsigned long got = editor->GetFirstTrigger(handle, &trigger); got == QScheduleEditor::kOk;
         got = editor->GetNextTrigger(handle, &trigger)) {
      // The copy must be made before the next call, which is given this same variable and writes
      // the next trigger over it.
      view.triggers.push_back(trigger);
    }
    QSessionRelationship relationship;
    for (unsigned long got = editor->GetFirstRelationship(handle, &relationship);
         got == QScheduleEditor::kOk; got = editor->GetNextRelationship(handle, &relationship)) {
      view.relationships.push_back(relationship);
    }
    events.push_back(std::move(view));
  }
  return events;
}

// The result points into events, so it is valid only while that vector lives and is not changed.
EventView const* FindEventNumbered(std::vector<EventView> const& events, unsigned long number) {
  for (EventView const& event : events) {
    if (event.number == number) return &event;
  }
  return nullptr;
}

// The trigger is taken by value because the calculation stores the firing time in it; the caller's
// trigger keeps its own state.
std::optional<QDateTime> NextFiring(QEventTrigger trigger, QDateTime const& from) {
  if (!trigger.CalculateNextFiringTime(&from)) return std::nullopt;
  QDateTime const firing = trigger.GetFiringTime();
  // Daily, weekly and monthly rules fire strictly after from; a once rule
  // reports whether its moment does.
  if (!(firing > from)) return std::nullopt;
  return firing;
}

// Each firing found becomes the new from, which moves the search forward. A count of 0 gives an
// empty list.
std::vector<kjobs::ZonedFiring> ZonedFirings(QEventTrigger const& trigger, kjobs::Zone const& zone,
                                             kjobs::Instant from, std::size_t count,
                                             std::optional<kjobs::Instant> const& until) {
  std::vector<kjobs::ZonedFiring> firings;
  kjobs::ZonedFiring firing;
  while (firings.size() < count && kjobs::NextZonedFiring(trigger, zone, from, &firing)) {
    // Tested before the firing is kept, and with a strict comparison: a firing exactly at until is
    // still included, the first one later ends the list.
    if (until && firing.instant > *until) break;
    firings.push_back(firing);
    from = firing.instant;
  }
  return firings;
}

Outcome HoldScheduleLock(GuardedProfile* guard) {
  unsigned long const status = guard->HoldLock("Schedule");
  // Told apart from the other failures because trying again can help here; any other status is
  // translated by StatusOfStore.
  if (status == kProfileLocked) {
    return Failure(Status::kTempFail,
                   "the schedule is locked by another writer; nothing was changed, try again");
  }
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status), StoreMessage("cannot lock the schedule", status));
  }
  return Success();
}

// The lock comes before the load, since a lock taken afterwards would let another writer change
// what was just read.
Outcome LoadSchedule(GuardedProfile* guard, QScheduleEditor* editor, bool forWriting) {
  if (forWriting) {
    Outcome const held = HoldScheduleLock(guard);
    if (!held.ok()) return held;
  }
  editor->Load(guard);
  // Load's own result is not looked at; the guard, through which the editor reads, is asked
  // whether a read failed.
  if (guard->FirstReadFailure() != kProfileOk) {
    return Failure(StatusOfStore(guard->FirstReadFailure()),
                   StoreMessage("cannot read the schedule", guard->FirstReadFailure()));
  }
  return Success();
}

Outcome SaveSchedule(QScheduleEditor* editor, GuardedProfile* guard) {
  // Clears what earlier calls left in the guard, so that a failure reported below stems from this
  // save.
  guard->ForgetFailure();
  if (kjobs::SaveCountedSchedule(editor)) return Success();
  return SaveFailure(guard, "the schedule");
}

// Reads just the one event in the usual case. The sections of "Schedule" are listed only after
// kProfileNotFound, to build a message such as: no event numbered 7; events: 1, 3.
Outcome ReadEventToEdit(GuardedProfile* guard, unsigned long number, StoredEvent* event) {
  unsigned long const status = kjobs::ReadStoredEvent(guard, number, MomentOrNow(""), event);
  if (status == kProfileOk) return Success();
  if (status != kProfileNotFound) {
    return Failure(StatusOfStore(status), StoreMessage("cannot read the schedule", status));
  }
  // Only when the number is wrong: every number, to choose from.
  std::string numbers;
  unsigned long context = 0;
  guard->GetContext(&context);
  QString name;
  unsigned long cursor = 0;
  for (unsigned long listed = guard->GetFirstSection("Schedule", &name, &cursor, context);
       listed == kProfileOk; listed = guard->GetNextSection(&name, &cursor, context)) {
    unsigned long stored = 0;
    // The sections directly under "Schedule" are named by event number, written in decimal.
    name.GetInt(&stored, 10);
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(stored);
  }
  return Failure(Status::kNoInput,
                 "no event numbered " + std::to_string(number) +
                     (numbers.empty() ? "; the schedule is empty" : "; events: " + numbers));
}

// The order of the tests matters. An unknown outcome comes first, because nobody can then say that
// nothing was changed. If the guard recorded no failure, the status came from elsewhere than a
// failed call on it, and the message may say nothing was changed. Otherwise SaveFailure reports
// from the guard, which is why a failure left from before the write would mislead here.
Outcome EventWritten(GuardedProfile* guard, unsigned long status) {
  if (status == kProfileOk) return Success();
  if (status == kProfileOutcomeUnknown) return UnknownOutcome("the schedule");
  if (guard->FirstFailure() == kProfileOk) {
    return Failure(StatusOfStore(status),
                   StoreMessage("the schedule was not saved; nothing was changed", status));
  }
  return SaveFailure(guard, "the schedule");
}

}  // namespace kjobs
