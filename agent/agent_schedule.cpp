// Reading the schedule for the agent (agent_schedule.h): the editor loaded
// through a profile that notes the first failed read, each event's fields,
// triggers and relationships, and the facts of the sessions they name; and
// the refresh that reads again only the events the change records name.
#include "agent/agent_schedule.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <map>
#include <optional>
#include <set>

#include "agent/event_changes.h"
#include "agent/run_policy_store.h"
#include "agent/event_placement.h"
#include "agent/run_controls.h"
#include "agent/event_identity.h"
#include "options/nme_options_qfs.h"
#include "schedule/schedule_editor.h"
#include "schedule/stored_event.h"
#include "session/session.h"
#include "stores/forwarding_profile.h"
#include "vocabulary/sections_internal.h"
#include "vocabulary/stock_strings.h"

namespace kjobs {

namespace {

// Passes every call on, noting the first read that failed for another
// reason than "not there" (or a value of another form, which the reader
// replaces by its own default).
class ReadWatch : public ForwardingProfile {
 public:
  using ForwardingProfile::ForwardingProfile;
  unsigned long failure() const { return failure_; }

  unsigned long SectionExists(QString const& section, int* exists, unsigned long context) override {
    return Note(ForwardingProfile::SectionExists(section, exists, context));
  }
  unsigned long GetString(QString const& section, QString const& key, QString* value,
                          unsigned long context) override {
    return Note(ForwardingProfile::GetString(section, key, value, context));
  }
  unsigned long GetLong(QString const& section, QString const& key, long* value,
                        unsigned int radix, unsigned long context) override {
    return Note(ForwardingProfile::GetLong(section, key, value, radix, context));
  }
  unsigned long GetUShort(QString const& section, QString const& key, unsigned short* value,
                          unsigned int radix, unsigned long context) override {
    return Note(ForwardingProfile::GetUShort(section, key, value, radix, context));
  }
  unsigned long GetBool(QString const& section, QString const& key, int* value,
                        unsigned long context) override {
    return Note(ForwardingProfile::GetBool(section, key, value, context));
  }
  unsigned long GetFirstSection(QString const& prefix, QString* name, unsigned long* cursor,
                                unsigned long context) override {
    return Note(ForwardingProfile::GetFirstSection(prefix, name, cursor, context));
  }
  unsigned long GetNextSection(QString* name, unsigned long* cursor,
                               unsigned long context) override {
    return Note(ForwardingProfile::GetNextSection(name, cursor, context));
  }
  unsigned long GetFirstListValue(QString const& section, QString* value, unsigned long* cursor,
                                  unsigned long context) override {
    return Note(ForwardingProfile::GetFirstListValue(section, value, cursor, context));
  }
  unsigned long GetNextListValue(QString* value, unsigned long* cursor,
                                 unsigned long context) override {
    return Note(ForwardingProfile::GetNextListValue(value, cursor, context));
  }

 private:
  unsigned long Note(unsigned long status) {
    switch (status) {
      case kProfileOk:
      case kProfileNotFound:
      case kProfileEndOfList:
      case kProfileBadValue:
        break;
      default:
        if (failure_ == kProfileOk) failure_ = status;
    }
    return status;
  }

  unsigned long failure_ = kProfileOk;
};

char const* OperationWord(SessionType type) {
  switch (type) {
    case kRestoreSession:
      return "restore";
    case kCompareSession:
      return "compare";
    default:
      return "backup";
  }
}

SessionFacts ReadSessionFacts(QProfile* profile, std::string const& name) {
  SessionFacts facts;
  QNMEOptionsQFS restore;  // before the session, which unlinks it when destroyed first
  QSession session(profile, nullptr);
  session.options.AddItem(&restore);
  unsigned long context = 0;
  profile->GetContext(&context);
  session.context = static_cast<std::uint32_t>(context);
  if (!session.Load(QString(name), nullptr)) return facts;
  facts.stored = true;
  facts.operation = OperationWord(session.sessionType);
  facts.backupType = session.backupType;
  facts.unattended = session.unattendedFlag;
  // What the session's engine is given: its selections (the value list the
  // selection tree keeps), its restore destination and its engine settings.
  facts.job.session = name;
  facts.job.operation = facts.operation;
  facts.job.restoreTarget = restore.destinationPath.Str();
  QString selections = GetSessionSection(QString(name));
  QString stock;
  GetStockProfileString(&stock, kStockSelectionSet);
  selections += '\t';
  selections += stock;
  QString path;
  unsigned long cursor = 0;
  for (unsigned long status = profile->GetFirstListValue(selections, &path, &cursor, context);
       status == kProfileOk; status = profile->GetNextListValue(&path, &cursor, context)) {
    facts.job.selections.push_back(path.Str());
  }
  LoadEngineSettings(profile, context, name, &facts.job.settings);  // a failure is the watch's
  return facts;
}

}  // namespace

AgentEvent const* AgentSchedule::Find(unsigned long number) const {
  auto const place = places.find(number);
  if (place != places.end() && place->second < events.size() &&
      events[place->second].planned.number == number) {
    return &events[place->second];
  }
  for (AgentEvent const& event : events) {
    if (event.planned.number == number) return &event;
  }
  return nullptr;
}

void AgentSchedule::Reindex() {
  places.clear();
  places.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) places[events[i].planned.number] = i;
}

std::vector<std::string> AgentSchedule::MissingSessions(AgentEvent const& event) const {
  std::vector<std::string> missing;
  for (std::string const& name : event.sessions) {
    auto const found = sessions.find(name);
    if (found == sessions.end() || !found->second.stored) missing.push_back(name);
  }
  return missing;
}

namespace {

// kjobs' own rows of every event, read once for a whole schedule: of each
// kind the events that have them (the others have the defaults).
struct OwnRows {
  PolicyDefaults defaults;
  std::map<unsigned long, RunPolicy> policies;
  std::map<unsigned long, RunControls> controls;
  std::map<unsigned long, EventPlacement> placements;
  std::map<unsigned long, EventChangeRecord> changes;
};

unsigned long ReadOwnRows(QProfile* watch, OwnRows* rows) {
  rows->defaults = ReadPolicyDefaults(watch);
  unsigned long status = ReadRunPolicies(watch, &rows->policies);
  if (status == kProfileOk) status = ReadEveryRunControls(watch, &rows->controls);
  if (status == kProfileOk) status = ReadPlacements(watch, &rows->placements);
  if (status == kProfileOk) status = ReadEveryEventChange(watch, &rows->changes);
  return status;
}

// The agent's form of one event as stored: triggers valid ones (as Load
// keeps them), relationships as stored (the invalid ones name no session).
// defaults are the profile's, read once for all the events of one read; its
// own rows come from rows, else are read for it alone.
AgentEvent MakeAgentEvent(QProfile* watch, std::shared_ptr<AgentZone const> const& shared,
                          PolicyDefaults const& defaults,
                          unsigned long number, QScheduledEventInfo const& info,
                          std::vector<QEventTrigger> triggers,
                          std::vector<QSessionRelationship> relationships,
                          OwnRows const* rows = nullptr) {
  AgentZone const& zone = *shared;
  AgentEvent event;
  event.planned.number = number;
  event.planned.active = info.activeFlag != 0;
  for (QEventTrigger const& trigger : triggers) {
    QString text;
    if (trigger.Get(&text)) event.triggerTexts.push_back(text.Str());
  }
  std::vector<std::string> relationshipTexts;
  for (QSessionRelationship& relationship : relationships) {
    QString text;
    if (relationship.Get(&text)) relationshipTexts.push_back(text.Str());
    QString first;
    QString second;
    unsigned long firstNumber = 0;
    unsigned long secondNumber = 0;
    if (!relationship.Get(&first, &firstNumber, &second, &secondNumber)) continue;
    event.sessions.push_back(first.Str());
    if (!second.IsEmpty()) event.sessions.push_back(second.Str());
  }
  event.planned.identity = EventIdentity(relationshipTexts);
  event.planned.rule = EventRule(event.triggerTexts, event.planned.active, zone.Name());
  std::string const triggersPrint = EventTriggersPrint(event.triggerTexts, event.planned.active);
  if (rows == nullptr) {
    event.planned.changedAt = EventChangedAt(watch, number, event.planned.identity, triggersPrint);
  } else {
    auto const change = rows->changes.find(number);
    event.planned.changedAt =
        ChangedAtOf(change != rows->changes.end() ? &change->second : nullptr,
                    event.planned.identity, triggersPrint);
  }
  // With the profile's defaults: the policy the agent and status apply.
  if (rows == nullptr) {
    event.policy = WithDefaults(ReadRunPolicy(watch, number), defaults);
    event.controls = ReadRunControls(watch, number);
    event.placement = ReadPlacement(watch, number);
  } else {
    auto const policy = rows->policies.find(number);
    event.policy =
        WithDefaults(policy != rows->policies.end() ? policy->second : RunPolicy(), defaults);
    if (auto const controls = rows->controls.find(number); controls != rows->controls.end()) {
      event.controls = controls->second;
    }
    if (auto const placement = rows->placements.find(number); placement != rows->placements.end()) {
      event.placement = placement->second;
    }
  }
  // The zone is shared by every event of one read: a copy each would cost
  // more than the event's own triggers.
  event.planned.nextFiring = [triggers = std::move(triggers), shared](UnixTime after) {
    std::optional<UnixTime> first;
    for (QEventTrigger const& one : triggers) {
      std::optional<UnixTime> const at = shared->NextFiring(one, after);
      if (at && (!first || *at < *first)) first = at;
    }
    return first;
  };
  event.description = info.description.Str();
  int isSet = 0;
  info.GetBackupTypeOverride(&event.backupType, &isSet);
  event.backupTypeSet = isSet != 0;
  info.GetUnattendedMode(&event.unattended, &isSet);
  event.unattendedSet = isSet != 0;
  return event;
}

// Drops the facts of sessions that no event names any more.
void DropUnnamedSessions(AgentSchedule* schedule) {
  std::set<std::string> named;
  for (AgentEvent const& event : schedule->events) {
    named.insert(event.sessions.begin(), event.sessions.end());
  }
  for (auto it = schedule->sessions.begin(); it != schedule->sessions.end();) {
    it = named.count(it->first) == 0 ? schedule->sessions.erase(it) : std::next(it);
  }
}

}  // namespace

unsigned long ReadAgentSchedule(QProfile* profile, AgentZone const& zone,
                                AgentSchedule* schedule) {
  ReadWatch watch(profile);
  // Before the events: a change made while they are read is a later one,
  // which the next refresh reads again.
  long change = 0;
  unsigned long const counted = ReadScheduleChange(&watch, &change);
  if (counted != kProfileOk) return counted;
  QScheduleEditor editor;
  editor.Load(&watch);
  if (watch.failure() != kProfileOk) return watch.failure();
  *schedule = AgentSchedule();
  schedule->zone = zone.Name();
  schedule->change = change;
  schedule->allControls = ReadRunControls(&watch, kAllEvents);
  OwnRows rows;
  unsigned long const own = ReadOwnRows(&watch, &rows);
  if (own != kProfileOk) return own;
  auto const shared = std::make_shared<AgentZone const>(zone);
  void* handle = nullptr;
  // Room for every event at once: a vector grown by doubling holds up to
  // twice the events' size, and both buffers while it moves them.
  std::size_t count = 0;
  for (unsigned long status = editor.GetFirstEvent(&handle); status == QScheduleEditor::kOk;
       status = editor.GetNextEvent(&handle)) {
    ++count;
  }
  schedule->events.reserve(count);
  schedule->places.reserve(count);
  for (unsigned long status = editor.GetFirstEvent(&handle); status == QScheduleEditor::kOk;
       status = editor.GetNextEvent(&handle)) {
    unsigned long number = 0;
    editor.GetEventNumber(handle, &number);
    QScheduledEventInfo info;
    editor.GetScheduledEventInfo(handle, &info);
    std::vector<QEventTrigger> triggers;
    QEventTrigger trigger;
    for (unsigned long got = editor.GetFirstTrigger(handle, &trigger); got == QScheduleEditor::kOk;
         got = editor.GetNextTrigger(handle, &trigger)) {
      triggers.push_back(trigger);
    }
    std::vector<QSessionRelationship> relationships;
    QSessionRelationship relationship;
    for (unsigned long got = editor.GetFirstRelationship(handle, &relationship);
         got == QScheduleEditor::kOk; got = editor.GetNextRelationship(handle, &relationship)) {
      relationships.push_back(relationship);
    }
    AgentEvent event = MakeAgentEvent(&watch, shared, rows.defaults, number, info,
                                      std::move(triggers), std::move(relationships), &rows);
    for (std::string const& name : event.sessions) {
      if (schedule->sessions.count(name) == 0) {
        schedule->sessions[name] = ReadSessionFacts(&watch, name);
      }
    }
    schedule->places[event.planned.number] = schedule->events.size();
    schedule->events.push_back(std::move(event));
  }
  return watch.failure();
}

unsigned long ReadScheduleChanges(QProfile* profile, AgentZone const& zone,
                                  AgentSchedule const& schedule, ScheduleChanges* changes,
                                  bool readWhole) {
  *changes = ScheduleChanges();
  ReadWatch watch(profile);
  long change = 0;
  unsigned long const counted = ReadScheduleChange(&watch, &change);
  if (counted != kProfileOk) return counted;
  changes->change = change;
  if (change == schedule.change && schedule.change >= 0) return kProfileOk;
  changes->moved = true;
  // The events the records since the last read name; a record not kept, a
  // whole save, a write of what events run rather than of an event, or a
  // counter set back (another profile in its place) asks for everything.
  std::set<unsigned long> numbers;
  bool whole = schedule.change < 0 || change < schedule.change ||
               change - schedule.change > kKeptChanges;
  for (long c = schedule.change + 1; !whole && c <= change; ++c) {
    unsigned long number = 0;
    unsigned long const status = ReadChangedEvent(&watch, c, &number);
    if (status != kProfileOk && status != kProfileNotFound) return status;
    whole = status == kProfileNotFound || number == 0 || number == kNotAnEvent;
    numbers.insert(number);
  }
  if (whole) {
    changes->whole = true;
    return readWhole ? ReadAgentSchedule(profile, zone, &changes->all) : kProfileOk;
  }
  QDateTime now;
  now.SetToSystemCurrent();
  PolicyDefaults const defaults = ReadPolicyDefaults(&watch);
  auto const shared = std::make_shared<AgentZone const>(zone);
  for (unsigned long const number : numbers) {
    StoredEvent stored;
    unsigned long const status = ReadStoredEvent(&watch, number, now, &stored);
    if (status == kProfileNotFound) {
      changes->events[number] = std::nullopt;
      continue;
    }
    if (status != kProfileOk) return status;
    AgentEvent event = MakeAgentEvent(&watch, shared, defaults, number, stored.info,
                                      std::move(stored.triggers), std::move(stored.relationships));
    // The sessions of a changed event are read again: one it names anew,
    // or one whose edit came with it.
    for (std::string const& name : event.sessions) {
      if (changes->sessions.count(name) == 0) {
        changes->sessions[name] = ReadSessionFacts(&watch, name);
      }
    }
    changes->events[number] = std::move(event);
  }
  return watch.failure();
}

void ApplyScheduleChanges(ScheduleChanges&& changes, AgentSchedule* schedule) {
  if (!changes.moved) return;
  if (changes.whole) {
    *schedule = AgentSchedule();  // the old one freed before the new is kept
    *schedule = std::move(changes.all);
    return;
  }
  bool removed = false;
  for (auto& [number, event] : changes.events) {
    AgentEvent const* const found = schedule->Find(number);
    auto const at = schedule->events.begin() + (found != nullptr ? found - schedule->events.data()
                                                                 : schedule->events.size());
    if (!event) {
      if (found != nullptr) {
        schedule->events.erase(at);
        removed = true;  // the places after it moved
      }
    } else if (found != nullptr) {
      *at = std::move(*event);
    } else {
      schedule->places[number] = schedule->events.size();
      schedule->events.push_back(std::move(*event));
    }
  }
  if (removed) schedule->Reindex();
  for (auto& [name, facts] : changes.sessions) schedule->sessions[name] = std::move(facts);
  DropUnnamedSessions(schedule);
  schedule->change = changes.change;
}

}  // namespace kjobs
