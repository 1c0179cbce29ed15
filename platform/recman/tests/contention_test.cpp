// Many processes on one file: locked read-modify-write cycles that must add
// up, a fork while the parent holds a lock, and (on a server) a restart of
// the server in the middle of a load that loses and repeats nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace recman_test {
namespace {

constexpr uint16_t kLen = 24;

std::string counter(long value) {
  char r[64];
  std::snprintf(r, sizeof r, "ctr0%010ld", value);
  return rec(r, kLen);
}

// Runs `body` in `n` forked children; answers how many ended with status 0.
template <class F>
int inChildren(int n, F&& body) {
  std::vector<pid_t> kids;
  for (int i = 0; i < n; ++i) {
    pid_t c = fork();
    if (c == 0) _exit(body(i));
    kids.push_back(c);
  }
  int fine = 0;
  for (pid_t c : kids) {
    int status = 0;
    waitpid(c, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++fine;
    else ADD_FAILURE() << "child ended with " << status;
  }
  return fine;
}

class ManyProcesses : public RecmanTest {};

// Four processes each add one to a counter 500 times under a waiting record
// lock: every increment counts, none is lost to another's update.
TEST_F(ManyProcesses, LockedIncrementsOfFourProcessesAddUp) {
  constexpr int kProcesses = 4, kEach = 500;
  ASSERT_EQ(createFile("count.dat", {kLen, 512, {{{1, 4, 0}}}}, true), kOk);
  {
    Handle h;
    ASSERT_EQ(h.open("count.dat"), kOk);
    ASSERT_EQ(h.insert(counter(0)), kOk);
    ASSERT_EQ(h.close(), kOk);
  }
  EXPECT_EQ(inChildren(kProcesses, [](int) {
              Handle h;
              if (h.open("count.dat") != kOk) return 1;
              for (int done = 0; done < kEach;) {
                std::string r, key = "ctr0";
                int st = h.get(uint16_t(kGetEqual) + kLockSingleWait, 0, &r, &key);
                if (st == kLocked) continue;  // the bounded wait ran out: ask again
                if (st != kOk) return 2;
                st = h.update(counter(std::stol(r.substr(4, 10)) + 1));
                if (st != kOk) return 3;  // the lock makes a conflict impossible
                ++done;
              }
              return h.close() == kOk ? 0 : 4;
            }),
            kProcesses);
  Handle h;
  ASSERT_EQ(h.open("count.dat"), kOk);
  std::string r, key = "ctr0";
  ASSERT_EQ(h.get(kGetEqual, 0, &r, &key), kOk);
  EXPECT_EQ(r, counter(kProcesses * kEach));
}

// A child forked while its parent holds a record lock takes locks of its
// own: the parent's lock keeps it off the record, its own work goes on, and
// the parent's handles and session are unharmed by its life and its exit.
TEST_F(ManyProcesses, ForkedChildLocksOnItsOwnAndLeavesTheParentWhole) {
  ASSERT_EQ(createFile("fork.dat", {kLen, 512, {{{1, 4, 0}}}}, true), kOk);
  Handle parent;
  ASSERT_EQ(parent.open("fork.dat"), kOk);
  ASSERT_EQ(parent.insert(counter(7)), kOk);
  std::string r, key = "ctr0";
  ASSERT_EQ(parent.get(uint16_t(kGetEqual) + kLockSingleNoWait, 0, &r, &key), kOk);
  EXPECT_EQ(inChildren(1, [&](int) {
              std::string cr, ck = "ctr0";
              if (parent.get(kGetEqual, 0, &cr, &ck) != kNotOpen) return 10;
              Handle own;
              if (own.open("fork.dat") != kOk) return 11;
              if (own.get(uint16_t(kGetEqual) + kLockSingleNoWait, 0, &cr, &ck) != kLocked) return 12;
              for (int n = 0; n < 50; ++n)
                if (own.insert(rec("n" + std::to_string(100 + n), kLen)) != kOk) return 13;
              return own.close() == kOk ? 0 : 14;
            }),
            1);
  // Still held by the parent, and the parent's session still serves it.
  Handle other;
  ASSERT_EQ(other.open("fork.dat"), kOk);
  key = "ctr0";
  EXPECT_EQ(other.get(uint16_t(kGetEqual) + kLockSingleNoWait, 0, &r, &key), kLocked);
  EXPECT_EQ(parent.update(counter(8)), kOk);
  key = "ctr0";
  EXPECT_EQ(other.get(uint16_t(kGetEqual) + kLockSingleNoWait, 0, &r, &key), kOk);
  EXPECT_EQ(r, counter(8));
  uint64_t n = 0;
  ASSERT_EQ(statFile("fork.dat", nullptr, &n), kOk);
  EXPECT_EQ(n, 51u);
  EXPECT_EQ(other.close(), kOk);
  EXPECT_EQ(parent.close(), kOk);
}

#ifdef OAHOA_PG_SERVER_SCRIPT
// The output of a shell command, its last newline dropped.
std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    if (pclose(p) != 0) return {};
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Four processes insert while the server restarts under them: every insert
// acknowledged is there exactly once (the key takes duplicates, so that one
// made twice would show), and none is there that was not acknowledged.
TEST_F(ManyProcesses, ServerRestartMidLoadLosesAndRepeatsNothing) {
  if (!onServer()) GTEST_SKIP() << "a test of files kept on a server";
  // A server of its own: a restart of the shared one would cut the sessions of every other test.
  char dir[] = "/tmp/oahoa-pg-restart-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string script = OAHOA_PG_SERVER_SCRIPT, server = dir;
  struct Stop {
    std::string script, server;
    ~Stop() {
      (void)!std::system(("bash " + script + " stop " + server + " >/dev/null 2>&1").c_str());
      std::error_code ec;
      std::filesystem::remove_all(server, ec);
    }
  } stop{script, server};
  const std::string connection = output("bash " + script + " start " + server);
  ASSERT_FALSE(connection.empty()) << "the test server did not start";
  {
    FILE* f = fopen((root_ + "/data/" + rootSettingsFileName()).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "backend = postgresql\nconnection = %s\nschema = restart\n", connection.c_str());
    ASSERT_EQ(fclose(f), 0);
  }
  ASSERT_EQ(createFile("load.dat", {kLen, 512, {{{1, 8, kKeyDuplicates}}}}, true), kOk);

  constexpr int kWorkers = 4;
  int acks[2];
  ASSERT_EQ(pipe(acks), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<pid_t> kids;
  for (int w = 0; w < kWorkers; ++w) {
    pid_t c = fork();
    if (c == 0) {
      close(acks[0]);
      Handle h;
      int st = h.open("load.dat");
      for (int i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%d%07d", w, i);
        // Whatever fails is repeated on a fresh open, as the engine's callers do after 3006.
        while ((st = st == kOk ? h.insert(rec(key, kLen)) : kLostFile) != kOk) {
          if (std::chrono::steady_clock::now() > deadline + std::chrono::seconds(20)) _exit(2);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          st = h.open("load.dat");
        }
        if (write(acks[1], key, 8) != 8) _exit(3);
      }
      _exit(h.close() == kOk ? 0 : 4);
    }
    kids.push_back(c);
  }
  close(acks[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(std::system(("bash " + script + " restart " + server).c_str()), 0);
  std::vector<std::string> acknowledged;
  char key[8];
  while (::read(acks[0], key, 8) == 8) acknowledged.emplace_back(key, 8);
  close(acks[0]);
  for (pid_t c : kids) {
    int status = 0;
    waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  ASSERT_GT(acknowledged.size(), 40u);
  Handle h;
  ASSERT_EQ(h.open("load.dat"), kOk);
  for (const std::string& k : acknowledged) {
    std::string r, value = k;
    ASSERT_EQ(h.get(kGetEqual, 0, &r, &value), kOk) << "lost " << k;
    int st = h.get(kGetNext, 0, &r, &value);
    EXPECT_TRUE(st == kEndOfFile || value != k) << "made twice: " << k;
  }
  uint64_t n = 0;
  ASSERT_EQ(statFile("load.dat", nullptr, &n), kOk);
  EXPECT_EQ(n, acknowledged.size()) << "records there that no one was told were made";
  EXPECT_EQ(h.close(), kOk);
}
#endif

}  // namespace
}  // namespace recman_test
