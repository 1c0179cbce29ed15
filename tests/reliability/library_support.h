// Support of the tests that run liboahoa with its default platform: a fresh
// data root per test, the catalog, OAHOA47 calls and reading a data file back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "oahoa/oahoa.h"
#include "oahoa/recman.h"

namespace oahoa::reliability {

inline constexpr size_t kContextSize = OAHOA_COMMON_AREA_SIZE;
inline constexpr size_t kRecord47 = 174;
inline constexpr size_t kLogSourceKey = 250459;   // 18 bytes, first field of every usage-log record
inline constexpr size_t kOwnerName = 249391;      // 9 bytes
inline constexpr size_t kAssignedFileName = 99736;
inline constexpr size_t kWorkFileSlotA = 102768;
inline constexpr size_t kWorkFileSlotB = 103752;
inline constexpr size_t kUsageRecord = 325;       // and a newline after it in usage.log

inline std::string field(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The whole records of a usage log, in order, and how many torn ones were
// skipped. A writer killed in the middle of its write leaves a torn record
// without its newline, and the next record follows it on the same line: a line
// longer than a record ends with a whole one; a shorter line, or a last line
// without its newline, is torn.
struct UsageRecords {
  std::vector<std::string> whole;
  size_t torn = 0;
};
inline UsageRecords usageRecords(const std::string& text) {
  UsageRecords out;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const size_t length = end - at;
    if (length > kUsageRecord) ++out.torn;
    if (length >= kUsageRecord)
      out.whole.push_back(text.substr(end - kUsageRecord, kUsageRecord));
    else
      ++out.torn;
  }
  if (at < text.size()) ++out.torn;
  return out;
}

// A temporary directory holding the data root "data" and nothing else.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/oahoa-reliability-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = pattern;
    root_ = base_ + "/data";
    std::filesystem::create_directory(root_);
    // The suite runs once per storage engine: OAHOA_TEST_ENGINE names the one
    // whose files this run's roots make.
    if (!engine().empty()) std::ofstream(root_ + "/oahoa.conf") << "backend = " << engine() << "\n";
    setenv("OAHOA_DATA", root_.c_str(), 1);
    oahoa_release_all();
  }
  // The storage engine of this run's roots, "" for the default.
  static std::string engine() {
    const char* e = getenv("OAHOA_TEST_ENGINE");
    return e ? e : "";
  }
  // The side files that engine opens by name beside a data file (its lock file .lck apart).
  static std::vector<std::string> engineSides() {
    if (engine() == "lmdb") return {"-lock"};
    return {"-wal", "-shm"};
  }

  void TearDown() override {
    oahoa_release_all();
    unsetenv("OAHOA_DATA");
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }

  // The catalog under the data root: one definition per (program, file, length).
  struct Definition {
    std::string program, file;
    unsigned recordLength;
  };
  void seedCatalog(const std::vector<Definition>& definitions) {
    recman::FileDescription layout{174, 4096, {{recman::KeySegment{1, 8, recman::kKeyModifiable}}}};
    ASSERT_EQ(recman::createFile("CATALOG.DAT", layout, true), 0);
    Handle h;
    ASSERT_EQ(h.open("CATALOG.DAT"), 0);
    for (const Definition& d : definitions) {
      char digits[9];
      std::snprintf(digits, sizeof digits, "%04u4096", d.recordLength);
      std::string r = field(d.program, 8) + field(d.file, 44) + field(d.file, 44) + field("", 70) + digits;
      ASSERT_EQ(h.write(2, r), 0);
    }
    ASSERT_EQ(h.close(), 0);
  }

  // One position block of our own on a data file.
  struct Handle {
    std::array<char, 128> pos{};
    int call(uint16_t op, std::string* data, std::string* key, int16_t keyNumber = 0) {
      uint16_t status = 0, length = static_cast<uint16_t>(data ? data->size() : 0);
      char text[15] = {}, word[2] = {};
      std::string none(44, ' ');
      _BTRV(&op, &status, pos.data(), data ? data->data() : none.data(), &length, key ? key->data() : none.data(),
            &keyNumber, text, word);
      return status;
    }
    int open(const std::string& name, int16_t mode = 0) {
      std::string key = field(name, 44), owner = field("", 9);
      return call(0, &owner, &key, mode);
    }
    int close() { return call(1, nullptr, nullptr); }
    int write(uint16_t op, std::string record) {
      std::string key = record;
      return call(op, &record, &key);
    }
    // Every record in insertion order.
    std::vector<std::string> all(size_t length) {
      std::vector<std::string> out;
      std::string r(length, ' ');
      for (int st = call(33, &r, nullptr); st == 0; st = call(24, &r, nullptr)) out.push_back(r);
      return out;
    }
  };

  // The exported entry point with the six parameters; returns the status.
  template <typename Entry>
  std::string call(Entry entry, std::vector<char>& context, const char* operation, std::string& record,
                   const char* keyNumber = "0000", const char* openMode = "000") {
    std::string op = operation, key = keyNumber, mode = openMode, status = "#######";
    entry(context.data(), op.data(), record.data(), status.data(), key.data(), mode.data());
    return status;
  }

  // A log as an operator reads it. usage.log first gets the records this
  // process keeps (a fork writes them out) and those that killed processes
  // left behind (`oahoa log` moves them in).
  std::string logText(const char* name) const {
    if (std::string_view(name) == "usage.log") {
      const pid_t pid = ::fork();
      if (pid == 0) _exit(0);
      if (pid > 0) ::waitpid(pid, nullptr, 0);
#ifdef OAHOA_COMMAND
      const std::string command = std::string(OAHOA_COMMAND) + " log --root '" + root_ + "' --stats >/dev/null 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << command;
#endif
    }
    return readFile(root_ + "/" + name);
  }

  std::string base_, root_;
};

inline std::vector<char> blankContext() { return std::vector<char>(kContextSize, ' '); }

// A 174-byte record: the 10-byte key, "V" and a version, then a body that is a
// function of both, so that a torn or mixed record shows.
inline std::string record47(const std::string& key, int version) {
  char head[24];
  std::snprintf(head, sizeof head, "%-10.10sV%06d", key.c_str(), version);
  std::string r(head);
  unsigned h = static_cast<unsigned>(version) * 2654435761u;
  for (char c : key) h = h * 31 + static_cast<unsigned char>(c);
  while (r.size() < kRecord47) r.push_back(static_cast<char>('a' + (h + r.size()) % 26));
  return r;
}
inline int version47(const std::string& record) { return std::atoi(record.substr(11, 6).c_str()); }
inline bool wellFormed47(const std::string& record) {
  return record.size() == kRecord47 && record == record47(record.substr(0, 10), version47(record));
}

}  // namespace oahoa::reliability
