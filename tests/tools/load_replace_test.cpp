// `oahoa file load` against the file it loads into: a load that fails, is
// killed, or loses to another load leaves the file at that name as it was,
// and nothing it leaves behind stands in the way of the next try.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "read_file.h"

namespace {

namespace fs = std::filesystem;

const std::string kHeader = "# oahoa dump: record-length=20 page-size=4096 format=text key=1:8\n";

// A dump of `count` 20-byte records whose bytes depend on `seed`.
std::string dumpOf(int count, char seed) {
  std::string text = kHeader;
  char line[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%08d%c%011d\n", i, seed, i * 7);
    text += line;
  }
  return text;
}

class LoadReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/oahoa-load-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    base = dir;
    setenv("OAHOA_DATA", (base + "/root").c_str(), 1);
    ASSERT_EQ(wait(start({"init"})), 0);
  }
  void TearDown() override { fs::remove_all(base); }

  // Starts `oahoa ARGS...`; standard input from `input` (a file), output to files named after `tag`.
  pid_t start(const std::vector<std::string>& args, const std::string& input = "/dev/null",
              const std::string& tag = "run") {
    const std::string out = base + "/" + tag + ".out", err = base + "/" + tag + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
      freopen(input.c_str(), "rb", stdin);
      freopen(out.c_str(), "wb", stdout);
      freopen(err.c_str(), "wb", stderr);
      std::vector<char*> argv{const_cast<char*>(OAHOA_COMMAND)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(OAHOA_COMMAND, argv.data());
      _exit(127);
    }
    return pid;
  }
  // The exit status, -1 for a signal.
  static int wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(base + "/" + name, std::ios::binary) << text;
    return base + "/" + name;
  }
  // The file's dump, or "" when it cannot be dumped.
  std::string dump(const std::string& file) {
    if (wait(start({"file", "dump", file}, "/dev/null", "dump")) != 0) return "";
    return slurp(base + "/dump.out");
  }
  bool verifies(const std::string& file) { return wait(start({"file", "verify", file}, "/dev/null", "verify")) == 0; }
  // Files of the data directory that are temporaries of some load or creation.
  std::vector<std::string> temporaries() {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(base + "/root/data"))
      if (e.path().filename().string().find(".new.") != std::string::npos) found.push_back(e.path().filename());
    return found;
  }

  std::string base;
};

TEST_F(LoadReplace, AFailedReplacingLoadLeavesTheOriginalAsItWas) {
  const std::string original = dumpOf(5, 'o');
  ASSERT_EQ(wait(start({"file", "load", "DATA/KEEP.DAT", write("original", original)})), 0);
  const struct {
    const char* what;
    std::string dump;
  } cases[] = {
      {"bad last line", dumpOf(300, 'n') + "00000999\\q\n"},
      {"duplicate key", dumpOf(300, 'n') + "00000001\n"},
      {"record too long", dumpOf(300, 'n') + std::string(21, 'x') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(wait(start({"file", "load", "DATA/KEEP.DAT", write("bad", c.dump), "--replace"})), 1);
    EXPECT_NE(slurp(base + "/run.err").find("DATA/KEEP.DAT unchanged"), std::string::npos) << slurp(base + "/run.err");
    EXPECT_EQ(dump("DATA/KEEP.DAT"), original);
    EXPECT_TRUE(verifies("DATA/KEEP.DAT"));
  }
  EXPECT_TRUE(temporaries().empty()) << temporaries().front();
}

TEST_F(LoadReplace, AKilledLoadLeavesTheOriginalOrNothingAndBlocksNoRetry) {
  const std::string original = dumpOf(5, 'o'), big = write("big", dumpOf(60000, 'b'));
  ASSERT_EQ(wait(start({"file", "load", "DATA/KEEP.DAT", write("original", original)})), 0);
  const std::string loaded = dump("DATA/KEEP.DAT");
  std::mt19937 rng(42);
  int cut = 0;
  for (int trial = 0; trial < 8; ++trial) {
    const bool replace = trial % 2 == 0;
    SCOPED_TRACE("trial " + std::to_string(trial) + (replace ? " --replace" : " new file"));
    std::vector<std::string> args{"file", "load", replace ? "DATA/KEEP.DAT" : "DATA/NEW.DAT", big};
    if (replace) args.push_back("--replace");
    pid_t load = start(args);
    usleep(10000 + rng() % 150000);
    kill(load, SIGKILL);
    if (wait(load) != -1) continue;  // finished before the kill
    ++cut;
    if (replace) {
      EXPECT_EQ(dump("DATA/KEEP.DAT"), loaded);
    } else {
      // Nothing at the name: a retry without --replace goes through.
      EXPECT_FALSE(fs::exists(base + "/root/data/new.dat"));
      EXPECT_EQ(wait(start({"file", "load", "DATA/NEW.DAT", write("small", dumpOf(3, 's'))})), 0)
          << slurp(base + "/run.err");
      EXPECT_EQ(wait(start({"file", "load", "DATA/NEW.DAT", write("small", dumpOf(3, 's')), "--replace"})), 0);
      fs::remove(base + "/root/data/new.dat");
      for (const char* side : {"-wal", "-shm", ".lck"}) fs::remove(base + "/root/data/new.dat" + side);
    }
  }
  EXPECT_GE(cut, 3) << "too few loads were cut short to show anything";
  // The next creation in the directory clears what the killed loads left.
  ASSERT_EQ(wait(start({"file", "create", "DATA/LATER.DAT", "--record-length", "8", "--key", "1:8"})), 0);
  EXPECT_TRUE(temporaries().empty()) << temporaries().front();
}

TEST_F(LoadReplace, OfTwoReplacingLoadsAtOnceOneWinsWhole) {
  const std::string first = dumpOf(20000, 'a'), second = dumpOf(20000, 'z');
  const std::string a = write("a", first), z = write("z", second);
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ASSERT_EQ(wait(start({"file", "load", "DATA/BOTH.DAT", write("original", dumpOf(5, 'o')), "--replace"})), 0);
    pid_t one = start({"file", "load", "DATA/BOTH.DAT", a, "--replace"}, "/dev/null", "one");
    pid_t two = start({"file", "load", "DATA/BOTH.DAT", z, "--replace"}, "/dev/null", "two");
    const int s1 = wait(one), s2 = wait(two);
    EXPECT_TRUE(s1 == 0 || s2 == 0) << slurp(base + "/one.err") << slurp(base + "/two.err");
    const std::string now = dump("DATA/BOTH.DAT");
    // Whatever the order, the file is one load's records, complete.
    EXPECT_TRUE((s1 == 0 && now == first) || (s2 == 0 && now == second)) << now.size() << " " << s1 << s2;
    EXPECT_TRUE(verifies("DATA/BOTH.DAT"));
  }
}

}  // namespace
