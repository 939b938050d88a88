// The sessions view: the stored sessions with their operation and device,
// one operation after the other and in stored order within each, from one
// pass over the sessions: each session's section is listed once and only
// its two keys are read, all inside the listing's read unit, so the store
// sees one read transaction. And one session's view: the session with its
// engine settings.
#ifndef KJOBS_APP_SESSIONS_VIEW_H_
#define KJOBS_APP_SESSIONS_VIEW_H_

#include <optional>
#include <string>
#include <vector>

#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "engines/engine_settings.h"
#include "vocabulary/session_type.h"

namespace kjobs {

class SessionBundle;

struct SessionRow {
  std::string name;
  SessionType operation = kBackupSession;  // a missing or unknown one reads as a backup
  std::string device;                      // its device text (session_fields.h DeviceText)
};

// The stored sessions, of operation only when given. A read that failed is
// kReadFailed (subject kProfile): a listing read in part is never taken for
// the whole.
KJOBS_EXPORT AppStatus ReadSessions(QProfile* profile, std::optional<SessionType> operation,
                                    std::vector<SessionRow>* rows);

// One session's view: the session called name loaded into bundle (made over
// profile), and its engine settings. Load's statuses, or kReadFailed
// (subject kEngineSettings, name as asked for) when the engine settings
// could not be read; the bundle stays loaded then.
KJOBS_EXPORT AppStatus ReadSessionView(QProfile* profile, std::string const& name,
                                       SessionBundle* bundle, EngineSettings* engine);

}  // namespace kjobs

#endif  // KJOBS_APP_SESSIONS_VIEW_H_
