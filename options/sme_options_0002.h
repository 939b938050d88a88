// QSMEOptions0002: the SME option set of drop-in "0002". Beside the generic
// options it names and describes the backup set, guards it with a password
// and says whether an alternate partition is made.
//
// The password is held as the caller set it and stored through the password
// transform, so that it can be read back; the profile never holds it in the
// clear, and one this machine cannot decrypt is kept as stored.
#ifndef KJOBS_OPTIONS_SME_OPTIONS_0002_H_
#define KJOBS_OPTIONS_SME_OPTIONS_0002_H_

#include "options/sme_options_generic.h"
#include "options/yes_no_prompt.h"
#include "outside/export.h"

class KJOBS_EXPORT QSMEOptions0002 : public QSMEOptionsGeneric {
 public:
  // A new set holds what New() gives it; its own flag starts cleared.
  QSMEOptions0002();
  ~QSMEOptions0002() override;

  // The generic defaults (generic flag set), then no alternate partition,
  // set name "Kelmora Backup Set", empty description and password, password
  // option No. The own flag is left as it is.
  void New() override;
  // Resets through New() first, so a missing key keeps its default. A stored
  // password that does not decrypt loads as an empty one, its stored text
  // kept (IsSecretUnreadable). Clears both flags.
  int Load(QProfile* profile, unsigned long context, QString const& name) override;
  // 0, with nothing written and both flags kept, when CanSave() is 0.
  int Save(QProfile* profile, unsigned long context, QString const& name, int clear) override;
  // 0 while a non-empty password is to be stored and this machine has no
  // usable key file for the password transform.
  int CanSave() const override;
  // Non-zero when either the own flag or the generic part's is set.
  int IsModified() const override;
  // Clears both flags.
  void ClearModified() override;

  // 1 when Load found a stored password that this machine's key file cannot
  // decrypt (another machine's, or damaged), and the host has set no new
  // password since: backupSetPassword is then empty, and Save writes the
  // stored text back as it was read. A non-empty backupSetPassword replaces it.
  int IsSecretUnreadable() const;
  // Lets go of the unreadable stored password, so that Save stores
  // backupSetPassword as held: for a host that clears it on purpose.
  void ForgetUnreadableSecret();

  int createAlternatePartition;         // "Backup: Create Alternate Partition Flag"
  QString setName;                      // "Backup: Set Name"
  QString setDescription;               // "Backup: Set Description"
  QString backupSetPassword;            // "Backup: Backup Set Password", stored transformed
  YesNoPrompt backupSetPasswordOption;  // "Backup: Backup Set Password Option"
  int ownModified = 0;                  // not stored

 private:
  QString unreadablePassword_;  // the stored text of a password that did not decrypt
};

#endif  // KJOBS_OPTIONS_SME_OPTIONS_0002_H_
