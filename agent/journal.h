// The agent's journal: what ran, when, where and how it ended, kept in the
// profile below a section of kjobs' own, and the claims by which many agents
// on one profile run each firing once.
//
// Stored layout (TAB between the levels; numbers in decimal):
//   "kjobs" TAB "Journal" TAB n            "Identity", "Rule", "Since"
//   "kjobs" TAB "Journal" TAB n TAB key    one entry: "State", "Scheduled",
//       "Attempt", "Manual", "Catch Up", "Missed", "Run Id", "Machine",
//       "Started", "Ended", "Exit Status", "Signal", "Duration Ms", "Reason",
//       "Output"
// n is the event number, key the planner's EntryKey (or ManualEntryKey);
// instants are seconds since the epoch. An event keeps its last kKeptRuns
// entries; older ones go as new ones come.
//
// A claim is the store's section lock of the entry's section, taken without
// waiting. An agent records an entry only while it holds that lock and only
// when the entry is not stored yet; a running entry stays locked until its
// end is recorded and committed, so an entry left "running" whose lock can be
// taken was left by an agent that died: Read marks it "interrupted".
//
// Calls are serialised inside; one Journal may serve several threads. Each
// write sequence ends with a commit (Flush) of the store, which commits
// whatever else was written through the store meanwhile.
#ifndef KJOBS_AGENT_JOURNAL_H_
#define KJOBS_AGENT_JOURNAL_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/planner.h"
#include "outside/export.h"
#include "outside/profile_store.h"

namespace kjobs {

// One journal entry in full.
struct KJOBS_EXPORT RunEntry {
  unsigned long event = 0;
  RunRecord record;
  bool catchUp = false;
  long missed = 0;          // firings it stands for that were not run on time
  std::string runId;
  std::string machine;
  UnixTime started = 0;      // 0 while not started (skipped, missed)
  UnixTime ended = 0;        // 0 while running
  int exitStatus = -1;      // of the command that ended the run; -1 none
  int signal = 0;           // the signal that ended it; 0 none
  long durationMs = 0;
  std::string reason;       // why it failed or was not started
  std::string output;       // the last kOutputKept bytes of its output
};

class KJOBS_EXPORT Journal {
 public:
  static constexpr std::size_t kKeptRuns = 100;
  static constexpr std::size_t kOutputKept = 4096;

  // profile is borrowed and must outlive the journal. A journal that does
  // not markInterrupted writes nothing when it reads: an entry whose agent
  // died is then only reported interrupted.
  explicit Journal(QProfile* profile, bool markInterrupted = true);
  ~Journal();
  Journal(Journal const&) = delete;
  Journal& operator=(Journal const&) = delete;

  // "kjobs" TAB "Journal", and the sections of an event and of an entry.
  static std::string RootSection();
  static std::string EventSection(unsigned long event);
  static std::string EntrySection(unsigned long event, std::string const& key);

  // The event numbers the journal holds, in creation order.
  unsigned long Events(std::vector<unsigned long>* numbers);
  // The journal of event; with entries (may be null) every entry in full, in
  // the order recorded. A "running" entry whose claim is free is marked
  // "interrupted" (and committed) first. A missing event is known == false.
  unsigned long Read(unsigned long event, EventJournal* journal, std::vector<RunEntry>* entries);
  // Starts the event's journal anew: identity, rule and since written, and
  // with dropRuns every entry removed. Committed unless commit is false (a
  // caller that renews many events commits them once, with Commit).
  unsigned long Renew(unsigned long event, std::string const& identity, std::string const& rule,
                      UnixTime since, bool dropRuns, bool commit = true);
  // Commits what was written and not committed yet.
  unsigned long Commit();
  // Removes the event's journal (the event left the schedule). Entries that
  // are still running are kept with their fingerprints. Committed.
  unsigned long Forget(unsigned long event);

  // The claim of one entry, released when destroyed.
  class KJOBS_EXPORT Claim {
   public:
    ~Claim();
    Claim(Claim const&) = delete;
    Claim& operator=(Claim const&) = delete;
    unsigned long event() const { return event_; }
    std::string const& key() const { return key_; }

   private:
    friend class Journal;
    Claim(Journal* journal, unsigned long event, std::string key, unsigned long context);
    Journal* journal_;
    unsigned long event_;
    std::string key_;
    unsigned long context_;
  };

  // Claims the entry key of event. kProfileLocked when another agent holds
  // it, kProfileExists when the entry is stored already (that firing is
  // done or being done); *claim is then null.
  unsigned long TakeClaim(unsigned long event, std::string const& key,
                          std::unique_ptr<Claim>* claim);
  // Writes entry (state running) under the claim and commits, before the
  // run starts. A failure means the run must not start.
  unsigned long RecordStart(Claim const& claim, RunEntry const& entry);
  // Writes the end of the run (state, ended, exit status, signal, duration,
  // reason, output), commits, then drops the oldest entries beyond kKeptRuns.
  // The claim is released by its destruction.
  unsigned long RecordEnd(Claim const& claim, RunEntry const& entry);
  // An entry that never runs (skipped, missed): claimed, written whole and
  // committed at once. kProfileLocked or kProfileExists as TakeClaim.
  unsigned long RecordOnly(RunEntry const& entry);

 private:
  unsigned long WriteEntry(std::string const& section, RunEntry const& entry, bool whole);
  unsigned long ReadEntry(unsigned long event, std::string const& key, RunEntry* entry);
  unsigned long Trim(unsigned long event);
  unsigned long Commit(unsigned long status);

  QProfile* profile_;  // borrowed
  bool markInterrupted_;
  unsigned long context_ = 0;
  std::recursive_mutex mutex_;
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_JOURNAL_H_
