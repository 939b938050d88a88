// The fleet's caps and the gate of capped starts (fleet_limits.h).
#include "agent/fleet_limits.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <tuple>

namespace kjobs {

namespace {

// This one section holds the fleet's cap and is also what the gate locks; the pools' caps, the
// running records and the waiting records all lie below it.
constexpr char kRoot[] = "kjobs\tLimits";
constexpr char kPools[] = "kjobs\tLimits\tPool";
constexpr char kRunning[] = "kjobs\tLimits\tRunning";
constexpr char kWaiting[] = "kjobs\tLimits\tWaiting";
constexpr char kMaxRunning[] = "Max Running";
constexpr char kScope[] = "Scope";
constexpr char kPriority[] = "Priority";
constexpr char kInstant[] = "Instant";
constexpr char kRenewed[] = "Renewed";
constexpr char kRunningKey[] = "Running";
constexpr char kCap[] = "Cap";

unsigned long Context(QProfile* profile) {
  unsigned long context = 0;
  profile->GetContext(&context);
  return context;
}

std::string Below(char const* section, std::string const& name) {
  return std::string(section) + '\t' + name;
}

// The event's number comes before the first colon and the key is everything after it, so a key may
// hold colons itself: event 12 with key "a:b" gives "12:a:b", which ParseId takes apart into 12
// and "a:b" again.
std::string Id(unsigned long event, std::string const& key) {
  return std::to_string(event) + ":" + key;
}

// Undoes Id. The digits-only test keeps out signs and blanks, which strtoul would accept. An id
// with nothing after the colon, such as "12:", returns false although event and key are already
// written, so both count only on true.
bool ParseId(std::string const& id, unsigned long* event, std::string* key) {
  std::size_t const colon = id.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string const digits = id.substr(0, colon);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) {
    return false;
  }
  *event = std::strtoul(digits.c_str(), nullptr, 10);
  *key = id.substr(colon + 1);
  return !key->empty();
}

// Leaves value untouched when it returns false, so a caller that ignores the result keeps the
// number it set beforehand; ReadWaitingStarts relies on this for its optional fields.
bool ReadNumber(QProfile* profile, std::string const& section, char const* key,
                unsigned long context, long long* value) {
  QString text;
  if (profile->GetString(QString(section), QString(key), &text, context) != kProfileOk) {
    return false;
  }
  std::string const digits = text.Str();
  // The empty text needs its own test: strtoll would stop at once on the terminating zero and pass
  // it off as a 0.
  if (digits.empty() || digits.size() > 19) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an older error would make a good number
  // fail. The length test alone is not enough: 9999999999999999999 has 19 digits and still
  // overflows.
  errno = 0;
  long long const read = std::strtoll(digits.c_str(), &end, 10);
  if (*end != '\0' || errno != 0) return false;
  *value = read;
  return true;
}

// The cap kept in section: nothing when none is (or its value does not
// read); a status for a read that failed otherwise, which must not pass for
// no cap.
unsigned long ReadCap(QProfile* profile, std::string const& section, unsigned long context,
                      std::optional<long>* cap) {
  cap->reset();
  QString text;
  unsigned long const status =
      profile->GetString(QString(section), QString(kMaxRunning), &text, context);
  if (status == kProfileNotFound || status == kProfileBadValue) return kProfileOk;
  if (status != kProfileOk) return status;
  std::string const digits = text.Str();
  char* end = nullptr;
  errno = 0;
  long long const value = std::strtoll(digits.c_str(), &end, 10);
  // With kMostRunning at 100000, "1" and "100000" are caps, while "0", "100001" and "5x" leave cap
  // empty, which callers take for no cap.
  if (!digits.empty() && *end == '\0' && errno == 0 && value >= 1 && value <= kMostRunning) {
    *cap = static_cast<long>(value);
  }
  return kProfileOk;
}

// The names of the sections directly below section; a status.
unsigned long Children(QProfile* profile, char const* section, unsigned long context,
                       std::vector<std::string>* names) {
  QString name;
  unsigned long cursor = 0;
  unsigned long status = profile->GetFirstSection(QString(section), &name, &cursor, context);
  // The names are gathered before anything is done with them, so Enter can delete running records
  // while it goes through the list without disturbing the store's cursor.
  while (status == kProfileOk) {
    names->push_back(name.Str());
    status = profile->GetNextSection(&name, &cursor, context);
  }
  // A section that does not exist simply has no children, so that is success with an empty list.
  // After another status names may hold part of the list and must not be used.
  return status == kProfileEndOfList || status == kProfileNotFound ? kProfileOk : status;
}

// The search from position 0 makes this a test for the prefix. An event with other placement gets
// "" and is held by the fleet's cap alone.
std::string ScopeOf(EventPlacement const& placement) {
  return placement.on.rfind(kPoolPin, 0) == 0 ? placement.on : "";
}

}  // namespace

// Stops at the first read that fails, with limits perhaps partly filled, so limits counts only on
// kProfileOk.
unsigned long ReadFleetLimits(QProfile* profile, FleetLimits* limits) {
  *limits = FleetLimits();
  unsigned long const context = Context(profile);
  unsigned long status = ReadCap(profile, kRoot, context, &limits->fleet);
  if (status != kProfileOk) return status;
  std::vector<std::string> pools;
  status = Children(profile, kPools, context, &pools);
  if (status != kProfileOk) return status;
  for (std::string const& pool : pools) {
    std::optional<long> cap;
    status = ReadCap(profile, Below(kPools, pool), context, &cap);
    if (status != kProfileOk) return status;
    // A pool section without a usable cap gets no entry, so a lookup that finds nothing means that
    // the pool is uncapped.
    if (cap) limits->pools[pool] = *cap;
  }
  return kProfileOk;
}

// Stores max as given. Keeping it in range is up to the caller, since ReadCap takes a number
// outside the range for no cap.
unsigned long SetFleetLimit(QProfile* profile, std::string const& pool, long max) {
  unsigned long const context = Context(profile);
  std::string const section = pool.empty() ? kRoot : Below(kPools, pool);
  unsigned long const status = profile->PutString(QString(section), QString(kMaxRunning),
                                                  QString(std::to_string(max)), context);
  unsigned long const committed = profile->Flush();
  return status != kProfileOk ? status : committed;
}

unsigned long RemoveFleetLimit(QProfile* profile, std::string const& pool) {
  unsigned long const context = Context(profile);
  std::string const section = pool.empty() ? kRoot : Below(kPools, pool);
  std::optional<long> cap;
  unsigned long const read = ReadCap(profile, section, context, &cap);
  if (read != kProfileOk) return read;
  if (!cap) return kProfileNotFound;
  // The fleet's cap shares its section with the gate's lock and the levels below, so only its key
  // goes; a pool's section is there for its cap and goes whole.
  unsigned long const status =
      pool.empty() ? profile->DeleteKey(QString(section), QString(kMaxRunning), context)
                   : profile->DeleteSection(QString(section), context);
  unsigned long const committed = profile->Flush();
  return status != kProfileOk ? status : committed;
}

unsigned long ReadWaitingStarts(QProfile* profile, UnixTime now,
                                std::vector<WaitingStart>* waiting) {
  unsigned long const context = Context(profile);
  std::vector<std::string> ids;
  unsigned long const status = Children(profile, kWaiting, context, &ids);
  if (status != kProfileOk) return status;
  for (std::string const& id : ids) {
    WaitingStart start;
    if (!ParseId(id, &start.event, &start.key)) continue;
    std::string const section = Below(kWaiting, id);
    long long priority = 0, instant = 0, renewed = 0, running = 0, cap = 0;
    // Freshness is tested first: at now 1000 a record renewed at 970 still counts and one renewed
    // at 969 does not. A record without an instant cannot be ranked and is left out.
    if (!ReadNumber(profile, section, kRenewed, context, &renewed) ||
        renewed < now - kWaitingStaleSeconds ||
        !ReadNumber(profile, section, kInstant, context, &instant)) {
      continue;
    }
    // These three may be missing or unreadable; the zeros set above then stand and the start is
    // still listed.
    ReadNumber(profile, section, kPriority, context, &priority);
    ReadNumber(profile, section, kRunningKey, context, &running);
    ReadNumber(profile, section, kCap, context, &cap);
    QString scope;
    profile->GetString(QString(section), QString(kScope), &scope, context);
    start.scope = scope.Str();
    start.priority = static_cast<long>(priority);
    start.instant = static_cast<UnixTime>(instant);
    start.renewed = static_cast<UnixTime>(renewed);
    start.running = static_cast<long>(running);
    start.cap = static_cast<long>(cap);
    waiting->push_back(start);
  }
  return kProfileOk;
}

FleetGate::FleetGate(QProfile* profile, Journal* journal, std::function<UnixTime()> clock)
    : profile_(profile), journal_(journal), clock_(std::move(clock)) {
  profile_->GetContext(&context_);
}

FleetGate::~FleetGate() = default;

// Works in a fixed order: read the caps, lock, count the running records, look for this very
// firing, rank the waiting starts, then decide. The lock stays held on kEnter alone; each other
// return either never took it or lets it go.
FleetGate::Decision FleetGate::Enter(unsigned long event, std::string const& key,
                                     EventPlacement const& placement, UnixTime instant) {
  Decision decision;
  FleetLimits limits;
  // A failed read must not look like having no caps, so it ends as kBusy. Reading before the lock
  // lets uncapped starts pass without touching the gate.
  if (ReadFleetLimits(profile_, &limits) != kProfileOk) {
    decision.verdict = Verdict::kBusy;
    return decision;
  }
  std::string const scope = ScopeOf(placement);
  std::optional<long> poolCap;
  if (!scope.empty()) {
    // sizeof counts the terminating zero, hence the 1 taken off: what remains of "pool:build" is
    // "build", the form in which the caps are keyed.
    auto const found = limits.pools.find(scope.substr(sizeof kPoolPin - 1));
    if (found != limits.pools.end()) poolCap = found->second;
  }
  if (!limits.fleet && !poolCap) return decision;  // kUncapped

  QString const root(kRoot);
  if (profile_->LockSection(root, context_) != kProfileOk) {
    decision.verdict = Verdict::kBusy;
    return decision;
  }
  auto unlock = [&] {
    QProfileTime stamp;
    profile_->UnlockSection(root, &stamp, context_);
  };
  // Only for use once the lock is held, since it lets go of it.
  auto busy = [&] {
    unlock();
    decision.verdict = Verdict::kBusy;
    return decision;
  };
  // The capped runs under way: a record counts while its entry runs.
  std::vector<std::string> ids;
  if (Children(profile_, kRunning, context_, &ids) != kProfileOk) return busy();
  long fleetRunning = 0;
  long poolRunning = 0;
  bool dropped = false;
  std::string const mineId = Id(event, key);
  bool mineLive = false;  // another agent runs this very firing
  recordWritten_ = false;
  for (std::string const& id : ids) {
    unsigned long runEvent = 0;
    std::string runKey;
    bool running = false;
    if (ParseId(id, &runEvent, &runKey)) {
      // The entry's state as stored now, read from the store itself; one
      // running is probed by the journal (which marks it interrupted when
      // its agent died) and read again.
      QString const entry(Journal::EntrySection(runEvent, runKey));
      // A missing entry is a clear answer, not running, and its record can be dropped. Any other
      // failure leaves the question open, and the caller gives up as busy instead of dropping a
      // run that may be live.
      auto stored = [&](bool* isRunning) {
        QString state;
        unsigned long const read = profile_->GetString(entry, QString("State"), &state, context_);
        *isRunning = read == kProfileOk && state.Str() == RunStateName(RunState::kRunning);
        return read == kProfileNotFound ? kProfileOk : read;
      };
      if (stored(&running) != kProfileOk) return busy();
      if (running) {
        EventJournal journal;
        // What is read into journal is not used; the call is made for its probe, which can change
        // the stored state that is read again next.
        if (journal_->Read(runEvent, &journal, nullptr) != kProfileOk) return busy();
        if (stored(&running) != kProfileOk) return busy();
      }
    }
    // An id that ParseId refuses also ends here, because running was never set, so such a record
    // cannot hold a slot.
    if (!running) {
      profile_->DeleteSection(QString(Below(kRunning, id)), context_);
      dropped = true;
      continue;
    }
    QString runScope;
    unsigned long const scoped =
        profile_->GetString(QString(Below(kRunning, id)), QString(kScope), &runScope, context_);
    if (scoped != kProfileOk && scoped != kProfileNotFound) return busy();
    // Each live record counts for the fleet, whatever its scope. With records of scopes "pool:a",
    // "pool:a" and "", a start in "pool:a" sees fleetRunning 3 and poolRunning 2.
    ++fleetRunning;
    if (!scope.empty() && runScope.Str() == scope) ++poolRunning;
    if (id == mineId) mineLive = true;
  }
  if (!mineLive) {
    // A firing whose entry is stored was run, or is being run, by another
    // agent (every agent of a pool has each of its firings): it does not
    // wait. A waiting record of it, renewed by each slower agent that came
    // to it while the cap was full, would rank before the starts that do
    // wait and keep their slots empty.
    int stored = 0;
    if (profile_->SectionExists(QString(Journal::EntrySection(event, key)), &stored, context_) !=
        kProfileOk) {
      return busy();
    }
    mineLive = stored != 0;
  }
  if (mineLive) {
    // The firing is taken: its claim refuses this start. The record is the
    // other agent's, so it is neither written again nor removed by Leave.
    profile_->DeleteSection(QString(Below(kWaiting, mineId)), context_);
    decision.verdict = Verdict::kEnter;
    decision.scope = scope;
    decision.running = scope.empty() ? fleetRunning : poolRunning;
    decision.cap = scope.empty() || !poolCap ? limits.fleet.value_or(0) : *poolCap;
    return decision;
  }
  // The starts ranked before this one that wait for the same caps.
  UnixTime const now = clock_();
  std::vector<WaitingStart> waiting;
  if (ReadWaitingStarts(profile_, now, &waiting) != kProfileOk) return busy();
  // Priority is negated so that the smaller tuple goes first: priority 5 at instant 200 comes
  // before priority 0 at instant 100, as -5 is less than 0. Event number and key settle ties, so
  // agents reading the same records agree on one order.
  auto rank = [](long priority, UnixTime at, unsigned long number, std::string const& entry) {
    return std::make_tuple(-priority, at, number, entry);
  };
  auto const mine = rank(placement.priority, instant, event, key);
  long aheadFleet = 0;
  long aheadPool = 0;
  for (WaitingStart const& other : waiting) {
    // This start's own record from an earlier try must not count as ahead of it.
    if (other.event == event && other.key == key) continue;
    if (rank(other.priority, other.instant, other.event, other.key) >= mine) continue;
    ++aheadFleet;
    if (!scope.empty() && other.scope == scope) ++aheadPool;
  }
  // Starts ranked ahead are counted as if they already ran. With a cap of 3, 2 running and 1
  // ahead, 2 + 1 reaches the cap and this start waits; with none ahead it takes the last slot.
  bool const fleetFull = limits.fleet && fleetRunning + aheadFleet >= *limits.fleet;
  bool const poolFull = poolCap && poolRunning + aheadPool >= *poolCap;
  if (fleetFull || poolFull) {
    decision.verdict = Verdict::kWait;
    // When both caps are full the pool's is the one reported and stored.
    decision.scope = poolFull ? scope : "";
    decision.running = poolFull ? poolRunning : fleetRunning;
    decision.cap = poolFull ? *poolCap : *limits.fleet;
    std::string const section = Below(kWaiting, mineId);
    auto put = [&](char const* name, std::string const& value) {
      profile_->PutString(QString(section), QString(name), QString(value), context_);
    };
    put(kScope, decision.scope);
    put(kPriority, std::to_string(placement.priority));
    put(kInstant, std::to_string(instant));
    // Written anew at each try that ends in waiting, which keeps the record from going stale.
    put(kRenewed, std::to_string(now));
    put(kRunningKey, std::to_string(decision.running));
    put(kCap, std::to_string(decision.cap));
    // Committed before the lock goes, so that the next agent through the gate can rank this start.
    profile_->Flush();
    unlock();
    return decision;
  }
  (void)dropped;  // committed with the start's entry, or by Leave
  profile_->DeleteSection(QString(Below(kWaiting, mineId)), context_);
  // A record the store refused (the gate's lock lost with a server) would
  // leave the run uncounted: no start then.
  if (profile_->PutString(QString(Below(kRunning, mineId)), QString(kScope), QString(scope),
                          context_) != kProfileOk) {
    profile_->Flush();
    return busy();
  }
  // Set only once the record is in place; Leave deletes a record on the strength of this flag
  // alone.
  recordWritten_ = true;
  decision.verdict = Verdict::kEnter;
  decision.scope = scope;
  decision.running = scope.empty() ? fleetRunning : poolRunning;
  decision.cap = scope.empty() || !poolCap ? limits.fleet.value_or(0) : *poolCap;
  return decision;
}

// Needed after every kEnter, also one for a firing already taken, or the gate stays locked. In
// that case recordWritten_ is false and the other agent's record is left alone.
void FleetGate::Leave(unsigned long event, std::string const& key, bool started) {
  if (!started && recordWritten_) {
    profile_->DeleteSection(QString(Below(kRunning, Id(event, key))), context_);
  }
  recordWritten_ = false;
  profile_->Flush();  // before the lock goes: the next count sees the record
  QProfileTime stamp;
  profile_->UnlockSection(QString(kRoot), &stamp, context_);
}

// Takes no lock. A count that still sees the record tests the journal entry itself, so it does not
// depend on this deletion having been committed.
void FleetGate::Ended(unsigned long event, std::string const& key) {
  unsigned long const status =
      profile_->DeleteSection(QString(Below(kRunning, Id(event, key))), context_);
  if (status == kProfileOk) profile_->Flush();
}

// Without this the abandoned start would keep its rank, and could hold back later ones, until its
// record goes stale after kWaitingStaleSeconds.
void FleetGate::Forget(unsigned long event, std::string const& key) {
  unsigned long const status =
      profile_->DeleteSection(QString(Below(kWaiting, Id(event, key))), context_);
  if (status == kProfileOk) profile_->Flush();
}

}  // namespace kjobs
