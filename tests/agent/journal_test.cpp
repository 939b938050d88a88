// The journal in a profile store: entries recorded before and after a run
// (with what its engine reported), claims that two agents cannot both hold,
// entries their agent left running found interrupted, the bounds per event,
// a journal started anew, values written by other machines that cannot be
// read, and the leases that keep a run whose locks went with a restarted
// server from being run twice.
#include "agent/journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>

#include "stores/forwarding_profile.h"
#include "stores/memory_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/stores/sqlite_test_support.h"

namespace {

using kjobs::Journal;
using kjobs::EventJournal;
using kjobs::RunEntry;
using kjobs::RunState;

// Checks the run journal through its public calls, on memory and SQLite stores and on wrappers
// that inject a race or a lost server. Most tests follow one path: TakeClaim, RecordStart or
// RecordOnly, perhaps some damage to what was stored, then Read, often through a second Journal
// that plays another agent. The entry made here is the common starting point, with key, run id and
// start time all derived from the scheduled instant, so that a test can name the same entry again
// by that instant. The lease tests share a hand-moved clock and call KeepClaims themselves, so the
// order of clock steps, restarts and reads decides what they prove.
RunEntry Entry(unsigned long event, kjobs::UnixTime scheduled, RunState state) {
  RunEntry entry;
  entry.event = event;
  entry.record.key = kjobs::EntryKey(scheduled, 1);
  entry.record.scheduled = scheduled;
  entry.record.state = state;
  entry.runId = "run" + std::to_string(scheduled);
  entry.machine = "host1";
  entry.started = scheduled + 1;
  return entry;
}

TEST(JournalTest, ARunIsRecordedBeforeItStartsAndCompletedAtItsEnd) {
  QMemoryProfile store;
  Journal journal(&store);
  ASSERT_EQ(journal.Renew(7, "id", "rule", 1000, false), kProfileOk);
  RunEntry entry = Entry(7, 2000, RunState::kRunning);
  entry.catchUp = true;
  entry.missed = 3;
  std::unique_ptr<Journal::Claim> claim;
  ASSERT_EQ(journal.TakeClaim(7, entry.record.key, &claim), kProfileOk);
  ASSERT_EQ(journal.RecordStart(*claim, entry), kProfileOk);

  kjobs::EventJournal read;
  std::vector<RunEntry> entries;
  ASSERT_EQ(journal.Read(7, &read, &entries), kProfileOk);
  EXPECT_TRUE(read.known);
  EXPECT_EQ(read.identity, "id");
  EXPECT_EQ(read.rule, "rule");
  EXPECT_EQ(read.since, 1000);
  ASSERT_EQ(entries.size(), 1u);
  // The reader is the journal that holds the claim, so its own lock must not make the run look
  // abandoned.
  EXPECT_EQ(entries[0].record.state, RunState::kRunning) << "its claim is held: still live";

  entry.record.state = RunState::kFailed;
  entry.ended = 2010;
  entry.exitStatus = 2;
  entry.durationMs = 9000;
  // 5004 bytes, more than is kept. The checks below want exactly kOutputKept bytes ending in
  // "tail", so the cut must come off the front.
  entry.output = std::string(5000, 'x') + "tail";
  entry.snapshot = "4f1c2a9e";
  entry.filesTotal = 42;
  entry.bytesNew = 1LL << 33;  // beyond 32 bits
  ASSERT_EQ(journal.RecordEnd(*claim, entry), kProfileOk);
  // Reads the ended entry with no claim held: a finished state has to stand without a lock behind
  // it.
  claim.reset();
  entries.clear();
  ASSERT_EQ(journal.Read(7, &read, &entries), kProfileOk);
  ASSERT_EQ(entries.size(), 1u);
  RunEntry const& back = entries[0];
  EXPECT_EQ(back.record.state, RunState::kFailed);
  EXPECT_EQ(back.record.scheduled, 2000);
  EXPECT_TRUE(back.catchUp);
  EXPECT_EQ(back.missed, 3);
  EXPECT_EQ(back.runId, "run2000");
  EXPECT_EQ(back.machine, "host1");
  EXPECT_EQ(back.started, 2001);
  EXPECT_EQ(back.ended, 2010);
  EXPECT_EQ(back.exitStatus, 2);
  EXPECT_EQ(back.durationMs, 9000);
  EXPECT_EQ(back.output.size(), Journal::kOutputKept);
  EXPECT_EQ(back.output.substr(back.output.size() - 4), "tail");
  EXPECT_EQ(back.snapshot, "4f1c2a9e");
  EXPECT_EQ(back.filesTotal, 42);
  EXPECT_EQ(back.bytesNew, 1LL << 33);
  // These two were left unset on purpose. They must come back as -1 rather than 0, which would
  // read as a run that stored nothing new.
  EXPECT_EQ(back.filesNew, -1) << "not reported: not known";
  EXPECT_EQ(back.bytesTotal, -1);
}

TEST(JournalTest, AFiringIsClaimedByOneAgentAndNeverRecordedTwice) {
  QMemoryProfile store;
  Journal first(&store);
  Journal second(&store);  // another agent on the same profile
  std::string const key = kjobs::EntryKey(5000, 1);
  std::unique_ptr<Journal::Claim> mine;
  ASSERT_EQ(first.TakeClaim(1, key, &mine), kProfileOk);
  std::unique_ptr<Journal::Claim> theirs;
  // Two refusals are told apart here: kProfileLocked while another agent holds the claim, and
  // kProfileExists further down, once the claim is free but the firing has an entry.
  EXPECT_EQ(second.TakeClaim(1, key, &theirs), kProfileLocked);
  EXPECT_EQ(theirs, nullptr);
  ASSERT_EQ(first.RecordStart(*mine, Entry(1, 5000, RunState::kRunning)), kProfileOk);
  mine.reset();  // released: the entry is stored, so the firing stays taken
  EXPECT_EQ(second.TakeClaim(1, key, &theirs), kProfileExists);
  // RecordOnly takes no claim from the caller, yet it must refuse a firing that has an entry, or a
  // skip could overwrite a real run.
  EXPECT_EQ(second.RecordOnly(Entry(1, 5000, RunState::kSkipped)), kProfileExists);
  EXPECT_EQ(second.RecordOnly(Entry(1, 6000, RunState::kSkipped)), kProfileOk);
}

TEST(JournalTest, AnEntryWhoseAgentDiedIsReadInterruptedAcrossProcesses) {
  ScratchDir dir;
  std::string const path = dir.File("profile.db");
  OpenStore(path).reset();  // the file exists before the child opens it
  // The child records a run, says so, and dies at the test's word holding
  // its claim.
  Child child = Spawn([&path](int in, int out) {
    // The child opens its own connection, so its lock belongs to its process and goes when that
    // dies. Each failing step returns a code of its own, which tells them apart.
    std::unique_ptr<QSqliteProfile> store = QSqliteProfile::Open(path, QSqliteOptions(), nullptr);
    if (store == nullptr) return 1;
    Journal journal(store.get());
    std::unique_ptr<Journal::Claim> claim;
    if (journal.TakeClaim(3, kjobs::EntryKey(100, 1), &claim) != kProfileOk) return 2;
    if (journal.RecordStart(*claim, Entry(3, 100, RunState::kRunning)) != kProfileOk) return 3;
    char byte = 'r';
    // The byte sent tells the test that the entry is stored. The read then blocks, keeping the
    // claim held until the test has seen the run as alive.
    if (write(out, &byte, 1) != 1 || read(in, &byte, 1) != 1) return 4;
    // Leaves without running destructors, so the claim is not let go in an orderly way and the
    // entry stays running in the file.
    _exit(0);
  });
  char byte = 0;
  // Waits for the child's word; reading earlier could find no entry at all.
  ASSERT_EQ(read(child.fromChild, &byte, 1), 1);
  std::unique_ptr<QSqliteProfile> store = OpenStore(path);
  Journal journal(store.get());
  kjobs::EventJournal read;
  ASSERT_EQ(journal.Read(3, &read, nullptr), kProfileOk);
  ASSERT_EQ(read.runs.size(), 1u);
  EXPECT_EQ(read.runs[0].state, RunState::kRunning) << "its agent is alive";
  // A reader that may not lock (status, history) tells the two apart too.
  QSqliteOptions reading;
  reading.readOnly = 1;
  std::unique_ptr<QSqliteProfile> readOnly = QSqliteProfile::Open(path, reading, nullptr);
  ASSERT_NE(readOnly, nullptr);
  Journal status(readOnly.get(), false);
  ASSERT_EQ(status.Read(3, &read, nullptr), kProfileOk);
  EXPECT_EQ(read.runs[0].state, RunState::kRunning) << "read only: its agent is alive";
  ASSERT_EQ(write(child.toChild, &byte, 1), 1);
  // The child must be gone before the next read, since its lock lasts as long as its process.
  ASSERT_EQ(Reap(child), 0);

  // The read-only journal has to look first. Once the writable one has read, the interrupted state
  // may come from the store, and this check would no longer show that a reader without locks finds
  // it by itself.
  ASSERT_EQ(status.Read(3, &read, nullptr), kProfileOk);
  EXPECT_EQ(read.runs[0].state, RunState::kInterrupted) << "read only: its agent died";
  ASSERT_EQ(journal.Read(3, &read, nullptr), kProfileOk);
  ASSERT_EQ(read.runs.size(), 1u);
  EXPECT_EQ(read.runs[0].state, RunState::kInterrupted);
  // A fresh connection and journal, so that nothing remembered by the earlier reader can supply
  // the answer.
  std::unique_ptr<QSqliteProfile> again = OpenStore(path);
  Journal later(again.get());
  ASSERT_EQ(later.Read(3, &read, nullptr), kProfileOk);
  EXPECT_EQ(read.runs[0].state, RunState::kInterrupted) << "and stored so";
}

// A store on which another agent ends its run, records the end and lets go
// of its claim just before the reader tries that claim.
class EndsJustBeforeTheProbe : public kjobs::ForwardingProfile {
 public:
  using ForwardingProfile::ForwardingProfile;
  // Called when the reader probes the claim of an entry it has just read as running. The first
  // call ends that run under the reader's feet, then passes the probe on, which now finds the lock
  // free.
  unsigned long LockSection(QString const& section, unsigned long context) override {
    if (ending != nullptr) {
      // Taking the claim over and clearing ending makes this happen once; later locks just pass
      // through. The local claim is destroyed at the end of this block, so the lock is free before
      // the reader's own attempt below.
      std::unique_ptr<Journal::Claim> claim = std::move(*ending);
      ending = nullptr;
      RunEntry entry = Entry(4, 100, RunState::kSucceeded);
      entry.ended = 160;
      other->RecordEnd(*claim, entry);
    }
    return ForwardingProfile::LockSection(section, context);
  }
  // The journal that made the claim. It writes to the store beneath this wrapper, so its calls do
  // not come back through LockSection. Must be set whenever ending is.
  Journal* other = nullptr;
  // Points at the test's claim and is not owned; null means that there is nothing left to end.
  std::unique_ptr<Journal::Claim>* ending = nullptr;
};

// A free lock is no proof that the agent died. Between reading "running" and getting the lock the
// run may have ended properly, so the reader must take the state as it stands after the lock.
TEST(JournalTest, ARunThatEndsWhileItIsReadIsNotTakenForInterrupted) {
  QMemoryProfile store;
  Journal agent(&store);
  std::unique_ptr<Journal::Claim> claim;
  ASSERT_EQ(agent.TakeClaim(4, kjobs::EntryKey(100, 1), &claim), kProfileOk);
  ASSERT_EQ(agent.RecordStart(*claim, Entry(4, 100, RunState::kRunning)), kProfileOk);
  EndsJustBeforeTheProbe racing(&store);
  racing.other = &agent;
  racing.ending = &claim;
  Journal reader(&racing);
  kjobs::EventJournal read;
  std::vector<RunEntry> entries;
  ASSERT_EQ(reader.Read(4, &read, &entries), kProfileOk);
  ASSERT_EQ(read.runs.size(), 1u);
  EXPECT_EQ(read.runs[0].state, RunState::kSucceeded);
  EXPECT_EQ(entries[0].ended, 160);
  // The hook is spent by now, so this read shows what was left in the store.
  ASSERT_EQ(reader.Read(4, &read, nullptr), kProfileOk);
  EXPECT_EQ(read.runs[0].state, RunState::kSucceeded) << "and not stored interrupted";
}

TEST(JournalTest, AnEventKeepsItsLastHundredEntriesAndARenewCanDropThem) {
  QMemoryProfile store;
  Journal journal(&store);
  // Instants 60 to 7800 in steps of 60. The last hundred are numbers 31 to 130, hence the front
  // and back expected below.
  for (kjobs::UnixTime at = 1; at <= 130; ++at) {
    ASSERT_EQ(journal.RecordOnly(Entry(2, at * 60, RunState::kMissed)), kProfileOk);
  }
  // An entry of another event, which gives Forget something to remove further down.
  ASSERT_EQ(journal.RecordOnly(Entry(9, 60, RunState::kMissed)), kProfileOk);
  kjobs::EventJournal read;
  ASSERT_EQ(journal.Read(2, &read, nullptr), kProfileOk);
  ASSERT_EQ(read.runs.size(), Journal::kKeptRuns);
  EXPECT_EQ(read.runs.front().scheduled, 31 * 60);
  EXPECT_EQ(read.runs.back().scheduled, 130 * 60);

  // The last argument drops the event's entries, while the event itself stays known under its new
  // identity.
  ASSERT_EQ(journal.Renew(2, "other sessions", "rule", 99, true), kProfileOk);
  ASSERT_EQ(journal.Read(2, &read, nullptr), kProfileOk);
  EXPECT_TRUE(read.runs.empty());
  EXPECT_EQ(read.identity, "other sessions");
  ASSERT_EQ(journal.Forget(9), kProfileOk);
  std::vector<unsigned long> numbers;
  ASSERT_EQ(journal.Events(&numbers), kProfileOk);
  // Event 2 is still listed although its entries are gone; event 9 was forgotten altogether.
  EXPECT_EQ(numbers, std::vector<unsigned long>{2});
}

// Writes value as key of the entry of event at scheduled, as another
// machine might.
void Overwrite(QProfile* store, unsigned long event, kjobs::UnixTime scheduled,
               std::string const& key, std::string const& value) {
  // Writes past the journal, under the store's own context and without a claim. The ASSERTs need a
  // void function, and a failing one leaves this helper but not the test that called it.
  unsigned long context = 0;
  store->GetContext(&context);
  ASSERT_EQ(store->PutString(Journal::EntrySection(event, kjobs::EntryKey(scheduled, 1)), key,
                             value, context),
            kProfileOk);
  ASSERT_EQ(store->Flush(), kProfileOk);
}

TEST(JournalTest, AnEntryThatCannotBeReadIsLeftOutNamedAndKeepsItsFiringTaken) {
  struct Case {
    char const* key;
    char const* value;
  } const cases[] = {
      {"Scheduled", "abc"},
      {"Scheduled", ""},
      {"Scheduled", "12345678901234567890"},
      {"Scheduled", "9223372036854775807"},
      {"Started", "-9223372036854775808"},
      {"Ended", "9223372036854775807"},
      {"Attempt", "0"},
      {"Exit Status", "x1"},
      {"State", "exploded"},
  };
  // The values fail in different ways: some are no number, 12345678901234567890 does not fit 64
  // bits, and others such as the two 64-bit extremes or attempt 0 parse but are out of range.
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
    QMemoryProfile store;
    Journal journal(&store);
    ASSERT_EQ(journal.Renew(1, "id", "rule", 1000, false), kProfileOk);
    ASSERT_EQ(journal.RecordOnly(Entry(1, 2000, RunState::kSucceeded)), kProfileOk);
    ASSERT_EQ(journal.RecordOnly(Entry(1, 3000, RunState::kSucceeded)), kProfileOk);
    // Damages one entry of two, so the checks can tell a skipped entry from a read that gave up.
    Overwrite(&store, 1, 3000, c.key, c.value);

    EventJournal read;
    std::vector<RunEntry> entries;
    ASSERT_EQ(journal.Read(1, &read, &entries), kProfileOk);
    ASSERT_EQ(read.runs.size(), 1u);
    EXPECT_EQ(read.runs[0].scheduled, 2000);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(read.unreadable.size(), 1u);
    // The message must name both the entry and the value at fault, or nobody could find what to
    // mend.
    EXPECT_NE(read.unreadable[0].find(kjobs::EntryKey(3000, 1)), std::string::npos)
        << read.unreadable[0];
    EXPECT_NE(read.unreadable[0].find(c.key), std::string::npos) << read.unreadable[0];
    EXPECT_EQ(read.rule, "rule");
    // The entry is left out of the read but still occupies its key. If it counted as absent, an
    // agent could run the same firing a second time.
    EXPECT_EQ(journal.RecordOnly(Entry(1, 3000, RunState::kSkipped)), kProfileExists)
        << "the firing stays taken";
  }
}

// The planner's read takes what an entry stands for from its key, which
// the journal writes from it; a key of any other form is read in full. Each
// way it gives what reading every value gives.
TEST(JournalTest, ThePlannersReadGivesWhatTheFullReadGivesWhateverTheKey) {
  kjobs::UnixTime const at = 1774746000;  // 2026-03-29 01:00:00 UTC
  struct Case {
    std::string key;
    kjobs::UnixTime scheduled;
    int attempt;
    bool manual;
  } const cases[] = {
      {kjobs::EntryKey(at, 1), at, 1, false},
      {kjobs::EntryKey(at, 3), at, 3, false},
      {kjobs::ManualEntryKey(at, "r1"), at, 1, true},
      {"20260230T010000Z", at, 1, false},     // no such day
      {"20260329T010000Z#02", at, 2, false},  // not as EntryKey writes it
      {"20260329T010000Z#", at, 1, false},
      {"20260329T250000Z", at, 1, false},
      {"run-20260329T010000Z", at, 1, true},
      {"other", at + 60, 2, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.key);
    // Both kinds of store are tried, as each may read an event's entries in its own way.
    for (bool const onFile : {false, true}) {
      ScratchDir scratch;
      std::unique_ptr<QProfile> store;
      if (onFile) {
        store = OpenStore(scratch.File("profile.db"));
      } else {
        store = std::make_unique<QMemoryProfile>();
      }
      Journal journal(store.get());
      ASSERT_EQ(journal.Renew(1, "id", "rule", 1000, false), kProfileOk);
      RunEntry entry = Entry(1, c.scheduled, RunState::kFailed);
      // Key, attempt and manual are set separately, so the stored values can disagree with what a
      // careless parse of the key would yield: "other" names no instant at all, yet its entry is
      // scheduled at one.
      entry.record.key = c.key;
      entry.record.attempt = c.attempt;
      entry.record.manual = c.manual;
      ASSERT_EQ(journal.RecordOnly(entry), kProfileOk);
      EventJournal full;
      EventJournal brief;
      std::vector<RunEntry> entries;
      // Asking for entries makes the journal read all values; passing null, as on the next line,
      // is the planner's shorter read. The two results are then compared field by field.
      ASSERT_EQ(journal.Read(1, &full, &entries), kProfileOk);
      ASSERT_EQ(journal.Read(1, &brief, nullptr), kProfileOk);
      ASSERT_EQ(brief.runs.size(), 1u);
      ASSERT_EQ(full.runs.size(), 1u);
      EXPECT_EQ(brief.runs[0].key, full.runs[0].key);
      EXPECT_EQ(brief.runs[0].scheduled, full.runs[0].scheduled);
      EXPECT_EQ(brief.runs[0].attempt, full.runs[0].attempt);
      EXPECT_EQ(brief.runs[0].manual, full.runs[0].manual);
      EXPECT_EQ(brief.runs[0].state, RunState::kFailed);
    }
  }
}

// With no usable start instant the plan must begin at now. Taking the value as very early would
// make old firings look missed, and as very late would hold back those to come.
TEST(JournalTest, ASinceThatCannotBeReadOwesNothingFromBeforeNow) {
  for (char const* since : {"abc", "", "-9223372036854775808", "9223372036854775807"}) {
    SCOPED_TRACE(std::string("Since = \"") + since + "\"");
    QMemoryProfile store;
    Journal journal(&store);
    ASSERT_EQ(journal.Renew(1, "id", "rule", 1000, false), kProfileOk);
    unsigned long context = 0;
    store.GetContext(&context);
    ASSERT_EQ(store.PutString(Journal::EventSection(1), "Since", since, context), kProfileOk);
    ASSERT_EQ(store.Flush(), kProfileOk);

    EventJournal read;
    ASSERT_EQ(journal.Read(1, &read, nullptr), kProfileOk);
    ASSERT_EQ(read.unreadable.size(), 1u);
    EXPECT_NE(read.unreadable[0].find("Since"), std::string::npos);
    kjobs::PlannedEvent event;
    event.number = 1;
    event.identity = "id";
    event.rule = "rule";
    event.nextFiring = [](kjobs::UnixTime after) -> std::optional<kjobs::UnixTime> {
      // Strictly after its argument: 5050 gives (50 + 1) * 100 = 5100, and 5100 gives 5200.
      return (after / 100 + 1) * 100;  // every 100 s
    };
    // Planned at 5050, with the next firing at 5100, so nothing is due. Had the plan counted from
    // 1000, the firings from 1100 to 5000 would have been open to catching up.
    kjobs::EventPlan const plan = kjobs::PlanEvent(event, read, 5050, kjobs::PlanOptions());
    EXPECT_TRUE(plan.renew);
    // Identity and rule still match, so the runs on record belong to this event and are kept.
    EXPECT_FALSE(plan.dropRuns);
    EXPECT_EQ(plan.since, 5050);
    EXPECT_TRUE(plan.actions.empty()) << "a catch-up of a firing from before the event";
    ASSERT_EQ(journal.Renew(1, "id", "rule", plan.since, false), kProfileOk);
    ASSERT_EQ(journal.Read(1, &read, nullptr), kProfileOk);
    EXPECT_TRUE(read.unreadable.empty()) << "mended by the renewal";
  }
}

TEST(JournalTest, TextsAreCutToTheirKeptSizesWhenRead) {
  QMemoryProfile store;
  Journal journal(&store);
  ASSERT_EQ(journal.RecordOnly(Entry(1, 2000, RunState::kFailed)), kProfileOk);
  // 20 MiB and seven bytes, put straight into the store. It bypasses the cut made when a run is
  // recorded, so the limit on reading is what is tested.
  std::string const output = std::string(20 << 20, 'o') + "the end";
  Overwrite(&store, 1, 2000, "Output", output);
  Overwrite(&store, 1, 2000, "Reason", std::string(1 << 20, 'r'));
  Overwrite(&store, 1, 2000, "Run Id", std::string(1 << 20, 'i'));
  Overwrite(&store, 1, 2000, "Machine", std::string(1 << 20, 'm'));
  Overwrite(&store, 1, 2000, "Snapshot", std::string(1 << 20, 's'));
  EventJournal read;
  std::vector<RunEntry> entries;
  ASSERT_EQ(journal.Read(1, &read, &entries), kProfileOk);
  ASSERT_EQ(entries.size(), 1u);
  // Output keeps its end, where a failing command usually says why.
  EXPECT_EQ(entries[0].output, output.substr(output.size() - Journal::kOutputKept));
  EXPECT_EQ(entries[0].reason.size(), Journal::kOutputKept);
  EXPECT_EQ(entries[0].runId.size(), Journal::kNameKept);
  EXPECT_EQ(entries[0].machine.size(), Journal::kNameKept);
  EXPECT_EQ(entries[0].snapshot.size(), Journal::kSnapshotKept);
}

// Each case records one entry that would be the first to go under a plain bound, adds more entries
// than are kept, and checks that it is still there.
TEST(JournalTest, TheBoundKeepsRunningEntriesTheLatestFiringAndFiringsBesideRunsByHand) {
  // The first entry recorded, then many more: whether it survives the bound.
  struct Case {
    char const* name;
    bool firstRunning;
    kjobs::UnixTime firstScheduled;
    int firingsAfter;
    int manualAfter;
    char const* otherKey;  // an entry of this key (another machine's) comes second
  } const cases[] = {
      {"a running entry outlives the bound", true, 10, 110, 0, nullptr},
      {"the latest firing outlives the bound (the clock went back)", false, 10000000, 110, 0,
       nullptr},
      {"runs by hand push no firing out", false, 1000, 0, 130, nullptr},
      {"a key of another form is no latest firing", false, 10000000, 110, 0, "zzz elsewhere"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    QMemoryProfile store;
    Journal journal(&store);
    RunEntry first = Entry(1, c.firstScheduled,
                           c.firstRunning ? RunState::kRunning : RunState::kSucceeded);
    // Declared outside the branch so that the claim lasts for the whole case; if it were let go,
    // the running entry could be read as interrupted.
    std::unique_ptr<Journal::Claim> claim;
    if (c.firstRunning) {
      ASSERT_EQ(journal.TakeClaim(1, first.record.key, &claim), kProfileOk);
      ASSERT_EQ(journal.RecordStart(*claim, first), kProfileOk);
    } else {
      ASSERT_EQ(journal.RecordOnly(first), kProfileOk);
    }
    if (c.otherKey != nullptr) {
      // Its key begins with a letter and so sorts after the dated keys. Picking the latest firing
      // by key order alone would protect this entry and let the real one go.
      RunEntry other = Entry(1, 50, RunState::kSucceeded);
      other.record.key = c.otherKey;
      ASSERT_EQ(journal.RecordOnly(other), kProfileOk);
    }
    for (int i = 1; i <= c.firingsAfter; ++i) {
      // Instants 160 to 6700, all earlier than 10000000, so in the cases that start there the
      // first entry stays the latest firing although it was recorded first.
      ASSERT_EQ(journal.RecordOnly(Entry(1, 100 + i * 60, RunState::kSucceeded)), kProfileOk);
    }
    for (int i = 1; i <= c.manualAfter; ++i) {
      RunEntry manual = Entry(1, 5000 + i, RunState::kSucceeded);
      // Runs by hand are counted against a bound of their own, so 130 of them must leave the
      // single firing alone.
      manual.record.manual = true;
      manual.record.key = kjobs::ManualEntryKey(5000 + i, manual.runId);
      ASSERT_EQ(journal.RecordOnly(manual), kProfileOk);
    }
    EventJournal read;
    ASSERT_EQ(journal.Read(1, &read, nullptr), kProfileOk);
    std::size_t firings = 0;
    std::size_t manual = 0;
    bool firstKept = false;
    for (kjobs::RunRecord const& run : read.runs) {
      // The conditional yields the counter itself, so one increment serves both kinds.
      ++(run.manual ? manual : firings);
      firstKept = firstKept || run.key == first.record.key;
    }
    EXPECT_TRUE(firstKept);
    // The protected entry counts within the bound: 111 or 112 firings come down to exactly
    // kKeptRuns with it among them.
    EXPECT_EQ(firings, c.firingsAfter > 0 ? Journal::kKeptRuns : 1u);
    EXPECT_EQ(manual, c.manualAfter > 0 ? Journal::kKeptManualRuns : 0u);
    if (c.manualAfter > 0) {
      EXPECT_EQ(read.runs.back().key, kjobs::ManualEntryKey(5000 + c.manualAfter,
                                                            "run" + std::to_string(5000 + c.manualAfter)))
          << "the newest run by hand stays";
    }
  }
}

// A store whose locks can go while their holder lives, as a PostgreSQL
// server's go when it restarts: Restart drops every lock taken through it,
// and a context that held one finds its writes refused (kProfileRolledBack)
// until it unlocks that section or locks it again.
class RestartingServer : public kjobs::ForwardingProfile {
 public:
  using ForwardingProfile::ForwardingProfile;
  // Unlocks on the target directly, since this class's own UnlockSection would change held_ during
  // the loop over it. The sections move to lost_, which is how their holders later find out.
  void Restart() {
    for (auto const& [context, sections] : held_) {
      for (std::string const& section : sections) {
        QProfileTime stamp;
        target()->UnlockSection(section, &stamp, context);
        lost_[context].insert(section);
      }
    }
    held_.clear();
  }
  unsigned long LockSection(QString const& section, unsigned long context) override {
    if (away_) return kProfileConnectionLost;
    // Trying to lock again clears the loss even if the lock is refused, so the context may write
    // again either way; the result tells the caller whether it holds the section.
    lost_[context].erase(section.Str());
    unsigned long const status = target()->LockSection(section, context);
    if (status == kProfileOk) held_[context].insert(section.Str());
    return status;
  }
  unsigned long UnlockSection(QString const& section, QProfileTime* stamp,
                              unsigned long context) override {
    // The lock is gone already, and another context may hold the section by now, so the target
    // must not be asked to unlock it.
    if (lost_[context].erase(section.Str()) != 0) return kProfileOk;
    held_[context].erase(section.Str());
    return target()->UnlockSection(section, stamp, context);
  }
  // The server goes and stays away (every lock with it) until it is back.
  void GoAway() {
    // Locks are dropped first, so that after ComeBack their former holders still meet
    // kProfileRolledBack.
    Restart();
    away_ = true;
  }
  void ComeBack() { away_ = false; }
  unsigned long Flush() override {
    return away_ ? kProfileConnectionLost : target()->Flush();
  }
  unsigned long PutString(QString const& section, QString const& key, QString const& value,
                          unsigned long context) override {
    if (away_) return kProfileConnectionLost;
    // One lost section blocks the context's writes to all sections, as a broken transaction would,
    // until that loss is cleared by a lock or an unlock.
    if (!lost_[context].empty()) return kProfileRolledBack;
    return target()->PutString(section, key, value, context);
  }
  unsigned long PutLong(QString const& section, QString const& key, long value,
                        unsigned int radix, unsigned long context) override {
    if (away_) return kProfileConnectionLost;
    if (!lost_[context].empty()) return kProfileRolledBack;
    return target()->PutLong(section, key, value, radix, context);
  }

 private:
  // Sections locked through this store, by context. Restart moves them to lost_, so a section is
  // not in both for the same context.
  std::map<unsigned long, std::set<std::string>> held_;
  std::map<unsigned long, std::set<std::string>> lost_;
  bool away_ = false;
};

TEST(JournalTest, ALeaseKeepsARunWhoseLockWentWithTheServerFromBeingTakenOver) {
  QMemoryProfile memory;
  RestartingServer server(&memory);
  kjobs::UnixTime now = 100000;
  Journal::Options options;
  options.leases = true;
  // No renewal thread: the test calls KeepClaims at chosen instants, which keeps the rounds
  // repeatable.
  options.renewInBackground = false;
  // Both clocks read the test's variable by reference, so raising now moves them together for both
  // agents.
  options.clock = [&now] { return now; };
  options.monotonic = [&now] { return now; };
  Journal agentA(&server, options);
  Journal agentB(&server, options);
  RunEntry entry = Entry(1, now, RunState::kRunning);
  std::unique_ptr<Journal::Claim> claim;
  ASSERT_EQ(agentA.TakeClaim(1, entry.record.key, &claim), kProfileOk);
  ASSERT_EQ(agentA.RecordStart(*claim, entry), kProfileOk);

  // kSkipped stands for "not exactly one run", a state that the checks do not expect. EXPECT is
  // used because ASSERT cannot return from a lambda that yields a value.
  auto stateSeenByB = [&] {
    EventJournal read;
    EXPECT_EQ(agentB.Read(1, &read, nullptr), kProfileOk);
    return read.runs.size() == 1 ? read.runs[0].state : RunState::kSkipped;
  };
  server.Restart();  // A's lock is gone; A lives on and renews
  for (int round = 0; round < 12; ++round) {
    now += Journal::kLeaseRenewSeconds;
    agentA.KeepClaims();
    ASSERT_EQ(stateSeenByB(), RunState::kRunning) << "at round " << round;
  }
  server.Restart();
  now += Journal::kLeaseRenewSeconds;
  // B looks before A has renewed. No lock protects the run at this moment, so its lease alone must
  // keep it running.
  EXPECT_EQ(stateSeenByB(), RunState::kRunning);
  // A ends while the server is away: the end waits, the lease with it.
  server.GoAway();
  entry.record.state = RunState::kSucceeded;
  entry.ended = now;
  EXPECT_EQ(agentA.RecordEnd(*claim, entry), kProfileConnectionLost);
  // The caller's claim goes while the end is still unwritten, so the journal itself has to
  // remember what it owes the store.
  claim.reset();
  for (int round = 0; round < 12; ++round) {  // away a minute: B cannot look either
    now += Journal::kLeaseRenewSeconds;
    agentA.KeepClaims();
  }
  server.ComeBack();
  // B saw nothing for twelve rounds. It must not count that time as a lease standing still,
  // because A could not reach the server to renew either.
  EXPECT_EQ(stateSeenByB(), RunState::kRunning) << "the watch starts anew after the gap";
  // Back: the end is recorded with the next renewal, under the claim taken
  // again, and the claim let go.
  now += Journal::kLeaseRenewSeconds;
  agentA.KeepClaims();
  EXPECT_EQ(stateSeenByB(), RunState::kSucceeded);
  std::unique_ptr<Journal::Claim> next;
  // A later firing of the same event, as now has moved on, can be claimed by the other agent.
  EXPECT_EQ(agentB.TakeClaim(1, kjobs::EntryKey(now, 1), &next), kProfileOk);
}

// The starts of one instant committed together on a store whose locks can
// go: each lease is written with its start and renewed from the commit on,
// so that a restart of the server takes none of the runs from their agent.
TEST(JournalTest, StartsCommittedTogetherKeepTheirLeasesFromTheCommitOn) {
  QMemoryProfile memory;
  RestartingServer server(&memory);
  kjobs::UnixTime now = 100000;
  Journal::Options options;
  options.leases = true;
  options.renewInBackground = false;
  options.clock = [&now] { return now; };
  options.monotonic = [&now] { return now; };
  Journal agentA(&server, options);
  Journal agentB(&server, options);
  std::vector<RunEntry> entries;
  std::vector<std::unique_ptr<Journal::Claim>> claims;
  // From here RecordStart puts the starts off, and CommitStarts writes them together.
  ASSERT_TRUE(agentA.DeferStarts());
  for (unsigned long event = 1; event <= 3; ++event) {
    entries.push_back(Entry(event, now, RunState::kRunning));
    // Makes the empty slot that TakeClaim fills through its address; it is filled before the next
    // round can move the vector's elements.
    claims.emplace_back();
    ASSERT_EQ(agentA.TakeClaim(event, entries.back().record.key, &claims.back()), kProfileOk);
    ASSERT_EQ(agentA.RecordStart(*claims.back(), entries.back()), kProfileOk);
  }
  ASSERT_EQ(agentA.CommitStarts(), kProfileOk);
  for (std::size_t i = 0; i < claims.size(); ++i) {
    // Success of the commit as a whole is not enough: each run is asked for by its id, as one
    // start could be refused while others go through.
    EXPECT_TRUE(agentA.Recorded(*claims[i], entries[i].runId));
  }
  server.Restart();  // every lock of A gone; A lives on and renews
  for (int round = 0; round < 12; ++round) {
    now += Journal::kLeaseRenewSeconds;
    agentA.KeepClaims();
    for (unsigned long event = 1; event <= 3; ++event) {
      EventJournal read;
      ASSERT_EQ(agentB.Read(event, &read, nullptr), kProfileOk);
      ASSERT_EQ(read.runs.size(), 1u);
      ASSERT_EQ(read.runs[0].state, RunState::kRunning) << "event " << event << ", round " << round;
    }
  }
  for (std::size_t i = 0; i < claims.size(); ++i) {
    // Twelve rounds after the restart the claims must still be good, and the ends written under
    // them accepted.
    EXPECT_FALSE(claims[i]->lost());
    entries[i].record.state = RunState::kSucceeded;
    entries[i].ended = now;
    EXPECT_EQ(agentA.RecordEnd(*claims[i], entries[i]), kProfileOk);
    EventJournal read;
    ASSERT_EQ(agentB.Read(entries[i].event, &read, nullptr), kProfileOk);
    EXPECT_EQ(read.runs[0].state, RunState::kSucceeded);
  }
}

TEST(JournalTest, ALeaseThatStandsStillLetsTheRunGoAndFencesItsAgentsWrites) {
  QMemoryProfile memory;
  RestartingServer server(&memory);
  kjobs::UnixTime now = 100000;
  Journal::Options options;
  options.leases = true;
  options.renewInBackground = false;
  options.clock = [&now] { return now; };
  options.monotonic = [&now] { return now; };
  Journal agentA(&server, options);
  Journal agentB(&server, options);
  RunEntry entry = Entry(1, now, RunState::kRunning);
  std::unique_ptr<Journal::Claim> claim;
  ASSERT_EQ(agentA.TakeClaim(1, entry.record.key, &claim), kProfileOk);
  ASSERT_EQ(agentA.RecordStart(*claim, entry), kProfileOk);
  server.Restart();  // and A stops renewing: it hangs, or its machine is cut off
  EventJournal read;
  // B's first look starts its watch of the lease. It must see no renewal for a full kLeaseSeconds
  // before it may call the run interrupted, so it reads "running" at each step short of that.
  for (kjobs::UnixTime waited = 0; waited < Journal::kLeaseSeconds; waited += 5) {
    ASSERT_EQ(agentB.Read(1, &read, nullptr), kProfileOk);
    ASSERT_EQ(read.runs[0].state, RunState::kRunning) << "after " << waited << " s";
    now += 5;
  }
  ASSERT_EQ(agentB.Read(1, &read, nullptr), kProfileOk);
  EXPECT_EQ(read.runs[0].state, RunState::kInterrupted);

  // A wakes up too late. Its renewal finds that the run was taken from it and marks the claim lost
  // instead of reviving the lease.
  agentA.KeepClaims();
  EXPECT_TRUE(claim->lost());
  entry.record.state = RunState::kSucceeded;
  // The refusal keeps A's late success from replacing a state that other agents may have acted on
  // already.
  EXPECT_EQ(agentA.RecordEnd(*claim, entry), kProfileLocked);
  ASSERT_EQ(agentB.Read(1, &read, nullptr), kProfileOk);
  EXPECT_EQ(read.runs[0].state, RunState::kInterrupted) << "the end of a fenced run is not written";

  // A reader that marks nothing compares the lease with its clock.
  Journal::Options reading = options;
  reading.markInterrupted = false;
  Journal status(&server, reading);
  // A different event, so the fenced claim above plays no part. A can still claim and record new
  // runs.
  RunEntry other = Entry(2, now, RunState::kRunning);
  std::unique_ptr<Journal::Claim> second;
  ASSERT_EQ(agentA.TakeClaim(2, other.record.key, &second), kProfileOk);
  ASSERT_EQ(agentA.RecordStart(*second, other), kProfileOk);
  // Frees the lock, leaving the lease as the one sign of life for the status reader to judge by.
  server.Restart();
  ASSERT_EQ(status.Read(2, &read, nullptr), kProfileOk);
  EXPECT_EQ(read.runs[0].state, RunState::kRunning);
  // One second past the lease with no KeepClaims in between. This reader needs no earlier watch: a
  // single look after the expiry is enough.
  now += Journal::kLeaseSeconds + 1;
  ASSERT_EQ(status.Read(2, &read, nullptr), kProfileOk);
  EXPECT_EQ(read.runs[0].state, RunState::kInterrupted);
}

}  // namespace
