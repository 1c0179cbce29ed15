// Writes side by side on one file, default durability: OAHOA47 insert and
// update, one call each, against SQLite with one transaction per row.
// Needs $OAHOA_DATA with CATALOG.DAT and OAHOA47.DAT of $BENCH_RECORDS records.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_support.h"
#include "crc32c.h"
#include "oahoa/oahoa.h"

namespace {

uint64_t records() { return bench::envSize("BENCH_RECORDS", 1000000); }

const std::vector<uint64_t>& indexes() {
  static const std::vector<uint64_t> v = bench::randomIndexes(records());
  return v;
}

// New keys sort behind the generated ones (digits); each side has its own letter.
void newKey(char* out, char side, uint64_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%c%09llu", side, static_cast<unsigned long long>(n));
  std::memcpy(out, text, bench::kKeyLength);
}

struct Caller {
  std::vector<char> context = std::vector<char>(OAHOA_COMMON_AREA_SIZE, ' ');
  char operation[5], status[7], keyNumber[4], openMode[3];
  char record[bench::kRecordLength];
  void call(const char* op) {
    std::memcpy(operation, op, 5);
    std::memcpy(keyNumber, "0000", 4);
    std::memcpy(openMode, "000", 3);
    OAHOA47(context.data(), operation, record, status, keyNumber, openMode);
    if (std::memcmp(status, "0000000", 7) != 0) {
      std::fprintf(stderr, "bench: OAHOA47 %.5s answered %.7s\n", op, status);
      std::exit(2);
    }
  }
};

void BM_Layer_Insert(benchmark::State& state) {
  Caller c;
  static uint64_t n = 0;  // keys stay new across repetitions
  bench::fillRecord(c.record, 0);
  for (auto _ : state) {
    newKey(c.record, 'L', n++);
    c.call("00002");
  }
  oahoa_release_all();
}

// Each update follows an untimed get equal of a random record.
void BM_Layer_Update(benchmark::State& state) {
  Caller c;
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memset(c.record, ' ', sizeof c.record);
    bench::putKey(c.record, indexes()[n++ & 0xffff]);
    c.call("00005");
    c.record[100] = char('a' + n % 26);
    state.ResumeTiming();
    c.call("00003");
  }
  oahoa_release_all();
}

struct Reference {
  sqlite3* db = bench::openSqlite(bench::kLookupFile);
  sqlite3_stmt* begin = bench::prepare(db, "BEGIN IMMEDIATE");
  sqlite3_stmt* commit = bench::prepare(db, "COMMIT");
  sqlite3_stmt* select = bench::prepare(db, "SELECT data FROM rec WHERE k0=?1");
  // Each record keeps its checksum, as the record manager's do: a record
  // written without one would fail the next read through the library.
  sqlite3_stmt* insert = bench::prepare(db, "INSERT INTO rec(ver,data,k0,s0,crc) VALUES(1,?1,?2,0,?3)");
  sqlite3_stmt* update = bench::prepare(db, "UPDATE rec SET ver=ver+1,data=?1,crc=?3 WHERE k0=?2");
  char record[bench::kRecordLength];

  ~Reference() {
    for (sqlite3_stmt* s : {begin, commit, select, insert, update}) sqlite3_finalize(s);
    sqlite3_close_v2(db);
  }
  void run(sqlite3_stmt* s, int want) {
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    bench::require(rc == want, sqlite3_errmsg(db));
  }
  // One row written in a transaction of its own.
  void write(sqlite3_stmt* s) {
    run(begin, SQLITE_DONE);
    sqlite3_bind_blob(s, 1, record, bench::kRecordLength, SQLITE_STATIC);
    sqlite3_bind_blob(s, 2, record, bench::kKeyLength, SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, oahoa::recman::detail::crc32c(record, bench::kRecordLength));
    run(s, SQLITE_DONE);
    run(commit, SQLITE_DONE);
  }
};

void BM_Sqlite_Insert(benchmark::State& state) {
  Reference r;
  static uint64_t n = 0;
  bench::fillRecord(r.record, 0);
  for (auto _ : state) {
    newKey(r.record, 'S', n++);
    r.write(r.insert);
  }
}

void BM_Sqlite_Update(benchmark::State& state) {
  Reference r;
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench::putKey(r.record, indexes()[n++ & 0xffff]);
    sqlite3_bind_blob(r.select, 1, r.record, bench::kKeyLength, SQLITE_TRANSIENT);
    bench::require(sqlite3_step(r.select) == SQLITE_ROW, "SQLite select found nothing");
    std::memcpy(r.record, sqlite3_column_blob(r.select, 0), bench::kRecordLength);
    sqlite3_reset(r.select);
    r.record[100] = char('a' + n % 26);
    state.ResumeTiming();
    r.write(r.update);
  }
}

BENCHMARK(BM_Layer_Insert);
BENCHMARK(BM_Sqlite_Insert);
BENCHMARK(BM_Layer_Update);
BENCHMARK(BM_Sqlite_Update);

}  // namespace

BENCHMARK_MAIN();
