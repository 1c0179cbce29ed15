// Contention: four processes add 1 to one balance 500 times each through OAHOA47
// (locked read, update); nothing is lost, and a killed lock holder blocks no one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "library_support.h"

namespace oahoa::reliability {
namespace {

constexpr int kProcesses = 4;
constexpr int kIncrements = 500;
constexpr auto kTimeBound = std::chrono::seconds(120);
constexpr const char* kFile = "DATA\\BALANCE.DAT";
const std::string kAccount = "ACCOUNT001";

std::string accountRecord(long balance) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%09ld", balance);
  return field(kAccount + digits, kRecord47);
}

// Reads the account with a single-record wait lock ("00105"); returns the status.
std::string lockedRead(std::vector<char>& context, std::string& record) {
  record = field(kAccount, kRecord47);
  std::string op = "00105", status = "#######", kn = "0000", mode = "000";
  OAHOA47(context.data(), op.data(), record.data(), status.data(), kn.data(), mode.data());
  return status;
}

// One worker: read with the lock, add one, update; a status the engine does not
// repeat by itself (84 after the record manager's bounded lock wait) is retried here.
[[noreturn]] void worker() {
  std::vector<char> context = blankContext();
  for (int done = 0; done < kIncrements;) {
    std::string record;
    const std::string read = lockedRead(context, record);
    if (read == "0000084") continue;
    if (read != "0000000") _exit(10);
    record = accountRecord(std::atol(record.substr(10, 9).c_str()) + 1);
    std::string op = "00003", status = "#######", kn = "0000", mode = "000";
    OAHOA47(context.data(), op.data(), record.data(), status.data(), kn.data(), mode.data());
    if (status == "0000084" || status == "0000080") continue;
    if (status != "0000000") _exit(11);
    ++done;
  }
  _exit(0);
}

// Takes the lock on the account and keeps it until killed.
[[noreturn]] void holder(int ready) {
  std::vector<char> context = blankContext();
  std::string record;
  while (lockedRead(context, record) != "0000000") {
  }
  char c = 1;
  if (::write(ready, &c, 1) != 1) _exit(12);
  for (;;) ::pause();
}

using Contention = LibraryTest;

TEST_F(Contention, FourProcessesLoseNoIncrementAndAKilledHolderBlocksNoOne) {
  seedCatalog({{"OAHOA47", kFile, kRecord47}});
  {
    std::vector<char> context = blankContext();
    std::string record = accountRecord(0);
    ASSERT_EQ(call(OAHOA47, context, "00002", record), "0000000");
    oahoa_release_all();
  }
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t lockHolder = fork();
  ASSERT_GE(lockHolder, 0);
  if (lockHolder == 0) holder(pipeFds[1]);
  char c;
  ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);  // the account is locked now
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  const auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> workers;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) worker();
    workers.push_back(pid);
  }
  // The holder dies while the workers wait for its lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(lockHolder, SIGKILL);
  ::waitpid(lockHolder, nullptr, 0);

  std::vector<int> exits;
  for (pid_t pid : workers) {
    int status = -1;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() - start > kTimeBound) {
        for (pid_t p : workers) ::kill(p, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the workers did not finish within the time bound";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    exits.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  for (int rc : exits) EXPECT_EQ(rc, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Handle h;
  ASSERT_EQ(h.open(kFile, -2), 0);
  const std::vector<std::string> records = h.all(kRecord47);
  ASSERT_EQ(h.close(), 0);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::atol(records[0].substr(10, 9).c_str()), long{kProcesses} * kIncrements);
  std::string message;
  EXPECT_TRUE(recman::integrityCheck(kFile, &message)) << message;
  std::printf("%d processes x %d updates in %.1f s, holder killed after 0.3 s\n", kProcesses, kIncrements, seconds);
}

}  // namespace
}  // namespace oahoa::reliability
