// The schedule editor as the host walks it: every event with
// GetFirstEvent/GetNextEvent and a copy of its own fields with
// GetScheduledEventInfo, over 1,000, 10,000 and 100,000 events; and every
// trigger of one event with GetFirstTrigger/GetNextTrigger over as many
// triggers. Each walk checks every handle and link it is given, so a walk
// that is linear in the length of the list shows the same time per element
// at every size, as far as the caches let it.
//
// Beside them, the floor that the memory of the machine sets: a plain
// linked list of records of the same size, allocated in the same order
// among the same other objects, walked by reading the same fields and
// copying the same text, with nothing checked.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/schedule_fill.h"
#include "outside/base_services.h"
#include "schedule/event_trigger.h"
#include "schedule/schedule_editor.h"
#include "schedule/scheduled_event_info.h"
#include "schedule/session_relationship.h"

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

// --- The floor ----------------------------------------------------------------

// A record of Size bytes with the fields that a walk reads where an event
// or a trigger has them: the link first, the text after it, a word last.
template <std::size_t Size>
struct PlainRecord {
  PlainRecord* next = nullptr;
  std::string text;
  int first = 1;
  int second = 0;
  unsigned char middle[Size > 64 ? Size - 56 : 8] = {};
  long last = 0;
};

template <std::size_t Size>
struct PlainList {
  std::vector<std::unique_ptr<PlainRecord<Size>>> records;
  std::vector<std::unique_ptr<QListElement>> others;  // allocated in between
};

template <std::size_t Size, class Record = PlainRecord<Size>>
long WalkPlain(Record const* head, std::string* copy) {
  long sum = 0;
  for (Record const* r = head; r != nullptr; r = r->next) {
    *copy = r->text;
    sum += r->first + r->second + r->last;
  }
  return sum;
}

using PlainEvents = PlainList<sizeof(QScheduledEventInfo)>;
using PlainTriggers = PlainList<sizeof(QEventTrigger)>;

// Records of an event's size, each followed, as in the editor, by its
// description and then by two triggers and a relationship with their texts.
PlainEvents& PlainEventList(long n) {
  static std::map<long, PlainEvents> lists;
  PlainEvents& list = lists[n];
  if (!list.records.empty()) return list;
  QEventTrigger daily;
  daily.SetDaily(TimeOfDay(22, 30));
  QEventTrigger monthly;
  monthly.SetMonthly(5, 1u << 0, TimeOfDay(3, 0));
  QSessionRelationship relationship;
  relationship.Set("Sales share 00042");
  for (long i = 0; i < n; ++i) {
    list.records.push_back(std::make_unique<PlainRecord<sizeof(QScheduledEventInfo)>>());
    list.records.back()->text = EventDescription(i).Str();
    if (i > 0) list.records[i - 1]->next = list.records.back().get();
    list.others.push_back(std::make_unique<QEventTrigger>(daily));
    list.others.push_back(std::make_unique<QEventTrigger>(monthly));
    list.others.push_back(std::make_unique<QSessionRelationship>(relationship));
  }
  return list;
}

// Records of a trigger's size, each followed by a text as long as a
// trigger's.
PlainTriggers& PlainTriggerList(long n) {
  static std::map<long, PlainTriggers> lists;
  PlainTriggers& list = lists[n];
  if (!list.records.empty()) return list;
  for (long i = 0; i < n; ++i) {
    QEventTrigger trigger;
    trigger.SetWeekly(1ul << (i % 7), TimeOfDay(i % 24, i % 60));
    QString text;
    trigger.Get(&text);
    list.records.push_back(std::make_unique<PlainRecord<sizeof(QEventTrigger)>>());
    list.records.back()->text = text.Str();
    if (i > 0) list.records[i - 1]->next = list.records.back().get();
  }
  return list;
}

void BM_PlainEvents(benchmark::State& state) {
  long const n = state.range(0);
  PlainEvents& list = PlainEventList(n);
  std::string copy;
  for (auto _ : state) {
    benchmark::DoNotOptimize(WalkPlain<sizeof(QScheduledEventInfo)>(list.records[0].get(), &copy));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PlainTriggers(benchmark::State& state) {
  long const n = state.range(0);
  PlainTriggers& list = PlainTriggerList(n);
  std::string copy;
  for (auto _ : state) {
    benchmark::DoNotOptimize(WalkPlain<sizeof(QEventTrigger)>(list.records[0].get(), &copy));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgName("n")->Arg(1000)->Arg(10000)->Arg(100000);
  b->Repetitions(9)->MinTime(0.05)->UseRealTime();
}

BENCHMARK(BM_EditorEvents)->Apply(Sizes);
BENCHMARK(BM_EditorTriggers)->Apply(Sizes);
BENCHMARK(BM_PlainEvents)->Apply(Sizes);
BENCHMARK(BM_PlainTriggers)->Apply(Sizes);

}  // namespace
}  // namespace kjobs_bench

BENCHMARK_MAIN();
