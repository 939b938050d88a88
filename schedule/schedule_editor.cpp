// QScheduleEditor: events, and the triggers and relationships of an event,
// in memory. Load and Save are in schedule_persistence.cpp.
//
// The host never receives the editor's own objects. An event handle and an
// editor link are opaque values that name a slot of the index and its
// generation (schedule_index_internal.h); each is looked up there before
// use, so a stale or foreign one is refused with a status instead of being
// dereferenced, and a lookup costs the same whatever the schedule's size.
//
// Nothing throws through these operations: an object that cannot be made
// for want of memory, or a copy that cannot get it, returns kNoMemory.
#include "schedule/schedule_editor.h"

#include <atomic>
#include <new>

#include "schedule/schedule_index_internal.h"

namespace {

// Runs an operation that may need memory, so that std::bad_alloc becomes a
// status rather than an exception through the exported API. What the
// operation had assigned of a host's object before it ran out stays.
template <typename Operation>
unsigned long WithMemory(Operation operation) noexcept {
  // The nothrow allocations inside the operations report a failed new by their own return. This
  // catch is for what copying an object allocates on top of that. The function is noexcept, so an
  // exception other than std::bad_alloc ends the program.
  try {
    return operation();
  } catch (std::bad_alloc const&) {
    return QScheduleEditor::kNoMemory;
  }
}

// Only the bits of the pointer are used, as a key for the index. The host's value is never
// followed as an address.
std::uintptr_t HandleValue(void const* handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

QScheduleEditor::Index::Index() {
  // Each editor its own salt (SplitMix64 of a count of editors), so that one
  // editor's handles name nothing in another.
  static std::atomic<std::uint64_t> editors{0};
  // fetch_add gives the count before the addition, so the first editor mixes 1. A start of 0 would
  // stay 0 through every multiplication and shift below. Relaxed order is enough, since only the
  // distinctness of the counts matters and no other data is published with them.
  std::uint64_t z = (editors.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  salt_ = static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

// A failed allocation leaves index_ null instead of throwing. AddEvent and FindEvent test for
// that. The trigger and relationship helpers use index_ untested, because they need a listed
// event, and none can be listed without an index.
QScheduleEditor::QScheduleEditor() : index_(new (std::nothrow) Index) {}

QScheduleEditor::~QScheduleEditor() {
  // The list owns the events, so emptying it destroys them along with their triggers and
  // relationships. The index only refers to these objects and is deleted separately.
  events_.Empty();
  delete index_;
}

// Every operation that takes an event handle passes through here first. A null result becomes
// kNoSuchElement, or kNotInList in GetNextEvent.
QScheduledEventInfo* QScheduleEditor::FindEvent(void* handle) const {
  if (index_ == nullptr) return nullptr;
  return static_cast<QScheduledEventInfo*>(index_->Find(HandleValue(handle), Index::kEvent));
}

// Takes the slot first and appends to the list last, so on false the event is in no list and still
// belongs to the caller, which must delete it. The owner is given as 0 because the event's own
// handle does not exist until Add returns.
bool QScheduleEditor::AddEvent(QScheduledEventInfo* event) {
  if (index_ == nullptr) return false;
  std::uintptr_t const handle = index_->Add(event, Index::kEvent, 0);
  if (handle == 0) return false;
  event->handle_ = handle;
  events_.AddItem(event);
  return true;
}

// The slot records event->handle_ as owner, so the event must have gone through AddEvent before.
// On false the caller still owns stored.
bool QScheduleEditor::AddTrigger(QScheduledEventInfo* event, QEventTrigger* stored) {
  std::uintptr_t const link = index_->Add(stored, Index::kTrigger, event->handle_);
  if (link == 0) return false;
  stored->editorLink_ = link;
  event->triggers_.AddItem(stored);
  return true;
}

// Follows AddTrigger, with the kind kRelationship and the event's other list. The event must
// already have its handle here too.
bool QScheduleEditor::AddRelationship(QScheduledEventInfo* event, QSessionRelationship* stored) {
  std::uintptr_t const link = index_->Add(stored, Index::kRelationship, event->handle_);
  if (link == 0) return false;
  stored->editorLink_ = link;
  event->relationships_.AddItem(stored);
  return true;
}

// The event's handle goes into the lookup as owner, so a link to a trigger of another event gives
// null even though that trigger exists. The event must come from FindEvent, which has ruled out a
// null index_.
QEventTrigger* QScheduleEditor::FindTrigger(QScheduledEventInfo const* event,
                                            std::uintptr_t link) const {
  return static_cast<QEventTrigger*>(index_->FindOf(link, Index::kTrigger, event->handle_));
}

QSessionRelationship* QScheduleEditor::FindRelationship(QScheduledEventInfo const* event,
                                                        std::uintptr_t link) const {
  return static_cast<QSessionRelationship*>(
      index_->FindOf(link, Index::kRelationship, event->handle_));
}

// Can be const because it changes the index behind the pointer and not the editor's own members.
// The handle returned is the one given at listing, so handing an event out again yields the same
// value.
void* QScheduleEditor::HandOut(QScheduledEventInfo* event) const {
  index_->HandOut(event->handle_, event, Index::kEvent, event->handle_);
  return reinterpret_cast<void*>(event->handle_);
}

QEventTrigger* QScheduleEditor::HandOut(QScheduledEventInfo const* event,
                                        QEventTrigger* stored) const {
  index_->HandOut(stored->editorLink_, stored, Index::kTrigger, event->handle_);
  return stored;
}

QSessionRelationship* QScheduleEditor::HandOut(QScheduledEventInfo const* event,
                                               QSessionRelationship* stored) const {
  index_->HandOut(stored->editorLink_, stored, Index::kRelationship, event->handle_);
  return stored;
}

// Keeps the index object for reuse, and leaves nextEventNumber_ and profile_ as they are.
void QScheduleEditor::Clear() {
  events_.Empty();
  if (index_ != nullptr) index_->Clear();
}

// --- Events -----------------------------------------------------------------

unsigned long QScheduleEditor::CreateEvent(void** handle, QScheduledEventInfo const& info) {
  return WithMemory([&] {
    // A null result covers the event's own storage. If copying a field throws instead, the new
    // expression releases that storage and WithMemory turns the exception into the same status.
    QScheduledEventInfo* const event = new (std::nothrow) QScheduledEventInfo(info);  // own fields
    if (event == nullptr) return kNoMemory;
    event->eventNumber_ = nextEventNumber_;
    event->profile_ = profile_;
    // AddEvent sets event->handle_, which *handle receives below, so a failed creation leaves the
    // host's handle untouched.
    if (!AddEvent(event)) {
      delete event;
      return kNoMemory;
    }
    // Advanced only once the event is listed, so a failure uses up no number: if event 4 cannot be
    // listed, the next successful creation still gets 4.
    ++nextEventNumber_;
    *handle = reinterpret_cast<void*>(event->handle_);
    return kOk;
  });
}

unsigned long QScheduleEditor::GetScheduledEventInfo(void* const handle,
                                                     QScheduledEventInfo* info) {
  QScheduledEventInfo const* const event = FindEvent(handle);
  if (event == nullptr) return kNoSuchElement;
  return WithMemory([&] {
    *info = *event;
    return kOk;
  });
}

unsigned long QScheduleEditor::ModifyEvent(void* const handle, QScheduledEventInfo const& info) {
  QScheduledEventInfo* const event = FindEvent(handle);
  if (event == nullptr) return kNoSuchElement;
  return WithMemory([&] {
    // Saved before the assignment and put back after it, so the event stays with the editor's
    // profile whatever profile info carries.
    QProfile* const profile = event->profile_;
    *event = info;  // own fields only: the number, the handle and the lists stay
    event->profile_ = profile;
    event->modifiedFlag = 1;
    return kOk;
  });
}

unsigned long QScheduleEditor::RemoveEvent(void* const handle) {
  QScheduledEventInfo* const event = FindEvent(handle);
  if (event == nullptr) return kNoSuchElement;
  // The slots are given up while the objects still exist, because each link is read from the
  // object itself. Deleting the event first would leave nothing to read the links from, and the
  // index would go on referring to destroyed objects.
  for (QListElement* e = event->triggers_.GetFirst(); e != nullptr; e = e->Next()) {
    index_->Remove(static_cast<QEventTrigger*>(e)->editorLink_);
  }
  for (QListElement* e = event->relationships_.GetFirst(); e != nullptr; e = e->Next()) {
    index_->Remove(static_cast<QSessionRelationship*>(e)->editorLink_);
  }
  index_->Remove(event->handle_);
  // RemoveItem only unlinks the event; the delete after it frees the event and, with it, the two
  // lists walked above.
  events_.RemoveItem(event);
  delete event;
  return kOk;
}

unsigned long QScheduleEditor::GetFirstEvent(void** handle) {
  QListElement* const first = events_.GetFirst();
  if (first == nullptr) return kNoSuchElement;
  *handle = HandOut(static_cast<QScheduledEventInfo*>(first));
  return kOk;
}

// An unknown handle gives kNotInList here, not kNoSuchElement, so the host can tell a lost
// position from the end of the list. At the end *handle still names the last event, and the same
// call moves on if another event is appended later. To remove events during a walk, step to the
// next one before removing the current one, whose handle then names nothing.
unsigned long QScheduleEditor::GetNextEvent(void** handle) {
  QScheduledEventInfo const* const event = FindEvent(*handle);
  if (event == nullptr) return kNotInList;
  QListElement* const next = event->Next();
  if (next == nullptr) return kNoSuchElement;
  *handle = HandOut(static_cast<QScheduledEventInfo*>(next));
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
  return WithMemory([&] {
    // The copy is separate from the host's object, so calling this twice with one trigger stores
    // two, and the host's link then names the second.
    QEventTrigger* const stored = new (std::nothrow) QEventTrigger(*trigger);
    if (stored == nullptr) return kNoMemory;
    if (!AddTrigger(event, stored)) {
      delete stored;
      return kNoMemory;
    }
    // With the link written back, the host can pass the same object straight to GetNextTrigger,
    // ModifyTrigger or RemoveTrigger.
    trigger->editorLink_ = stored->editorLink_;
    event->modifiedFlag = 1;
    return kOk;
  });
}

// An unknown event and an event without triggers give the same status, and both leave *trigger
// unchanged.
unsigned long QScheduleEditor::GetFirstTrigger(void* const eventHandle, QEventTrigger* trigger) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  QListElement* const first = event->triggers_.GetFirst();
  if (first == nullptr) return kNoSuchElement;
  return WithMemory([&] {
    *trigger = *HandOut(event, static_cast<QEventTrigger*>(first));  // the link comes too
    return kOk;
  });
}

unsigned long QScheduleEditor::GetNextTrigger(void* const eventHandle, QEventTrigger* trigger) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  // The position comes from the link alone, so changes the host made to other fields of its copy
  // do not disturb the walk. They are overwritten when the next trigger is copied in.
  QEventTrigger const* const current = FindTrigger(event, trigger->editorLink_);
  if (current == nullptr) return kNotInList;
  QListElement* const next = current->Next();
  if (next == nullptr) return kNoSuchElement;
  return WithMemory([&] {
    *trigger = *HandOut(event, static_cast<QEventTrigger*>(next));
    return kOk;
  });
}

unsigned long QScheduleEditor::ModifyTrigger(void* const eventHandle,
                                             QEventTrigger const& trigger) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  QEventTrigger* const stored = FindTrigger(event, trigger.editorLink_);
  if (stored == nullptr) return kNotInList;
  // Assignment leaves the list links alone; the link is the stored copy's
  // own already, and stays so.
  return WithMemory([&] {
    *stored = trigger;
    return kOk;
  });
}

unsigned long QScheduleEditor::RemoveTrigger(void* const eventHandle,
                                             QEventTrigger const& trigger) {
  QScheduledEventInfo* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  QEventTrigger* const stored = FindTrigger(event, trigger.editorLink_);
  if (stored == nullptr) return kNotInList;
  event->modifiedFlag = 1;
  // The slot goes before the object, since the link is read from it. The host's copy keeps its old
  // link, which now names nothing, so using it again gives kNotInList.
  index_->Remove(stored->editorLink_);
  event->triggers_.RemoveItem(stored);
  delete stored;
  return kOk;
}

// --- Relationships ----------------------------------------------------------

unsigned long QScheduleEditor::CreateRelationship(void* const eventHandle,
                                                  QSessionRelationship* relationship) {
  QScheduledEventInfo* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  return WithMemory([&] {
    QSessionRelationship* const stored = new (std::nothrow) QSessionRelationship(*relationship);
    if (stored == nullptr) return kNoMemory;
    // On failure the copy is in neither the index nor the list, so it is deleted here. The event's
    // modified flag and the host's link are still as they were.
    if (!AddRelationship(event, stored)) {
      delete stored;
      return kNoMemory;
    }
    relationship->editorLink_ = stored->editorLink_;
    event->modifiedFlag = 1;
    return kOk;
  });
}

unsigned long QScheduleEditor::GetFirstRelationship(void* const eventHandle,
                                                    QSessionRelationship* relationship) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  QListElement* const first = event->relationships_.GetFirst();
  if (first == nullptr) return kNoSuchElement;
  // The host gets a copy, so its edits reach the schedule only through ModifyRelationship.
  return WithMemory([&] {
    *relationship = *HandOut(event, static_cast<QSessionRelationship*>(first));  // link too
    return kOk;
  });
}

// With A and B stored, a copy linked to A becomes B; a copy linked to B gives kNoSuchElement and
// stays B; a copy whose relationship was removed gives kNotInList.
unsigned long QScheduleEditor::GetNextRelationship(void* const eventHandle,
                                                   QSessionRelationship* relationship) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  QSessionRelationship const* const current =
      FindRelationship(event, relationship->editorLink_);
  if (current == nullptr) return kNotInList;
  QListElement* const next = current->Next();
  if (next == nullptr) return kNoSuchElement;
  return WithMemory([&] {
    *relationship = *HandOut(event, static_cast<QSessionRelationship*>(next));
    return kOk;
  });
}

unsigned long QScheduleEditor::ModifyRelationship(void* const eventHandle,
                                                  QSessionRelationship const& relationship) {
  QScheduledEventInfo const* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  // The target is chosen by the link in the host's copy, not by comparing contents, so every other
  // field may differ from what is stored.
  QSessionRelationship* const stored = FindRelationship(event, relationship.editorLink_);
  if (stored == nullptr) return kNotInList;
  return WithMemory([&] {
    *stored = relationship;  // the link is the stored copy's own already
    return kOk;
  });
}

unsigned long QScheduleEditor::RemoveRelationship(void* const eventHandle,
                                                  QSessionRelationship const& relationship) {
  QScheduledEventInfo* const event = FindEvent(eventHandle);
  if (event == nullptr) return kNoSuchElement;
  QSessionRelationship* const stored = FindRelationship(event, relationship.editorLink_);
  if (stored == nullptr) return kNotInList;
  // Set only after both lookups have succeeded, so a refused removal does not mark the event as
  // modified.
  event->modifiedFlag = 1;
  index_->Remove(stored->editorLink_);
  event->relationships_.RemoveItem(stored);
  delete stored;
  return kOk;
}
