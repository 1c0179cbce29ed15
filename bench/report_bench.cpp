// How fast `oahoa report` reads a usage log: every record parsed and summed
// (per entry point, caller, minute, duration), against reading the same file
// and finding its newlines only; and the page written from the sums.
// Records per second are the items_per_second counter. BENCH_REPORT_RECORDS
// sets the log's size (default 1,000,000 records, about 325 MB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "report_html.h"
#include "report_workload.h"
#include "usage_log.h"

namespace {

using namespace oahoa::cli;

size_t recordCount() {
  const char* v = std::getenv("BENCH_REPORT_RECORDS");
  return v && *v ? std::strtoull(v, nullptr, 10) : 1000000;
}

// A day of calls: 40 entry points, 200 callers, a call every 80 ms on
// average, most of them short, a few long; one in 50 000 lines torn.
char g_logName[] = "/tmp/oahoa-report-bench-XXXXXX";

const std::string& logFile() {
  static const std::string path = [] {
    char* name = g_logName;
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    std::FILE* out = fdopen(fd, "wb");
    std::mt19937 random(42);
    std::string r(325, ' ');
    int64_t at = 8 * 360000;  // 08:00 in centiseconds of the day
    for (size_t i = 0; i < recordCount(); ++i) {
      at += random() % 16;
      const int64_t length = random() % 100 == 0 ? 50 + random() % 2000 : random() % 6;
      auto put = [&](size_t offset, int64_t centis) {
        const int64_t day = centis / 8640000, t = centis % 8640000;
        char digits[64];
        std::snprintf(digits, sizeof digits, "202612%02lld%02lld%02lld%02lld%02lld", static_cast<long long>(1 + day),
                      static_cast<long long>(t / 360000), static_cast<long long>(t / 6000 % 60),
                      static_cast<long long>(t / 100 % 60), static_cast<long long>(t % 100));
        std::memcpy(&r[offset], digits, 16);
      };
      put(26, at);
      put(42, at + length);
      char text[32];
      std::snprintf(text, sizeof text, "TELL%04u", static_cast<unsigned>(random() % 200));
      std::memcpy(&r[18], text, 8);
      std::snprintf(text, sizeof text, "OAHOA%02u             ", static_cast<unsigned>(random() % 40));
      std::memcpy(&r[262], text, 20);
      const unsigned op = random() % 10;
      std::memcpy(&r[303], op == 0 ? "000000100000000000000" : op == 1 ? "000000000000010000000" : "000000000000000000000",
                  21);
      if (i % 50000 == 49999) std::fwrite(r.data(), 1, 100, out);
      std::fwrite(r.data(), 1, r.size(), out);
      std::fputc('\n', out);
    }
    std::fclose(out);
    std::atexit([] { std::remove(g_logName); });
    return std::string(name);
  }();
  return path;
}

// The reference: the same file read in the same 1 MiB pieces, newlines counted.
void BM_ReadLogOnly(benchmark::State& state) {
  const std::string& path = logFile();
  std::string buffer(1 << 20, '\0');
  size_t lines = 0;
  for (auto _ : state) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    lines = 0;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
      for (const char* p = buffer.data(); (p = static_cast<const char*>(std::memchr(p, '\n', buffer.data() + n - p)));
           ++p)
        ++lines;
    std::fclose(in);
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines));
}

// What `oahoa report` does to each record: parsed, filtered, summed.
void BM_ReadAndSum(benchmark::State& state) {
  const std::string& path = logFile();
  uint64_t calls = 0;
  for (auto _ : state) {
    Workload w({});
    std::FILE* in = std::fopen(path.c_str(), "rb");
    w.addSkips(readUsageLog(in, path, [&](const UsageCall& c) { w.addCall(c); }));
    std::fclose(in);
    calls = w.calls() + w.torn();
    benchmark::DoNotOptimize(w.entries().data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * calls));
}

// The page from the sums of the whole log.
void BM_WritePage(benchmark::State& state) {
  const std::string& path = logFile();
  Workload w({});
  std::FILE* in = std::fopen(path.c_str(), "rb");
  w.addSkips(readUsageLog(in, path, [&](const UsageCall& c) { w.addCall(c); }));
  std::fclose(in);
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream page;
    writeReportPage(page, w, {.root = "/data", .usageLog = true});
    bytes = page.str().size();
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_ReadLogOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadAndSum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
