// The starts an agent holds for later (pending_starts.h), kept in the
// profile too, so that an agent that stops or dies and starts again, or
// another agent sharing the profile, still owes them: a retry, a jittered
// or windowed start, a queued one, one waiting for its conditions. Status
// reads them to show what is planned and what waits.
//
// Rows, in kjobs' own section beside the journal:
//   "kjobs" TAB "Held Starts" TAB n    a list, one value per start: "KEY AT
//       FLAGS MISSED SINCE": KEY its entry key (EntryKey), AT when it is due
//       ("20270104T021500Z"), FLAGS "-" or some of retry, after, slot,
//       catchup, wait joined by ","; MISSED the firings it stands for;
//       SINCE, for a start that waits for its conditions, since when
//       ("-" otherwise); then, for one, the condition it waits for.
// A row that does not read is left out: the planner then owes the firing as
// it owes any missed one.
#ifndef KJOBS_AGENT_HELD_STARTS_H_
#define KJOBS_AGENT_HELD_STARTS_H_

#include <map>
#include <optional>
#include <string>

#include "agent/pending_starts.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

struct KJOBS_EXPORT HeldStart {
  PendingStart start;
  std::optional<UnixTime> waitingSince;  // waits for its conditions since then
  std::string waitingFor;                // the condition it lacked last
  bool operator==(HeldStart const& other) const;
};

// key (an entry key) -> the start held under it.
using HeldStarts = std::map<std::string, HeldStart>;

KJOBS_EXPORT std::string HeldStartText(HeldStart const& held);
// False when text (held under key) does not read.
KJOBS_EXPORT bool ReadHeldStartText(std::string const& key, std::string const& text,
                                    HeldStart* held);

// Replaces the held starts of event number (none: the section goes). Does
// not flush.
KJOBS_EXPORT unsigned long WriteHeldStarts(QProfile* profile, unsigned long context,
                                           unsigned long number, HeldStarts const& starts);
KJOBS_EXPORT HeldStarts ReadHeldStarts(QProfile* profile, unsigned long number);
// The held starts of every event that has some stored, each as
// ReadHeldStarts reads them: the events' sections listed once and only
// those read. kProfileOk, or the listing's status when it failed.
KJOBS_EXPORT unsigned long ReadEveryHeldStarts(QProfile* profile,
                                               std::map<unsigned long, HeldStarts>* starts);

}  // namespace kjobs

#endif  // KJOBS_AGENT_HELD_STARTS_H_
