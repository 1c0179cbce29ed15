// What the engine itself costs: OAHOA47 get equal on an open file with a
// platform that answers at once, against a bare call of the same record
// manager; and the heap allocations per call, counted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "oahoa/oahoa.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

int32_t nullManager(void*, uint16_t*, uint16_t* status, void*, void*, uint16_t*, void*, int16_t*, void*, void*) {
  *status = 0;
  return 0;
}
int32_t nullProgram(void*, const char* name, int, void** argv) {
  if (std::strcmp(name, "SCONA02") == 0) {  // a definition with a file name
    char* definition = static_cast<char*>(argv[2]);
    std::memcpy(definition + 8, "C:\\DATA\\OAHOA47.DAT", 19);
    std::memcpy(definition + 166, "01741024", 8);
    std::memcpy(static_cast<char*>(argv[3]), "0000000", 7);
  } else if (std::strcmp(name, "EXIST") == 0) {
    std::memcpy(static_cast<char*>(argv[1]), "00", 2);
  }
  return 0;
}
void nothing(void*, const char*) {}
void* noLibrary(void*, const char*) { return nullptr; }
void noStop(void*, int32_t) {}
void date(void*, char d[8]) { std::memcpy(d, "20261222", 8); }
void time(void*, char d[8]) { std::memcpy(d, "12000000", 8); }
uint8_t noCase(void*, char*, uint16_t) { return 0; }

const oahoa_platform kNullPlatform{OAHOA_PLATFORM_VERSION, nullptr, nullManager, nullProgram, nothing, noLibrary,
                                   noStop, date, time, noCase, noCase, nullptr, nullptr};

struct Caller {
  std::vector<char> context = std::vector<char>(OAHOA_COMMON_AREA_SIZE, ' ');
  char operation[5], status[7], keyNumber[4], openMode[3];
  char record[174];
  int32_t getEqual() {
    std::memcpy(operation, "00005", 5);
    std::memcpy(keyNumber, "0000", 4);
    std::memcpy(openMode, "000", 3);
    return OAHOA47(context.data(), operation, record, status, keyNumber, openMode);
  }
};

void BM_EngineGetEqual(benchmark::State& state) {
  oahoa_bind_platform(&kNullPlatform);
  oahoa_release_all();
  Caller caller;
  std::memset(caller.record, ' ', sizeof caller.record);
  caller.getEqual();  // opens the file
  const uint64_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(caller.getEqual());
  state.counters["allocations_per_call"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
  oahoa_release_all();
  oahoa_bind_platform(nullptr);
}
BENCHMARK(BM_EngineGetEqual);

void BM_BareNullManager(benchmark::State& state) {
  auto* volatile manager = kNullPlatform.record_manager;
  uint16_t op = 5, status = 0, length = 174;
  int16_t key = 0;
  char position[128], record[174], text[15], word[2];
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager(nullptr, &op, &status, position, record, &length, record, &key, text, word));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_BareNullManager);

}  // namespace

// The counting replacements stay out of line: inlined into the benchmarks'
// registration, the compiler would see operator new's result reach free()
// and warn of a mismatched pair that is in fact matched (malloc and free).
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
