// kjobs new NAME --op OP [--device TEXT] [--set FIELD=VALUE]... and
// kjobs set NAME FIELD=VALUE...: make a session, or change a stored one.
// Both take --media-password, --backup-set-password and --encryption-key,
// which read their secret from standard input (see secret_input.h), and the
// engine options (engine_options.h), whose settings are written beside the
// session and committed with it.
//
// Everything the command line says is checked, and every secret read,
// before the profile is opened for writing; the session is then written
// whole under the lock of its section, or not at all.
#include <optional>

#include "cli/commands.h"
#include "cli/engine_options.h"
#include "cli/secret_input.h"
#include "cli/session_bundle.h"
#include "cli/session_fields.h"
#include "outside/password_key.h"

namespace kjobs {

namespace {

struct SecretFlags {
  bool media = false;
  bool backupSet = false;
  bool encryptionKey = false;

  bool any() const { return media || backupSet || encryptionKey; }
};

struct Secrets {
  std::optional<std::string> media;
  std::optional<std::string> backupSet;
  std::optional<std::string> encryptionKey;
};

void AddSecretFlags(CLI::App* sub, SecretFlags* flags) {
  sub->add_flag("--media-password", flags->media,
                "Set the media password, read from standard input (empty: none)");
  sub->add_flag("--backup-set-password", flags->backupSet,
                "Set the backup set password, read from standard input (empty: none)");
  sub->add_flag("--encryption-key", flags->encryptionKey,
                "Set the encryption key, read from standard input (empty: none)");
}

// Reads the secrets asked for, one line each in the order of the options.
Outcome ReadSecrets(SecretFlags const& flags, Secrets* secrets) {
  struct Wanted {
    bool wanted;
    char const* what;
    std::optional<std::string>* into;
  };
  Wanted const wanted[] = {{flags.media, "media password", &secrets->media},
                           {flags.backupSet, "backup set password", &secrets->backupSet},
                           {flags.encryptionKey, "encryption key", &secrets->encryptionKey}};
  for (Wanted const& one : wanted) {
    if (!one.wanted) continue;
    std::string secret;
    Outcome const read = ReadSecret(one.what, &secret);
    if (!read.ok()) return read;
    *one.into = std::move(secret);
  }
  return Success();
}

// The backup set password is kept by both numbered sets: as a digest to
// check against in 0001, through the password transform in 0002. A secret
// given, even an empty one, replaces a stored one this machine cannot read.
void ApplySecrets(Secrets const& secrets, SessionBundle* bundle) {
  if (secrets.media) bundle->media.SetMediaPassword(secrets.media->c_str());
  if (secrets.backupSet) {
    bundle->media.SetBackupSetPassword(secrets.backupSet->c_str());
    bundle->set.backupSetPassword = QString(*secrets.backupSet);
    bundle->set.ForgetUnreadableSecret();
  }
  if (secrets.encryptionKey) {
    bundle->media.encryptionKey = QString(*secrets.encryptionKey);
    bundle->media.ForgetUnreadableSecret();
  }
}

// The two secrets stored through the password transform need this
// machine's key file; asked before anything is written (making the key file
// when there is none yet, as the save would), so that a key that cannot be
// had stops the command with the reason instead of a session half stored.
Outcome CheckKeyForSecrets(Secrets const& secrets) {
  bool const needsKey = (secrets.backupSet && !secrets.backupSet->empty()) ||
                        (secrets.encryptionKey && !secrets.encryptionKey->empty());
  std::string why;
  if (!needsKey || kjobs::PasswordKeyUsable(&why)) return Success();
  return Failure(Status::kConfig, why + "; nothing was changed");
}

Outcome ParseEdits(std::vector<std::string> const& assignments, std::vector<FieldEdit>* edits) {
  for (std::string const& assignment : assignments) {
    FieldEdit edit;
    Outcome const parsed = ParseFieldEdit(assignment, &edit);
    if (!parsed.ok()) return parsed;
    edits->push_back(edit);
  }
  return Success();
}

// Holds the lock of a session's section for a scope.
class SessionLock {
 public:
  explicit SessionLock(QSession* session) : session_(session) {}
  ~SessionLock() {
    if (held_) session_->UnlockSession();
  }
  bool Take() { return held_ = session_->LockSession() != 0; }

 private:
  QSession* session_;
  bool held_ = false;
};

Outcome LockFailure(GuardedProfile* profile, std::string const& name) {
  if (profile->FirstFailure() == kProfileLocked) {
    return Failure(Status::kTempFail, "session " + name +
                                          " is locked by another writer; nothing was changed, "
                                          "try again");
  }
  return Failure(StatusOfStore(profile->FirstFailure()),
                 StoreMessage("cannot lock session " + name, profile->FirstFailure()));
}

// Saves a bundle whose lock is held: refuses when a read went wrong or a
// stored secret would be lost, then writes and commits.
Outcome SaveLocked(GuardedProfile* profile, SessionBundle* bundle) {
  if (profile->FirstReadFailure() != kProfileOk) {
    return Failure(StatusOfStore(profile->FirstReadFailure()),
                   StoreMessage("cannot read session " + bundle->Name() + "; nothing was changed",
                                profile->FirstReadFailure()));
  }
  Outcome const writable = bundle->CheckSecretsWritable();
  if (!writable.ok()) return writable;
  profile->ForgetFailure();
  if (!bundle->session.Save(1)) return SaveFailure(profile, "session " + bundle->Name());
  return Success();
}

// --- new ------------------------------------------------------------------------

struct NewOptions {
  std::string name;
  std::string op;
  std::optional<std::string> device;
  std::vector<std::string> assignments;
  SecretFlags secrets;
  EngineFlags engine;
  bool json = false;
};

// The secrets of --secret-env, wiped when the command is done with them.
struct EngineSecrets {
  std::vector<std::string> texts;
  ~EngineSecrets() { ForgetEngineSecrets(&texts); }
};

// Applies the engine options to the stored settings of name and writes
// them, uncommitted, for the session's save to commit.
Outcome WriteEngine(GuardedProfile* profile, std::string const& name, EngineFlags const& flags,
                    std::vector<std::string> const& secrets, bool fresh) {
  unsigned long context = 0;
  profile->GetContext(&context);
  kjobs::EngineSettings settings;
  unsigned long status = fresh ? kProfileOk : kjobs::LoadEngineSettings(profile, context, name, &settings);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status),
                   StoreMessage("cannot read the engine settings of " + name + "; nothing was changed", status));
  }
  Outcome const applied = ApplyEngineFlags(flags, secrets, &settings);
  if (!applied.ok()) return applied;
  status = kjobs::StoreEngineSettings(profile, context, name, settings);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status), StoreMessage("cannot write the engine settings of " + name, status));
  }
  return Success();
}

Outcome run_new(Invocation& invocation, NewOptions const& options) {
  Outcome checked = CheckSessionName(options.name);
  if (!checked.ok()) return checked;
  std::vector<FieldEdit> edits;
  if (options.device) {
    FieldEdit device;
    checked = ParseDevice(*options.device, &device);
    if (!checked.ok()) return checked;
    edits.push_back(device);
  }
  checked = ParseEdits(options.assignments, &edits);
  if (!checked.ok()) return checked;
  checked = CheckEngineFlags(options.engine);
  if (!checked.ok()) return checked;
  Secrets secrets;
  checked = ReadSecrets(options.secrets, &secrets);
  if (!checked.ok()) return checked;
  EngineSecrets engineSecrets;
  checked = ReadEngineSecrets(options.engine, &engineSecrets.texts);
  if (!checked.ok()) return checked;
  checked = CheckKeyForSecrets(secrets);
  if (!checked.ok()) return checked;

  std::unique_ptr<OpenProfile> opened;
  checked = invocation.Open(ProfileMode::kCreate, &opened);
  if (!checked.ok()) return checked;
  GuardedProfile* profile = opened->profile();

  SessionBundle bundle(profile);
  bundle.session.New(SessionType(SessionTypeOf(options.op)));
  bundle.session.ChangeName(options.name.c_str());
  SessionLock lock(&bundle.session);
  if (!lock.Take()) return LockFailure(profile, options.name);
  unsigned long status = 0;
  // Asked under the lock, so that no other writer makes it in between.
  if (SessionStored(profile, options.name, &status)) {
    return Failure(Status::kCannotCreate, "a session named \"" + options.name +
                                              "\" exists already; `kjobs set` changes it");
  }
  for (FieldEdit const& edit : edits) ApplyFieldEdit(edit, &bundle);
  ApplySecrets(secrets, &bundle);
  // Written whole, so that settings left by a session removed without
  // kjobs do not come back with the new one.
  checked = WriteEngine(profile, options.name, options.engine, engineSecrets.texts, true);
  if (!checked.ok()) return checked;
  checked = SaveLocked(profile, &bundle);
  if (!checked.ok()) return checked;
  invocation.Report(options.json, "created " + options.op + " session " + options.name,
                    {{"done", "created"}, {"session", options.name}, {"operation", options.op}});
  return Success();
}

// --- set ------------------------------------------------------------------------

struct SetOptions {
  std::string name;
  std::vector<std::string> assignments;
  SecretFlags secrets;
  EngineFlags engine;
  bool json = false;
};

Outcome run_set(Invocation& invocation, SetOptions const& options) {
  std::vector<FieldEdit> edits;
  Outcome checked = ParseEdits(options.assignments, &edits);
  if (!checked.ok()) return checked;
  if (edits.empty() && !options.secrets.any() && !options.engine.any()) {
    return Failure(Status::kUsage, "expected FIELD=VALUE, a secret option or an engine option to set");
  }
  checked = CheckEngineFlags(options.engine);
  if (!checked.ok()) return checked;

  std::unique_ptr<OpenProfile> opened;
  checked = invocation.Open(ProfileMode::kWrite, &opened);
  if (!checked.ok()) return checked;
  GuardedProfile* profile = opened->profile();
  unsigned long status = 0;
  if (!SessionStored(profile, options.name, &status)) {
    if (status != kProfileOk && status != kProfileNotFound) {
      return Failure(StatusOfStore(status), StoreMessage("cannot read the profile", status));
    }
    return Failure(Status::kNoInput, "no session named \"" + options.name + "\" in the profile");
  }
  // Typed only once the session is known to be there.
  Secrets secrets;
  checked = ReadSecrets(options.secrets, &secrets);
  if (!checked.ok()) return checked;
  EngineSecrets engineSecrets;
  checked = ReadEngineSecrets(options.engine, &engineSecrets.texts);
  if (!checked.ok()) return checked;
  checked = CheckKeyForSecrets(secrets);
  if (!checked.ok()) return checked;

  checked = EditStoredSession(profile, options.name, [&](SessionBundle* bundle) {
    for (FieldEdit const& edit : edits) ApplyFieldEdit(edit, bundle);
    ApplySecrets(secrets, bundle);
    if (!options.engine.any()) return Success();
    return WriteEngine(profile, options.name, options.engine, engineSecrets.texts, false);
  });
  if (!checked.ok()) return checked;
  std::vector<std::string> fields;
  for (FieldEdit const& edit : edits) fields.push_back(edit.field);
  for (std::string const& setting : options.engine.Changed()) fields.push_back(setting);
  std::string changed;
  for (std::string const& field : fields) changed += (changed.empty() ? "" : ", ") + field;
  std::vector<std::string> secretsSet;  // by their options' names
  struct SecretName {
    bool given;
    char const* what;
    char const* option;
  };
  for (SecretName const& secret :
       {SecretName{options.secrets.media, "media password", "media-password"},
        SecretName{options.secrets.backupSet, "backup set password", "backup-set-password"},
        SecretName{options.secrets.encryptionKey, "encryption key", "encryption-key"}}) {
    if (!secret.given) continue;
    changed += (changed.empty() ? "" : ", ") + std::string(secret.what);
    secretsSet.push_back(secret.option);
  }
  for (std::string const& name : options.engine.secretEnv) {
    changed += (changed.empty() ? "" : ", ") + std::string("secret ") + name;
    secretsSet.push_back("secret-env " + name);
  }
  invocation.Report(options.json, "saved session " + options.name + ": set " + changed,
                    {{"done", "saved"},
                     {"session", options.name},
                     {"fields", fields},
                     {"secrets", secretsSet}});
  return Success();
}

}  // namespace

Outcome EditStoredSession(GuardedProfile* profile, std::string const& name,
                          std::function<Outcome(SessionBundle*)> const& edit) {
  SessionBundle bundle(profile);
  bundle.session.ChangeName(name.c_str());
  SessionLock lock(&bundle.session);
  if (!lock.Take()) return LockFailure(profile, name);
  Outcome outcome = bundle.Load(name);
  if (!outcome.ok()) return outcome;
  outcome = edit(&bundle);
  if (!outcome.ok()) return outcome;
  return SaveLocked(profile, &bundle);
}

void setup_new(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<NewOptions>();
  CLI::App* sub = app.add_subcommand("new", "Make a session and store it");
  sub->add_option("NAME", options->name, "The session's name")->required();
  AddOperationOption(sub, &options->op, true, false);
  sub->add_option("--device", options->device,
                  "The device text: ospath:PATH[|NUMBER|EXTRA] or device:NUMBER|LOCATION|EXTRA");
  sub->add_option("--set", options->assignments, "FIELD=VALUE... to set (repeatable)");
  AddSecretFlags(sub, &options->secrets);
  AddEngineOptions(sub, &options->engine);
  AddReportJsonFlag(sub, &options->json);
  RunWhenChosen(sub, invocation, options, run_new);
}

void setup_set(CLI::App& app, Invocation* invocation) {
  auto options = std::make_shared<SetOptions>();
  CLI::App* sub = app.add_subcommand("set", "Change fields of a stored session");
  sub->add_option("NAME", options->name, "The session's name")->required();
  sub->add_option("FIELD=VALUE", options->assignments, "Fields to set (see `kjobs show`)");
  AddSecretFlags(sub, &options->secrets);
  AddEngineOptions(sub, &options->engine);
  AddReportJsonFlag(sub, &options->json);
  RunWhenChosen(sub, invocation, options, run_set);
}

}  // namespace kjobs
