// Crash safety: a child process inserts and updates through _BTRV and is
// killed at varied points; every acknowledged operation must survive whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "support.h"

namespace recman_test {
namespace {

constexpr uint16_t kLen = 64;

// Record n at version v: key, version, and a filler that depends on both,
// so that a half-written record shows.
std::string record(uint32_t n, uint32_t v) {
  char head[32];
  std::snprintf(head, sizeof head, "%08u%08u", n, v);
  std::string r(head);
  for (std::size_t i = r.size(); i < kLen; ++i) r.push_back(char('a' + (n * 7 + v * 13 + i) % 26));
  return r;
}

// Inserts record `first`, `first+1`, ... and after each insert updates the
// previous record to its next version; reports every acknowledged operation.
// `synced`: every commit synced (the log then written ahead of its frames).
[[noreturn]] void worker(const std::string& file, bool synced, uint32_t first, int out) {
  if (synced) oahoa::recman::setSynchronousFull(true);
  Handle h;
  if (h.open(file) != kOk) _exit(2);
  uint32_t version = 0;
  for (uint32_t n = first;; ++n) {
    // 84 is repeated, as callers do: on a server, the transaction of the
    // worker killed before lingers until the server has seen its session end.
    int st;
    while ((st = h.insert(record(n, 0))) == kLocked) usleep(1000);
    // On a server, the last commit of the worker killed before may land after
    // the test read the file (the server had it, its client was gone): that
    // record then stands, never acknowledged, and this worker goes past it.
    if (st == kDuplicateKey && onServer()) continue;
    if (st != kOk) {
      std::fprintf(stderr, "worker: insert of %u answered %d\n", n, st);
      _exit(3);
    }
    uint32_t msg[2] = {n, 0};
    if (write(out, msg, sizeof msg) != sizeof msg) _exit(4);
    if (n > first) {
      std::string r, key = record(n - 1, 0).substr(0, 8);
      if (h.get(kGetEqual, 0, &r, &key) != kOk) _exit(5);
      version = uint32_t(std::stoul(r.substr(8, 8))) + 1;
      while ((st = h.update(record(n - 1, version))) == kLocked) usleep(1000);
      if (st != kOk) _exit(6);
      uint32_t upd[2] = {n - 1, version};
      if (write(out, upd, sizeof upd) != sizeof upd) _exit(4);
    }
  }
}

// The file is read between kills by this process, which does not sync and
// cuts the log at each close: a synced worker finds it cut every time.
void killedWriterLosesNothingCommitted(const std::string& file, bool synced) {
  ASSERT_EQ(createFile(file, {kLen, 4096, {{{1, 8, kKeyModifiable}}}}, true), kOk);
  std::mt19937 rng(20240611);
  std::map<uint32_t, uint32_t> acknowledged;  // record -> version
  uint32_t next = 0;
  for (int round = 0; round < 24; ++round) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t child = fork();
    if (child == 0) {
      close(p[0]);
      worker(file, synced, next, p[1]);
    }
    close(p[1]);
    // Kill after a varied number of acknowledgements, or after a short while
    // without waiting for any, so that kills land inside operations too.
    int wantAcks = int(rng() % 60);
    for (int i = 0; i < wantAcks; ++i) {
      uint32_t msg[2];
      if (::read(p[0], msg, sizeof msg) != sizeof msg) break;
      acknowledged[msg[0]] = std::max(acknowledged[msg[0]], msg[1]);
    }
    usleep(rng() % 3000);
    kill(child, SIGKILL);
    uint32_t msg[2];
    while (::read(p[0], msg, sizeof msg) == sizeof msg) acknowledged[msg[0]] = std::max(acknowledged[msg[0]], msg[1]);
    close(p[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "worker failed with " << WEXITSTATUS(status);

    Handle h;
    ASSERT_EQ(h.open(file), kOk);
    std::string r;
    uint32_t count = 0, last = 0;
    for (int st = h.get(kGetFirst, 0, &r); st == kOk; st = h.get(kGetNext, 0, &r), ++count) {
      uint32_t n = uint32_t(std::stoul(r.substr(0, 8))), v = uint32_t(std::stoul(r.substr(8, 8)));
      ASSERT_EQ(r, record(n, v)) << "torn record in round " << round;
      auto it = acknowledged.find(n);
      if (it != acknowledged.end()) {
        EXPECT_GE(v, it->second) << "lost update of " << n;
      }
      last = std::max(last, n + 1);
    }
    for (const auto& [n, v] : acknowledged) {
      std::string key = record(n, 0).substr(0, 8);
      ASSERT_EQ(h.get(kGetEqual, 0, &r, &key), kOk) << "lost insert of " << n << " in round " << round;
    }
    ASSERT_EQ(h.close(), kOk);
    std::string message;
    ASSERT_TRUE(integrityCheck(file, &message)) << message;
    next = last;
    (void)count;
  }
  EXPECT_GT(acknowledged.size(), 24u);
}

TEST_F(RecmanTest, KilledWriterLosesNothingCommitted) { killedWriterLosesNothingCommitted("crash.dat", false); }
TEST_F(RecmanTest, KilledSyncedWriterLosesNothingCommitted) {
  killedWriterLosesNothingCommitted("synced.dat", true);
}

}  // namespace
}  // namespace recman_test
