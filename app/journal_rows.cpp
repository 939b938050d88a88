// The status and history rows, read from the schedule as the agent reads it
// and from the journal, with the planner's view of firings passed unrun and
// the clock change's mark of each next firing.
#include "app/journal_rows.h"

#include <algorithm>

#include "agent/agent_schedule.h"
#include "agent/planner.h"
#include "agent/run_decisions.h"
#include "schedule/event_trigger.h"
#include "zones/zoned_firing.h"

namespace kjobs {

namespace {

AppStatus JournalFailure(unsigned long status) {
  return AppFailure(AppCode::kReadFailed, AppSubject::kJournal, "", status);
}

// The mark of next, the first firing after now of event. A clock change
// touches only a firing at the end of a gap or inside a fold, so the rules
// are read again only for one of those: what fires then by a wall time
// that happens once is no moved firing.
WallMark NextMark(AgentEvent const& event, AgentZone const& zone, UnixTime now, UnixTime next) {
  Zone const& rules = zone.zone();
  Instant const at = InstantFromUnixSeconds(next);
  LocalTime const local = rules.At(at);
  bool const afterGap = rules.At(at - std::chrono::seconds(1)).offsetSeconds < local.offsetSeconds;
  bool const inFold = rules.FromWall(local.wall).mark == WallMark::kFold;
  if (!afterGap && !inFold) return WallMark::kNone;
  WallMark mark = WallMark::kNone;
  for (std::string const& text : event.triggerTexts) {
    QEventTrigger trigger;
    ZonedFiring firing;
    if (trigger.Set(text.c_str()) == 0 ||
        !NextZonedFiring(trigger, rules, InstantFromUnixSeconds(now), &firing) ||
        firing.instant != at) {
      continue;
    }
    if (firing.mark == WallMark::kNone) return WallMark::kNone;
    mark = firing.mark;
  }
  return mark;
}

void NoteLeftOut(unsigned long event, EventJournal const& read, std::vector<LeftOut>* leftOut) {
  if (leftOut == nullptr) return;
  for (std::string const& entry : read.unreadable) leftOut->push_back({event, entry});
}

}  // namespace

UnixTime EntryMoment(RunEntry const& entry) {
  if (entry.started != 0) return entry.started;
  return entry.ended != 0 ? entry.ended : entry.record.scheduled;
}

AppStatus ReadStatus(QProfile* store, AgentZone const& zone, UnixTime now,
                     std::vector<StatusRow>* rows, std::vector<LeftOut>* leftOut) {
  AgentSchedule schedule;
  unsigned long const read = ReadAgentSchedule(store, zone, &schedule);
  if (read != kProfileOk) return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "", read);
  Journal journal(store, false);
  for (AgentEvent const& event : schedule.events) {
    StatusRow row;
    row.event = event.planned.number;
    row.description = event.description;
    row.active = event.planned.active;
    row.sessions = event.sessions;
    EventJournal ran;
    std::vector<RunEntry> entries;
    unsigned long const status = journal.Read(event.planned.number, &ran, &entries);
    if (status != kProfileOk) return JournalFailure(status);
    NoteLeftOut(row.event, ran, leftOut);
    if (event.planned.active) row.next = event.planned.nextFiring(now);
    if (row.next) row.nextMark = NextMark(event, zone, now, *row.next);
    if (row.next) {
      if (std::optional<UnixTime> const after = event.planned.nextFiring(*row.next)) {
        row.interval = *after - *row.next;
      }
    }
    if (ran.known && ran.since != 0) row.since = ran.since;
    for (RunEntry const& entry : entries) {
      if (!row.last || EntryMoment(entry) >= EntryMoment(*row.last)) row.last = entry;
      if (entry.record.state == RunState::kSucceeded &&
          (!row.lastSuccess || EntryMoment(entry) >= EntryMoment(*row.lastSuccess))) {
        row.lastSuccess = entry;
      }
    }
    // Firings passed unrun: what an agent starting now would catch up. One
    // a few seconds old counts already.
    PlanOptions missedSoon;
    missedSoon.grace = kMissedAfter;
    EventPlan const plan = PlanEvent(event.planned, ran, now, missedSoon);
    for (PlanAction const& action : plan.actions) {
      if (action.catchUp || action.kind == ActionKind::kRecordMissed) {
        row.missed = std::max(row.missed, action.missed);
      }
    }
    row.missingSessions = schedule.MissingSessions(event);
    row.policy = event.policy;
    MinuteOfDayFunction const minuteOfDay = MinuteOfDayIn(zone.zone());
    if (row.next) {
      PlannedStart const start =
          PlanStart(event.policy, JitterIdentity(event.planned.number, event.planned.identity),
                    *row.next, *row.next, false, minuteOfDay);
      if (start.at != *row.next) row.plannedStart = start.at;
    }
    if (row.last && !row.last->record.manual && row.last->record.state == RunState::kFailed) {
      row.timedOut = row.last->reason.rfind("timed out: ran longer", 0) == 0;
      row.retryAt = RetryAt(event.policy, row.last->record.attempt,
                            row.timedOut ? AttemptEnd::kTimedOut : AttemptEnd::kFailed,
                            row.last->ended, minuteOfDay);
      // A retry long past with no entry of its own was forgotten (its agent
      // stopped): none is planned.
      if (row.retryAt && *row.retryAt < now - 60) row.retryAt.reset();
      if (row.retryAt) row.retry = row.last->record.attempt;
    }
    RunState const state = row.last ? row.last->record.state : RunState::kSucceeded;
    bool const bad = state == RunState::kFailed || state == RunState::kInterrupted ||
                     state == RunState::kMissed;
    row.attention = bad || row.missed > 0 || !row.missingSessions.empty();
    rows->push_back(std::move(row));
  }
  std::stable_sort(rows->begin(), rows->end(), [](StatusRow const& a, StatusRow const& b) {
    if (a.next.has_value() != b.next.has_value()) return a.next.has_value();
    return a.next && *a.next < *b.next;
  });
  return AppOk();
}

AppStatus ReadHistory(QProfile* store, unsigned long event, std::optional<UnixTime> since,
                      std::vector<RunEntry>* entries, std::vector<LeftOut>* leftOut) {
  Journal journal(store, false);
  std::vector<unsigned long> numbers;
  unsigned long status = journal.Events(&numbers);
  if (status != kProfileOk) return JournalFailure(status);
  if (event != 0) {
    bool const known = std::find(numbers.begin(), numbers.end(), event) != numbers.end();
    numbers = known ? std::vector<unsigned long>{event} : std::vector<unsigned long>{};
  }
  for (unsigned long const number : numbers) {
    EventJournal ran;
    std::vector<RunEntry> some;
    status = journal.Read(number, &ran, &some);
    if (status != kProfileOk) return JournalFailure(status);
    NoteLeftOut(number, ran, leftOut);
    for (RunEntry& entry : some) {
      if (!since || EntryMoment(entry) >= *since) entries->push_back(std::move(entry));
    }
  }
  std::reverse(entries->begin(), entries->end());
  std::stable_sort(entries->begin(), entries->end(), [](RunEntry const& a, RunEntry const& b) {
    return EntryMoment(a) > EntryMoment(b);
  });
  return AppOk();
}

}  // namespace kjobs
