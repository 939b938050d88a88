// The agent's work per firing on a profile of 10,000 events: reading the
// firing event's journal, planning it, claiming the firing and recording its
// start and end (two commits that wait for the disk, as the agent's store
// does); beside it the planner alone, and the reading of the schedule again
// that every change of the profile costs.
//
// `bench_agent fill PATH EVENTS FIRST COUNT SESSION [SPACING]` writes the profile of
// scripts/bench's agent rows instead: EVENTS events that fire in 2099 and
// COUNT more that fire once each, a second apart from the instant FIRST
// (UTC wall times; SPACING seconds apart when a seventh argument gives it,
// 0: all at FIRST), every one naming SESSION. `bench_agent journal PATH
// ENTRIES NOW` gives every event of its journal ENTRIES succeeded runs, an
// hour apart before NOW, as the agent records them (its journal's identity
// and rule kept). `bench_agent spawn AT COUNT PROGRAM` is the floor of the
// burst row: at the instant AT (UTC seconds) it starts PROGRAM COUNT times,
// one after another by posix_spawn, output to /dev/null, and waits for all.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/event_identity.h"
#include "agent/journal.h"
#include "agent/planner.h"
#include "bench/bench_support.h"
#include "bench/schedule_fill.h"
#include "zones/zone.h"
#include "zones/zoned_firing.h"

namespace {

constexpr long kEvents = 10000;

kjobs::NextFiringFunction Firings(QEventTrigger const& trigger, kjobs::Zone const& zone) {
  return [trigger, zone](kjobs::UnixTime after) -> std::optional<kjobs::UnixTime> {
    kjobs::ZonedFiring firing;
    kjobs::Instant const from = kjobs::InstantFromUnixSeconds(after) + kjobs::Hundredths(99);
    if (!kjobs::NextZonedFiring(trigger, zone, from, &firing)) return std::nullopt;
    return kjobs::UnixSeconds(firing.instant);
  };
}

// The planned events of a schedule, as the agent builds them.
std::vector<kjobs::PlannedEvent> Planned(QScheduleEditor& editor, kjobs::Zone const& zone) {
  std::vector<kjobs::PlannedEvent> planned;
  void* handle = nullptr;
  for (unsigned long status = editor.GetFirstEvent(&handle); status == 0;
       status = editor.GetNextEvent(&handle)) {
    kjobs::PlannedEvent event;
    editor.GetEventNumber(handle, &event.number);
    QEventTrigger trigger;
    std::vector<std::string> texts;
    for (unsigned long t = editor.GetFirstTrigger(handle, &trigger); t == 0;
         t = editor.GetNextTrigger(handle, &trigger)) {
      QString text;
      trigger.Get(&text);
      texts.push_back(text.Str());
      if (!event.nextFiring) event.nextFiring = Firings(trigger, zone);
    }
    QSessionRelationship relationship;
    std::vector<std::string> sessions;
    for (unsigned long r = editor.GetFirstRelationship(handle, &relationship); r == 0;
         r = editor.GetNextRelationship(handle, &relationship)) {
      QString text;
      relationship.Get(&text);
      sessions.push_back(text.Str());
    }
    event.identity = kjobs::EventIdentity(sessions);
    event.rule = kjobs::EventRule(texts, true, zone.Name());
    planned.push_back(std::move(event));
  }
  return planned;
}

struct Profile {
  std::unique_ptr<QSqliteProfile> store;
  QScheduleEditor editor;
};

Profile& TenThousandEvents() {
  static Profile* profile = [] {
    auto* made = new Profile;
    std::string const path = kjobs_bench::ScratchPath("agent-10000.db");
    made->store = kjobs_bench::OpenStore(path, true);
    made->editor.Load(made->store.get());
    kjobs_bench::FillSchedule(made->editor, kEvents, true);
    made->editor.Save();
    return made;
  }();
  return *profile;
}

// One firing as the agent handles it, for event after event of the 10,000.
void BM_AgentFiring(benchmark::State& state) {
  Profile& profile = TenThousandEvents();
  kjobs::PlanOptions const options;
  // Kept from one call to the next (the benchmark is called again with more
  // iterations), so that each iteration handles a firing not handled yet.
  static kjobs::Journal journal(profile.store.get());
  static std::vector<kjobs::PlannedEvent> const events = Planned(profile.editor, kjobs::Zone());
  static std::vector<kjobs::UnixTime> next = [] {
    kjobs::UnixTime const start = 1798761600;  // 2027-01-01T00:00:00Z
    std::vector<kjobs::UnixTime> first(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      journal.Renew(events[i].number, events[i].identity, events[i].rule, start, false, false);
      first[i] = *events[i].nextFiring(start);
    }
    journal.Commit();
    return first;
  }();
  static std::size_t at = 0;
  for (auto _ : state) {
    kjobs::PlannedEvent const& event = events[at];
    kjobs::UnixTime const now = next[at];
    kjobs::EventJournal read;
    journal.Read(event.number, &read, nullptr);
    kjobs::EventPlan const plan = kjobs::PlanEvent(event, read, now, options);
    if (plan.actions.size() != 1 || plan.actions[0].kind != kjobs::ActionKind::kRun) {
      std::string const why = "the planner did not run a due firing: event " +
                              std::to_string(event.number) + " known " +
                              std::to_string(read.known) + " runs " +
                              std::to_string(read.runs.size()) + " actions " +
                              std::to_string(plan.actions.size()) + " renew " +
                              std::to_string(plan.renew);
      state.SkipWithError(why.c_str());
      break;
    }
    std::unique_ptr<kjobs::Journal::Claim> claim;
    journal.TakeClaim(event.number, plan.actions[0].key, &claim);
    kjobs::RunEntry entry;
    entry.event = event.number;
    entry.record.key = plan.actions[0].key;
    entry.record.scheduled = now;
    entry.started = now;
    journal.RecordStart(*claim, entry);
    entry.record.state = kjobs::RunState::kSucceeded;
    entry.ended = now + 1;
    journal.RecordEnd(*claim, entry);
    next[at] = plan.wake.value_or(now + 86400);
    at = (at + 1) % events.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AgentFiring)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->Repetitions(3);

// The planner alone on a journal of a full 100 entries.
void BM_PlanEvent(benchmark::State& state) {
  kjobs::Zone zone;
  std::string error;
  kjobs::Zone::Load("Europe/Berlin", &zone, &error);
  QEventTrigger trigger;
  trigger.Set("DAILY 02:30:00");
  kjobs::PlannedEvent event;
  event.number = 1;
  event.identity = "sessions";
  event.rule = "rule";
  event.nextFiring = Firings(trigger, zone);
  kjobs::EventJournal journal;
  journal.known = true;
  journal.identity = event.identity;
  journal.rule = event.rule;
  kjobs::UnixTime at = 1798761600;
  for (int i = 0; i < 100; ++i) {
    at = *event.nextFiring(at);
    kjobs::RunRecord record;
    record.key = kjobs::EntryKey(at, 1);
    record.scheduled = at;
    record.state = kjobs::RunState::kSucceeded;
    journal.runs.push_back(record);
  }
  kjobs::UnixTime const due = *event.nextFiring(at);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kjobs::PlanEvent(event, journal, due, kjobs::PlanOptions()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlanEvent)->Repetitions(5);

// What a change of the profile costs the agent: the schedule of 10,000
// events read again and each event's fingerprints made.
void BM_AgentRereadSchedule(benchmark::State& state) {
  Profile& profile = TenThousandEvents();
  kjobs::Zone zone;
  for (auto _ : state) {
    QScheduleEditor editor;
    editor.Load(profile.store.get());
    benchmark::DoNotOptimize(Planned(editor, zone));
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_AgentRereadSchedule)->Unit(benchmark::kMillisecond)->Repetitions(3);

int Fill(char** argv) {
  std::string const path = argv[2];
  long const events = std::atol(argv[3]);
  long const first = std::atol(argv[4]);
  long const count = std::atol(argv[5]);
  std::string const session = argv[6];
  long const spacing = argv[7] != nullptr ? std::atol(argv[7]) : 1;
  std::unique_ptr<QSqliteProfile> store = kjobs_bench::OpenStore(path, false);
  QScheduleEditor editor;
  editor.Load(store.get());
  auto add = [&](std::string const& rule) {
    QScheduledEventInfo info;
    void* handle = nullptr;
    editor.CreateEvent(&handle, info);
    QEventTrigger trigger;
    trigger.Set(rule.c_str());
    editor.CreateTrigger(handle, &trigger);
    QSessionRelationship relationship;
    relationship.Set(session.c_str());
    editor.CreateRelationship(handle, &relationship);
  };
  for (long i = 0; i < events; ++i) {
    char rule[64];
    std::snprintf(rule, sizeof rule, "ONCE %02ld:%02ld:00 2099-%02ld-%02ld", i % 24, i % 60,
                  i % 12 + 1, i % 28 + 1);
    add(rule);
  }
  for (long i = 0; i < count; ++i) {
    time_t const at = static_cast<time_t>(first + i * spacing);
    struct tm civil = {};
    gmtime_r(&at, &civil);
    char rule[64];
    std::snprintf(rule, sizeof rule, "ONCE %02d:%02d:%02d %04d-%02d-%02d", civil.tm_hour,
                  civil.tm_min, civil.tm_sec, civil.tm_year + 1900, civil.tm_mon + 1,
                  civil.tm_mday);
    add(rule);
  }
  return editor.Save() == 1 ? 0 : 1;
}

int FillJournal(char** argv) {
  std::string const path = argv[2];
  long const entries = std::atol(argv[3]);
  long const now = std::atol(argv[4]);
  std::unique_ptr<QSqliteProfile> store = kjobs_bench::OpenStore(path, false);
  kjobs::Journal journal(store.get(), false);
  std::vector<unsigned long> events;
  if (journal.Events(&events) != kProfileOk || events.empty()) return 1;
  unsigned long context = 0;
  store->GetContext(&context);
  for (unsigned long const event : events) {
    for (long i = entries; i > 0; --i) {
      kjobs::UnixTime const at = now - 3600 * i;
      std::string const entry = kjobs::Journal::EntrySection(event, kjobs::EntryKey(at, 1));
      store->PutString(entry, "State", kjobs::RunStateName(kjobs::RunState::kSucceeded), context);
      store->PutLong(entry, "Scheduled", static_cast<long>(at), 10, context);
      store->PutLong(entry, "Attempt", 1, 10, context);
      store->PutLong(entry, "Manual", 0, 10, context);
      store->PutString(entry, "Run Id", "run-" + std::to_string(event * 1000 + i), context);
      store->PutString(entry, "Machine", "bench-host", context);
      store->PutLong(entry, "Started", static_cast<long>(at), 10, context);
      store->PutLong(entry, "Ended", static_cast<long>(at + 60), 10, context);
      store->PutLong(entry, "Exit Status", 0, 10, context);
      store->PutLong(entry, "Duration Ms", 60000, 10, context);
      store->PutString(entry, "Output", "done", context);
    }
    if (store->Flush() != kProfileOk) return 1;
  }
  return 0;
}

int Spawn(char** argv) {
  long const at = std::atol(argv[2]);
  long const count = std::atol(argv[3]);
  char* const program = argv[4];
  timespec const instant = {static_cast<time_t>(at), 0};
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &instant, nullptr) != 0) {
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* const args[] = {program, nullptr};
  int failed = 0;
  for (long i = 0; i < count; ++i) {
    pid_t pid = 0;
    if (posix_spawn(&pid, program, &actions, nullptr, args, environ) != 0) ++failed;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  while (wait(&status) > 0 || errno == EINTR) {
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 7 || argc == 8) && std::string(argv[1]) == "fill") return Fill(argv);
  if (argc == 5 && std::string(argv[1]) == "journal") return FillJournal(argv);
  if (argc == 5 && std::string(argv[1]) == "spawn") return Spawn(argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
