// When kjobs last wrote an event: a record that every kjobs edit of an
// event leaves beside the schedule, so that the agent owes an event's
// firings from when it was made or last changed, not from when an agent
// first saw it (an event added while no agent ran, or a second before its
// firing, would otherwise lose that firing).
//
// Stored in kjobs' own rows (TAB between the levels):
//   "kjobs" TAB "Event Changes" TAB n   "At": when event n was last written,
//       seconds since the epoch; "Identity" and "Triggers": fingerprints of
//       what it runs and of its triggers and active flag as written (see
//       event_identity.h; the rule without a zone, which each agent chooses).
// A record whose fingerprints are not the event's (a host that is not kjobs
// changed it since) is not the event's: the event then owes from when an
// agent first saw it, as an event of such a host always does.
#ifndef KJOBS_AGENT_EVENT_CHANGES_H_
#define KJOBS_AGENT_EVENT_CHANGES_H_

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/planner.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "schedule/stored_event.h"

namespace kjobs {

// The fingerprint of triggers and active flag that the record keeps.
KJOBS_EXPORT std::string EventTriggersPrint(std::vector<std::string> const& triggerTexts,
                                            bool active);

// Records that event was written at at, and flushes: best in the same
// transaction as the event's own write (a StoreTransaction), so that the two
// are committed together. Made after a commit of its own, a failure here
// leaves the event as written, owed from when an agent first sees it.
KJOBS_EXPORT unsigned long RecordEventChange(QProfile* profile, StoredEvent const& event,
                                             UnixTime at);
// Removes the record of event number (the event was removed), and commits.
KJOBS_EXPORT unsigned long ForgetEventChange(QProfile* profile, unsigned long number);

// When event number was last written in the form whose fingerprints are
// identity and triggers; nothing when no record of that form is stored (or
// it cannot be read).
KJOBS_EXPORT std::optional<UnixTime> EventChangedAt(QProfile* profile, unsigned long number,
                                                    std::string const& identity,
                                                    std::string const& triggers);

// The stored values of one event's record, for a reader of every event's
// at once; a value not stored is nothing.
struct KJOBS_EXPORT EventChangeRecord {
  std::optional<std::string> at;
  std::optional<std::string> identity;
  std::optional<std::string> triggers;
};
// Every event's record, by event number: on an SQLite file (profile, or the
// store a forwarding profile passes to) in one statement, elsewhere each
// record listed read on its own. kProfileOk or the status of the failure.
KJOBS_EXPORT unsigned long ReadEveryEventChange(QProfile* profile,
                                                std::map<unsigned long, EventChangeRecord>* records);
// What EventChangedAt gives, of a record read so (null: none stored).
KJOBS_EXPORT std::optional<UnixTime> ChangedAtOf(EventChangeRecord const* record,
                                                 std::string const& identity,
                                                 std::string const& triggers);

}  // namespace kjobs

#endif  // KJOBS_AGENT_EVENT_CHANGES_H_
