// The schedule editor as the host walks it: every event with
// GetFirstEvent/GetNextEvent and a copy of its own fields with
// GetScheduledEventInfo, over 1,000, 10,000 and 100,000 events; and every
// trigger of one event with GetFirstTrigger/GetNextTrigger over as many
// triggers. Each walk checks every handle and link it is given, so a walk
// that is linear in the length of the list shows the same time per element
// at every size.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>

#include "bench/schedule_fill.h"
#include "outside/base_services.h"
#include "schedule/event_trigger.h"
#include "schedule/schedule_editor.h"

namespace kjobs_bench {
namespace {

// n events, each with two triggers and one relationship; built once per size.
QScheduleEditor& EditorWithEvents(long n) {
  static std::map<long, std::unique_ptr<QScheduleEditor>> editors;
  std::unique_ptr<QScheduleEditor>& editor = editors[n];
  if (editor == nullptr) {
    editor = std::make_unique<QScheduleEditor>();
    FillSchedule(*editor, n, true);
  }
  return *editor;
}

// One event with n triggers of varied rules.
QScheduleEditor& EditorWithTriggers(long n, void** event) {
  static std::map<long, std::pair<std::unique_ptr<QScheduleEditor>, void*>> editors;
  auto& entry = editors[n];
  if (entry.first == nullptr) {
    entry.first = std::make_unique<QScheduleEditor>();
    QScheduledEventInfo info;
    info.description = EventDescription(n);
    entry.first->CreateEvent(&entry.second, info);
    for (long i = 0; i < n; ++i) {
      QEventTrigger trigger;
      trigger.SetWeekly(1ul << (i % 7), TimeOfDay(i % 24, i % 60));
      entry.first->CreateTrigger(entry.second, &trigger);
    }
  }
  *event = entry.second;
  return *entry.first;
}

void BM_EditorEvents(benchmark::State& state) {
  long const n = state.range(0);
  QScheduleEditor& editor = EditorWithEvents(n);
  QScheduledEventInfo info;
  for (auto _ : state) {
    long seen = 0;
    void* handle = nullptr;
    for (unsigned long status = editor.GetFirstEvent(&handle); status == 0;
         status = editor.GetNextEvent(&handle)) {
      editor.GetScheduledEventInfo(handle, &info);
      benchmark::DoNotOptimize(info.activeFlag);
      ++seen;
    }
    if (seen != n) state.SkipWithError("the walk missed events");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_EditorTriggers(benchmark::State& state) {
  long const n = state.range(0);
  void* event = nullptr;
  QScheduleEditor& editor = EditorWithTriggers(n, &event);
  QEventTrigger trigger;
  for (auto _ : state) {
    long seen = 0;
    for (unsigned long status = editor.GetFirstTrigger(event, &trigger); status == 0;
         status = editor.GetNextTrigger(event, &trigger)) {
      benchmark::DoNotOptimize(trigger.GetFiringTime());
      ++seen;
    }
    if (seen != n) state.SkipWithError("the walk missed triggers");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("n")->Arg(1000)->Arg(10000)->Arg(100000);
  b->Repetitions(9)->MinTime(0.05)->UseRealTime();
}

BENCHMARK(BM_EditorEvents)->Apply(Sizes);
BENCHMARK(BM_EditorTriggers)->Apply(Sizes);

}  // namespace
}  // namespace kjobs_bench

BENCHMARK_MAIN();
