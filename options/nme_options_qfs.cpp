// The restore option set of drop-in QFS. Every profile status is ignored but
// that of the destination path, whose absence resets the destination.
#include "options/nme_options_qfs.h"

#include "options/drop_in_section.h"
#include "options/option_keys.h"
#include "outside/no_memory_internal.h"
#include "vocabulary/stock_strings.h"

using kjobs::kStockNmeOptions;

namespace {

char const kUnattended[] = "Unattended";
char const kOverwriteFiles[] = "Restore: Overwrite Files";
char const kPromptToCreateFiles[] = "Restore: Prompt to Create Files";
// The last word is in lower case, unlike that of the key above.
char const kPromptToOverwriteFiles[] = "Restore: Prompt to Overwrite files";
char const kDestination[] = "Restore: Destination";
char const kDestinationPath[] = "Restore: Destination Path";
char const kRestoreSecurity[] = "Restore: Restore Security";

char const kDropInLevel[] = "QFS";

QString GetQFSSection(QString const& name) {
  return GetDropInSection(name, kStockNmeOptions, 0, 0) + kDropInLevel;
}

// Reads a signed 32-bit number; a failed read leaves *value as it was.
void GetNumber(QProfile* profile, QString const& section, char const* key, std::int32_t* value,
               unsigned long context) {
  long number = *value;
  profile->GetLong(section, key, &number, 10, context);
  *value = static_cast<std::int32_t>(number);
}

}  // namespace

QNMEOptionsQFS::QNMEOptionsQFS() {
  QNMEOptionsQFS::New();
}

QNMEOptionsQFS::~QNMEOptionsQFS() = default;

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
    profile->GetBool(section, kUnattended, &unattended, context);
    GetNumber(profile, section, kOverwriteFiles, &overwriteFiles, context);
    profile->GetBool(section, kPromptToCreateFiles, &promptToCreateFiles, context);
    profile->GetBool(section, kPromptToOverwriteFiles, &promptToOverwriteFiles, context);
    GetNumber(profile, section, kDestination, &restoreDestination, context);
    if (profile->GetString(section, kDestinationPath, &destinationPath, context) != kProfileOk) {
      restoreDestination = 0;
    }
    profile->GetBool(section, kRestoreSecurity, &restoreSecurity, context);
    modified = 0;
    return 1;
  }));
}

int QNMEOptionsQFS::Save(QProfile* profile, unsigned long context, QString const& name, int clear) {
  return Finished(kjobs::detail::OrOnNoMemory(0, [&] {
    QString const section = GetQFSSection(name);
    profile->PutLong(section, kUnattended, unattended, 10, context);
    profile->PutLong(section, kOverwriteFiles, overwriteFiles, 10, context);
    profile->PutLong(section, kPromptToCreateFiles, promptToCreateFiles, 10, context);
    profile->PutLong(section, kPromptToOverwriteFiles, promptToOverwriteFiles, 10, context);
    profile->PutLong(section, kDestination, restoreDestination, 10, context);
    profile->PutString(section, kDestinationPath, destinationPath, context);
    profile->PutLong(section, kRestoreSecurity, restoreSecurity, 10, context);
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

KeyTable NmeQfsOptionKeys() {
  static constexpr StoredKey kKeys[] = {
      {kUnattended, false},      {kOverwriteFiles, false},  {kPromptToCreateFiles, false},
      {kPromptToOverwriteFiles, false}, {kDestination, false}, {kDestinationPath, false},
      {kRestoreSecurity, false},
  };
  return TableOf(kKeys);
}

}  // namespace kjobs
