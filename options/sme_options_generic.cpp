// The generic SME option set and its keys. Every profile status is ignored:
// a failed read leaves its field as it was, a failed write is the store's
// business, and Load and Save report 1 whatever happens.
#include "options/sme_options_generic.h"

#include "options/option_keys.h"
#include "options/sme_options_section_internal.h"
#include "outside/no_memory_internal.h"

namespace {

char const kOverwriteRotationSet[] = "Backup: Overwrite Rotation Set";
char const kOverwriteMedia[] = "Backup: Overwrite Media";
char const kOverwriteMediaName[] = "Backup: Overwrite Media Name";
char const kForeignMediaOverwrite[] = "Backup: Foreign Media Overwrite";
char const kVerifyAfterBackup[] = "Backup: Verify After Backup";
char const kGrabBag[] = "Backup: Grab Bag";
char const kCompressorId[] = "Backup: Compressor ID";
char const kCompressionThrottle[] = "Backup: Compression Throttle";
char const kTransientOperation[] = "Transient Operation";
char const kRetensionBeforeBackup[] = "Backup: Retension Before Backup";

char const kDefaultMediaName[] = "Kelmora Backup";
constexpr unsigned long kGenericDropIn = 0;

}  // namespace

QSMEOptionsGeneric::QSMEOptionsGeneric() {
  QSMEOptionsGeneric::New();
}

QSMEOptionsGeneric::~QSMEOptionsGeneric() = default;

void QSMEOptionsGeneric::New() {
  overwriteRotationSet = kPrompt;
  overwriteMedia = kPrompt;
  foreignMediaOverwrite = kPrompt;
  verifyAfterBackup = 0;
  retensionBeforeBackup = 0;
  transientOperation = 0;
  grabBag = 0;
  overwriteMediaName = kDefaultMediaName;
  compressorId = 0;
  compressionThrottle = 0;
  modified = 1;
}

int QSMEOptionsGeneric::Load(QProfile* profile, unsigned long context, QString const& name) {
  return Finished(kjobs::detail::OrOnNoMemory(0, [&] {
    QString const section = GetSMEOptionsSection(name, kGenericDropIn);
    GetYesNoPrompt(profile, section, kOverwriteRotationSet, &overwriteRotationSet, context);
    GetYesNoPrompt(profile, section, kOverwriteMedia, &overwriteMedia, context);
    profile->GetString(section, kOverwriteMediaName, &overwriteMediaName, context);
    GetYesNoPrompt(profile, section, kForeignMediaOverwrite, &foreignMediaOverwrite, context);
    profile->GetBool(section, kVerifyAfterBackup, &verifyAfterBackup, context);
    profile->GetBool(section, kGrabBag, &grabBag, context);
    profile->GetUShort(section, kCompressorId, &compressorId, 16, context);
    profile->GetUShort(section, kCompressionThrottle, &compressionThrottle, 10, context);
    // Read in the opposite order to that of Save.
    profile->GetBool(section, kTransientOperation, &transientOperation, context);
    profile->GetBool(section, kRetensionBeforeBackup, &retensionBeforeBackup, context);
    modified = 0;
    return 1;
  }));
}

int QSMEOptionsGeneric::Save(QProfile* profile, unsigned long context, QString const& name,
                             int clear) {
  return Finished(kjobs::detail::OrOnNoMemory(0, [&] {
    QString const section = GetSMEOptionsSection(name, kGenericDropIn);
    PutYesNoPrompt(profile, section, kOverwriteRotationSet, overwriteRotationSet, context);
    PutYesNoPrompt(profile, section, kOverwriteMedia, overwriteMedia, context);
    profile->PutString(section, kOverwriteMediaName, overwriteMediaName, context);
    PutYesNoPrompt(profile, section, kForeignMediaOverwrite, foreignMediaOverwrite, context);
    profile->PutLong(section, kVerifyAfterBackup, verifyAfterBackup, 10, context);
    profile->PutLong(section, kGrabBag, grabBag, 10, context);
    profile->PutLong(section, kCompressorId, compressorId, 16, context);
    profile->PutLong(section, kCompressionThrottle, compressionThrottle, 10, context);
    profile->PutLong(section, kRetensionBeforeBackup, retensionBeforeBackup, 10, context);
    profile->PutLong(section, kTransientOperation, transientOperation, 10, context);
    if (clear != 0) modified = 0;
    return 1;
  }));
}

int QSMEOptionsGeneric::IsModified() const {
  return modified;
}

void QSMEOptionsGeneric::ClearModified() {
  modified = 0;
}

namespace kjobs {

KeyTable SmeGenericOptionKeys() {
  static constexpr StoredKey kKeys[] = {
      {kOverwriteRotationSet, false}, {kOverwriteMedia, false},   {kOverwriteMediaName, false},
      {kForeignMediaOverwrite, false}, {kVerifyAfterBackup, false}, {kGrabBag, false},
      {kCompressorId, false},          {kCompressionThrottle, false},
      {kRetensionBeforeBackup, false}, {kTransientOperation, false},
  };
  return TableOf(kKeys);
}

}  // namespace kjobs
