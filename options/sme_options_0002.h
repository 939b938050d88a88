// QSMEOptions0002: the SME option set of drop-in "0002". Beside the generic
// options it names and describes the backup set, guards it with a password
// and says whether an alternate partition is made.
//
// The password is held as the caller set it and stored through the password
// transform, so that it can be read back; the profile never holds it in the
// clear.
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
  // password that does not decrypt loads as an empty one. Clears both flags.
  int Load(QProfile* profile, unsigned long context, QString const& name) override;
  int Save(QProfile* profile, unsigned long context, QString const& name, int clear) override;
  // Non-zero when either the own flag or the generic part's is set.
  int IsModified() const override;
  // Clears both flags.
  void ClearModified() override;

  int createAlternatePartition;         // "Backup: Create Alternate Partition Flag"
  QString setName;                      // "Backup: Set Name"
  QString setDescription;               // "Backup: Set Description"
  QString backupSetPassword;            // "Backup: Backup Set Password", stored transformed
  YesNoPrompt backupSetPasswordOption;  // "Backup: Backup Set Password Option"
  int ownModified = 0;                  // not stored
};

#endif  // KJOBS_OPTIONS_SME_OPTIONS_0002_H_
