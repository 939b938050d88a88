// QScheduleEditor: events, and the triggers and relationships of an event,
// in memory. Load and Save are in schedule_persistence.cpp.
//
// The host never receives the editor's own objects. An event handle is the
// address of the editor's event; an editor link is the address of the
// editor's stored trigger or relationship. Both are looked up in the index
// (schedule_index_internal.h) before use, so a stale or foreign one is
// refused with a status instead of being dereferenced, and walking a list
// through the next operations stays linear in its length.
#include "schedule/schedule_editor.h"

#include "schedule/schedule_index_internal.h"

QScheduleEditor::QScheduleEditor() : index_(new Index) {}

QScheduleEditor::~QScheduleEditor() {
  events_.Empty();
  delete index_;
}

QScheduledEventInfo* QScheduleEditor::FindEvent(void* handle) const {
  return index_->Owner(Index::AddressOf(handle), Index::kEvent);
}

void QScheduleEditor::AddEvent(QScheduledEventInfo* event) {
  events_.AddItem(event);
  index_->Add(event, event, Index::kEvent);
}

void QScheduleEditor::AddTrigger(QScheduledEventInfo* event, QEventTrigger* stored) {
  event->triggers_.AddItem(stored);
  index_->Add(stored, event, Index::kTrigger);
}

void QScheduleEditor::AddRelationship(QScheduledEventInfo* event, QSessionRelationship* stored) {
  event->relationships_.AddItem(stored);
  index_->Add(stored, event, Index::kRelationship);
}

void QScheduleEditor::Clear() {
  events_.Empty();
  index_->Clear();
}

// --- Events -----------------------------------------------------------------

unsigned long QScheduleEditor::CreateEvent(void** handle, QScheduledEventInfo const& info) {
  QScheduledEventInfo* const event = new QScheduledEventInfo(info);  // own fields only
  *handle = event;
  event->eventNumber_ = nextEventNumber_++;
  event->profile_ = profile_;
  AddEvent(event);
  return kOk;
}

unsigned long QScheduleEditor::GetScheduledEventInfo(void* const handle,
                                                     QScheduledEventInfo* info) {
  QScheduledEventInfo const* const event = FindEvent(handle);
  if (event == nullptr) return kNoSuchElement;
  *info = *event;
  return kOk;
}

unsigned long QScheduleEditor::ModifyEvent(void* const handle, QScheduledEventInfo const& info) {
  QScheduledEventInfo* const event = FindEvent(handle);
  if (event == nullptr) return kNoSuchElement;
  QProfile* const profile = event->profile_;
  *event = info;  // own fields only: the number and the lists stay
  event->profile_ = profile;
  event->modifiedFlag = 1;
  return kOk;
}

unsigned long QScheduleEditor::RemoveEvent(void* const handle) {
  QScheduledEventInfo* const event = FindEvent(handle);
  if (event == nullptr) return kNoSuchElement;
  for (QListElement* e = event->triggers_.GetFirst(); e != nullptr; e = e->Next()) {
    index_->Remove(static_cast<QEventTrigger*>(e));
  }
  for (QListElement* e = event->relationships_.GetFirst(); e != nullptr; e = e->Next()) {
    index_->Remove(static_cast<QSessionRelationship*>(e));
  }
  index_->Remove(event);
  events_.RemoveItem(event);
  delete event;
  return kOk;
}

unsigned long QScheduleEditor::GetFirstEvent(void** handle) {
  QListElement* const first = events_.GetFirst();
  if (first == nullptr) return kNoSuchElement;
  QScheduledEventInfo* const event = static_cast<QScheduledEventInfo*>(first);
  index_->HandOut(event, event, Index::kEvent);
  *handle = event;
  return kOk;
}

unsigned long QScheduleEditor::GetNextEvent(void** handle) {
  QScheduledEventInfo const* const event = FindEvent(*handle);
  if (event == nullptr) return kNotInList;
  QListElement* const next = event->Next();
  if (next == nullptr) return kNoSuchElement;
  QScheduledEventInfo* const following = static_cast<QScheduledEventInfo*>(next);
  index_->HandOut(following, following, Index::kEvent);
  *handle = following;
  return kOk;
}

unsigned long QScheduleEditor::GetEventNumber(void* const handle, unsigned long* number) const {
  QScheduledEventInfo const* const event = FindEvent(handle);
  if (event == nullptr) return kNoSuchElement;
  *number = event->eventNumber_;
  return kOk;
}

// --- Triggers ---------------------------------------------------------------

unsigned long QScheduleEditor::CreateTrigger(void* const eventHandle, QEventTrigger* trigger) {
  QScheduledEventInfo* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  event->modifiedFlag = 1;
  QEventTrigger* const stored = new QEventTrigger(*trigger);
  std::uintptr_t const link = Index::AddressOf(stored);
  trigger->editorLink_ = link;
  stored->editorLink_ = link;
  AddTrigger(event, stored);
  return kOk;
}

unsigned long QScheduleEditor::GetFirstTrigger(void* const eventHandle, QEventTrigger* trigger) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  QListElement* const first = event->triggers_.GetFirst();
  if (first == nullptr) return kNoSuchElement;
  QEventTrigger const* const stored = static_cast<QEventTrigger*>(first);
  *trigger = *stored;
  trigger->editorLink_ = Index::AddressOf(stored);
  index_->HandOut(stored, event, Index::kTrigger);
  return kOk;
}

unsigned long QScheduleEditor::GetNextTrigger(void* const eventHandle, QEventTrigger* trigger) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  if (index_->Owner(trigger->editorLink_, Index::kTrigger) != event) return kNotInList;
  QListElement* const next = reinterpret_cast<QEventTrigger*>(trigger->editorLink_)->Next();
  if (next == nullptr) return kNoSuchElement;
  QEventTrigger const* const stored = static_cast<QEventTrigger*>(next);
  *trigger = *stored;
  trigger->editorLink_ = Index::AddressOf(stored);
  index_->HandOut(stored, event, Index::kTrigger);
  return kOk;
}

unsigned long QScheduleEditor::ModifyTrigger(void* const eventHandle,
                                             QEventTrigger const& trigger) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  if (index_->Owner(trigger.editorLink_, Index::kTrigger) != event) return kNotInList;
  QEventTrigger* const stored = reinterpret_cast<QEventTrigger*>(trigger.editorLink_);
  // Assignment leaves the list links alone; the link is the stored copy's
  // own address already, and stays so.
  *stored = trigger;
  return kOk;
}

unsigned long QScheduleEditor::RemoveTrigger(void* const eventHandle,
                                             QEventTrigger const& trigger) {
  QScheduledEventInfo* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  if (index_->Owner(trigger.editorLink_, Index::kTrigger) != event) return kNotInList;
  QEventTrigger* const stored = reinterpret_cast<QEventTrigger*>(trigger.editorLink_);
  event->modifiedFlag = 1;
  index_->Remove(stored);
  event->triggers_.RemoveItem(stored);
  delete stored;
  return kOk;
}

// --- Relationships ----------------------------------------------------------

unsigned long QScheduleEditor::CreateRelationship(void* const eventHandle,
                                                  QSessionRelationship* relationship) {
  QScheduledEventInfo* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  event->modifiedFlag = 1;
  QSessionRelationship* const stored = new QSessionRelationship(*relationship);
  std::uintptr_t const link = Index::AddressOf(stored);
  relationship->editorLink_ = link;
  stored->editorLink_ = link;
  AddRelationship(event, stored);
  return kOk;
}

unsigned long QScheduleEditor::GetFirstRelationship(void* const eventHandle,
                                                    QSessionRelationship* relationship) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  QListElement* const first = event->relationships_.GetFirst();
  if (first == nullptr) return kNoSuchElement;
  QSessionRelationship const* const stored = static_cast<QSessionRelationship*>(first);
  *relationship = *stored;
  relationship->editorLink_ = Index::AddressOf(stored);
  index_->HandOut(stored, event, Index::kRelationship);
  return kOk;
}

unsigned long QScheduleEditor::GetNextRelationship(void* const eventHandle,
                                                   QSessionRelationship* relationship) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  if (index_->Owner(relationship->editorLink_, Index::kRelationship) != event) {
    return kNotInList;
  }
  QListElement* const next =
      reinterpret_cast<QSessionRelationship*>(relationship->editorLink_)->Next();
  if (next == nullptr) return kNoSuchElement;
  QSessionRelationship const* const stored = static_cast<QSessionRelationship*>(next);
  *relationship = *stored;
  relationship->editorLink_ = Index::AddressOf(stored);
  index_->HandOut(stored, event, Index::kRelationship);
  return kOk;
}

unsigned long QScheduleEditor::ModifyRelationship(void* const eventHandle,
                                                  QSessionRelationship const& relationship) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  if (index_->Owner(relationship.editorLink_, Index::kRelationship) != event) {
    return kNotInList;
  }
  QSessionRelationship* const stored =
      reinterpret_cast<QSessionRelationship*>(relationship.editorLink_);
  *stored = relationship;  // the link is the stored copy's own address already
  return kOk;
}

unsigned long QScheduleEditor::RemoveRelationship(void* const eventHandle,
                                                  QSessionRelationship const& relationship) {
  QScheduledEventInfo* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  if (index_->Owner(relationship.editorLink_, Index::kRelationship) != event) {
    return kNotInList;
  }
  QSessionRelationship* const stored =
      reinterpret_cast<QSessionRelationship*>(relationship.editorLink_);
  event->modifiedFlag = 1;
  index_->Remove(stored);
  event->relationships_.RemoveItem(stored);
  delete stored;
  return kOk;
}
