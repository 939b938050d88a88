// Sessions in the SQLite profile store, as the host saves and loads them on
// every click:
// - QSession::Save(1) of a session with all four option sets attached, each
//   save committed, against the same rows upserted by raw statements in one
//   transaction and one commit;
// - QSession::Load of such a session against the raw lookups of the same
//   keys in one read transaction;
// - QSessionFinder listing the backups among 1,000 and 10,000 stored
//   sessions of three operations, on the SQLite store and on the memory
//   store (time per stored session: equal at both sizes when linear);
// - QSession::Save(1) of the same sessions on a PostgreSQL profile of a
//   throw-away server on a Unix socket, beside one round trip to that server
//   (a plain statement that reads nothing) on a connection of its own.
//
// The raw side runs what a RecordingProfile saw the library do (see
// bench_support.h). Saves and loads rotate over 16 stored sessions.
#include <benchmark/benchmark.h>

#include <libpq-fe.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/session_fill.h"
#include "options/nme_options_qfs.h"
#include "options/sme_options_0001.h"
#include "options/sme_options_0002.h"
#include "options/sme_options_generic.h"
#include "outside/base_services.h"
#include "session/session.h"
#include "session/session_finder.h"
#include "stores/memory_profile.h"
#include "stores/pg_profile.h"
#include "stores/sqlite_profile.h"
#include "tests/stores/pg_test_server.h"

namespace kjobs_bench {
namespace {

constexpr int kSessions = 16;

struct SaveLoadFixture {
  SaveLoadFixture() {
    store = OpenStore(ScratchPath("sessions.db"));
    raw = std::make_unique<RawDb>(ScratchPath("sessions-raw.db"));
    QMemoryProfile memory;
    RecordingProfile recorder(&memory);
    for (long n = 0; n < kSessions; ++n) {
      QString const name = SessionName("Nightly", n);
      names.push_back(name);
      saved.push_back(std::make_unique<BenchSession>(store.get(), kBackupSession, name, n));
      loaders.push_back(std::make_unique<Loader>(store.get()));
      if (saved.back()->session.Save(1) != 1) {
        std::fprintf(stderr, "bench: a session was not saved\n");
        std::exit(2);
      }

      recorder.Clear();
      BenchSession traced(&recorder, kBackupSession, name, n);
      traced.session.Save(1);
      savePlans.emplace_back(recorder.Calls());
      savePlans.back().Run(*raw);  // the raw side holds the same rows

      recorder.Clear();
      Loader loader(&recorder);
      loader.session.Load(name, nullptr);
      loadPlans.emplace_back(recorder.Calls());
    }
  }

  std::unique_ptr<QSqliteProfile> store;
  std::unique_ptr<RawDb> raw;
  std::vector<QString> names;
  std::vector<std::unique_ptr<BenchSession>> saved;
  std::vector<std::unique_ptr<Loader>> loaders;
  std::vector<RawPlan> savePlans;
  std::vector<RawPlan> loadPlans;
};

SaveLoadFixture& TheFixture() {
  static SaveLoadFixture fixture;
  return fixture;
}

void BM_SessionSave_Store(benchmark::State& state) {
  SaveLoadFixture& f = TheFixture();
  int at = 0;
  for (auto _ : state) {
    if (f.saved[at]->session.Save(1) != 1) state.SkipWithError("a save was not committed");
    at = (at + 1) % kSessions;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["statements"] = static_cast<double>(f.savePlans[0].Statements());
}

void BM_SessionSave_Raw(benchmark::State& state) {
  SaveLoadFixture& f = TheFixture();
  int at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.savePlans[at].Run(*f.raw));
    at = (at + 1) % kSessions;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["statements"] = static_cast<double>(f.savePlans[0].Statements());
}

void BM_SessionLoad_Store(benchmark::State& state) {
  SaveLoadFixture& f = TheFixture();
  int at = 0;
  for (auto _ : state) {
    if (f.loaders[at]->session.Load(f.names[at], nullptr) != 1) {
      state.SkipWithError("a session did not load");
    }
    at = (at + 1) % kSessions;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["statements"] = static_cast<double>(f.loadPlans[0].Statements());
}

void BM_SessionLoad_Raw(benchmark::State& state) {
  SaveLoadFixture& f = TheFixture();
  int at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.loadPlans[at].Run(*f.raw));
    at = (at + 1) % kSessions;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["statements"] = static_cast<double>(f.loadPlans[0].Statements());
}

// --- PostgreSQL ------------------------------------------------------------

// The server, one profile on it with kSessions sessions saved, and a plain
// connection beside the store's; null when no server could be started.
struct PgFixture {
  PgFixture() {
    std::string const bindir = PgTestServer::FindBinaries();
    std::string why;
    if (bindir.empty() || !server.Start(bindir, &why)) {
      std::fprintf(stderr, "bench: no PostgreSQL server: %s\n", why.c_str());
      return;
    }
    std::string const conninfo = server.NewDatabase(&why);
    store = conninfo.empty() ? nullptr : QPgProfile::Open(conninfo, &why);
    if (store == nullptr) {
      std::fprintf(stderr, "bench: no PostgreSQL profile: %s\n", why.c_str());
      return;
    }
    plain = PQconnectdb(conninfo.c_str());
    for (long n = 0; n < kSessions; ++n) {
      saved.push_back(std::make_unique<BenchSession>(store.get(), kBackupSession,
                                                     SessionName("Nightly", n), n));
      if (saved.back()->session.Save(1) != 1) {
        std::fprintf(stderr, "bench: a session was not saved\n");
        std::exit(2);
      }
    }
  }
  ~PgFixture() {
    saved.clear();
    store.reset();
    if (plain != nullptr) PQfinish(plain);
  }
  bool Ready() const { return store != nullptr && PQstatus(plain) == CONNECTION_OK; }

  PgTestServer server;
  std::unique_ptr<QPgProfile> store;
  PGconn* plain = nullptr;
  std::vector<std::unique_ptr<BenchSession>> saved;
};

PgFixture& ThePgFixture() {
  static PgFixture fixture;
  return fixture;
}

void BM_SessionSave_Pg(benchmark::State& state) {
  PgFixture& f = ThePgFixture();
  if (!f.Ready()) {
    state.SkipWithError("no PostgreSQL server");
    return;
  }
  int at = 0;
  unsigned long long const before = f.store->RoundTrips();
  for (auto _ : state) {
    if (f.saved[at]->session.Save(1) != 1) state.SkipWithError("a save was not committed");
    at = (at + 1) % kSessions;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["round_trips"] = static_cast<double>(f.store->RoundTrips() - before) /
                                  static_cast<double>(state.iterations());
}

void BM_PgRoundTrip(benchmark::State& state) {
  PgFixture& f = ThePgFixture();
  if (!f.Ready()) {
    state.SkipWithError("no PostgreSQL server");
    return;
  }
  for (auto _ : state) {
    PGresult* r = PQexec(f.plain, "SELECT 1");
    if (PQresultStatus(r) != PGRES_TUPLES_OK) state.SkipWithError("the round trip failed");
    PQclear(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// --- Finder ----------------------------------------------------------------

// n stored sessions, backup, restore and compare in turn, each with its
// option sets; one store per kind and size, filled once.
QProfile& StoreWithSessions(bool sqlite, long n) {
  // The scratch folder first, so that it outlives the stores made below.
  static std::string const folder = ScratchPath("");
  static std::map<std::pair<bool, long>, std::unique_ptr<QProfile>> stores;
  std::unique_ptr<QProfile>& store = stores[{sqlite, n}];
  if (store != nullptr) return *store;
  if (sqlite) {
    char file[64];
    std::snprintf(file, sizeof file, "finder-%ld.db", n);
    store = OpenStore(ScratchPath(file));
  } else {
    store = std::make_unique<QMemoryProfile>();
  }
  static SessionType const kTypes[] = {kBackupSession, kRestoreSession, kCompareSession};
  for (long i = 0; i < n; ++i) {
    BenchSession session(store.get(), kTypes[i % 3], SessionName("Job", i), i);
    if (session.session.Save(1) != 1) {
      std::fprintf(stderr, "bench: a session was not saved\n");
      std::exit(2);
    }
  }
  return *store;
}

void Finder(benchmark::State& state, bool sqlite) {
  long const n = state.range(0);
  QProfile& store = StoreWithSessions(sqlite, n);
  QSessionFinder finder(&store);
  long const backups = (n + 2) / 3;
  QString name;
  for (auto _ : state) {
    long seen = 0;
    unsigned long cursor = 0;
    for (unsigned long status = finder.GetFirstSession(&name, &cursor, kBackupSession); status == 0;
         status = finder.GetNextSession(&name, &cursor)) {
      ++seen;
    }
    if (seen != backups) state.SkipWithError("the listing missed backups");
  }
  state.SetItemsProcessed(state.iterations() * n);  // per stored session
}

void BM_Finder_Sqlite(benchmark::State& state) {
  Finder(state, true);
}

void BM_Finder_Memory(benchmark::State& state) {
  Finder(state, false);
}

void Side(benchmark::internal::Benchmark* b) {
  b->Repetitions(12)->MinTime(0.05)->UseRealTime();
}

void FinderSizes(benchmark::internal::Benchmark* b) {
  b->ArgName("sessions")->Arg(1000)->Arg(10000)->Repetitions(9)->MinTime(0.1)->UseRealTime();
}

BENCHMARK(BM_SessionSave_Store)->Apply(Side);
BENCHMARK(BM_SessionSave_Raw)->Apply(Side);
BENCHMARK(BM_SessionLoad_Store)->Apply(Side);
BENCHMARK(BM_SessionLoad_Raw)->Apply(Side);
BENCHMARK(BM_SessionSave_Pg)->Apply(Side);
BENCHMARK(BM_PgRoundTrip)->Apply(Side);
BENCHMARK(BM_Finder_Sqlite)->Apply(FinderSizes);
BENCHMARK(BM_Finder_Memory)->Apply(FinderSizes);

}  // namespace
}  // namespace kjobs_bench

BENCHMARK_MAIN();
