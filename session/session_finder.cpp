// QSessionFinder: listing, deleting and renaming stored sessions.
#include "session/session_finder.h"

#include "outside/no_memory_internal.h"
#include "session/session_internal.h"
#include "vocabulary/sections_internal.h"
#include "vocabulary/stock_strings.h"

using kjobs::kStockOperation;
using kjobs::kStockSession;

using kjobs::detail::OrOnNoMemory;
using kjobs::detail::StockString;

namespace {

// The operation of the stored session called name. Not examined: a missing
// key or section leaves the text empty, which reads as a backup.
SessionType OperationOf(QProfile* profile, unsigned long context, QString const& name) {
  // A fresh text for each call, so a session without the key cannot take over the operation of the
  // one looked at before it.
  QString operation;
  profile->GetString(GetSessionSection(name), StockString(kStockOperation), &operation, context);
  return GetSessionTypeFromString(operation);
}

}  // namespace

QSessionFinder::QSessionFinder(QProfile* profile) : profile_(profile) {
  unsigned long given = 0;
  profile_->GetContext(&given);  // not examined: a refusal leaves context 0
  context_ = static_cast<std::uint32_t>(given);
}

unsigned long QSessionFinder::GetFirstSession(QString* name, unsigned long* cursor,
                                              SessionType type) {
  return OrOnNoMemory(kProfileNoResources, [&]() -> unsigned long {
    // Set before the store is asked, since GetNextSession compares with it. The finder holds one
    // filter, so starting a second listing of another type also changes what an earlier cursor
    // yields.
    operationFilter_ = type;
    unsigned long const status =
        profile_->GetFirstSection(StockString(kStockSession), name, cursor, context_);
    if (status != kProfileOk) return status;
    if (OperationOf(profile_, context_, *name) == operationFilter_) return kProfileOk;
    // The first section is of another operation: the search goes on from the same cursor. With A a
    // restore and B a backup, a backup listing reads A, passes over it and returns B.
    return GetNextSession(name, cursor);
  });
}

unsigned long QSessionFinder::GetNextSession(QString* name, unsigned long* cursor) {
  return OrOnNoMemory(kProfileNoResources, [&]() -> unsigned long {
    for (;;) {
      unsigned long const status = profile_->GetNextSection(name, cursor, context_);
      // The end of the list and a failed read both stop here; *name may then still hold a session
      // that was passed over.
      if (status != kProfileOk) return status;
      if (OperationOf(profile_, context_, *name) == operationFilter_) return kProfileOk;
    }
  });
}

unsigned long QSessionFinder::DeleteSession(QString const& name) {
  return OrOnNoMemory(kProfileNoResources, [&]() -> unsigned long {
    unsigned long const status = profile_->DeleteSection(GetSessionSection(name), context_);
    // The result is the deletion's status alone. A QSession in memory is not told, and its next
    // Save writes the section again.
    if (status == kProfileOk) profile_->Flush();  // not examined
    return status;
  });
}

unsigned long QSessionFinder::RenameSession(QString const& oldName, QString const& newName) {
  return OrOnNoMemory(kProfileNoResources, [&]() -> unsigned long {
    // Both names are bare session names, turned into sections here; whether newName may already
    // exist is left to the store's status.
    unsigned long const status =
        profile_->RenameSection(GetSessionSection(oldName), GetSessionSection(newName), context_);
    if (status == kProfileOk) profile_->Flush();  // not examined
    return status;
  });
}
