// `oahoa file load --replace` with a bad last line, killed, or two at once: the file is
// afterwards exactly as it was or wholly the new one, never empty, never missing.
#include <random>

#include "safety_support.h"

namespace oahoa::reliability {
namespace {

// A small original file is loaded through the command, and each test then tries to replace it
// under some disturbance: bad input, a SIGKILL or a rival load. The result is judged by comparing
// the text of `file dump` with the original's dump or with that of the new data loaded undisturbed
// into a scratch file. SetUp records the original's dump, and every trial ends by restoring the
// original, so trials do not build on each other.
constexpr const char* kTarget = "DATA/TARGET.DAT";
// The lines of writeDump must fit this header: 40 bytes a record, with the key in the first ten.
const std::string kHeader = "# oahoa dump: record-length=40 page-size=4096 format=text key=1:10\n";

class LoadReplace : public DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    original_ = writeDump("original", "ORIG", 5, "");
    ASSERT_TRUE(oahoa({"file", "load", kTarget, original_}).ok());
    originalDump_ = dumpOf(kTarget);
    // dumpOf answers an empty string on failure, so an empty original would make an unreadable
    // target look unchanged.
    ASSERT_FALSE(originalDump_.empty());
  }

  // A dump of `count` records keyed prefix + number, with `last` as its last line.
  std::string writeDump(const std::string& name, const std::string& prefix, int count, const std::string& last) {
    const std::string path = base_ + "/" + name + ".txt";
    std::ofstream out(path, std::ios::binary);
    out << kHeader;
    char line[64];
    for (int n = 0; n < count; ++n) {
      // The number is padded to fill the ten-byte key. For prefix ORIG and n = 3 the width is 6,
      // giving ORIG000003, a dash and 29 times O, which is 40 bytes. The prefix must be shorter
      // than ten characters.
      std::snprintf(line, sizeof line, "%s%0*d-%s\n", prefix.c_str(), static_cast<int>(10 - prefix.size()), n,
                    std::string(29, prefix[0]).c_str());
      out << line;
    }
    // Written as it stands, so the caller supplies the newline. The stream is closed on return,
    // before any command reads the dump.
    out << last;
    return path;
  }

  // What `oahoa file dump` shows of a file; empty when it cannot.
  std::string dumpOf(const char* name) {
    const CommandResult r = oahoa({"file", "dump", name});
    return r.ok() ? r.out : "";
  }

  // The dump the file would show once the given dump is loaded (through a scratch file).
  std::string canonical(const std::string& dump, const std::string& scratch) {
    // Comparing dump with dump avoids relying on the command to print exactly the text it was
    // given. The load has no --replace, so each caller passes a scratch name of its own.
    const CommandResult r = oahoa({"file", "load", scratch, dump});
    EXPECT_TRUE(r.ok()) << r.err;
    return dumpOf(scratch.c_str());
  }

  // Describes the target when it is neither of the expected contents.
  std::string describeTarget(const std::string& now) {
    // Checked first, because a missing file also gives an empty dump.
    if (!recman::fileExists(kTarget)) return "the file is missing";
    if (now.empty()) return "the file cannot be dumped";
    // One line is the header: the original's five records make six lines.
    const size_t lines = static_cast<size_t>(std::count(now.begin(), now.end(), '\n'));
    return "the file holds " + std::to_string(lines - 1) + " records, neither the original nor the new ones";
  }

  // The target is removed and loaded afresh without --replace, so the way back does not depend on
  // the operation under test.
  void restoreOriginal() {
    oahoa_release_all();
    if (recman::fileExists(kTarget)) recman::removeFile(kTarget);
    ASSERT_TRUE(oahoa({"file", "load", kTarget, original_}).ok()) << "the original cannot be loaded again";
    ASSERT_EQ(dumpOf(kTarget), originalDump_);
  }

  std::string original_, originalDump_;
};

TEST_F(LoadReplace, ABadLastLineLeavesTheOriginalAsItWas) {
  // Each bad line follows 1000 good records, so the error comes only once the rest has been read.
  // The first is 63 bytes long where 40 are allowed, and the second repeats the key of record 0.
  struct Case {
    const char* what;
    const char* last;
  } cases[] = {{"a record too long", "LAST000000-this line is longer than the forty bytes of a record\n"},
               {"a duplicate key", "NEWR000000-duplicate\n"},
               {"a bad escape", "LAST000000\\q\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dump = writeDump("bad", "NEWR", 1000, c.last);
    const CommandResult r = oahoa({"file", "load", kTarget, dump, "--replace"});
    EXPECT_FALSE(r.ok()) << "the load of a bad dump succeeded";
    const std::string now = dumpOf(kTarget);
    // EXPECT_TRUE with a description keeps whole dumps out of the failure message.
    EXPECT_TRUE(now == originalDump_) << describeTarget(now) << "\n" << r.err;
    restoreOriginal();
  }
}

TEST_F(LoadReplace, AKilledLoadLeavesTheOriginalOrTheWholeNewFile) {
  // About 12 MB of text (300000 lines of 41 bytes), to give the kill time to land inside the load.
  const std::string dump = writeDump("large", "L", 300000, "");
  const std::string loaded = canonical(dump, "DATA/SCRATCH.DAT");
  // With an empty text here, a target that cannot be dumped would count as replaced.
  ASSERT_FALSE(loaded.empty());
  // A fixed seed gives the same delays in every run.
  std::mt19937 rng(20261224);
  int keptOriginal = 0, replaced = 0;
  for (int trial = 0; trial < 5; ++trial) {
    // The remainder is 0 to 849, so the delay lies between 0.05 and 0.899 s; 400 gives 0.45 s.
    const double delay = 0.05 + (rng() % 850) / 1000.0;
    SCOPED_TRACE("SIGKILL " + std::to_string(delay) + " s into the load");
    const pid_t pid = startOahoa({"file", "load", kTarget, dump, "--replace"}, "", base_ + "/load.out",
                                 base_ + "/load.err");
    // A load that finishes earlier stays unreaped until waitChild, so the signal cannot reach
    // another process that was given the same pid.
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    ::kill(pid, SIGKILL);
    // How the load ended is ignored, since finishing before the kill is allowed too.
    waitChild(pid, 10);
    const std::string now = dumpOf(kTarget);
    if (now == originalDump_) {
      ++keptOriginal;
    } else if (now == loaded) {
      ++replaced;
    } else {
      ADD_FAILURE() << describeTarget(now);
    }
    restoreOriginal();
  }
  // The counts are only printed: they depend on the machine's speed, and either outcome is valid.
  std::printf("killed loads: %d left the original, %d had replaced it\n", keptOriginal, replaced);
}

TEST_F(LoadReplace, TwoLoadsAtOnceLeaveOneWholeFile) {
  // The two dumps share no key, so a mixture of both equals neither expected text.
  const std::string dumpA = writeDump("a", "A", 20000, ""), dumpB = writeDump("b", "B", 20000, "");
  const std::string loadedA = canonical(dumpA, "DATA/SCRATCHA.DAT"), loadedB = canonical(dumpB, "DATA/SCRATCHB.DAT");
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Each load has output files of its own, as both run at the same time.
    const pid_t a = startOahoa({"file", "load", kTarget, dumpA, "--replace"}, "", base_ + "/a.out", base_ + "/a.err");
    const pid_t b = startOahoa({"file", "load", kTarget, dumpB, "--replace"}, "", base_ + "/b.out", base_ + "/b.err");
    // The 30 seconds for B start only once A has ended.
    const Ended endA = waitChild(a, 30), endB = waitChild(b, 30);
    const bool okA = endA.exited && endA.code == 0, okB = endB.exited && endB.code == 0;
    const std::string why = "load A: " + endA.describe() + " " + readFile(base_ + "/a.err") + "load B: " +
                            endB.describe() + " " + readFile(base_ + "/b.err");
    EXPECT_TRUE(okA || okB) << "neither load succeeded\n" << why;
    const std::string now = dumpOf(kTarget);
    // The contents must belong to a load that reported success. If only A succeeded, finding B's
    // records is a failure; if both did, either will do, as the order is open.
    const bool whole = (okA && now == loadedA) || (okB && now == loadedB) || (!okA && !okB && now == originalDump_);
    EXPECT_TRUE(whole) << describeTarget(now) << (now == originalDump_ ? " (the original, after a success)" : "")
                       << "\n" << why;
    restoreOriginal();
  }
}

}  // namespace
}  // namespace oahoa::reliability
