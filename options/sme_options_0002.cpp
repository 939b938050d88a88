// The SME option set of drop-in 0002 and its table of keys, which its Load
// and Save run through: the backup set's name, description and
// transformed password. Profile statuses are ignored as in the generic set; a
// missing key keeps the default that Load's reset gave it. A stored password
// this machine cannot decrypt is kept and written back as it was
// (transformed_secret_internal.h).
#include "options/sme_options_0002.h"

#include "options/option_keys.h"
#include "options/option_table.h"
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

using Row = kjobs::OptionRow<QSMEOptions0002>;
using kjobs::StoredForm;
using S = QSMEOptions0002;

// In the order of Load and Save; the password, transformed, last.
constexpr Row kRows[] = {
    {kCreateAlternatePartition, StoredForm::kFlag, "create-alternate-partition",
     &S::createAlternatePartition},
    {kSetName, StoredForm::kText, "set-name", &S::setName},
    {kSetDescription, StoredForm::kText, "set-description", &S::setDescription},
    {kBackupSetPasswordOption, StoredForm::kYesNoPrompt, "backup-set-password-option",
     &S::backupSetPasswordOption},
    {kBackupSetPassword, StoredForm::kTransformed, "backup-set-password-set",
     &S::backupSetPassword},
};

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
    for (Row const& row : kRows) kjobs::LoadRow(profile, context, section, row, this);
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
    for (Row const& row : kRows) kjobs::SaveRow(profile, context, section, row, *this);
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

OptionRows<QSMEOptions0002> SmeOptions0002Rows() {
  return RowsOf(kRows);
}

KeyTable SmeOptions0002Keys() {
  return KeysOfRows(SmeOptions0002Rows());
}

}  // namespace kjobs
