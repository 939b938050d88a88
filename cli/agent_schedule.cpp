// Reading the schedule for the agent (agent_schedule.h).
#include "cli/agent_schedule.h"

#include "agent/event_identity.h"
#include "cli/profile_access.h"
#include "cli/schedule_view.h"
#include "session/session.h"

namespace kjobs {

namespace {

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
  QSession session(profile, nullptr);
  unsigned long context = 0;
  profile->GetContext(&context);
  session.context = static_cast<std::uint32_t>(context);
  if (!session.Load(QString(name), nullptr)) return facts;
  facts.stored = true;
  facts.operation = OperationWord(session.sessionType);
  facts.backupType = session.backupType;
  facts.unattended = session.unattendedFlag;
  return facts;
}

}  // namespace

AgentEvent const* AgentSchedule::Find(unsigned long number) const {
  for (AgentEvent const& event : events) {
    if (event.planned.number == number) return &event;
  }
  return nullptr;
}

std::vector<std::string> AgentSchedule::MissingSessions(AgentEvent const& event) const {
  std::vector<std::string> missing;
  for (std::string const& name : event.sessions) {
    auto const found = sessions.find(name);
    if (found == sessions.end() || !found->second.stored) missing.push_back(name);
  }
  return missing;
}

Outcome ReadAgentSchedule(GuardedProfile* profile, AgentZone const& zone,
                          AgentSchedule* schedule) {
  QScheduleEditor editor;
  Outcome const loaded = LoadSchedule(profile, &editor, false);
  if (!loaded.ok()) return loaded;
  *schedule = AgentSchedule();
  schedule->zone = zone.Name();
  for (EventView const& view : ReadSchedule(&editor)) {
    AgentEvent event;
    event.planned.number = view.number;
    event.planned.active = view.info.activeFlag != 0;
    event.triggerTexts = view.TriggerTexts();
    event.planned.identity = kjobs::EventIdentity(view.RelationshipTexts());
    event.planned.rule = kjobs::EventRule(event.triggerTexts, event.planned.active, zone.Name());
    std::vector<QEventTrigger> const triggers = view.triggers;
    event.planned.nextFiring = [triggers, zone](kjobs::UnixTime after) {
      std::optional<kjobs::UnixTime> first;
      for (QEventTrigger const& trigger : triggers) {
        std::optional<kjobs::UnixTime> const at = zone.NextFiring(trigger, after);
        if (at && (!first || *at < *first)) first = at;
      }
      return first;
    };
    event.description = view.info.description.Str();
    event.sessions = view.SessionNames();
    int isSet = 0;
    view.info.GetBackupTypeOverride(&event.backupType, &isSet);
    event.backupTypeSet = isSet != 0;
    view.info.GetUnattendedMode(&event.unattended, &isSet);
    event.unattendedSet = isSet != 0;
    for (std::string const& name : event.sessions) {
      if (schedule->sessions.count(name) == 0) {
        schedule->sessions[name] = ReadSessionFacts(profile, name);
      }
    }
    schedule->events.push_back(std::move(event));
  }
  if (profile->FirstReadFailure() != kProfileOk) {
    return Failure(StatusOfStore(profile->FirstReadFailure()),
                   StoreMessage("cannot read the sessions of the schedule",
                                profile->FirstReadFailure()));
  }
  return Success();
}

}  // namespace kjobs
