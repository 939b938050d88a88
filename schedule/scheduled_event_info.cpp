// QScheduledEventInfo: an event's own fields and its two overrides.
#include "schedule/scheduled_event_info.h"

// Keeps an event's own values, each override beside a set flag that alone decides whether Save
// writes or deletes its key, and raises modifiedFlag when an override changes.
QScheduledEventInfo::QScheduledEventInfo() = default;

// The copy starts with number 0, handle 0 and empty lists, which the assignment leaves alone.
QScheduledEventInfo::QScheduledEventInfo(QScheduledEventInfo const& other) : QListElement() {
  *this = other;
}

// The two lists own their elements and destroy them with themselves.
QScheduledEventInfo::~QScheduledEventInfo() = default;

// Load resets reused events by assigning a blank one, so a setting not copied here would keep its
// value from the replaced schedule.
QScheduledEventInfo& QScheduledEventInfo::operator=(QScheduledEventInfo const& other) {
  description = other.description;
  activeFlag = other.activeFlag;
  modifiedFlag = other.modifiedFlag;
  backupTypeOverrideSet_ = other.backupTypeOverrideSet_;
  backupTypeOverride_ = other.backupTypeOverride_;
  unattendedModeSet_ = other.unattendedModeSet_;
  unattendedMode_ = other.unattendedMode_;
  profile_ = other.profile_;
  return *this;
}

void QScheduledEventInfo::SetBackupTypeOverride(long type) {
  // The flag counts too: a new event already holds 0, yet setting 0 must turn the override on.
  if (backupTypeOverrideSet_ && backupTypeOverride_ == type) return;
  backupTypeOverride_ = type;
  backupTypeOverrideSet_ = 1;
  modifiedFlag = 1;
}

void QScheduledEventInfo::GetBackupTypeOverride(long* type, int* isSet) const {
  *isSet = backupTypeOverrideSet_;
  *type = backupTypeOverride_;
}

void QScheduledEventInfo::ClearBackupTypeOverride() {
  if (!backupTypeOverrideSet_) return;
  modifiedFlag = 1;
  backupTypeOverrideSet_ = 0;
}

void QScheduledEventInfo::SetUnattendedMode(int mode) {
  if (unattendedModeSet_ && unattendedMode_ == mode) return;
  unattendedMode_ = mode;
  unattendedModeSet_ = 1;
  modifiedFlag = 1;
}

void QScheduledEventInfo::GetUnattendedMode(int* mode, int* isSet) const {
  *isSet = unattendedModeSet_;
  *mode = unattendedMode_;
}

void QScheduledEventInfo::ClearUnattendedMode() {
  if (!unattendedModeSet_) return;
  modifiedFlag = 1;
  // The mode stays, so GetUnattendedMode still gives it, with *isSet 0.
  unattendedModeSet_ = 0;
}
