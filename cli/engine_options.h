// The options of `kjobs new` and `kjobs set` that give a session's engine
// settings (engines/engine_settings.h), their reading, and the engine block
// of `kjobs show`. Secret variables are read like the other secrets
// (secret_input.h) and shown only as set.
#ifndef KJOBS_CLI_ENGINE_OPTIONS_H_
#define KJOBS_CLI_ENGINE_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/outcome.h"
#include "engines/engine_settings.h"

namespace kjobs {

struct EngineFlags {
  std::optional<std::string> engine;
  std::optional<std::string> repository;
  std::optional<std::string> snapshot;
  std::vector<std::string> excludes;  // added, in order
  bool clearExcludes = false;
  std::optional<long> keepDaily;
  std::optional<long> keepWeekly;
  std::optional<long> keepMonthly;
  std::vector<std::string> env;        // NAME=VALUE
  std::vector<std::string> unsetEnv;   // NAME
  std::vector<std::string> secretEnv;  // NAME, read from standard input

  bool any() const;
  // The names of what is given, for the report of `set`: "engine",
  // "excludes", "env NAME", ...
  std::vector<std::string> Changed() const;
};

void AddEngineOptions(CLI::App* sub, EngineFlags* flags);

// Checks what the options say; the secrets' texts are read after, with
// ReadEngineSecrets.
Outcome CheckEngineFlags(EngineFlags const& flags);
// Reads one line per --secret-env, in order. Each is wiped by the caller
// through ForgetEngineSecrets once sealed.
Outcome ReadEngineSecrets(EngineFlags const& flags, std::vector<std::string>* secrets);
void ForgetEngineSecrets(std::vector<std::string>* secrets);

// Applies the options to settings (secrets sealed through the password
// transform). kConfig, settings half changed, when a secret needs a key this
// machine does not have: the caller then writes nothing.
Outcome ApplyEngineFlags(EngineFlags const& flags, std::vector<std::string> const& secrets,
                         kjobs::EngineSettings* settings);

// The engine block of `show`: FIELD=VALUE lines, and the JSON object.
std::vector<std::string> ShownEngineLines(kjobs::EngineSettings const& settings);
nlohmann::ordered_json EngineJson(kjobs::EngineSettings const& settings);

}  // namespace kjobs

#endif  // KJOBS_CLI_ENGINE_OPTIONS_H_
