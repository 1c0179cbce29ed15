// The usage records a process keeps before its thread writes them: none lost
// to a kill, a fork or an unwritable log, none twice, and no foreign file taken in.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "temp_root.h"
#include "usage_buffer.h"

namespace oahoa::testing {
namespace {

namespace ub = programs::usage_buffer;

// A whole record with its newline: a tag letter and a sequence number.
std::string record(char tag, int n) {
  char head[16];
  std::snprintf(head, sizeof head, "%c%08d", tag, n);
  std::string r = field(head, ub::kRecordSize - 1);
  r += '\n';
  return r;
}

// Hands a record over as the usage store does: written directly while the
// buffer declines it (a process's first records, or a root that gets none).
ub::Kept keep(const std::string& root, const std::string& r) {
  const ub::Kept kept = ub::append(root, r);
  if (kept != ub::Kept::notBuffered) return kept;
  const int fd = ::open((root + "/usage.log").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0664);
  const bool written = fd >= 0 && ::write(fd, r.data(), r.size()) == static_cast<ssize_t>(r.size());
  if (fd >= 0) ::close(fd);
  return written ? ub::Kept::notBuffered : ub::Kept::failed;
}

class UsageBuffer : public TempDataRoot {
 protected:
  // The process's first records, written directly; the next ones go to its buffer.
  void startBuffer() {
    for (unsigned n = 0; n < ub::kDirectRecords; ++n) ASSERT_EQ(keep(root_, record('W', n)), ub::Kept::notBuffered);
  }
  // How often each record of the log appears, by its first nine bytes. As
  // the log's readers do, a line longer than a record ends with a whole one
  // after a torn piece (a write cut short by a kill), and a shorter one is torn.
  std::map<std::string, int> logged(size_t* torn = nullptr) const {
    std::map<std::string, int> seen;
    size_t bad = 0;
    const size_t whole = ub::kRecordSize - 1;
    for (const std::string& line : lines("usage.log")) {
      if (line.size() != whole) ++bad;
      if (line.size() >= whole) ++seen[line.substr(line.size() - whole, 9)];
    }
    if (torn) *torn = bad;
    return seen;
  }
  std::vector<std::string> pendingFiles() const {
    std::vector<std::string> names;
    std::error_code none;
    for (const auto& e : std::filesystem::directory_iterator(file(ub::kDirectory), none))
      names.push_back(e.path().filename().string());
    return names;
  }
  static std::string key(char tag, int n) { return record(tag, n).substr(0, 9); }
};

// A writer killed at any moment, or ending with _exit (no exit handlers): every
// record it was told was kept is in the log once the next process has moved
// what it left, exactly once. A kill that lands while its thread appends may
// leave a torn piece of one record before that record whole.
TEST_F(UsageBuffer, KilledWritersLoseNoKeptRecord) {
  auto* acknowledged = static_cast<std::atomic<int>*>(
      ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(acknowledged, MAP_FAILED);
  std::mt19937 rng(20261224);
  for (int round = 0; round < 12; ++round) {
    const char tag = static_cast<char>('A' + round);
    acknowledged->store(0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    const bool killed = round % 2 == 0;
    const int records = static_cast<int>(rng() % 6000) + 1;  // before an _exit
    if (child == 0) {
      for (int n = 0; killed || n < records; ++n) {
        if (keep(root_, record(tag, n)) == ub::Kept::failed) _exit(2);
        acknowledged->store(n + 1);
      }
      _exit(0);
    }
    if (killed) {
      while (acknowledged->load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (killed)
      ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": exit " << WEXITSTATUS(status);
    else
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    const int kept = acknowledged->load();
    ub::collectLeftovers(root_);
    size_t torn = 0;
    const auto seen = logged(&torn);
    EXPECT_LE(torn, static_cast<size_t>(round + 1)) << "an end tears one record at most";
    for (int n = 0; n < kept; ++n) ASSERT_EQ(seen.count(key(tag, n)) ? seen.at(key(tag, n)) : 0, 1) << tag << n;
    EXPECT_EQ(seen.count(key(tag, kept + 1)), 0u) << "a record never handed over";
    EXPECT_TRUE(pendingFiles().empty()) << "round " << round;
  }
  ::munmap(acknowledged, sizeof(std::atomic<int>));
}

// A process that makes only a few calls writes their records directly and
// never makes a buffer; the next record makes one.
TEST_F(UsageBuffer, FirstRecordsAreWrittenDirectly) {
  startBuffer();
  EXPECT_FALSE(std::filesystem::exists(file(ub::kDirectory)));
  EXPECT_EQ(logged().size(), ub::kDirectRecords);
  EXPECT_EQ(ub::append(root_, record('B', 0)), ub::Kept::inBuffer);
  EXPECT_EQ(pendingFiles().size(), 1u);
}

// A process killed while it moved records may have put all, some or none of
// them into the log: what it left is moved so that each record is there once.
TEST_F(UsageBuffer, LeftoversOfAWriteCutShortAreMovedOnce) {
  struct Case {
    const char* what;
    int inLog;        // of the three records being written, those that reached the log
    bool logRenamed;  // the log was rotated since: it cannot be searched, they go in again
  } cases[] = {
      {"all written", 3, false},
      {"two of three written", 2, false},
      {"none written", 0, false},
      {"all written, log rotated since", 3, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(file(ub::kDirectory));
    const std::string before = record('X', 0) + record('X', 1);  // other processes' records
    std::ofstream(file("usage.log"), std::ios::binary) << before;
    struct stat log {};
    ASSERT_EQ(::stat(file("usage.log").c_str(), &log), 0);
    // Records 0-2 were being written, 3-4 waited; the ring wraps past earlier ones.
    ub::Header h{};
    std::memcpy(h.magic, ub::kMagic, sizeof h.magic);
    h.recordSize = ub::kRecordSize;
    h.ringRecords = ub::kRingRecords;
    h.flushed = (ub::kRingRecords - 2) * ub::kRecordSize;
    h.flushing = h.flushed + 3 * ub::kRecordSize;
    h.committed = h.flushed + 5 * ub::kRecordSize;
    h.logSize = before.size();
    h.logDevice = log.st_dev;
    h.logInode = log.st_ino;
    std::vector<char> buffer(ub::kFileSize, '\0');
    std::memcpy(buffer.data(), &h, sizeof h);
    for (int n = 0; n < 5; ++n) {
      const std::string r = record('L', n);
      std::memcpy(buffer.data() + ub::kHeaderSize + (h.flushed + n * ub::kRecordSize) % ub::kRingSize, r.data(),
                  r.size());
    }
    std::ofstream(file(std::string(ub::kDirectory) + "/1-0000000000000001.buf"), std::ios::binary)
        .write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::string after;
    for (int n = 0; n < c.inLog; ++n) after += record('L', n);
    after += record('X', 9);  // another process appended after the cut
    std::ofstream(file("usage.log"), std::ios::binary | std::ios::app) << after;
    if (c.logRenamed) {
      std::filesystem::rename(file("usage.log"), file("usage.log.1"));
      std::ofstream(file("usage.log")).flush();
    }

    EXPECT_EQ(ub::collectLeftovers(root_), static_cast<size_t>(c.logRenamed ? 5 : 5 - c.inLog)) << c.what;
    std::map<std::string, int> seen = logged();
    for (const std::string& line : lines("usage.log.1")) ++seen[line.substr(0, 9)];
    for (int n = 0; n < 5; ++n)
      EXPECT_EQ(seen[key('L', n)], c.logRenamed && n < c.inLog ? 2 : 1) << c.what << ": record " << n;
    EXPECT_TRUE(pendingFiles().empty()) << c.what;
  }
}

// A fork writes the parent's records first, so that what the child runs sees
// them; the child keeps its own, and its exit writes them.
TEST_F(UsageBuffer, ForkWritesTheParentsRecordsAndTheChildKeepsItsOwn) {
  startBuffer();
  for (int n = 0; n < 50; ++n) ASSERT_EQ(ub::append(root_, record('P', n)), ub::Kept::inBuffer);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto seen = logged();  // the parent goes on writing records of its own meanwhile
    for (int n = 0; n < 50; ++n)
      if (seen.count(key('P', n)) != 1) _exit(3);
    for (int n = 0; n < 50; ++n)
      if (keep(root_, record('C', n)) == ub::Kept::failed) _exit(4);
    std::exit(0);
  }
  for (int n = 0; n < 50; ++n) ASSERT_EQ(ub::append(root_, record('Q', n)), ub::Kept::inBuffer);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "3: the parent's records were not in the log at the fork";
  ub::flush();
  const auto seen = logged();
  for (char tag : {'P', 'C', 'Q'})
    for (int n = 0; n < 50; ++n) EXPECT_EQ(seen.count(key(tag, n)) ? seen.at(key(tag, n)) : 0, 1) << tag << n;
  EXPECT_EQ(pendingFiles().size(), 1u) << "only this process's own buffer";
}

// While the log cannot be written the records wait in the buffer, and go in
// once it can; a full buffer then refuses records rather than stall the call.
TEST_F(UsageBuffer, RecordsWaitWhileTheLogCannotBeWritten) {
  startBuffer();
  for (int n = 0; n < 5; ++n) ASSERT_EQ(ub::append(root_, record('A', n)), ub::Kept::inBuffer);
  ub::flush();
  std::filesystem::rename(file("usage.log"), file("usage.log.1"));
  std::filesystem::create_directory(file("usage.log"));  // nothing can be appended there
  ::testing::internal::CaptureStderr();
  for (int n = 0; n < 5; ++n) ASSERT_EQ(ub::append(root_, record('B', n)), ub::Kept::inBuffer);
  ub::flush();
  ub::Kept last = ub::Kept::inBuffer;
  for (int n = 5; n < static_cast<int>(ub::kRingRecords) + 10 && last == ub::Kept::inBuffer; ++n)
    last = ub::append(root_, record('B', n));
  EXPECT_EQ(last, ub::Kept::failed);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("usage.log cannot be written"), std::string::npos) << said;
  std::filesystem::remove(file("usage.log"));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // past the thread's next try
  ub::flush();
  const auto seen = logged();
  EXPECT_EQ(seen.size(), ub::kRingRecords) << "every record the buffer took";
  EXPECT_EQ(seen.count(key('B', 0)), 1u);
}

// Files in the buffers' directory that this library did not write as buffers
// are left alone, and a directory that leads elsewhere is not used at all.
TEST_F(UsageBuffer, ForeignFilesAreLeftAloneAndLinksAreNotFollowed) {
  const std::string dir = file(ub::kDirectory);
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/1-short.buf") << "not a buffer";
  std::vector<char> big(ub::kFileSize, 'z');
  std::ofstream(dir + "/2-garbage.buf", std::ios::binary).write(big.data(), static_cast<std::streamsize>(big.size()));
  ASSERT_EQ(::mkfifo((dir + "/3-fifo.buf").c_str(), 0600), 0);
  std::filesystem::create_directory(dir + "/4-directory.buf");
  const std::string outside = root_ + "-outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/5.buf", std::ios::binary).write(big.data(), static_cast<std::streamsize>(big.size()));
  std::filesystem::create_symlink(outside + "/5.buf", dir + "/5-link.buf");
  EXPECT_EQ(ub::collectLeftovers(root_), 0u);
  EXPECT_EQ(pendingFiles().size(), 5u);
  EXPECT_TRUE(lines("usage.log").empty());

  std::filesystem::remove_all(dir);
  std::filesystem::create_directory_symlink(outside, dir);
  startBuffer();
  EXPECT_EQ(ub::append(root_, record('D', 0)), ub::Kept::notBuffered);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 1) << "nothing made outside the root";
  std::filesystem::remove_all(outside);
}

}  // namespace
}  // namespace oahoa::testing
