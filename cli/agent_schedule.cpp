// Reading the schedule for the agent (agent_schedule.h).
#include "cli/agent_schedule.h"

#include <cstdlib>

#include "agent/event_identity.h"
#include "cli/commands.h"
#include "cli/schedule_view.h"
#include "cli/session_bundle.h"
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
  SessionBundle bundle(profile);
  if (!bundle.Load(name).ok()) return facts;
  QSession const& session = bundle.session;
  facts.stored = true;
  facts.operation = OperationWord(session.sessionType);
  facts.backupType = session.backupType;
  facts.unattended = session.unattendedFlag;
  facts.job.session = bundle.Name();
  facts.job.operation = facts.operation;
  facts.job.selections = bundle.tree.Paths(bundle.Name());
  facts.job.restoreTarget = bundle.restore.destinationPath.Str();
  unsigned long context = 0;
  profile->GetContext(&context);
  kjobs::LoadEngineSettings(profile, context, name, &facts.job.settings);  // a failure is the profile's first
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

Outcome OpenAgentProfile(Invocation const& invocation, ProfileMode mode, std::string const& tz,
                         std::unique_ptr<OpenProfile>* opened, AgentZone* zone,
                         AgentSchedule* schedule) {
  Outcome outcome = invocation.Open(mode, opened);
  if (!outcome.ok()) return outcome;
  outcome = AgentZone::Resolve(tz, (*opened)->profile(), zone);
  if (!outcome.ok() || schedule == nullptr) return outcome;
  return ReadAgentSchedule((*opened)->profile(), *zone, schedule);
}

Outcome EngineCommand(std::vector<std::string> const& given, std::vector<std::string>* command,
                      bool required) {
  *command = given;
  if (command->empty()) {
    char const* engine = std::getenv("KJOBS_ENGINE");
    if (engine != nullptr && *engine != '\0') command->push_back(engine);
  }
  if (command->empty() && required) {
    return Failure(Status::kUsage,
                   "no command to run: give it after \"--\" or name it in KJOBS_ENGINE");
  }
  return Success();
}

kjobs::UnixTime EntryMoment(kjobs::RunEntry const& entry) {
  if (entry.started != 0) return entry.started;
  return entry.ended != 0 ? entry.ended : entry.record.scheduled;
}

std::string RunFigures(kjobs::RunEntry const& entry) {
  std::string figures;
  if (entry.filesTotal >= 0) {
    figures = std::to_string(entry.filesTotal) + (entry.filesTotal == 1 ? " file" : " files");
    if (entry.filesNew >= 0) figures += " (" + std::to_string(entry.filesNew) + " new)";
  } else if (entry.filesNew >= 0) {
    figures = std::to_string(entry.filesNew) + " new files";
  }
  std::string bytes;
  if (entry.bytesTotal >= 0) {
    bytes = kjobs::ShownBytes(entry.bytesTotal);
    if (entry.bytesNew >= 0) bytes += " (" + kjobs::ShownBytes(entry.bytesNew) + " new)";
  } else if (entry.bytesNew >= 0) {
    bytes = kjobs::ShownBytes(entry.bytesNew) + " new";
  }
  if (!bytes.empty()) figures += (figures.empty() ? "" : ", ") + bytes;
  return figures;
}

std::string ShownSnapshot(std::string const& snapshot) {
  bool const hex = snapshot.size() == 64 &&
                   snapshot.find_first_not_of("0123456789abcdef") == std::string::npos;
  return hex ? snapshot.substr(0, 8) : snapshot;
}

void AddRunFigures(kjobs::RunEntry const& entry, nlohmann::ordered_json* item) {
  auto count = [](long long value) {
    return value >= 0 ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
  };
  (*item)["snapshot"] = entry.snapshot.empty() ? nlohmann::ordered_json(nullptr)
                                               : nlohmann::ordered_json(entry.snapshot);
  (*item)["files_new"] = count(entry.filesNew);
  (*item)["files_total"] = count(entry.filesTotal);
  (*item)["bytes_new"] = count(entry.bytesNew);
  (*item)["bytes_total"] = count(entry.bytesTotal);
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
