// The SME option set of drop-in 0002: the backup set's name, description and
// transformed password. Profile statuses are ignored as in the generic set; a
// missing key keeps the default that Load's reset gave it. A stored password
// this machine cannot decrypt is kept and written back as it was
// (transformed_secret_internal.h).
#include "options/sme_options_0002.h"

#include "options/option_keys.h"
#include "options/sme_options_section_internal.h"
#include "options/transformed_secret_internal.h"
#include "outside/no_memory_internal.h"

namespace {

char const kCreateAlternatePartition[] = "Backup: Create Alternate Partition Flag";
char const kSetName[] = "Backup: Set Name";
char const kSetDescription[] = "Backup: Set Description";
char const kBackupSetPasswordOption[] = "Backup: Backup Set Password Option";
char const kBackupSetPassword[] = "Backup: Backup Set Password";

char const kDefaultSetName[] = "Kelmora Backup Set";
constexpr unsigned long kDropIn = 2;

}  // namespace

QSMEOptions0002::QSMEOptions0002() {
  QSMEOptions0002::New();
}

QSMEOptions0002::~QSMEOptions0002() = default;

void QSMEOptions0002::New() {
  QSMEOptionsGeneric::New();
  createAlternatePartition = 0;
  setName = kDefaultSetName;
  setDescription.Empty();
  backupSetPassword.Empty();
  backupSetPasswordOption = kNo;
  unreadablePassword_.Empty();
}

int QSMEOptions0002::Load(QProfile* profile, unsigned long context, QString const& name) {
  New();  // through the virtual table: a further derived set resets too
  return Finished(kjobs::detail::OrOnNoMemory(0, [&] {
    ownModified = 1;  // until the load is complete
    if (QSMEOptionsGeneric::Load(profile, context, name) == 0) return 0;
    QString const section = GetSMEOptionsSection(name, kDropIn);
    profile->GetBool(section, kCreateAlternatePartition, &createAlternatePartition, context);
    profile->GetString(section, kSetName, &setName, context);
    profile->GetString(section, kSetDescription, &setDescription, context);
    GetYesNoPrompt(profile, section, kBackupSetPasswordOption, &backupSetPasswordOption, context);
    // A missing key decrypts the empty text, which is the empty password; a
    // text that does not decrypt (tampered, another key file) gives one too,
    // and is kept for Save.
    QString stored;
    profile->GetString(section, kBackupSetPassword, &stored, context);
    kjobs::ReadTransformedSecret(stored, false, &backupSetPassword, &unreadablePassword_);
    ownModified = 0;
    return 1;
  }));
}

int QSMEOptions0002::Save(QProfile* profile, unsigned long context, QString const& name,
                          int clear) {
  return Finished(kjobs::detail::OrOnNoMemory(0, [&] {
    // Settled before the first write: a password that needs the transform and
    // cannot have it is never stored as an empty text, nor in the clear.
    QString storedPassword;
    if (!kjobs::TransformedSecretText(backupSetPassword, unreadablePassword_, &storedPassword)) {
      return 0;
    }
    // The generic part's changes are cleared with this set's, once all is written.
    if (QSMEOptionsGeneric::Save(profile, context, name, 0) == 0) return 0;
    QString const section = GetSMEOptionsSection(name, kDropIn);
    profile->PutLong(section, kCreateAlternatePartition, createAlternatePartition, 10, context);
    profile->PutString(section, kSetName, setName, context);
    profile->PutString(section, kSetDescription, setDescription, context);
    PutYesNoPrompt(profile, section, kBackupSetPasswordOption, backupSetPasswordOption, context);
    profile->PutString(section, kBackupSetPassword, storedPassword, context);
    if (!backupSetPassword.IsEmpty()) unreadablePassword_.Empty();  // a new one took its place
    if (clear != 0) {
      ownModified = 0;
      QSMEOptionsGeneric::ClearModified();
    }
    return 1;
  }));
}

int QSMEOptions0002::CanSave() const {
  return kjobs::detail::OrOnNoMemory(0, [&] {
    QString storedPassword;
    return kjobs::TransformedSecretText(backupSetPassword, unreadablePassword_, &storedPassword);
  });
}

int QSMEOptions0002::IsSecretUnreadable() const {
  return !unreadablePassword_.IsEmpty() && backupSetPassword.IsEmpty() ? 1 : 0;
}

void QSMEOptions0002::ForgetUnreadableSecret() {
  unreadablePassword_.Empty();
}

int QSMEOptions0002::IsModified() const {
  return (ownModified != 0 || QSMEOptionsGeneric::IsModified() != 0) ? 1 : 0;
}

void QSMEOptions0002::ClearModified() {
  QSMEOptionsGeneric::ClearModified();
  ownModified = 0;
}

namespace kjobs {

KeyTable SmeOptions0002Keys() {
  static constexpr StoredKey kKeys[] = {
      {kCreateAlternatePartition, false}, {kSetName, false},
      {kSetDescription, false},           {kBackupSetPasswordOption, false},
      {kBackupSetPassword, true},
  };
  return TableOf(kKeys);
}

}  // namespace kjobs
