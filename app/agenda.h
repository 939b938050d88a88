// Agenda: the coming firings of every active event of the stored schedule
// in the order of their instants, each with its event and the sessions the
// event names. An event that fires by two rules at one instant comes once.
//
// A merge holds one pending firing per trigger and gives the earliest, so
// memory stays bounded by the number of triggers however far the agenda is
// read: a front end takes firings one at a time (Next) and stops when it
// has enough. The schedule and the stored session names are read at Open,
// as of one state of the schedule (profile_read.h), with each event's run
// policy, run controls and pin: a firing says where its policy moves its start
// (jitter, window), and whether it is skipped, postponed or paused.
// The checks and defaults of an agenda request sit here too, so that every
// front end answers one request alike.
#ifndef KJOBS_APP_AGENDA_H_
#define KJOBS_APP_AGENDA_H_

#include <cstdint>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <vector>

#include "agent/run_controls.h"
#include "agent/run_policy.h"
#include "app/app_status.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "schedule/schedule_editor.h"
#include "zones/zoned_firing.h"

namespace kjobs {

struct AgendaFiring {
  ZonedFiring firing;
  unsigned long event = 0;  // the event's number
  std::string description;
  std::vector<std::string> sessions;         // named, in order
  std::vector<std::string> missingSessions;  // of sessions, those not stored
  // Where the start is not the firing's instant: its policy's jitter and
  // window (agent/run_decisions.h), or a postponement.
  std::optional<Instant> plannedStart;
  bool skipped = false;    // skipped by request
  bool postponed = false;  // plannedStart is a postponement's
  bool paused = false;     // a pause of the event or of every event holds then
  std::string on;  // the event's pin (agent/event_placement.h); "" for none
};

// How many firings an agenda shows when count (0 for not asked) was
// asked: count, else every one before until when bounded, else ten.
KJOBS_EXPORT std::size_t AgendaShownCount(std::size_t count, bool bounded);

// "" when until, if given, is not before from; else the usage message,
// quoting the request's own texts ("(now)" for an empty fromText).
KJOBS_EXPORT std::string AgendaRequestCheck(Instant from, std::optional<Instant> const& until,
                                            std::string const& fromText,
                                            std::string const& untilText);

class KJOBS_EXPORT Agenda {
 public:
  Agenda();
  ~Agenda();
  Agenda(Agenda const&) = delete;
  Agenda& operator=(Agenda const&) = delete;

  // Reads the schedule stored in profile and starts the merge at the
  // firings in zone strictly after from, none after until when given. A
  // read that failed is kReadFailed. Everything is read here: profile is
  // not kept.
  AppStatus Open(QProfile* profile, Zone const& zone, Instant from,
                 std::optional<Instant> until = std::nullopt);
  // The next firing; false when there is none (before until).
  bool Next(AgendaFiring* next);
  // How many events of the schedule are active.
  std::size_t ActiveEvents() const { return active_; }

 private:
  // One trigger of an active event and the instant of its pending firing:
  // small, since there is one per trigger of the schedule. The trigger
  // itself stays in the editor and is read again when the merge moves on.
  struct Source {
    Instant pending;
    void* event = nullptr;      // the editor's handle
    std::uint32_t order = 0;    // the event's place among the active ones
    std::uint32_t trigger = 0;  // the trigger's place in its event
  };
  // Earliest instant first, then by event, then by trigger.
  struct LaterFirst {
    bool operator()(Source const& x, Source const& y) const;
  };

  QScheduleEditor editor_;
  Zone zone_;
  std::optional<Instant> until_;
  std::vector<std::string> stored_;  // names of the stored sessions
  std::priority_queue<Source, std::vector<Source>, LaterFirst> heap_;
  std::size_t active_ = 0;
  std::optional<std::pair<Instant, std::uint32_t>> last_;  // instant and event given last
  std::map<std::uint32_t, std::vector<std::string>> missingOf_;  // by the event's place
  // What decides a firing's start, by the event's number, of the events
  // that have it stored (the others: the default policy, no controls, no pin).
  std::map<unsigned long, RunPolicy> policies_;
  std::map<unsigned long, RunControls> controls_;
  RunControls allControls_;
  std::map<unsigned long, std::string> pins_;
};

}  // namespace kjobs

#endif  // KJOBS_APP_AGENDA_H_
