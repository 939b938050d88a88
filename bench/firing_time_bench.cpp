// The next firing time of a trigger, as the host's scheduler asks for it on
// every wake-up: CalculateNextFiringTime for five rules, each over the same
// 10,000 reference moments spread over ten years (2020 to 2029, any time of
// day, one in sixteen exactly at the rule's time of day).
//
// Beside each rule, the direct floor: the same rule in plain arithmetic on
// integers (serial days where a weekday is needed, no civil conversion for a
// step inside a month, no objects, no calls), measured in the same run. Its
// results are checked against the library's before it is timed.
//
// And the host's usual call, with no reference moment: the clock read and
// its conversion to the local date and time, beside the clock read alone.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <vector>

#include "outside/base_services.h"
#include "schedule/event_trigger.h"

namespace {

constexpr int kMoments = 10000;
constexpr int kRuleHundredths = 10 * 60 * 60 * 100;  // the rules fire at 10:00

enum Rule { kDaily, kWeekly, kMonthlyDay31, kMonthlyLastSunday, kMonthlyLastDay };

QTime RuleTime() {
  QTime time;
  time.SetTime(10, 0, 0, 0);
  return time;
}

QEventTrigger MakeTrigger(Rule rule) {
  QEventTrigger trigger;
  switch (rule) {
    case kDaily:
      trigger.SetDaily(RuleTime());
      break;
    case kWeekly:
      trigger.SetWeekly((1u << 1) | (1u << 5), RuleTime());  // Monday and Friday
      break;
    case kMonthlyDay31:
      trigger.SetMonthly(31, RuleTime());
      break;
    case kMonthlyLastSunday:
      trigger.SetMonthly(5, 1u << 0, RuleTime());
      break;
    case kMonthlyLastDay:
      trigger.SetMonthlyLastDay(RuleTime());
      break;
  }
  return trigger;
}

std::vector<QDateTime> const& Moments() {
  static std::vector<QDateTime> const moments = [] {
    std::vector<QDateTime> out(kMoments);
    QDate first;
    first.SetDate(2020, 1, 1);
    QDate last;
    last.SetDate(2029, 12, 31);
    long const span = last.GetSerialDay() - first.GetSerialDay() + 1;
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&state](std::uint64_t bound) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return (state >> 33) % bound;
    };
    for (QDateTime& moment : out) {
      moment.date.SetSerialDay(first.GetSerialDay() + static_cast<long>(next(span)));
      if (next(16) == 0) {
        moment.time = RuleTime();
      } else {
        moment.time.SetTime(static_cast<long>(next(24)), static_cast<long>(next(60)),
                            static_cast<long>(next(60)), static_cast<long>(next(100)));
      }
    }
    return out;
  }();
  return moments;
}

// --- Plain arithmetic --------------------------------------------------------

struct Civil {
  int year;
  int month;  // [1, 12]
  int day;    // [1, 31]
};

// Days since 1970-01-01 of a proleptic Gregorian date (years after 0 here).
inline int DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  int const era = y / 400;
  int const yoe = y - era * 400;                                    // [0, 399]
  int const doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;  // [0, 365]
  int const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;            // [0, 146096]
  return era * 146097 + doe - 719468;
}

inline Civil CivilFromDays(int z) {
  z += 719468;
  int const era = z / 146097;
  int const doe = z - era * 146097;                                       // [0, 146096]
  int const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  int const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  int const mp = (5 * doy + 2) / 153;                                     // [0, 11]
  int const d = doy - (153 * mp + 2) / 5 + 1;                             // [1, 31]
  int const m = mp < 10 ? mp + 3 : mp - 9;                                // [1, 12]
  return {yoe + era * 400 + (m <= 2), m, d};
}

inline int DaysInMonth(int y, int m) {
  static int const kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool const leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kLength[m - 1];
}

inline int Weekday(int days) {  // 0 Sunday; 1970-01-01 was a Thursday
  return (days + 4) % 7;
}

struct PlainMoment {
  int year, month, day;
  int hundredths;  // of the day
};

// date moved days ahead (days from 1970 given): a step inside the month is
// an addition, only a step out of it converts.
inline Civil StepDays(Civil date, int serial, int days) {
  if (date.day + days <= DaysInMonth(date.year, date.month))
    return {date.year, date.month, date.day + days};
  return CivilFromDays(serial + days);
}

inline Civil NextMonthDay(int y, int m, int day) {
  return m == 12 ? Civil{y + 1, 1, day} : Civil{y, m + 1, day};
}

// The first firing strictly after r, as a civil date (the time is the rule's):
// the direct floor, serial days only where a weekday is needed and no civil
// conversion for a step that stays inside the month.
inline Civil PlainNext(Rule rule, PlainMoment const& r) {
  bool const todayPassed = r.hundredths >= kRuleHundredths;
  Civil const today{r.year, r.month, r.day};
  switch (rule) {
    case kDaily:
      if (!todayPassed) return today;
      if (r.day < DaysInMonth(r.year, r.month)) return {r.year, r.month, r.day + 1};
      return NextMonthDay(r.year, r.month, 1);
    case kWeekly: {
      int const serial = DaysFromCivil(r.year, r.month, r.day);
      int const from = serial + (todayPassed ? 1 : 0);
      unsigned const mask = (1u << 1) | (1u << 5);
      unsigned const twoWeeks = mask | (mask << 7);
      int const days = (todayPassed ? 1 : 0) + __builtin_ctz(twoWeeks >> Weekday(from));
      return StepDays(today, serial, days);
    }
    case kMonthlyDay31:
    case kMonthlyLastDay: {
      int const day = DaysInMonth(r.year, r.month);  // 31 or the month's last day
      if (r.day < day || (r.day == day && !todayPassed)) return {r.year, r.month, day};
      int const y = r.month == 12 ? r.year + 1 : r.year;
      int const m = r.month == 12 ? 1 : r.month + 1;
      return {y, m, DaysInMonth(y, m)};
    }
    case kMonthlyLastSunday: {
      int y = r.year;
      int m = r.month;
      for (int tries = 0; tries < 2; ++tries) {
        int const length = DaysInMonth(y, m);
        int const lastDay = DaysFromCivil(y, m, length);
        int const day = length - Weekday(lastDay);  // back to Sunday
        if (tries == 1 || r.day < day || (r.day == day && !todayPassed)) return {y, m, day};
        y = m == 12 ? y + 1 : y;
        m = m == 12 ? 1 : m + 1;
      }
      break;
    }
  }
  return {0, 0, 0};
}

std::vector<PlainMoment> const& PlainMoments() {
  static std::vector<PlainMoment> const moments = [] {
    std::vector<PlainMoment> out;
    for (QDateTime const& m : Moments()) {
      out.push_back({m.date.GetYear(), m.date.GetMonth(), m.date.GetDay(),
                     static_cast<int>(m.time.GetTotalHundredths())});
    }
    return out;
  }();
  return moments;
}

// --- Benchmarks ----------------------------------------------------------------

void BM_FiringTime(benchmark::State& state) {
  Rule const rule = static_cast<Rule>(state.range(0));
  QEventTrigger trigger = MakeTrigger(rule);
  std::vector<QDateTime> const& moments = Moments();
  for (auto _ : state) {
    for (QDateTime const& moment : moments) {
      trigger.CalculateNextFiringTime(&moment);
      benchmark::DoNotOptimize(trigger.GetFiringTime());
    }
  }
  state.SetItemsProcessed(state.iterations() * kMoments);
}

void BM_FiringTimePlain(benchmark::State& state) {
  Rule const rule = static_cast<Rule>(state.range(0));
  std::vector<PlainMoment> const& moments = PlainMoments();
  // The floor counts only when it computes what the library computes.
  QEventTrigger trigger = MakeTrigger(rule);
  for (std::size_t i = 0; i < moments.size(); ++i) {
    trigger.CalculateNextFiringTime(&Moments()[i]);
    QDate const& f = trigger.GetFiringTime().date;
    Civil const c = PlainNext(rule, moments[i]);
    if (c.year != f.GetYear() || c.month != f.GetMonth() || c.day != f.GetDay()) {
      state.SkipWithError("plain arithmetic disagrees with the library");
      return;
    }
  }
  for (auto _ : state) {
    for (PlainMoment const& moment : moments) {
      Civil c = PlainNext(rule, moment);
      benchmark::DoNotOptimize(c);
    }
  }
  state.SetItemsProcessed(state.iterations() * kMoments);
}

// The clock read alone: what a call with no reference moment cannot avoid.
void BM_ClockRead(benchmark::State& state) {
  for (auto _ : state) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    benchmark::DoNotOptimize(now);
  }
  state.SetItemsProcessed(state.iterations());
}

// The clock read and its conversion to the local date and time.
void BM_SystemCurrent(benchmark::State& state) {
  for (auto _ : state) {
    QDateTime now;
    now.SetToSystemCurrent();
    benchmark::DoNotOptimize(now);
  }
  state.SetItemsProcessed(state.iterations());
}

// The whole call with no reference moment, for the daily rule.
void BM_FiringTimeNow(benchmark::State& state) {
  QEventTrigger trigger = MakeTrigger(kDaily);
  for (auto _ : state) {
    trigger.CalculateNextFiringTime(nullptr);
    benchmark::DoNotOptimize(trigger.GetFiringTime());
  }
  state.SetItemsProcessed(state.iterations());
}

void Rules(benchmark::internal::Benchmark* b) {
  b->ArgName("rule");
  for (int rule = kDaily; rule <= kMonthlyLastDay; ++rule) b->Arg(rule);
  b->Repetitions(15)->MinTime(0.02)->UseRealTime();
}

BENCHMARK(BM_FiringTime)->Apply(Rules);
BENCHMARK(BM_FiringTimePlain)->Apply(Rules);
BENCHMARK(BM_ClockRead)->Repetitions(15)->MinTime(0.02)->UseRealTime();
BENCHMARK(BM_SystemCurrent)->Repetitions(15)->MinTime(0.02)->UseRealTime();
BENCHMARK(BM_FiringTimeNow)->Repetitions(15)->MinTime(0.02)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
