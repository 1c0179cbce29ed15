// Reaching files under the data root: no link is followed and no file with a
// second name is used, the root is never made or guessed, modes follow the
// umask, and a job that may only read the root reads it.
#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "safe_path.h"
#include "support.h"

namespace recman_test {
namespace {

namespace fs = std::filesystem;
constexpr uint16_t kLen = 12;
const FileDescription kDescription{kLen, 512, {{{1, 4, 0}}}};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every entry below `dir`, links not followed, with a digest of each file's
// bytes (short enough to show when a comparison fails).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().string().substr(dir.size());
    if (e.is_symlink()) {
      out[name] = "link";
    } else if (e.is_regular_file()) {
      const std::string bytes = slurp(e.path());
      out[name] = std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(bytes));
    } else {
      out[name] = "dir";
    }
  }
  return out;
}

// A data file with one record, closed, its side files left beside it.
void makeFile(const std::string& name) {
  ASSERT_EQ(createFile(name, kDescription, true), kOk);
  Handle h;
  ASSERT_EQ(h.open(name), kOk);
  ASSERT_EQ(h.insert(rec("k001", kLen)), kOk);
  ASSERT_EQ(h.close(), kOk);
}

using PathsTest = RecmanTest;

TEST_F(PathsTest, LinksInsideTheRootAreNeverFollowed) {
  const std::string data = dataRoot(), out = root_ + "/outside";
  struct Case {
    const char* what;
    // Plants the link; `file` is the data file's path under the root.
    std::function<void(const std::string& file)> plant;
    std::function<int()> act;
    int status;
  };
  auto openIt = [](const char* name, int16_t mode = kModeNormal) {
    return [=] {
      Handle h;
      int st = h.open(name, mode);
      if (st == kOk) {
        h.insert(rec("k002", kLen));
        h.close();
      }
      return st;
    };
  };
  auto moveOut = [&](const std::string& from, const std::string& to) {
    ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0);
    ASSERT_EQ(::symlink(to.c_str(), from.c_str()), 0);
  };
  const Case cases[] = {
      {"lock file linked to an outside file",
       [&](const std::string& f) {
         spit(out + "/victim", std::string(64, 'v'));
         ASSERT_EQ(::unlink((f + ".lck").c_str()), 0);
         ASSERT_EQ(::symlink((out + "/victim").c_str(), (f + ".lck").c_str()), 0);
       },
       openIt("f.dat"), kBadFileName},
      {"dangling lock-file link",
       [&](const std::string& f) {
         ASSERT_EQ(::unlink((f + ".lck").c_str()), 0);
         ASSERT_EQ(::symlink((out + "/made").c_str(), (f + ".lck").c_str()), 0);
       },
       openIt("f.dat", kModeReadOnly), kBadFileName},
      {"lock-file link on removal",
       [&](const std::string& f) {
         spit(out + "/victim", std::string(64, 'v'));
         ASSERT_EQ(::unlink((f + ".lck").c_str()), 0);
         ASSERT_EQ(::symlink((out + "/victim").c_str(), (f + ".lck").c_str()), 0);
       },
       [] { return removeFile("f.dat"); }, kOk},
      {"data file linked to an outside data file", [&](const std::string& f) { moveOut(f, out + "/f.dat"); },
       openIt("f.dat"), kBadFileName},
      {"log file linked outside", [&](const std::string& f) { moveOut(f + "-wal", out + "/wal"); }, openIt("f.dat"),
       kBadFileName},
      {"shared-memory file linked outside", [&](const std::string& f) { moveOut(f + "-shm", out + "/shm"); },
       openIt("f.dat", kModeReadOnly), kBadFileName},
      {"dangling log link",
       [&](const std::string& f) {
         ASSERT_EQ(::unlink((f + "-wal").c_str()), 0);
         ASSERT_EQ(::symlink((out + "/made").c_str(), (f + "-wal").c_str()), 0);
       },
       openIt("f.dat"), kBadFileName},
      {"data directory linked outside, open",
       [&](const std::string&) {
         ASSERT_EQ(::mkdir((out + "/dir").c_str(), 0775), 0);
         ASSERT_EQ(::rename((data + "/sub/g.dat").c_str(), (out + "/dir/g.dat").c_str()), 0);
         ASSERT_EQ(::rename((data + "/sub").c_str(), (out + "/old").c_str()), 0);
         ASSERT_EQ(::symlink((out + "/dir").c_str(), (data + "/sub").c_str()), 0);
       },
       openIt("sub/g.dat"), kBadFileName},
      {"data directory linked outside, create",
       [&](const std::string&) {
         ASSERT_EQ(::mkdir((out + "/dir").c_str(), 0775), 0);
         ASSERT_EQ(::symlink((out + "/dir").c_str(), (data + "/new").c_str()), 0);
       },
       [] { return createFile("new/h.dat", kDescription, false); }, kBadFileName},
      {"second name for the data file",
       [&](const std::string& f) { ASSERT_EQ(::link(f.c_str(), (out + "/hard").c_str()), 0); },
       openIt("f.dat"), kBadFileName},
      {"second name for the lock file",
       [&](const std::string& f) { ASSERT_EQ(::link((f + ".lck").c_str(), (out + "/hard").c_str()), 0); },
       openIt("f.dat"), kBadFileName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::remove_all(data);
    ASSERT_EQ(::mkdir(data.c_str(), 0775), 0);
    ASSERT_EQ(::mkdir(out.c_str(), 0775), 0);
    makeFile("f.dat");
    makeFile("sub/g.dat");
    c.plant(data + "/f.dat");
    const auto before = snapshot(out);
    EXPECT_EQ(c.act(), c.status);
    // Every outside file as it was, and nothing made beside an outside target.
    EXPECT_EQ(snapshot(out), before);
  }
}

// The module that reaches files, linked into this test on its own: both of
// its ways of resolving a path (one call, or part by part on kernels without
// it) answer alike, and neither goes through a link or to a second name.
TEST_F(PathsTest, BothWaysOfResolvingRefuseLinksAlike) {
  namespace safe = oahoa::recman::detail::safe;
  const std::string data = dataRoot(), out = root_ + "/outside";
  ASSERT_EQ(::mkdir(out.c_str(), 0775), 0);
  ASSERT_EQ(::mkdir((data + "/d").c_str(), 0775), 0);
  spit(out + "/victim", "v");
  spit(data + "/d/plain", "p");
  ASSERT_EQ(::symlink(out.c_str(), (data + "/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink((out + "/victim").c_str(), (data + "/d/filelink").c_str()), 0);
  ASSERT_EQ(::symlink((out + "/none").c_str(), (data + "/d/dangling").c_str()), 0);
  ASSERT_EQ(::link((out + "/victim").c_str(), (data + "/d/second").c_str()), 0);
  ASSERT_EQ(::mkfifo((data + "/d/fifo").c_str(), 0664), 0);
  struct Case {
    std::string path;
    int flags;
    int status;  // of openFile
  } cases[] = {
      {data + "/d/plain", O_RDWR, kOk},
      {data + "/d/new", O_RDWR | O_CREAT, kOk},
      {data + "/dirlink/victim", O_RDWR, kBadFileName},
      {data + "/dirlink/made", O_RDWR | O_CREAT, kBadFileName},
      {data + "/d/filelink", O_RDWR, kBadFileName},
      {data + "/d/dangling", O_RDWR | O_CREAT, kBadFileName},
      {data + "/d/second", O_RDWR, kBadFileName},
      {data + "/d/fifo", O_RDONLY, kNotADataFile},
      {data + "/d/missing", O_RDWR, kFileNotFound},
      {data + "/d/plain/below", O_RDWR, kFileNotFound},
      {data + "/../outside/victim", O_RDWR, kBadFileName},
      {out + "/victim", O_RDWR, kBadFileName},
  };
  for (bool byWalk : {false, true}) {
    safe::resolveByWalk(byWalk);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path + (byWalk ? ", part by part" : ", in one call"));
      int err = 0;
      int fd = safe::openFile(c.path, c.flags, &err);
      EXPECT_EQ(fd >= 0 ? kOk : safe::statusOfErrno(err), c.status) << err;
      if (fd >= 0) ::close(fd);
      ::unlink((data + "/d/new").c_str());
    }
    std::string leaf;
    int err = 0;
    EXPECT_FALSE(safe::openParent(data + "/dirlink/sub/x", true, &leaf, &err));
    EXPECT_EQ(safe::statusOfErrno(err), kBadFileName);
    EXPECT_TRUE(safe::openParent(data + "/made/sub/x", true, &leaf, &err));
    EXPECT_EQ(leaf, "x");
    fs::remove_all(data + "/made");
  }
  safe::resolveByWalk(false);
  EXPECT_EQ(slurp(out + "/victim"), "v");
  EXPECT_EQ(snapshot(out).size(), 1u);
}

TEST_F(PathsTest, TheRootIsNeverMadeOrGuessed) {
  spit(root_ + "/plain", "x");
  struct Case {
    const char* setting;  // nullptr: unset
    std::string mentions;
  } cases[] = {
      {nullptr, "OAHOA_DATA is not set"},
      {"", "OAHOA_DATA is not set"},
      {"missing", "does not exist"},
      {"plain", "is not a directory"},
  };
  for (const Case& c : cases) {
    std::string setting = c.setting ? root_ + "/" + c.setting : "";
    SCOPED_TRACE(setting);
    if (c.setting) {
      setenv("OAHOA_DATA", (c.setting[0] ? setting : std::string()).c_str(), 1);
    } else {
      unsetenv("OAHOA_DATA");
    }
    const std::string problem = dataRootProblem();
    EXPECT_NE(problem.find(c.mentions), std::string::npos) << problem;
    EXPECT_NE(problem.find("oahoa init"), std::string::npos) << problem;
    if (c.setting && c.setting[0]) {
      EXPECT_NE(problem.find(setting), std::string::npos) << problem;
    }
    std::string path;
    EXPECT_EQ(resolvePath("x.dat", &path), kBadFileName);
    EXPECT_EQ(createFile("x.dat", kDescription, false), kBadFileName);
    Handle h;
    EXPECT_EQ(h.open("x.dat"), kBadFileName);
  }
  struct stat st;
  EXPECT_NE(::stat((root_ + "/missing").c_str(), &st), 0);
  EXPECT_NE(::stat("oahoa-data", &st), 0);
  EXPECT_TRUE(fs::is_regular_file(root_ + "/plain"));
}

TEST_F(PathsTest, ARootThatIsALinkIsResolvedOnce) {
  const std::string real = root_ + "/data";
  ASSERT_EQ(::symlink(real.c_str(), (root_ + "/link").c_str()), 0);
  setenv("OAHOA_DATA", (root_ + "/link/").c_str(), 1);
  EXPECT_EQ(dataRootProblem(), "");
  EXPECT_EQ(dataRoot(), real);
  std::string path;
  ASSERT_EQ(resolvePath("A\\B.DAT", &path), kOk);
  EXPECT_EQ(path, real + "/a/b.dat");
  // An absolute name may spell the root either way.
  ASSERT_EQ(resolvePath(root_ + "/link/a/b.dat", &path), kOk);
  EXPECT_EQ(path, real + "/a/b.dat");
  makeFile("a/b.dat");
  EXPECT_TRUE(onServer() ? fileExists("A\\B.DAT") : fs::is_regular_file(real + "/a/b.dat"));
}

TEST_F(PathsTest, ModesFollowTheUmaskFromOneMode) {
  SKIP_ON_SERVER("no files whose modes could follow the umask");
  for (mode_t mask : {mode_t(002), mode_t(022), mode_t(000)}) {
    SCOPED_TRACE(mask);
    const mode_t old = ::umask(mask);
    const std::string dir = "u" + std::to_string(mask);
    makeFile(dir + "/deep/m.dat");
    ::umask(old);
    const std::string base = dataRoot() + "/" + dir;
    for (const std::string& d : {base, base + "/deep"}) {
      struct stat st;
      ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
      EXPECT_EQ(st.st_mode & 07777, 0775 & ~mask) << d;
    }
    std::vector<std::string> sides = engineSides();
    sides.insert(sides.end(), {"", ".lck"});
    for (const std::string& side : sides) {
      const std::string f = base + "/deep/m.dat" + side;
      struct stat st;
      ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
      EXPECT_EQ(st.st_mode & 07777, 0664 & ~mask) << f;
      EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << f;
    }
  }
}

// Runs `fn` in a child process and gives back the statuses it collected.
std::vector<int> inChild(const std::function<std::vector<int>()>& fn) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipefd[0]);
    std::vector<int> got = fn();
    (void)!::write(pipefd[1], got.data(), got.size() * sizeof(int));
    ::_exit(0);
  }
  ::close(pipefd[1]);
  std::vector<int> got;
  int v;
  while (::read(pipefd[0], &v, sizeof v) == sizeof v) got.push_back(v);
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return got;
}

// The same as a user who owns nothing under the root (when the tests run as
// root, whose reads and writes ignore permissions); {-1} when that fails.
std::vector<int> asOtherUser(const std::function<std::vector<int>()>& fn) {
  return inChild([&] {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      return std::vector<int>{-1};
    return fn();
  });
}

// Opens `name` with `mode` and tries a read and a write: the open's status,
// then (when it opened) those of get equal "k001", insert and close.
std::vector<int> tryFile(const std::string& name, int16_t mode) {
  Handle h;
  int st = h.open(name, mode);
  if (st != kOk) return {st};
  std::string r, key = "k001";
  std::vector<int> out{st, h.get(kGetEqual, 0, &r, &key), h.insert(rec("k009", kLen))};
  out.push_back(h.close());
  return out;
}

void chmodAll(const std::string& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

TEST_F(PathsTest, AJobThatMayOnlyReadStillReads) {
  SKIP_ON_SERVER("access is the server's to grant");
  // The files are made in a child, so that this process holds no connection
  // to them when the reading child is forked.
  const std::string data = dataRoot();
  // Every file of one data file, and per side file a data file that lacks it
  // ("gone/wal.dat" lacks "gone/wal.dat-wal").
  std::vector<std::string> files = engineSides(), gone;
  files.insert(files.end(), {"", ".lck"});
  for (const std::string& s : files)
    if (!s.empty()) gone.push_back("gone/" + s.substr(1) + ".dat" + s);
  inChild([&] {
    for (const char* f : {"ro/all.dat", "rw/file.dat", "rw/lock.dat", "rw/none.dat"}) makeFile(f);
    for (const std::string& f : gone) makeFile(f.substr(0, f.find(".dat") + 4));
    return std::vector<int>{};
  });
  chmodAll(root_, 0755);
  chmodAll(data, 0755);
  // ro: a directory the job may not write, every file read-only.
  for (const std::string& f : files) chmodAll(data + "/ro/all.dat" + f, 0444);
  chmodAll(data + "/ro", 0555);
  // rw: a directory the job may write; one data file, one lock file
  // read-only, one data file unreadable.
  chmodAll(data + "/rw", 0777);
  for (const char* f : {"file.dat", "lock.dat", "none.dat"})
    for (const std::string& s : files) chmodAll(data + "/rw/" + f + s, 0666);
  chmodAll(data + "/rw/file.dat", 0444);
  chmodAll(data + "/rw/lock.dat.lck", 0444);
  chmodAll(data + "/rw/none.dat", 0000);
  // gone: a side file is missing from a directory the job may not write.
  for (const std::string& f : gone) ASSERT_EQ(::unlink((data + "/" + f).c_str()), 0);
  chmodAll(data + "/gone", 0555);
  // LMDB's readers take a slot in its lock file: one the job may not write
  // refuses the job, where SQLite reads through a shared memory it may only read.
  const int readOnlySides = testEngine() == "lmdb" ? kPermissionDenied : kOk;

  struct Case {
    std::string name;
    int16_t mode;
    int open, read, insert, update;
  };
  std::vector<Case> cases = {
      {"ro/all.dat", kModeReadOnly, readOnlySides, kOk, kReadOnly, kReadOnly},
      {"ro/all.dat", kModeNormal, readOnlySides, kOk, kReadOnly, kReadOnly},
      {"ro/all.dat", kModeExclusive, kPermissionDenied, 0, 0, 0},
      {"rw/file.dat", kModeNormal, kOk, kOk, kReadOnly, kReadOnly},
      {"rw/lock.dat", kModeNormal, kOk, kOk, kReadOnly, kReadOnly},
      {"rw/lock.dat", kModeReadOnly, kOk, kOk, kReadOnly, kReadOnly},
      {"rw/none.dat", kModeNormal, kPermissionDenied, 0, 0, 0},
      {"rw/none.dat", kModeReadOnly, kPermissionDenied, 0, 0, 0},
  };
  for (const std::string& f : gone) cases.push_back({f.substr(0, f.find(".dat") + 4), kModeReadOnly, kPermissionDenied, 0, 0, 0});
  std::vector<int> want;
  for (const Case& c : cases) {
    want.push_back(c.open);
    if (c.open == kOk) want.insert(want.end(), {c.read, c.insert, c.update, kOk});
  }
  want.insert(want.end(), {kPermissionDenied, kPermissionDenied});
  std::vector<int> got = asOtherUser([&] {
    std::vector<int> out;
    for (const Case& c : cases) {
      Handle h;
      int st = h.open(c.name, c.mode);
      out.push_back(st);
      if (st != kOk) continue;
      std::string r, key = "k001";
      out.push_back(h.get(kGetEqual, 0, &r, &key));
      out.push_back(h.insert(rec("k009", kLen)));
      out.push_back(h.update(rec("k001", kLen)));
      out.push_back(h.close());
    }
    // Nor may it make a file or a directory there.
    out.push_back(createFile("ro/new.dat", kDescription, false));
    out.push_back(createFile("ro/sub/new.dat", kDescription, false));
    return out;
  });
  if (got == std::vector<int>{-1}) GTEST_SKIP() << "cannot take another user's identity";
  EXPECT_EQ(got, want);
  // Nothing was made again in the directory the job may not write.
  for (const std::string& f : gone) EXPECT_FALSE(fs::exists(data + "/" + f));
  chmodAll(data + "/ro", 0755);
  chmodAll(data + "/gone", 0755);
}

// On a file system mounted read-only nothing can change a file: one whose
// log and shared memory are gone (as after a clean last close) is read
// without them, one whose log still holds changes is refused, not misread.
TEST_F(PathsTest, AFileSystemMountedReadOnlyIsStillRead) {
  const std::string dir = dataRoot() + "/media";
  inChild([&] {
    makeFile("media/clean.dat");
    makeFile("media/logged.dat");
    return std::vector<int>{};
  });
  const bool lmdb = testEngine() == "lmdb";
  inChild([&] {
    if (lmdb) {
      // A file whose lock file is gone is read without one; every commit is in the file.
      ::unlink((dir + "/clean.dat-lock").c_str());
      return std::vector<int>{};
    }
    // A last close without kept side files folds the log into the file.
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/clean.dat").c_str(), &db);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::unlink((dir + "/logged.dat-shm").c_str());
    return std::vector<int>{};
  });
  ASSERT_FALSE(fs::exists(dir + (lmdb ? "/clean.dat-lock" : "/clean.dat-shm")));
  std::vector<int> got = inChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return std::vector<int>{-1};
    std::vector<int> out = tryFile("media/clean.dat", kModeReadOnly);
    for (int st : tryFile("media/clean.dat", kModeNormal)) out.push_back(st);
    out.push_back(tryFile("media/logged.dat", kModeReadOnly)[0]);
    return out;
  });
  if (got == std::vector<int>{-1}) GTEST_SKIP() << "cannot mount a file system read-only here";
  EXPECT_EQ(got, (std::vector<int>{kOk, kOk, kReadOnly, kOk, kOk, kOk, kReadOnly, kOk, lmdb ? kOk : kPermissionDenied}));
}

}  // namespace
}  // namespace recman_test
