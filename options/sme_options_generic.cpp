// The generic SME option set and its table of keys, which its Load and Save
// run through. Every profile status is ignored: a failed read leaves its
// field as it was, a failed write is the store's business, and Load and Save
// report 1 whatever happens.
#include "options/sme_options_generic.h"

#include "options/option_keys.h"
#include "options/option_table.h"
#include "options/sme_options_section_internal.h"
#include "outside/no_memory_internal.h"

namespace {

// Keeps the backup options that the numbered sets inherit, moving them between fields and one
// profile section. New gives each field its default and marks the set modified; Load and Save then
// walk the same rows, Load through an index list, and each row's form picks the profile call. The
// derived sets call these methods first and handle their own keys after, so the one modified flag
// here covers only the generic part. The key texts are the stored names: changing one leaves
// existing values unread, and their fields keep what they held.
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

using Row = kjobs::OptionRow<QSMEOptionsGeneric>;
using kjobs::StoredForm;
using G = QSMEOptionsGeneric;

// In the order of Save.
constexpr Row kRows[] = {
    {kOverwriteRotationSet, StoredForm::kYesNoPrompt, "overwrite-rotation-set",
     &G::overwriteRotationSet},
    {kOverwriteMedia, StoredForm::kYesNoPrompt, "overwrite-media", &G::overwriteMedia},
    {kOverwriteMediaName, StoredForm::kText, "overwrite-media-name", &G::overwriteMediaName},
    {kForeignMediaOverwrite, StoredForm::kYesNoPrompt, "foreign-media-overwrite",
     &G::foreignMediaOverwrite},
    {kVerifyAfterBackup, StoredForm::kFlag, "verify-after-backup", &G::verifyAfterBackup},
    {kGrabBag, StoredForm::kFlag, "grab-bag", &G::grabBag},
    {kCompressorId, StoredForm::kHex16, "compressor-id", &G::compressorId},
    {kCompressionThrottle, StoredForm::kDec16, "compression-throttle", &G::compressionThrottle},
    {kRetensionBeforeBackup, StoredForm::kFlag, "retension-before-backup",
     &G::retensionBeforeBackup},
    {kTransientOperation, StoredForm::kFlag, "transient-operation", &G::transientOperation},
};
// Load reads the last two in the opposite order to that of Save.
constexpr std::size_t kLoadOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 8};
// Compares lengths only: a new row without an index here fails to compile, but a repeated index
// passes and leaves some row unread.
static_assert(sizeof kLoadOrder / sizeof kLoadOrder[0] == sizeof kRows / sizeof kRows[0]);

}  // namespace

QSMEOptionsGeneric::QSMEOptionsGeneric() {
  QSMEOptionsGeneric::New();
}

QSMEOptionsGeneric::~QSMEOptionsGeneric() = default;

// The fields have no initializers in the class, so a field added there needs its default here too.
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
    // Row 9, the transient flag, is therefore read before row 8, the retension flag.
    for (std::size_t const at : kLoadOrder) kjobs::LoadRow(profile, context, section, kRows[at], this);
    modified = 0;
    return 1;
  }));
}

int QSMEOptionsGeneric::Save(QProfile* profile, unsigned long context, QString const& name,
                             int clear) {
  return Finished(kjobs::detail::OrOnNoMemory(0, [&] {
    QString const section = GetSMEOptionsSection(name, kGenericDropIn);
    // The form sets the radix: a compressorId of 16 goes out as hexadecimal 10, a
    // compressionThrottle of 16 as decimal 16.
    for (Row const& row : kRows) kjobs::SaveRow(profile, context, section, row, *this);
    // The derived sets pass 0 and call ClearModified after writing their own keys, so the flag
    // outlives a save that stops between the two parts.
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

OptionRows<QSMEOptionsGeneric> SmeGenericOptionRows() {
  return RowsOf(kRows);
}

// The list is built on the first call and shared by later ones; no row here has a secret form, so
// no key is marked secret.
KeyTable SmeGenericOptionKeys() {
  return KeysOfRows(SmeGenericOptionRows());
}

}  // namespace kjobs
