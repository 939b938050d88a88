// The sessions that scheduled events name, beside the sessions that are
// stored: which events name a session, which sessions an event names that
// are not stored (asked of the store, or of a list of stored names read
// with the schedule), and renaming a session in every relationship.
#ifndef KJOBS_APP_EVENT_SESSIONS_H_
#define KJOBS_APP_EVENT_SESSIONS_H_

#include <string>
#include <vector>

#include "app/schedule_view.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// Session names compare as sessions compare them: ignoring case.
KJOBS_EXPORT bool SameSessionName(std::string const& left, std::string const& right);

// Whether relationship's text form reads back as the names first and second
// (second empty for a single session).
KJOBS_EXPORT bool RelationshipReadsBack(QSessionRelationship relationship, std::string const& first,
                           std::string const& second);

// The numbers of the events whose relationships name session, in order.
KJOBS_EXPORT std::vector<unsigned long> EventsNaming(std::vector<EventView> const& events,
                                        std::string const& session);

// The sessions that event names and that profile does not hold, in order. A
// store failure while asking counts as held: only a clear "not there" marks
// an event.
KJOBS_EXPORT std::vector<std::string> MissingSessions(QProfile* profile, EventView const& event);

// The names of the stored sessions, in stored order, read as one listing
// of "Session"; the store's status of the listing (0 when it ended well).
KJOBS_EXPORT unsigned long ListSessionNames(QProfile* profile, std::vector<std::string>* names);

// The sessions that event names that are not among stored (names of
// stored sessions), in order, each once.
KJOBS_EXPORT std::vector<std::string> MissingSessions(std::vector<std::string> const& stored,
                                                      EventView const& event);

// Renames the session from to to in every relationship of editor that
// names it, first or second, keeping the relationships' numbers. Returns
// the numbers of the events changed. When a relationship's text form could
// not carry to (it would not read back as the same names), *unreadable is
// that event's number and the editor is not to be saved; else it is 0.
KJOBS_EXPORT std::vector<unsigned long> RenameInRelationships(QScheduleEditor* editor, std::string const& from,
                                                 std::string const& to, unsigned long* unreadable);

}  // namespace kjobs

#endif  // KJOBS_APP_EVENT_SESSIONS_H_
