// The SQLite profile store's own cost per call: PutString, PutLong,
// GetString and GetLong through QSqliteProfile against the same rows written
// and read by raw prepared statements on a schema of the same shape, in the
// same process, on files of the same options.
//
// Rows: 16 sections of 32 keys each. Writes go in batches of 64 calls, each
// batch committed (Flush on the store, COMMIT on the raw side); reads are
// single reads outside any transaction, as the host's user interface makes
// them. Section ids on the raw side are known beforehand, as the store's
// cache knows them after the first call.
//
// Two more shapes, whose names end in _Many and _Durable: 8,192 sections of
// 2 keys each, visited in a scattered order, more sections than any cache
// of the store holds (the raw side still knows every id: what a cache miss
// costs shows as the difference); and the first shape with both sides
// committing durably (synchronous=FULL), the default of the library and the
// command. Beside the _Many raw sides, _RawNamed: the same statements with
// the section's id found from its name level by level on every call, as the
// store is given names and must when its caches do not hold the section.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "outside/base_services.h"
#include "stores/sqlite_profile.h"

namespace kjobs_bench {
namespace {

constexpr int kBatch = 64;

struct Shape {
  int sections;
  int keysPerSection;
  bool durable;
  char const* file;
  // Rows are visited at + step modulo their count: 1 walks them in order,
  // a large odd step (the count is a power of two) scatters them.
  std::size_t step;
};

constexpr Shape kFew{16, 32, false, "store", 1};
constexpr Shape kMany{8192, 2, false, "store-many", 40503};
constexpr Shape kDurable{16, 32, true, "store-durable", 1};

struct Row {
  QString section;
  QString key;
  QString text;  // the string value
  long number;   // the number value
  // The raw side's view of the same row.
  sqlite3_int64 sectionId;
  std::string foldedKey;
  std::vector<std::string> foldedLevels;  // of the section name, top first
};

struct Fixture {
  explicit Fixture(Shape const& shape) : step(shape.step) {
    std::string const file = shape.file;
    store = OpenStore(ScratchPath(file + ".db"), shape.durable);
    store->GetContext(&context);
    raw = std::make_unique<RawDb>(ScratchPath(file + "-raw.db"), shape.durable);
    raw->BeginWrite();
    for (int s = 0; s < shape.sections; ++s) {
      char section[64];
      std::snprintf(section, sizeof section, "Session\tNightly %02d\tSME Options\tGeneric", s);
      sqlite3_int64 const id = raw->MakeSection(section);
      for (int k = 0; k < shape.keysPerSection; ++k) {
        char key[64];
        std::snprintf(key, sizeof key, "Backup: Overwrite Media Name %02d", k);
        char text[64];
        std::snprintf(text, sizeof text, "Kelmora Backup media %04d", s * shape.keysPerSection + k);
        std::vector<std::string> levels;
      std::string const name = section;
      for (std::size_t from = 0;;) {
        std::size_t const tab = name.find('\t', from);
        levels.push_back(kjobs::FoldedName(name.substr(from, tab - from)));
        if (tab == std::string::npos) break;
        from = tab + 1;
      }
      rows.push_back({QString(section), QString(key), QString(text), 100000L + s * 1000 + k, id,
                      kjobs::FoldedName(key), levels});
      }
    }
    raw->Commit();
    // Both sides hold every row twice: a string under its key, which the
    // string benchmarks write and read, and a number under the key with " #"
    // appended, which the number benchmarks write and read.
    for (Row& row : rows) {
      numberKeys.push_back(QString(row.key.Str() + " #"));
      numberFolded.push_back(kjobs::FoldedName(row.key.Str() + " #"));
    }
    raw->BeginWrite();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Row const& row = rows[i];
      store->PutString(row.section, row.key, row.text, context);
      store->PutLong(row.section, numberKeys[i], row.number, 10, context);
      raw->PutKey(row.sectionId, row.foldedKey, row.key.Str(), row.text.Str());
      raw->PutKey(row.sectionId, numberFolded[i], numberKeys[i].Str(),
                  kjobs::StoredNumberText(row.number, 10));
    }
    raw->Commit();
    if (store->Flush() != 0) {
      std::fprintf(stderr, "bench: the store did not commit its rows\n");
      std::exit(2);
    }
  }

  std::size_t Next(std::size_t at) const { return (at + step) % rows.size(); }

  std::size_t step;
  std::unique_ptr<QSqliteProfile> store;
  unsigned long context = 0;
  std::unique_ptr<RawDb> raw;
  std::vector<Row> rows;
  std::vector<QString> numberKeys;
  std::vector<std::string> numberFolded;
};

Fixture& TheFixture(Shape const& shape) {
  static Fixture few(kFew);
  if (&shape == &kFew) return few;
  static Fixture many(kMany);
  if (&shape == &kMany) return many;
  static Fixture durable(kDurable);
  return durable;
}

template <Shape const& kShape>
void BM_PutString_Store(benchmark::State& state) {
  Fixture& f = TheFixture(kShape);
  std::size_t at = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, at = f.Next(at)) {
      Row const& row = f.rows[at];
      f.store->PutString(row.section, row.key, row.text, f.context);
    }
    if (f.store->Flush() != 0) state.SkipWithError("the store did not commit");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <Shape const& kShape>
void BM_PutString_Raw(benchmark::State& state) {
  Fixture& f = TheFixture(kShape);
  std::size_t at = 0;
  for (auto _ : state) {
    f.raw->BeginWrite();
    for (int i = 0; i < kBatch; ++i, at = f.Next(at)) {
      Row const& row = f.rows[at];
      f.raw->PutKey(row.sectionId, row.foldedKey, row.key.Str(), row.text.Str());
    }
    f.raw->Commit();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// The id of row's section found level by level, as a program that is given
// the name (as the store is) and holds no id of it must find it.
sqlite3_int64 Resolve(RawDb& raw, Row const& row) {
  sqlite3_int64 id = 0;  // the root
  for (std::string const& level : row.foldedLevels) id = raw.FindChild(id, level);
  return id;
}

// The raw sides with the name resolved on every call: what the store must
// do when no cache of its holds the section.
template <Shape const& kShape>
void BM_PutString_RawNamed(benchmark::State& state) {
  Fixture& f = TheFixture(kShape);
  std::size_t at = 0;
  for (auto _ : state) {
    f.raw->BeginWrite();
    for (int i = 0; i < kBatch; ++i, at = f.Next(at)) {
      Row const& row = f.rows[at];
      f.raw->PutKey(Resolve(*f.raw, row), row.foldedKey, row.key.Str(), row.text.Str());
    }
    f.raw->Commit();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <Shape const& kShape>
void BM_GetString_RawNamed(benchmark::State& state) {
  Fixture& f = TheFixture(kShape);
  std::size_t at = 0;
  std::string value;
  for (auto _ : state) {
    Row const& row = f.rows[at];
    if (!f.raw->GetKey(Resolve(*f.raw, row), row.foldedKey, &value)) {
      state.SkipWithError("missing row");
    }
    benchmark::DoNotOptimize(value.data());
    at = f.Next(at);
  }
  state.SetItemsProcessed(state.iterations());
}

template <Shape const& kShape>
void BM_PutLong_Store(benchmark::State& state) {
  Fixture& f = TheFixture(kShape);
  std::size_t at = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i, at = f.Next(at)) {
      Row const& row = f.rows[at];
      f.store->PutLong(row.section, f.numberKeys[at], row.number, 10, f.context);
    }
    if (f.store->Flush() != 0) state.SkipWithError("the store did not commit");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <Shape const& kShape>
void BM_PutLong_Raw(benchmark::State& state) {
  Fixture& f = TheFixture(kShape);
  std::size_t at = 0;
  for (auto _ : state) {
    f.raw->BeginWrite();
    for (int i = 0; i < kBatch; ++i, at = f.Next(at)) {
      Row const& row = f.rows[at];
      f.raw->PutKey(row.sectionId, f.numberFolded[at], f.numberKeys[at].Str(),
                    kjobs::StoredNumberText(row.number, 10));
    }
    f.raw->Commit();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <Shape const& kShape>
void BM_GetString_Store(benchmark::State& state) {
  Fixture& f = TheFixture(kShape);
  std::size_t at = 0;
  QString value;
  for (auto _ : state) {
    Row const& row = f.rows[at];
    if (f.store->GetString(row.section, row.key, &value, f.context) != 0) {
      state.SkipWithError("a row is missing");
    }
    benchmark::DoNotOptimize(value.Text());
    at = f.Next(at);
  }
  state.SetItemsProcessed(state.iterations());
}

template <Shape const& kShape>
void BM_GetString_Raw(benchmark::State& state) {
  Fixture& f = TheFixture(kShape);
  std::size_t at = 0;
  std::string value;
  for (auto _ : state) {
    Row const& row = f.rows[at];
    if (!f.raw->GetKey(row.sectionId, row.foldedKey, &value)) state.SkipWithError("missing row");
    benchmark::DoNotOptimize(value.data());
    at = f.Next(at);
  }
  state.SetItemsProcessed(state.iterations());
}

template <Shape const& kShape>
void BM_GetLong_Store(benchmark::State& state) {
  Fixture& f = TheFixture(kShape);
  std::size_t at = 0;
  long value = 0;
  for (auto _ : state) {
    Row const& row = f.rows[at];
    if (f.store->GetLong(row.section, f.numberKeys[at], &value, 10, f.context) != 0) {
      state.SkipWithError("a row is missing");
    }
    benchmark::DoNotOptimize(value);
    at = f.Next(at);
  }
  state.SetItemsProcessed(state.iterations());
}

template <Shape const& kShape>
void BM_GetLong_Raw(benchmark::State& state) {
  Fixture& f = TheFixture(kShape);
  std::size_t at = 0;
  std::string text;
  long value = 0;
  for (auto _ : state) {
    Row const& row = f.rows[at];
    if (!f.raw->GetKey(row.sectionId, f.numberFolded[at], &text) ||
        !kjobs::ParseStoredNumber(text, 10, &value)) {
      state.SkipWithError("missing row");
    }
    benchmark::DoNotOptimize(value);
    at = f.Next(at);
  }
  state.SetItemsProcessed(state.iterations());
}

void Side(benchmark::internal::Benchmark* b) {
  b->Repetitions(12)->MinTime(0.05)->UseRealTime();
}

// A durable commit waits for the disk: fewer, longer repetitions.
void Durable(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->MinTime(0.2)->UseRealTime();
}

BENCHMARK(BM_PutString_Store<kFew>)->Name("BM_PutString_Store")->Apply(Side);
BENCHMARK(BM_PutString_Raw<kFew>)->Name("BM_PutString_Raw")->Apply(Side);
BENCHMARK(BM_PutLong_Store<kFew>)->Name("BM_PutLong_Store")->Apply(Side);
BENCHMARK(BM_PutLong_Raw<kFew>)->Name("BM_PutLong_Raw")->Apply(Side);
BENCHMARK(BM_GetString_Store<kFew>)->Name("BM_GetString_Store")->Apply(Side);
BENCHMARK(BM_GetString_Raw<kFew>)->Name("BM_GetString_Raw")->Apply(Side);
BENCHMARK(BM_GetLong_Store<kFew>)->Name("BM_GetLong_Store")->Apply(Side);
BENCHMARK(BM_GetLong_Raw<kFew>)->Name("BM_GetLong_Raw")->Apply(Side);
BENCHMARK(BM_PutString_Store<kMany>)->Name("BM_PutString_Store_Many")->Apply(Side);
BENCHMARK(BM_PutString_Raw<kMany>)->Name("BM_PutString_Raw_Many")->Apply(Side);
BENCHMARK(BM_GetString_Store<kMany>)->Name("BM_GetString_Store_Many")->Apply(Side);
BENCHMARK(BM_GetString_Raw<kMany>)->Name("BM_GetString_Raw_Many")->Apply(Side);
BENCHMARK(BM_PutString_RawNamed<kMany>)->Name("BM_PutString_RawNamed_Many")->Apply(Side);
BENCHMARK(BM_GetString_RawNamed<kMany>)->Name("BM_GetString_RawNamed_Many")->Apply(Side);
BENCHMARK(BM_PutString_Store<kDurable>)->Name("BM_PutString_Store_Durable")->Apply(Durable);
BENCHMARK(BM_PutString_Raw<kDurable>)->Name("BM_PutString_Raw_Durable")->Apply(Durable);

}  // namespace
}  // namespace kjobs_bench

BENCHMARK_MAIN();
