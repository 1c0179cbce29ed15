// Reads side by side on one file: OAHOA47 get equal on the default platform,
// the record-manager call (get equal, next, greater) and SQLite directly.
// Needs $OAHOA_DATA with CATALOG.DAT and OAHOA47.DAT of $BENCH_RECORDS records.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "oahoa/oahoa.h"

namespace {

using namespace oahoa::recman;

uint64_t records() { return bench::envSize("BENCH_RECORDS", 1000000); }

const std::vector<uint64_t>& indexes() {
  static const std::vector<uint64_t> v = bench::randomIndexes(records());
  return v;
}

// An application calling OAHOA47 with its CommonArea and parameters.
struct Caller {
  std::vector<char> context = std::vector<char>(OAHOA_COMMON_AREA_SIZE, ' ');
  char operation[5], status[7], keyNumber[4], openMode[3];
  char record[bench::kRecordLength];
  int32_t getEqual(uint64_t i) {
    std::memset(record, ' ', sizeof record);
    bench::putKey(record, i);
    std::memcpy(operation, "00005", 5);
    std::memcpy(keyNumber, "0000", 4);
    std::memcpy(openMode, "000", 3);
    return OAHOA47(context.data(), operation, record, status, keyNumber, openMode);
  }
  bool ok() const { return std::memcmp(status, "0000000", 7) == 0; }
};

void BM_Layer_GetEqual(benchmark::State& state) {
  Caller c;
  c.getEqual(0);
  bench::require(c.ok(), "OAHOA47 get equal failed: is the catalog there?");
  std::size_t n = 0;
  for (auto _ : state) {
    c.getEqual(indexes()[n++ & 0xffff]);
    benchmark::DoNotOptimize(c.record);
  }
  bench::require(c.ok(), "OAHOA47 get equal failed");
  oahoa_release_all();
}

// The same file through SQLite, with the statement a user would prepare.
struct Reference {
  sqlite3* db = bench::openSqlite(bench::kLookupFile);
  sqlite3_stmt* equal = bench::prepare(db, "SELECT data FROM rec WHERE k0=?1");
  sqlite3_stmt* greater = bench::prepare(db, "SELECT data FROM rec WHERE k0>?1 ORDER BY k0 LIMIT 1");
  sqlite3_stmt* scan = bench::prepare(db, "SELECT data FROM rec WHERE k0>?1 ORDER BY k0");
  char record[bench::kRecordLength];
  char key[bench::kKeyLength];

  ~Reference() {
    for (sqlite3_stmt* s : {equal, greater, scan}) sqlite3_finalize(s);
    sqlite3_close_v2(db);
  }
  // One row of a statement bound to `key`; false when there is none.
  bool one(sqlite3_stmt* s) {
    sqlite3_bind_blob(s, 1, key, bench::kKeyLength, SQLITE_STATIC);
    const bool row = sqlite3_step(s) == SQLITE_ROW;
    if (row) take(s);
    sqlite3_reset(s);
    return row;
  }
  void take(sqlite3_stmt* s) {
    std::memcpy(record, sqlite3_column_blob(s, 0), bench::kRecordLength);
    std::memcpy(key, record, bench::kKeyLength);
  }
};

void BM_Sqlite_GetEqual(benchmark::State& state) {
  Reference r;
  std::size_t n = 0;
  for (auto _ : state) {
    bench::putKey(r.key, indexes()[n++ & 0xffff]);
    bench::require(r.one(r.equal), "SQLite get equal found nothing");
    benchmark::DoNotOptimize(r.record);
  }
}

void BM_Sqlite_GetGreater(benchmark::State& state) {
  Reference r;
  std::size_t n = 0;
  for (auto _ : state) {
    bench::putKey(r.key, indexes()[n++ & 0xffff]);
    r.key[bench::kKeyLength - 1] += 1;  // an odd key: no record has it
    r.one(r.greater);
    benchmark::DoNotOptimize(r.record);
  }
}

// Get next as a user of SQLite writes it: one statement kept stepping.
void BM_Sqlite_GetNext(benchmark::State& state) {
  Reference r;
  bench::putKey(r.key, indexes()[0]);
  sqlite3_bind_blob(r.scan, 1, r.key, bench::kKeyLength, SQLITE_STATIC);
  for (auto _ : state) {
    if (sqlite3_step(r.scan) != SQLITE_ROW) {  // the end: start again at the front
      sqlite3_reset(r.scan);
      std::memset(r.key, 0, sizeof r.key);
      bench::require(sqlite3_step(r.scan) == SQLITE_ROW, "SQLite scan is empty");
    }
    std::memcpy(r.record, sqlite3_column_blob(r.scan, 0), bench::kRecordLength);
    benchmark::DoNotOptimize(r.record);
  }
  sqlite3_reset(r.scan);
}

// Get next as one query per record from the last key.
void BM_Sqlite_GetNextRequery(benchmark::State& state) {
  Reference r;
  bench::putKey(r.key, indexes()[0]);
  for (auto _ : state) {
    if (!r.one(r.greater)) std::memset(r.key, 0, sizeof r.key);
    benchmark::DoNotOptimize(r.record);
  }
}

struct Manager {
  bench::ManagerFile f;
  char record[bench::kRecordLength];
  char key[bench::kKeyLength];
  Manager() { bench::require(f.open(bench::kLookupFile) == 0, "record manager open failed"); }
  ~Manager() { f.close(); }
  uint16_t get(uint16_t op) {
    uint16_t length = sizeof record;
    return f.call(op, record, &length, key, 0);
  }
};

void BM_Recman_GetEqual(benchmark::State& state) {
  Manager m;
  std::size_t n = 0;
  for (auto _ : state) {
    bench::putKey(m.key, indexes()[n++ & 0xffff]);
    bench::require(m.get(kGetEqual) == 0, "get equal failed");
    benchmark::DoNotOptimize(m.record);
  }
}

void BM_Recman_GetGreater(benchmark::State& state) {
  Manager m;
  std::size_t n = 0;
  for (auto _ : state) {
    bench::putKey(m.key, indexes()[n++ & 0xffff]);
    m.key[bench::kKeyLength - 1] += 1;
    m.get(kGetGreater);
    benchmark::DoNotOptimize(m.record);
  }
}

void BM_Recman_GetNext(benchmark::State& state) {
  Manager m;
  bench::putKey(m.key, indexes()[0]);
  bench::require(m.get(kGetEqual) == 0, "get equal failed");
  for (auto _ : state) {
    if (m.get(kGetNext) == kEndOfFile) m.get(kGetFirst);
    benchmark::DoNotOptimize(m.record);
  }
}

// The first call of an entry point (catalog lookup and open) against a call
// on the open file; each timed alone.
void timedCalls(benchmark::State& state, bool first) {
  Caller c;
  c.getEqual(0);
  std::size_t n = 0;
  for (auto _ : state) {
    if (first) oahoa_release_entry("OAHOA47");
    const uint64_t i = indexes()[n++ & 0xffff];
    const auto start = std::chrono::steady_clock::now();
    c.getEqual(i);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  bench::require(c.ok(), "OAHOA47 get equal failed");
  oahoa_release_all();
}
void BM_Layer_FirstCall(benchmark::State& state) { timedCalls(state, true); }
void BM_Layer_OpenCall(benchmark::State& state) { timedCalls(state, false); }

BENCHMARK(BM_Layer_GetEqual);
BENCHMARK(BM_Sqlite_GetEqual);
BENCHMARK(BM_Recman_GetEqual);
BENCHMARK(BM_Recman_GetNext);
BENCHMARK(BM_Sqlite_GetNext);
BENCHMARK(BM_Sqlite_GetNextRequery);
BENCHMARK(BM_Recman_GetGreater);
BENCHMARK(BM_Sqlite_GetGreater);
BENCHMARK(BM_Layer_FirstCall)->UseManualTime()->Iterations(2000);
BENCHMARK(BM_Layer_OpenCall)->UseManualTime()->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
