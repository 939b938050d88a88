// A change of a session's engine settings as a front end gives it (the
// command's --engine, --exclude, --env, --secret-env, ...), checked and
// applied to the stored settings in the transaction of the session's edit.
// The clear text of a secret lives here until it is sealed, and is wiped
// when the edit goes away.
#ifndef KJOBS_ENGINES_ENGINE_EDIT_H_
#define KJOBS_ENGINES_ENGINE_EDIT_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/engine_settings.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

struct KJOBS_EXPORT EngineEdit {
  std::optional<std::string> engine;
  std::optional<std::string> repository;
  std::optional<std::string> snapshot;
  bool clearExcludes = false;         // before the excludes below are added
  std::vector<std::string> excludes;  // added, in order
  std::optional<long> keepDaily;      // >= 0
  std::optional<long> keepWeekly;
  std::optional<long> keepMonthly;
  std::vector<std::string> unset;                                // names, removed first
  std::vector<std::pair<std::string, std::string>> environment;  // NAME, VALUE set
  std::vector<std::pair<std::string, std::string>> secrets;      // NAME, clear text; "" removes

  EngineEdit() = default;
  ~EngineEdit();  // wipes the secrets' texts
  EngineEdit(EngineEdit const&) = delete;
  EngineEdit& operator=(EngineEdit const&) = delete;

  bool Empty() const;
};

// Whether every part of edit can be stored: the engine's name, one-line
// texts without NUL, excludes not empty, counts >= 0, the variables' names.
// *why (not null) says what is wrong.
KJOBS_EXPORT bool CheckEngineEdit(EngineEdit const& edit, std::string* why);

// Applies edit to settings, sealing its secrets. False when a secret needs
// a key this machine does not have (*why then says why, from
// PasswordKeyUsable); settings may be half changed and are not to be stored.
KJOBS_EXPORT bool ApplyEngineEdit(EngineEdit const& edit, EngineSettings* settings,
                                  std::string* why);

// The outcome of EditEngineSettings.
enum class EngineEditResult { kDone, kStoreFailed, kNoKey };

// Loads the settings of session (none when fresh: a new session starts
// from nothing, whatever a session removed without kjobs left), applies
// edit and writes them whole, not committed: the session's own save commits
// them. *status is the store's status of a failure, *why the line of kNoKey.
KJOBS_EXPORT EngineEditResult EditEngineSettings(QProfile* profile, std::string const& session,
                                                 EngineEdit const& edit, bool fresh,
                                                 unsigned long* status, std::string* why);

}  // namespace kjobs

#endif  // KJOBS_ENGINES_ENGINE_EDIT_H_
