// The agent's journal in the profile (journal.h): reading an event's
// entries, marking the ones their agents left "interrupted", claims, the
// record of a run's start and end, and the bound of kKeptRuns per event.
#include "agent/journal.h"

#include <algorithm>
#include <cstdlib>

namespace kjobs {

namespace {

constexpr char kSeparator = '\t';

// Keys of the event's section and of an entry.
constexpr char kIdentity[] = "Identity";
constexpr char kRule[] = "Rule";
constexpr char kSince[] = "Since";
constexpr char kState[] = "State";
constexpr char kScheduled[] = "Scheduled";
constexpr char kAttempt[] = "Attempt";
constexpr char kManual[] = "Manual";
constexpr char kCatchUp[] = "Catch Up";
constexpr char kMissed[] = "Missed";
constexpr char kRunId[] = "Run Id";
constexpr char kMachine[] = "Machine";
constexpr char kStarted[] = "Started";
constexpr char kEnded[] = "Ended";
constexpr char kExitStatus[] = "Exit Status";
constexpr char kSignal[] = "Signal";
constexpr char kDurationMs[] = "Duration Ms";
constexpr char kReason[] = "Reason";
constexpr char kOutput[] = "Output";
constexpr char kSnapshot[] = "Snapshot";
constexpr char kFilesNew[] = "Files New";
constexpr char kFilesTotal[] = "Files Total";
constexpr char kBytesNew[] = "Bytes New";
constexpr char kBytesTotal[] = "Bytes Total";

// The first failure of a sequence of store calls; a missing key or value is
// not one.
class FirstFailure {
 public:
  unsigned long operator()(unsigned long status) {
    if (status != kProfileOk && status != kProfileNotFound && first_ == kProfileOk) {
      first_ = status;
    }
    return status;
  }
  unsigned long status() const { return first_; }

 private:
  unsigned long first_ = kProfileOk;
};

// The child sections of section, in creation order.
unsigned long Children(QProfile* profile, std::string const& section, unsigned long context,
                       std::vector<std::string>* names) {
  QString name;
  unsigned long cursor = 0;
  unsigned long status = profile->GetFirstSection(section, &name, &cursor, context);
  while (status == kProfileOk) {
    names->push_back(name.Str());
    status = profile->GetNextSection(&name, &cursor, context);
  }
  return status == kProfileEndOfList || status == kProfileNotFound ? kProfileOk : status;
}

std::string Printable(std::string text) {
  std::replace(text.begin(), text.end(), '\0', '?');
  return text;
}

}  // namespace

Journal::Journal(QProfile* profile, bool markInterrupted)
    : profile_(profile), markInterrupted_(markInterrupted) {
  profile_->GetContext(&context_);
}

Journal::~Journal() = default;

std::string Journal::RootSection() {
  return std::string("kjobs") + kSeparator + "Journal";
}

std::string Journal::EventSection(unsigned long event) {
  return RootSection() + kSeparator + std::to_string(event);
}

std::string Journal::EntrySection(unsigned long event, std::string const& key) {
  return EventSection(event) + kSeparator + key;
}

unsigned long Journal::Commit(unsigned long status) {
  if (status != kProfileOk) {
    profile_->Flush();  // rolls the failed sequence back
    return status;
  }
  return profile_->Flush();
}

unsigned long Journal::Events(std::vector<unsigned long>* numbers) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::vector<std::string> names;
  unsigned long const status = Children(profile_, RootSection(), context_, &names);
  for (std::string const& name : names) {
    char* end = nullptr;
    unsigned long const number = std::strtoul(name.c_str(), &end, 10);
    if (!name.empty() && *end == '\0') numbers->push_back(number);
  }
  return status;
}

unsigned long Journal::ReadEntry(unsigned long event, std::string const& key, RunEntry* entry) {
  std::string const section = EntrySection(event, key);
  FirstFailure check;
  QString text;
  long number = 0;
  entry->event = event;
  entry->record.key = key;
  if (check(profile_->GetString(section, kState, &text, context_)) == kProfileOk) {
    RunStateFromName(text.Str(), &entry->record.state);
  }
  auto readLong = [&](char const* name, long fallback) {
    number = fallback;
    check(profile_->GetLong(section, name, &number, 10, context_));
    return number;
  };
  auto readText = [&](char const* name) {
    text = QString();
    check(profile_->GetString(section, name, &text, context_));
    return text.Str();
  };
  entry->record.scheduled = readLong(kScheduled, 0);
  entry->record.attempt = static_cast<int>(readLong(kAttempt, 1));
  entry->record.manual = readLong(kManual, 0) != 0;
  entry->catchUp = readLong(kCatchUp, 0) != 0;
  entry->missed = readLong(kMissed, 0);
  entry->runId = readText(kRunId);
  entry->machine = readText(kMachine);
  entry->started = readLong(kStarted, 0);
  entry->ended = readLong(kEnded, 0);
  entry->exitStatus = static_cast<int>(readLong(kExitStatus, -1));
  entry->signal = static_cast<int>(readLong(kSignal, 0));
  entry->durationMs = readLong(kDurationMs, 0);
  entry->reason = readText(kReason);
  entry->output = readText(kOutput);
  if (entry->output.size() > kOutputKept) entry->output.erase(0, entry->output.size() - kOutputKept);
  entry->snapshot = readText(kSnapshot).substr(0, kSnapshotKept);
  entry->filesNew = readLong(kFilesNew, -1);
  entry->filesTotal = readLong(kFilesTotal, -1);
  entry->bytesNew = readLong(kBytesNew, -1);
  entry->bytesTotal = readLong(kBytesTotal, -1);
  return check.status();
}

unsigned long Journal::Read(unsigned long event, EventJournal* journal,
                            std::vector<RunEntry>* entries) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  *journal = EventJournal();
  std::string const section = EventSection(event);
  int exists = 0;
  unsigned long status = profile_->SectionExists(section, &exists, context_);
  if (status != kProfileOk) return status;
  if (exists == 0) return kProfileOk;
  journal->known = true;

  FirstFailure check;
  QString text;
  if (check(profile_->GetString(section, kIdentity, &text, context_)) == kProfileOk) {
    journal->identity = text.Str();
  }
  text = QString();
  if (check(profile_->GetString(section, kRule, &text, context_)) == kProfileOk) {
    journal->rule = text.Str();
  }
  long since = 0;
  if (check(profile_->GetLong(section, kSince, &since, 10, context_)) == kProfileOk) {
    journal->since = since;
  }

  std::vector<std::string> keys;
  check(Children(profile_, section, context_, &keys));
  for (std::string const& key : keys) {
    RunEntry entry;
    check(ReadEntry(event, key, &entry));
    if (entry.record.state == RunState::kRunning) {
      // The claim of a live run is held by its agent; one that can be taken
      // was let go, by an agent that died, or by one that has just ended
      // the run: what the entry says under the claim tells them apart.
      std::string const entrySection = EntrySection(event, key);
      unsigned long probe = 0;
      profile_->GetContext(&probe);
      if (profile_->LockSection(entrySection, probe) == kProfileOk) {
        QString state;
        check(profile_->GetString(entrySection, kState, &state, probe));
        RunStateFromName(state.Str(), &entry.record.state);
        if (entry.record.state == RunState::kRunning) {
          unsigned long const marked =
              markInterrupted_ ? Commit(profile_->PutString(entrySection, kState,
                                                            RunStateName(RunState::kInterrupted),
                                                            probe))
                               : kProfileOk;
          if (marked == kProfileOk) entry.record.state = RunState::kInterrupted;
          check(marked);
        } else if (entries != nullptr) {
          check(ReadEntry(event, key, &entry));  // ended meanwhile: its end as recorded
        }
        QProfileTime stamp;
        profile_->UnlockSection(entrySection, &stamp, probe);
      }
    }
    journal->runs.push_back(entry.record);
    if (entries != nullptr) entries->push_back(std::move(entry));
  }
  return check.status();
}

unsigned long Journal::Renew(unsigned long event, std::string const& identity,
                             std::string const& rule, UnixTime since, bool dropRuns,
                             bool commit) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::string const section = EventSection(event);
  FirstFailure check;
  if (dropRuns) {
    std::vector<std::string> keys;
    check(Children(profile_, section, context_, &keys));
    for (std::string const& key : keys) {
      check(profile_->DeleteSection(EntrySection(event, key), context_));
    }
  }
  check(profile_->PutString(section, kIdentity, identity, context_));
  check(profile_->PutString(section, kRule, rule, context_));
  check(profile_->PutLong(section, kSince, static_cast<long>(since), 10, context_));
  if (!commit && check.status() == kProfileOk) return kProfileOk;
  return Commit(check.status());
}

unsigned long Journal::Commit() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return profile_->Flush();
}

unsigned long Journal::Forget(unsigned long event) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  unsigned long const status = profile_->DeleteSection(EventSection(event), context_);
  if (status == kProfileNotFound) return kProfileOk;
  return Commit(status);
}

Journal::Claim::Claim(Journal* journal, unsigned long event, std::string key,
                      unsigned long context)
    : journal_(journal), event_(event), key_(std::move(key)), context_(context) {}

Journal::Claim::~Claim() {
  std::lock_guard<std::recursive_mutex> hold(journal_->mutex_);
  QProfileTime stamp;
  journal_->profile_->UnlockSection(EntrySection(event_, key_), &stamp, context_);
}

unsigned long Journal::TakeClaim(unsigned long event, std::string const& key,
                                 std::unique_ptr<Claim>* claim) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  claim->reset();
  std::string const section = EntrySection(event, key);
  unsigned long context = 0;
  unsigned long status = profile_->GetContext(&context);
  if (status != kProfileOk) return status;
  status = profile_->LockSection(section, context);
  if (status != kProfileOk) return status;
  std::unique_ptr<Claim> taken(new Claim(this, event, key, context));
  // Under the lock: an entry stored already was recorded by whoever held
  // the claim before.
  int exists = 0;
  status = profile_->SectionExists(section, &exists, context_);
  if (status != kProfileOk) return status;
  if (exists != 0) return kProfileExists;
  *claim = std::move(taken);
  return kProfileOk;
}

unsigned long Journal::WriteEntry(std::string const& section, RunEntry const& entry, bool whole) {
  FirstFailure check;
  auto putLong = [&](char const* key, long value) {
    check(profile_->PutLong(section, key, value, 10, context_));
  };
  auto putText = [&](char const* key, std::string const& value) {
    check(profile_->PutString(section, key, Printable(value), context_));
  };
  putText(kState, RunStateName(entry.record.state));
  if (whole) {
    putLong(kScheduled, static_cast<long>(entry.record.scheduled));
    putLong(kAttempt, entry.record.attempt);
    putLong(kManual, entry.record.manual ? 1 : 0);
    putLong(kCatchUp, entry.catchUp ? 1 : 0);
    putLong(kMissed, entry.missed);
    putText(kRunId, entry.runId);
    putText(kMachine, entry.machine);
    putLong(kStarted, static_cast<long>(entry.started));
  }
  if (entry.record.state != RunState::kRunning) {
    putLong(kEnded, static_cast<long>(entry.ended));
    putLong(kExitStatus, entry.exitStatus);
    putLong(kSignal, entry.signal);
    putLong(kDurationMs, entry.durationMs);
    putText(kReason, entry.reason);
    std::string const& output = entry.output;
    putText(kOutput, output.size() > kOutputKept ? output.substr(output.size() - kOutputKept)
                                                 : output);
    if (!entry.snapshot.empty()) putText(kSnapshot, entry.snapshot.substr(0, kSnapshotKept));
    for (auto [key, value] : {std::pair<char const*, long long>{kFilesNew, entry.filesNew},
                              {kFilesTotal, entry.filesTotal},
                              {kBytesNew, entry.bytesNew},
                              {kBytesTotal, entry.bytesTotal}}) {
      if (value >= 0) putLong(key, static_cast<long>(value));
    }
  }
  return check.status();
}

unsigned long Journal::RecordStart(Claim const& claim, RunEntry const& entry) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return Commit(WriteEntry(EntrySection(claim.event(), claim.key()), entry, true));
}

unsigned long Journal::RecordEnd(Claim const& claim, RunEntry const& entry) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  unsigned long const status =
      Commit(WriteEntry(EntrySection(claim.event(), claim.key()), entry, false));
  if (status != kProfileOk) return status;
  return Trim(claim.event());
}

unsigned long Journal::RecordOnly(RunEntry const& entry) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  std::unique_ptr<Claim> claim;
  unsigned long const status = TakeClaim(entry.event, entry.record.key, &claim);
  if (status != kProfileOk) return status;
  unsigned long const written =
      Commit(WriteEntry(EntrySection(entry.event, entry.record.key), entry, true));
  if (written != kProfileOk) return written;
  return Trim(entry.event);
}

unsigned long Journal::Trim(unsigned long event) {
  std::vector<std::string> keys;
  FirstFailure check;
  check(Children(profile_, EventSection(event), context_, &keys));
  if (keys.size() <= kKeptRuns) return check.status();
  std::size_t excess = keys.size() - kKeptRuns;
  for (std::string const& key : keys) {
    if (excess == 0) break;
    std::string const section = EntrySection(event, key);
    QString state;
    profile_->GetString(section, kState, &state, context_);
    if (state.Str() == RunStateName(RunState::kRunning)) continue;  // its agent still writes it
    check(profile_->DeleteSection(section, context_));
    --excess;
  }
  return Commit(check.status());
}

}  // namespace kjobs
