// The engine options of new and set, and the engine block of show
// (engine_options.h).
#include "cli/engine_options.h"

#include <string.h>

#include "cli/secret_input.h"
#include "cli/shown_text.h"
#include "outside/password_key.h"

namespace kjobs {

bool EngineFlags::any() const {
  return engine || repository || snapshot || !excludes.empty() || clearExcludes || keepDaily ||
         keepWeekly || keepMonthly || !env.empty() || !unsetEnv.empty() || !secretEnv.empty();
}

std::vector<std::string> EngineFlags::Changed() const {
  std::vector<std::string> changed;
  if (engine) changed.push_back("engine");
  if (repository) changed.push_back("repository");
  if (snapshot) changed.push_back("snapshot");
  if (clearExcludes || !excludes.empty()) changed.push_back("excludes");
  if (keepDaily) changed.push_back("keep-daily");
  if (keepWeekly) changed.push_back("keep-weekly");
  if (keepMonthly) changed.push_back("keep-monthly");
  for (std::string const& assignment : env) changed.push_back("env " + assignment.substr(0, assignment.find('=')));
  for (std::string const& name : unsetEnv) changed.push_back("unset " + name);
  return changed;
}

void AddEngineOptions(CLI::App* sub, EngineFlags* flags) {
  sub->add_option("--engine", flags->engine,
                  "The session's engine: restic, borg, or a program's absolute path (empty: none)");
  sub->add_option("--repository", flags->repository, "The engine's repository");
  sub->add_option("--snapshot", flags->snapshot,
                  "The snapshot or archive a restore takes (empty: the latest)");
  sub->add_option("--exclude", flags->excludes, "A pattern the backup leaves out (repeatable)");
  sub->add_flag("--clear-excludes", flags->clearExcludes, "Drop the stored excludes first");
  sub->add_option("--keep-daily", flags->keepDaily, "Retention: daily snapshots kept (0: none)")
      ->check(CLI::Range(0L, 100000L));
  sub->add_option("--keep-weekly", flags->keepWeekly, "Retention: weekly snapshots kept (0: none)")
      ->check(CLI::Range(0L, 100000L));
  sub->add_option("--keep-monthly", flags->keepMonthly, "Retention: monthly snapshots kept (0: none)")
      ->check(CLI::Range(0L, 100000L));
  sub->add_option("--env", flags->env, "NAME=VALUE in the engine's environment (repeatable)");
  sub->add_option("--unset-env", flags->unsetEnv, "Remove a variable or secret variable (repeatable)");
  sub->add_option("--secret-env", flags->secretEnv,
                  "A secret variable NAME of the engine, its value read from standard input "
                  "(repeatable; empty: remove it)");
}

Outcome CheckEngineFlags(EngineFlags const& flags) {
  std::string why;
  if (flags.engine && !kjobs::ValidEngineName(*flags.engine, &why)) {
    return Failure(Status::kUsage, why);
  }
  for (std::string const* text : {flags.repository ? &*flags.repository : nullptr,
                                  flags.snapshot ? &*flags.snapshot : nullptr}) {
    if (text != nullptr && text->find_first_of(std::string("\n\0", 2)) != std::string::npos) {
      return Failure(Status::kUsage, "a repository or snapshot cannot hold a line break");
    }
  }
  for (std::string const& pattern : flags.excludes) {
    if (pattern.empty() || pattern.find('\n') != std::string::npos) {
      return Failure(Status::kUsage, "an exclude is a pattern of one line, not empty");
    }
  }
  for (std::string const& assignment : flags.env) {
    std::size_t const equals = assignment.find('=');
    if (equals == std::string::npos) {
      return Failure(Status::kUsage, "--env takes NAME=VALUE, not \"" + assignment + "\"");
    }
    if (!kjobs::ValidVariableName(assignment.substr(0, equals), &why)) return Failure(Status::kUsage, why);
    if (assignment.find('\0') != std::string::npos) {
      return Failure(Status::kUsage, "a variable's value cannot hold a NUL byte");
    }
  }
  for (std::vector<std::string> const* names : {&flags.unsetEnv, &flags.secretEnv}) {
    for (std::string const& name : *names) {
      if (!kjobs::ValidVariableName(name, &why)) return Failure(Status::kUsage, why);
    }
  }
  return Success();
}

Outcome ReadEngineSecrets(EngineFlags const& flags, std::vector<std::string>* secrets) {
  for (std::string const& name : flags.secretEnv) {
    std::string secret;
    Outcome const read = ReadSecret("secret variable " + name, &secret);
    if (!read.ok()) {
      ForgetEngineSecrets(secrets);
      return read;
    }
    secrets->push_back(std::move(secret));
  }
  return Success();
}

void ForgetEngineSecrets(std::vector<std::string>* secrets) {
  for (std::string& secret : *secrets) {
    if (!secret.empty()) explicit_bzero(&secret[0], secret.size());
  }
  secrets->clear();
}

Outcome ApplyEngineFlags(EngineFlags const& flags, std::vector<std::string> const& secrets,
                         kjobs::EngineSettings* settings) {
  if (flags.engine) settings->engine = *flags.engine;
  if (flags.repository) settings->repository = *flags.repository;
  if (flags.snapshot) settings->snapshot = *flags.snapshot;
  if (flags.clearExcludes) settings->excludes.clear();
  for (std::string const& pattern : flags.excludes) settings->excludes.push_back(pattern);
  if (flags.keepDaily) settings->keepDaily = *flags.keepDaily;
  if (flags.keepWeekly) settings->keepWeekly = *flags.keepWeekly;
  if (flags.keepMonthly) settings->keepMonthly = *flags.keepMonthly;
  for (std::string const& name : flags.unsetEnv) settings->Unset(name);
  for (std::string const& assignment : flags.env) {
    std::size_t const equals = assignment.find('=');
    settings->SetEnvironment(assignment.substr(0, equals), assignment.substr(equals + 1));
  }
  for (std::size_t i = 0; i < flags.secretEnv.size() && i < secrets.size(); ++i) {
    if (!settings->SetSecret(flags.secretEnv[i], secrets[i])) {
      std::string why;
      kjobs::PasswordKeyUsable(&why);
      return Failure(Status::kConfig, why + "; nothing was changed");
    }
  }
  return Success();
}

std::vector<std::string> ShownEngineLines(kjobs::EngineSettings const& settings) {
  std::vector<std::string> lines = {"engine=" + kjobs::ShownText(settings.engine),
                                    "repository=" + kjobs::ShownText(settings.repository),
                                    "snapshot=" + kjobs::ShownText(settings.snapshot)};
  for (std::string const& pattern : settings.excludes) lines.push_back("exclude=" + kjobs::ShownText(pattern));
  lines.push_back("keep-daily=" + std::to_string(settings.keepDaily));
  lines.push_back("keep-weekly=" + std::to_string(settings.keepWeekly));
  lines.push_back("keep-monthly=" + std::to_string(settings.keepMonthly));
  for (auto const& [name, value] : settings.environment) {
    lines.push_back("env " + kjobs::ShownText(name) + "=" + kjobs::ShownText(value));
  }
  for (auto const& secret : settings.secrets) lines.push_back("secret-env " + kjobs::ShownText(secret.first) + "=set");
  return lines;
}

nlohmann::ordered_json EngineJson(kjobs::EngineSettings const& settings) {
  nlohmann::ordered_json environment = nlohmann::ordered_json::array();
  for (auto const& [name, value] : settings.environment) {
    environment.push_back({{"name", name}, {"value", value}});
  }
  nlohmann::ordered_json secrets = nlohmann::ordered_json::array();
  for (auto const& secret : settings.secrets) secrets.push_back({{"name", secret.first}, {"set", true}});
  return {{"engine", settings.engine},
          {"repository", settings.repository},
          {"snapshot", settings.snapshot},
          {"excludes", settings.excludes},
          {"keep-daily", settings.keepDaily},
          {"keep-weekly", settings.keepWeekly},
          {"keep-monthly", settings.keepMonthly},
          {"env", environment},
          {"secret-env", secrets}};
}

}  // namespace kjobs
