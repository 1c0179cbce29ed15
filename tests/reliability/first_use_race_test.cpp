// First use: 16 processes make the first inserts into OAHOA47's absent file; every
// acknowledged insert is there, nothing else is, the file is sound, later calls work.
#include <set>

#include "safety_support.h"

namespace oahoa::reliability {
namespace {

// Worker numbers take two digits in a key and 99 is used by the parent after the race, so this
// must stay below 100.
constexpr int kWorkers = 16;
constexpr int kInserts = 20;

// The key is exactly 10 characters, the width record47 gives a key: trial 1, worker 3, insert 7
// gives "T1W03I0007". The remainders keep the widths fixed, and keys stay distinct only while the
// numbers fit their digits.
std::string keyOf(int trial, int worker, int i) {
  char key[40];
  std::snprintf(key, sizeof key, "T%dW%02dI%04d", trial % 10, worker % 100, i % 10000);
  return key;
}

// One worker: waits for the start, inserts its keys, then reads each
// acknowledged one back. Writes "I key status" and "G key status same" lines.
using Inserter = bool (*)(const std::string& key, std::string* status);

bool insertThroughLibrary(const std::string& key, std::string* status) {
  // Lives for all inserts of one worker. The parent never calls this function, so each forked
  // worker builds its own.
  static std::vector<char> context = blankContext();
  std::string record = record47(key, 1);
  *status = call47(context, "00002", record);
  return *status == "0000000";
}

// Every insert is a new process, so nothing held in memory carries over from one insert to the
// next. Exit code 0 is turned into "0000000", which lets the worker treat both inserters alike.
bool insertThroughCommand(const std::string& key, std::string* status) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    const std::string record = record47(key, 1);
    ::execl(OAHOA_COMMAND, OAHOA_COMMAND, "call", "OAHOA47", "--op", "insert", "--record", record.c_str(),
            static_cast<char*>(nullptr));
    // Reached only when the exec fails; the non-zero code then counts as a refused insert.
    _exit(127);
  }
  const Ended e = waitChild(pid, 30);
  const bool ok = e.exited && e.code == 0;
  *status = ok ? "0000000" : e.describe();
  // The log is split at white space when read back, so a status of several words must become one
  // word.
  for (char& c : *status) c = c == ' ' ? '_' : c;
  return ok;
}

[[noreturn]] void worker(int trial, int index, Inserter insert, int go, const std::string& logPath) {
  char c;
  // Blocks until the last write end of the pipe is closed. That end of file gives 0, which is the
  // start signal; only an error is negative.
  if (::read(go, &c, 1) < 0) _exit(20);
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (log < 0) _exit(21);
  std::vector<std::string> acknowledged;
  for (int i = 0; i < kInserts; ++i) {
    std::string status;
    const std::string key = keyOf(trial, index, i);
    if (insert(key, &status)) acknowledged.push_back(key);
    ::dprintf(log, "I %s %s\n", key.c_str(), status.c_str());
  }
  // The read-back goes through the library in both variants, so records inserted by the command
  // are also read by a process that did not insert them.
  std::vector<char> context = blankContext();
  for (const std::string& key : acknowledged) {
    std::string record = field(key, kRecord47);
    const std::string status = call47(context, "00005", record);
    ::dprintf(log, "G %s %s %s\n", key.c_str(), status.c_str(), record == record47(key, 1) ? "same" : "other");
  }
  ::close(log);
  // Skips the exit handlers and test state inherited from the parent. The log lines went out
  // through dprintf, unbuffered, so none are lost.
  _exit(0);
}

class FirstUseRace : public DataRootTest {
 protected:
  void race(Inserter insert, int trials) {
    const std::string dataPath = pathOf(kFile47);
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      oahoa_release_all();
      if (recman::fileExists(kFile47)) {
        ASSERT_EQ(recman::removeFile(kFile47), 0);
      }
      // Checks the path on disk as well, since the trial means nothing unless the workers have to
      // create the file.
      ASSERT_FALSE(std::filesystem::exists(dataPath));

      int go[2];
      ASSERT_EQ(::pipe(go), 0);
      std::vector<pid_t> pids;
      // Empties the stdio buffers before forking, so that no worker holds a copy of pending
      // output.
      std::fflush(nullptr);
      for (int w = 0; w < kWorkers; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          ::close(go[1]);
          // The worker has closed its own copy of the write end first; otherwise its read would
          // wait for itself forever.
          worker(trial, w, insert, go[0], base_ + "/worker" + std::to_string(w) + ".log");
        }
        pids.push_back(pid);
      }
      ::close(go[0]);
      ::close(go[1]);  // every worker starts now
      for (pid_t pid : pids) {
        const Ended e = waitChild(pid, 50);
        EXPECT_TRUE(e.exited && e.code == 0) << "a worker: " << e.describe();
      }

      // What the workers were told, and what they read back.
      std::set<std::string> acknowledged, attempted;
      std::map<std::string, int> refusals;  // status of an insert that was not acknowledged
      int laterFailures = 0;
      std::string laterExample;
      for (int w = 0; w < kWorkers; ++w) {
        std::istringstream lines(readFile(base_ + "/worker" + std::to_string(w) + ".log"));
        for (std::string line; std::getline(lines, line);) {
          std::istringstream words(line);
          std::string kind, key, status, same;
          words >> kind >> key >> status >> same;
          if (kind == "I") {
            attempted.insert(key);
            if (status == "0000000")
              acknowledged.insert(key);
            else
              ++refusals[status];
          } else if (status != "0000000" || same != "same") {
            ++laterFailures;
            laterExample = line;
          }
        }
      }
      // 16 workers with 20 keys each make 320. A missing or short log, or a repeated key, makes
      // the set smaller.
      EXPECT_EQ(attempted.size(), size_t{kWorkers * kInserts});
      std::string refused;
      for (const auto& [status, n] : refusals) refused += " " + std::to_string(n) + " x " + status;
      EXPECT_TRUE(refusals.empty()) << "inserts of new keys not acknowledged:" << refused;
      EXPECT_EQ(laterFailures, 0) << "a worker's get equal of its own acknowledged insert failed, e.g. "
                                  << laterExample;

      EXPECT_EQ(integrity(kFile47), "");
      int openStatus = -1;
      size_t duplicates = 0;
      const auto stored = storedRecords(kFile47, &openStatus, &duplicates);
      // Stops here, because with no records read every acknowledged key would be reported as lost.
      ASSERT_EQ(openStatus, 0) << "the file cannot be opened after the race";
      std::vector<std::string> lost, invented, changed;
      for (const std::string& key : acknowledged) {
        const auto it = stored.find(key);
        if (it == stored.end())
          lost.push_back(key);
        else if (it->second != record47(key, 1))
          changed.push_back(key);
      }
      // The opposite direction: a key whose insert was refused must not be in the file either.
      for (const auto& [key, record] : stored)
        if (!acknowledged.count(key)) invented.push_back(key);
      auto some = [](const std::vector<std::string>& keys) {
        std::string text;
        for (size_t i = 0; i < keys.size() && i < 8; ++i) text += " " + keys[i];
        return text;
      };
      EXPECT_TRUE(lost.empty()) << lost.size() << " of " << acknowledged.size() << " acknowledged inserts lost:"
                                << some(lost);
      EXPECT_TRUE(changed.empty()) << changed.size() << " records changed:" << some(changed);
      EXPECT_TRUE(invented.empty()) << invented.size() << " records stored without an acknowledgement:"
                                    << some(invented);
      EXPECT_EQ(duplicates, 0u) << "a key is stored more than once";

      // This process's own calls: each acknowledged key by get equal, then a new insert.
      std::vector<char> context = blankContext();
      int wrongAnswers = 0;
      std::string wrongExample;
      for (const std::string& key : acknowledged) {
        std::string record = field(key, kRecord47);
        const std::string status = call47(context, "00005", record);
        if (status != "0000000" || record != record47(key, 1)) {
          ++wrongAnswers;
          // The first 10 characters are the key of the record in the buffer, which shows whether
          // another record was answered.
          wrongExample = key + " answered " + status + " with key " + record.substr(0, 10);
        }
      }
      EXPECT_EQ(wrongAnswers, 0) << "get equal after the race: " << wrongExample;
      // Worker 99 took no part in the race, so the key is new: trial 2 gives "T2W99I0000".
      std::string fresh = record47(keyOf(trial, 99, 0), 1);
      EXPECT_EQ(call47(context, "00002", fresh), "0000000") << "an insert after the race";
      // This process has just used the file through the library, and the next trial removes it.
      oahoa_release_all();
    }
  }
};

TEST_F(FirstUseRace, SixteenProcessesThroughTheLibraryLoseNothing) { race(insertThroughLibrary, 4); }

// Two trials already start 640 command processes, against 1280 plain calls in the four library
// trials.
TEST_F(FirstUseRace, SixteenLoopsOfTheCommandLoseNothing) { race(insertThroughCommand, 2); }

}  // namespace
}  // namespace oahoa::reliability
