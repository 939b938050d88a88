// QSMEOptions0001: the SME option set of drop-in "0001". Beside the generic
// options it describes the backup set and the media, guards each with a
// password and names the encryptor and its key.
//
// The passwords are never held: only the MD5 digest text of each (empty when
// no password is set), stored as held and shared with other writers of these
// keys. The encryption key is held as the caller set it and stored through
// the password transform, never in the clear; one this machine cannot
// decrypt is kept as stored, never destroyed.
#ifndef KJOBS_OPTIONS_SME_OPTIONS_0001_H_
#define KJOBS_OPTIONS_SME_OPTIONS_0001_H_

#include <cstdint>

#include "options/sme_options_generic.h"
#include "options/yes_no_prompt.h"
#include "outside/export.h"

class KJOBS_EXPORT QSMEOptions0001 : public QSMEOptionsGeneric {
 public:
  // A new set holds what New() gives it; its own flag starts cleared.
  QSMEOptions0001();
  ~QSMEOptions0001() override;

  // The generic defaults (generic flag set), then empty texts, No for both
  // password options and encryptor 0. The own flag is left as it is.
  void New() override;
  // Resets through New() first, so a missing key keeps its default. Clears
  // both flags.
  int Load(QProfile* profile, unsigned long context, QString const& name) override;
  // 0, with nothing written and both flags kept, when CanSave() is 0.
  int Save(QProfile* profile, unsigned long context, QString const& name, int clear) override;
  // 0 while a non-empty encryption key is to be stored and this machine has
  // no usable key file for the password transform.
  int CanSave() const override;
  // Non-zero when either the own flag or the generic part's is set.
  int IsModified() const override;
  // Clears both flags.
  void ClearModified() override;

  // Store the digest of password (a terminated text; "" clears it). Touch
  // no other field and no flag.
  void SetMediaPassword(char const* password);
  void SetBackupSetPassword(char const* password);
  // 1 when password matches the digest held, else 0. "" matches exactly
  // when no password is set.
  int CompareToMediaPassword(char const* password) const;
  int CompareToBackupSetPassword(char const* password) const;

  // 1 when Load found an encryption key stored through the password
  // transform that this machine's key file cannot decrypt (another
  // machine's, or damaged), and the host has set no new key since:
  // encryptionKey is then empty, and Save writes the stored text back as it
  // was read. Setting encryptionKey to a non-empty key replaces it.
  int IsSecretUnreadable() const;
  // Lets go of the unreadable stored key, so that Save stores encryptionKey
  // as held: for a host that clears the key on purpose (sets it empty).
  void ForgetUnreadableSecret();

  QString setDescription;               // "Backup: Set Description"
  QString mediaDescription;             // "Backup: Media Description"
  YesNoPrompt backupSetPasswordOption;  // "Backup: Backup Set Password Option"
  QString backupSetPasswordDigest;      // "Backup: Backup Set Password"
  YesNoPrompt mediaPasswordOption;      // "Backup: Media Password Option"
  QString mediaPasswordDigest;          // "Backup: Media Password"
  std::uint16_t encryptorId;            // "Backup: Encryptor ID", stored in hexadecimal
  QString encryptionKey;                // "Backup: Encryption Key", stored transformed
  int ownModified = 0;                  // not stored

 private:
  QString unreadableKey_;  // the stored text of a key that did not decrypt
};

#endif  // KJOBS_OPTIONS_SME_OPTIONS_0001_H_
