// Life of a data file on disk: creation by many processes at once, the side
// files an earlier file left, temporaries of killed creations, lock files in
// a wrong state, and data or lock files removed or replaced by other means.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "directory_watch.h"
#include "support.h"

namespace recman_test {
namespace {

namespace fs = std::filesystem;
constexpr uint16_t kLen = 32;
constexpr uint16_t kLockedGetEqual = kGetEqual + uint16_t(kLockSingleNoWait);
const FileDescription kDescription{kLen, 4096, {{{1, 8, 0}}}};

std::string path(const std::string& name) {
  std::string p;
  EXPECT_EQ(resolvePath(name, &p), kOk);
  return p;
}

uint64_t countOf(const std::string& name) {
  uint64_t n = 0;
  EXPECT_EQ(statFile(name, nullptr, &n), kOk);
  return n;
}

bool present(const std::string& name, const std::string& key) {
  Handle h;
  if (h.open(name) != kOk) return false;
  std::string r, k = key;
  bool found = h.get(kGetEqual, 0, &r, &k) == kOk;
  h.close();
  return found;
}

pid_t deadPid() {
  pid_t p = fork();
  if (p == 0) _exit(0);
  waitpid(p, nullptr, 0);
  return p;
}

// Creates then fills a file that does not exist yet, like a job's first use:
// the open finds no file, the creation may lose to another process's. Every
// acknowledged key goes to `out`.
[[noreturn]] void firstUser(int id, int go, int out) {
  char c;
  if (read(go, &c, 1) != 1) _exit(2);
  for (int i = 0; i < 20; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%02d%06d", id, i);
    Handle h;
    int st = h.open("race.dat");
    if (st == kFileNotFound) {
      st = createFile("race.dat", kDescription, false);
      if (st != kOk && st != kFileExists) _exit(3);
      st = h.open("race.dat");
    }
    if (st != kOk) _exit(4);
    // A write that waited out the busy bound answers 84 ("try again"), as
    // under a heavily loaded machine; the caller repeats it, as the engine does.
    int inserted = kLocked;
    for (int attempt = 0; attempt < 100 && inserted == kLocked; ++attempt) inserted = h.insert(rec(key, kLen));
    if (inserted == kOk && write(out, key, 8) != 8) _exit(5);
    h.close();
  }
  _exit(0);
}

TEST_F(RecmanTest, ProcessesCreatingOneFileAtOnceLoseNoAcknowledgedInsert) {
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ASSERT_EQ(removeFile("race.dat") == kOk || !fileExists("race.dat"), true);
    int go[2], out[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(out), 0);
    std::vector<pid_t> children;
    for (int id = 0; id < 16; ++id) {
      pid_t p = fork();
      if (p == 0) {
        close(go[1]);
        close(out[0]);
        firstUser(id, go[0], out[1]);
      }
      children.push_back(p);
    }
    close(go[0]);
    close(out[1]);
    ASSERT_EQ(write(go[1], std::string(16, 'g').data(), 16), 16);
    close(go[1]);
    std::set<std::string> acknowledged;
    char key[8];
    while (read(out[0], key, 8) == 8) acknowledged.emplace(key, 8);
    close(out[0]);
    for (pid_t p : children) {
      int status = 0;
      waitpid(p, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    }
    EXPECT_EQ(acknowledged.size(), 16u * 20u);
    EXPECT_EQ(countOf("race.dat"), acknowledged.size());
    for (const std::string& k : acknowledged) EXPECT_TRUE(present("race.dat", k)) << k;
    std::string message;
    EXPECT_TRUE(integrityCheck("race.dat", &message)) << message;
    EXPECT_EQ(checkLockFile("race.dat", &message), kOk) << message;
  }
}

TEST_F(RecmanTest, ANewFileNeverTakesUpTheSideFilesOfAnEarlierOne) {
  SKIP_ON_SERVER("no side files");
  // An earlier file at the name, removed by other means while its log held
  // records: its -wal, -shm and lock file stay behind.
  ASSERT_EQ(createFile("old.dat", kDescription, false), kOk);
  const std::string p = path("old.dat");
  {
    Handle h;
    ASSERT_EQ(h.open("old.dat"), kOk);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(h.insert(rec("K" + std::to_string(1000 + i), kLen)), kOk);
    std::vector<std::string> sides = engineSides();
    sides.push_back(".lck");
    for (const std::string& side : sides) fs::copy_file(p + side, p + side + ".keep");
    h.close();
    ASSERT_EQ(unlink(p.c_str()), 0);
    for (const std::string& side : sides) fs::rename(p + side + ".keep", p + side);
  }
  if (testEngine() == "sqlite") {
    ASSERT_GT(fs::file_size(p + "-wal"), 0u);
  }

  ASSERT_EQ(createFile("old.dat", kDescription, false), kOk);
  EXPECT_EQ(countOf("old.dat"), 0u);
  Handle h;
  ASSERT_EQ(h.open("old.dat"), kOk);
  EXPECT_EQ(h.insert(rec("NEW00001", kLen)), kOk);
  h.close();
  std::string message;
  EXPECT_TRUE(integrityCheck("old.dat", &message)) << message;
  EXPECT_EQ(countOf("old.dat"), 1u);
}

// A process that ends with its file open: a normal exit folds the log into
// the data file and cuts it to nothing (every commit synced or not), so a
// copy of the data file alone holds every record and the next open has no
// log to replay; an exit
// from the handler of a stop signal (as a COBOL run-time makes) touches
// nothing, and the records stay in the log for the next open.
void exitFromHandler(int) { std::exit(7); }

TEST_F(RecmanTest, ExitFoldsTheLogUnlessItComesFromAStopSignal) {
  if (testEngine() != "sqlite") GTEST_SKIP() << "about the log of the file, which only SQLite keeps";
  struct Case {
    const char* name;
    bool signalled, synced;
  } cases[] = {{"normal.dat", false, false}, {"signalled.dat", true, false}, {"synced.dat", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    ASSERT_EQ(createFile(name, kDescription, false), kOk);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.synced) setenv("OAHOA_SYNC", "full", 1);
      Handle h;
      if (h.open(name) != kOk) _exit(2);
      for (int i = 0; i < 20; ++i)
        if (h.insert(rec("K" + std::to_string(1000 + i), kLen)) != kOk) _exit(3);
      if (c.signalled) {
        signal(SIGTERM, exitFromHandler);
        raise(SIGTERM);
      }
      std::exit(7);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    EXPECT_EQ(fs::file_size(path(name) + "-wal") == 0, !c.signalled);
    fs::copy_file(path(name), path("copy-" + name));
    EXPECT_EQ(countOf("copy-" + name), c.signalled ? 0u : 20u);
    EXPECT_EQ(countOf(name), 20u);
    std::string message;
    EXPECT_TRUE(integrityCheck(name, &message)) << message;
  }
}

// A job that syncs every commit grows its log in a few long steps, not at
// each commit (a sync of a grown file costs a second write to the disk), and
// never past the size the log is cut back to. Killed with the zeros written
// ahead still behind its frames, it leaves every record readable.
TEST_F(RecmanTest, SyncedCommitsGrowTheLogInStepsAndLoseNothingWhenKilled) {
  if (testEngine() != "sqlite") GTEST_SKIP() << "about the log of the file, which only SQLite keeps";
  constexpr int kInserts = 300;  // about 900 frames, 3.7 MB of log
  ASSERT_EQ(createFile("ahead.dat", kDescription, false), kOk);
  const std::string log = path("ahead.dat") + "-wal";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    oahoa::recman::setSynchronousFull(true);
    Handle h;
    if (h.open("ahead.dat") != kOk) _exit(2);
    long sizes[2] = {0, -1};  // how often the log's size changed, its last size
    for (int i = 0; i < kInserts; ++i) {
      if (h.insert(rec("K" + std::to_string(100000 + i), kLen)) != kOk) _exit(3);
      struct stat s;
      if (::stat(log.c_str(), &s) != 0) _exit(4);
      if (s.st_size != sizes[1]) ++sizes[0], sizes[1] = long(s.st_size);
    }
    if (write(report[1], sizes, sizeof sizes) != sizeof sizes) _exit(5);
    raise(SIGKILL);
  }
  close(report[1]);
  long sizes[2] = {0, 0};
  ASSERT_EQ(read(report[0], sizes, sizeof sizes), ssize_t(sizeof sizes));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_LE(sizes[0], 8) << "the log grew at " << sizes[0] << " of " << kInserts << " commits";
  EXPECT_LE(sizes[1], 16l << 20);
  EXPECT_EQ(long(fs::file_size(log)), sizes[1]);
  EXPECT_EQ(countOf("ahead.dat"), std::size_t(kInserts));
  std::string message;
  EXPECT_TRUE(integrityCheck("ahead.dat", &message)) << message;
}

TEST_F(RecmanTest, CreationsRemoveTemporariesOfDeadProcessesOnly) {
  SKIP_ON_SERVER("no temporary files");
  // Creations killed at random points leave temporaries behind...
  std::mt19937 rng(7);
  for (int kill = 0; kill < 12; ++kill) {
    pid_t p = fork();
    if (p == 0) {
      for (int i = 0;; ++i) createFile("killed" + std::to_string(i % 3) + ".dat", kDescription, true);
    }
    usleep(2000 + rng() % 20000);
    ::kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  // ...beside hand-made ones of a dead process, one of a live process, and a
  // data file whose name merely looks like a temporary's.
  ASSERT_EQ(createFile("a.new.dat", kDescription, false), kOk);
  const std::string dir = fs::path(path("x.dat")).parent_path();
  const std::string dead = std::to_string(deadPid());
  pid_t live = fork();
  if (live == 0) {
    pause();
    _exit(0);
  }
  const std::vector<std::string> gone = {"x.dat.new." + dead + ".0", "x.dat.new." + dead + ".0-journal",
                                         ".new." + dead + ".4", ".new." + dead + ".4.lck",
                                         ".new." + dead + ".4.new." + dead + ".9-wal",
                                         ".new." + dead + ".4.lck.new." + dead + ".5"};  // a staged file's lock in the making
  const std::string kept = "x.dat.new." + std::to_string(live) + ".0-journal";
  for (const std::string& f : gone) std::ofstream(dir + "/" + f) << "x";
  std::ofstream(dir + "/" + kept) << "x";

  ASSERT_EQ(createFile("x.dat", kDescription, false), kOk);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename();
    if (n.find(".new.") != std::string::npos && n != kept && n.rfind("a.new.dat", 0) != 0) left.push_back(n);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " left, first " << left.front();
  EXPECT_TRUE(fs::exists(dir + "/" + kept));
  EXPECT_TRUE(fileExists("a.new.dat"));
  // A job that only opens files there clears them too, at its first open.
  std::ofstream(dir + "/" + gone[0]) << "x";
  pid_t job = fork();
  if (job == 0) {
    Handle h;
    _exit(h.open("x.dat") == kOk ? 0 : 1);
  }
  int status = 0;
  waitpid(job, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(dir + "/" + gone[0]));
  ::kill(live, SIGKILL);
  waitpid(live, nullptr, 0);
}

void writeAt(const std::string& file, off_t at, const std::string& bytes) {
  FILE* f = std::fopen(file.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fseek(f, at, SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A lock file brought into a wrong state, with or without a handle holding
// the file meanwhile. A retired mark stops its holders at their next call, so
// the next open mends it at once; any other wrong state is refused (86) and
// reported while a holder might exist, and mended once nobody has the file open.
TEST_F(RecmanTest, LockFileInAWrongStateIsMendedWhenSafeElseRefused) {
  SKIP_ON_SERVER("no lock file");
  struct Case {
    const char* what;
    std::function<void(const std::string& lck)> spoil;
    bool mendedWhileHeld;
  };
  const Case cases[] = {
      {"retired mark left", [](const std::string& l) { writeAt(l, 0, std::string("\1\0\0\0\0\0\0\0", 8)); }, true},
      {"eight foreign bytes at its start", [](const std::string& l) { writeAt(l, 0, "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8"); },
       true},
      {"foreign content", [](const std::string& l) { std::ofstream(l, std::ios::trunc) << std::string(64, 'z'); },
       false},
      {"removed", [](const std::string& l) { unlink(l.c_str()); }, false},
      {"replaced by a copy of itself",
       [](const std::string& l) {
         fs::copy_file(l, l + ".copy");
         fs::rename(l + ".copy", l);
       },
       false},
  };
  for (const Case& c : cases) {
    for (bool held : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (held ? ", held" : ", not held"));
      ASSERT_EQ(createFile("state.dat", kDescription, true), kOk);
      Handle holder;
      ASSERT_EQ(holder.open("state.dat", kModeExclusive), kOk);
      ASSERT_EQ(holder.insert(rec("HELD0001", kLen)), kOk);
      if (!held) {
        ASSERT_EQ(holder.close(), kOk);
      }
      c.spoil(path("state.dat") + ".lck");
      Handle other;
      std::string why;
      if (held && c.mendedWhileHeld) {
        EXPECT_EQ(other.open("state.dat", kModeExclusive), kOk);
        EXPECT_EQ(holder.insert(rec("HELD0002", kLen)), kLostFile);
        other.close();
      } else if (held) {
        // The holder's exclusive open stands: no second holder gets in.
        EXPECT_EQ(other.open("state.dat", kModeExclusive), kLockFileBad);
        EXPECT_EQ(other.open("state.dat"), kLockFileBad);
        EXPECT_EQ(checkLockFile("state.dat", &why), kLockFileBad);
        EXPECT_FALSE(why.empty());
        std::string message;
        EXPECT_EQ(repairLockFile("state.dat", &message), kFileInUse);
        holder.close();
      } else {
        // Seen and mended without an open too, as an operator would.
        EXPECT_EQ(checkLockFile("state.dat", &why), kLockFileBad);
        EXPECT_EQ(repairLockFile("state.dat", &why), kOk);
        EXPECT_EQ(checkLockFile("state.dat", &why), kOk) << why;
      }
      EXPECT_EQ(other.open("state.dat", kModeExclusive), kOk);
      EXPECT_EQ(checkLockFile("state.dat", &why), kOk) << why;
      EXPECT_EQ(other.insert(rec("NEXT0001", kLen)), kOk);
      other.close();
      EXPECT_EQ(countOf("state.dat"), 2u);
    }
  }
}

// A lock file removed while a record is locked: the handles already open
// share the old one and keep excluding each other, the holder's next write
// stops with 3006, and no new handle gets in beside them.
TEST_F(RecmanTest, RemovedLockFileNeverLetsASecondHolderIn) {
  SKIP_ON_SERVER("no lock file");
  ASSERT_EQ(createFile("locks.dat", kDescription, true), kOk);
  Handle a, b;
  ASSERT_EQ(a.open("locks.dat"), kOk);
  ASSERT_EQ(b.open("locks.dat"), kOk);
  ASSERT_EQ(a.insert(rec("REC00001", kLen)), kOk);
  std::string r, k = "REC00001";
  ASSERT_EQ(a.get(kLockedGetEqual, 0, &r, &k), kOk);
  ASSERT_EQ(unlink((path("locks.dat") + ".lck").c_str()), 0);

  Handle c;
  EXPECT_EQ(c.open("locks.dat"), kLockFileBad);
  k = "REC00001";
  int st = b.get(kLockedGetEqual, 0, &r, &k);
  EXPECT_TRUE(st == kLocked || st == kLostFile) << st;
  EXPECT_EQ(a.update(rec("REC00001x", kLen)), kLostFile);
  b.close();
  // With every handle gone, the next open makes a lock file afresh.
  EXPECT_EQ(c.open("locks.dat"), kOk);
  EXPECT_EQ(c.update(rec("REC00001y", kLen)), kNoPosition);
  c.close();
}

TEST_F(RecmanTest, OlderLockFilesKeepWorking) {
  SKIP_ON_SERVER("no lock file");
  // Files of older versions: a 16-byte lock file made at their first open,
  // or none at all when never opened.
  for (bool withLockFile : {true, false}) {
    SCOPED_TRACE(withLockFile ? "16-byte lock file" : "no lock file");
    ASSERT_EQ(createFile("older.dat", kDescription, true), kOk);
    const std::string lck = path("older.dat") + ".lck";
    ASSERT_EQ(unlink(lck.c_str()), 0);
    if (withLockFile) std::ofstream(lck) << std::string(8, '\0') << std::string("\5\0\0\0\0\0\0\0", 8);
    Handle h;
    ASSERT_EQ(h.open("older.dat"), kOk);
    EXPECT_EQ(h.insert(rec("OLD00001", kLen)), kOk);
    std::string why;
    EXPECT_EQ(checkLockFile("older.dat", &why), kOk) << why;
    h.close();
  }
}

// A data file unlinked or replaced by other means while open: the next write
// answers 3006, so nothing is acknowledged into a file nobody can reach.
TEST_F(RecmanTest, DataFileRemovedOrReplacedByOtherMeansStopsWrites) {
  SKIP_ON_SERVER("no data file to remove by other means");
  for (bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "renamed over" : "unlinked");
    ASSERT_EQ(createFile("gone.dat", kDescription, true), kOk);
    ASSERT_EQ(createFile("other.dat", kDescription, true), kOk);
    Handle h;
    ASSERT_EQ(h.open("gone.dat"), kOk);
    ASSERT_EQ(h.insert(rec("BEFORE01", kLen)), kOk);
    const std::string p = path("gone.dat");
    if (replaced) ASSERT_EQ(rename(path("other.dat").c_str(), p.c_str()), 0);
    else ASSERT_EQ(unlink(p.c_str()), 0);
    EXPECT_EQ(h.insert(rec("AFTER001", kLen)), kLostFile);
    if (replaced) {
      EXPECT_EQ(countOf("gone.dat"), 0u);
      EXPECT_FALSE(present("gone.dat", "AFTER001"));
    } else {
      EXPECT_FALSE(fileExists("gone.dat"));
    }
  }
}

// Writes skip the checks of each name while the files' directory is as it
// was when they last passed. A directory time the clock has not yet passed
// is never trusted (a change in the same tick could leave it as it was);
// any entry made or renamed in the directory, or another directory at the
// path, sends the next look back to the full checks.
TEST_F(RecmanTest, DirectoryWatchTrustsOnlySettledUnchangedDirectories) {
  using oahoa::recman::detail::DirectoryWatch;
  const std::string dir = root_ + "/watched";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  DirectoryWatch w;
  w.watch(dir);
  // Looks until the directory has settled; false if it never did within a second.
  auto settles = [&] {
    for (int i = 0; i < 200; ++i) {
      if (w.unchanged()) return true;
      w.confirm();
      usleep(5000);
    }
    return false;
  };
  ASSERT_TRUE(settles());
  EXPECT_TRUE(w.unchanged());

  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"entry made", [&] { std::ofstream(dir + "/made"); }},
      {"entry renamed over another", [&] {
         std::ofstream(dir + "/other");
         ASSERT_EQ(rename((dir + "/other").c_str(), (dir + "/made").c_str()), 0);
       }},
      {"entry removed", [&] { ASSERT_EQ(unlink((dir + "/made").c_str()), 0); }},
      {"directory replaced", [&] {
         ASSERT_EQ(rename(dir.c_str(), (dir + ".old").c_str()), 0);
         ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.apply();
    EXPECT_FALSE(w.unchanged());
    EXPECT_TRUE(settles());
  }

  // A time ahead of the clock (set by anyone who owns the directory) is never trusted.
  struct timespec ahead[2];
  ::clock_gettime(CLOCK_REALTIME, &ahead[0]);
  ahead[0].tv_sec += 3600;
  ahead[1] = ahead[0];
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), ahead, 0), 0);
  EXPECT_FALSE(w.unchanged());
  w.confirm();
  EXPECT_FALSE(w.unchanged());
  // Nor is anything after forget(), nor a directory that cannot be looked at.
  ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), nullptr, 0), 0);
  ASSERT_TRUE(settles());
  w.forget();
  EXPECT_FALSE(w.unchanged());
  ASSERT_TRUE(settles());
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  EXPECT_FALSE(w.unchanged());
}

}  // namespace
}  // namespace recman_test
