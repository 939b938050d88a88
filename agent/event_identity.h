// How the agent tells one event of the schedule from another across edits,
// without anything stored in the schedule itself: two fingerprints kept in
// the event's journal. The identity is what the event runs (the text forms of
// its relationships, in order): a number that the editor gives again to an
// event with other sessions is another event, and inherits no journal. The
// rule is when it runs (its trigger texts, its active flag and the zone its
// wall times are read in): a changed rule keeps the journal but owes no
// firing of the old rule.
#ifndef KJOBS_AGENT_EVENT_IDENTITY_H_
#define KJOBS_AGENT_EVENT_IDENTITY_H_

#include <string>
#include <vector>

#include "outside/export.h"

namespace kjobs {

KJOBS_EXPORT std::string EventIdentity(std::vector<std::string> const& relationshipTexts);
KJOBS_EXPORT std::string EventRule(std::vector<std::string> const& triggerTexts, bool active,
                                   std::string const& zone);

}  // namespace kjobs

#endif  // KJOBS_AGENT_EVENT_IDENTITY_H_
