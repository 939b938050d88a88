// The rows of what ran: each event's status (next firing, latest journal
// entry, firings passed unrun, sessions no longer stored, whether it needs a
// look) and the journal's entries, newest first. Data only: a front end
// words and lays them out.
#ifndef KJOBS_APP_JOURNAL_ROWS_H_
#define KJOBS_APP_JOURNAL_ROWS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_zone.h"
#include "agent/journal.h"
#include "agent/run_controls.h"
#include "agent/event_placement.h"
#include "agent/fleet_limits.h"
#include "agent/run_policy.h"
#include "app/agents_view.h"
#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "zones/zone.h"

namespace kjobs {

// Seconds after which a firing that has not run counts as missed (a running
// agent starts a firing within a second).
constexpr UnixTime kMissedAfter = 5;

// When an entry happened: its start, else its end, else the firing it
// stands for.
KJOBS_EXPORT UnixTime EntryMoment(RunEntry const& entry);

struct StatusRow {
  unsigned long event = 0;
  std::string description;
  bool active = false;
  std::vector<std::string> sessions;         // named, in order
  std::vector<std::string> missingSessions;  // of sessions, those not stored
  std::optional<UnixTime> next;              // the next firing, of an active event
  // How next's wall time meets a clock change: kGap when the rule names a
  // wall time the clocks jump over (it fires at the gap's end), kFold when
  // it names one that comes twice (it fires at the first); kNone otherwise.
  WallMark nextMark = WallMark::kNone;
  // When next starts, where its run policy delays it (jitter, window).
  std::optional<UnixTime> plannedStart;
  RunPolicy policy;                          // agent/run_policy.h
  // Its run controls still ahead (agent/run_controls.h), and the
  // profile-wide pause while it holds; what they do to the next start:
  RunControls controls;
  std::optional<Pause> allPause;
  bool nextSkipped = false;                  // next is skipped by request
  // A start an agent holds that waits for its conditions: what it lacks
  // and since when (agent/held_starts.h).
  std::string waitingFor;
  std::optional<UnixTime> waitingSince;
  // The firing whose postponed start comes next (next itself, or one
  // passed already), and that start.
  std::optional<UnixTime> postponedFiring;
  std::optional<UnixTime> postponedStart;
  EventPlacement placement;                  // agent/event_placement.h
  // Pinned to a name or pool that no live agent has (FlagUnservedPins).
  bool unserved = false;
  // A start of the event waits for a cap of kjobs limit (agent/fleet_limits.h).
  std::optional<WaitingStart> waiting;
  // The last run failed and its policy retries it: that retry's number
  // (1 for the first) and instant, as the agent that ran it plans it.
  int retry = 0;
  std::optional<UnixTime> retryAt;
  bool timedOut = false;                     // the last run ended by its time limit
  std::optional<RunEntry> last;              // the latest entry (by EntryMoment)
  std::optional<RunEntry> lastSuccess;       // the latest succeeded entry
  // The span between the next two firings, of an active event that has them.
  std::optional<UnixTime> interval;
  // When its journal started counting firings (the rule first seen).
  std::optional<UnixTime> since;
  long missed = 0;                           // firings passed unrun, as of now
  // Whether it needs a look: the last run failed, was interrupted or missed,
  // firings were missed, or a session it names is not stored.
  bool attention = false;
};

// One row per event of the schedule stored in store, firings read in zone,
// as of now, in the order of their next firing (events without one last,
// in the schedule's order). A read of the schedule or the journal that
// failed is kReadFailed (subject kSchedule or kJournal). Of each event's
// journal only four values an entry are read (Journal::ReadBrief), and in
// full only the latest entry and the latest succeeded one: leftOut names the
// entries that could not be read among those.
KJOBS_EXPORT AppStatus ReadStatus(QProfile* store, AgentZone const& zone, UnixTime now,
                                  std::vector<StatusRow>* rows,
                                  std::vector<LeftOut>* leftOut = nullptr);

// Marks each row pinned to a name or pool no live agent of agents has as
// unserved, and as needing a look.
KJOBS_EXPORT void FlagUnservedPins(AgentsView const& agents, std::vector<StatusRow>* rows);

// The journal's entries, newest first (of one second, the one recorded later
// first): of event (0: every event), from since on when given.
KJOBS_EXPORT AppStatus ReadHistory(QProfile* store, unsigned long event,
                                   std::optional<UnixTime> since, std::vector<RunEntry>* entries,
                                   std::vector<LeftOut>* leftOut = nullptr);
// The same entries in the same order, each given to each as it is read
// (which stops the reading by returning false); held meanwhile: an index of
// every entry's moment and key, and a window of 4,096 entries. A run that
// ends or an entry trimmed while it is read is given as of the second read.
KJOBS_EXPORT AppStatus ReadHistory(QProfile* store, unsigned long event,
                                   std::optional<UnixTime> since,
                                   std::function<bool(RunEntry&&)> const& each,
                                   std::vector<LeftOut>* leftOut = nullptr);

// The entry of the run whose id is runId, of any event: kNotFound (subject
// kJournal) when the journal keeps none.
KJOBS_EXPORT AppStatus FindRun(QProfile* store, std::string const& runId, RunEntry* entry,
                               std::vector<LeftOut>* leftOut = nullptr);

}  // namespace kjobs

#endif  // KJOBS_APP_JOURNAL_ROWS_H_
