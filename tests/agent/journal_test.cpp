// The journal in a profile store: entries recorded before and after a run,
// claims that two agents cannot both hold, entries their agent left running
// found interrupted, the bound per event, and a journal started anew.
#include "agent/journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "stores/forwarding_profile.h"
#include "stores/memory_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/stores/sqlite_test_support.h"

namespace {

using kjobs::Journal;
using kjobs::RunEntry;
using kjobs::RunState;

// The other fields follow from the scheduled time so that tests can predict them: 2000 gives run
// id "run2000" and a start at 2001. The key is that of a first attempt.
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
  // Stores what the event is, its rule and the time from which it owes firings; the false keeps
  // any entries it already has.
  ASSERT_EQ(journal.Renew(7, "id", "rule", 1000, false), kProfileOk);
  RunEntry entry = Entry(7, 2000, RunState::kRunning);
  entry.catchUp = true;
  entry.missed = 3;
  std::unique_ptr<Journal::Claim> claim;
  // The claim comes first: RecordStart and RecordEnd both take it, and while it is held a running
  // entry is believed to be live.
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
  EXPECT_EQ(entries[0].record.state, RunState::kRunning) << "its claim is held: still live";

  entry.record.state = RunState::kFailed;
  entry.ended = 2010;
  entry.exitStatus = 2;
  entry.durationMs = 9000;
  // 5004 characters, more than the journal keeps. The checks on the size and on "tail" show that
  // the cut is made at the front, so the end of the output survives.
  entry.output = std::string(5000, 'x') + "tail";
  ASSERT_EQ(journal.RecordEnd(*claim, entry), kProfileOk);
  // Released only after the end is stored. The other way round, a reader in between would find a
  // running entry without a claim and take it for interrupted.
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
}

TEST(JournalTest, AFiringIsClaimedByOneAgentAndNeverRecordedTwice) {
  QMemoryProfile store;
  Journal first(&store);
  Journal second(&store);  // another agent on the same profile
  std::string const key = kjobs::EntryKey(5000, 1);
  std::unique_ptr<Journal::Claim> mine;
  ASSERT_EQ(first.TakeClaim(1, key, &mine), kProfileOk);
  std::unique_ptr<Journal::Claim> theirs;
  // Locked and exists are different answers: locked means another agent holds the claim right now,
  // exists means the firing already has an entry and stays taken for good.
  EXPECT_EQ(second.TakeClaim(1, key, &theirs), kProfileLocked);
  EXPECT_EQ(theirs, nullptr);
  ASSERT_EQ(first.RecordStart(*mine, Entry(1, 5000, RunState::kRunning)), kProfileOk);
  mine.reset();  // released: the entry is stored, so the firing stays taken
  EXPECT_EQ(second.TakeClaim(1, key, &theirs), kProfileExists);
  // RecordOnly needs no claim but is held to the same rule: a key that has an entry is refused
  // whatever the new state, while the firing at 6000 has a key of its own and is accepted.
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
    // The numbers returned from here on tell, through Reap, which step of the child failed.
    std::unique_ptr<QSqliteProfile> store = QSqliteProfile::Open(path, QSqliteOptions(), nullptr);
    if (store == nullptr) return 1;
    Journal journal(store.get());
    std::unique_ptr<Journal::Claim> claim;
    if (journal.TakeClaim(3, kjobs::EntryKey(100, 1), &claim) != kProfileOk) return 2;
    if (journal.RecordStart(*claim, Entry(3, 100, RunState::kRunning)) != kProfileOk) return 3;
    char byte = 'r';
    // The byte written tells the parent that the entry is stored; the read then blocks, keeping
    // the child alive with its claim until the parent answers.
    if (write(out, &byte, 1) != 1 || read(in, &byte, 1) != 1) return 4;
    // _exit runs no destructors, so the claim is not released in an orderly way; it lapses with
    // the process, as after a kill.
    _exit(0);
  });
  char byte = 0;
  ASSERT_EQ(read(child.fromChild, &byte, 1), 1);
  // Opened after the child was spawned, because a SQLite connection must not be carried across a
  // fork.
  std::unique_ptr<QSqliteProfile> store = OpenStore(path);
  Journal journal(store.get());
  kjobs::EventJournal read;
  ASSERT_EQ(journal.Read(3, &read, nullptr), kProfileOk);
  ASSERT_EQ(read.runs.size(), 1u);
  EXPECT_EQ(read.runs[0].state, RunState::kRunning) << "its agent is alive";
  ASSERT_EQ(write(child.toChild, &byte, 1), 1);
  // Reaping first makes sure that the process, and with it its lock, is gone before the journal is
  // read again.
  ASSERT_EQ(Reap(child), 0);

  ASSERT_EQ(journal.Read(3, &read, nullptr), kProfileOk);
  ASSERT_EQ(read.runs.size(), 1u);
  EXPECT_EQ(read.runs[0].state, RunState::kInterrupted);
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
  // The reader tries a claim through this call, after it has loaded the running entry. Ending the
  // run here, before the lock is forwarded, makes the lock succeed although the entry in the
  // reader's hands is out of date; it must look at the stored entry again before calling the run
  // interrupted.
  unsigned long LockSection(QString const& section, unsigned long context) override {
    if (ending != nullptr) {
      // Moved into this block so that the claim is released at its end, before the lock is
      // forwarded; held any longer, it would make the reader's attempt fail and the race would not
      // occur.
      std::unique_ptr<Journal::Claim> claim = std::move(*ending);
      // Cleared so that the run ends once; later locks are simply passed on.
      ending = nullptr;
      RunEntry entry = Entry(4, 100, RunState::kSucceeded);
      entry.ended = 160;
      other->RecordEnd(*claim, entry);
    }
    return ForwardingProfile::LockSection(section, context);
  }
  Journal* other = nullptr;
  // Points at the test's own claim, which is left empty once the run has ended.
  std::unique_ptr<Journal::Claim>* ending = nullptr;
};

TEST(JournalTest, ARunThatEndsWhileItIsReadIsNotTakenForInterrupted) {
  QMemoryProfile store;
  Journal agent(&store);
  std::unique_ptr<Journal::Claim> claim;
  ASSERT_EQ(agent.TakeClaim(4, kjobs::EntryKey(100, 1), &claim), kProfileOk);
  ASSERT_EQ(agent.RecordStart(*claim, Entry(4, 100, RunState::kRunning)), kProfileOk);
  EndsJustBeforeTheProbe racing(&store);
  // The agent's journal works on the store underneath, so recording the end does not come back
  // through the racing wrapper.
  racing.other = &agent;
  racing.ending = &claim;
  Journal reader(&racing);
  kjobs::EventJournal read;
  std::vector<RunEntry> entries;
  ASSERT_EQ(reader.Read(4, &read, &entries), kProfileOk);
  ASSERT_EQ(read.runs.size(), 1u);
  EXPECT_EQ(read.runs[0].state, RunState::kSucceeded);
  EXPECT_EQ(entries[0].ended, 160);
  // Nothing races this time, so the read shows what the first one left in the store.
  ASSERT_EQ(reader.Read(4, &read, nullptr), kProfileOk);
  EXPECT_EQ(read.runs[0].state, RunState::kSucceeded) << "and not stored interrupted";
}

TEST(JournalTest, AnEventKeepsItsLastHundredEntriesAndARenewCanDropThem) {
  QMemoryProfile store;
  Journal journal(&store);
  // Entries can be recorded for an event that was never renewed. The times are a minute apart so
  // that each firing gets its own key.
  for (kjobs::UnixTime at = 1; at <= 130; ++at) {
    ASSERT_EQ(journal.RecordOnly(Entry(2, at * 60, RunState::kMissed)), kProfileOk);
  }
  // A second event, to show that the bound is counted per event and that Forget below removes just
  // the one it names.
  ASSERT_EQ(journal.RecordOnly(Entry(9, 60, RunState::kMissed)), kProfileOk);
  kjobs::EventJournal read;
  ASSERT_EQ(journal.Read(2, &read, nullptr), kProfileOk);
  ASSERT_EQ(read.runs.size(), Journal::kKeptRuns);
  // Of 130 entries the last 100 stay, so the oldest kept is number 131 - 100 = 31.
  EXPECT_EQ(read.runs.front().scheduled, 31 * 60);
  EXPECT_EQ(read.runs.back().scheduled, 130 * 60);

  ASSERT_EQ(journal.Renew(2, "other sessions", "rule", 99, true), kProfileOk);
  ASSERT_EQ(journal.Read(2, &read, nullptr), kProfileOk);
  EXPECT_TRUE(read.runs.empty());
  EXPECT_EQ(read.identity, "other sessions");
  ASSERT_EQ(journal.Forget(9), kProfileOk);
  std::vector<unsigned long> numbers;
  ASSERT_EQ(journal.Events(&numbers), kProfileOk);
  // Event 2 has no entries left but is still listed, because the renew stored its identity and
  // rule; event 9 is gone altogether.
  EXPECT_EQ(numbers, std::vector<unsigned long>{2});
}

}  // namespace
