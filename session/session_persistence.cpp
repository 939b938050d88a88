// QSession and the profile store: Load, Save and SaveAs of the session's
// section, its selection set and its option sets, and the section lock.
//
// The session's keys, in the order Save writes them (flags in radix 10, read
// back with GetBool; identifiers and flag words in radix 16):
//    1 "Session Version"  0x100, never read     7 "Template"
//    2 "Device"           the device text       8 "Report Flags"
//    3 "Backup Type"                             9 "Unattended Operation"
//    4 "Operation"                                 -- the selection set --
//    5 "Rotation Family"                        10 "SME Id"
//    6 "Rotation Set"                           11 "Hidden"
//                                               12 "Backup Catalog"
//                                                  -- the option sets --
// Save writes nothing when an option set cannot store its secret (CanSave).
// What an option set's Load and Save return is not examined; a set tells a
// load or save it could not finish through Unfinished.
// The statuses of single reads and writes are not examined: a failed read
// leaves its member as it was, so a key missing from the store keeps the
// value the session held before the load.
#include "session/session.h"

#include <utility>

#include "outside/no_memory_internal.h"
#include "outside/platform_internal.h"
#include "session/session_internal.h"
#include "session/session_keys.h"
#include "vocabulary/sections_internal.h"
#include "vocabulary/stock_strings.h"

using kjobs::kKeepSessionType;
using kjobs::kStockBackupCatalog;
using kjobs::kStockBackupType;
using kjobs::kStockDevice;
using kjobs::kStockHidden;
using kjobs::kStockOperation;
using kjobs::kStockReportFlags;
using kjobs::kStockRotationFamily;
using kjobs::kStockRotationSet;
using kjobs::kStockSelectionSet;
using kjobs::kStockSessionVersion;
using kjobs::kStockSmeId;
using kjobs::kStockTemplate;
using kjobs::kStockUnattendedOperation;

using kjobs::detail::ForEachOptionSet;
using kjobs::detail::kSectionSeparator;
using kjobs::detail::OrOnNoMemory;
using kjobs::detail::StockProfileText;
using kjobs::detail::StockString;

namespace {

constexpr long kSessionVersion = 0x100;
// Statuses of QBaseSelectionTree::RenameSession that count as success.
constexpr unsigned long kTreeRenamed = 0;
constexpr unsigned long kTreeRenamedToo = 10;

// section, TAB, "Selection Set": where the tree keeps a session's selections.
QString SelectionSetSection(QString const& section) {
  return section + kSectionSeparator + StockString(kStockSelectionSet);
}

// Whether two section names name one section of the store: equal but for
// the letter case of ASCII letters, which is how the stores fold names (and
// how QString compares when made case-insensitive).
bool SameSection(QString const& left, QString const& right) {
  QString folding = left;
  folding.SetCaseSensitive(0);
  return folding == right;
}

// Whether every option set can store what it holds now. Asked before a save
// writes anything, since the store has no rollback that a session could
// call: a set that cannot store its secret (no usable key for the password
// transform) would leave the session half written.
bool OptionSetsCanSave(QObjectList const& options) {
  bool ready = true;
  ForEachOptionSet(options, [&ready](QBaseOptions* set) { ready = ready && set->CanSave() != 0; });
  return ready;
}

// Reads a 32-bit value written with PutLong in radix 16; the member changes
// only when the read succeeds.
void GetLong32(QProfile* profile, QString const& section, unsigned int key, std::uint32_t* member,
               unsigned long context) {
  long value = 0;
  if (profile->GetLong(section, StockString(key), &value, 16, context) == kProfileOk) {
    *member = static_cast<std::uint32_t>(value);
  }
}

// Copies the stored selection set of oldName to newName under the lock of
// the target; used by SaveAs when no tree is attached. An empty or missing
// source, or a target locked by another, leaves the target's list as it was.
void CopySelectionSet(QProfile* profile, unsigned long context, char const* oldName,
                      char const* newName) {
  if (lstrcmpA(oldName, newName) == 0) return;
  QString const source = SelectionSetSection(GetSessionSection(oldName));
  QString const target = SelectionSetSection(GetSessionSection(newName));
  if (profile->LockSection(target, context) != kProfileOk) return;

  // Out of memory, the copy stops where it is and the lock is still released.
  OrOnNoMemory(0, [&] {
    QString value;
    unsigned long cursor = 0;
    unsigned long status = profile->GetFirstListValue(source, &value, &cursor, context);
    for (bool first = true; status == kProfileOk; first = false) {
      if (first) {
        profile->PutFirstListValue(target, value, context);
      } else {
        profile->PutNextListValue(target, value, context);
      }
      status = profile->GetNextListValue(&value, &cursor, context);
    }
    return 0;
  });

  QProfileTime stamp;
  profile->UnlockSection(target, &stamp, context);  // not examined
}

}  // namespace

int QSession::Load(QString const& sessionName, QObjectList* list) {
  if (sessionName.IsEmpty()) return 0;
  // Out of memory the load stops at that read and returns 0; the session
  // then holds the members read so far and counts as modified.
  return OrOnNoMemory(0, [&] {
    QString const section = GetSessionSection(sessionName);
    int exists = 0;
    // The load's first call: a store that reads a session as of one commit
    // (SQLite's read units) opens that snapshot here, so it stays first.
    if (profile->SectionExists(section, &exists, context) != kProfileOk || !exists) return 0;

    ChangeName(sessionName.Text());

    QString deviceText;
    profile->GetString(section, StockString(kStockDevice), &deviceText, context);
    device.Parse(deviceText);  // not examined; a missing key is refused

    profile->GetLong(section, StockString(kStockBackupType), &backupType, 10, context);
    SetBackupType(backupType, CatalogNodeHandle());

    // A missing "Operation" keeps the text held before, and the type follows it.
    profile->GetString(section, StockString(kStockOperation), &operationText, context);
    sessionType = GetSessionTypeFromString(operationText);

    profile->GetString(section, StockString(kStockRotationFamily), &rotationFamily, context);
    profile->GetString(section, StockString(kStockRotationSet), &rotationSet, context);
    profile->GetBool(section, StockString(kStockTemplate), &templateFlag, context);
    GetLong32(profile, section, kStockReportFlags, &reportFlags, context);
    profile->GetBool(section, StockString(kStockUnattendedOperation), &unattendedFlag, context);

    if (selectionTree != nullptr) {
      LoadSelectionTree(selectionTree, list, section.Text());  // not examined
      selectionTree->SetBackupType(static_cast<int>(backupType), CatalogNodeHandle(),
                                   name.Text());  // not examined
    }

    GetLong32(profile, section, kStockSmeId, &smeId, context);
    profile->GetBool(section, StockString(kStockHidden), &hiddenFlag, context);
    profile->GetBool(section, StockString(kStockBackupCatalog), &backupCatalogFlag, context);

    // What a set's Load returns is not examined: a host's set may return
    // anything. A set of the library's that ran out of memory says so
    // through Unfinished; the session then stays modified.
    bool setsLoaded = true;
    ForEachOptionSet(options, [this, &setsLoaded](QBaseOptions* set) {
      set->Load(profile, context, name);  // not examined
      if (set->Unfinished() != 0) setsLoaded = false;
    });
    if (!setsLoaded) return 0;

    modifiedFlag = 0;  // SetBackupType above set it
    return 1;
  });
}

int QSession::Save(int clear) {
  if (name.IsEmpty()) return 0;

  // What the body below took, released after it whether it ran to its end
  // or ran out of memory. The releases need no memory of the session's own.
  bool lockedHere = false;
  bool lockedBeside = false;
  QString section;
  constexpr int kRefused = -1;  // nothing written, nothing taken
  constexpr int kNoMemory = -2;
  int const written = OrOnNoMemory(kNoMemory, [&] {
    if (!OptionSetsCanSave(options)) return kRefused;
    section = GetSessionSection(name);

    // A session that holds no lock takes the lock of its section for this
    // save and releases it afterwards. So does one that holds the lock of
    // another section (taken under a name it has since left): that lock
    // stays held for UnlockSession to release. Section names are compared as
    // the stores compare them: a name differing only in letter case is the
    // same section, and locking it again would be a re-lock whose unlock
    // drops the hold.
    bool const holdsLock = lockedFlag && SameSection(lockedSection_, section);
    if (!lockedFlag) {
      if (!LockSession()) return kRefused;
      lockedHere = true;
    } else if (!holdsLock) {
      if (profile->LockSection(section, context) != kProfileOk) return kRefused;
      lockedBeside = true;
    }

    QString deviceText;
    device.Write(&deviceText);
    profile->PutLong(section, StockString(kStockSessionVersion), kSessionVersion, 16, context);
    profile->PutString(section, StockString(kStockDevice), deviceText, context);
    profile->PutLong(section, StockString(kStockBackupType), backupType, 10, context);
    profile->PutString(section, StockString(kStockOperation), operationText, context);
    profile->PutString(section, StockString(kStockRotationFamily), rotationFamily, context);
    profile->PutString(section, StockString(kStockRotationSet), rotationSet, context);
    profile->PutLong(section, StockString(kStockTemplate), templateFlag, 10, context);
    profile->PutLong(section, StockString(kStockReportFlags), static_cast<long>(reportFlags), 16,
                     context);
    profile->PutLong(section, StockString(kStockUnattendedOperation), unattendedFlag, 10, context);

    if (selectionTree != nullptr) SaveSelectionTree(selectionTree, section.Text());  // not examined

    profile->PutLong(section, StockString(kStockSmeId), static_cast<long>(smeId), 16, context);
    profile->PutLong(section, StockString(kStockHidden), hiddenFlag, 10, context);
    profile->PutLong(section, StockString(kStockBackupCatalog), backupCatalogFlag, 10, context);

    // What a set's Save returns is not examined. A set of the library's
    // that refuses after all (its key file went away since CanSave, or
    // memory ran out) says so through Unfinished: it keeps its changes, and
    // the session reports that it is not saved.
    bool setsSaved = true;
    ForEachOptionSet(options, [this, clear, &setsSaved](QBaseOptions* set) {
      set->Save(profile, context, name, clear);  // not examined
      if (set->Unfinished() != 0) setsSaved = false;
    });

    // A set not stored leaves the session modified too: a save that ran out
    // of memory in a set that held no change of its own still has it to do.
    if (clear) modifiedFlag = setsSaved ? 0 : 1;
    return setsSaved ? 1 : 0;
  });
  if (written == kRefused) return 0;

  if (lockedHere) UnlockSession();  // not examined
  if (lockedBeside) {
    QProfileTime stamp;
    profile->UnlockSection(section, &stamp, context);  // not examined
  }

  if (written == kNoMemory) {
    // Part of the session may be written; the store is left to commit it
    // with what follows, and the session stays modified.
    modifiedFlag = 1;
    return 0;
  }
  if (profile->Flush() != kProfileOk) {
    // Nothing of this save is committed: the session still holds changes
    // that the store does not have.
    modifiedFlag = 1;
    return 0;
  }
  return written;
}

int QSession::SaveAs(QString const& newName, SessionType type) {
  // Save takes care of its own memory; the steps before it stop with 0.
  int const ready = OrOnNoMemory(0, [&] {
    if (!OptionSetsCanSave(options)) return 0;  // before the selections are copied
    bool const renaming = !(name == newName);   // ignores case
    bool const retyping = type != kKeepSessionType && type != sessionType;

    if (renaming) {
      if (selectionTree != nullptr) {
        unsigned long const status = selectionTree->RenameSession(name.Text(), newName.Text());
        if (status != kTreeRenamed && status != kTreeRenamedToo) return 0;
      } else {
        CopySelectionSet(profile, context, name.Text(), newName.Text());
      }
      if (!ChangeName(newName.Text())) return 0;
    }
    if (retyping) {
      operationText = GetSessionTypeString(type);  // first: it may need memory
      sessionType = type;
    }
    return 1;
  });
  // The old name's stored session stays as it is.
  return ready ? Save(1) : 0;
}

int QSession::LockSession() {
  if (lockedFlag) return 0;  // the lock already held stays held
  return OrOnNoMemory(0, [&] {
    // The name is not tested: an unnamed session locks "Session", TAB.
    QString section = GetSessionSection(name);
    if (profile->LockSection(section, context) != kProfileOk) return 0;
    lockedFlag = 1;
    lockedSection_ = std::move(section);  // needs no memory, so the lock is never lost
    return 1;
  });
}

int QSession::UnlockSession() {
  if (!lockedFlag) return 0;
  // The section locked, which a rename since may have made differ from the
  // section of the current name.
  QProfileTime stamp;
  if (profile->UnlockSection(lockedSection_, &stamp, context) != kProfileOk) return 0;
  lockedFlag = 0;
  lockedSection_.Empty();
  return 1;
}

int QSession::LoadSelectionTree(QBaseSelectionTree* tree, QObjectList* list,
                                char const* section) const {
  return OrOnNoMemory(0, [&] {
    QString const target =
        SelectionSetSection(section != nullptr ? QString(section) : GetSessionSection(name));
    return tree->LoadSessionSelections(name.Text(), profile, context, target.Text(), list) ==
                   kProfileOk
               ? 1
               : 0;
  });
}

int QSession::SaveSelectionTree(QBaseSelectionTree* tree, char const* section) const {
  return OrOnNoMemory(0, [&] {
    QString const target =
        SelectionSetSection(section != nullptr ? QString(section) : GetSessionSection(name));
    unsigned long const status =
        tree->SaveSessionSelections(name.Text(), profile, context, target.Text());
    tree->ClearSessionChanged(name.Text());  // whatever the status
    return status == 0 ? 1 : 0;
  });
}

namespace kjobs {

KeyTable SessionKeys() {
  // In the order of Save above; the key names are stock profile strings.
  static StoredKey const kKeys[] = {
      {StockProfileText(kStockSessionVersion), false},
      {StockProfileText(kStockDevice), false},
      {StockProfileText(kStockBackupType), false},
      {StockProfileText(kStockOperation), false},
      {StockProfileText(kStockRotationFamily), false},
      {StockProfileText(kStockRotationSet), false},
      {StockProfileText(kStockTemplate), false},
      {StockProfileText(kStockReportFlags), false},
      {StockProfileText(kStockUnattendedOperation), false},
      {StockProfileText(kStockSmeId), false},
      {StockProfileText(kStockHidden), false},
      {StockProfileText(kStockBackupCatalog), false},
  };
  return TableOf(kKeys);
}

}  // namespace kjobs
