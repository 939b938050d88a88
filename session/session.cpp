// QSession in memory: construction, making it new, naming it, its backup
// type and its modified state. The stored session is session_persistence.cpp.
#include "session/session.h"

#include <utility>

#include "outside/no_memory_internal.h"
#include "session/session_internal.h"
#include "vocabulary/module_internal.h"
#include "vocabulary/sections_internal.h"
#include "vocabulary/stock_strings.h"

using kjobs::detail::ForEachOptionSet;
using kjobs::detail::GetDefaultNameResource;
using kjobs::detail::kDefaultBackupNameId;
using kjobs::detail::OrOnNoMemory;

namespace {

Resource* defaultNameResource = nullptr;  // null: the module resource

}  // namespace

namespace kjobs::detail {

QString StockString(unsigned int id) {
  QString text;
  GetStockProfileString(&text, id);  // every id the sessions use is stocked
  return text;
}

Resource* GetDefaultNameResource() {
  return defaultNameResource != nullptr ? defaultNameResource : GetModuleResource();
}

Resource* SetDefaultNameResource(Resource* resource) {
  Resource* const previous = defaultNameResource;
  defaultNameResource = resource;
  return previous;
}

}  // namespace kjobs::detail

QSession::QSession(QProfile* profile, QBaseSelectionTree* tree)
    : profile(profile), selectionTree(nullptr) {
  unsigned long given = 0;
  profile->GetContext(&given);  // not examined: a refusal leaves context 0
  context = static_cast<std::uint32_t>(given);
  lockedFlag = 0;
  options.SetOwnsElements(0);
  name.SetCaseSensitive(0);
  selectionTree = tree;
  New(kBackupSession);
}

QSession::~QSession() {
  options.Empty();
}

void QSession::New(SessionType type) {
  ChangeName(nullptr);
  device.kind.Empty();
  device.location.Empty();
  device.extra.Empty();
  device.number = QDeviceAddress::kNoNumber;
  SetBackupType(0, CatalogNodeHandle());
  sessionType = type;
  operationText = GetSessionTypeString(type);
  rotationFamily = "Default";
  rotationSet = "Default";
  templateFlag = 0;
  reportFlags = 0;
  unattendedFlag = 0;
  if (selectionTree != nullptr) selectionTree->RemoveSelections(name.Text());
  smeId = 0;
  hiddenFlag = 0;
  backupCatalogFlag = 1;
  ForEachOptionSet(options, [](QBaseOptions* set) { set->New(); });
  modifiedFlag = 0;
}

int QSession::ChangeName(char const* newName) {
  if (newName == nullptr) newName = "";
  return OrOnNoMemory(0, [&] {
    if (name == newName) return 1;  // ignores case: name is case-insensitive
    QString next(newName);          // made first: without memory nothing changes
    // The old name's selections are dropped, not carried to the new name.
    if (!name.IsEmpty() && selectionTree != nullptr) selectionTree->RemoveSelections(name.Text());
    name = std::move(next);  // keeps name case-insensitive
    return 1;
  });
}

int QSession::UseDefaultName() {
  return OrOnNoMemory(0, [&] {
    QString text;
    switch (sessionType) {
      case kBackupSession:
        // Not examined: without the text the session becomes unnamed.
        if (Resource* resource = GetDefaultNameResource()) {
          resource->LoadString(text, kDefaultBackupNameId);
        }
        break;
      case kRestoreSession:
        text = "xxRestorexx";
        break;
      case kCompareSession:
        text = "xxComparexx";
        break;
      default:
        break;
    }
    return ChangeName(text.Text());
  });
}

void QSession::SetBackupType(long type, CatalogNodeHandle node) {
  modifiedFlag = 1;
  backupType = type;
  if (selectionTree != nullptr) {
    selectionTree->SetBackupType(static_cast<int>(type), node, name.Text());  // not examined
  }
}

int QSession::IsModified() const {
  int modified = 0;
  ForEachOptionSet(options, [&modified](QBaseOptions* set) { modified |= set->IsModified(); });
  modified |= modifiedFlag;
  if (selectionTree != nullptr) modified |= selectionTree->IsSessionChanged(name.Text());
  return modified;
}

void QSession::ClearModified() {
  modifiedFlag = 0;
  ForEachOptionSet(options, [](QBaseOptions* set) { set->ClearModified(); });
  if (selectionTree != nullptr) selectionTree->ClearSessionChanged(name.Text());
}
