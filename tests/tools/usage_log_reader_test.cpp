// `oahoa log` on a usage log that killed writers tore: every whole record is
// read, in order, and every torn one is skipped with a word on standard error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "read_file.h"

namespace {

constexpr size_t kRecord = 325;

// A usage record of OAHOA47 whose source key is `key`: one insert, logged at
// 2026-12-22 18:30:12.34.
std::string usageRecord(const std::string& key) {
  std::string r(kRecord, ' ');
  r.replace(0, key.size(), key);
  r.replace(26, 16, "2026122218301234");
  r.replace(42, 16, "2026122218301235");
  r.replace(262, 7, "OAHOA47");
  r.replace(303, 21, "000000100000000000000");
  return r;
}

// The source keys of the calls `oahoa log --csv` lists (column 8), in order.
std::vector<std::string> listedKeys(const std::string& csv) {
  std::vector<std::string> keys;
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int column = 0; column < 8 && std::getline(fields, field, ','); ++column) {
    }
    keys.push_back(field);
  }
  return keys;
}

TEST(UsageLogReader, TornRecordsAreSkippedAndTheRecordAfterEachIsRead) {
  char dir[] = "/tmp/oahoa-log-reader-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;

  struct Case {
    const char* name;
    std::string log;
    std::vector<std::string> keys;
    size_t skipped;
  } cases[] = {
      {"whole records only", usageRecord("KEY-A") + "\n" + usageRecord("KEY-B") + "\n", {"KEY-A", "KEY-B"}, 0},
      // A write stopped at a page boundary, then the next writer's record on the same line.
      {"torn record followed by a whole one",
       usageRecord("KEY-A") + "\n" + usageRecord("KEY-B").substr(0, 196) + usageRecord("KEY-C") + "\n" +
           usageRecord("KEY-D") + "\n",
       {"KEY-A", "KEY-C", "KEY-D"}, 1},
      {"two torn records in a row",
       usageRecord("KEY-B").substr(0, 324) + usageRecord("KEY-C").substr(0, 1) + usageRecord("KEY-D") + "\n",
       {"KEY-D"}, 1},
      {"short line", usageRecord("KEY-A") + "\nxyz\n" + usageRecord("KEY-D") + "\n", {"KEY-A", "KEY-D"}, 1},
      {"last record without its newline", usageRecord("KEY-A") + "\n" + usageRecord("KEY-E"), {"KEY-A"}, 1},
      {"nothing but a torn record", usageRecord("KEY-E").substr(0, 100), {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(root + "/usage.log", std::ios::binary | std::ios::trunc) << c.log;
    const std::string command =
        std::string(OAHOA_COMMAND) + " log --csv --root " + root + " 2>" + root + "/stderr";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string csv;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) csv.append(buffer, n);
    EXPECT_EQ(pclose(out), 0);
    EXPECT_EQ(listedKeys(csv), c.keys) << csv;
    const std::string errors = slurp(root + "/stderr");
    size_t words = 0;
    for (size_t at = 0; (at = errors.find("skipped", at)) != std::string::npos; ++at) ++words;
    EXPECT_EQ(words, c.skipped) << errors;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
