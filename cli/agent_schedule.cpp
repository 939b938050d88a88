// The command's side of reading the schedule for the agent (agent_schedule.h).
#include "cli/agent_schedule.h"

#include <cstdlib>

#include "cli/commands.h"
#include "cli/moment.h"
#include "cli/zone_choice.h"
#include "engines/engine_result.h"

// Opens a profile, resolves its zone and can read its schedule in one call that stops at the first
// failure; picks the engine command and the environment to start it with; and turns typed moments
// and run figures into instants and short text. The functions keep no state between calls: results
// go out through pointers or return values, and a failure comes back as an Outcome.
extern char** environ;

namespace kjobs {

namespace {

Outcome ReadSchedule(GuardedProfile* profile, AgentZone const& zone, AgentSchedule* schedule) {
  unsigned long const status = ReadAgentSchedule(profile->Store(), zone, schedule);
  if (status != kProfileOk) {
    return Failure(StatusOfStore(status), StoreMessage("cannot read the schedule", status));
  }
  return Success();
}

}  // namespace

Outcome OpenAgentProfile(Invocation const& invocation, ProfileMode mode, std::string const& tz,
                         std::unique_ptr<OpenProfile>* opened, AgentZone* zone,
                         AgentSchedule* schedule) {
  kjobs::Zone chosen;
  Outcome const outcome = OpenForView(invocation, mode, tz, opened, &chosen);
  // On this path neither zone nor schedule has been written.
  if (!outcome.ok()) return outcome;
  *zone = AgentZone(chosen);
  // With a null schedule the store is not read here, so a caller that needs only the zone cannot
  // fail on the schedule.
  if (schedule == nullptr) return Success();
  return ReadSchedule((*opened)->profile(), *zone, schedule);
}

Outcome EngineCommand(std::vector<std::string> const& given, std::vector<std::string>* command,
                      bool required) {
  *command = given;
  if (command->empty()) {
    char const* engine = std::getenv("KJOBS_ENGINE");
    // An empty variable counts as unset. The value becomes one word, never split at spaces, so it
    // can name a program but not carry arguments.
    if (engine != nullptr && *engine != '\0') command->push_back(engine);
  }
  // When not required, success can leave the command empty, which the caller must check before
  // starting it.
  if (command->empty() && required) {
    return Failure(Status::kUsage,
                   "no command to run: give it after \"--\" or name it in KJOBS_ENGINE");
  }
  return Success();
}

std::vector<std::string> OwnEnvironment() {
  std::vector<std::string> env;
  // The list ends at a null entry, and environ itself can be null, as after clearenv.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

UnixTime TypedInstant(AgentZone const& zone, TypedMoment const& moment, UnixTime now) {
  return kjobs::UnixSeconds(InstantOf(moment, zone.zone(), kjobs::InstantFromUnixSeconds(now)).instant);
}

std::string RunFigures(RunEntry const& entry) {
  std::string figures;
  // A negative figure means not reported, while 0 is shown.
  if (entry.filesTotal >= 0) {
    figures = std::to_string(entry.filesTotal) + (entry.filesTotal == 1 ? " file" : " files");
    if (entry.filesNew >= 0) figures += " (" + std::to_string(entry.filesNew) + " new)";
  } else if (entry.filesNew >= 0) {
    figures = std::to_string(entry.filesNew) + " new files";
  }
  std::string bytes;
  if (entry.bytesTotal >= 0) {
    bytes = ShownBytes(entry.bytesTotal);
    if (entry.bytesNew >= 0) bytes += " (" + ShownBytes(entry.bytesNew) + " new)";
  } else if (entry.bytesNew >= 0) {
    bytes = ShownBytes(entry.bytesNew) + " new";
  }
  if (!bytes.empty()) figures += (figures.empty() ? "" : ", ") + bytes;
  return figures;
}

std::string ShownSnapshot(std::string const& snapshot) {
  // Only 64 lowercase hex digits are cut, to the first 8; any other name is shown whole.
  bool const hex = snapshot.size() == 64 &&
                   snapshot.find_first_not_of("0123456789abcdef") == std::string::npos;
  return hex ? snapshot.substr(0, 8) : snapshot;
}

std::string ShownSpan(long long milliseconds) {
  // Divisions drop the remainder: 306,000,000 ms is 306,000 s, so 3 days, and 85 hours modulo 24
  // gives "3 days 13h". A negative span falls into the first case and shows as milliseconds.
  long long const s = milliseconds / 1000;
  if (milliseconds < 1000) return std::to_string(milliseconds) + "ms";
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "min " + std::to_string(s % 60) + "s";
  if (s < 86400) return std::to_string(s / 3600) + "h " + std::to_string(s / 60 % 60) + "min";
  return std::to_string(s / 86400) + (s < 2 * 86400 ? " day " : " days ") +
         std::to_string(s / 3600 % 24) + "h";
}

}  // namespace kjobs
