// Many processes on one file: locked read-modify-write cycles that must add
// up, a fork while the parent holds a lock, and (on a server) a restart of
// the server in the middle of a load that loses and repeats nothing.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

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
// lock: every increment counts, none is lost to another's update. With
// `mixed`, two of them sync every commit (and write the log ahead) while the
// other two do not (and cut the log when they end).
void lockedIncrementsAddUp(bool mixed) {
  constexpr int kProcesses = 4, kEach = 500;
  ASSERT_EQ(createFile("count.dat", {kLen, 512, {{{1, 4, 0}}}}, true), kOk);
  {
    Handle h;
    ASSERT_EQ(h.open("count.dat"), kOk);
    ASSERT_EQ(h.insert(counter(0)), kOk);
    ASSERT_EQ(h.close(), kOk);
  }
  EXPECT_EQ(inChildren(kProcesses,
                       [mixed](int i) {
                         if (mixed && i % 2 == 0) oahoa::recman::setSynchronousFull(true);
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
  std::string message;
  EXPECT_TRUE(integrityCheck("count.dat", &message)) << message;
}

TEST_F(ManyProcesses, LockedIncrementsOfFourProcessesAddUp) { lockedIncrementsAddUp(false); }
TEST_F(ManyProcesses, LockedIncrementsOfSyncedAndUnsyncedProcessesAddUp) { lockedIncrementsAddUp(true); }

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

// The process's first use is a call, as a COBOL job's is (the file is not
// there yet); then the fork tests' file is made.
void firstUseThenMake() {
  {
    Handle first;
    ASSERT_EQ(first.open("forks.dat"), kFileNotFound);
  }
  ASSERT_EQ(createFile("forks.dat", {kLen, 512, {{{1, 4, 0}}}}, true), kOk);
}

// Waits up to 30 s for `runner` to end: false, once it and (with `group`)
// its process group are killed, when it is still running then.
bool waitOrKill(pid_t runner, int* status, bool group) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(runner, status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(group ? -runner : runner, SIGKILL);
      waitpid(runner, status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A fork in one thread while another thread is inside calls (each open reads
// the root's settings and resolves the root under the manager's lock) never
// hangs: the fork takes every lock in the order a call does. Run in a child
// of its own, which is killed if it does not finish in time.
TEST_F(ManyProcesses, ForkWhileAnotherThreadCallsNeverHangs) {
  ASSERT_NO_FATAL_FAILURE(firstUseThenMake());
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread caller([&] {
      while (!stop) {
        Handle h;
        if (h.open("forks.dat") != kOk || h.close() != kOk) ++failures;
      }
    });
    for (int n = 0; n < 200; ++n) {
      const pid_t c = fork();
      if (c == 0) _exit(0);
      if (c < 0 || waitpid(c, nullptr, 0) != c) ++failures;
    }
    stop = true;
    caller.join();
    _exit(failures == 0 ? 0 : 1);
  }
  int status = 0;
  if (!waitOrKill(runner, &status, false)) FAIL() << "a fork beside a thread in calls hung";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Files made, looked at and removed outside a _BTRV call (as the service
// programs do while a call creates its file) in one thread while another
// thread forks: every child still opens and closes a file of its own. A child
// that inherited a lock the making thread held would wait for it forever;
// the runner and its children form a process group, killed whole when late.
TEST_F(ManyProcesses, ForkWhileAnotherThreadMakesAndRemovesFilesNeverHangs) {
  ASSERT_NO_FATAL_FAILURE(firstUseThenMake());
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    setpgid(0, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> callFailures{0}, childFailures{0};
    std::thread maker([&] {
      for (int n = 0; !stop; ++n) {
        const std::string name = "made" + std::to_string(n % 4) + ".dat";
        std::string message;
        const int made = createFile(name, {kLen, 512, {{{1, 4, 0}}}}, true);
        const bool exists = fileExists(name);
        const int stat = statFile(name, nullptr, nullptr);
        const bool sound = integrityCheck(name, &message);
        const int removed = n % 2 ? removeFile(name) : kOk;
        if (made != kOk || !exists || stat != kOk || !sound || removed != kOk) {
          std::fprintf(stderr, "%s: create %d, exists %d, stat %d, check %s, remove %d\n", name.c_str(), made, exists, stat,
                       sound ? "ok" : message.c_str(), removed);
          ++callFailures;
        }
      }
    });
    // A fork waits for the file call under way: on a slow disk the rounds end by time.
    const auto started = std::chrono::steady_clock::now();
    for (int n = 0; n < 200 && std::chrono::steady_clock::now() - started < std::chrono::seconds(8); ++n) {
      const pid_t c = fork();
      if (c == 0) {
        Handle h;
        const int opened = h.open("forks.dat");
        const int closed = opened == kOk ? h.close() : kOk;
        if (opened != kOk || closed != kOk) std::fprintf(stderr, "child: open %d, close %d\n", opened, closed);
        _exit(opened == kOk && closed == kOk ? 0 : 1);
      }
      int status = 0;
      if (c < 0 || waitpid(c, &status, 0) != c || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ++childFailures;
    }
    stop = true;
    maker.join();
    _exit((callFailures ? 1 : 0) | (childFailures ? 2 : 0));
  }
  setpgid(runner, runner);  // whichever of the two runs first
  int status = 0;
  if (!waitOrKill(runner, &status, true)) FAIL() << "a fork beside a thread making files hung";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "file calls failed";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "children failed";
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

// A relay between the record manager and the test server on a socket of its
// own, which can cut a connection just after it passed a COMMIT on: the
// commit is made, its answer never arrives.
class CuttingRelay {
 public:
  CuttingRelay(const std::string& server, int port) : target_(server + "/.s.PGSQL." + std::to_string(port)) {
    char dir[] = "/tmp/oahoa-relay-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    listen_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/.s.PGSQL.%d", dir, port);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~CuttingRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listen_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  void cutAtNextCommit() { armed_ = true; }
  bool cut() const { return cut_; }

 private:
  void serve() {
    std::vector<std::pair<int, int>> links;  // client, server
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (auto [c, t] : links) fds.push_back({c, POLLIN, 0}), fds.push_back({t, POLLIN, 0});
      const std::size_t polled = links.size();  // a link accepted below is polled from the next round
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int c = accept(listen_, nullptr, nullptr), t = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", target_.c_str());
        if (connect(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) links.push_back({c, t});
        else close(c), close(t);
      }
      for (std::size_t i = 0; i < polled; ++i) {
        auto [c, t] = links[i];
        bool gone = false;
        for (int side = 0; side < 2 && !gone; ++side) {
          if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP))) continue;
          char buffer[65536];
          ssize_t n = read(side == 0 ? c : t, buffer, sizeof buffer);
          if (n <= 0) { gone = true; break; }
          (void)!write(side == 0 ? t : c, buffer, std::size_t(n));
          if (side == 0 && armed_ && memmem(buffer, std::size_t(n), "COMMIT", 6)) {
            // The server gets the commit and makes it; the client hears nothing more.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            armed_ = false;
            cut_ = true;
            gone = true;
          }
        }
        if (gone) {
          close(c);
          close(t);
          links.erase(links.begin() + long(i));
          break;  // the poll set no longer matches
        }
      }
    }
    for (auto [c, t] : links) close(c), close(t);
  }

  std::string target_, dir_;
  int listen_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false}, armed_{false}, cut_{false};
};

// The value of `key` in a libpq connection text.
std::string setting(const std::string& text, const std::string& key) {
  std::size_t at = (" " + text).find(" " + key + "=");
  if (at == std::string::npos) return {};
  std::size_t end = text.find(' ', at);
  return text.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

// A commit made on the server whose answer is lost with the connection is
// found made when the connection is back: the caller hears 0, and a caller
// that repeats what failed never makes it twice.
TEST_F(ManyProcesses, CommitWhoseAnswerIsLostIsNeitherLostNorMadeTwice) {
  if (!onServer()) GTEST_SKIP() << "a test of files kept on a server";
  const std::string connection = getenv("OAHOA_TEST_PG");
  const std::string host = setting(connection, "host"), port = setting(connection, "port");
  ASSERT_FALSE(host.empty()) << "OAHOA_TEST_PG names no host directory: " << connection;
  CuttingRelay relay(host, port.empty() ? 5432 : std::stoi(port));
  ASSERT_FALSE(relay.dir().empty());
  std::string relayed = connection;
  relayed.replace(relayed.find("host=" + host), 5 + host.size(), "host=" + relay.dir());
  {
    FILE* f = fopen((root_ + "/data/" + rootSettingsFileName()).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "backend = postgresql\nconnection = %s\nschema = %s\n", relayed.c_str(), schema_.c_str());
    ASSERT_EQ(fclose(f), 0);
  }
  ASSERT_EQ(createFile("doubt.dat", {kLen, 512, {{{1, 8, kKeyDuplicates}}}}, true), kOk);
  Handle h;
  ASSERT_EQ(h.open("doubt.dat"), kOk);
  ASSERT_EQ(h.insert(rec("before..", kLen)), kOk);
  relay.cutAtNextCommit();
  int st = h.insert(rec("indoubt.", kLen));
  ASSERT_TRUE(relay.cut()) << "the relay never saw the commit";
  // As the engine's callers do: what failed is repeated on a fresh open.
  for (int tries = 0; st != kOk && tries < 5; ++tries) {
    ASSERT_EQ(st, kLostFile);
    ASSERT_EQ(h.open("doubt.dat"), kOk);
    st = h.insert(rec("indoubt.", kLen));
  }
  EXPECT_EQ(st, kOk);
  Handle fresh;
  ASSERT_EQ(fresh.open("doubt.dat"), kOk);
  std::string r, key = "indoubt.";
  ASSERT_EQ(fresh.get(kGetEqual, 0, &r, &key), kOk);
  EXPECT_NE(fresh.get(kGetNext, 0, &r, &key), kOk) << "made twice";
  uint64_t n = 0;
  ASSERT_EQ(statFile("doubt.dat", nullptr, &n), kOk);
  EXPECT_EQ(n, 2u);
}
#endif

}  // namespace
}  // namespace recman_test
