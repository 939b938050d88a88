// The journal's readers at scale: ReadStatus and ReadHistory on an SQLite
// profile of kEvents events with kEntries journal entries each, beside the
// floor, the same journal rows read with plain SQLite statements (the
// entries of each event listed, every key of each entry looked up) in one
// read transaction. The profile is written once per process, through the
// store, each event's entries in one commit. Single runs: one read is
// seconds long.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "agent/journal.h"
#include "app/journal_rows.h"
#include "bench/bench_support.h"
#include "bench/schedule_fill.h"
#include "schedule/schedule_editor.h"
#include "stores/store_text_internal.h"

namespace kjobs_bench {
namespace {

// With kEntries this makes 1,000,000 journal entries, and at eleven keys an entry 11,000,000 key
// lookups in one pass of the raw read.
constexpr long kEvents = 10000;
constexpr long kEntries = 100;
// 2026-01-05 12:00:00 UTC; the entries are the hours before it.
constexpr kjobs::UnixTime kNow = 1767614400;

// The keys a finished run's entry holds, as the journal writes them.
char const* const kEntryKeys[] = {"State",   "Scheduled", "Attempt",     "Manual",
                                  "Run Id",  "Machine",   "Started",     "Ended",
                                  "Exit Status", "Duration Ms", "Output"};

// The static is filled on the first call and later calls return the same path. The benchmarks call
// it ahead of their timed loops, so whichever runs first writes the profile without the fill
// counting in its time.
std::string const& JournalPath() {
  static std::string const path = [] {
    std::string const file = ScratchPath("journal.db");
    std::unique_ptr<QSqliteProfile> store = OpenStore(file);
    {
      QScheduleEditor editor;
      editor.Load(store.get());
      FillSchedule(editor, kEvents, false);
      if (editor.Save() != 1) {
        std::fprintf(stderr, "journal bench: the schedule was not saved\n");
        std::exit(1);
      }
    }
    unsigned long context = 0;
    store->GetContext(&context);
    // Events are numbered from 1, and each number names the journal section its entries go under.
    for (long event = 1; event <= kEvents; ++event) {
      std::string const section = kjobs::Journal::EventSection(static_cast<unsigned long>(event));
      store->PutString(section, "Identity", "bench", context);
      store->PutString(section, "Rule", "bench", context);
      // The moment of the oldest entry: 100 hours before kNow is 1767254400, 2026-01-01 08:00:00
      // UTC.
      store->PutLong(section, "Since", static_cast<long>(kNow - 3600 * kEntries), 10, context);
      // Counting down writes the oldest run first: i = 100 is 100 hours before kNow, i = 1 is
      // 11:00 on the last day.
      for (long i = kEntries; i > 0; --i) {
        kjobs::UnixTime const at = kNow - 3600 * i;
        std::string const entry =
            kjobs::Journal::EntrySection(static_cast<unsigned long>(event), kjobs::EntryKey(at, 1));
        // The keys written from here to Output must stay the ones in kEntryKeys, because
        // BM_JournalRaw looks up each of those and fails when the number found is off.
        store->PutString(entry, "State", kjobs::RunStateName(kjobs::RunState::kSucceeded),
                         context);
        store->PutLong(entry, "Scheduled", static_cast<long>(at), 10, context);
        store->PutLong(entry, "Attempt", 1, 10, context);
        store->PutLong(entry, "Manual", 0, 10, context);
        // The factor 1000 keeps run ids distinct while kEntries is below it: event 1 ends at
        // run-1100, event 2 starts from run-2001.
        store->PutString(entry, "Run Id", "run-" + std::to_string(event * 1000 + i), context);
        store->PutString(entry, "Machine", "bench-host", context);
        store->PutLong(entry, "Started", static_cast<long>(at), 10, context);
        // One minute after the start, in step with the 60000 ms below; the newest run ends at
        // 11:01, before kNow.
        store->PutLong(entry, "Ended", static_cast<long>(at + 60), 10, context);
        store->PutLong(entry, "Exit Status", 0, 10, context);
        store->PutLong(entry, "Duration Ms", 60000, 10, context);
        store->PutString(entry, "Output", "done", context);
      }
      if (store->Flush() != kProfileOk) {
        std::fprintf(stderr, "journal bench: event %ld was not written\n", event);
        std::exit(1);
      }
    }
    return file;
  }();
  return path;
}

// Callers pass kEvents as rows, so the item rate of the three benchmarks is events per second and
// can be compared, even where the read yields a hundred entries per event.
void Count(benchmark::State& state, long rows) {
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["events"] = static_cast<double>(kEvents);
  state.counters["entries"] = static_cast<double>(kEvents * kEntries);
}

void BM_JournalStatus(benchmark::State& state) {
  std::string const& path = JournalPath();
  std::size_t rows = 0;
  for (auto _ : state) {
    // Opening and closing the store are inside the timed loop, as opening the database is in the
    // raw floor.
    std::unique_ptr<QSqliteProfile> store = OpenStore(path);
    std::vector<kjobs::StatusRow> status;
    // The fixed kNow stands in for the clock, so the rows do not depend on the day of the run.
    if (!kjobs::ReadStatus(store.get(), kjobs::AgentZone(), kNow, &status).ok()) {
      state.SkipWithError("ReadStatus failed");
      return;
    }
    rows = status.size();
    benchmark::DoNotOptimize(status.data());
  }
  if (rows != static_cast<std::size_t>(kEvents)) state.SkipWithError("not one row per event");
  Count(state, kEvents);
}
BENCHMARK(BM_JournalStatus)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JournalHistory(benchmark::State& state) {
  std::string const& path = JournalPath();
  std::size_t rows = 0;
  for (auto _ : state) {
    std::unique_ptr<QSqliteProfile> store = OpenStore(path);
    std::vector<kjobs::RunEntry> entries;
    // These arguments must not narrow the read: the check after the loop wants all 1,000,000
    // entries.
    if (!kjobs::ReadHistory(store.get(), 0, std::nullopt, &entries).ok()) {
      state.SkipWithError("ReadHistory failed");
      return;
    }
    rows = entries.size();
    benchmark::DoNotOptimize(entries.data());
  }
  if (rows != static_cast<std::size_t>(kEvents * kEntries)) state.SkipWithError("entries lost");
  Count(state, kEvents);
}
BENCHMARK(BM_JournalHistory)->Unit(benchmark::kMillisecond)->Iterations(1);

// The floor: every journal row the readers above read, with plain
// statements in one read transaction.
void BM_JournalRaw(benchmark::State& state) {
  std::string const& path = JournalPath();
  // The key names are folded once before timing, so the floor pays for the lookups alone.
  std::vector<std::string> folded;
  for (char const* key : kEntryKeys) folded.push_back(kjobs::FoldedName(key));
  long values = 0;
  for (auto _ : state) {
    RawDb db(path, false, RawDb::Existing());
    db.Begin();
    sqlite3_int64 const kjobsId = db.FindChild(0, kjobs::FoldedName("kjobs"));
    sqlite3_int64 const root = db.FindChild(kjobsId, kjobs::FoldedName("Journal"));
    // The ids are gathered before any event is opened, since OpenChildren and NextChild take no
    // handle that would tell two listings apart.
    std::vector<sqlite3_int64> events;
    sqlite3_int64 id = 0;
    std::string name;
    db.OpenChildren(root);
    while (db.NextChild(&id, &name)) events.push_back(id);
    // Reset in each pass, so the check below sees the count of one pass whatever the number of
    // iterations.
    values = 0;
    std::vector<sqlite3_int64> entries;
    std::string value;
    for (sqlite3_int64 const event : events) {
      entries.clear();
      db.OpenChildren(event);
      while (db.NextChild(&id, &name)) entries.push_back(id);
      for (sqlite3_int64 const entry : entries) {
        for (std::string const& key : folded) values += db.GetKey(entry, key, &value) ? 1 : 0;
      }
    }
    db.Commit();
  }
  if (values != kEvents * kEntries * static_cast<long>(folded.size())) {
    state.SkipWithError("rows missing from the raw read");
  }
  Count(state, kEvents);
}
BENCHMARK(BM_JournalRaw)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kjobs_bench

BENCHMARK_MAIN();
