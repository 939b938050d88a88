// The schedule in the profile store: QScheduleEditor::Save of 10,000 events
// (two triggers and one relationship each) and then QScheduleEditor::Load of
// them into a second editor, on the SQLite store and on the memory store;
// beside the SQLite store, the raw statements that write and read the same
// rows; and beside the memory store, the same profile calls made directly
// on it, without the editor's own work (see bench_support.h).
//
// Each iteration replaces the whole stored schedule, as Save does: the old
// one is deleted and every event written again, then read back, its trigger
// texts parsed and their firing times computed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "bench/schedule_fill.h"
#include "schedule/schedule_editor.h"
#include "stores/memory_profile.h"
#include "stores/sqlite_profile.h"

namespace kjobs_bench {
namespace {

constexpr long kEvents = 10000;

void Check(bool ok, char const* what) {
  if (!ok) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(2);
  }
}

// A store with a source editor of kEvents events and an editor to load into.
struct StoreSide {
  explicit StoreSide(std::unique_ptr<QProfile> profile) : store(std::move(profile)) {
    source.Load(store.get());  // an empty schedule that takes the store
    FillSchedule(source, kEvents, true);
    Check(source.Save() == 1, "the schedule was not saved");
  }
  std::unique_ptr<QProfile> store;
  QScheduleEditor source;
  QScheduleEditor loader;
};

// The profile calls of one Save and one Load, as recorded on a memory store.
struct Trace {
  Trace() {
    QMemoryProfile memory;
    RecordingProfile recorder(&memory);
    QScheduleEditor traced;
    traced.Load(&recorder);
    FillSchedule(traced, kEvents, true);
    recorder.Clear();
    traced.Save();
    save = recorder.Calls();
    recorder.Clear();
    QScheduleEditor loader;
    loader.Load(&recorder);
    load = recorder.Calls();
  }
  std::vector<Call> save;
  std::vector<Call> load;
};

Trace const& TheTrace() {
  static Trace const trace;
  return trace;
}

struct RawSide {
  RawSide() : db(ScratchPath("schedule-raw.db")), save(TheTrace().save), load(TheTrace().load) {
    save.Run(db);
  }
  RawDb db;
  RawPlan save;
  RawPlan load;
};

// The memory store alone: the calls of a Save and a Load made directly.
struct MemoryCalls {
  MemoryCalls() : save(TheTrace().save), load(TheTrace().load) {
    store.GetContext(&context);
    save.Run(&store, context);
  }
  QMemoryProfile store;
  unsigned long context = 0;
  ProfileReplay save;
  ProfileReplay load;
};

StoreSide& Sqlite() {
  static StoreSide side(OpenStore(ScratchPath("schedule.db")));
  return side;
}

StoreSide& Memory() {
  static StoreSide side(std::make_unique<QMemoryProfile>());
  return side;
}

RawSide& Raw() {
  static RawSide side;
  return side;
}

MemoryCalls& Calls() {
  static MemoryCalls calls;
  return calls;
}

void SaveAndLoad(benchmark::State& state, StoreSide& side) {
  for (auto _ : state) {
    if (side.source.Save() != 1) state.SkipWithError("the schedule was not saved");
    side.loader.Load(side.store.get());
  }
  if (CountEvents(side.loader) != kEvents) state.SkipWithError("the load missed events");
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_ScheduleSaveLoad_Sqlite(benchmark::State& state) {
  SaveAndLoad(state, Sqlite());
}

void BM_ScheduleSaveLoad_Memory(benchmark::State& state) {
  SaveAndLoad(state, Memory());
}

void BM_ScheduleSaveLoad_Raw(benchmark::State& state) {
  RawSide& side = Raw();
  for (auto _ : state) {
    side.save.Run(side.db);
    benchmark::DoNotOptimize(side.load.Run(side.db));
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
  state.counters["statements"] =
      static_cast<double>(side.save.Statements() + side.load.Statements());
}

void BM_ScheduleSaveLoad_MemoryCalls(benchmark::State& state) {
  MemoryCalls& calls = Calls();
  for (auto _ : state) {
    calls.save.Run(&calls.store, calls.context);
    benchmark::DoNotOptimize(calls.load.Run(&calls.store, calls.context));
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

// The two halves apart, to see where the time goes.
void BM_ScheduleSave_Sqlite(benchmark::State& state) {
  StoreSide& side = Sqlite();
  for (auto _ : state) {
    if (side.source.Save() != 1) state.SkipWithError("the schedule was not saved");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_ScheduleLoad_Sqlite(benchmark::State& state) {
  StoreSide& side = Sqlite();
  for (auto _ : state) side.loader.Load(side.store.get());
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_ScheduleSave_Raw(benchmark::State& state) {
  RawSide& side = Raw();
  for (auto _ : state) side.save.Run(side.db);
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_ScheduleLoad_Raw(benchmark::State& state) {
  RawSide& side = Raw();
  for (auto _ : state) benchmark::DoNotOptimize(side.load.Run(side.db));
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_ScheduleSave_Memory(benchmark::State& state) {
  StoreSide& side = Memory();
  for (auto _ : state) {
    if (side.source.Save() != 1) state.SkipWithError("the schedule was not saved");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_ScheduleLoad_Memory(benchmark::State& state) {
  StoreSide& side = Memory();
  for (auto _ : state) side.loader.Load(side.store.get());
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void Side(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(7)->MinTime(0.01)->UseRealTime();
}

BENCHMARK(BM_ScheduleSaveLoad_Sqlite)->Apply(Side);
BENCHMARK(BM_ScheduleSaveLoad_Raw)->Apply(Side);
BENCHMARK(BM_ScheduleSaveLoad_Memory)->Apply(Side);
BENCHMARK(BM_ScheduleSaveLoad_MemoryCalls)->Apply(Side);
BENCHMARK(BM_ScheduleSave_Sqlite)->Apply(Side);
BENCHMARK(BM_ScheduleLoad_Sqlite)->Apply(Side);
BENCHMARK(BM_ScheduleSave_Raw)->Apply(Side);
BENCHMARK(BM_ScheduleLoad_Raw)->Apply(Side);
BENCHMARK(BM_ScheduleSave_Memory)->Apply(Side);
BENCHMARK(BM_ScheduleLoad_Memory)->Apply(Side);

}  // namespace
}  // namespace kjobs_bench

BENCHMARK_MAIN();
