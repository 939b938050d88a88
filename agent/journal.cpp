// The agent's journal in the profile (journal.h): reading an event's
// entries with the checks of what other machines wrote, marking the ones
// their agents left "interrupted", claims with their leases, the fencing of
// a run's writes and the ends that wait for the server, the record of a
// run's start and end, and the bounds of the kept entries per event.
#include "agent/journal.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "agent/journal_retention.h"
#include "stores/pg_profile.h"
#include "stores/sqlite_profile.h"
#include "stores/store_text_internal.h"
#include "zones/zone.h"

namespace kjobs {

static_assert(JournalRetention::kDefaultKept == Journal::kKeptRuns,
              "the default retention is the bound the journal always had");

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
constexpr char kLease[] = "Lease";
constexpr char kSnapshot[] = "Snapshot";
constexpr char kFilesNew[] = "Files New";
constexpr char kFilesTotal[] = "Files Total";
constexpr char kBytesNew[] = "Bytes New";
constexpr char kBytesTotal[] = "Bytes Total";

constexpr char kManualPrefix[] = "run-";
// Before an entry's key in its event's section while the entry is running.
constexpr char kRunningPrefix[] = "Running ";

// The first failure of a sequence of store calls; a missing key or value is
// not one.
class FirstFailure {
 public:
  // Returns status unchanged, so a call can be wrapped and still tested on the spot. Of the
  // statuses ok, not found, A, B, where A and B are failures, A is kept.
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
  // Names are appended to what the caller passes in. Running off the end of the list is how the
  // loop normally ends, and a section that is not there counts as one without children. After any
  // other status the names gathered so far stay in the list.
  QString name;
  unsigned long cursor = 0;
  unsigned long status = profile->GetFirstSection(section, &name, &cursor, context);
  while (status == kProfileOk) {
    names->push_back(name.Str());
    status = profile->GetNextSection(&name, &cursor, context);
  }
  return status == kProfileEndOfList || status == kProfileNotFound ? kProfileOk : status;
}

// Zero bytes become question marks one for one, so the length of a text, and thus the bound on the
// output, is unaffected.
std::string Printable(std::string text) {
  std::replace(text.begin(), text.end(), '\0', '?');
  return text;
}

bool IsManualKey(std::string const& key) {
  return key.compare(0, sizeof kManualPrefix - 1, kManualPrefix) == 0;
}

// Whether key is an instant as EntryKey writes it: "20260329T010000Z".
bool IsFiringKey(std::string const& key) {
  if (key.size() != 16 || key[8] != 'T' || key[15] != 'Z') return false;
  for (std::size_t i = 0; i < 15; ++i) {
    if (i != 8 && (key[i] < '0' || key[i] > '9')) return false;
  }
  return true;
}

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2;
  long long const era = (year >= 0 ? year : year - 399) / 400;
  unsigned const yearOfEra = static_cast<unsigned>(year - era * 400);
  unsigned const dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  unsigned const dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// What an entry stands for, read from its key as EntryKey and ManualEntryKey
// write it: "20260329T010000Z" (attempt 1), "20260329T010000Z#2", and
// "run-20260329T010000Z-ID" (by hand, scheduled its start). False for a key
// of any other form, or one that EntryKey would not write for its instant.
// With folded, of the key folded as the store folds names ('t' and 'z').
bool ParseKeyOf(std::string_view key, bool folded, UnixTime* scheduled, int* attempts,
                bool* isManual) {
  bool const manual = key.compare(0, sizeof kManualPrefix - 1, kManualPrefix) == 0;
  std::size_t const at = manual ? sizeof kManualPrefix - 1 : 0;
  char const t = folded ? 't' : 'T';
  char const z = folded ? 'z' : 'Z';
  if (key.size() < at + 16 || key[at + 8] != t || key[at + 15] != z) return false;
  for (std::size_t i = at; i < at + 15; ++i) {
    if (i != at + 8 && (key[i] < '0' || key[i] > '9')) return false;
  }
  int attempt = 1;
  std::size_t const rest = at + 16;
  if (manual) {
    if (key.size() == rest || key[rest] != '-') return false;
  } else if (key.size() > rest) {
    // "#2" up to "#" and ten digits, no leading zero: what EntryKey writes.
    std::size_t const digits = key.size() - rest - 1;
    if (key[rest] != '#' || digits < 1 || digits > 10 || key[rest + 1] == '0') return false;
    long long number = 0;
    for (std::size_t i = rest + 1; i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9') return false;
      number = number * 10 + (key[i] - '0');
    }
    if (number < 2 || number > INT_MAX) return false;
    attempt = static_cast<int>(number);
  }
  auto number = [&key, at](std::size_t from, std::size_t count) {
    int value = 0;
    for (std::size_t i = at + from; i < at + from + count; ++i) value = value * 10 + (key[i] - '0');
    return value;
  };
  int const year = number(0, 4), month = number(4, 2), day = number(6, 2);
  int const hour = number(9, 2), minute = number(11, 2), second = number(13, 2);
  bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  *scheduled = static_cast<UnixTime>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600LL + minute * 60LL + second);
  *attempts = attempt;
  *isManual = manual;
  return true;
}

bool ParseEntryKey(std::string const& key, RunRecord* record) {
  UnixTime scheduled = 0;
  int attempt = 1;
  bool manual = false;
  if (!ParseKeyOf(key, false, &scheduled, &attempt, &manual)) return false;
  record->key = key;
  record->scheduled = scheduled;
  record->attempt = attempt;
  record->manual = manual;
  return true;
}

// The first kept bytes of text, or with tail its last ones.
std::string Kept(std::string text, std::size_t kept, bool tail = false) {
  if (text.size() <= kept) return text;
  return tail ? text.substr(text.size() - kept) : text.substr(0, kept);
}

// Whether a failed write may have been refused for a lock that went with
// the store's connection.
bool MayBeLostLock(unsigned long status) {
  return status == kProfileRolledBack || status == kProfileConnectionLost;
}

// Worth asking again a moment later: the store or the claim's lock will be
// there again.
bool Passing(unsigned long status) {
  return status == kProfileConnectionLost || status == kProfileRolledBack ||
         status == kProfileOutcomeUnknown || status == kProfileLocked || status == kProfileBusy;
}

// One entry's stored values as the readers below take them: from the store
// key by key, or from the entry's keys read at once.
class EntryValues {
 public:
  virtual ~EntryValues() = default;
  // kProfileOk with *text set, kProfileNotFound, or the store's failure.
  virtual unsigned long Text(char const* key, std::string* text) = 0;
  // As QProfile::GetLong in radix 10: kProfileBadValue for a text that is
  // no number.
  virtual unsigned long Number(char const* key, long* value) = 0;
};

class StoreValues final : public EntryValues {
 public:
  StoreValues(QProfile* profile, std::string section, unsigned long context)
      : profile_(profile), section_(std::move(section)), context_(context) {}
  unsigned long Text(char const* key, std::string* text) override {
    QString read;
    unsigned long const status = profile_->GetString(section_, key, &read, context_);
    if (status == kProfileOk) *text = read.Str();
    return status;
  }
  unsigned long Number(char const* key, long* value) override {
    return profile_->GetLong(section_, key, value, 10, context_);
  }

 private:
  QProfile* profile_;
  QString section_;
  unsigned long context_;
};

// The keys of an entry as an SQLite file gave them, in the order of their
// folded names (QSqliteProfile::SectionKeys).
class ReadValues final : public EntryValues {
 public:
  explicit ReadValues(std::vector<QSqliteKey> const& keys) : keys_(keys) {}
  unsigned long Text(char const* key, std::string* text) override {
    QSqliteKey const* found = Find(key);
    if (found == nullptr) return kProfileNotFound;
    *text = found->value;
    return kProfileOk;
  }
  unsigned long Number(char const* key, long* value) override {
    QSqliteKey const* found = Find(key);
    if (found == nullptr) return kProfileNotFound;
    return ParseStoredNumber(found->value, 10, value) ? kProfileOk : kProfileBadValue;
  }

 private:
  // key's folded name against folded, in byte order.
  static int Compare(char const* key, std::string const& folded) {
    for (std::size_t i = 0;; ++i) {
      unsigned char const a = static_cast<unsigned char>(key[i]);
      if (a == 0) return i == folded.size() ? 0 : -1;
      if (i == folded.size()) return 1;
      unsigned char const mine = a >= 'A' && a <= 'Z' ? static_cast<unsigned char>(a - 'A' + 'a') : a;
      unsigned char const theirs = static_cast<unsigned char>(folded[i]);
      if (mine != theirs) return mine < theirs ? -1 : 1;
    }
  }
  QSqliteKey const* Find(char const* key) const {
    std::size_t low = 0;
    std::size_t high = keys_.size();
    while (low < high) {
      std::size_t const middle = (low + high) / 2;
      int const order = Compare(key, keys_[middle].folded);
      if (order == 0) return &keys_[middle];
      if (order < 0) {
        high = middle;
      } else {
        low = middle + 1;
      }
    }
    return nullptr;
  }
  std::vector<QSqliteKey> const& keys_;
};

// An entry in full from values (see Journal::ReadEntry).
unsigned long ReadEntryFrom(EntryValues& values, unsigned long event, std::string const& key,
                            RunEntry* entry, std::string* why) {
  FirstFailure check;
  std::string text;
  entry->event = event;
  entry->record.key = key;
  auto refuse = [why](std::string const& what) {
    if (why->empty()) *why = what;
  };
  unsigned long status = values.Text(kState, &text);
  if (status == kProfileNotFound) {
    refuse("no State");
  } else if (check(status) == kProfileOk && !RunStateFromName(text, &entry->record.state)) {
    refuse("State is no state kjobs knows");
  }
  // A number: a missing one is fallback; one that is not a number, or lies
  // outside [low, high], makes the entry unreadable.
  auto readLong = [&](char const* name, long fallback, long low, long high) {
    long number = fallback;
    unsigned long const got = values.Number(name, &number);
    if (got == kProfileBadValue) {
      refuse(std::string(name) + " is not a number");
      return fallback;
    }
    check(got);
    if (got == kProfileOk && (number < low || number > high)) {
      refuse(std::string(name) + " is out of range");
      return fallback;
    }
    return got == kProfileOk ? number : fallback;
  };
  auto readInstant = [&](char const* name) {
    return readLong(name, 0, static_cast<long>(kEarliestUnixSeconds),
                    static_cast<long>(kLatestUnixSeconds));
  };
  auto readText = [&](char const* name, std::size_t kept, bool tail) {
    text.clear();
    check(values.Text(name, &text));
    return Kept(text, kept, tail);
  };
  entry->record.scheduled = readInstant(kScheduled);
  entry->record.attempt = static_cast<int>(readLong(kAttempt, 1, 1, INT_MAX));
  entry->record.manual = readLong(kManual, 0, 0, 1) != 0;
  entry->catchUp = readLong(kCatchUp, 0, 0, 1) != 0;
  entry->missed = readLong(kMissed, 0, 0, LONG_MAX);
  entry->runId = readText(kRunId, Journal::kNameKept, false);
  entry->machine = readText(kMachine, Journal::kNameKept, false);
  entry->started = readInstant(kStarted);
  entry->ended = readInstant(kEnded);
  entry->exitStatus = static_cast<int>(readLong(kExitStatus, -1, -1, INT_MAX));
  entry->signal = static_cast<int>(readLong(kSignal, 0, 0, INT_MAX));
  entry->durationMs = readLong(kDurationMs, 0, 0, LONG_MAX);
  entry->reason = readText(kReason, Journal::kOutputKept, false);
  entry->output = readText(kOutput, Journal::kOutputKept, true);
  entry->snapshot = readText(kSnapshot, Journal::kSnapshotKept, false);
  entry->filesNew = readLong(kFilesNew, -1, -1, LONG_MAX);
  entry->filesTotal = readLong(kFilesTotal, -1, -1, LONG_MAX);
  entry->bytesNew = readLong(kBytesNew, -1, -1, LONG_MAX);
  entry->bytesTotal = readLong(kBytesTotal, -1, -1, LONG_MAX);
  return check.status();
}

// An entry as a brief scan reads it, from values, of a key ParseEntryKey
// read into entry->record already (see Journal::ReadBriefEntry).
unsigned long ReadBriefFrom(EntryValues& values, unsigned long event, bool moments,
                            RunEntry* entry, std::string* why) {
  FirstFailure check;
  entry->event = event;
  std::string text;
  unsigned long const status = values.Text(kState, &text);
  if (status == kProfileNotFound) {
    *why = "no State";
  } else if (check(status) == kProfileOk && !RunStateFromName(text, &entry->record.state)) {
    *why = "State is no state kjobs knows";
  }
  if (!moments) return check.status();
  auto readInstant = [&](char const* name) {
    long number = 0;
    unsigned long const got = values.Number(name, &number);
    if (got == kProfileBadValue) {
      if (why->empty()) *why = std::string(name) + " is not a number";
      return UnixTime{0};
    }
    check(got);
    if (got != kProfileOk) return UnixTime{0};
    if (number < kEarliestUnixSeconds || number > kLatestUnixSeconds) {
      if (why->empty()) *why = std::string(name) + " is out of range";
      return UnixTime{0};
    }
    return static_cast<UnixTime>(number);
  };
  entry->started = readInstant(kStarted);
  entry->ended = readInstant(kEnded);
  return check.status();
}

}  // namespace

Journal::Journal(QProfile* profile, bool markInterrupted)
    : Journal(profile, [profile, markInterrupted] {
        Options options;
        options.markInterrupted = markInterrupted;
        // The server drops a connection's locks when it restarts; the agent
        // that held them lives on.
        options.leases = dynamic_cast<QPgProfile*>(profile) != nullptr;
        return options;
      }()) {}

Journal::Journal(QProfile* profile, Options options)
    : profile_(profile), options_(std::move(options)) {
  profile_->GetContext(&context_);
}

Journal::~Journal() {
  {
    detail::RecursiveMutexLock hold(mutex_);
    stopRenewing_ = true;
  }
  renewWake_.notify_all();
  if (renewer_.joinable()) renewer_.join();
  // Ends still waiting are given up with their locks; another agent finds
  // the entries interrupted once their leases stood still.
  std::vector<std::shared_ptr<Hold>> const holds = holds_;
  for (std::shared_ptr<Hold> const& held : holds) {
    if (held.use_count() <= 2) Release(held);  // no Claim left
  }
}

UnixTime Journal::Now() const {
  if (options_.clock) return options_.clock();
  return static_cast<UnixTime>(::time(nullptr));
}

UnixTime Journal::Monotonic() const {
  if (options_.monotonic) return options_.monotonic();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Journal::RootSection() {
  return std::string("kjobs") + kSeparator + "Journal";
}

std::string Journal::EventSection(unsigned long event) {
  return RootSection() + kSeparator + std::to_string(event);
}

// For event 12 and the first rerun of a firing this gives kjobs, Journal, 12 and
// 20260329T010000Z#2, joined by tabs. Claims lock this same section, so the name must come out
// alike in every agent.
std::string Journal::EntrySection(unsigned long event, std::string const& key) {
  return EventSection(event) + kSeparator + key;
}

std::string Journal::StartGateSection(unsigned long event) {
  return std::string("kjobs") + kSeparator + "Start Gate" + kSeparator + std::to_string(event);
}

unsigned long Journal::LockStartGate(unsigned long event, unsigned long* gate) {
  detail::RecursiveMutexLock hold(mutex_);
  // A context of its own: the gate is held apart from every claim.
  unsigned long const status = profile_->GetContext(gate);
  if (status != kProfileOk) return status;
  return profile_->LockSection(StartGateSection(event), *gate);
}

void Journal::UnlockStartGate(unsigned long event, unsigned long gate) {
  detail::RecursiveMutexLock hold(mutex_);
  QProfileTime stamp;
  profile_->UnlockSection(StartGateSection(event), &stamp, gate);
}

unsigned long Journal::Commit(unsigned long status) {
  if (status != kProfileOk) {
    profile_->Flush();  // rolls the failed sequence back
    if (deferring_) deferredLost_ = true;
    return status;
  }
  unsigned long const committed = profile_->Flush();
  if (deferring_ && committed != kProfileOk) deferredLost_ = true;
  return committed;
}

unsigned long Journal::Events(std::vector<unsigned long>* numbers) {
  detail::RecursiveMutexLock hold(mutex_);
  std::vector<std::string> names;
  unsigned long const status = Children(profile_, RootSection(), context_, &names);
  for (std::string const& name : names) {
    char* end = nullptr;
    unsigned long const number = std::strtoul(name.c_str(), &end, 10);
    if (!name.empty() && *end == '\0') numbers->push_back(number);
  }
  return status;
}

unsigned long Journal::ReadEntry(unsigned long event, std::string const& key, RunEntry* entry,
                                 std::string* why) {
  StoreValues values(profile_, EntrySection(event, key), context_);
  return ReadEntryFrom(values, event, key, entry, why);
}

bool Journal::LeaseLives(std::string const& section, unsigned long context) {
  long lease = 0;
  unsigned long const got = profile_->GetLong(section, kLease, &lease, 10, context);
  if (got != kProfileOk) return false;  // no lease: the free lock says all
  if (!options_.markInterrupted) return Now() <= lease;
  // Seen standing still for a whole lease, on this journal's own clock: the
  // clocks of other machines are not compared with it.
  // A watch with a gap (the server was away, so the lease could not be
  // renewed) starts anew.
  UnixTime const now = Monotonic();
  auto seen = observed_.find(section);
  if (seen == observed_.end() || seen->second.lease != lease ||
      now - seen->second.seen > kLeaseSeconds / 2) {
    observed_[section] = Observed{lease, now, now};
    return true;
  }
  seen->second.seen = now;
  return now - seen->second.since < kLeaseSeconds;
}

unsigned long Journal::ReadBriefEntry(unsigned long event, std::string const& key, bool moments,
                                      RunEntry* entry, std::string* why) {
  if (!ParseEntryKey(key, &entry->record)) return ReadEntry(event, key, entry, why);
  StoreValues values(profile_, EntrySection(event, key), context_);
  return ReadBriefFrom(values, event, moments, entry, why);
}

unsigned long Journal::Read(unsigned long event, EventJournal* journal,
                            std::vector<RunEntry>* entries) {
  detail::RecursiveMutexLock hold(mutex_);
  if (entries != nullptr) return Scan(event, journal, ScanMode::kFull, entries);
  return Scan(event, journal, ScanMode::kState, nullptr);
}

unsigned long Journal::ReadForPlan(unsigned long event, EventJournal* journal) {
  detail::RecursiveMutexLock hold(mutex_);
  bool const names = dynamic_cast<QSqliteProfile*>(profile_) != nullptr;
  return Scan(event, journal, names ? ScanMode::kPlan : ScanMode::kState, nullptr);
}

unsigned long Journal::PickForPlan(unsigned long event, QSqliteProfile* file,
                                   std::vector<std::string> const& folded,
                                   std::vector<std::string>* keys, std::vector<Found>* found) {
  FirstFailure check;
  std::string const section = EventSection(event);
  // The entries marked running, by their folded keys.
  std::map<std::string, std::string> marked;
  std::vector<QSqliteKey> own;
  check(file->SectionKeys(section, &own, context_));
  std::string const prefix = FoldedName(kRunningPrefix);
  for (QSqliteKey& one : own) {
    if (one.folded.compare(0, prefix.size(), prefix) != 0) continue;
    std::string name = one.folded.substr(prefix.size());
    if (FoldedName(one.value) == name) marked.emplace(std::move(name), std::move(one.value));
  }
  // Names come folded: a key EntryKey writes is its folded name in upper
  // case; a running one is named by its mark, a key of another form by its
  // folded name (the store finds either).
  std::vector<std::pair<UnixTime, std::size_t>> firings;  // instant, place in folded
  std::vector<std::size_t> first;  // running, or of a form whose instant only its values give
  std::vector<char> isFiring(folded.size(), 0);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    std::string const& name = folded[i];
    UnixTime at = 0;
    int attempt = 1;
    bool manual = false;
    bool const parsed = ParseKeyOf(name, true, &at, &attempt, &manual);
    manual = manual || IsManualKey(name);
    bool const firing = parsed && !manual;
    isFiring[i] = firing ? 1 : 0;
    if (firing) firings.emplace_back(at, i);
    if ((!marked.empty() && marked.count(name) != 0) || (!firing && !manual)) first.push_back(i);
  }
  auto keyOf = [&](std::size_t i) {
    auto const mark = marked.find(folded[i]);
    if (mark != marked.end()) return mark->second;
    std::string key = folded[i];
    if (isFiring[i] != 0) {
      for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
    return key;
  };
  std::vector<signed char> readable(folded.size(), -1);  // -1 not read yet, else whether it reads
  auto readOne = [&](std::size_t i) KJOBS_REQUIRES(mutex_) {
    if (readable[i] < 0) {
      keys->push_back(keyOf(i));
      found->emplace_back();
      check(ReadBriefEntry(event, keys->back(), false, &found->back().entry, &found->back().why));
      readable[i] = found->back().why.empty() ? 1 : 0;
    }
    return readable[i] == 1;
  };
  for (std::size_t const i : first) readOne(i);
  // The latest firing one of whose entries reads, as the full read finds it.
  std::stable_sort(firings.begin(), firings.end(),
                   [](auto const& a, auto const& b) { return a.first > b.first; });
  for (std::size_t g = 0; g < firings.size();) {
    bool reads = false;
    std::size_t end = g;
    for (; end < firings.size() && firings[end].first == firings[g].first; ++end) {
      if (readOne(firings[end].second)) reads = true;
    }
    if (reads) break;
    g = end;
  }
  return check.status();
}

unsigned long Journal::ReadBrief(unsigned long event, EventJournal* journal,
                                 std::vector<RunEntry>* briefs) {
  detail::RecursiveMutexLock hold(mutex_);
  return Scan(event, journal, ScanMode::kMoments, briefs);
}

unsigned long Journal::ReadEntries(std::vector<std::pair<unsigned long, std::string>> const& which,
                                   std::vector<RunEntry>* entries, std::vector<LeftOut>* unreadable) {
  detail::RecursiveMutexLock hold(mutex_);
  FirstFailure check;
  // A server's read unit holds what it read in memory: one per event there.
  // Elsewhere a unit is a read transaction, and one over the whole journal
  // costs no more than one over an event.
  bool const perEvent = dynamic_cast<QPgProfile*>(profile_) != nullptr;
  // An SQLite file gives each entry's keys in one statement.
  auto* const file = dynamic_cast<QSqliteProfile*>(profile_);
  std::vector<QSqliteKey> keys;
  unsigned long opened = 0;
  bool any = false;
  std::vector<std::pair<std::size_t, std::string>> refused;  // index in which, why
  for (std::size_t i = 0; i < which.size(); ++i) {
    auto const& [event, key] = which[i];
    if (!any || (perEvent && event != opened)) {
      int exists = 0;
      unsigned long const status = profile_->SectionExists(
          perEvent ? EventSection(event) : RootSection(), &exists, context_);
      if (status != kProfileOk) return status;
      any = true;
      opened = event;
    }
    RunEntry entry;
    std::string why;
    if (file != nullptr) {
      unsigned long const status = file->SectionKeys(EntrySection(event, key), &keys, context_);
      if (status == kProfileNotFound) continue;  // trimmed since it was listed
      if (check(status) != kProfileOk) continue;
      ReadValues values(keys);
      check(ReadEntryFrom(values, event, key, &entry, &why));
    } else {
      check(ReadEntry(event, key, &entry, &why));
    }
    if (why.empty()) {
      entries->push_back(std::move(entry));
    } else {
      refused.emplace_back(i, why);
    }
  }
  for (auto const& [i, why] : refused) {
    auto const& [event, key] = which[i];
    int stored = 1;
    if (profile_->SectionExists(EntrySection(event, key), &stored, context_) == kProfileOk &&
        stored == 0) {
      continue;  // trimmed since it was listed
    }
    unreadable->push_back({event, "entry " + Kept(key, kNameKept) + ": " + why});
  }
  return check.status();
}

unsigned long Journal::Scan(unsigned long event, EventJournal* journal, ScanMode mode,
                            std::vector<RunEntry>* entries) {
  KeepClaimsAfter(kLeaseRenewSeconds);
  *journal = EventJournal();
  std::string const section = EventSection(event);
  // The entries are listed first: a listing of a section ends the read unit
  // that SectionExists opens on it. Every read after SectionExists then lies
  // inside the event's section and shares that unit (one read transaction,
  // or one statement on a server), until the first lock probe below.
  FirstFailure check;
  std::vector<std::string> keys;
  // An SQLite file gives the names of the entries and the keys of each that
  // the mode reads in one statement; what it gives is what the reads of
  // each below would.
  std::vector<std::pair<std::string, std::optional<std::string>>> states;
  std::vector<QSqliteChild> children;
  auto* const file = dynamic_cast<QSqliteProfile*>(profile_);
  std::vector<std::string> folded;
  if (file != nullptr && mode == ScanMode::kPlan) {
    check(file->ChildrenFolded(section, &folded, context_));
  } else if (file != nullptr && mode == ScanMode::kState) {
    check(file->ChildrenWithKey(section, kState, &states, context_));
    for (auto const& [key, state] : states) keys.push_back(key);
  } else if (file != nullptr) {
    static std::vector<std::string> const moments = {FoldedName(kState), FoldedName(kStarted),
                                                     FoldedName(kEnded)};
    static std::vector<std::string> const all;
    check(file->ChildrenKeys(section, mode == ScanMode::kMoments ? moments : all, &children,
                             context_));
    for (QSqliteChild const& child : children) keys.push_back(child.name);
  } else {
    check(Children(profile_, section, context_, &keys));
  }
  int exists = 0;
  unsigned long status = profile_->SectionExists(section, &exists, context_);
  if (status != kProfileOk) return status;
  if (exists == 0) return kProfileOk;
  journal->known = true;

  QString text;
  if (check(profile_->GetString(section, kIdentity, &text, context_)) == kProfileOk) {
    journal->identity = Kept(text.Str(), kOutputKept);
  }
  text = QString();
  if (check(profile_->GetString(section, kRule, &text, context_)) == kProfileOk) {
    journal->rule = Kept(text.Str(), kOutputKept);
  }
  long since = 0;
  status = profile_->GetLong(section, kSince, &since, 10, context_);
  if (status == kProfileBadValue || (status == kProfileOk && !InZoneRange(since))) {
    // When the rule began is not known: read as another rule's journal, which
    // the planner starts anew from now.
    journal->unreadable.push_back(std::string("Since: ") +
                                  (status == kProfileBadValue ? "not a number" : "out of range"));
    journal->rule.clear();
  } else if (check(status) == kProfileOk) {
    journal->since = since;
  }

  // Every entry is read before any running one is probed: a probe takes a
  // lock, which ends the read unit.
  std::vector<Found> found(keys.size());
  if (mode == ScanMode::kPlan) check(PickForPlan(event, file, folded, &keys, &found));
  for (std::size_t i = 0; i < keys.size() && mode != ScanMode::kPlan; ++i) {
    if (!children.empty() && mode == ScanMode::kFull) {
      ReadValues values(children[i].keys);
      check(ReadEntryFrom(values, event, keys[i], &found[i].entry, &found[i].why));
    } else if (!children.empty() && ParseEntryKey(keys[i], &found[i].entry.record)) {
      ReadValues values(children[i].keys);
      check(ReadBriefFrom(values, event, true, &found[i].entry, &found[i].why));
    } else if (mode == ScanMode::kFull) {
      check(ReadEntry(event, keys[i], &found[i].entry, &found[i].why));
    } else if (!states.empty() && ParseEntryKey(keys[i], &found[i].entry.record)) {
      found[i].entry.event = event;
      if (!states[i].second) {
        found[i].why = "no State";
      } else if (!RunStateFromName(*states[i].second, &found[i].entry.record.state)) {
        found[i].why = "State is no state kjobs knows";
      }
    } else {
      check(ReadBriefEntry(event, keys[i], mode == ScanMode::kMoments, &found[i].entry,
                           &found[i].why));
    }
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string const& key = keys[i];
    RunEntry& entry = found[i].entry;
    std::string const& why = found[i].why;
    if (!why.empty()) {
      int stored = 1;
      if (profile_->SectionExists(EntrySection(event, key), &stored, context_) == kProfileOk &&
          stored == 0) {
        continue;  // trimmed since it was listed
      }
      journal->unreadable.push_back("entry " + Kept(key, kNameKept) + ": " + why);
      continue;
    }
    if (entry.record.state == RunState::kRunning) {
      // The claim of a live run is held by its agent; one that can be taken
      // was let go, by an agent that died, or by one that has just ended
      // the run: what the entry says under the claim tells them apart. A
      // lease still running keeps an entry live whose lock went with a
      // server while its agent lived on.
      // A store opened for reading takes no lock but says whether one is
      // held (kProfileReadOnly: free); a run that ended commits its end
      // before it lets its lock go, so the state read after seeing the lock
      // free is its last.
      std::string const entrySection = EntrySection(event, key);
      unsigned long probe = 0;
      profile_->GetContext(&probe);
      unsigned long const probed = profile_->LockSection(entrySection, probe);
      bool const locked = probed == kProfileOk;
      if (locked || (probed == kProfileReadOnly && !options_.markInterrupted)) {
        if (!locked) probe = context_;
        QString state;
        check(profile_->GetString(entrySection, kState, &state, probe));
        RunStateFromName(state.Str(), &entry.record.state);
        if (entry.record.state == RunState::kRunning) {
          if (!LeaseLives(entrySection, probe)) {
            unsigned long marked = kProfileOk;
            if (options_.markInterrupted) {
              FirstFailure mark;
              mark(profile_->PutString(entrySection, kState,
                                       RunStateName(RunState::kInterrupted), probe));
              mark(profile_->DeleteKey(section, kRunningPrefix + key, probe));
              marked = Commit(mark.status());
            }
            if (marked == kProfileOk) entry.record.state = RunState::kInterrupted;
            check(marked);
            observed_.erase(entrySection);
          }
        } else if (mode == ScanMode::kFull) {
          std::string ignored;
          check(ReadEntry(event, key, &entry, &ignored));  // ended meanwhile: its end as recorded
        } else if (mode == ScanMode::kMoments) {
          std::string ignored;
          check(ReadBriefEntry(event, key, true, &entry, &ignored));
        }
        QProfileTime stamp;
        if (locked) profile_->UnlockSection(entrySection, &stamp, probe);
      } else {
        observed_.erase(entrySection);  // its lock is held: it lives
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
  detail::RecursiveMutexLock hold(mutex_);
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
  detail::RecursiveMutexLock hold(mutex_);
  return Commit(kProfileOk);
}

bool Journal::DeferStarts() {
  detail::RecursiveMutexLock hold(mutex_);
  deferring_ = true;
  deferredLost_ = false;
  return deferring_;
}

bool Journal::Recorded(Claim& claim, std::string const& runId, bool* known) {
  detail::RecursiveMutexLock hold(mutex_);
  Hold& held = *claim.hold_;
  QString stored;
  unsigned long const read =
      profile_->GetString(EntrySection(held.event, held.key), kRunId, &stored, held.context);
  if (known != nullptr) *known = read == kProfileOk || read == kProfileNotFound;
  bool const recorded = read == kProfileOk && stored.Str() == runId;
  if (recorded && options_.leases && !held.leased) {
    // Landed by a commit that reported a failure: its lease is kept from
    // now on, as those of the commits seen to land are.
    held.runId = runId;
    KeepLease(claim.hold_);
    StartRenewing();
  }
  return recorded;
}

void Journal::KeepLease(std::shared_ptr<Hold> const& held) {
  held->leased = true;
  if (holds_.empty()) renewed_ = Monotonic();
  holds_.push_back(held);
}

unsigned long Journal::CommitStarts() {
  detail::RecursiveMutexLock hold(mutex_);
  unsigned long status = Commit(kProfileOk);
  if (status == kProfileOk && deferredLost_) status = kProfileRolledBack;
  deferring_ = false;
  deferredLost_ = false;
  std::vector<std::shared_ptr<Hold>> leased;
  leased.swap(deferred_);
  if (status != kProfileOk) return status;
  for (std::shared_ptr<Hold> const& held : leased) KeepLease(held);
  if (!leased.empty()) StartRenewing();
  return kProfileOk;
}

unsigned long Journal::WriteBeside(std::function<unsigned long(QProfile*, unsigned long)> const& write) {
  detail::RecursiveMutexLock hold(mutex_);
  return Commit(write(profile_, context_));
}

unsigned long Journal::Forget(unsigned long event) {
  detail::RecursiveMutexLock hold(mutex_);
  unsigned long const status = profile_->DeleteSection(EventSection(event), context_);
  if (status == kProfileNotFound) return kProfileOk;
  return Commit(status);
}

Journal::Claim::Claim(Journal* journal, std::shared_ptr<Hold> hold)
    : journal_(journal), hold_(std::move(hold)) {}

Journal::Claim::~Claim() {
  detail::RecursiveMutexLock hold(journal_->mutex_);
  // An end still to be written keeps its claim with the journal.
  if (hold_->ending && !hold_->lost) return;
  journal_->Release(hold_);
}

bool Journal::Claim::lost() const {
  detail::RecursiveMutexLock hold(journal_->mutex_);
  return hold_->lost;
}

void Journal::Release(std::shared_ptr<Hold> const& hold) {
  holds_.erase(std::remove(holds_.begin(), holds_.end(), hold), holds_.end());
  if (!hold->locked) return;
  hold->locked = false;
  QProfileTime stamp;
  profile_->UnlockSection(EntrySection(hold->event, hold->key), &stamp, hold->context);
}

unsigned long Journal::TakeClaim(unsigned long event, std::string const& key,
                                 std::unique_ptr<Claim>* claim) {
  detail::RecursiveMutexLock hold(mutex_);
  claim->reset();
  std::string const section = EntrySection(event, key);
  unsigned long context = 0;
  unsigned long status = profile_->GetContext(&context);
  if (status != kProfileOk) return status;
  status = profile_->LockSection(section, context);
  if (status != kProfileOk) return status;
  auto held = std::make_shared<Hold>();
  held->event = event;
  held->key = key;
  held->context = context;
  std::unique_ptr<Claim> taken(new Claim(this, held));
  // Under the lock: an entry stored already was recorded by whoever held
  // the claim before.
  int exists = 0;
  status = profile_->SectionExists(section, &exists, context_);
  if (status != kProfileOk) return status;
  if (exists != 0) return kProfileExists;
  *claim = std::move(taken);
  return kProfileOk;
}

unsigned long Journal::WriteEntry(std::string const& section, RunEntry const& entry, bool whole,
                                  unsigned long context) {
  FirstFailure check;
  auto putLong = [&](char const* key, long value) {
    check(profile_->PutLong(section, key, value, 10, context));
  };
  auto putText = [&](char const* key, std::string const& value) {
    check(profile_->PutString(section, key, Printable(value), context));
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
    putText(kOutput, Kept(entry.output, kOutputKept, true));
    if (!entry.snapshot.empty()) putText(kSnapshot, Kept(entry.snapshot, kSnapshotKept, false));
    for (auto [key, value] : {std::pair<char const*, long long>{kFilesNew, entry.filesNew},
                              {kFilesTotal, entry.filesTotal},
                              {kBytesNew, entry.bytesNew},
                              {kBytesTotal, entry.bytesTotal}}) {
      if (value >= 0) putLong(key, static_cast<long>(value));
    }
  }
  return check.status();
}

unsigned long Journal::Reclaim(Hold& hold) {
  std::string const section = EntrySection(hold.event, hold.key);
  // A lock that went with a connection is only forgotten by the unlock; one
  // still held (the refusal had another cause) is let go and taken again.
  QProfileTime stamp;
  if (hold.locked) profile_->UnlockSection(section, &stamp, hold.context);
  hold.locked = false;
  unsigned long const status = profile_->LockSection(section, hold.context);
  if (status != kProfileOk) return status;
  hold.locked = true;
  QString state;
  QString runId;
  FirstFailure check;
  check(profile_->GetString(section, kState, &state, hold.context));
  check(profile_->GetString(section, kRunId, &runId, hold.context));
  if (check.status() != kProfileOk) return check.status();
  if (state.Str() != RunStateName(RunState::kRunning) || runId.Str() != hold.runId) {
    hold.lost = true;  // marked interrupted (and perhaps run again) by another agent
    return kProfileLocked;
  }
  return kProfileOk;
}

unsigned long Journal::UnderClaim(Hold& hold,
                                  std::function<unsigned long(unsigned long)> const& write) {
  if (hold.lost) return kProfileLocked;
  unsigned long status = kProfileOk;
  if (hold.locked) {
    status = Commit(write(hold.context));
    if (status == kProfileOk || !options_.leases || !MayBeLostLock(status)) return status;
  }
  status = Reclaim(hold);
  if (status != kProfileOk) return status;
  return Commit(write(hold.context));
}

unsigned long Journal::RecordStart(Claim& claim, RunEntry const& entry) {
  detail::RecursiveMutexLock hold(mutex_);
  Hold& held = *claim.hold_;
  held.runId = entry.runId;
  std::string const section = EntrySection(held.event, held.key);
  FirstFailure check;
  check(WriteEntry(section, entry, true, held.context));
  if (entry.record.state == RunState::kRunning) {
    check(profile_->PutString(EventSection(held.event), kRunningPrefix + held.key, held.key,
                              held.context));
  }
  if (options_.leases) {
    check(profile_->PutLong(section, kLease, static_cast<long>(Now() + kLeaseSeconds), 10,
                            held.context));
  }
  if (deferring_) {
    // Committed by CommitStarts, which keeps the lease from then on.
    if (check.status() != kProfileOk) return Commit(check.status());
    if (options_.leases) deferred_.push_back(claim.hold_);
    return kProfileOk;
  }
  unsigned long const status = Commit(check.status());
  if (status != kProfileOk) {
    // A commit that reported a failure may have landed all the same (its
    // answer lost with the server): what is stored decides, as for the
    // deferred starts. Found stored, Recorded keeps its lease.
    bool known = true;
    if (Recorded(claim, entry.runId, &known)) return kProfileOk;
    return known ? status : kProfileOutcomeUnknown;
  }
  if (options_.leases) {
    KeepLease(claim.hold_);
    StartRenewing();
  }
  return status;
}

unsigned long Journal::WriteEnd(Hold& hold) {
  std::string const section = EntrySection(hold.event, hold.key);
  unsigned long const status = UnderClaim(
      hold, [&](unsigned long context) KJOBS_REQUIRES(mutex_) {
        FirstFailure check;
        check(WriteEntry(section, hold.end, false, context));
        check(profile_->DeleteKey(EventSection(hold.event), kRunningPrefix + hold.key, context));
        return check.status();
      });
  if (status != kProfileOk) return status;
  hold.ending = false;
  hold.leased = false;
  return Trim(hold.event);
}

unsigned long Journal::RecordEnd(Claim& claim, RunEntry const& entry) {
  detail::RecursiveMutexLock hold(mutex_);
  Hold& held = *claim.hold_;
  held.end = entry;
  held.ending = true;
  unsigned long const status = WriteEnd(held);
  // Without a lease nothing keeps the run ours while the end waits: it is
  // given up, and the entry is found interrupted in its turn.
  if (status == kProfileOk || held.lost || !held.leased || !Passing(status)) held.ending = false;
  return status;
}

unsigned long Journal::RecordOnly(RunEntry const& entry) {
  detail::RecursiveMutexLock hold(mutex_);
  std::unique_ptr<Claim> claim;
  unsigned long const status = TakeClaim(entry.event, entry.record.key, &claim);
  if (status != kProfileOk) return status;
  unsigned long const context = claim->hold_->context;
  FirstFailure check;
  check(WriteEntry(EntrySection(entry.event, entry.record.key), entry, true, context));
  if (entry.record.state == RunState::kRunning) {
    check(profile_->PutString(EventSection(entry.event), kRunningPrefix + entry.record.key,
                              entry.record.key, context));
  }
  unsigned long const written = Commit(check.status());
  if (written != kProfileOk) return written;
  return Trim(entry.event);
}

void Journal::KeepClaimsAfter(UnixTime seconds) {
  if (!holds_.empty() && Monotonic() - renewed_ >= seconds) KeepClaims();
}

void Journal::KeepClaims() {
  detail::RecursiveMutexLock hold(mutex_);
  renewed_ = Monotonic();
  std::vector<std::shared_ptr<Hold>> const holds = holds_;
  for (std::shared_ptr<Hold> const& held : holds) {
    // use_count 2: holds_ and this copy alone, the Claim is gone.
    bool const orphan = held.use_count() <= 2;
    if (!held->lost && held->ending) {
      WriteEnd(*held);
    } else if (!held->lost && held->leased) {
      std::string const section = EntrySection(held->event, held->key);
      long const until = static_cast<long>(Now() + kLeaseSeconds);
      UnderClaim(*held, [&](unsigned long context) {
        return profile_->PutLong(section, kLease, until, 10, context);
      });
    }
    if (orphan && (held->lost || !held->ending)) Release(held);
  }
}

void Journal::StartRenewing() {
  if (!options_.renewInBackground || renewer_.joinable()) return;
  renewer_ = std::thread([this] {
    detail::RecursiveMutexLock hold(mutex_);
    while (!stopRenewing_) {
      renewWake_.wait_for(hold, std::chrono::seconds(kLeaseRenewSeconds));
      if (!stopRenewing_) KeepClaimsAfter(2 * kLeaseRenewSeconds);
    }
  });
}

unsigned long Journal::Trim(unsigned long event, std::size_t* removed) {
  std::vector<std::string> keys;
  FirstFailure check;
  check(Children(profile_, EventSection(event), context_, &keys));
  // The setting is read again once kRetentionFreshSeconds have passed (a
  // trim follows every entry written: on a server each read is a round
  // trip). One that cannot be read trims by the default, which keeps at
  // least as much as any setting but an age limit, and is read again at
  // the next trim.
  UnixTime const looked = Monotonic();
  if (!retentionRead_ || looked < retentionReadAt_ ||
      looked - retentionReadAt_ >= kRetentionFreshSeconds) {
    JournalRetention read;
    retentionRead_ = check(ReadJournalRetention(profile_, context_, &read)) == kProfileOk;
    retentionKeep_ = read.keep;
    retentionMaxAge_ = read.maxAge;
    retentionReadAt_ = looked;
  }
  JournalRetention retention;
  retention.keep = retentionKeep_;
  retention.maxAge = retentionMaxAge_;
  std::size_t const keptFirings = retention.keep;
  std::size_t const keptManual = std::min(retention.keep, kKeptManualRuns);
  std::optional<UnixTime> oldest;
  if (retention.maxAge) oldest = Now() - *retention.maxAge;
  // Older than the age limit: the instant the entry stands for, read from
  // its key (a key of another form has none and goes only by the count).
  auto aged = [&oldest](std::string const& key) {
    RunRecord record;
    return oldest && ParseEntryKey(key, &record) && record.scheduled < *oldest;
  };
  // What stays whatever its age: the entries still running (their agents
  // write them yet) and every attempt of the latest firing (the planner
  // counts what is owed from it). The rest, oldest first, goes beyond the
  // bound of its kind or past the age: firings and runs by hand are kept
  // apart, so that runs by hand never push a firing out. A firing's key
  // begins with its instant in UTC, four-digit years first, so the greatest
  // key is the latest.
  auto firingOf = [](std::string const& key) { return key.substr(0, key.find('#')); };
  std::size_t firings = 0;
  std::size_t manual = 0;
  bool anyAged = false;
  std::string latest;
  for (std::string const& key : keys) {
    if (IsManualKey(key)) {
      ++manual;
    } else {
      ++firings;
      if (IsFiringKey(firingOf(key))) latest = std::max(latest, firingOf(key));
    }
    anyAged = anyAged || aged(key);
  }
  if (firings <= keptFirings && manual <= keptManual && !anyAged) return check.status();
  for (std::string const& key : keys) {
    bool const isManual = IsManualKey(key);
    std::size_t& count = isManual ? manual : firings;
    if (count <= (isManual ? keptManual : keptFirings) && !aged(key)) continue;
    if (!isManual && firingOf(key) == latest) continue;
    std::string const section = EntrySection(event, key);
    QString state;
    profile_->GetString(section, kState, &state, context_);
    if (state.Str() == RunStateName(RunState::kRunning)) continue;
    if (check(profile_->DeleteSection(section, context_)) != kProfileOk) continue;
    --count;
    if (removed != nullptr) ++*removed;
  }
  return Commit(check.status());
}

unsigned long Journal::TrimAll(std::size_t* removed) {
  detail::RecursiveMutexLock hold(mutex_);
  if (removed != nullptr) *removed = 0;
  std::vector<unsigned long> numbers;
  unsigned long status = Events(&numbers);
  for (unsigned long const number : numbers) {
    unsigned long const trimmed = Trim(number, removed);
    if (status == kProfileOk) status = trimmed;
  }
  return status;
}

}  // namespace kjobs
