// The next firing of a trigger read in a zone (kjobs::NextZonedFiring),
// beside the plain wall-time computation (QEventTrigger::
// CalculateNextFiringTime) and one zone lookup (kjobs::Zone::At) in the
// same run, for five rules over the same 10,000 reference instants spread
// over ten years (2020 to 2029) in Europe/Berlin, so that some of them lie
// around the clock changes of each spring and autumn.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "outside/base_services.h"
#include "schedule/event_trigger.h"
#include "zones/zone.h"
#include "zones/zoned_firing.h"

namespace {

constexpr int kInstants = 10000;

enum Rule { kDaily, kWeekly, kMonthlyDay31, kMonthlyLastSunday, kMonthlyLastDay };

QEventTrigger MakeTrigger(Rule rule) {
  QTime time;
  time.SetTime(2, 30, 0, 0);  // in the gap and the fold of the change days
  QEventTrigger trigger;
  switch (rule) {
    case kDaily:
      trigger.SetDaily(time);
      break;
    case kWeekly:
      trigger.SetWeekly((1u << 0) | (1u << 5), time);  // Sunday and Friday
      break;
    case kMonthlyDay31:
      trigger.SetMonthly(31, time);
      break;
    case kMonthlyLastSunday:
      trigger.SetMonthly(5, 1u << 0, time);
      break;
    case kMonthlyLastDay:
      trigger.SetMonthlyLastDay(time);
      break;
  }
  return trigger;
}

kjobs::Zone const& Berlin() {
  static kjobs::Zone const zone = [] {
    kjobs::Zone loaded;
    std::string error;
    kjobs::Zone::Load("Europe/Berlin", &loaded, &error);
    return loaded;
  }();
  return zone;
}

std::vector<kjobs::Instant> const& Instants() {
  static std::vector<kjobs::Instant> const instants = [] {
    std::vector<kjobs::Instant> out(kInstants);
    std::int64_t const first = 1577836800;  // 2020-01-01T00:00:00Z
    std::int64_t const span = 10LL * 365 * 86400;
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (kjobs::Instant& instant : out) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      instant = kjobs::InstantFromUnixSeconds(first + static_cast<std::int64_t>((state >> 33) % span));
    }
    return out;
  }();
  return instants;
}

// The same references as wall times of the zone, for the plain computation.
std::vector<QDateTime> const& Walls() {
  static std::vector<QDateTime> const walls = [] {
    std::vector<QDateTime> out;
    for (kjobs::Instant instant : Instants()) out.push_back(Berlin().At(instant).wall);
    return out;
  }();
  return walls;
}

void BM_WallFiring(benchmark::State& state) {
  QEventTrigger trigger = MakeTrigger(static_cast<Rule>(state.range(0)));
  std::vector<QDateTime> const& walls = Walls();
  for (auto _ : state) {
    for (QDateTime const& wall : walls) {
      trigger.CalculateNextFiringTime(&wall);
      benchmark::DoNotOptimize(trigger.GetFiringTime());
    }
  }
  state.SetItemsProcessed(state.iterations() * kInstants);
}

void BM_ZonedFiring(benchmark::State& state) {
  QEventTrigger const trigger = MakeTrigger(static_cast<Rule>(state.range(0)));
  kjobs::Zone const& zone = Berlin();
  std::vector<kjobs::Instant> const& instants = Instants();
  kjobs::ZonedFiring firing;
  for (auto _ : state) {
    for (kjobs::Instant instant : instants) {
      kjobs::NextZonedFiring(trigger, zone, instant, &firing);
      benchmark::DoNotOptimize(firing.instant);
    }
  }
  state.SetItemsProcessed(state.iterations() * kInstants);
}

// One zone lookup: the wall clock, offset and abbreviation at an instant.
void BM_ZoneLookup(benchmark::State& state) {
  kjobs::Zone const& zone = Berlin();
  std::vector<kjobs::Instant> const& instants = Instants();
  for (auto _ : state) {
    for (kjobs::Instant instant : instants) {
      kjobs::LocalTime local = zone.At(instant);
      benchmark::DoNotOptimize(local.offsetSeconds);
    }
  }
  state.SetItemsProcessed(state.iterations() * kInstants);
}

void Rules(benchmark::internal::Benchmark* b) {
  b->ArgName("rule");
  for (int rule = kDaily; rule <= kMonthlyLastDay; ++rule) b->Arg(rule);
  b->Repetitions(15)->MinTime(0.02)->UseRealTime();
}

BENCHMARK(BM_WallFiring)->Apply(Rules);
BENCHMARK(BM_ZonedFiring)->Apply(Rules);
BENCHMARK(BM_ZoneLookup)->Repetitions(15)->MinTime(0.02)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
