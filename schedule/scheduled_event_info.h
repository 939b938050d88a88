// QScheduledEventInfo: one event of the schedule with its own fields, its
// triggers and its relationships. The host fills one to create an event and
// receives a copy of one (own fields only) when it reads an event.
#ifndef KJOBS_SCHEDULE_SCHEDULED_EVENT_INFO_H_
#define KJOBS_SCHEDULE_SCHEDULED_EVENT_INFO_H_

#include <cstdint>

#include "outside/base_services.h"
#include "outside/export.h"
#include "outside/profile_store.h"

class KJOBS_EXPORT QScheduledEventInfo : public QListElement {
 public:
  // Empty description, active, not modified, no overrides, no profile.
  QScheduledEventInfo();
  // As a new event info, then assigned from other: own fields only.
  QScheduledEventInfo(QScheduledEventInfo const& other);
  // Destroys the event's triggers and relationships.
  ~QScheduledEventInfo() override;

  // Copies the description, the active and modified flags, both overrides
  // with their set flags, and the profile. The event number, the handle, the
  // trigger and relationship lists and the list links stay as they were.
  QScheduledEventInfo& operator=(QScheduledEventInfo const& other);

  // Sets the override and marks the event modified, unless that value is
  // already set.
  void SetBackupTypeOverride(long type);
  // *isSet := whether set; *type := the value, set or not.
  void GetBackupTypeOverride(long* type, int* isSet) const;
  // Clears a set override (keeping its value) and marks the event modified.
  void ClearBackupTypeOverride();
  void SetUnattendedMode(int mode);
  void GetUnattendedMode(int* mode, int* isSet) const;
  void ClearUnattendedMode();

  QString description;          // stored as "Description"
  std::int32_t activeFlag = 1;  // stored as "Active"; kept, never acted on
  int modifiedFlag = 0;         // changes since the event was loaded or saved

 private:
  friend class QScheduleEditor;

  unsigned long eventNumber_ = 0;  // names the event's section; set by the editor
  std::uintptr_t handle_ = 0;      // the editor's handle of it; not copied
  QObjectList relationships_;      // of QSessionRelationship, owned
  QObjectList triggers_;           // of QEventTrigger, owned
  int backupTypeOverrideSet_ = 0;
  long backupTypeOverride_ = 0;
  int unattendedModeSet_ = 0;
  int unattendedMode_ = 0;
  QProfile* profile_ = nullptr;  // borrowed: the editor's profile
};

#endif  // KJOBS_SCHEDULE_SCHEDULED_EVENT_INFO_H_
