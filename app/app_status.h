// AppStatus: what a call of the application layer (app/) ends with. The
// layer returns data and statuses, never text: a front end (the command,
// the console) turns a status into its own words.
//
// code says what kind of outcome it was; subject and name say what it was
// about (the schedule, or the session called name); store is the profile
// store's own status (outside/profile_status.h) where the store decided it.
#ifndef KJOBS_APP_APP_STATUS_H_
#define KJOBS_APP_APP_STATUS_H_

#include <string>

#include "outside/export.h"
#include "outside/profile_status.h"

namespace kjobs {

enum class AppCode {
  kOk,
  kNotFound,          // the session or event named is not stored
  kExists,            // the name asked for is taken
  kLocked,            // another writer holds the lock of the subject
  kReadFailed,        // a read of the subject failed (store): what was read is incomplete
  kLockFailed,        // the lock of the subject failed for another reason (store)
  kSaveFailed,        // a write or the commit failed (store); nothing was changed
  kOutcomeUnknown,    // the commit may or may not have landed (store)
  kUnreadableSecret,  // a stored secret of the session that this machine's key cannot decrypt
  kCannotSave,        // the library refused the save and the store said nothing
  kNamedByEvents,     // the session is named by events (delete without force)
  kCannotCarryName,   // an event's relationship cannot name the session as asked
  kNoSuchRule,        // the event has no rule of that text
  kNoSuchFiring,      // the event has no firing there (or none to come)
  kOutOfRange,        // an instant or span given lies outside what the call allows
  kUnusable,          // the stored subject cannot be used as it is (the call says why)
};

enum class AppSubject {
  kNone,
  kSchedule,
  kSession,    // name is the session's
  kSelection,  // the selection set of the session called name
  kProfile,    // the profile as a whole (a listing, a question of existence)
  kEvent,      // the event numbered as the call was asked
  kJournal,    // the journal of runs
  kNotifyTarget,  // the notification target called name
  kZone,       // the zone a view reads wall times in, or the profile's schedule zone
  kEngineSettings,  // the engine settings of the session called name
};

// Which stored secret of a session this machine's key cannot decrypt.
enum class UnreadableSecret { kNone, kBackupSetPassword, kEncryptionKey };

struct AppStatus {
  AppCode code = AppCode::kOk;
  AppSubject subject = AppSubject::kNone;
  std::string name;                  // the session's name where the subject is one
  unsigned long store = kProfileOk;  // the store's status, where the store decided
  UnreadableSecret secret = UnreadableSecret::kNone;  // with kUnreadableSecret

  bool ok() const { return code == AppCode::kOk; }
};

inline AppStatus AppOk() {
  return AppStatus{};
}
inline AppStatus AppFailure(AppCode code, AppSubject subject, std::string name = std::string(),
                            unsigned long store = kProfileOk) {
  return AppStatus{code, subject, std::move(name), store, UnreadableSecret::kNone};
}

// The status of a lock that the store refused with status: kLocked when
// another writer holds it, kLockFailed otherwise.
KJOBS_EXPORT AppStatus LockRefused(unsigned long status, AppSubject subject, std::string name = std::string());

// The status of a save whose first failed write or commit gave status:
// kOutcomeUnknown when the store cannot tell whether it landed, kLocked for
// a lock refused by another writer, kCannotSave when the store reported
// nothing, else kSaveFailed.
KJOBS_EXPORT AppStatus SaveRefused(unsigned long status, AppSubject subject, std::string name = std::string());

}  // namespace kjobs

#endif  // KJOBS_APP_APP_STATUS_H_
