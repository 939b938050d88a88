// The engine options of new and set, and the engine block of show
// (engine_options.h).
#include "cli/engine_options.h"

#include "cli/secret_input.h"
#include "cli/shown_text.h"
#include "outside/password_key.h"

namespace kjobs {

// Carries the engine options from the command line to the stored settings, and prints those
// settings as lines. AddEngineOptions binds the options to an EngineFlags, EngineEditOf turns that
// into a checked EngineEdit, ReadEngineSecrets adds the secrets' texts, and WriteEngineEdit stores
// the result. EngineEditOf empties the edit's secrets as its last step, so ReadEngineSecrets has
// to come after it. Unset optionals mean "not given", which differs from given as empty or 0.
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
  for (std::string const& name : unsetEnv) changed.push_back("unset " + name);
  for (std::string const& assignment : env) {
    // Only the name goes into the report: "A=b=c" is listed as "env A". An assignment without '='
    // would be listed whole, since substr then takes everything.
    changed.push_back("env " + assignment.substr(0, assignment.find('=')));
  }
  return changed;
}

// CLI11 keeps references to the fields of *flags and fills them while parsing, so the object must
// outlive the parse. An optional stays empty unless its option appears, which is how "--keep-daily
// 0" is told from no option at all. Counts outside 0 to 100000 are refused during the parse.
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
  sub->add_option("--keep-monthly", flags->keepMonthly,
                  "Retention: monthly snapshots kept (0: none)")
      ->check(CLI::Range(0L, 100000L));
  sub->add_option("--env", flags->env, "NAME=VALUE in the engine's environment (repeatable)");
  sub->add_option("--unset-env", flags->unsetEnv,
                  "Remove a variable or secret variable (repeatable)");
  sub->add_option("--secret-env", flags->secretEnv,
                  "A secret variable NAME of the engine, its value read from standard input "
                  "(repeatable; empty: remove it)");
}

// On a usage failure *edit may already be partly filled, so a caller must drop it then.
Outcome EngineEditOf(EngineFlags const& flags, EngineEdit* edit) {
  edit->engine = flags.engine;
  edit->repository = flags.repository;
  edit->snapshot = flags.snapshot;
  edit->clearExcludes = flags.clearExcludes;
  edit->excludes = flags.excludes;
  edit->keepDaily = flags.keepDaily;
  edit->keepWeekly = flags.keepWeekly;
  edit->keepMonthly = flags.keepMonthly;
  edit->unset = flags.unsetEnv;
  for (std::string const& assignment : flags.env) {
    std::size_t const equals = assignment.find('=');
    if (equals == std::string::npos) {
      return Failure(Status::kUsage, "--env takes NAME=VALUE, not \"" + assignment + "\"");
    }
    // Split at the first '=', so the value may hold more of them: "A=b=c" gives the name A and the
    // value "b=c", and "A=" gives an empty value.
    edit->environment.emplace_back(assignment.substr(0, equals), assignment.substr(equals + 1));
  }
  // The secrets' names are checked before their texts are asked for.
  for (std::string const& name : flags.secretEnv) edit->secrets.emplace_back(name, "");
  std::string why;
  bool const storable = CheckEngineEdit(*edit, &why);
  // The entries with empty texts served only the check. Left in, they would stand beside the ones
  // ReadEngineSecrets appends for the same names.
  edit->secrets.clear();
  if (!storable) return Failure(Status::kUsage, why);
  return Success();
}

// Lines of input are matched to names by position alone, so the order of --secret-env decides
// which text belongs to which variable. A failed read returns at once and leaves the secrets read
// so far in *edit.
Outcome ReadEngineSecrets(EngineFlags const& flags, EngineEdit* edit) {
  bool needsKey = false;
  // No growth once a secret is in: it would leave copies of short ones behind.
  edit->secrets.reserve(edit->secrets.size() + flags.secretEnv.size());
  for (std::string const& name : flags.secretEnv) {
    std::string secret;
    Outcome const read = ReadSecret("secret variable " + name, &secret);
    if (!read.ok()) return read;
    // An empty text asks for the variable's removal, which encrypts nothing, so removals alone
    // work on a machine without a usable key.
    needsKey = needsKey || !secret.empty();
    edit->secrets.emplace_back(name, std::move(secret));
  }
  std::string why;
  if (needsKey && !PasswordKeyUsable(&why)) {
    return Failure(Status::kConfig, why + "; nothing was changed");
  }
  return Success();
}

// Only kNoKey and kStoreFailed fill *failure; with any other result it keeps what the caller put
// there. The first takes its words from why, the second from the store's status.
EngineEditResult WriteEngineEdit(QProfile* profile, std::string const& session,
                                 EngineEdit const& edit, bool fresh, Outcome* failure) {
  unsigned long status = kProfileOk;
  std::string why;
  EngineEditResult const result = EditEngineSettings(profile, session, edit, fresh, &status, &why);
  if (result == EngineEditResult::kNoKey) {
    *failure = Failure(Status::kConfig, why + "; nothing was changed");
  } else if (result == EngineEditResult::kStoreFailed) {
    *failure = Failure(StatusOfStore(status),
                       StoreMessage("cannot write the engine settings of " + session +
                                        "; nothing was changed",
                                    status));
  }
  return result;
}

// The first three lines and the three keep lines appear even when their values are empty or 0;
// excludes and variables add one line per entry. Stored texts pass through ShownText before they
// are joined to the field's name.
std::vector<std::string> ShownEngineLines(EngineSettings const& settings) {
  std::vector<std::string> lines = {"engine=" + ShownText(settings.engine),
                                    "repository=" + ShownText(settings.repository),
                                    "snapshot=" + ShownText(settings.snapshot)};
  for (std::string const& pattern : settings.excludes) lines.push_back("exclude=" + ShownText(pattern));
  lines.push_back("keep-daily=" + std::to_string(settings.keepDaily));
  lines.push_back("keep-weekly=" + std::to_string(settings.keepWeekly));
  lines.push_back("keep-monthly=" + std::to_string(settings.keepMonthly));
  for (auto const& [name, value] : settings.environment) {
    lines.push_back("env " + ShownText(name) + "=" + ShownText(value));
  }
  for (auto const& secret : settings.secrets) {
    // Only the name half of the pair is read, so the stored secret does not reach the output.
    lines.push_back("secret-env " + ShownText(secret.first) + "=set");
  }
  return lines;
}

}  // namespace kjobs
