// QSessionFinder: lists the stored sessions of one operation, and deletes or
// renames a stored session by name. It works on the profile store alone and
// keeps no list: the position of a listing lives in the store's cursor.
//
// Every result is the status of the profile call named, passed on unchanged
// (0 success).
#ifndef KJOBS_SESSION_SESSION_FINDER_H_
#define KJOBS_SESSION_SESSION_FINDER_H_

#include <cstdint>

#include "outside/base_services.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "vocabulary/session_type.h"

class KJOBS_EXPORT QSessionFinder {
 public:
  // profile is borrowed and must outlive the finder.
  explicit QSessionFinder(QProfile* profile);

  // Starts a listing of the sessions whose "Operation" names type (a missing
  // or unknown one names a backup). On 0, *name is the first one's name and
  // *cursor goes back unchanged to GetNextSession.
  unsigned long GetFirstSession(QString* name, unsigned long* cursor, SessionType type);
  // The next session of the listing that GetFirstSession started; non-zero
  // at the end.
  unsigned long GetNextSession(QString* name, unsigned long* cursor);
  // Deletes the stored session, its selection set and option sets; flushes
  // when the store did it.
  unsigned long DeleteSession(QString const& name);
  // Moves the stored session to newName; flushes when the store did it.
  unsigned long RenameSession(QString const& oldName, QString const& newName);

 private:
  QProfile* profile_;                             // borrowed
  std::uint32_t context_ = 0;                     // passed to every profile call
  SessionType operationFilter_ = kBackupSession;  // set by GetFirstSession
};

#endif  // KJOBS_SESSION_SESSION_FINDER_H_
