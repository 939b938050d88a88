// The operation of a session.
#ifndef KJOBS_VOCABULARY_SESSION_TYPE_H_
#define KJOBS_VOCABULARY_SESSION_TYPE_H_

// Stored as "Backup", "Restore", "Compare". Values outside 0 to 2 can be held
// (they are kept as given) and are stored as "Backup".
enum SessionType : int {
  kBackupSession = 0,
  kRestoreSession = 1,
  kCompareSession = 2,
};

namespace kjobs {
// QSession::SaveAs with this type keeps the session's operation.
constexpr SessionType kKeepSessionType = static_cast<SessionType>(1000);
}  // namespace kjobs

#endif  // KJOBS_VOCABULARY_SESSION_TYPE_H_
