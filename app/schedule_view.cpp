// The loaded schedule as the layer reads it: events, copies of their
// triggers and relationships, the firings of triggers after an instant, and
// the schedule's load and save; and the warning of a preview without firings.
#include "app/schedule_view.h"

#include "app/wall_text.h"

namespace kjobs {

// Turns the events linked inside an editor into plain values that can be searched and printed, and
// works out when their triggers fire. LoadSchedule fills the editor, ReadSchedule walks it into
// views, and the text and name methods then need only the copies in a view. The firing functions
// step from one instant to the next and change nothing in the schedule. SaveSchedule writes
// through the transaction and leaves the commit to its caller.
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

std::vector<std::string> EventView::SessionNames() const {
  std::vector<std::string> names;
  for (QSessionRelationship const& relationship : relationships) {
    QString first;
    QString second;
    unsigned long firstNumber = 0;
    unsigned long secondNumber = 0;
    // A relationship whose Get fails adds no name, so the result can be shorter than
    // relationships. Names are not made unique: a session named by two relationships appears
    // twice.
    if (!relationship.Get(&first, &firstNumber, &second, &secondNumber)) continue;
    names.push_back(first.Str());
    if (!second.IsEmpty()) names.push_back(second.Str());
  }
  return names;
}

std::vector<EventView> ReadSchedule(QScheduleEditor* editor) {
  std::vector<EventView> events;
  void* handle = nullptr;
  // The handle is both the cursor of the walk and the key to the event's fields, so the body must
  // not change it.
  for (unsigned long status = editor->GetFirstEvent(&handle); status == QScheduleEditor::kOk;
       status = editor->GetNextEvent(&handle)) {
    EventView view;
    view.handle = handle;
    editor->GetEventNumber(handle, &view.number);
    editor->GetScheduledEventInfo(handle, &view.info);
    QEventTrigger trigger;
    for (unsigned long got = editor->GetFirstTrigger(handle, &trigger); got == QScheduleEditor::kOk;
         got = editor->GetNextTrigger(handle, &trigger)) {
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

EventView const* FindEventNumbered(std::vector<EventView> const& events, unsigned long number) {
  for (EventView const& event : events) {
    if (event.number == number) return &event;
  }
  return nullptr;
}

// The trigger is taken by value because the calculation leaves its result in the trigger, where
// GetFiringTime reads it; the caller's trigger stays as it was.
std::optional<QDateTime> NextFiring(QEventTrigger trigger, QDateTime const& from) {
  if (!trigger.CalculateNextFiringTime(&from)) return std::nullopt;
  QDateTime const firing = trigger.GetFiringTime();
  // Daily, weekly and monthly rules fire strictly after from; a once rule
  // reports whether its moment does.
  if (!(firing > from)) return std::nullopt;
  return firing;
}

std::vector<kjobs::ZonedFiring> ZonedFirings(QEventTrigger const& trigger, kjobs::Zone const& zone,
                                             kjobs::Instant from, std::size_t count,
                                             std::optional<kjobs::Instant> const& until) {
  std::vector<kjobs::ZonedFiring> firings;
  kjobs::ZonedFiring firing;
  while (firings.size() < count && kjobs::NextZonedFiring(trigger, zone, from, &firing)) {
    // A firing exactly at until is kept. With firings at 10, 20 and 30, from 5, count 3 and until
    // 20, the result is 10 and 20.
    if (until && firing.instant > *until) break;
    firings.push_back(firing);
    // The next search starts at the firing just stored; with the old from it would find the same
    // one again.
    from = firing.instant;
  }
  return firings;
}

std::string ScheduleSection() {
  return "Schedule";
}

AppStatus LoadSchedule(StoreTransaction* through, QScheduleEditor* editor) {
  // Clears a failure left by an earlier read through the same transaction, so that the test below
  // speaks of this load alone.
  through->ForgetReadFailure();
  editor->Load(through);
  if (through->ReadFailure() != kProfileOk) {
    return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "", through->ReadFailure());
  }
  return AppOk();
}

AppStatus SaveSchedule(QScheduleEditor* editor, StoreTransaction* through) {
  if (SaveCountedSchedule(editor)) return AppOk();
  return SaveRefused(through->WriteFailure(), AppSubject::kSchedule);
}

std::string NextWarning(std::vector<ZonedFiring> const& firings, Zone const& zone, Instant from) {
  if (!firings.empty()) return "";
  // The abbreviation is the one in force at from, so it matches the wall time shown on either side
  // of a clock change.
  LocalTime const shown = zone.At(from);
  return "the rule does not fire after " + FormatMoment(shown.wall) + " " + shown.abbreviation;
}

}  // namespace kjobs
