// A process stopped by SIGTERM or SIGINT during a call ends at once and holds up no
// one; a wait for a locked record costs next to no CPU, and OAHOA_LOCK_WAIT bounds it.
#include <sys/mman.h>

#include <atomic>
#include <random>

#include "safety_support.h"

namespace oahoa::reliability {
namespace {

// Counters shared by the test and its children.
struct Shared {
  std::atomic<long> otherAcknowledged{0};
  std::atomic<long> signalledAcknowledged{0};
  std::atomic<bool> stop{false};
};

Shared* sharedCounters() {
  void* at = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return at == MAP_FAILED ? nullptr : new (at) Shared;
}

std::string otherKey(long n) {
  char key[24];
  std::snprintf(key, sizeof key, "O%09ld", n % 1000000000);
  return key;
}
std::string signalledKey(int round, long n) {
  char key[24];
  std::snprintf(key, sizeof key, "S%02d%07ld", round % 100, n % 10000000);
  return key;
}

// Inserts one key after the other until told to stop; counts what was acknowledged.
[[noreturn]] void otherWriter(Shared* shared) {
  std::vector<char> context = blankContext();
  for (long n = 0; !shared->stop; ++n) {
    std::string record = record47(otherKey(n), 1);
    if (call47(context, "00002", record) != "0000000") _exit(2);
    ++shared->otherAcknowledged;
  }
  _exit(0);
}

// The run-time of a calling program ends the run from its signal handler, inside
// whatever call is going on.
void endTheRun(int) { std::exit(3); }

[[noreturn]] void signalledWriter(Shared* shared, int round) {
  ::signal(SIGTERM, endTheRun);
  ::signal(SIGINT, endTheRun);
  std::vector<char> context = blankContext();
  for (long n = 0;; ++n) {
    std::string record = record47(signalledKey(round, n), 1);
    if (call47(context, "00002", record) != "0000000") _exit(2);
    ++shared->signalledAcknowledged;
  }
}

using Signals = DataRootTest;

TEST_F(Signals, AProcessStoppedDuringACallEndsAtOnceAndHoldsUpNoOne) {
  Shared* shared = sharedCounters();
  ASSERT_NE(shared, nullptr);
  // The file exists before the writers start. It is made by a child, so that the
  // writers inherit no open file from this process.
  std::fflush(nullptr);
  const pid_t maker = ::fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    std::vector<char> context = blankContext();
    std::string record = record47("FIRST00001", 1);
    _exit(call47(context, "00002", record) == "0000000" ? 0 : 1);
  }
  ASSERT_EQ(waitChild(maker, 30).code, 0) << "the first insert failed";
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) otherWriter(shared);

  std::mt19937 rng(20261224);
  constexpr int kRounds = 10;
  std::vector<long> acknowledgedByRound;
  for (int round = 0; round < kRounds; ++round) {
    const int sig = round % 2 ? SIGINT : SIGTERM;
    SCOPED_TRACE(std::string("round ") + std::to_string(round) + (sig == SIGINT ? ", SIGINT" : ", SIGTERM"));
    shared->signalledAcknowledged = 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) signalledWriter(shared, round);
    const auto started = std::chrono::steady_clock::now();
    while (shared->signalledAcknowledged == 0 && secondsSince(started) < 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200000));

    ::kill(child, sig);
    const auto signalled = std::chrono::steady_clock::now();
    const long otherAtSignal = shared->otherAcknowledged;
    const Ended e = waitChild(child, 2.0);
    const double waited = secondsSince(signalled);
    const long otherAtEnd = shared->otherAcknowledged;
    acknowledgedByRound.push_back(shared->signalledAcknowledged);
    EXPECT_FALSE(e.timedOut) << "the signalled process was still there 2 s after the signal";
    if (waited > 0.5) {
      EXPECT_GT(otherAtEnd, otherAtSignal) << "another process made no progress for " << waited
                                           << " s while the signalled one was ending";
    }
    // The other process goes on afterwards.
    const auto after = std::chrono::steady_clock::now();
    while (shared->otherAcknowledged == otherAtEnd && secondsSince(after) < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(shared->otherAcknowledged, otherAtEnd) << "another process is stuck after the signalled one ended";
  }
  shared->stop = true;
  const Ended otherEnd = waitChild(other, 10);
  EXPECT_TRUE(otherEnd.exited && otherEnd.code == 0) << "the other writer: " << otherEnd.describe();

  // Every insert that either process was told of is in the file.
  EXPECT_EQ(integrity(kFile47), "");
  const auto stored = storedRecords(kFile47);
  long lost = 0;
  std::string example;
  for (long n = 0; n < shared->otherAcknowledged; ++n)
    if (!stored.count(otherKey(n))) ++lost, example = otherKey(n);
  for (int round = 0; round < kRounds; ++round)
    for (long n = 0; n < acknowledgedByRound[round]; ++n)
      if (!stored.count(signalledKey(round, n))) ++lost, example = signalledKey(round, n);
  EXPECT_EQ(lost, 0) << "acknowledged inserts lost, e.g. " << example;
  ::munmap(shared, sizeof(Shared));
}

// The waiter of the lock tests: when this program is started with
// OAHOA_TEST_WAITER=OPERATION:REPORT it makes that one call on the locked record
// (an update after a plain read, or a read with a no-wait lock), writes "status
// seconds" to REPORT and ends, before the tests would run.
constexpr const char* kWaiterVariable = "OAHOA_TEST_WAITER";
constexpr const char* kLockedKey = "LOCKED0001";

[[maybe_unused]] const bool g_isWaiter = [] {
  const char* what = std::getenv(kWaiterVariable);
  if (!what) return false;
  const std::string text = what, operation = text.substr(0, text.find(':')), report = text.substr(text.find(':') + 1);
  std::vector<char> context = blankContext();
  std::string record = field(kLockedKey, kRecord47);
  if (operation == "00003") {
    if (call47(context, "00005", record) != "0000000") _exit(2);
    record = record47(kLockedKey, 2);
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string status = call47(context, operation.c_str(), record);
  const double seconds = secondsSince(start);
  std::ofstream(report) << status << " " << seconds << "\n";
  _exit(0);
}();

// The wait for a record that another process holds locked.
class LockWait : public DataRootTest {
 protected:
  static constexpr const char* kKey = kLockedKey;

  void SetUp() override {
    DataRootTest::SetUp();
    unsetenv("OAHOA_LOCK_WAIT");
    std::vector<char> context = blankContext();
    std::string record = record47(kKey, 1);
    ASSERT_EQ(call47(context, "00002", record), "0000000");
    oahoa_release_all();
  }

  // A child that reads the record with a wait lock, says so on `ready`, and
  // closes the file when `release` has a byte (or is closed).
  pid_t startHolder(int ready, int release) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::vector<char> context = blankContext();
    std::string record = field(kKey, kRecord47);
    if (call47(context, "00105", record) != "0000000") _exit(2);
    char c = 1;
    if (::write(ready, &c, 1) != 1) _exit(3);
    if (::read(release, &c, 1) < 0) _exit(4);
    std::string close = field("", kRecord47);
    call47(context, "00001", close);
    _exit(0);
  }

  // A fresh process (this program again, see waiterMain) that makes one call on
  // the locked record and writes "status seconds" to `report`. It is started
  // anew so that settings read once per process take effect.
  pid_t startWaiter(const char* operation, const std::string& report, const char* lockWait) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (lockWait) {
      setenv("OAHOA_LOCK_WAIT", lockWait, 1);
    } else {
      unsetenv("OAHOA_LOCK_WAIT");
    }
    setenv(kWaiterVariable, (std::string(operation) + ":" + report).c_str(), 1);
    char self[] = "reliability_lock_waiter";
    char* argv[] = {self, nullptr};
    ::execv("/proc/self/exe", argv);
    _exit(127);
  }

  struct Outcome {
    std::string status;
    double callSeconds = -1, wall = 0;  // the waiter's life, from its fork to its end
    Ended waiter;
  };

  // Holder takes the lock, the waiter starts, the holder lets go after `hold` s.
  Outcome run(const char* operation, double hold, const char* lockWait) {
    int ready[2], release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    const pid_t holder = startHolder(ready[1], release[0]);
    char c;
    EXPECT_EQ(::read(ready[0], &c, 1), 1) << "the holder did not get its lock";
    const std::string report = base_ + "/waiter";
    std::filesystem::remove(report);
    const auto forked = std::chrono::steady_clock::now();
    const pid_t waiter = startWaiter(operation, report, lockWait);
    std::this_thread::sleep_for(std::chrono::duration<double>(hold));
    EXPECT_EQ(::write(release[1], &c, 1), 1);
    Outcome out;
    out.waiter = waitChild(waiter, 20);
    out.wall = secondsSince(forked);
    const Ended holderEnd = waitChild(holder, 10);
    EXPECT_EQ(holderEnd.code, 0) << "the holder: " << holderEnd.describe();
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    std::istringstream(readFile(report)) >> out.status >> out.callSeconds;
    return out;
  }
};

TEST_F(LockWait, WaitingForALockedRecordCostsNoCpuAndEndsWithTheLock) {
  struct Case {
    const char* what;
    const char* operation;
  } cases[] = {{"update after a plain read", "00003"}, {"get equal with a no-wait lock", "00205"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.operation, 2.0, nullptr);
    ASSERT_TRUE(o.waiter.exited && o.waiter.code == 0) << "the waiter: " << o.waiter.describe();
    const double cpu = o.waiter.cpuSeconds(), wall = o.wall;
    EXPECT_LT(cpu, 0.05 * wall) << "the waiter used " << cpu << " s of CPU in " << wall << " s";
    if (o.status == "0000084") {  // a no-wait read may answer at once that the record is locked
      EXPECT_LT(o.callSeconds, 0.5) << c.what << " answered 84 only after " << o.callSeconds << " s";
    } else {
      EXPECT_EQ(o.status, "0000000") << "after the lock was released";
    }
  }
  // The update went through once the lock was gone.
  std::vector<char> context = blankContext();
  std::string record = field(kKey, kRecord47);
  ASSERT_EQ(call47(context, "00005", record), "0000000");
  EXPECT_EQ(record, record47(kKey, 2));
}

TEST_F(LockWait, TheLockWaitSettingBoundsTheWaitWith84) {
  const Outcome o = run("00003", 5.0, "1");
  ASSERT_TRUE(o.waiter.exited && o.waiter.code == 0) << "the waiter: " << o.waiter.describe();
  EXPECT_EQ(o.status, "0000084") << "an update waiting on a lock held for 5 s under OAHOA_LOCK_WAIT=1";
  EXPECT_GT(o.callSeconds, 0.8);
  EXPECT_LT(o.callSeconds, 3.0) << "the wait was not bounded by OAHOA_LOCK_WAIT=1";
}

}  // namespace
}  // namespace oahoa::reliability
