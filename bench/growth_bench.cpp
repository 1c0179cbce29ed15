// Record-manager get equal on files of growing size, side by side in one run.
// $BENCH_GROWTH lists the files: NAME=RECORDS,NAME=RECORDS,... under $OAHOA_DATA.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// Opens the named file once, outside the timed loop, then reads existing keys through the record
// manager. The random record numbers are made beforehand, so neither making them nor opening the
// file is timed.
void getEqual(benchmark::State& state, std::string name, uint64_t records) {
  const std::vector<uint64_t> indexes = bench::randomIndexes(records);
  bench::ManagerFile f;
  bench::require(f.open(name) == 0, "record manager open failed");
  char record[bench::kRecordLength], key[bench::kKeyLength];
  std::size_t n = 0;
  for (auto _ : state) {
    // The index list has 65536 entries, so the mask wraps n: call 65536 uses entry 0 again. Record
    // number 21 becomes key 0000000042.
    bench::putKey(key, indexes[n++ & 0xffff]);
    uint16_t length = sizeof record;
    bench::require(f.call(oahoa::recman::kGetEqual, record, &length, key, 0) == 0, "get equal failed");
    benchmark::DoNotOptimize(record);
  }
  f.close();
}

}  // namespace

int main(int argc, char** argv) {
  const char* list = std::getenv("BENCH_GROWTH");
  bench::require(list != nullptr, "set BENCH_GROWTH=NAME=RECORDS,...");
  std::stringstream in(list);
  // Each item becomes one benchmark named after its record count; A.DAT=1000,B.DAT=5000 gives
  // /1000 and /5000. Registration has to come before RunSpecifiedBenchmarks.
  for (std::string item; std::getline(in, item, ',');) {
    const auto eq = item.find('=');
    bench::require(eq != std::string::npos, "BENCH_GROWTH items are NAME=RECORDS");
    const std::string name = item.substr(0, eq);
    const uint64_t records = std::strtoull(item.c_str() + eq + 1, nullptr, 10);
    benchmark::RegisterBenchmark(("BM_Growth_GetEqual/" + std::to_string(records)).c_str(), getEqual, name, records);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
