// 16 processes insert, update and walk one file for 8 s (30 s with OAHOA_LONG_TESTS=1);
// the file then holds exactly what each was told, and the write-ahead log stayed bounded.
#include <random>
#include <set>

#include "safety_support.h"

namespace oahoa::reliability {
namespace {

constexpr int kWorkers = 16;
constexpr off_t kWalBound = 64LL << 20;

double loadSeconds() {
  const char* longTests = std::getenv("OAHOA_LONG_TESTS");
  return longTests && std::string(longTests) == "1" ? 30.0 : 8.0;
}

std::string keyOf(int worker, int n) {
  char key[24];
  std::snprintf(key, sizeof key, "M%02d%07d", worker % 100, n % 10000000);
  return key;
}

// One worker until the deadline: half inserts of new keys, a third updates of
// its own earlier keys, the rest walks of ten get next from a random key. Logs
// "I key 1" / "U key version" for each acknowledged write, "F what status" for
// each failed call, "T key" for a walk that met a malformed record.
[[noreturn]] void worker(int index, double seconds, const std::string& logPath) {
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (log < 0) _exit(20);
  std::vector<char> context = blankContext();
  std::mt19937 rng(static_cast<unsigned>(index) * 7919u + 17u);
  std::vector<int> versions;  // by key number
  const auto start = std::chrono::steady_clock::now();
  while (secondsSince(start) < seconds) {
    const unsigned dice = rng() % 10;
    if (dice < 5 || versions.empty()) {
      const std::string key = keyOf(index, static_cast<int>(versions.size()));
      std::string record = record47(key, 1);
      const std::string st = call47(context, "00002", record);
      if (st == "0000000") {
        versions.push_back(1);
        ::dprintf(log, "I %s 1\n", key.c_str());
      } else {
        ::dprintf(log, "F insert %s\n", st.c_str());
        if (st != "0000005") versions.push_back(0);  // the key is not used again
      }
    } else if (dice < 8) {
      const int n = static_cast<int>(rng() % versions.size());
      if (versions[n] == 0) continue;
      const std::string key = keyOf(index, n);
      std::string record = field(key, kRecord47);
      std::string st = call47(context, "00005", record);
      if (st != "0000000" || record != record47(key, versions[n])) {
        ::dprintf(log, "F get-equal %s\n", st.c_str());
        continue;
      }
      record = record47(key, versions[n] + 1);
      st = call47(context, "00003", record);
      if (st == "0000000") {
        ::dprintf(log, "U %s %d\n", key.c_str(), ++versions[n]);
      } else {
        ::dprintf(log, "F update %s\n", st.c_str());
      }
    } else {
      std::string record = field(keyOf(static_cast<int>(rng() % kWorkers), static_cast<int>(rng() % 2000)), kRecord47);
      std::string st = call47(context, "00009", record);  // get greater or equal
      for (int step = 0; step < 10 && st == "0000000"; ++step) {
        if (!wellFormed47(record)) ::dprintf(log, "T %s\n", record.substr(0, 10).c_str());
        st = call47(context, "00006", record);
      }
      // No key at or after the start answers 4 or 9.
      if (st != "0000000" && st != "0000009" && st != "0000004") ::dprintf(log, "F walk %s\n", st.c_str());
    }
  }
  ::close(log);
  _exit(0);
}

using MixedLoad = DataRootTest;

TEST_F(MixedLoad, SixteenProcessesLoseAndInventNothingAndTheLogStaysBounded) {
  {  // the file exists before the load
    std::vector<char> context = blankContext();
    std::string record = record47("A000000000", 1);
    ASSERT_EQ(call47(context, "00002", record), "0000000");
    oahoa_release_all();
  }
  const double seconds = loadSeconds();
  const std::string wal = pathOf(kFile47) + "-wal";
  std::fflush(nullptr);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWorkers; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) worker(w, seconds, base_ + "/worker" + std::to_string(w) + ".log");
    pids.push_back(pid);
  }
  // The log's size while the load runs.
  off_t largestWal = 0;
  const auto start = std::chrono::steady_clock::now();
  while (secondsSince(start) < seconds + 0.5) {
    struct stat st{};
    if (::stat(wal.c_str(), &st) == 0) largestWal = std::max(largestWal, st.st_size);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (pid_t pid : pids) {
    const Ended e = waitChild(pid, 30);
    EXPECT_TRUE(e.exited && e.code == 0) << "a worker: " << e.describe();
  }

  std::map<std::string, int> expected;  // key -> last acknowledged version
  std::map<std::string, int> failures;
  std::set<std::string> tornInWalks;
  size_t writes = 0;
  for (int w = 0; w < kWorkers; ++w) {
    std::istringstream lines(readFile(base_ + "/worker" + std::to_string(w) + ".log"));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string kind, a, b;
      words >> kind >> a >> b;
      if (kind == "I" || kind == "U") {
        expected[a] = std::atoi(b.c_str());
        ++writes;
      } else if (kind == "F") {
        ++failures[a + " " + b];
      } else if (kind == "T") {
        tornInWalks.insert(a);
      }
    }
  }
  std::string failed;
  for (const auto& [what, n] : failures) failed += " " + std::to_string(n) + " x " + what;
  EXPECT_TRUE(failures.empty()) << "calls that failed under the load:" << failed;
  EXPECT_TRUE(tornInWalks.empty()) << tornInWalks.size() << " malformed records met in walks, e.g. "
                                   << *tornInWalks.begin();

  EXPECT_EQ(integrity(kFile47), "");
  int openStatus = -1;
  std::map<std::string, std::string> stored = storedRecords(kFile47, &openStatus);
  ASSERT_EQ(openStatus, 0);
  stored.erase("A000000000");
  size_t lost = 0, invented = 0, torn = 0;
  std::string lostExample, inventedExample;
  for (const auto& [key, version] : expected) {
    const auto it = stored.find(key);
    if (it == stored.end() || version47(it->second) < version) {
      ++lost;
      lostExample = key + " version " + std::to_string(version);
    }
  }
  for (const auto& [key, record] : stored) {
    if (!wellFormed47(record)) ++torn;
    const auto it = expected.find(key);
    if (it == expected.end() || version47(record) > it->second) {
      ++invented;
      inventedExample = key + " version " + std::to_string(version47(record));
    }
  }
  EXPECT_EQ(lost, 0u) << "acknowledged writes lost, e.g. " << lostExample;
  EXPECT_EQ(invented, 0u) << "records or versions stored that no one was told of, e.g. " << inventedExample;
  EXPECT_EQ(torn, 0u) << "malformed records stored";
  EXPECT_LT(largestWal, kWalBound) << "the write-ahead log grew to " << (largestWal >> 20) << " MiB";
  std::printf("%d processes x %.0f s: %zu acknowledged writes, %zu keys, largest log %.1f MiB\n", kWorkers, seconds,
              writes, expected.size(), largestWal / 1048576.0);
}

}  // namespace
}  // namespace oahoa::reliability
