// The agent's journal: what ran, when, where and how it ended, kept in the
// profile below a section of kjobs' own, and the claims by which many agents
// on one profile run each firing once.
//
// Stored layout (TAB between the levels; numbers in decimal):
//   "kjobs" TAB "Journal" TAB n            "Identity", "Rule", "Since", and
//       "Running " key (its value the key) for each entry written running
//       and not yet ended or marked interrupted: a reader finds the running
//       entries without reading every entry's State
//   "kjobs" TAB "Journal" TAB n TAB key    one entry: "State", "Scheduled",
//       "Attempt", "Manual", "Catch Up", "Missed", "Run Id", "Machine",
//       "Started", "Ended", "Exit Status", "Signal", "Duration Ms", "Reason",
//       "Output", "Lease", and what the engine's result document said:
//       "Snapshot", "Files New", "Files Total", "Bytes New", "Bytes Total"
//       (each only when known)
//   "kjobs" TAB "Start Gate" TAB n         never written: its lock is the
//       event's start gate for runs by hand (LockStartGate)
// n is the event number, key the planner's EntryKey (or ManualEntryKey);
// instants are seconds since the epoch. An event keeps its last entries
// that stand for firings and, apart from them, its last runs by hand, as
// many as the profile's retention setting says (journal_retention.h; by
// default kKeptRuns and kKeptManualRuns), none older than its age limit
// where it sets one; the entry of its latest firing (the one what is owed
// is counted from) and the entries still running always stay. Every write
// of an entry trims its event so, by the setting as read at most
// kRetentionFreshSeconds before.
//
// Reading trusts nothing it finds: other machines write the same profile. An
// entry with a value that is not a number, an instant outside the zone
// layer's range or a state of no known name is left out of what Read gives
// and named in EventJournal::unreadable; its key stays taken (the firing is
// not run again for it), and the bound removes it in its turn. A "Since" of
// that kind is named too, and the journal is then read as kept for another
// rule (the planner starts it anew, owing nothing from before). Texts are cut
// to their kept sizes as they are read.
//
// A claim is the store's section lock of the entry's section, taken without
// waiting. An agent records an entry only while it holds that lock and only
// when the entry is not stored yet; a running entry stays locked until its
// end is recorded and committed, so an entry left "running" whose lock can be
// taken was left by an agent that died: Read marks it "interrupted".
//
// On a store whose locks can go while their holder lives (a PostgreSQL
// server that restarts drops them), the claim also keeps a lease (Options::
// leases): the entry's "Lease" is renewed every few seconds while the run
// lives, and an entry whose lock is free is taken for interrupted only once
// its lease stood still for kLeaseSeconds, as this journal saw it looking
// every few seconds (a gap in its looks, as while the server was away,
// starts the watch anew; a reader that marks nothing compares the lease with
// its clock instead). The run's writes
// go through the claim's own context, which the store refuses after the
// lock was lost; the claim is then taken again, and holds only while the
// entry is still running with the claim's run id: an entry another agent
// marked interrupted is never written again by its first agent.
//
// Calls are serialised inside; one Journal may serve several threads. Each
// write sequence ends with a commit (Flush) of the store, which commits
// whatever else was written through the store meanwhile.
#ifndef KJOBS_AGENT_JOURNAL_H_
#define KJOBS_AGENT_JOURNAL_H_

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/planner.h"
#include "outside/export.h"
#include "outside/profile_store.h"
#include "outside/thread_annotations.h"

class QSqliteProfile;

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
  // From the engines' result documents (summed over the sessions); -1 and
  // "" where none said.
  std::string snapshot;     // at most kSnapshotKept bytes
  long long filesNew = -1;
  long long filesTotal = -1;
  long long bytesNew = -1;
  long long bytesTotal = -1;
};

// A journal entry of an event left out because it cannot be read, named as
// the journal names it ("entry KEY: why").
struct LeftOut {
  unsigned long event = 0;
  std::string entry;
};

class KJOBS_EXPORT Journal {
 public:
  static constexpr std::size_t kKeptRuns = 100;
  static constexpr std::size_t kKeptManualRuns = 20;
  static constexpr std::size_t kOutputKept = 4096;
  // Run Id and Machine are kept to this many bytes when read, Reason,
  // Identity and Rule to kOutputKept.
  static constexpr std::size_t kNameKept = 256;
  // How long a lease lasts unrenewed, and how often a live claim renews it.
  static constexpr UnixTime kLeaseSeconds = 30;
  static constexpr UnixTime kLeaseRenewSeconds = 5;
  // Snapshot is kept to this many bytes, written and read.
  static constexpr std::size_t kSnapshotKept = 1024;
  // How long a trim goes by the retention setting it read before it reads
  // it again (a change made elsewhere reaches this journal that late).
  static constexpr UnixTime kRetentionFreshSeconds = 5;

  struct Options {
    // Without it the journal writes nothing when it reads: an entry whose
    // agent died is then only reported interrupted.
    bool markInterrupted = true;
    // Claims keep leases (see the top of this file), renewed by the
    // journal's own calls (an agent reads the journal of a live run every
    // few seconds) and, should those stop, by a thread of its own.
    bool leases = false;
    bool renewInBackground = true;
    // The wall clock (lease values) and a monotonic one (how long a lease
    // stood still), in seconds; the system's when empty.
    std::function<UnixTime()> clock;
    std::function<UnixTime()> monotonic;
  };

  // profile is borrowed and must outlive the journal. The first form keeps
  // leases on a PostgreSQL store (a QPgProfile) and on no other.
  explicit Journal(QProfile* profile, bool markInterrupted = true);
  Journal(QProfile* profile, Options options);
  ~Journal();
  Journal(Journal const&) = delete;
  Journal& operator=(Journal const&) = delete;

  // "kjobs" TAB "Journal", and the sections of an event and of an entry.
  static std::string RootSection();
  static std::string EventSection(unsigned long event);
  static std::string EntrySection(unsigned long event, std::string const& key);
  // The section whose lock is the event's start gate (never written).
  static std::string StartGateSection(unsigned long event);

  // The event numbers the journal holds, in creation order.
  unsigned long Events(std::vector<unsigned long>* numbers);
  // The journal of event; with entries (may be null) every readable entry in
  // full, in the order recorded. A "running" entry whose claim is free (and
  // whose lease, if any, ran out) is marked "interrupted" (and committed)
  // first. A missing event is known == false. Entries that cannot be read
  // are left out and named in journal->unreadable; they fail nothing.
  // Without entries only what the planner needs is read: of each entry its
  // State, what it stands for (firing, attempt, by hand) read from its key,
  // which the journal writes from them (an entry of a key of another form
  // is read in full); only a State that cannot be read leaves one out.
  unsigned long Read(unsigned long event, EventJournal* journal, std::vector<RunEntry>* entries);
  // What the planner needs, reading no more than that where the store
  // lists names alone (an SQLite file): the journal as Read gives it
  // without entries, except that runs holds only the entries whose State
  // can still change a plan: every attempt of the latest firing that has a
  // readable entry (what is owed is counted from it, and every firing up to
  // it is taken), every entry marked running in the event's section (see
  // the layout above; probed as Read probes it) and every entry of a key of
  // another form; in no particular order. Of the other entries nothing is
  // read; one of them left running by an agent that died is marked
  // interrupted by the next Read. Other stores give what Read gives.
  unsigned long ReadForPlan(unsigned long event, EventJournal* journal);
  // Read without entries, and in briefs each entry as read so: its event,
  // record, started and ended (each checked as Read checks them), nothing
  // else; in the order recorded.
  unsigned long ReadBrief(unsigned long event, EventJournal* journal,
                          std::vector<RunEntry>* briefs);
  // The entries named by which (event, key), in full and in that order, as
  // Read reads them but without probing running ones (their State as
  // stored), as of one commit of the store where its read units allow (an
  // SQLite file: all of them; a server: each event's). Entries gone since
  // are left out; ones that cannot be read are named in unreadable.
  unsigned long ReadEntries(std::vector<std::pair<unsigned long, std::string>> const& which,
                            std::vector<RunEntry>* entries, std::vector<LeftOut>* unreadable);
  // Starts the event's journal anew: identity, rule and since written, and
  // with dropRuns every entry removed. Committed unless commit is false (a
  // caller that renews many events commits them once, with Commit).
  unsigned long Renew(unsigned long event, std::string const& identity, std::string const& rule,
                      UnixTime since, bool dropRuns, bool commit = true);
  // Commits what was written and not committed yet.
  unsigned long Commit();
  // Writes of another part of kjobs that records beside the journal (the
  // deliveries of notices), made between the journal's own write sequences
  // and committed with their first failure rolled back: write gets the
  // store and the journal's context, and gives the first failure.
  unsigned long WriteBeside(std::function<unsigned long(QProfile*, unsigned long)> const& write);
  // Removes the event's journal (the event left the schedule). Entries that
  // are still running are kept with their fingerprints. Committed.
  unsigned long Forget(unsigned long event);
  // Trims every event's entries to the retention setting now (each write
  // trims only its own event), committed; *removed (may be null) counts the
  // entries removed.
  unsigned long TrimAll(std::size_t* removed);

  // What a claim holds: kept by the journal beyond the Claim while the end
  // of its run waits to be recorded (see RecordEnd).
  struct Hold {
    unsigned long event = 0;
    std::string key;
    unsigned long context = 0;  // the lock's, and that of every write of the run
    std::string runId;          // the fencing token: the run that RecordStart wrote
    bool locked = true;         // its lock is taken (false while taken again after a loss)
    bool lost = false;          // another agent took the entry over
    bool leased = false;        // its lease is renewed
    bool ending = false;        // end holds an end not recorded yet
    RunEntry end;
  };

  // The claim of one entry, released when destroyed (unless the end of its
  // run waits to be recorded: the journal then keeps it until it is).
  class KJOBS_EXPORT Claim {
   public:
    ~Claim();
    Claim(Claim const&) = delete;
    Claim& operator=(Claim const&) = delete;
    unsigned long event() const { return hold_->event; }
    std::string const& key() const { return hold_->key; }
    // Whether another agent took the entry over (it found the lease run
    // out): nothing more is written under this claim.
    bool lost() const;

   private:
    friend class Journal;
    Claim(Journal* journal, std::shared_ptr<Hold> hold);
    Journal* journal_;
    std::shared_ptr<Hold> hold_;  // guarded by journal_->mutex_
  };

  // Claims the entry key of event. kProfileLocked when another agent holds
  // it, kProfileExists when the entry is stored already (that firing is
  // done or being done); *claim is then null.
  unsigned long TakeClaim(unsigned long event, std::string const& key,
                          std::unique_ptr<Claim>* claim);
  // The event's start gate, held by a run by hand from before it looks for
  // live runs until its start is recorded and committed: the live-run check
  // and the claim of a run by hand then lie under one lock, so that two of
  // them, on machines that share the profile, never both find the event
  // idle (their entry keys differ, so their claims do not exclude each
  // other). *gate is what UnlockStartGate takes; kProfileLocked while
  // another holds the gate.
  unsigned long LockStartGate(unsigned long event, unsigned long* gate);
  void UnlockStartGate(unsigned long event, unsigned long gate);
  // Writes entry (state running) under the claim and commits, before the
  // run starts. A failure means the run must not start. A failure is looked
  // at afterwards: found stored (the commit landed, or an earlier one that
  // reported a failure did), the start is kProfileOk; kProfileOutcomeUnknown
  // when the store cannot be read to tell (the claim is still held: look
  // again with Recorded).
  unsigned long RecordStart(Claim& claim, RunEntry const& entry);
  // Writes the end of the run (state, ended, exit status, signal, duration,
  // reason, output), commits, then trims the event's entries to the bound.
  // The claim is released by its destruction. kProfileLocked when the claim
  // was lost to another agent (nothing is written then). With leases, an end
  // that could not be written for a passing fault (the server away) is
  // written again with each renewal, the lease kept meanwhile, until it
  // lands or the claim is lost; the status says the first attempt's fault.
  unsigned long RecordEnd(Claim& claim, RunEntry const& entry);
  // From DeferStarts on, RecordStart writes and does not commit; CommitStarts
  // commits all of them at once (with whatever else was written) and ends
  // the deferral: the starts of the firings of one instant cost one commit.
  // A run may start only once CommitStarts succeeded; when it failed (or a
  // commit made meanwhile did), nothing of them is kept and each is to be
  // recorded again on its own (RecordStart), its claim still held. With
  // leases, a deferred start's lease is written with it and renewed from
  // the commit on. True: every store defers.
  bool DeferStarts();
  unsigned long CommitStarts();
  // Whether the claim's entry is stored with runId (its start committed,
  // whatever the commit said); with leases, its lease is kept from then on.
  // *known (may be null) says whether the store could be read to tell.
  bool Recorded(Claim& claim, std::string const& runId, bool* known = nullptr);
  // An entry that never runs (skipped, missed): claimed, written whole and
  // committed at once. kProfileLocked or kProfileExists as TakeClaim.
  unsigned long RecordOnly(RunEntry const& entry);

  // Renews the lease of every live claim now and writes the ends waiting to
  // be recorded; takes a claim whose lock went with a server again.
  // Failures wait for the next round. Read does it when kLeaseRenewSeconds
  // have passed since, the background thread when twice as many have (so
  // that in an agent it seldom writes beside the agent's own reads).
  void KeepClaims();

 private:
  struct Observed {
    long lease = 0;
    UnixTime since = 0;  // monotonic: when this lease value was first seen
    UnixTime seen = 0;   // monotonic: when it was seen last
  };

  enum class ScanMode {
    kFull,     // every value of each entry
    kState,    // its State; the rest from its key
    kMoments,  // as kState, and its Started and Ended
    kPlan,     // as kState, but only the entries ReadForPlan names
  };
  // Read and ReadBrief: the journal with each entry read as mode says.
  unsigned long Scan(unsigned long event, EventJournal* journal, ScanMode mode,
                     std::vector<RunEntry>* entries) KJOBS_REQUIRES(mutex_);
  struct Found {
    RunEntry entry;
    std::string why;
  };
  // ReadForPlan's choice of entries of an SQLite file, given the entries'
  // folded names: each read (State alone) into keys and found. The first
  // failure of the reads.
  unsigned long PickForPlan(unsigned long event, QSqliteProfile* file,
                   std::vector<std::string> const& folded, std::vector<std::string>* keys,
                   std::vector<Found>* found) KJOBS_REQUIRES(mutex_);
  // An entry as a brief scan reads it; in full when its key is of no form
  // the journal writes.
  unsigned long ReadBriefEntry(unsigned long event, std::string const& key, bool moments,
                               RunEntry* entry, std::string* why) KJOBS_REQUIRES(mutex_);
  unsigned long WriteEntry(std::string const& section, RunEntry const& entry, bool whole,
                           unsigned long context) KJOBS_REQUIRES(mutex_);
  // The entry, or *why (not empty) when it cannot be read.
  unsigned long ReadEntry(unsigned long event, std::string const& key, RunEntry* entry,
                          std::string* why) KJOBS_REQUIRES(mutex_);
  // Whether a running entry whose lock is free still has a live lease.
  bool LeaseLives(std::string const& section, unsigned long context) KJOBS_REQUIRES(mutex_);
  // A sequence of writes under hold (write(context) gives its first
  // failure), committed; when the store refused them for a lost lock, the
  // claim is taken again and the writes made once more.
  unsigned long UnderClaim(Hold& hold, std::function<unsigned long(unsigned long)> const& write)
      KJOBS_REQUIRES(mutex_);
  unsigned long Reclaim(Hold& hold) KJOBS_REQUIRES(mutex_);
  // Writes hold's waiting end; trims after it.
  unsigned long WriteEnd(Hold& hold) KJOBS_REQUIRES(mutex_);
  // Lets go of hold: its lock released, the journal's record of it dropped.
  void Release(std::shared_ptr<Hold> const& hold) KJOBS_REQUIRES(mutex_);
  unsigned long Trim(unsigned long event, std::size_t* removed = nullptr) KJOBS_REQUIRES(mutex_);
  unsigned long Commit(unsigned long status) KJOBS_REQUIRES(mutex_);
  void StartRenewing();
  // Renews held's lease from now on (the claim's start committed).
  void KeepLease(std::shared_ptr<Hold> const& held) KJOBS_REQUIRES(mutex_);
  // KeepClaims, when the last was at least seconds ago.
  void KeepClaimsAfter(UnixTime seconds) KJOBS_REQUIRES(mutex_);
  UnixTime Now() const;
  UnixTime Monotonic() const;

  QProfile* profile_;  // borrowed
  Options options_;
  unsigned long context_ = 0;
  detail::RecursiveMutex mutex_;  // held by every call; it may call another
  // Leased claims, and ends waiting.
  std::vector<std::shared_ptr<Hold>> holds_ KJOBS_GUARDED_BY(mutex_);
  // Entry section -> its lease as seen.
  std::map<std::string, Observed> observed_ KJOBS_GUARDED_BY(mutex_);
  std::thread renewer_;
  std::condition_variable_any renewWake_;
  bool stopRenewing_ KJOBS_GUARDED_BY(mutex_) = false;
  UnixTime renewed_ KJOBS_GUARDED_BY(mutex_) = 0;  // monotonic: the last KeepClaims
  // The retention setting (journal_retention.h) as last read, and when
  // (monotonic).
  std::size_t retentionKeep_ KJOBS_GUARDED_BY(mutex_) = kKeptRuns;
  std::optional<UnixTime> retentionMaxAge_ KJOBS_GUARDED_BY(mutex_);
  bool retentionRead_ KJOBS_GUARDED_BY(mutex_) = false;
  UnixTime retentionReadAt_ KJOBS_GUARDED_BY(mutex_) = 0;
  bool deferring_ KJOBS_GUARDED_BY(mutex_) = false;
  // A write or commit failed since DeferStarts: the deferred starts are lost.
  bool deferredLost_ KJOBS_GUARDED_BY(mutex_) = false;
  std::vector<std::shared_ptr<Hold>> deferred_ KJOBS_GUARDED_BY(mutex_);  // leased, to renew
};

}  // namespace kjobs

#endif  // KJOBS_AGENT_JOURNAL_H_
