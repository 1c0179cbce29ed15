// liboahoa.so with nothing bound: entry points read and write real files in a
// temporary data root through the default platform.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>

#include "catalog_seed.h"
#include "clock_bounds.h"
#include "oahoa/oahoa.h"
#include "oahoa/recman.h"

namespace oahoa::testing {
namespace {

// Gives each test a data root of its own and a blank common area, except for the two values that
// the usage records must repeat. The library keeps files open between calls, so both ends of a
// test release everything.
class EndToEnd : public TempDataRoot {
 protected:
  void SetUp() override {
    TempDataRoot::SetUp();
    oahoa_release_all();  // nothing open from an earlier test's data root
    // These 18 bytes and the 3 below come back as the first 18 characters and the last character
    // of each usage record; EveryCallLeavesOneUsageRecord checks both.
    std::memcpy(common.data() + 250459, "SOURCE-KEY-0000001", 18);
    common[122] = '3';
  }
  void TearDown() override {
    // Released while the root is still there; the base class takes its turn afterwards.
    oahoa_release_all();
    TempDataRoot::TearDown();
  }

  // One call of a six-parameter entry point; status comes back in `status`.
  template <typename Entry>
  int32_t call(Entry entry, const char* op, std::string& record, const char* key = "0000",
               const char* mode = "000") {
    std::string operation = op, keyNumber = key, openMode = mode;
    // A value no test expects, so that a status the entry point fails to write cannot pass for
    // success.
    status = "9999999";
    const int32_t rc = entry(common.data(), operation.data(), record.data(), status.data(), keyNumber.data(),
                             openMode.data());
    // Whatever was passed, the entry point must hand back operation 00002, key number 0000 and
    // mode 000. A call with 00005, 0000 and 00r therefore ends with the same twelve characters as
    // an insert.
    EXPECT_EQ(operation + keyNumber + openMode, "000020000000");
    return rc;
  }

  // Shared by all calls of a test, as a calling program would keep one common area for its whole
  // run.
  std::vector<char> common = std::vector<char>(OAHOA_COMMON_AREA_SIZE, ' ');
  std::string status;
};

// 10 bytes of key and 164 of text fill the 174 bytes that the catalog entries give OAHOA47.
std::string record47(const std::string& key, const std::string& text) {
  return field(key, 10) + field(text, 164);
}

// Walks one file through insert (2), get equal (5), get next (6), update (3), delete (4) and close
// (1). The order matters: get next, update and delete work from the record that an earlier call
// reached.
TEST_F(EndToEnd, RecordsLiveThroughAFileCreatedAtTheFirstOpen) {
  seedCatalog({{"OAHOA47", "DATA\\OAHOA47.DAT", 174, 4096}});
  ASSERT_FALSE(recman::fileExists("DATA\\OAHOA47.DAT"));

  std::string first = record47("K000000001", "first"), second = record47("K000000002", "second");
  EXPECT_EQ(call(OAHOA47, "00002", first), 0);
  EXPECT_EQ(status, "0000000");
  // The catalog spells the name in upper case; it must be found in lower case too.
  EXPECT_TRUE(recman::fileExists("data\\oahoa47.dat"));
  call(OAHOA47, "00002", second);
  EXPECT_EQ(status, "0000000");
  std::string duplicate = record47("K000000002", "again");
  call(OAHOA47, "00002", duplicate);
  EXPECT_EQ(status, "0000005");

  // The record area doubles as the key: get equal takes the first 10 bytes, and the blanks behind
  // them are overwritten by the record found.
  std::string read = field("K000000001", 174);
  call(OAHOA47, "00005", read);
  EXPECT_EQ(status, "0000000");
  EXPECT_EQ(read, first);
  call(OAHOA47, "00006", read);
  EXPECT_EQ(status, "0000000");
  EXPECT_EQ(read, second);

  // The get next above left the position on K000000002, so the update needs no new read.
  std::string changed = record47("K000000002", "changed");
  call(OAHOA47, "00003", changed);
  EXPECT_EQ(status, "0000000");
  read = field("K000000002", 174);
  call(OAHOA47, "00005", read);
  EXPECT_EQ(read, changed);
  call(OAHOA47, "00004", read);
  EXPECT_EQ(status, "0000000");
  read = field("K000000002", 174);
  call(OAHOA47, "00005", read);
  EXPECT_EQ(status, "0000004");

  // Closed and opened again, the records are still there.
  std::string close = field("", 174);
  // No call reopens the file explicitly; the get equal that follows must do so by itself.
  call(OAHOA47, "00001", close);
  read = field("K000000001", 174);
  call(OAHOA47, "00005", read, "0000", "00r");
  EXPECT_EQ(status, "0000000");
  EXPECT_EQ(read, first);
}

// The key value travels in a buffer of its own here, apart from the record. The test creates the
// file itself, since this catalog entry names no keys.
TEST_F(EndToEnd, KeyBufferEntryPointReadsByItsSecondKey) {
  seedCatalog({{"OAHOA03", "oahoa03.dat", 260}});
  // The keys cover bytes 1 to 29 and 30 to 47, matching the first two fields of the record below;
  // 29 + 18 + 213 makes 260.
  recman::FileDescription layout{260, 4096, {{recman::KeySegment{1, 29, recman::kKeyModifiable}},
                                    {recman::KeySegment{30, 18, recman::kKeyModifiable}}}};
  ASSERT_EQ(recman::createFile("oahoa03.dat", layout, false), 0);
  const std::string record = field("PRIMARY-A", 29) + field("SECOND-B", 18) + field("body", 213);

  auto call03 = [&](const char* op, std::string& rec, std::string& keyBuffer, const char* key) {
    std::string operation = op, keyNumber = key, openMode = "000";
    status = "9999999";
    return OAHOA03(common.data(), operation.data(), rec.data(), keyBuffer.data(), status.data(),
                   keyNumber.data(), openMode.data());
  };
  std::string insert = record, unused = field("", 18);
  call03("00002", insert, unused, "0000");
  ASSERT_EQ(status, "0000000");
  // The record area is blank, so only the key buffer and key number 0001 can lead to the record.
  std::string read = field("", 260), keyBuffer = field("SECOND-B", 18);
  call03("00005", read, keyBuffer, "0001");
  EXPECT_EQ(status, "0000000");
  EXPECT_EQ(read, record);
  EXPECT_EQ(keyBuffer, field("SECOND-B", 18));
  keyBuffer = field("SECOND-X", 18);
  call03("00005", read, keyBuffer, "0001");
  EXPECT_EQ(status, "0000004");
}

// A file made at the first open keeps its primary key: an update that changes
// it is refused and the record stays under its key, unless the catalog entry
// makes the key modifiable.
TEST_F(EndToEnd, AnUpdateChangesThePrimaryKeyOnlyWhereTheCatalogAllowsIt) {
  // No keys given, a key without m, and a key with m: only the last lets the update through.
  struct Case {
    const char* attributes;
    bool renamed;
  } cases[] = {{"", false}, {"KEYS(1:10)", false}, {"KEYS(1:10:m)", true}};
  for (const Case& c : cases) {
    // Release first, so that neither the data file nor the old catalog entry is still held. The
    // data file must then be gone, or it would keep the keys of the previous case.
    oahoa_release_all();
    recman::removeFile("oahoa47.dat");
    seedCatalog({{"OAHOA47", "oahoa47.dat", 174, 4096, c.attributes}});
    std::string record = record47("K000000001", "first");
    call(OAHOA47, "00002", record);
    ASSERT_EQ(status, "0000000") << c.attributes;
    // The update works on the current record, so the record is read under its old key first.
    std::string read = field("K000000001", 174);
    call(OAHOA47, "00005", read);
    ASSERT_EQ(status, "0000000") << c.attributes;
    std::string renamed = record47("K000000002", "first");
    ::testing::internal::CaptureStderr();
    call(OAHOA47, "00003", renamed);
    ::testing::internal::GetCapturedStderr();
    // Only success or refusal is checked here, not which status refuses.
    EXPECT_EQ(status == "0000000", c.renamed) << c.attributes << ": " << status;
    // Looking under both keys shows that the record exists under exactly one of them: a refused
    // update must not leave it under the new key, nor a successful one under the old.
    std::string old = field("K000000001", 174), fresh = field("K000000002", 174);
    call(OAHOA47, "00005", old);
    EXPECT_EQ(status, c.renamed ? "0000004" : "0000000") << c.attributes;
    call(OAHOA47, "00005", fresh);
    EXPECT_EQ(status, c.renamed ? "0000000" : "0000004") << c.attributes;
  }
}

TEST_F(EndToEnd, KeyBuffersWorkOnAFileCreatedAtTheFirstOpenFromCatalogKeys) {
  // Each key is position:length with optional flags: 1:29 is the primary key, and 30:18:d a second
  // key that allows duplicates.
  seedCatalog({{"OAHOA03", "oahoa03.dat", 260, 4096, "KEYS(1:29 30:18:d)"}});
  auto call03 = [&](const char* op, std::string& rec, std::string& keyBuffer, const char* key) {
    std::string operation = op, keyNumber = key, openMode = "000";
    status = "9999999";
    return OAHOA03(common.data(), operation.data(), rec.data(), keyBuffer.data(), status.data(),
                   keyNumber.data(), openMode.data());
  };
  const std::string record = field("PRIMARY-A", 29) + field("SECOND-B", 18) + field("body", 213);
  std::string insert = record, unused = field("", 18);
  call03("00002", insert, unused, "0000");
  ASSERT_EQ(status, "0000000");
  std::string read = field("", 260), keyBuffer = field("SECOND-B", 18);
  call03("00005", read, keyBuffer, "0001");
  EXPECT_EQ(status, "0000000");
  EXPECT_EQ(read, record);
}

// Jobs that open a missing file at once: one of them creates it with the
// catalog's keys, and every job's insert lands in that one file.
TEST_F(EndToEnd, JobsOpeningAMissingFileAtOnceShareOneFileWithTheCatalogKeys) {
  seedCatalog({{"OAHOA03", "oahoa03.dat", 260, 4096, "KEYS(1:29 30:18:d)"}});
  constexpr int kJobs = 6;
  std::vector<pid_t> jobs;
  // All children start before the first wait, so that their opens can overlap. Nothing has been
  // called in the parent since the release in SetUp, so they inherit no open data file.
  for (int j = 0; j < kJobs; ++j) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The primary keys differ, JOB0 to JOB5, while the second key is the same for all. Without
      // the d flag in the catalog only one insert could succeed.
      std::string record = field("JOB" + std::to_string(j), 29) + field("SHARED", 18) + field("", 213);
      std::string keyBuffer = field("", 18), operation = "00002", st = "9999999", key = "0000", mode = "000";
      OAHOA03(common.data(), operation.data(), record.data(), keyBuffer.data(), st.data(), key.data(), mode.data());
      // A failed expectation in a child would not reach the parent, so the exit code carries the
      // result. _exit also keeps the child from running the fixture's TearDown on the shared root.
      _exit(st == "0000000" ? 0 : 1);
    }
    jobs.push_back(child);
  }
  for (const pid_t job : jobs) {
    int wstatus = 0;
    ASSERT_EQ(waitpid(job, &wstatus, 0), job);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  }
  // The file itself is asked for its keys: six good statuses alone would not show that they came
  // from the catalog.
  recman::FileDescription layout;
  uint64_t records = 0;
  ASSERT_EQ(recman::statFile("oahoa03.dat", &layout, &records), 0);
  EXPECT_EQ(records, static_cast<uint64_t>(kJobs));
  ASSERT_EQ(layout.keys.size(), 2u);
  EXPECT_EQ(layout.keys[1][0].flags, recman::kKeyDuplicates);
}

// A catalog without the entry is an ordinary answer to the caller, status 4, unlike a missing
// catalog, which stops the run.
TEST_F(EndToEnd, MissingCatalogEntryAnswersFourAndIsLogged) {
  seedCatalog({{"OAHOA47", "oahoa47.dat", 174}});
  std::string read = field("K", 36);
  ::testing::internal::CaptureStderr();
  call(OAHOA07, "00005", read);
  const std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, "0000004");
  const auto log = lines("missing-definitions.log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("OAHOA07"), std::string::npos);
  EXPECT_NE(warning.find("OAHOA07"), std::string::npos);
}

TEST_F(EndToEnd, ReportedStatusLandsInErrorsLog) {
  seedCatalog({{"OAHOA47", "oahoa47.dat", 174}});
  // A good insert first, so that the file is open and the bad operation is the only thing to
  // report.
  std::string record = record47("K1", "x");
  call(OAHOA47, "00002", record);
  ASSERT_EQ(status, "0000000");
  ::testing::internal::CaptureStderr();
  call(OAHOA47, "00099", record);  // not an operation of the record manager
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, "0000001");
  const auto log = lines("errors.log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("OAHOA47: operation 99, status 1 (invalid operation)"), std::string::npos) << log[0];
}

TEST_F(EndToEnd, EveryCallLeavesOneUsageRecord) {
  seedCatalog({{"OAHOA47", "oahoa47.dat", 174}});
  std::string record = record47("K1", "x");
  // The two readings enclose all three calls, so each start and end stamp must lie between them.
  const ClockReading before = readClock();
  call(OAHOA47, "00002", record);
  call(OAHOA47, "00006", record);
  std::string close = field("", 174);
  call(OAHOA47, "00001", close);
  const ClockReading after = readClock();
  // Has to come before the log is read, since records may still be held back until then.
  writeKeptUsage();
  const auto log = lines("usage.log");
  ASSERT_EQ(log.size(), 3u);
  // One row for each call in order: insert, get next, close. Only the insert counts something, and
  // the get next leaves the program field blank.
  struct Expected {
    const char* programId;
    const char* counters;
  } expected[] = {{"OAHOA47", "000000100000000000000"}, {"", "000000000000000000000"},
                  {"OAHOA47", "000000000000000000000"}};
  for (size_t i = 0; i < log.size(); ++i) {
    const std::string& line = log[i];
    ASSERT_EQ(line.size(), 325u);
    EXPECT_EQ(line.substr(0, 18), "SOURCE-KEY-0000001");
    // Each stamp is 8 characters of date and 8 of time: the start fills 26 to 41, the end 42 to
    // 57.
    for (size_t at : {26u, 42u}) {  // start, then end: date and time
      EXPECT_TRUE(withinReadings(line.substr(at, 8), before.date, after.date)) << i << ": " << line.substr(at, 8);
      EXPECT_TRUE(withinReadings(line.substr(at + 8, 8), before.time, after.time)) << i << ": " << line.substr(at + 8, 8);
    }
    EXPECT_EQ(line.substr(262, 20), field(expected[i].programId, 20)) << i;
    EXPECT_EQ(line.substr(290, 13), "000000000    ");
    EXPECT_EQ(line.substr(303, 21), expected[i].counters) << i;
    EXPECT_EQ(line[324], '3');
  }
}

TEST_F(EndToEnd, FatalCatalogFailureStopsTheRunWithTheReportsCode) {
  std::string catalogPath;
  ASSERT_EQ(recman::resolvePath("CATALOG.DAT", &catalogPath), 0);
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // fork.
  std::ofstream(catalogPath) << "this is not a file of the record manager, just text\n";
  // The stop ends the whole process, so the call runs in a child and the parent reads its exit
  // code.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string record = field("K1", 174), operation = "00005", st = "0000000", key = "0000", mode = "000";
    OAHOA47(common.data(), operation.data(), record.data(), st.data(), key.data(), mode.data());
    _exit(111);  // not reached when the run stops
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  const auto log = lines("errors.log");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("SCONA02: operation 5 (get equal), status 30"), std::string::npos) << log[0];
  // The exit code is the status named in the log line; 111 would mean that the call had returned.
  EXPECT_EQ(WEXITSTATUS(wstatus), 30);
  EXPECT_TRUE(lines("usage.log").empty());
}

// The library never makes a data root or a catalog: without them the first
// call stops the run with 12, and says how a data root is made.
TEST_F(EndToEnd, MissingRootOrCatalogStopsTheRunAtTheFirstCall) {
  // First a directory that does not exist, then one that exists but holds no catalog.
  for (const std::string& root : {file("missing"), root_}) {
    // Beside the root rather than in it, so the root stays as the test left it; the file must
    // therefore be removed by hand.
    const std::string messages = root_ + "-stderr";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Set in the child alone, so the parent's last checks still look in root_.
      setenv("OAHOA_DATA", root.c_str(), 1);
      if (!freopen(messages.c_str(), "w", stderr)) _exit(110);
      std::string record = record47("K1", "x"), operation = "00002", st = "0000000", key = "0000",
                  mode = "000";
      OAHOA47(common.data(), operation.data(), record.data(), st.data(), key.data(), mode.data());
      _exit(111);  // not reached when the run stops
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    std::ifstream in(messages);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(messages.c_str());
    ASSERT_TRUE(WIFEXITED(wstatus)) << root;
    EXPECT_EQ(WEXITSTATUS(wstatus), 12) << root << ": " << text;
    EXPECT_NE(text.find("oahoa init DIR"), std::string::npos) << text;
    EXPECT_NE(text.find(root), std::string::npos) << text;
    EXPECT_NE(text.find("SCONA02: operation 5 (get equal), status 12"), std::string::npos) << text;
  }
  // The parent checks that neither child made the directory, the catalog or the data file on its
  // way to the stop.
  EXPECT_FALSE(std::filesystem::exists(file("missing")));
  EXPECT_FALSE(recman::fileExists("CATALOG.DAT"));
  EXPECT_FALSE(recman::fileExists("oahoa47.dat"));
}

}  // namespace
}  // namespace oahoa::testing
