// The options of `kjobs new` and `kjobs set` that change a session's engine
// settings (engines/engine_edit.h), read into an edit, and the engine block
// of `kjobs show`. Secret variables are read like the other secrets
// (secret_input.h) and shown only as set.
#ifndef KJOBS_CLI_ENGINE_OPTIONS_H_
#define KJOBS_CLI_ENGINE_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/outcome.h"
#include "engines/engine_edit.h"
#include "engines/engine_settings.h"

namespace kjobs {

struct EngineFlags {
  std::optional<std::string> engine;
  std::optional<std::string> repository;
  std::optional<std::string> snapshot;
  std::vector<std::string> excludes;
  bool clearExcludes = false;
  std::optional<long> keepDaily;
  std::optional<long> keepWeekly;
  std::optional<long> keepMonthly;
  std::vector<std::string> env;        // NAME=VALUE
  std::vector<std::string> unsetEnv;   // NAME
  std::vector<std::string> secretEnv;  // NAME, its value read from standard input

  bool any() const;
  // What is given, for the report of `set`: "engine", "excludes", "env NAME", ...
  std::vector<std::string> Changed() const;
};

void AddEngineOptions(CLI::App* sub, EngineFlags* flags);

// Reads the options into *edit and checks it (64 for what cannot be stored);
// the secrets' texts come after, with ReadEngineSecrets.
Outcome EngineEditOf(EngineFlags const& flags, EngineEdit* edit);
// Reads one line per --secret-env, in order, into edit; 78 when one needs a
// key file this machine cannot use, before anything is written.
Outcome ReadEngineSecrets(EngineFlags const& flags, EngineEdit* edit);

// Writes edit for the session (in the transaction of its edit, which
// commits it); *failure is what to report when the result is not kDone.
EngineEditResult WriteEngineEdit(QProfile* profile, std::string const& session,
                                 EngineEdit const& edit, bool fresh, Outcome* failure);

// The engine block of `show`: FIELD=VALUE lines (its JSON is
// app/json_documents.h EngineJson).
std::vector<std::string> ShownEngineLines(EngineSettings const& settings);

}  // namespace kjobs

#endif  // KJOBS_CLI_ENGINE_OPTIONS_H_
