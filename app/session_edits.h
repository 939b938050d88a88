// The edits of stored sessions, each one transaction of the store
// (store_transaction.h) under the locks of the sections it changes:
// create, edit, copy, rename and delete. copy, rename and delete carry the
// session's engine settings (engines/engine_settings.h) in the same commit.
//
// rename carries the new name into every relationship of the schedule that
// names the session (unless keepEvents) in the same commit as the rename of
// the session's sections; delete refuses a session that events name unless
// force. Both hold the lock of "Schedule" (taken before the sessions'
// locks, as every writer takes them) from before they read the schedule, so
// that no event comes to name the session meanwhile.
//
// Each returns kOk or the status of the first step that refused; nothing is
// written then. The out structs carry what a front end reports.
#ifndef KJOBS_APP_SESSION_EDITS_H_
#define KJOBS_APP_SESSION_EDITS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_status.h"
#include "app/session_bundle.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "vocabulary/session_type.h"

namespace kjobs {

// Secrets to set; each given one replaces the stored one, an empty text
// removing it, and replaces a stored one this machine cannot read.
struct SessionSecrets {
  std::optional<std::string> mediaPassword;
  std::optional<std::string> backupSetPassword;
  std::optional<std::string> encryptionKey;
};
// Sets them in the bundle: the backup set password is kept by both numbered
// sets, as a digest to check against in 0001 and through the password
// transform in 0002.
KJOBS_EXPORT void ApplySecrets(SessionSecrets const& secrets, SessionBundle* bundle);

// Changes a bundle in memory (it writes nothing); a failure it returns ends
// the edit with nothing written.
using SessionChange = std::function<AppStatus(SessionBundle*)>;

// Makes the session called name, of type, has change set it up, and stores
// it: kExists when one of that name is stored.
KJOBS_EXPORT AppStatus CreateSession(QProfile* profile, std::string const& name, SessionType type,
                                     SessionChange const& change);

// Loads the stored session called name under the lock of its section, has
// change change it and saves it: kNotFound when none is stored; kReadFailed
// when a read of it failed (what was read must not be written back);
// kUnreadableSecret when a stored secret of it cannot be read here.
KJOBS_EXPORT AppStatus EditSession(QProfile* profile, std::string const& name,
                                   SessionChange const& change);

// Saves the stored session from under to, as type unless kKeepSessionType;
// from equal to to (ignoring case) changes its operation in place. kExists
// when to is another stored session.
KJOBS_EXPORT AppStatus CopySession(QProfile* profile, std::string const& from,
                                   std::string const& to, SessionType type);

struct RenameResult {
  std::vector<unsigned long> renamedIn;    // events that now name to
  std::vector<unsigned long> stillNaming;  // with keepEvents: events that still name from
  unsigned long cannotName = 0;            // kCannotCarryName: the event that could not
};
// Renames the stored session from to to and, unless keepEvents, in every
// relationship that names it, in one commit. kExists when to is stored;
// kCannotCarryName when an event's relationship could not name to.
KJOBS_EXPORT AppStatus RenameSession(QProfile* profile, std::string const& from,
                                     std::string const& to, bool keepEvents,
                                     RenameResult* result);

// Deletes the stored session called name: kNamedByEvents, *naming the events,
// when events name it and force is false; with force, *naming are the
// events that now name a missing session.
KJOBS_EXPORT AppStatus DeleteSession(QProfile* profile, std::string const& name, bool force,
                                     std::vector<unsigned long>* naming);

}  // namespace kjobs

#endif  // KJOBS_APP_SESSION_EDITS_H_
