// The status and history rows, read from the schedule as the agent reads it
// and from the journal, with the planner's view of firings passed unrun and
// the clock change's mark of each next firing.
#include "app/journal_rows.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "agent/agent_schedule.h"
#include "agent/held_starts.h"
#include "agent/planner.h"
#include "agent/run_decisions.h"
#include "schedule/event_trigger.h"
#include "zones/zoned_firing.h"
#include "app/run_control_edits.h"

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

// Newest first by EntryMoment; of one moment, the one recorded later first.
bool NewerEntry(std::pair<UnixTime, std::size_t> const& a, std::pair<UnixTime, std::size_t> const& b) {
  return a.first != b.first ? a.first > b.first : a.second > b.second;
}

// The latest entry and the latest succeeded one of briefs (an event's
// entries as ReadBrief gives them), read in full: of each kind the newest
// that can be read, the state of a running one as the brief read probed it.
// Only these few entries are read beyond the brief read's four values.
unsigned long ReadLatest(Journal& journal, std::vector<RunEntry> const& briefs, StatusRow* row,
                         std::vector<LeftOut>* leftOut) {
  std::vector<std::pair<UnixTime, std::size_t>> order;
  order.reserve(briefs.size());
  for (std::size_t i = 0; i < briefs.size(); ++i) order.emplace_back(EntryMoment(briefs[i]), i);
  std::sort(order.begin(), order.end(), NewerEntry);
  auto first = [&](bool succeeded, std::optional<RunEntry>* found) -> unsigned long {
    for (auto const& [moment, i] : order) {
      RunEntry const& brief = briefs[i];
      if (succeeded && brief.record.state != RunState::kSucceeded) continue;
      std::vector<RunEntry> read;
      std::vector<LeftOut> unreadable;
      unsigned long const status =
          journal.ReadEntries({{brief.event, brief.record.key}}, &read, &unreadable);
      if (status != kProfileOk) return status;
      if (leftOut != nullptr) leftOut->insert(leftOut->end(), unreadable.begin(), unreadable.end());
      if (read.empty()) continue;
      if (read[0].record.state == RunState::kRunning) read[0].record.state = brief.record.state;
      if (succeeded && read[0].record.state != RunState::kSucceeded) continue;
      *found = std::move(read[0]);
      return kProfileOk;
    }
    return kProfileOk;
  };
  unsigned long const status = first(false, &row->last);
  if (status != kProfileOk) return status;
  if (row->last && row->last->record.state == RunState::kSucceeded) {
    row->lastSuccess = row->last;
    return kProfileOk;
  }
  return first(true, &row->lastSuccess);
}

}  // namespace

UnixTime EntryMoment(RunEntry const& entry) {
  if (entry.started != 0) return entry.started;
  return entry.ended != 0 ? entry.ended : entry.record.scheduled;
}

void FlagUnservedPins(AgentsView const& agents, std::vector<StatusRow>* rows) {
  for (StatusRow& row : *rows) {
    row.unserved = !PinServed(row.placement.on, agents);
    row.attention = row.attention || row.unserved;
  }
}

AppStatus ReadStatus(QProfile* store, AgentZone const& zone, UnixTime now,
                     std::vector<StatusRow>* rows, std::vector<LeftOut>* leftOut) {
  AgentSchedule schedule;
  unsigned long const read = ReadAgentSchedule(store, zone, &schedule);
  if (read != kProfileOk) return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "", read);
  Journal journal(store, false);
  std::vector<WaitingStart> waiting;
  unsigned long const waits = ReadWaitingStarts(store, now, &waiting);
  if (waits != kProfileOk) return JournalFailure(waits);
  std::map<unsigned long, HeldStarts> heldStarts;  // of the events that hold some
  unsigned long const held = ReadEveryHeldStarts(store, &heldStarts);
  if (held != kProfileOk) return JournalFailure(held);
  for (AgentEvent const& event : schedule.events) {
    StatusRow row;
    for (WaitingStart const& start : waiting) {
      if (start.event == event.planned.number) row.waiting = start;
    }
    row.event = event.planned.number;
    row.description = event.description;
    row.active = event.planned.active;
    row.sessions = event.sessions;
    EventJournal ran;
    std::vector<RunEntry> briefs;
    unsigned long const status = journal.ReadBrief(event.planned.number, &ran, &briefs);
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
    unsigned long const latest = ReadLatest(journal, briefs, &row, leftOut);
    if (latest != kProfileOk) return JournalFailure(latest);
    // Firings passed unrun: what an agent starting now would catch up. One
    // a few seconds old counts already.
    PlanOptions missedSoon;
    missedSoon.grace = kMissedAfter;
    EventPlan const plan = PlanEvent(event.planned, ran, now, missedSoon);
    for (PlanAction const& action : plan.actions) {
      // A firing skipped, paused or postponed by request is not missed.
      if (DecideControl(event.controls, schedule.allControls, action.scheduled, now).kind !=
          ControlKind::kNone) {
        continue;
      }
      if (action.catchUp || action.kind == ActionKind::kRecordMissed) {
        row.missed = std::max(row.missed, action.missed);
      }
    }
    row.missingSessions = schedule.MissingSessions(event);
    row.policy = event.policy;
    row.controls = ControlsAhead(event.controls, now);
    row.allPause = ControlsAhead(schedule.allControls, now).pause;
    row.nextSkipped = row.next && row.controls.skips.count(*row.next) != 0;
    if (auto const starts = heldStarts.find(event.planned.number); starts != heldStarts.end()) {
      for (auto const& [key, held] : starts->second) {
        if (held.waitingSince && (!row.waitingSince || *held.waitingSince < *row.waitingSince)) {
          row.waitingSince = held.waitingSince;
          row.waitingFor = held.waitingFor;
        }
      }
    }
    for (auto const& [firing, start] : row.controls.postpones) {
      if (start >= now && (!row.next || firing <= *row.next)) {
        row.postponedFiring = firing;
        row.postponedStart = start;
      }
    }
    row.placement = event.placement;
    MinuteOfDayFunction const minuteOfDay = MinuteOfDayIn(zone.zone());
    if (row.next && !row.postponedFiring) {
      PlannedStart const start =
          PlanStart(event.policy, JitterIdentity(event.planned.number, event.planned.identity),
                    *row.next, *row.next, false, minuteOfDay);
      if (start.at != *row.next) row.plannedStart = start.at;
    }
    RunState const lastState = row.last ? row.last->record.state : RunState::kSucceeded;
    if (row.last && !row.last->record.manual &&
        (lastState == RunState::kFailed || lastState == RunState::kTimedOut)) {
      // Older agents wrote a time limit's end as failed, "timed out: ...".
      row.timedOut = lastState == RunState::kTimedOut ||
                     row.last->reason.rfind("timed out: ran longer", 0) == 0;
      row.retryAt = RetryAt(event.policy, row.last->record.attempt,
                            row.timedOut ? AttemptEnd::kTimedOut : AttemptEnd::kFailed,
                            row.last->ended, minuteOfDay);
      // A retry long past with no entry of its own was forgotten (its agent
      // stopped): none is planned.
      if (row.retryAt && *row.retryAt < now - 60) row.retryAt.reset();
      if (row.retryAt) row.retry = row.last->record.attempt;
    }
    RunState const state = row.last ? row.last->record.state : RunState::kSucceeded;
    bool const bad = state == RunState::kFailed || state == RunState::kTimedOut ||
                     state == RunState::kInterrupted ||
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
  return ReadHistory(
      store, event, since,
      [entries](RunEntry&& entry) {
        entries->push_back(std::move(entry));
        return true;
      },
      leftOut);
}

AppStatus ReadHistory(QProfile* store, unsigned long event, std::optional<UnixTime> since,
                      std::function<bool(RunEntry&&)> const& each,
                      std::vector<LeftOut>* leftOut) {
  Journal journal(store, false);
  std::vector<unsigned long> numbers;
  unsigned long status = journal.Events(&numbers);
  if (status != kProfileOk) return JournalFailure(status);
  if (event != 0) {
    bool const known = std::find(numbers.begin(), numbers.end(), event) != numbers.end();
    numbers = known ? std::vector<unsigned long>{event} : std::vector<unsigned long>{};
  }
  // First every entry's moment, from a brief read of each event: an index of
  // a few dozen bytes an entry (its key kept in one pool).
  struct Mark {
    UnixTime moment;
    std::uint32_t position;  // in the order read: events in turn, each as recorded
    std::uint32_t eventIndex;
    RunState state;          // as the brief read probed it
  };
  std::vector<Mark> marks;
  std::string keys;
  std::vector<std::uint32_t> keyAt;  // by position: where its key begins in keys
  for (std::size_t e = 0; e < numbers.size(); ++e) {
    EventJournal ran;
    std::vector<RunEntry> briefs;
    status = journal.ReadBrief(numbers[e], &ran, &briefs);
    if (status != kProfileOk) return JournalFailure(status);
    NoteLeftOut(numbers[e], ran, leftOut);
    for (RunEntry const& brief : briefs) {
      UnixTime const moment = EntryMoment(brief);
      if (since && moment < *since) continue;
      marks.push_back({moment, static_cast<std::uint32_t>(keyAt.size()),
                       static_cast<std::uint32_t>(e), brief.record.state});
      keyAt.push_back(static_cast<std::uint32_t>(keys.size()));
      keys += brief.record.key;
    }
  }
  keyAt.push_back(static_cast<std::uint32_t>(keys.size()));
  std::sort(marks.begin(), marks.end(), [](Mark const& a, Mark const& b) {
    return NewerEntry({a.moment, a.position}, {b.moment, b.position});
  });
  // Then the entries in full, a window of them at a time in the order shown,
  // each window read in one read unit where the store allows it.
  constexpr std::size_t kWindow = 4096;
  std::vector<std::pair<unsigned long, std::string>> which;
  std::vector<RunEntry> read;
  std::vector<LeftOut> unreadable;
  for (std::size_t from = 0; from < marks.size(); from += kWindow) {
    std::size_t const to = std::min(marks.size(), from + kWindow);
    // Read event by event (a server reads each event's entries at once).
    std::vector<std::size_t> byEvent(to - from);
    for (std::size_t i = 0; i < byEvent.size(); ++i) byEvent[i] = from + i;
    std::sort(byEvent.begin(), byEvent.end(), [&marks](std::size_t a, std::size_t b) {
      return marks[a].position < marks[b].position;
    });
    which.clear();
    for (std::size_t const i : byEvent) {
      std::uint32_t const p = marks[i].position;
      which.emplace_back(numbers[marks[i].eventIndex], keys.substr(keyAt[p], keyAt[p + 1] - keyAt[p]));
    }
    read.clear();
    unreadable.clear();
    status = journal.ReadEntries(which, &read, &unreadable);
    if (status != kProfileOk) return JournalFailure(status);
    if (leftOut != nullptr) leftOut->insert(leftOut->end(), unreadable.begin(), unreadable.end());
    // Back into the order shown: read holds which's entries in its order,
    // less the ones left out.
    std::vector<RunEntry*> shown(to - from, nullptr);
    std::size_t next = 0;
    for (std::size_t k = 0; k < which.size() && next < read.size(); ++k) {
      if (read[next].event == which[k].first && read[next].record.key == which[k].second) {
        shown[byEvent[k] - from] = &read[next++];
      }
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == nullptr) continue;
      RunEntry& entry = *shown[i];
      if (entry.record.state == RunState::kRunning) entry.record.state = marks[from + i].state;
      if (!each(std::move(entry))) return AppOk();
    }
  }
  return AppOk();
}

AppStatus FindRun(QProfile* store, std::string const& runId, RunEntry* entry,
                  std::vector<LeftOut>* leftOut) {
  bool found = false;
  AppStatus const read = ReadHistory(
      store, 0, std::nullopt,
      [&](RunEntry&& each) {
        if (each.runId != runId) return true;
        *entry = std::move(each);
        found = true;
        return false;
      },
      leftOut);
  if (!read.ok()) return read;
  return found ? AppOk() : AppFailure(AppCode::kNotFound, AppSubject::kJournal);
}

}  // namespace kjobs
