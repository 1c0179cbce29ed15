// Reads side by side on LMDB: the record-manager call's get equal on a file
// of an LMDB data root, and LMDB used directly (mdb_get in a read transaction)
// on the same records kept key to record. Needs $OAHOA_DATA set to LMDB with
// OAHOA47.DAT of $BENCH_RECORDS records (bench/run --engine lmdb makes both).
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

using namespace oahoa::recman;

uint64_t records() { return bench::envSize("BENCH_RECORDS", 1000000); }

const std::vector<uint64_t>& indexes() {
  static const std::vector<uint64_t> v = bench::randomIndexes(records());
  return v;
}

// The same records in an LMDB file of their own, each under its key, as an
// application using LMDB directly would keep them; made once per run.
struct Direct {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  MDB_txn* read = nullptr;
  Direct() {
    const std::string path = bench::pathOf(bench::kLookupFile) + ".direct";
    ::unlink(path.c_str());
    ::unlink((path + "-lock").c_str());
    bench::require(mdb_env_create(&env) == MDB_SUCCESS, "mdb_env_create");
    mdb_env_set_mapsize(env, std::size_t(4) << 30);
    bench::require(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOSYNC, 0664) == MDB_SUCCESS,
                   "cannot make the direct LMDB file");
    MDB_txn* txn = nullptr;
    bench::require(mdb_txn_begin(env, nullptr, 0, &txn) == MDB_SUCCESS && mdb_dbi_open(txn, nullptr, 0, &dbi) == MDB_SUCCESS,
                   "mdb_txn_begin");
    char record[bench::kRecordLength];
    for (uint64_t i = 0; i < records(); ++i) {
      bench::fillRecord(record, i);
      MDB_val k{bench::kKeyLength, record}, v{sizeof record, record};
      bench::require(mdb_put(txn, dbi, &k, &v, MDB_APPEND) == MDB_SUCCESS, "mdb_put");
    }
    bench::require(mdb_txn_commit(txn) == MDB_SUCCESS, "mdb_txn_commit");
    bench::require(mdb_txn_begin(env, nullptr, MDB_RDONLY, &read) == MDB_SUCCESS, "read");
    mdb_txn_reset(read);
  }
};

// The record-manager call: a get equal on key 0 of the LMDB file.
void BM_Btrv_GetEqual(benchmark::State& state) {
  bench::ManagerFile f;
  bench::require(f.open(bench::kLookupFile) == 0, "cannot open OAHOA47.DAT");
  bench::require(storageEngineOf(bench::kLookupFile) == "lmdb", "OAHOA47.DAT is not an LMDB file");
  char record[bench::kRecordLength], key[bench::kKeyLength];
  std::size_t n = 0;
  for (auto _ : state) {
    bench::putKey(key, indexes()[n++ & 0xffff]);
    uint16_t length = sizeof record;
    f.call(kGetEqual, record, &length, key, 0);
    benchmark::DoNotOptimize(record);
  }
  bench::require(f.status == 0, "get equal failed");
  f.close();
}

// LMDB directly: one read transaction per get, the record copied out as the
// call copies it into the caller's buffer.
void BM_Mdb_GetEqual(benchmark::State& state) {
  static Direct d;
  char record[bench::kRecordLength], key[bench::kKeyLength];
  std::size_t n = 0;
  int rc = 0;
  for (auto _ : state) {
    bench::putKey(key, indexes()[n++ & 0xffff]);
    mdb_txn_renew(d.read);
    MDB_val k{sizeof key, key}, v;
    rc = mdb_get(d.read, d.dbi, &k, &v);
    if (rc == MDB_SUCCESS) std::memcpy(record, v.mv_data, sizeof record);
    mdb_txn_reset(d.read);
    benchmark::DoNotOptimize(record);
  }
  bench::require(rc == MDB_SUCCESS, "mdb_get failed");
}

BENCHMARK(BM_Btrv_GetEqual);
BENCHMARK(BM_Mdb_GetEqual);

}  // namespace

BENCHMARK_MAIN();
