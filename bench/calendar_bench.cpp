// The console's calendar (kjobs::CalendarOf): every firing of a schedule of
// 1,000 and 10,000 events (each a daily and a monthly rule, as the other
// schedule benchmarks fill it) on the days of March 2027 in Europe/Berlin,
// the month of a spring change, as the month grid asks for it (6 firings
// listed a day) and as the week grid does (7 days, 200 a day).
#include <benchmark/benchmark.h>

#include "app/calendar.h"
#include "bench/schedule_fill.h"

namespace {

kjobs::Zone const& Berlin() {
  static kjobs::Zone const zone = [] {
    kjobs::Zone loaded;
    std::string error;
    kjobs::Zone::Load("Europe/Berlin", &loaded, &error);
    return loaded;
  }();
  return zone;
}

QDate Day(int year, int month, int day) {
  QDate date;
  date.SetDate(year, month, day);
  return date;
}

void Calendar(benchmark::State& state, int days, std::size_t perDay) {
  QScheduleEditor editor;
  kjobs_bench::FillSchedule(editor, state.range(0), true);
  QDate const first = days == 7 ? Day(2027, 3, 22) : Day(2027, 3, 1);
  std::size_t firings = 0;
  for (auto _ : state) {
    kjobs::CalendarRange const range = kjobs::CalendarOf(&editor, Berlin(), first, days, perDay);
    firings = range.firings;
    benchmark::DoNotOptimize(range.days.data());
  }
  state.counters["firings"] = static_cast<double>(firings);
  state.counters["firings_per_s"] =
      benchmark::Counter(static_cast<double>(firings), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CalendarMonth(benchmark::State& state) { Calendar(state, 31, 6); }
void BM_CalendarWeek(benchmark::State& state) { Calendar(state, 7, 200); }

BENCHMARK(BM_CalendarMonth)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalendarWeek)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
