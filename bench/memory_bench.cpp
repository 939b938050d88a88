// Peak resident memory of a loaded schedule: 100,000 events with two
// triggers and one relationship each (every event the command makes runs a
// session), written to a SQLite profile by a child process (so that
// writing it leaves no trace in this process's peak), then loaded here by
// QScheduleEditor::Load. Reported as the growth of this process's peak
// resident set (getrusage ru_maxrss) over the load, in bytes per event; the
// store's own page cache is counted with it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "bench/bench_support.h"
#include "bench/schedule_fill.h"
#include "schedule/schedule_editor.h"
#include "stores/sqlite_profile.h"

namespace kjobs_bench {
namespace {

constexpr long kEvents = 100000;

long PeakResidentKiB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

bool WriteSchedule(std::string const& path) {
  pid_t const child = fork();
  if (child < 0) return false;
  if (child == 0) {
    int ok = 0;
    {
      std::unique_ptr<QSqliteProfile> store = OpenStore(path);
      QScheduleEditor editor;
      editor.Load(store.get());
      FillSchedule(editor, kEvents, true);
      ok = editor.Save();
    }
    _exit(ok == 1 ? 0 : 1);  // no exit handlers: they belong to the parent
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_LoadedScheduleMemory(benchmark::State& state) {
  std::string const path = ScratchPath("memory-schedule.db");
  if (!WriteSchedule(path)) {
    state.SkipWithError("the schedule could not be written");
    return;
  }
  for (auto _ : state) {
    long const peakBefore = PeakResidentKiB();
    long const residentBefore = ResidentBytes();
    std::unique_ptr<QSqliteProfile> store = OpenStore(path);
    QScheduleEditor editor;
    editor.Load(store.get());
    long const peakAfter = PeakResidentKiB();
    long const residentAfter = ResidentBytes();
    if (CountEvents(editor) != kEvents) state.SkipWithError("the load missed events");
    state.counters["peak_bytes_per_event"] =
        static_cast<double>(peakAfter - peakBefore) * 1024.0 / kEvents;
    state.counters["resident_bytes_per_event"] =
        static_cast<double>(residentAfter - residentBefore) / kEvents;
    state.counters["events"] = static_cast<double>(kEvents);
  }
}

BENCHMARK(BM_LoadedScheduleMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kjobs_bench

BENCHMARK_MAIN();
