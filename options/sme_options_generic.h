// QSMEOptionsGeneric: the backup options of the "SME Options" family that no
// particular drop-in owns (media overwrite rules, verification, retension,
// compression). Stored in the drop-in section whose last level is "Generic";
// the base of the numbered SME sets, which share its fields and its flag.
#ifndef KJOBS_OPTIONS_SME_OPTIONS_GENERIC_H_
#define KJOBS_OPTIONS_SME_OPTIONS_GENERIC_H_

#include <cstdint>

#include "options/base_options.h"
#include "options/yes_no_prompt.h"
#include "outside/export.h"

class KJOBS_EXPORT QSMEOptionsGeneric : public QBaseOptions {
 public:
  // A new set holds what New() gives it, modified flag included.
  QSMEOptionsGeneric();
  ~QSMEOptionsGeneric() override;

  // Defaults: the three tri-states Prompt, every flag and number 0, media
  // name "Kelmora Backup"; sets the modified flag.
  void New() override;
  // Reads the keys present over the fields as they are: a missing key, or a
  // tri-state text that is none of the three words, keeps its field. Clears
  // the modified flag.
  int Load(QProfile* profile, unsigned long context, QString const& name) override;
  int Save(QProfile* profile, unsigned long context, QString const& name, int clear) override;
  int IsModified() const override;
  void ClearModified() override;

  YesNoPrompt overwriteRotationSet;   // "Backup: Overwrite Rotation Set"
  YesNoPrompt overwriteMedia;         // "Backup: Overwrite Media"
  YesNoPrompt foreignMediaOverwrite;  // "Backup: Foreign Media Overwrite"
  int verifyAfterBackup;              // "Backup: Verify After Backup"
  int retensionBeforeBackup;          // "Backup: Retension Before Backup"
  int transientOperation;             // "Transient Operation"
  int grabBag;                        // "Backup: Grab Bag"
  QString overwriteMediaName;         // "Backup: Overwrite Media Name"
  std::uint16_t compressorId;         // "Backup: Compressor ID", stored in hexadecimal
  std::uint16_t compressionThrottle;  // "Backup: Compression Throttle", in decimal
  int modified;                       // not stored
};

#endif  // KJOBS_OPTIONS_SME_OPTIONS_GENERIC_H_
