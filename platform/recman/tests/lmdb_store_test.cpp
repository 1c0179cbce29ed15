// The memory-mapped engine's own cases: a map that grows past its first size,
// a writer killed inside its write, readers of dead processes, the file's size
// while another process walks, files moved behind settled writes, records
// changed behind the library, and the order of keys against LMDB's own.
#include <lmdb.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lmdb_key_order.h"
#include "support.h"

namespace recman_test {
namespace {

namespace fs = std::filesystem;

// Record n: an 8-digit key, then a filler that depends on n.
std::string record(int n, std::size_t length) {
  char head[16];
  std::snprintf(head, sizeof head, "%08d", n);
  std::string r(head);
  for (std::size_t i = r.size(); i < length; ++i) r.push_back(char('a' + (n * 7 + i) % 26));
  return r;
}

// Every case makes its files on an LMDB root, whatever the run's engine.
class LmdbStore : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    FILE* f = fopen((root_ + "/data/" + rootSettingsFileName()).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "backend = lmdb\n");
    ASSERT_EQ(fclose(f), 0);
  }
  std::string path(const std::string& name) const { return root_ + "/data/" + name; }
  void make(const std::string& name, uint16_t length, uint16_t flags = 0) {
    ASSERT_EQ(createFile(name, {length, 4096, {{{1, 8, uint16_t(kKeyModifiable | flags)}}}}, false), kOk);
    ASSERT_EQ(storageEngineOf(name), "lmdb");
  }
};

// A forked child that ends with the test, even when an assertion ends the
// test before the child is waited for.
pid_t forkChild() {
  pid_t c = fork();
  if (c == 0) prctl(PR_SET_PDEATHSIG, SIGKILL);
  return c;
}

// Runs `body` in a child process: true when it exits with 0.
bool inChild(const std::function<int()>& body) {
  pid_t child = forkChild();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Opens the data file with LMDB itself, in a child, as another program would.
MDB_env* openBehindTheLibrary(const std::string& file) {
  MDB_env* env = nullptr;
  if (mdb_env_create(&env) != MDB_SUCCESS) return nullptr;
  mdb_env_set_maxdbs(env, 32);
  mdb_env_set_maxreaders(env, 1024);
  if (mdb_env_open(env, file.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0664) != MDB_SUCCESS) return nullptr;
  return env;
}

// A file that outgrows the first map: single inserts, then a transaction of
// many, while another process that opened the file small reads it after.
TEST_F(LmdbStore, MapGrowsPastItsFirstSizeAndOtherProcessesFollow) {
  constexpr uint16_t kLen = 4000;
  make("big.dat", kLen);
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t reader = forkChild();
  if (reader == 0) {
    Handle h;
    h.recordLength = kLen;
    if (h.open("big.dat") != kOk) _exit(1);
    std::string r;
    char c = 'r';
    if (h.get(kGetFirst, 0, &r) != kEndOfFile || write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) _exit(2);
    int n = 0;
    for (int st = h.get(kGetFirst, 0, &r); st == kOk; st = h.get(kGetNext, 0, &r)) {
      if (r != record(n, kLen)) _exit(3);
      ++n;
    }
    _exit(n == 10000 ? 0 : 4);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  Handle h;
  h.recordLength = kLen;
  ASSERT_EQ(h.open("big.dat"), kOk);
  for (int n = 0; n < 5000; ++n) ASSERT_EQ(h.insert(record(n, kLen)), kOk) << n;
  ASSERT_EQ(h.transaction(kBeginTransaction), kOk);
  for (int n = 5000; n < 10000; ++n) ASSERT_EQ(h.insert(record(n, kLen)), kOk) << n;
  ASSERT_EQ(h.transaction(kEndTransaction), kOk);
  EXPECT_GT(fs::file_size(path("big.dat")), uintmax_t(32) << 20);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(h.close(), kOk);
  std::string message;
  EXPECT_TRUE(integrityCheck("big.dat", &message)) << message;
}

// A writer killed with its write open (inside a transaction, holding LMDB's
// write lock) keeps no one waiting: four processes then write at once, and
// nothing of the killed write is in the file.
TEST_F(LmdbStore, WriterKilledInsideItsWriteBlocksNoOne) {
  constexpr uint16_t kLen = 64;
  make("w.dat", kLen);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = forkChild();
    if (writer == 0) {
      Handle h;
      if (h.open("w.dat") != kOk) _exit(1);
      if (h.transaction(kBeginTransaction) != kOk) _exit(2);
      for (int n = 0; n < 100; ++n)
        if (h.insert(record(900000 + round * 1000 + n, kLen)) != kOk) _exit(3);
      char c = 'r';
      if (write(ready[1], &c, 1) != 1) _exit(4);
      for (;;) pause();
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> others;
    for (int w = 0; w < 4; ++w) {
      pid_t p = forkChild();
      if (p == 0) {
        Handle h;
        if (h.open("w.dat") != kOk) _exit(1);
        for (int n = 0; n < 50; ++n) {
          int st;
          while ((st = h.insert(record(round * 1000 + w * 100 + n, kLen))) == kLocked) usleep(100);
          if (st != kOk) _exit(2);
        }
        _exit(h.close() == kOk ? 0 : 3);
      }
      others.push_back(p);
    }
    for (pid_t p : others) {
      int status = 0;
      waitpid(p, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
  uint64_t records = 0;
  ASSERT_EQ(statFile("w.dat", nullptr, &records), kOk);
  EXPECT_EQ(records, 3u * 4 * 50);
  std::string message;
  EXPECT_TRUE(integrityCheck("w.dat", &message)) << message;
}

// A writer killed inside a transaction whose forked child lives on, making
// no call: the child does not keep the writer's lock, and others write.
TEST_F(LmdbStore, WriterKilledWhileItsForkedChildLivesOnBlocksNoOne) {
  constexpr uint16_t kLen = 64;
  make("w.dat", kLen);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t writer = forkChild();
  if (writer == 0) {
    Handle h;
    if (h.open("w.dat") != kOk) _exit(1);
    if (h.transaction(kBeginTransaction) != kOk) _exit(2);
    if (h.insert(record(900000, kLen)) != kOk) _exit(3);
    pid_t child = fork();
    if (child == 0) {
      alarm(20);  // ends by itself should the test stop before it kills it
      for (;;) pause();
    }
    if (write(ready[1], &child, sizeof child) != ssize_t(sizeof child)) _exit(4);
    for (;;) pause();
  }
  pid_t child = 0;
  ASSERT_EQ(::read(ready[0], &child, sizeof child), ssize_t(sizeof child));
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  Handle h;
  ASSERT_EQ(h.open("w.dat"), kOk);
  int st = kLocked;
  const auto start = std::chrono::steady_clock::now();
  while (st == kLocked && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
    st = h.insert(record(1, kLen));
  EXPECT_EQ(st, kOk);
  EXPECT_EQ(h.close(), kOk);
  kill(child, SIGKILL);
  close(ready[0]);
  close(ready[1]);
}

// A process that died inside a read leaves its slot in LMDB's lock file; the
// next open clears it, so that updates reuse the pages the dead read held
// and the file stays small.
TEST_F(LmdbStore, ReadersOfDeadProcessesAreCleared) {
  constexpr uint16_t kLen = 64;
  make("r.dat", kLen);
  {
    Handle h;
    ASSERT_EQ(h.open("r.dat"), kOk);
    for (int n = 0; n < 100; ++n) ASSERT_EQ(h.insert(record(n, kLen)), kOk);
    ASSERT_EQ(h.close(), kOk);
  }
  const std::string file = path("r.dat");
  pid_t dead = forkChild();
  if (dead == 0) {
    MDB_env* env = openBehindTheLibrary(file);
    MDB_txn* txn = nullptr;
    if (!env || mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != MDB_SUCCESS) _exit(1);
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(dead, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  const uintmax_t before = fs::file_size(file);
  Handle h;
  h.recordLength = kLen;
  ASSERT_EQ(h.open("r.dat"), kOk);
  std::string r, k = record(7, kLen).substr(0, 8);
  for (int n = 0; n < 3000; ++n) {
    ASSERT_EQ(h.get(kGetEqual, 0, &r, &k), kOk);
    r[40] = char('a' + n % 26);
    ASSERT_EQ(h.update(r), kOk);
  }
  ASSERT_EQ(h.close(), kOk);
  EXPECT_LT(fs::file_size(file), before + (uintmax_t(1) << 20));
}

// Another process walking the file, idle between its calls, never holds a
// read that keeps the file growing under updates. A read held for good would
// grow it by tens of megabytes over these updates; the bound leaves room for the
// walker being descheduled inside one call on a loaded machine (a
// sanitizer build at full parallel load once passed 1 MiB).
TEST_F(LmdbStore, FileStaysBoundedWhileAnotherProcessWalks) {
  constexpr uint16_t kLen = 64;
  make("walk.dat", kLen);
  {
    Handle h;
    ASSERT_EQ(h.open("walk.dat"), kOk);
    for (int n = 0; n < 500; ++n) ASSERT_EQ(h.insert(record(n, kLen)), kOk);
    ASSERT_EQ(h.close(), kOk);
  }
  pid_t walker = forkChild();
  if (walker == 0) {
    Handle h;
    h.recordLength = kLen;
    if (h.open("walk.dat") != kOk) _exit(1);
    std::string r;
    for (;;) {
      for (int st = h.get(kGetFirst, 0, &r); st == kOk; st = h.get(kGetNext, 0, &r)) usleep(200);
    }
  }
  const uintmax_t before = fs::file_size(path("walk.dat"));
  Handle h;
  h.recordLength = kLen;
  ASSERT_EQ(h.open("walk.dat"), kOk);
  for (int n = 0; n < 5000; ++n) {
    std::string r, k = record(n % 500, kLen).substr(0, 8);
    ASSERT_EQ(h.get(kGetEqual, 0, &r, &k), kOk);
    r[40] = char('a' + n % 26);
    ASSERT_EQ(h.update(r), kOk);
  }
  kill(walker, SIGKILL);
  waitpid(walker, nullptr, 0);
  ASSERT_EQ(h.close(), kOk);
  EXPECT_LT(fs::file_size(path("walk.dat")), before + (uintmax_t(4) << 20));
}

// Writes skip the look at each name while the files' directory has not
// changed since they last passed it: a name moved, removed or replaced by
// other means after the writes settled on that is still caught, for the
// data file and both lock files, in the root or below it, and for the
// directory itself put back as a copy.
TEST_F(LmdbStore, FileMovedAfterWritesSettledAnswersMoved) {
  constexpr uint16_t kLen = 64;
  auto replace = [](const std::string& file) {
    fs::copy_file(file, file + ".copy");
    fs::rename(file + ".copy", file);
  };
  struct Case {
    const char* what;
    const char* name;
    std::function<void(const std::string& file)> change;
  } cases[] = {
      {"data file replaced", "a.dat", replace},
      {"data file removed", "b.dat", [](const std::string& f) { fs::remove(f); }},
      {"LMDB's lock file replaced", "c.dat", [&](const std::string& f) { replace(f + "-lock"); }},
      {"our lock file replaced", "d.dat", [&](const std::string& f) { replace(f + ".lck"); }},
      {"data file below the root replaced", "sub/e.dat", replace},
      {"directory replaced by a copy", "dir/f.dat",
       [](const std::string& f) {
         const fs::path dir = fs::path(f).parent_path();
         fs::rename(dir, dir.string() + ".old");
         fs::copy(dir.string() + ".old", dir);
       }},
  };
  fs::create_directory(path("sub"));
  fs::create_directory(path("dir"));
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    make(c.name, kLen);
    Handle h;
    ASSERT_EQ(h.open(c.name), kOk);
    ASSERT_EQ(h.insert(record(n++, kLen)), kOk);
    // Past the clock's tick of the directory's last change: the next write
    // checks every name and from then on trusts the directory.
    usleep(30000);
    ASSERT_EQ(h.insert(record(n++, kLen)), kOk);
    ASSERT_EQ(h.insert(record(n++, kLen)), kOk);
    c.change(path(c.name));
    EXPECT_EQ(h.insert(record(n++, kLen)), kLostFile);
    EXPECT_EQ(h.insert(record(n++, kLen)), kNotOpen);
  }
}

// Bytes changed behind the library: a record whose bytes no longer match its
// checksum answers 2 and fails the check; an index entry removed fails it too.
TEST_F(LmdbStore, ChangesBehindTheLibraryAreCaught) {
  constexpr uint16_t kLen = 64;
  make("c.dat", kLen);
  {
    Handle h;
    ASSERT_EQ(h.open("c.dat"), kOk);
    for (int n = 0; n < 20; ++n) ASSERT_EQ(h.insert(record(n, kLen)), kOk);
    ASSERT_EQ(h.close(), kOk);
  }
  const std::string file = path("c.dat");
  // One byte of record 5's filler flipped in place, in every copy of its
  // page that the file holds (earlier versions stay in free pages).
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string whole = s.str(), wanted = record(5, kLen);
    int flipped = 0;
    for (std::size_t at = whole.find(wanted); at != std::string::npos; at = whole.find(wanted, at + 1), ++flipped) {
      f.seekp(std::streamoff(at + 30));
      f.put(char(wanted[30] ^ 0x20));
    }
    ASSERT_GT(flipped, 0);
  }
  Handle h;
  h.recordLength = kLen;
  ASSERT_EQ(h.open("c.dat"), kOk);
  std::string r, k = record(5, kLen).substr(0, 8);
  EXPECT_EQ(h.get(kGetEqual, 0, &r, &k), kIoError);
  k = record(6, kLen).substr(0, 8);
  EXPECT_EQ(h.get(kGetEqual, 0, &r, &k), kOk);
  ASSERT_EQ(h.close(), kOk);
  std::string message;
  EXPECT_FALSE(integrityCheck("c.dat", &message));
  EXPECT_NE(message.find("does not match its checksum"), std::string::npos) << message;

  make("i.dat", kLen);
  {
    Handle w;
    ASSERT_EQ(w.open("i.dat"), kOk);
    for (int n = 0; n < 20; ++n) ASSERT_EQ(w.insert(record(n, kLen)), kOk);
    ASSERT_EQ(w.close(), kOk);
  }
  ASSERT_TRUE(inChild([&] {
    MDB_env* env = openBehindTheLibrary(path("i.dat"));
    MDB_txn* txn = nullptr;
    MDB_dbi dbi;
    if (!env || mdb_txn_begin(env, nullptr, 0, &txn) != MDB_SUCCESS || mdb_dbi_open(txn, "k0", 0, &dbi) != MDB_SUCCESS)
      return 1;
    std::string key = record(9, kLen).substr(0, 8);
    MDB_val kv{key.size(), key.data()};
    if (mdb_del(txn, dbi, &kv, nullptr) != MDB_SUCCESS || mdb_txn_commit(txn) != MDB_SUCCESS) return 2;
    mdb_env_close(env);
    return 0;
  }));
  EXPECT_FALSE(integrityCheck("i.dat", &message));
  EXPECT_NE(message.find("out of step"), std::string::npos) << message;
}


int sign(int v) { return (v > 0) - (v < 0); }

// Our comparison of keys gives LMDB's default order for every pair: bytes of
// every value, equal prefixes, every length up to past two words.
TEST_F(LmdbStore, KeyOrderIsLmdbsOwn) {
  MDB_env* env = openBehindTheLibrary(path("order.mdb"));
  ASSERT_NE(env, nullptr);
  MDB_txn* txn = nullptr;
  MDB_dbi dbi;
  ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), MDB_SUCCESS);
  ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &dbi), MDB_SUCCESS);
  auto check = [&](std::string a, std::string b) {
    MDB_val x{a.size(), a.data()}, y{b.size(), b.data()};
    ASSERT_EQ(sign(oahoa::recman::detail::compareKeyBytes(a.data(), a.size(), b.data(), b.size())),
              sign(mdb_cmp(txn, dbi, &x, &y)))
        << "lengths " << a.size() << " and " << b.size();
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"", "a"}, {"a", ""}, {"abc", "abd"}, {"abcdefgh", "abcdefgh"}, {"abcdefgh", "abcdefghi"},
      {"abcdefgha", "abcdefghb"}, {std::string("\x80", 1), "\x7f"}, {std::string(8, '\xff'), std::string(8, '\x00')},
      {"abcdefg\x01", "abcdefg\xfe"}, {"\x01" "bcdefgh", "\xfe" "bcdefgh"}, {std::string(17, 'z'), std::string(16, 'z')}};
  for (const auto& [a, b] : cases) check(a, b);
  std::mt19937 random(20261224);
  for (int i = 0; i < 200000; ++i) {
    std::string a(random() % 21, '\0'), b;
    for (char& c : a) c = char(random() % 4 == 0 ? 0xff : random() % 256);
    // Most pairs share a prefix, so that the bytes after it decide.
    b = a.substr(0, random() % (a.size() + 1));
    for (std::size_t n = random() % 12; n > 0; --n) b.push_back(char(random() % 256));
    check(a, b);
    check(b, a);
  }
  mdb_txn_abort(txn);
  mdb_env_close(env);
}

// A file written through the library is in LMDB's own order: another program
// that opens it with LMDB's default comparison walks every key in order and
// finds each one, in the records and in a key with duplicates.
TEST_F(LmdbStore, FilesWrittenHereAreInLmdbsOwnOrder) {
  constexpr uint16_t kLen = 32;
  ASSERT_EQ(createFile("o.dat", {kLen, 4096, {{{1, 8, kKeyModifiable}}, {{9, 8, uint16_t(kKeyModifiable | kKeyDuplicates)}}}},
                       false),
            kOk);
  {
    Handle h;
    ASSERT_EQ(h.open("o.dat"), kOk);
    std::mt19937 random(7);
    for (int n = 0; n < 3000; ++n) {
      std::string r(kLen, ' ');
      for (int i = 0; i < 8; ++i) r[i] = char(random() % 256);
      std::snprintf(r.data() + 16, 9, "%08d", n);
      r[8] = char(0x80 + n % 3);  // few values of the second key: many duplicates
      for (int i = 9; i < 16; ++i) r[i] = char(n % 2 ? 0xff : 0x00);
      const int st = h.insert(r);
      ASSERT_TRUE(st == kOk || st == kDuplicateKey) << st;
    }
    ASSERT_EQ(h.close(), kOk);
  }
  ASSERT_TRUE(inChild([&] {
    MDB_env* env = openBehindTheLibrary(path("o.dat"));
    MDB_txn* txn = nullptr;
    if (!env || mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != MDB_SUCCESS) return 1;
    for (const char* name : {"rec", "k0", "k1"}) {
      MDB_dbi dbi;
      MDB_cursor* c = nullptr;
      if (mdb_dbi_open(txn, name, 0, &dbi) != MDB_SUCCESS || mdb_cursor_open(txn, dbi, &c) != MDB_SUCCESS) return 2;
      std::string last;
      MDB_val k, v;
      int seen = 0;
      for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == MDB_SUCCESS; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
        MDB_val before{last.size(), last.data()}, found;
        if (seen++ > 0 && mdb_cmp(txn, dbi, &before, &k) >= 0) return 3;
        if (mdb_get(txn, dbi, &k, &found) != MDB_SUCCESS) return 4;
        last.assign(static_cast<const char*>(k.mv_data), k.mv_size);
      }
      if (seen < 2900) return 5;
      mdb_cursor_close(c);
    }
    mdb_txn_abort(txn);
    mdb_env_close(env);
    return 0;
  }));
}

}  // namespace
}  // namespace recman_test
