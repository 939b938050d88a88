// A session's engine and what the engine is given: the engine's name
// ("restic", "borg") or a program's absolute path, the repository, the
// excludes, a retention policy, the snapshot a restore takes, environment
// variables, and secret variables kept through the password transform.
//
// They live in kjobs' own section beside the session, never in the
// session's sections (TAB between the levels):
//   "kjobs" TAB "Engine" TAB session                "Engine", "Repository",
//       "Snapshot", "Keep Daily", "Keep Weekly", "Keep Monthly"
//   ... TAB "Excludes"                               list: the patterns
//   ... TAB "Environment"                            list: NAME=VALUE
//   ... TAB "Secret" TAB NAME                        "Sealed": the transform's text
// A session with no engine settings has no section. The writers below never
// commit: a host writes them beside the session and the session's own save
// (or the finder's rename or delete) commits both in one, under the lock of
// the session's section, which stands for this section too.
//
// A secret's clear text is held only by SetSecret's caller and by the
// launch (engine_launch.h) that decrypts it into the engine's environment.
#ifndef KJOBS_ENGINES_ENGINE_SETTINGS_H_
#define KJOBS_ENGINES_ENGINE_SETTINGS_H_

#include <string>
#include <utility>
#include <vector>

#include "outside/export.h"
#include "outside/profile_store.h"
#include "vocabulary/stored_keys.h"

namespace kjobs {

struct KJOBS_EXPORT EngineSettings {
  std::string engine;      // "restic", "borg", an absolute program path; "" none
  std::string repository;  // as the tool names it; "" none
  std::string snapshot;    // what a restore takes; "" the latest
  std::vector<std::string> excludes;  // patterns in the tool's own syntax, in order
  std::vector<std::pair<std::string, std::string>> environment;  // NAME, VALUE, in order set
  std::vector<std::pair<std::string, std::string>> secrets;      // NAME, sealed text
  long keepDaily = 0;  // 0: that rule keeps nothing; all three 0: no retention
  long keepWeekly = 0;
  long keepMonthly = 0;

  bool Empty() const;
  bool HasRetention() const { return keepDaily > 0 || keepWeekly > 0 || keepMonthly > 0; }
  // An engine kjobs ships an adapter for: "restic" or "borg".
  bool KnownEngine() const { return engine == "restic" || engine == "borg"; }

  // Sets NAME=VALUE, replacing a variable or secret of that name.
  void SetEnvironment(std::string const& name, std::string const& value);
  // Removes NAME from the variables and the secrets; false when neither had it.
  bool Unset(std::string const& name);
  // Seals plain through the password transform under NAME, replacing a
  // variable of that name; an empty plain removes the secret. False, and
  // nothing changed, when this machine has no usable key.
  bool SetSecret(std::string const& name, std::string const& plain);
  bool HasSecret(std::string const& name) const;
};

// Checks an engine as `--engine` gives it: "restic", "borg", an absolute
// path, or "" for none. *why (not null) says what is wrong.
KJOBS_EXPORT bool ValidEngineName(std::string const& engine, std::string* why);
// A variable's name: a letter or "_", then letters, digits and "_", and none
// of the names the run itself sets (KJOBS_...). *why (not null) says why not.
KJOBS_EXPORT bool ValidVariableName(std::string const& name, std::string* why);

// "kjobs" TAB "Engine" TAB session.
KJOBS_EXPORT std::string EngineSection(std::string const& session);
// The keys of the sections above (for a host that shows a profile).
KJOBS_EXPORT KeyTable EngineSettingsKeys();

// Reads the settings of session; none stored is kProfileOk and empty
// settings. Another status is the store's failure of a read.
KJOBS_EXPORT unsigned long LoadEngineSettings(QProfile* profile, unsigned long context,
                                              std::string const& session,
                                              EngineSettings* settings);
// Writes settings whole in place of what session had (empty settings remove
// the section). Not committed.
KJOBS_EXPORT unsigned long StoreEngineSettings(QProfile* profile, unsigned long context,
                                               std::string const& session,
                                               EngineSettings const& settings);
// The settings of from, written for to (secrets as sealed, unread). Not
// committed; kProfileOk when from has none (then to has none either).
KJOBS_EXPORT unsigned long CopyEngineSettings(QProfile* profile, unsigned long context,
                                              std::string const& from, std::string const& to);
// Moves them to the section of to, replacing any left there. Not committed.
KJOBS_EXPORT unsigned long RenameEngineSettings(QProfile* profile, unsigned long context,
                                                std::string const& from, std::string const& to);
// Removes them; none stored is kProfileOk. Not committed.
KJOBS_EXPORT unsigned long DeleteEngineSettings(QProfile* profile, unsigned long context,
                                                std::string const& session);

}  // namespace kjobs

#endif  // KJOBS_ENGINES_ENGINE_SETTINGS_H_
