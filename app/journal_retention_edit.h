// The journal's retention as a front end reads and sets it: the setting
// (agent/journal_retention.h), and its change applied to the journal at
// once, so that no event keeps more than it says from then on.
#ifndef KJOBS_APP_JOURNAL_RETENTION_EDIT_H_
#define KJOBS_APP_JOURNAL_RETENTION_EDIT_H_

#include <cstddef>

#include "agent/journal_retention.h"
#include "agent/planner.h"
#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// The stored setting; kReadFailed (subject kJournal) when the read failed.
KJOBS_EXPORT AppStatus ReadRetention(QProfile* store, JournalRetention* retention);

// Stores retention (committed), then trims every event's journal to it as
// of now (the age limit counts back from it); *removed counts the entries
// that went. The setting stands once saved: a
// trim that then failed is kSaveFailed (subject kJournal), and the next
// write of each event's journal trims it in its turn.
KJOBS_EXPORT AppStatus SetRetention(QProfile* store, JournalRetention const& retention,
                                    UnixTime now, std::size_t* removed);

}  // namespace kjobs

#endif  // KJOBS_APP_JOURNAL_RETENTION_EDIT_H_
