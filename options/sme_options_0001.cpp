// The SME option set of drop-in 0001 and its table of keys, which its Load
// and Save run through: descriptions, the two password digests
// and the encryptor with its key. Profile statuses are ignored as in the
// generic set; a missing key keeps the default that Load's reset gave it. A
// stored encryption key this machine cannot decrypt is kept and written back
// as it was (transformed_secret_internal.h).
#include "options/sme_options_0001.h"

#include <openssl/crypto.h>

#include <string>

#include "options/option_keys.h"
#include "options/option_table.h"
#include "options/sme_options_section_internal.h"
#include "options/transformed_secret_internal.h"
#include "outside/no_memory_internal.h"

namespace {

char const kMediaDescription[] = "Backup: Media Description";
char const kSetDescription[] = "Backup: Set Description";
char const kMediaPasswordOption[] = "Backup: Media Password Option";
char const kMediaPassword[] = "Backup: Media Password";
char const kBackupSetPasswordOption[] = "Backup: Backup Set Password Option";
char const kBackupSetPassword[] = "Backup: Backup Set Password";
char const kEncryptorId[] = "Backup: Encryptor ID";
char const kEncryptionKey[] = "Backup: Encryption Key";

constexpr unsigned long kDropIn = 1;

using Row = kjobs::OptionRow<QSMEOptions0001>;
using kjobs::StoredForm;
using S = QSMEOptions0001;

// In the order of Load and Save; the key, transformed, last.
constexpr Row kRows[] = {
    {kMediaDescription, StoredForm::kText, "media-description", &S::mediaDescription},
    {kSetDescription, StoredForm::kText, "set-description", &S::setDescription},
    {kMediaPasswordOption, StoredForm::kYesNoPrompt, "media-password-option",
     &S::mediaPasswordOption},
    {kMediaPassword, StoredForm::kSecret, "media-password-set", &S::mediaPasswordDigest},
    {kBackupSetPasswordOption, StoredForm::kYesNoPrompt, "backup-set-password-option",
     &S::backupSetPasswordOption},
    {kBackupSetPassword, StoredForm::kSecret, "backup-set-password-set",
     &S::backupSetPasswordDigest},
    {kEncryptorId, StoredForm::kHex16, "encryptor-id", &S::encryptorId},
    {kEncryptionKey, StoredForm::kTransformed, "encryption-key-set", &S::encryptionKey},
};

void StorePasswordDigest(char const* password, QString* digest) {
  if (password[0] == '\0') {
    digest->Empty();
    return;
  }
  QMessageDigest5 md5;
  md5.Create(password);
  md5.Get(digest);
}

std::string FoldCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Compares in time independent of where the texts differ, so that a caller
// timing the answers learns nothing of the stored digest. Only the length
// (always that of a digest text) can end it early. A digest field made
// case-insensitive by its holder compares ignoring case, as its equality
// would.
int ComparePasswordDigest(char const* password, QString const& digest) {
  if (password[0] == '\0') return digest.IsEmpty() ? 1 : 0;
  QString candidate;
  StorePasswordDigest(password, &candidate);
  if (candidate.Length() != digest.Length()) return 0;
  if (digest.IsCaseSensitive()) {
    return CRYPTO_memcmp(digest.Text(), candidate.Text(), digest.Length()) == 0 ? 1 : 0;
  }
  std::string const left = FoldCase(digest.Str());
  std::string const right = FoldCase(candidate.Str());
  return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0 ? 1 : 0;
}

}  // namespace

QSMEOptions0001::QSMEOptions0001() {
  QSMEOptions0001::New();
}

QSMEOptions0001::~QSMEOptions0001() = default;

void QSMEOptions0001::New() {
  QSMEOptionsGeneric::New();
  setDescription.Empty();
  mediaDescription.Empty();
  backupSetPasswordOption = kNo;
  backupSetPasswordDigest.Empty();
  mediaPasswordOption = kNo;
  mediaPasswordDigest.Empty();
  encryptorId = 0;
  encryptionKey.Empty();
  unreadableKey_.Empty();
}

int QSMEOptions0001::Load(QProfile* profile, unsigned long context, QString const& name) {
  New();  // through the virtual table: a further derived set resets too
  return Finished(kjobs::detail::OrOnNoMemory(0, [&] {
    ownModified = 1;  // until the load is complete
    if (QSMEOptionsGeneric::Load(profile, context, name) == 0) return 0;
    QString const section = GetSMEOptionsSection(name, kDropIn);
    for (Row const& row : kRows) kjobs::LoadRow(profile, context, section, row, this);
    // A stored key without the transform's prefix was written in the clear by
    // an older version and is the key itself. One that does not decrypt
    // (another machine's key file, tampered) leaves no key rather than a wrong
    // one, and its text is kept for Save.
    QString stored;
    if (profile->GetString(section, kEncryptionKey, &stored, context) == kProfileOk) {
      kjobs::ReadTransformedSecret(stored, true, &encryptionKey, &unreadableKey_);
    }
    ownModified = 0;
    return 1;
  }));
}

int QSMEOptions0001::Save(QProfile* profile, unsigned long context, QString const& name,
                          int clear) {
  return Finished(kjobs::detail::OrOnNoMemory(0, [&] {
    // Settled before the first write: a key that needs the transform and
    // cannot have it is never stored as an empty text, nor in the clear.
    QString storedKey;
    if (!kjobs::TransformedSecretText(encryptionKey, unreadableKey_, &storedKey)) return 0;
    // The generic part's changes are cleared with this set's, once all is written.
    if (QSMEOptionsGeneric::Save(profile, context, name, 0) == 0) return 0;
    QString const section = GetSMEOptionsSection(name, kDropIn);
    for (Row const& row : kRows) kjobs::SaveRow(profile, context, section, row, *this);
    profile->PutString(section, kEncryptionKey, storedKey, context);
    if (!encryptionKey.IsEmpty()) unreadableKey_.Empty();  // a new key took its place
    if (clear != 0) {
      ownModified = 0;
      QSMEOptionsGeneric::ClearModified();
    }
    return 1;
  }));
}

int QSMEOptions0001::CanSave() const {
  return kjobs::detail::OrOnNoMemory(0, [&] {
    QString storedKey;
    return kjobs::TransformedSecretText(encryptionKey, unreadableKey_, &storedKey);
  });
}

int QSMEOptions0001::IsSecretUnreadable() const {
  return !unreadableKey_.IsEmpty() && encryptionKey.IsEmpty() ? 1 : 0;
}

void QSMEOptions0001::ForgetUnreadableSecret() {
  unreadableKey_.Empty();
}

int QSMEOptions0001::IsModified() const {
  return (ownModified != 0 || QSMEOptionsGeneric::IsModified() != 0) ? 1 : 0;
}

void QSMEOptions0001::ClearModified() {
  QSMEOptionsGeneric::ClearModified();
  ownModified = 0;
}

void QSMEOptions0001::SetMediaPassword(char const* password) {
  StorePasswordDigest(password, &mediaPasswordDigest);
}

void QSMEOptions0001::SetBackupSetPassword(char const* password) {
  StorePasswordDigest(password, &backupSetPasswordDigest);
}

int QSMEOptions0001::CompareToMediaPassword(char const* password) const {
  return ComparePasswordDigest(password, mediaPasswordDigest);
}

int QSMEOptions0001::CompareToBackupSetPassword(char const* password) const {
  return ComparePasswordDigest(password, backupSetPasswordDigest);
}

namespace kjobs {

OptionRows<QSMEOptions0001> SmeOptions0001Rows() {
  return RowsOf(kRows);
}

KeyTable SmeOptions0001Keys() {
  return KeysOfRows(SmeOptions0001Rows());
}

}  // namespace kjobs
