// Reading the schedule for the agent (agent_schedule.h).
#include "cli/agent_schedule.h"

#include <cstdlib>

#include "agent/event_identity.h"
#include "app/schedule_view.h"
#include "app/store_transaction.h"
#include "cli/app_outcome.h"
#include "cli/commands.h"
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
  {
    StoreTransaction through(profile);  // reads only: for their statuses
    AppStatus const loaded = LoadSchedule(&through, &editor);
    if (!loaded.ok()) return OutcomeOf(loaded);
  }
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

Outcome OpenAgentProfile(Invocation const& invocation, ProfileMode mode, std::string const& tz,
                         std::unique_ptr<OpenProfile>* opened, AgentZone* zone,
                         AgentSchedule* schedule) {
  Outcome outcome = invocation.Open(mode, opened);
  if (!outcome.ok()) return outcome;
  outcome = AgentZone::Resolve(tz, (*opened)->profile(), zone);
  if (!outcome.ok() || schedule == nullptr) return outcome;
  return ReadAgentSchedule((*opened)->profile(), *zone, schedule);
}

Outcome EngineCommand(std::vector<std::string> const& given, std::vector<std::string>* command) {
  *command = given;
  if (command->empty()) {
    char const* engine = std::getenv("KJOBS_ENGINE");
    if (engine != nullptr && *engine != '\0') command->push_back(engine);
  }
  if (command->empty()) {
    return Failure(Status::kUsage,
                   "no command to run: give it after \"--\" or name it in KJOBS_ENGINE");
  }
  return Success();
}

kjobs::UnixTime EntryMoment(kjobs::RunEntry const& entry) {
  if (entry.started != 0) return entry.started;
  return entry.ended != 0 ? entry.ended : entry.record.scheduled;
}

std::string ShownSpan(long long milliseconds) {
  long long const s = milliseconds / 1000;
  if (milliseconds < 1000) return std::to_string(milliseconds) + "ms";
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "min " + std::to_string(s % 60) + "s";
  if (s < 86400) return std::to_string(s / 3600) + "h " + std::to_string(s / 60 % 60) + "min";
  return std::to_string(s / 86400) + " days " + std::to_string(s / 3600 % 24) + "h";
}

}  // namespace kjobs
