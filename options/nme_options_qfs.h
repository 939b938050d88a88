// QNMEOptionsQFS: the restore options of the "NME Options" family, drop-in
// level "QFS": where to restore to, how to treat files that exist or do not
// exist yet, whether security information is restored, and whether the run
// is unattended.
#ifndef KJOBS_OPTIONS_NME_OPTIONS_QFS_H_
#define KJOBS_OPTIONS_NME_OPTIONS_QFS_H_

#include <cstdint>

#include "options/base_options.h"
#include "outside/export.h"

class KJOBS_EXPORT QNMEOptionsQFS : public QBaseOptions {
 public:
  // A new set holds what New() gives it, modified flag included.
  QNMEOptionsQFS();
  ~QNMEOptionsQFS() override;

  // Every field 0 and the path empty, except restore security 1; sets the
  // modified flag.
  void New() override;
  // Resets through New() first, so a missing key keeps its default. Without
  // a stored destination path the destination is 0, whatever is stored for
  // it. Clears the modified flag.
  int Load(QProfile* profile, unsigned long context, QString const& name) override;
  int Save(QProfile* profile, unsigned long context, QString const& name, int clear) override;
  int IsModified() const override;
  void ClearModified() override;

  std::int32_t restoreDestination;  // "Restore: Destination"; 0: back where it was
  std::int32_t overwriteFiles;      // "Restore: Overwrite Files"
  int promptToCreateFiles;          // "Restore: Prompt to Create Files"
  int promptToOverwriteFiles;       // "Restore: Prompt to Overwrite files"
  int unattended;                   // "Unattended"
  int restoreSecurity;              // "Restore: Restore Security"
  QString destinationPath;          // "Restore: Destination Path"
  int modified;                     // not stored
};

#endif  // KJOBS_OPTIONS_NME_OPTIONS_QFS_H_
