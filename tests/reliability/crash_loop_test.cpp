// Crash loop: a child inserts and updates through OAHOA47 and is killed with
// SIGKILL at varied points; every logged write survives, no record is half-made.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "library_support.h"

namespace oahoa::reliability {
namespace {

constexpr int kKills = 60;
constexpr const char* kFile = "DATA\\CRASH.DAT";


// The child: inserts new keys and updates earlier ones until it is killed.
// Each call tags its usage-log record with key, version and kind.
[[noreturn]] void writer(int round) {
  std::vector<char> context = blankContext();
  std::map<int, int> versions;
  std::vector<int> inserted;
  std::mt19937 rng(static_cast<unsigned>(round));
  for (int n = 0;; ++n) {
    const bool update = !versions.empty() && rng() % 3 == 0;
    const int which = update ? inserted[rng() % inserted.size()] : n;
    char key[24];
    std::snprintf(key, sizeof key, "R%03dN%05d", round, which);
    const int version = update ? versions[which] + 1 : 1;
    std::string record = record47(key, version);
    char tag[40];
    std::snprintf(tag, sizeof tag, "%sV%06d%c", key, version, update ? 'U' : 'I');
    std::memcpy(context.data() + kLogSourceKey, tag, 18);
    std::string op = update ? "00005" : "00002", status = "#######", kn = "0000", mode = "000";
    if (update) {  // position on the record, then rewrite it
      std::string read = field(key, kRecord47);
      OAHOA47(context.data(), op.data(), read.data(), status.data(), kn.data(), mode.data());
      if (status != "0000000") _exit(2);
      op = "00003", kn = "0000", mode = "000";
    }
    OAHOA47(context.data(), op.data(), record.data(), status.data(), kn.data(), mode.data());
    if (status != "0000000") _exit(3);
    if (!update) inserted.push_back(which);
    versions[which] = version;
  }
}

using CrashLoop = LibraryTest;

TEST_F(CrashLoop, KilledWritersLoseNoLoggedWriteAndLeaveNoHalfRecord) {
  seedCatalog({{"OAHOA47", kFile, kRecord47}});
  std::mt19937 rng(20261222);
  int killed = 0, recordsChecked = 0, roundsAmongWrites = 0;
  size_t logLines = 0, torn = 0;
  const auto logSize = [&] {
    std::error_code none;
    const uintmax_t size = std::filesystem::file_size(root_ + "/usage.log", none);
    return none ? uintmax_t{0} : size;
  };
  for (int round = 0; round < kKills; ++round) {
    const uintmax_t logBefore = logSize();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) writer(round);
    // Early kills land in the open and the creation, later ones among the
    // writes: those wait for the writer's first logged call, however slow the
    // machine, then give it a while more.
    if (round >= 5) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (logSize() == logBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const int delayUs = static_cast<int>(rng() % (round < 5 ? 3000 : 40000));
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer stopped by itself, exit "
                                     << WEXITSTATUS(status);
    ++killed;
    bool writingNow = false;  // this round's writer had logged a write before its kill

    // What the usage log says was written, by key: the highest version.
    std::map<std::string, int> logged;
    const UsageRecords log = usageRecords(logText("usage.log"));
    logLines = log.whole.size();
    // Only a killed writer tears its record: one per round at most.
    ASSERT_LE(log.torn, static_cast<size_t>(round + 1)) << "round " << round;
    torn = log.torn;
    char writePrefix[8];
    std::snprintf(writePrefix, sizeof writePrefix, "R%03d", round);
    for (const std::string& r : log.whole) {
      const std::string tag = r.substr(0, 18);
      const bool insert = r.compare(303, 7, "0000001") == 0;
      const bool update = r.compare(310, 7, "0000001") == 0;
      if (!insert && !update) continue;  // the get equal before an update
      ASSERT_EQ(tag[17], insert ? 'I' : 'U') << tag;
      int& v = logged[tag.substr(0, 10)];
      v = std::max(v, std::atoi(tag.substr(11, 6).c_str()));
      if (tag.compare(0, 4, writePrefix) == 0) writingNow = true;
    }
    if (writingNow) ++roundsAmongWrites;
    if (!recman::fileExists(kFile)) {
      ASSERT_TRUE(logged.empty()) << "round " << round << ": logged writes but no file";
      continue;
    }
    std::string message;
    ASSERT_TRUE(recman::integrityCheck(kFile, &message)) << "round " << round << ": " << message;

    Handle h;
    ASSERT_EQ(h.open(kFile, -2), 0);
    std::map<std::string, int> stored;
    for (const std::string& r : h.all(kRecord47)) {
      const std::string key = r.substr(0, 10);
      ASSERT_EQ(r, record47(key, version47(r))) << "round " << round << ": half-written record " << key;
      stored[key] = version47(r);
    }
    ASSERT_EQ(h.close(), 0);
    recordsChecked += static_cast<int>(stored.size());
    for (const auto& [key, version] : logged) {
      ASSERT_TRUE(stored.count(key)) << "round " << round << ": logged insert of " << key << " is lost";
      EXPECT_GE(stored[key], version) << "round " << round << ": logged update of " << key << " is lost";
      // At most the one write in flight at the kill is stored without its log record.
      EXPECT_LE(stored[key], version + 1) << key;
    }
    size_t unlogged = 0;
    for (const auto& [key, version] : stored) unlogged += logged.count(key) ? 0 : 1;
    EXPECT_LE(unlogged, static_cast<size_t>(round + 1)) << "round " << round;  // one per kill at most
  }
  EXPECT_GE(roundsAmongWrites, kKills - 5) << "kills meant to land among the writes fell before them";
  EXPECT_GT(recordsChecked, 0);
  RecordProperty("kills", killed);
  std::printf("%d kills survived, %d among the writes, %zu logged calls, %zu torn log records, %d record checks\n",
              killed, roundsAmongWrites, logLines, torn, recordsChecked);
}

}  // namespace
}  // namespace oahoa::reliability
