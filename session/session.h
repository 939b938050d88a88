// QSession: one backup, restore or compare job as the host edits it, and its
// stored form in the profile store.
//
// The host reads and sets the data members directly, attaches option sets to
// `options`, and calls the operations below. The session keeps its keys in
// the section "Session", TAB, name; the selection tree writes the selection
// set below it ("...", TAB, "Selection Set") and each option set its drop-in
// section.
//
// Ownership: the profile, the selection tree and the option sets are
// borrowed and must outlive the session; `options` does not own its
// elements, so destroying the session only unlinks them.
#ifndef KJOBS_SESSION_SESSION_H_
#define KJOBS_SESSION_SESSION_H_

#include <cstdint>

#include "outside/base_services.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "session/device_address.h"
#include "vocabulary/session_type.h"

class KJOBS_EXPORT QSession {
 public:
  // A new, unnamed backup session. tree may be null.
  QSession(QProfile* profile, QBaseSelectionTree* tree);
  // Unlinks the option sets. Saves nothing and releases no lock.
  ~QSession();
  QSession(QSession const&) = delete;
  QSession& operator=(QSession const&) = delete;

  // --- The session in memory -------------------------------------------

  // Resets every member to that of a new, unnamed session of type (kept as
  // given; a type outside 0 to 2 reads "Backup") and calls New() on every
  // option set. The lock is left as it is.
  void New(SessionType type);
  // Names the session; null or "" makes it unnamed. A name equal to the
  // current one ignoring case changes nothing. Otherwise the tree drops the
  // selections of the current name. Always 1.
  int ChangeName(char const* name);
  // The default name of the operation: the catalog's backup name,
  // "xxRestorexx", "xxComparexx", or empty for any other type. Always 1.
  int UseDefaultName();
  // Sets the backup type, marks the session modified and tells the tree.
  void SetBackupType(long type, CatalogNodeHandle node);
  // Non-zero when an option set, the session or the tree holds unsaved
  // changes: the OR of all their answers.
  int IsModified() const;
  // Forgets the unsaved changes of the session, its option sets and the tree.
  void ClearModified();

  // --- The stored session ----------------------------------------------

  // Reads the stored session of that name: 1 when read, 0 (session
  // untouched) when name is empty or not stored. Keys missing from the store
  // leave the members as they were. list goes to the tree unchanged. 0 too
  // when memory runs out: the session then holds what was read so far and
  // counts as modified.
  int Load(QString const& name, QObjectList* list);
  // Writes the session under its name, the selection set and the option
  // sets, then flushes; a non-zero clear clears the modified state. Returns
  // 1 when written and committed; 0 when unnamed, when an option set cannot
  // store its secret now (CanSave, no usable key file) or the lock is
  // refused (nothing written, the session stays modified), or when the store
  // does not commit (the session then stays modified), or when memory runs
  // out (the session stays modified; a lock the save took is released).
  int Save(int clear);
  // Saves under name (a rename unless equal ignoring case) and, unless type
  // is kKeepSessionType, as that operation. The session of the old name
  // stays stored. Returns 0, nothing changed, when an option set cannot
  // store its secret now (CanSave) or the tree refuses the rename; else the
  // result of the save.
  int SaveAs(QString const& name, SessionType type);
  // Takes the lock of the session's section: 1 when granted; 0 when the
  // store refuses or this session already holds a lock.
  int LockSession();
  // Releases the lock that LockSession took, even after a rename: 1 when
  // released; 0 when none is held or the store refuses (then still held).
  int UnlockSession();
  // Has tree read or write the selection set below section (null: the
  // session's own section). 1 when the tree succeeded. SaveSelectionTree
  // clears the tree's changed state for the session in any case.
  int LoadSelectionTree(QBaseSelectionTree* tree, QObjectList* list, char const* section) const;
  int SaveSelectionTree(QBaseSelectionTree* tree, char const* section) const;

  // --- Data ------------------------------------------------------------

  QProfile* profile;                  // borrowed
  QBaseSelectionTree* selectionTree;  // borrowed, may be null
  std::uint32_t context = 0;          // passed to every profile call
  int lockedFlag = 0;                 // 1 while this session holds its lock
  SessionType sessionType = kBackupSession;
  int modifiedFlag = 0;           // the session's own unsaved change
  int templateFlag = 0;           // "Template"
  int hiddenFlag = 0;             // "Hidden"
  int unattendedFlag = 0;         // "Unattended Operation"
  int backupCatalogFlag = 1;      // "Backup Catalog"
  long backupType = 0;            // "Backup Type"
  std::uint32_t reportFlags = 0;  // "Report Flags", radix 16
  std::uint32_t smeId = 0;        // "SME Id", radix 16
  QDeviceAddress device;          // "Device"
  QString name;                   // case-insensitive
  QString operationText;          // "Operation"
  QString rotationFamily;         // "Rotation Family"
  QString rotationSet;            // "Rotation Set"
  QObjectList options;            // of QBaseOptions; borrowed elements

 private:
  // The section whose lock LockSession took; empty while none is held.
  QString lockedSection_;
};

#endif  // KJOBS_SESSION_SESSION_H_
