// The agenda's merge: one pending firing per trigger of an active event in
// a heap, the earliest given and replaced by the one after it; and the
// checks and default count of an agenda request.
#include "app/agenda.h"

#include <limits>
#include <utility>

#include "agent/event_identity.h"
#include "agent/run_decisions.h"
#include "agent/run_policy_store.h"
#include "agent/event_placement.h"
#include "app/event_sessions.h"
#include "app/profile_read.h"
#include "app/schedule_view.h"
#include "app/store_transaction.h"

namespace kjobs {

namespace {

// The trigger-th trigger of the editor's event (the editor hands out copies).
bool ReadTrigger(QScheduleEditor* editor, void* event, std::uint32_t trigger, QEventTrigger* out) {
  // The editor gives triggers only in sequence, so place n costs one GetFirstTrigger and n
  // GetNextTrigger calls; a status other than kOk ends the walk early and makes the result false.
  // The place must be counted as Open counts it.
  unsigned long got = editor->GetFirstTrigger(event, out);
  for (std::uint32_t i = 0; i < trigger && got == QScheduleEditor::kOk; ++i) {
    got = editor->GetNextTrigger(event, out);
  }
  return got == QScheduleEditor::kOk;
}

}  // namespace

// std::priority_queue keeps its greatest element on top, so "later" has to compare as greater for
// the earliest firing to come out first. Comparing order before trigger keeps equal instants of
// one event next to each other, which the duplicate check in Next depends on.
bool Agenda::LaterFirst::operator()(Source const& x, Source const& y) const {
  if (x.pending != y.pending) return x.pending > y.pending;
  if (x.order != y.order) return x.order > y.order;
  return x.trigger > y.trigger;
}

Agenda::Agenda() = default;
Agenda::~Agenda() = default;

AppStatus Agenda::Open(QProfile* profile, Zone const& zone, Instant from,
                       std::optional<Instant> until) {
  zone_ = zone;
  until_ = until;
  AppStatus const read = ReadAsOfOneChange(profile, [&] {
    StoreTransaction through(profile);  // reads only: for their statuses
    AppStatus const status = LoadSchedule(&through, &editor_);
    if (!status.ok()) return status;
    stored_.clear();
    unsigned long const listed = ListSessionNames(&through, &stored_);
    if (listed != kProfileOk) {
      return AppFailure(AppCode::kReadFailed, AppSubject::kProfile, "", listed);
    }
    // kjobs' own rows of the events that have them, each section listed
    // once: most events have none.
    policies_.clear();
    // Cleared like the others before filling, so a second Open mixes in no rows of the first.
    controls_.clear();
    pins_.clear();
    unsigned long own = ReadRunPolicies(&through, &policies_);
    // The first read that fails skips those after it, and its status is the one reported.
    if (own == kProfileOk) own = ReadEveryRunControls(&through, &controls_);
    std::map<unsigned long, EventPlacement> placements;
    if (own == kProfileOk) own = ReadPlacements(&through, &placements);
    if (own != kProfileOk) return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "", own);
    for (auto& [number, placement] : placements) {
      // A placement that names nothing is left out, so the lookup in Next misses and the firing
      // keeps an empty pin.
      if (!placement.on.empty()) pins_.emplace(number, std::move(placement.on));
    }
    allControls_ = RunControls();
    // The controls stored under kAllEvents belong to no single event: they are moved out and their
    // row erased, leaving controls_ with rows that Next looks up by an event's own number.
    if (auto const all = controls_.find(kAllEvents); all != controls_.end()) {
      allControls_ = std::move(all->second);
      controls_.erase(all);
    }
    if (through.ReadFailure() != kProfileOk) {
      return AppFailure(AppCode::kReadFailed, AppSubject::kSchedule, "", through.ReadFailure());
    }
    return AppOk();
  });
  if (!read.ok()) return read;
  // The first firing of every trigger of every active event.
  std::vector<Source> sources;
  std::uint32_t active = 0;
  void* handle = nullptr;
  QEventTrigger trigger;
  ZonedFiring firing;
  for (unsigned long status = editor_.GetFirstEvent(&handle); status == QScheduleEditor::kOk;
       status = editor_.GetNextEvent(&handle)) {
    QScheduledEventInfo info;
    editor_.GetScheduledEventInfo(handle, &info);
    if (info.activeFlag == 0) continue;
    // Inactive events take no place: if the second of three events is inactive, the other two get
    // 0 and 1.
    std::uint32_t const order = active++;
    std::uint32_t index = 0;
    // index advances for a trigger without a firing too, because ReadTrigger counts every trigger.
    // If only the second trigger of an event fires, its source holds 1, not 0.
    for (unsigned long got = editor_.GetFirstTrigger(handle, &trigger);
         got == QScheduleEditor::kOk; got = editor_.GetNextTrigger(handle, &trigger), ++index) {
      if (NextZonedFiring(trigger, zone_, from, &firing)) {
        sources.push_back({firing.instant, handle, order, index});
      }
    }
  }
  active_ = active;
  // Handing over the whole vector builds the heap in linear time, cheaper than pushing the sources
  // one by one.
  heap_ = decltype(heap_)(LaterFirst{}, std::move(sources));
  return AppOk();
}

bool Agenda::Next(AgendaFiring* next) {
  QEventTrigger trigger;
  ZonedFiring firing;
  while (!heap_.empty()) {
    // Copied, not referenced: pop removes the element that top refers to.
    Source const source = heap_.top();
    heap_.pop();
    // The bound is inclusive: a firing exactly at until_ is still given. Emptying the heap makes
    // each further call return false at once.
    if (until_ && source.pending > *until_) {
      heap_ = decltype(heap_)();  // every later one is later still
      return false;
    }
    // The firing at the pending instant is the first after the hundredth
    // before it; the one after it goes back into the merge.
    if (!ReadTrigger(&editor_, source.event, source.trigger, &trigger) ||
        !NextZonedFiring(trigger, zone_, source.pending - Hundredths(1), &firing)) {
      // Nothing was pushed back, so this trigger leaves the merge while the others go on.
      continue;
    }
    ZonedFiring after;
    // Pushed before the duplicate check below: were it done after, a firing dropped as a duplicate
    // would take all later firings of its trigger with it.
    if (NextZonedFiring(trigger, zone_, firing.instant, &after)) {
      heap_.push({after.instant, source.event, source.order, source.trigger});
    }
    // Equal instants of one event come out of the merge one after another.
    if (last_ && last_->first == firing.instant && last_->second == source.order) continue;
    // With two triggers of one event at 09:00, the first is given and recorded here and the second
    // then matches the pair and is dropped. Another event at 09:00 has a different order and is
    // given.
    last_ = std::make_pair(firing.instant, source.order);

    AgendaFiring given;
    given.firing = firing;
    editor_.GetEventNumber(source.event, &given.event);
    QScheduledEventInfo info;
    editor_.GetScheduledEventInfo(source.event, &info);
    given.description = info.description.Str();
    EventView view;
    QSessionRelationship relationship;
    for (unsigned long got = editor_.GetFirstRelationship(source.event, &relationship);
         got == QScheduleEditor::kOk;
         got = editor_.GetNextRelationship(source.event, &relationship)) {
      view.relationships.push_back(relationship);
    }
    given.sessions = view.SessionNames();
    // The missing sessions are worked out at an event's first firing and reused for its later
    // ones; neither stored_ nor the event's relationships change between calls of Next.
    auto known = missingOf_.find(source.order);
    if (known == missingOf_.end()) {
      known = missingOf_.emplace(source.order, MissingSessions(stored_, view)).first;
    }
    given.missingSessions = known->second;
    static RunPolicy const kDefaultPolicy;
    static RunControls const kNoControls;
    auto const policy = policies_.find(given.event);
    auto const stored = controls_.find(given.event);
    RunControls const& controls = stored != controls_.end() ? stored->second : kNoControls;
    // Skips and postponements are looked up by the firing's own instant in Unix seconds, not by
    // the start that a policy moves it to.
    UnixTime const at = UnixSeconds(firing.instant);
    given.skipped = controls.skips.count(at) != 0;
    // as_const gives both pointers the same type, which the braced list needs to be deduced.
    // Either pause is enough to mark the firing.
    for (std::optional<Pause> const* pause : {&controls.pause, &std::as_const(allControls_).pause}) {
      if (*pause && (*pause)->ActiveAt(at) && (*pause)->since <= at) given.paused = true;
    }
    auto const postponed = controls.postpones.find(at);
    // A postponement takes precedence: the policy's jitter and window are then not consulted.
    if (postponed != controls.postpones.end()) {
      given.postponed = true;
      given.plannedStart = InstantFromUnixSeconds(postponed->second);
    } else {
      PlannedStart const start =
          PlanStart(policy != policies_.end() ? policy->second : kDefaultPolicy,
                    JitterIdentity(given.event, EventIdentity(view.RelationshipTexts())), at, at,
                    false, MinuteOfDayIn(zone_));
      // Set only when the policy moves the start: 90 seconds later gives a plannedStart, no shift
      // leaves it empty.
      if (start.at != at) given.plannedStart = InstantFromUnixSeconds(start.at);
    }
    if (auto const pin = pins_.find(given.event); pin != pins_.end()) given.on = pin->second;
    *next = std::move(given);
    return true;
  }
  return false;
}

std::size_t AgendaShownCount(std::size_t count, bool bounded) {
  if (count != 0) return count;
  // When bounded, the count sets no practical limit, and until ends the agenda instead.
  return bounded ? std::numeric_limits<std::size_t>::max() : 10;
}

std::string AgendaRequestCheck(Instant from, std::optional<Instant> const& until,
                               std::string const& fromText, std::string const& untilText) {
  // An until equal to from passes, though the agenda is then empty: Open takes firings strictly
  // after from and Next none after until.
  if (!until || !(*until < from)) return "";
  return "--until " + untilText + " is before --from " + (fromText.empty() ? "(now)" : fromText);
}

}  // namespace kjobs
