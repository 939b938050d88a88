// What an operator asked of the runs beside the policy: one occurrence of an
// event skipped or postponed, and a pause of an event or of every event.
// Kept in kjobs' own rows, one section per event and one for the whole
// profile, so that the schedule's sections stay as every host reads them;
// the edits (app/run_control_edits.h) write them under the schedule's lock,
// and removing an event removes its section. DecideControl says, as a pure
// function of instants, what a start the planner owes does instead.
//
// Rows (TAB between the levels), each only when set:
//   "kjobs" TAB "Run Control" TAB n      (n: the event's number, or "All")
//     "Skip"        firings skipped, "20270104T020000Z" each, blank between
//     "Postpone"    "FIRING>START" pairs in the same form, blank between
//     "Paused Since", "Paused Until", "Resumed" (instants in that form),
//     "Pause Reason" (text), "Resume Catch Up" ("1": resumed with catch-up)
// A value that does not read counts as unset: a control can only hold a
// run back while it reads as the operator wrote it.
#ifndef KJOBS_AGENT_RUN_CONTROLS_H_
#define KJOBS_AGENT_RUN_CONTROLS_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/planner.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// A pause, and once resumed, the span it covered: firings inside that span
// are owed nothing after it, unless it was resumed with catch-up.
struct KJOBS_EXPORT Pause {
  UnixTime since = 0;
  std::optional<UnixTime> until;    // it ends by itself then
  std::string reason;
  std::optional<UnixTime> resumed;  // ended by a resume
  bool catchUp = false;             // that resume owes the paused firings a catch-up

  // Whether it holds starts back at now.
  bool ActiveAt(UnixTime now) const;
  // Where its span ends (resumed, else until); nothing while it has no end.
  std::optional<UnixTime> End() const;
  // Whether firing lies in the span: since <= firing < End().
  bool Covers(UnixTime firing) const;
  bool operator==(Pause const& other) const;
};

struct KJOBS_EXPORT RunControls {
  std::set<UnixTime> skips;                // firings not to run
  std::map<UnixTime, UnixTime> postpones;  // firing -> its start
  std::optional<Pause> pause;

  bool IsEmpty() const { return skips.empty() && postpones.empty() && !pause; }
  bool operator==(RunControls const& other) const;
  bool operator!=(RunControls const& other) const { return !(*this == other); }
  // Drops the skips and postponements that passed before keepFrom.
  void ForgetBefore(UnixTime keepFrom);
};

// The number of the profile-wide section ("All").
constexpr unsigned long kAllEvents = 0;

// The controls of event number (kAllEvents: the profile's); empty when none.
KJOBS_EXPORT RunControls ReadRunControls(QProfile* profile, unsigned long number);
// The events whose controls are stored (kAllEvents for the profile's), from
// one listing: a view of many events reads the controls of these alone.
// kProfileOk, or the listing's status when it failed.
KJOBS_EXPORT unsigned long ListRunControls(QProfile* profile, std::vector<unsigned long>* numbers);
// The controls of every event listed so (and the profile's, as kAllEvents),
// each as ReadRunControls reads it; an event not in it has none. kProfileOk,
// or the listing's status when it failed.
KJOBS_EXPORT unsigned long ReadEveryRunControls(QProfile* profile,
                                                std::map<unsigned long, RunControls>* controls);
// Replaces them (an empty value removes the section). Does not flush.
KJOBS_EXPORT unsigned long WriteRunControls(QProfile* profile, unsigned long number,
                                            RunControls const& controls);
KJOBS_EXPORT unsigned long ForgetRunControls(QProfile* profile, unsigned long number);

enum class ControlKind {
  kNone,       // start as the policy says
  kSkip,       // record it skipped, "skipped by request"
  kPaused,     // record it paused
  kPostponed,  // hold it until at
};
struct KJOBS_EXPORT ControlDecision {
  ControlKind kind = ControlKind::kNone;
  UnixTime at = 0;     // kPostponed: the start
  std::string reason;  // kSkip, kPaused: the journal's reason
};

// What the start of firing (attempt 1 or a retry of it), owed at now, does
// under the event's controls and the profile's. In this order: a skipped
// firing is skipped; a pause active at now, or one whose span covers the
// firing and was resumed without catch-up, records it paused; a postponed
// firing whose start is after now waits for it.
KJOBS_EXPORT ControlDecision DecideControl(RunControls const& event, RunControls const& all,
                                           UnixTime firing, UnixTime now);

// The catch-up that a resume with catch-up owes: of the journal's entries
// recorded paused inside the span of pause, the latest firing, when no
// later firing has an entry and no rerun of it has one: a catch-up run,
// the firing's next attempt, standing for (missed) every paused entry.
KJOBS_EXPORT std::optional<PlanAction> PauseCatchUp(Pause const& pause, EventJournal const& journal);

// "20270104T020000Z" and back (false when text is not that form).
KJOBS_EXPORT std::string ControlInstantText(UnixTime at);
KJOBS_EXPORT bool ReadControlInstant(std::string const& text, UnixTime* at);

}  // namespace kjobs

#endif  // KJOBS_AGENT_RUN_CONTROLS_H_
