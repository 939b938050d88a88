// The restore option set of drop-in QFS and its table of keys, which its
// Load and Save run through. Every profile status is ignored but
// that of the destination path, whose absence resets the destination.
#include "options/nme_options_qfs.h"

#include "options/drop_in_section.h"
#include "options/option_keys.h"
#include "options/option_table.h"
#include "outside/no_memory_internal.h"
#include "vocabulary/stock_strings.h"

using kjobs::kStockNmeOptions;

namespace {

// Load, Save and NmeQfsOptionKeys share these constants, so the three agree on every key. The
// spelling is what profiles hold: changing one would leave values already stored under the old key
// unread.
char const kUnattended[] = "Unattended";
char const kOverwriteFiles[] = "Restore: Overwrite Files";
char const kPromptToCreateFiles[] = "Restore: Prompt to Create Files";
// The last word is in lower case, unlike that of the key above.
char const kPromptToOverwriteFiles[] = "Restore: Prompt to Overwrite files";
char const kDestination[] = "Restore: Destination";
char const kDestinationPath[] = "Restore: Destination Path";
char const kRestoreSecurity[] = "Restore: Restore Security";

char const kDropInLevel[] = "QFS";

// Asks for the name without its last level, so the 0 passed as number is not used and "QFS" lands
// right after the family's separator.
QString GetQFSSection(QString const& name) {
  return GetDropInSection(name, kStockNmeOptions, 0, 0) + kDropInLevel;
}

using Row = kjobs::OptionRow<QNMEOptionsQFS>;
using kjobs::StoredForm;
using Q = QNMEOptionsQFS;

// In the order of Load and Save.
constexpr Row kRows[] = {
    {kUnattended, StoredForm::kFlag, "restore-unattended", &Q::unattended},
    {kOverwriteFiles, StoredForm::kInt32, "restore-overwrite-files", &Q::overwriteFiles},
    {kPromptToCreateFiles, StoredForm::kFlag, "restore-prompt-to-create-files",
     &Q::promptToCreateFiles},
    {kPromptToOverwriteFiles, StoredForm::kFlag, "restore-prompt-to-overwrite-files",
     &Q::promptToOverwriteFiles},
    {kDestination, StoredForm::kInt32, "restore-destination", &Q::restoreDestination},
    {kDestinationPath, StoredForm::kText, "restore-destination-path", &Q::destinationPath},
    {kRestoreSecurity, StoredForm::kFlag, "restore-security", &Q::restoreSecurity},
};

}  // namespace

QNMEOptionsQFS::QNMEOptionsQFS() {
  QNMEOptionsQFS::New();
}

QNMEOptionsQFS::~QNMEOptionsQFS() = default;

// Restoring security is the one option that starts switched on. The set counts as modified
// afterwards, since these defaults have not been saved.
void QNMEOptionsQFS::New() {
  restoreDestination = 0;
  overwriteFiles = 0;
  promptToCreateFiles = 0;
  promptToOverwriteFiles = 0;
  unattended = 0;
  restoreSecurity = 1;
  destinationPath.Empty();
  modified = 1;
}

int QNMEOptionsQFS::Load(QProfile* profile, unsigned long context, QString const& name) {
  New();  // through the virtual table: a further derived set resets too
  return Finished(kjobs::detail::OrOnNoMemory(0, [&] {
    QString const section = GetQFSSection(name);
    for (Row const& row : kRows) {
      unsigned long const status = kjobs::LoadRow(profile, context, section, row, this);
      if (row.text == &Q::destinationPath && status != kProfileOk) restoreDestination = 0;
    }
    modified = 0;
    return 1;
  }));
}

int QNMEOptionsQFS::Save(QProfile* profile, unsigned long context, QString const& name, int clear) {
  return Finished(kjobs::detail::OrOnNoMemory(0, [&] {
    QString const section = GetQFSSection(name);
    for (Row const& row : kRows) kjobs::SaveRow(profile, context, section, row, *this);
    if (clear != 0) modified = 0;
    return 1;
  }));
}

int QNMEOptionsQFS::IsModified() const {
  return modified;
}

void QNMEOptionsQFS::ClearModified() {
  modified = 0;
}

namespace kjobs {

OptionRows<QNMEOptionsQFS> NmeQfsOptionRows() {
  return RowsOf(kRows);
}

KeyTable NmeQfsOptionKeys() {
  return KeysOfRows(NmeQfsOptionRows());
}

}  // namespace kjobs
