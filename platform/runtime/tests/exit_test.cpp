// A process that exit()s from a signal handler in the middle of a record-
// manager call, as a COBOL run-time does on SIGTERM: it must end at once.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "catalog_seed.h"
#include "oahoa/oahoa.h"
#include "oahoa/recman.h"

namespace oahoa::testing {
namespace {

constexpr int kExitCode = 42;

void exitAtOnce(int) { std::exit(kExitCode); }

std::string insertThrough47(std::vector<char>& common, const std::string& key) {
  std::string record = field(key, 10) + field("body", 164), operation = "00002", status = "9999999",
              keyNumber = "0000", mode = "000";
  OAHOA47(common.data(), operation.data(), record.data(), status.data(), keyNumber.data(), mode.data());
  return status;
}

// Waits for the child at most `limit`; a child still running then is killed.
bool endsWithin(pid_t child, std::chrono::milliseconds limit, int* wstatus) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(child, wstatus, WNOHANG) == child) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, wstatus, 0);
  return false;
}

using ExitInsideACall = TempDataRoot;

// The child opens the catalog through a call, then gives the record manager
// an insert whose record lies on an unreadable page: the fault comes while the
// manager is busy with the call, and the handler exits from there.
TEST_F(ExitInsideACall, EndsTheProcessAndLeavesOthersWorking) {
  seedCatalog({{"OAHOA47", "oahoa47.dat", 174}});
  std::vector<char> common(OAHOA_COMMON_AREA_SIZE, ' ');
  ASSERT_EQ(insertThrough47(common, "PARENT-1"), "0000000");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    oahoa_release_all();  // the parent's handles are not the child's
    if (const std::string s = insertThrough47(common, "CHILD-1"); s != "0000000") {
      std::fprintf(stderr, "child insert: %s\n", s.c_str());
      _exit(1);
    }
    struct sigaction action {};
    action.sa_handler = exitAtOnce;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGBUS, &action, nullptr);
    std::array<char, 128> position{};
    std::string name = field("oahoa47.dat", 44), owner = field("", 9);
    char text[15] = {}, word[2] = {};
    uint16_t op = 0, status = 0, length = 0;
    int16_t keyNumber = 0;
    _BTRV(&op, &status, position.data(), owner.data(), &length, name.data(), &keyNumber, text, word);
    if (status != 0) _exit(2);
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    op = 2;
    length = 174;
    _BTRV(&op, &status, position.data(), page, &length, page, &keyNumber, text, word);
    _exit(3);  // not reached: the record is read before the call answers
  }
  int wstatus = 0;
  ASSERT_TRUE(endsWithin(child, std::chrono::seconds(5), &wstatus)) << "the child hung at exit";
  ASSERT_TRUE(WIFEXITED(wstatus)) << wstatus;
  EXPECT_EQ(WEXITSTATUS(wstatus), kExitCode);
  EXPECT_EQ(insertThrough47(common, "PARENT-2"), "0000000");
}

}  // namespace
}  // namespace oahoa::testing
