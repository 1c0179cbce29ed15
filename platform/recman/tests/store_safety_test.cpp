// Data safety of the store: records changed on disk behind the record
// manager, lost or replaced side files, damaged files, a bounded log under
// load, and a forked child that must take real locks of its own.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "../src/crc32c.h"
#include "support.h"

namespace recman_test {
namespace {

namespace fs = std::filesystem;
constexpr uint16_t kLen = 40;
constexpr uint16_t kLockedGetEqual = uint16_t(kGetEqual) + uint16_t(kLockSingleNoWait);

// Key 0: bytes 1-8, unique. Key 1: bytes 9-10, duplicates.
FileDescription safetyFile() { return {kLen, 4096, {{{1, 8, 0}}, {{9, 2, kKeyDuplicates}}}}; }

std::string record(int n) {
  char head[16];
  std::snprintf(head, sizeof head, "%08d%02d", n, n % 3);
  return rec(head, kLen);
}

// Runs `body` in a child process; true when it exited with 0.
bool inChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs SQL on a data file through SQLite directly, as a user or a fault would.
void sqlBehindTheLibrary(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  int one = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &one);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

class StoreSafety : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    ASSERT_EQ(createFile("safe.dat", safetyFile(), true), kOk);
    ASSERT_EQ(resolvePath("safe.dat", &path_), kOk);
  }
  // Inserts records first..last-1 through a handle of a child process, which
  // then ends as `end` says.
  enum class End { Close, ExitWithoutClose, Killed };
  bool fillInChild(int first, int last, End end) {
    return inChild([&] {
      Handle h;
      if (h.open("safe.dat") != kOk) return 1;
      for (int n = first; n < last; ++n)
        if (h.insert(record(n)) != kOk) return 2;
      if (end == End::Close && h.close() != kOk) return 3;
      if (end == End::ExitWithoutClose) std::exit(0);
      if (end == End::Killed) ::kill(::getpid(), SIGKILL);
      return 0;
    });
  }
  std::string path_;
};

TEST(Checksum, KnownValuesAndBothKernelsAgree) {
  struct Case {
    std::string bytes;
    uint32_t crc;
  } cases[] = {
      {"", 0},
      {"123456789", 0xe3069283},
      {std::string(32, '\0'), 0x8a9136aa},
      {std::string(32, '\xff'), 0x62a8ab43},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oahoa::recman::detail::crc32c(c.bytes.data(), c.bytes.size()), c.crc) << c.bytes.size();
    EXPECT_EQ(oahoa::recman::detail::crc32cByTables(c.bytes.data(), c.bytes.size()), c.crc) << c.bytes.size();
  }
  std::mt19937 rng(7);
  // Long enough for several rounds of the instruction's three lanes, and
  // every length of tail after them.
  std::string buffer(600, '\0');
  for (char& b : buffer) b = char(rng());
  for (std::size_t offset = 0; offset < 9; ++offset)
    for (std::size_t n = 0; n + offset <= buffer.size(); n += 7)
      ASSERT_EQ(oahoa::recman::detail::crc32c(buffer.data() + offset, n),
                oahoa::recman::detail::crc32cByTables(buffer.data() + offset, n))
          << offset << "+" << n;
}

// A record whose bytes change on disk answers 2 on every kind of read, is
// named once on stderr without its bytes, and fails the integrity check;
// the records around it still read.
TEST_F(StoreSafety, ChangedRecordAnswersIoErrorAndFailsTheCheck) {
  if (testEngine() != "sqlite") GTEST_SKIP() << "changes the file through SQLite behind the library";
  {
    Handle h;
    ASSERT_EQ(h.open("safe.dat"), kOk);
    for (int n = 1; n <= 3; ++n) ASSERT_EQ(h.insert(record(n)), kOk);
    ASSERT_EQ(h.close(), kOk);
  }
  std::string changed = record(2);
  changed[20] = 'Z';
  std::string hex;
  for (unsigned char c : changed) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  sqlBehindTheLibrary(path_, "UPDATE rec SET data=x'" + hex + "' WHERE id=2");

  Handle h;
  ASSERT_EQ(h.open("safe.dat"), kOk);
  ::testing::internal::CaptureStderr();
  struct Read {
    const char* what;
    std::function<int(std::string*)> read;
  } reads[] = {
      {"get equal", [&](std::string* r) { std::string k = record(2).substr(0, 8); return h.get(kGetEqual, 0, r, &k); }},
      {"get next", [&](std::string* r) { std::string k = record(1).substr(0, 8);
                     if (int st = h.get(kGetEqual, 0, r, &k)) return st + 1000;
                     return h.get(kGetNext, 0, r); }},
      {"step previous", [&](std::string* r) { h.step(kStepLast, r); return h.step(kStepPrevious, r); }},
      {"step next", [&](std::string* r) { h.step(kStepFirst, r); return h.step(kStepNext, r); }},
      {"locked read", [&](std::string* r) { std::string k = record(2).substr(0, 8);
                        return h.get(kLockedGetEqual, 0, r, &k); }},
  };
  for (const Read& c : reads) {
    std::string r = "untouched";
    EXPECT_EQ(c.read(&r), kIoError) << c.what;
    EXPECT_EQ(r.find('Z'), std::string::npos) << c.what << " delivered the changed bytes";
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(path_), std::string::npos) << err;
  EXPECT_NE(err.find("record 2 "), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.find(changed.substr(0, 10)), std::string::npos) << "the report shows record bytes: " << err;

  std::string r, k = record(3).substr(0, 8);
  EXPECT_EQ(h.get(kGetEqual, 0, &r, &k), kOk);
  EXPECT_EQ(r, record(3));
  std::string message;
  EXPECT_FALSE(integrityCheck("safe.dat", &message));
  EXPECT_NE(message.find("record 2 does not match its checksum"), std::string::npos) << message;
}

// A stored key column edited behind the library's back fails the check.
TEST_F(StoreSafety, KeyColumnOutOfStepFailsTheCheck) {
  if (testEngine() != "sqlite") GTEST_SKIP() << "changes the file through SQLite behind the library";
  Handle h;
  ASSERT_EQ(h.open("safe.dat"), kOk);
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(h.insert(record(n)), kOk);
  ASSERT_EQ(h.close(), kOk);
  std::string message;
  ASSERT_TRUE(integrityCheck("safe.dat", &message)) << message;
  sqlBehindTheLibrary(path_, "UPDATE rec SET k0=x'3939393939393939' WHERE id=1");
  EXPECT_FALSE(integrityCheck("safe.dat", &message));
  EXPECT_NE(message.find("key 0 out of step"), std::string::npos) << message;
}

// Files made before records had checksums and commits were counted stay
// readable and writable, and pass the check.
TEST_F(StoreSafety, FileWithoutChecksumsStaysReadableAndWritable) {
  if (testEngine() != "sqlite") GTEST_SKIP() << "changes the file through SQLite behind the library";
  sqlBehindTheLibrary(path_,
                      "CREATE TABLE old AS SELECT id,ver,data,k0,s0,k1,s1 FROM rec; DROP TABLE rec;"
                      "CREATE TABLE rec(id INTEGER PRIMARY KEY AUTOINCREMENT, ver INTEGER NOT NULL, data BLOB NOT NULL,"
                      " k0 BLOB NOT NULL, s0 INTEGER NOT NULL, k1 BLOB NOT NULL, s1 INTEGER NOT NULL);"
                      "CREATE UNIQUE INDEX rec_k0 ON rec(k0); CREATE INDEX rec_k1 ON rec(k1,s1); DROP TABLE old;"
                      "UPDATE meta SET value=1 WHERE name='format'; DELETE FROM sqlite_sequence WHERE name='commits';");
  Handle h;
  ASSERT_EQ(h.open("safe.dat"), kOk);
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(h.insert(record(n)), kOk);
  std::string r, k = record(2).substr(0, 8);
  ASSERT_EQ(h.get(kGetEqual, 0, &r, &k), kOk);
  r[30] = 'u';
  ASSERT_EQ(h.update(r), kOk);
  ASSERT_EQ(h.get(kGetFirst, 0, &r), kOk);
  ASSERT_EQ(h.get(kGetNext, 0, &r), kOk);
  EXPECT_EQ(r[30], 'u');
  ASSERT_EQ(h.close(), kOk);
  std::string message;
  EXPECT_TRUE(integrityCheck("safe.dat", &message)) << message;
}

// A file that every process has closed, or that a process left by exiting,
// is whole in its data file: its log may go. A log lost with commits that
// were never folded in is caught by the check.
TEST_F(StoreSafety, ClosedFileIsWholeWithoutItsLog) {
  if (testEngine() != "sqlite") GTEST_SKIP() << "about the log of the file, which only SQLite keeps";
  struct Case {
    End end;
    bool whole;
  } cases[] = {{End::Close, true}, {End::ExitWithoutClose, true}, {End::Killed, false}};
  int first = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.end));
    ASSERT_EQ(createFile("safe.dat", safetyFile(), true), kOk);
    if (c.end == End::Killed) EXPECT_FALSE(fillInChild(first, first + 100, c.end));
    else ASSERT_TRUE(fillInChild(first, first + 100, c.end));
    ASSERT_TRUE(fs::remove(path_ + "-wal"));
    ASSERT_TRUE(fs::remove(path_ + "-shm"));
    std::string message;
    uint64_t records = 0;
    if (c.whole) {
      EXPECT_TRUE(integrityCheck("safe.dat", &message)) << message;
      ASSERT_EQ(statFile("safe.dat", nullptr, &records), kOk);
      EXPECT_EQ(records, 100u);
    } else {
      EXPECT_FALSE(integrityCheck("safe.dat", &message));
      EXPECT_NE(message.find("committed changes missing: the file's log was lost"), std::string::npos) << message;
    }
    first += 100;
  }
}

// The log or its index removed or replaced while a handle has the file open
// answers 3006, and what was committed before is in the data file, even
// while another process keeps the file open.
TEST_F(StoreSafety, SideFileRemovedOrReplacedWhileOpenAnswersMovedAndKeepsCommits) {
  SKIP_ON_SERVER("no side files");
  struct Case {
    const char* side;
    bool replace;
  };
  std::vector<Case> cases;
  const std::vector<std::string> sides = engineSides();
  for (const std::string& side : sides) cases.insert(cases.end(), {{side.c_str(), false}, {side.c_str(), true}});
  int first = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + (c.replace ? " replaced" : " removed"));
    ASSERT_EQ(createFile("safe.dat", safetyFile(), true), kOk);
    int opened[2], done[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t holder = fork();
    if (holder == 0) {
      Handle other;
      char b = 'o';
      if (other.open("safe.dat") != kOk || write(opened[1], &b, 1) != 1) _exit(1);
      _exit(::read(done[0], &b, 1) == 1 ? 0 : 2);
    }
    char b;
    ASSERT_EQ(::read(opened[0], &b, 1), 1);
    Handle h;
    ASSERT_EQ(h.open("safe.dat"), kOk);
    for (int n = first; n < first + 50; ++n) ASSERT_EQ(h.insert(record(n)), kOk);
    std::string side = path_ + c.side;
    if (c.replace) {
      fs::copy_file(side, side + ".copy");
      fs::rename(side + ".copy", side);
    } else {
      ASSERT_TRUE(fs::remove(side));
    }
    EXPECT_EQ(h.insert(record(first + 50)), kLostFile);
    EXPECT_EQ(h.insert(record(first + 50)), kNotOpen);
    // Nothing of this process has the file open now: the data file alone holds the commits.
    for (const std::string& s : sides) fs::remove(path_ + s);
    ASSERT_EQ(h.open("safe.dat"), kOk);
    std::string r, k = record(first + 49).substr(0, 8);
    EXPECT_EQ(h.get(kGetEqual, 0, &r, &k), kOk);
    ASSERT_EQ(h.close(), kOk);
    uint64_t records = 0;
    ASSERT_EQ(statFile("safe.dat", nullptr, &records), kOk);
    EXPECT_EQ(records, 50u);
    ASSERT_EQ(write(done[1], "d", 1), 1);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {opened[0], opened[1], done[0], done[1]}) close(fd);
    first += 100;
  }
}

// A damaged data file says so (31); a file that is not ours stays 30.
TEST_F(StoreSafety, DamagedFileAnswers31AndForeignFile30) {
  SKIP_ON_SERVER("the damage is made in a file on disk");
  {
    Handle h;
    ASSERT_EQ(h.open("safe.dat"), kOk);
    for (int n = 0; n < 400; ++n) ASSERT_EQ(h.insert(record(n)), kOk);
    ASSERT_EQ(h.close(), kOk);
  }
  ASSERT_GT(fs::file_size(path_), 16384u);
  std::string whole;
  {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    whole = s.str();
  }
  std::string dir = fs::path(path_).parent_path();
  sqlite3* foreign = nullptr;
  ASSERT_EQ(sqlite3_open((dir + "/foreign.dat").c_str(), &foreign), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(foreign, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(foreign);
  struct Case {
    const char* name;
    std::string bytes;  // empty: left as made above
    int status;
  } cases[] = {
      {"half.dat", whole.substr(0, whole.size() / 2), kDamaged},
      {"header.dat", whole.substr(0, 60), kDamaged},
      {"foreign.dat", "", kNotADataFile},
      {"text.dat", "not a data file at all, just text\n", kNotADataFile},
  };
  for (const Case& c : cases) {
    if (!c.bytes.empty()) std::ofstream(dir + "/" + c.name, std::ios::binary) << c.bytes;
    Handle h;
    EXPECT_EQ(h.open(c.name), c.status) << c.name;
    std::string message;
    EXPECT_FALSE(integrityCheck(c.name, &message)) << c.name;
    if (c.status == kDamaged) {
      EXPECT_NE(message.find("data file damaged"), std::string::npos) << message;
    }
  }
}

// A data file cut short by someone else while it is open answers an error
// on the reads that reach past its end; the caller is never brought down.
TEST_F(StoreSafety, FileCutShortWhileOpenAnswersAnErrorNotACrash) {
  SKIP_ON_SERVER("no file to cut short");
  {
    Handle h;
    ASSERT_EQ(h.open("safe.dat"), kOk);
    for (int n = 0; n < 2000; ++n) ASSERT_EQ(h.insert(record(n)), kOk);
    ASSERT_EQ(h.close(), kOk);
  }
  const std::string file = path_;
  EXPECT_TRUE(inChild([&] {
    Handle h;
    if (h.open("safe.dat") != kOk) return 2;
    std::string r, key = record(1999).substr(0, 8);
    if (h.get(kGetEqual, 0, &r, &key) != kOk) return 3;
    if (::truncate(file.c_str(), 8192) != 0) return 4;
    int failed = 0;
    for (int n = 0; n < 2000; n += 97) {
      key = record(n).substr(0, 8);
      failed += h.get(kGetEqual, 0, &r, &key) != kOk;
    }
    return failed > 0 ? 0 : 5;
  }));
}

// Under writers and walkers, one of them idle after a get next, the log
// stays bounded and nothing acknowledged is lost.
TEST_F(StoreSafety, LogStaysBoundedUnderLoadWithAnIdleWalker) {
  constexpr int kWriters = 6, kPerWriter = 1'000'000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  {
    Handle h;
    ASSERT_EQ(h.open("safe.dat"), kOk);
    for (int n = 0; n < 20; ++n) ASSERT_EQ(h.insert(record(n)), kOk);
    ASSERT_EQ(h.close(), kOk);
  }
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::vector<pid_t> children;
  auto spawn = [&](const std::function<int()>& body, bool reports = false) {
    pid_t c = fork();
    if (c == 0) {
      close(p[0]);
      if (!reports) close(p[1]);
      _exit(body());
    }
    children.push_back(c);
  };
  // The idle walker: positioned by a get next, then silent until killed.
  spawn([&] {
    Handle h;
    std::string r;
    if (h.open("safe.dat") != kOk || h.get(kGetFirst, 0, &r) != kOk || h.get(kGetNext, 0, &r) != kOk) return 1;
    for (;;) pause();
  });
  // A busy walker.
  spawn([&] {
    Handle h;
    std::string r;
    if (h.open("safe.dat") != kOk) return 1;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = h.get(kGetFirst, 1, &r);
      for (int i = 0; st == kOk && i < 200; ++i) st = h.get(kGetNext, 1, &r);
      if (st != kOk && st != kEndOfFile && st != kLocked) return 2;
    }
    return 0;
  });
  for (int w = 0; w < kWriters; ++w)
    spawn([&, w] {
      Handle h;
      if (h.open("safe.dat") != kOk) return 1;
      for (int i = 0; i < kPerWriter && std::chrono::steady_clock::now() < deadline; ++i) {
        int n = 1000 + w * kPerWriter + i;
        int st = h.insert(record(n));
        if (st == kLocked) continue;
        if (st != kOk) return 3;
        if (write(p[1], &n, sizeof n) != sizeof n) return 4;
        if (i % 4 == 0) {
          std::string r, k = record(n).substr(0, 8);
          if (h.get(kGetEqual, 0, &r, &k) != kOk) return 5;
          r[30] = 'u';
          st = h.update(r);
          if (st != kOk && st != kLocked) return 6;
        }
      }
      return h.close() == kOk ? 0 : 7;
    }, true);
  close(p[1]);
  std::atomic<bool> sampling{true};
  std::atomic<uintmax_t> largest{0};
  std::thread sampler([&] {
    while (sampling) {
      std::error_code ec;
      uintmax_t size = fs::file_size(path_ + "-wal", ec);
      if (!ec && size > largest) largest = size;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<int> acknowledged;
  int n;
  while (::read(p[0], &n, sizeof n) == sizeof n) acknowledged.push_back(n);
  close(p[0]);
  kill(children[0], SIGKILL);
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    waitpid(children[i], &status, 0);
    if (i > 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i << ": " << status;
    }
  }
  sampling = false;
  sampler.join();
  EXPECT_GT(acknowledged.size(), 1000u);
  EXPECT_LT(largest.load(), uintmax_t(64) << 20) << "after " << acknowledged.size() << " inserts";
  Handle h;
  ASSERT_EQ(h.open("safe.dat"), kOk);
  for (int a : acknowledged) {
    std::string r, k = record(a).substr(0, 8);
    ASSERT_EQ(h.get(kGetEqual, 0, &r, &k), kOk) << "lost insert " << a;
  }
  ASSERT_EQ(h.close(), kOk);
  std::string message;
  EXPECT_TRUE(integrityCheck("safe.dat", &message)) << message;
}

// Whether process `pid` holds a POSIX lock on the file with inode `inode`.
bool holdsFileLockOnce(pid_t pid, ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string ino = ":" + std::to_string(inode) + " ";
  while (std::getline(locks, line)) {
    std::istringstream f(line);
    std::string n, kind, advisory, mode, device;
    long holder = 0;
    f >> n >> kind >> advisory >> mode >> holder >> device;
    if (kind == "POSIX" && holder == pid && (device + " ").find(ino) != std::string::npos) return true;
  }
  return false;
}

// The kernel hands /proc/locks out in pieces, and a piece read while other
// processes take and drop locks can skip lines: a lock that stays held shows
// in one of a few reads.
bool holdsFileLock(pid_t pid, ino_t inode) {
  for (int read = 0; read < 50; ++read) {
    if (holdsFileLockOnce(pid, inode)) return true;
    usleep(10000);
  }
  return false;
}

// A child forked while its parent holds a record lock and walks the file
// takes real locks of its own; the parent's handle answers 3 in it, and the
// parent's file and walk go on unharmed.
TEST_F(StoreSafety, ForkedChildTakesRealLocksOfItsOwn) {
  SKIP_ON_SERVER("locks are the server's, not the lock file's (a test of its own covers them)");
  Handle parent;
  ASSERT_EQ(parent.open("safe.dat"), kOk);
  for (int n = 0; n < 300; ++n) ASSERT_EQ(parent.insert(record(n)), kOk);
  std::string r, k = record(5).substr(0, 8);
  ASSERT_EQ(parent.get(kLockedGetEqual, 0, &r, &k), kOk);
  Handle walker;
  ASSERT_EQ(walker.open("safe.dat"), kOk);
  ASSERT_EQ(walker.get(kGetFirst, 0, &r), kOk);
  ASSERT_EQ(walker.get(kGetNext, 0, &r), kOk);
  {
    Handle closed;  // its connection waits idle in the parent
    ASSERT_EQ(closed.open("safe.dat"), kOk);
    ASSERT_EQ(closed.close(), kOk);
  }
  // The file whose locks tell a connection: the data file itself, or the
  // engine's own lock file beside it.
  struct stat st;
  ASSERT_EQ(::stat((testEngine() == "lmdb" ? path_ + "-lock" : path_).c_str(), &st), 0);

  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  if (child == 0) {
    int code = [&] {
      std::string cr, ck = record(5).substr(0, 8);
      if (parent.get(kGetNext, 0, &cr) != kNotOpen) return 10;
      Handle own;
      if (own.open("safe.dat") != kOk) return 11;
      if (own.get(kLockedGetEqual, 0, &cr, &ck) != kLocked) return 12;
      char c = 'r';
      if (write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) return 13;
      for (int n = 1000; n < 1100; ++n)
        if (own.insert(record(n)) != kOk) return 14;
      return own.close() == kOk ? 0 : 15;
    }();
    std::exit(code);  // exit handlers run: they must leave the parent's connections alone
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child failed early";
  EXPECT_TRUE(holdsFileLock(child, st.st_ino)) << "the child's connection runs on its parent's locks";
  ASSERT_EQ(write(go[1], "g", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  int walked = 2;
  for (int s = walker.get(kGetNext, 0, &r); s == kOk; s = walker.get(kGetNext, 0, &r)) ++walked;
  EXPECT_EQ(walked, 400);
  EXPECT_EQ(parent.insert(record(2000)), kOk);
  ASSERT_EQ(parent.close(), kOk);
  ASSERT_EQ(walker.close(), kOk);
  std::string message;
  EXPECT_TRUE(integrityCheck("safe.dat", &message)) << message;
}

}  // namespace
}  // namespace recman_test
