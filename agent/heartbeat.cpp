// Writing, removing and reading agents' heartbeats (heartbeat.h).
#include "agent/heartbeat.h"

#include <cstdlib>

namespace kjobs {

namespace {

constexpr char kSeparator = '\t';
constexpr char kMachine[] = "Machine";
constexpr char kPid[] = "Pid";
constexpr char kVersion[] = "Version";
constexpr char kStarted[] = "Started";
constexpr char kLastBeat[] = "Last Beat";
constexpr char kZone[] = "Zone";
constexpr char kEvents[] = "Events";
constexpr char kName[] = "Name";
constexpr char kPools[] = "Pools";

// Takes only numbers from 0 up and leaves value as it was on failure, which is what lets
// ReadHeartbeats treat the event count as optional. The empty text is refused first because
// strtoll would read it as 0.
bool ReadNumber(QProfile* profile, std::string const& section, char const* key,
                unsigned long context, long long* value) {
  QString text;
  if (profile->GetString(section, key, &text, context) != kProfileOk) return false;
  std::string const digits = text.Str();
  if (digits.empty() || digits.size() > 19) return false;
  char* end = nullptr;
  long long const read = std::strtoll(digits.c_str(), &end, 10);
  if (*end != '\0' || read < 0) return false;
  *value = read;
  return true;
}

// A failed read and an empty value give the same "". The cut at 256 bytes bounds what a section
// written by another machine can bring in.
std::string ReadText(QProfile* profile, std::string const& section, char const* key,
                     unsigned long context) {
  QString text;
  if (profile->GetString(section, key, &text, context) != kProfileOk) return "";
  return text.Str().substr(0, 256);
}

}  // namespace

std::string Heartbeat::RootSection() { return std::string("kjobs") + kSeparator + "Agents"; }

Heartbeat::Heartbeat(QProfile* profile, AgentBeat beat) : profile_(profile), beat_(std::move(beat)) {
  profile_->GetContext(&context_);
  // Built from beat_, since beat has been moved from. Machine "alpha", pid 42 and start 1000 give
  // "alpha 42 1000"; the start time keeps a restarted agent that gets the same pid apart from the
  // earlier one.
  beat_.id = beat_.machine + " " + std::to_string(beat_.pid) + " " + std::to_string(beat_.started);
}

// Updates beat_ before it writes, so beat() shows the latest attempt even when the store refuses
// it. All fields are written each time, so a section that was removed is whole again after the
// next beat.
unsigned long Heartbeat::Beat(UnixTime now, std::string const& zone, long events) {
  beat_.lastBeat = now;
  beat_.zone = zone;
  beat_.events = events;
  std::string const section = RootSection() + kSeparator + beat_.id;
  struct Field {
    char const* key;
    std::string value;
  };
  std::string pools;
  // The comma goes before each pool but the first: "a" and "b" become "a,b". ReadHeartbeats splits
  // at every comma, so a pool's name must not contain one.
  for (std::string const& pool : beat_.pools) pools += (pools.empty() ? "" : ",") + pool;
  Field const fields[] = {{kMachine, beat_.machine},
                          {kName, beat_.name.empty() ? beat_.machine : beat_.name},
                          {kPools, pools},
                          {kPid, std::to_string(beat_.pid)},
                          {kVersion, beat_.version},
                          {kStarted, std::to_string(beat_.started)},
                          {kLastBeat, std::to_string(now)},
                          {kZone, zone},
                          {kEvents, std::to_string(events)}};
  for (Field const& field : fields) {
    unsigned long const status = profile_->PutString(section, field.key, field.value, context_);
    // Returns at the first refused field without the commit below, so Beat itself does not commit
    // a partly written beat.
    if (status != kProfileOk) return status;
  }
  return profile_->Flush();
}

// A section already gone is as good as removed, so the commit still follows. A Beat after this
// would write the section again, so beating has to stop first.
unsigned long Heartbeat::Remove() {
  unsigned long const status =
      profile_->DeleteSection(RootSection() + kSeparator + beat_.id, context_);
  if (status != kProfileOk && status != kProfileNotFound) return status;
  return profile_->Flush();
}

// Adds to beats without clearing it. The ids are collected first and the sections read afterwards,
// so a failure while listing returns before any beat is added.
unsigned long ReadHeartbeats(QProfile* profile, std::vector<AgentBeat>* beats) {
  unsigned long context = 0;
  profile->GetContext(&context);
  std::string const root = Heartbeat::RootSection();
  std::vector<std::string> ids;
  QString name;
  unsigned long cursor = 0;
  unsigned long status = profile->GetFirstSection(root, &name, &cursor, context);
  while (status == kProfileOk) {
    ids.push_back(name.Str());
    status = profile->GetNextSection(&name, &cursor, context);
  }
  if (status != kProfileEndOfList && status != kProfileNotFound) return status;
  for (std::string const& id : ids) {
    std::string const section = root + kSeparator + id;
    AgentBeat beat;
    beat.id = id;
    long long pid = 0, started = 0, last = 0, events = 0;
    // Pid, start and last beat are required, and a section lacking one is skipped without failing
    // the whole read. The event count below may be missing and then stays 0.
    if (!ReadNumber(profile, section, kPid, context, &pid) ||
        !ReadNumber(profile, section, kStarted, context, &started) ||
        !ReadNumber(profile, section, kLastBeat, context, &last)) {
      continue;
    }
    ReadNumber(profile, section, kEvents, context, &events);
    beat.pid = static_cast<long>(pid);
    beat.started = static_cast<UnixTime>(started);
    beat.lastBeat = static_cast<UnixTime>(last);
    beat.events = static_cast<long>(events);
    beat.machine = ReadText(profile, section, kMachine, context);
    beat.version = ReadText(profile, section, kVersion, context);
    beat.zone = ReadText(profile, section, kZone, context);
    beat.name = ReadText(profile, section, kName, context);
    if (beat.name.empty()) beat.name = beat.machine;
    std::string const pools = ReadText(profile, section, kPools, context);
    // Empty pieces are skipped: "a,,b" gives "a" and "b". After the last piece end is the text's
    // size, so begin moves past it and the loop ends.
    for (std::size_t begin = 0; begin < pools.size();) {
      std::size_t end = pools.find(',', begin);
      if (end == std::string::npos) end = pools.size();
      if (end > begin) beat.pools.push_back(pools.substr(begin, end - begin));
      begin = end + 1;
    }
    beats->push_back(beat);
  }
  return kProfileOk;
}

}  // namespace kjobs
