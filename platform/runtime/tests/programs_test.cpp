// The built-in service programs against a fresh data root: catalog, creation,
// existence and removal, error report, usage-log store, cleaning.
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <set>

#include "catalog_seed.h"
#include "oahoa/oahoa.h"
#include "oahoa/recman.h"
#include "runtime.h"
#include "usage_buffer.h"

namespace oahoa::testing {
namespace {

// GoogleTest builds a new fixture object for each test, so neither the common area nor the
// registry carries over. The 'C' fill makes a stray write into the area visible to a test that
// compares it afterwards.
class Programs : public TempDataRoot {
 protected:
  std::vector<char> common = std::vector<char>(OAHOA_COMMON_AREA_SIZE, 'C');
  runtime::ProgramRegistry registry{nullptr};
};

// SCONA02 with the record-access shape; only the definition and status change.
struct CatalogCall {
  // The definition buffer carries the name in and the catalog record out. The status starts as
  // nines, so a call that never writes it cannot pass for a success.
  std::string operation = "00005", definition, status = "9999999", keyNumber = "0000", openMode = "00r";
  explicit CatalogCall(const std::string& name) : definition(field(name, 174)) {}
  int32_t run(runtime::ProgramRegistry& registry, std::vector<char>& common) {
    // The program works in place on these strings and is given no lengths, so each buffer must
    // already have its full width before the call.
    void* argv[6] = {common.data(), operation.data(), definition.data(), status.data(), keyNumber.data(),
                     openMode.data()};
    return registry.call("SCONA02", 6, argv);
  }
};

TEST_F(Programs, CatalogAnswersFromCatalogDat) {
  seedCatalog({{"OAHOA47", "DATA\\OAHOA47.DAT", 174, 1024}, {"OAHOA03", "oahoa03.dat", 260}});
  struct Case {
    const char* name;
    const char* status;
    std::string definition;
  } cases[] = {
      {"OAHOA47", "0000000", definitionRecord({"OAHOA47", "DATA\\OAHOA47.DAT", 174, 1024})},
      {"OAHOA03", "0000000", definitionRecord({"OAHOA03", "oahoa03.dat", 260})},
      {"OAHOA99", "0000004", field("OAHOA99", 174)},
      {"oahoa47", "0000004", field("oahoa47", 174)},  // keys compare byte for byte
  };
  // A name that is not found answers 4 and leaves the definition as it was passed: the name padded
  // with blanks to 174.
  for (const Case& c : cases) {
    CatalogCall call(c.name);
    EXPECT_EQ(call.run(registry, common), 0);
    EXPECT_EQ(call.status, c.status) << c.name;
    EXPECT_EQ(call.definition, c.definition) << c.name;
    // The two literals join to "00005", "0000" and "00r", the starting values of the operation,
    // key number and open mode. The call must leave these three alone.
    EXPECT_EQ(call.operation + call.keyNumber + call.openMode, "000050000" "00r") << c.name;
  }
  // The lookup may not write to the common area either, not even on the calls that find nothing.
  EXPECT_EQ(common, std::vector<char>(OAHOA_COMMON_AREA_SIZE, 'C'));
}

// Without a data root or a catalog the lookup fails with 12, which stops the
// run, and says what is missing and how a root is made; nothing is created.
TEST_F(Programs, CatalogWithoutARootOrCatalogStopsTheRunAndCreatesNothing) {
  std::ofstream(file("plain")) << "a plain file\n";
  std::filesystem::create_directories(file("empty"));
  struct Case {
    const char* label;
    std::optional<std::string> root;  // OAHOA_DATA; none: unset
    const char* named;                // what the message must name
  } cases[] = {
      {"unset", std::nullopt, "OAHOA_DATA"},
      {"empty setting", "", "OAHOA_DATA"},
      {"missing root", file("missing"), "missing"},
      {"plain file", file("plain"), "plain"},
      {"no catalog", file("empty"), "empty"},
  };
  const auto previous = std::filesystem::current_path();
  // The working directory moves into the root, so a file wrongly created under a relative name
  // would land there and show up in the listing below.
  std::filesystem::current_path(root_);
  for (const Case& c : cases) {
    // An unset variable and an empty one are separate cases, and both must lead to the message
    // that names OAHOA_DATA.
    if (c.root) setenv("OAHOA_DATA", c.root->c_str(), 1);
    else unsetenv("OAHOA_DATA");
    // A new registry for each case keeps anything the previous one had opened or remembered out of
    // this lookup.
    runtime::ProgramRegistry fresh(nullptr);
    CatalogCall call("OAHOA47");
    ::testing::internal::CaptureStderr();
    call.run(fresh, common);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(call.status, "0000012") << c.label;
    EXPECT_NE(message.find(c.named), std::string::npos) << c.label << ": " << message;
    EXPECT_NE(message.find("oahoa init DIR"), std::string::npos) << c.label << ": " << message;
  }
  std::filesystem::current_path(previous);
  setenv("OAHOA_DATA", root_.c_str(), 1);
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) left.insert(entry.path().filename());
  // Only the file and the directory made by the test may be left; "missing" in this set would mean
  // that the lookup had created its root.
  EXPECT_EQ(left, (std::set<std::string>{"empty", "plain"}));
  EXPECT_TRUE(std::filesystem::is_empty(file("empty")));
  EXPECT_EQ(read("plain"), "a plain file\n");

  seedCatalog({{"OAHOA47", "late.dat", 174}});  // a catalog made later is found
  CatalogCall later("OAHOA47");
  later.run(registry, common);
  EXPECT_EQ(later.status, "0000000");
}

TEST_F(Programs, CatalogReplacedWhileOpenIsReadAgain) {
  seedCatalog({{"OAHOA47", "first.dat", 174}});
  CatalogCall first("OAHOA47");
  first.run(registry, common);
  ASSERT_EQ(first.status, "0000000");
  // The catalog is replaced between two calls on one registry. An answer taken from the first
  // catalog would still name first.dat.
  seedCatalog({{"OAHOA47", "second.dat", 174}});
  CatalogCall second("OAHOA47");
  second.run(registry, common);
  EXPECT_EQ(second.status, "0000000");
  // In the definition record the file name follows the 8-byte program name and is 44 bytes wide.
  EXPECT_EQ(second.definition.substr(8, 44), field("second.dat", 44));
}

// OAHOR01: CommonArea, requesting entry point, lookup name, file name, lengths, result.
struct CreationCall {
  // The result starts blank, so "00" can only be there if the program wrote it. The constructor
  // puts the same name into the requester and the lookup field, each padded to 8.
  std::string requester, lookup, fileName, result = "  ";
  int16_t recordLength, pageSize;
  CreationCall(const std::string& who, const std::string& name, int16_t length, int16_t page = 4096)
      : requester(field(who, 8)), lookup(field(who, 8)), fileName(field(name, 44)), recordLength(length),
        pageSize(page) {}
  void run(runtime::ProgramRegistry& registry, std::vector<char>& common) {
    void* argv[7] = {common.data(), requester.data(), lookup.data(), fileName.data(),
                     &recordLength, &pageSize, result.data()};
    registry.call("OAHOR01", 7, argv);
  }
};

TEST_F(Programs, CreationUsesTheRequestersKeyLength) {
  // This test seeds no catalog, so the key length has to follow from the requester: OAHOA47 gets
  // 10 bytes and OAHOA03 gets 29. Oahoa111 fills its 8-byte field and is passed in mixed case.
  struct Case {
    const char* requester;
    uint16_t recordLength, keyLength;
  } cases[] = {{"OAHOA47", 174, 10}, {"OAHOA03", 260, 29}, {"Oahoa111", 91, 41}, {"OAHOA90", 1855, 29}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.requester) + ".dat";
    CreationCall call(c.requester, name, static_cast<int16_t>(c.recordLength));
    call.run(registry, common);
    ASSERT_EQ(call.result, "00") << c.requester;
    recman::FileDescription layout;
    // Starts at 99 so that the 0 expected below must come from statFile and not from the initial
    // value.
    uint64_t records = 99;
    ASSERT_EQ(recman::statFile(name, &layout, &records), 0) << c.requester;
    EXPECT_EQ(layout.recordLength, c.recordLength);
    EXPECT_EQ(records, 0u);
    // The counts are asserted before the indexing, as a file without a key would otherwise be read
    // out of bounds.
    ASSERT_EQ(layout.keys.size(), 1u);
    ASSERT_EQ(layout.keys[0].size(), 1u);
    EXPECT_EQ(layout.keys[0][0].position, 1);
    EXPECT_EQ(layout.keys[0][0].length, c.keyLength) << c.requester;
    EXPECT_EQ(layout.keys[0][0].flags, 0) << c.requester;  // unique, and no update may change it
  }
}

// In the attributes a blank separates keys and a comma separates the segments of one key; a
// segment is position:length with optional flag letters. So "81:10,100:4:dr" is one key of two
// segments, and only the second, 4 bytes from position 100, allows duplicates and descends. Here m
// stands for modifiable, d for duplicates and r for descending.
TEST_F(Programs, CreationTakesTheKeysOfTheCatalogEntry) {
  using Keys = std::vector<std::vector<recman::KeySegment>>;
  // The key expected when the attributes give no valid layout: one segment of 80 bytes at position
  // 1 without flags. An unclosed bracket or an unknown flag letter drops the whole layout, not
  // just the bad part.
  const Keys fieldKey{{{1, 80, 0}}};
  struct Case {
    const char* attributes;
    Keys keys;
  } cases[] = {
      {"KEYS(1:80 81:47:d) text", {{{1, 80, 0}}, {{81, 47, recman::kKeyDuplicates}}}},
      {"KEYS(1:80:m 81:10,100:4:dr)", {{{1, 80, recman::kKeyModifiable}},
                                       {{81, 10, 0}, {100, 4, recman::kKeyDuplicates | recman::kKeyDescending}}}},
      {"attributes", fieldKey},  // written before keys existed
      {"KEYS(1:80", fieldKey},   // not a layout: the attributes' own text
      {"KEYS(1:80:x)", fieldKey},
      {"", fieldKey},
  };
  for (const Case& c : cases) {
    seedCatalog({{"OAHOA05", "oahoa05.dat", 150, 4096, c.attributes}});
    // The file of the previous case must go first. Creation keeps a file that is there and still
    // answers "00", so the old keys would be checked against the new case.
    ASSERT_TRUE(!recman::fileExists("oahoa05.dat") || recman::removeFile("oahoa05.dat") == 0);
    CreationCall call("OAHOA05", "oahoa05.dat", 150);
    call.run(registry, common);
    ASSERT_EQ(call.result, "00") << c.attributes;
    recman::FileDescription layout;
    uint64_t records = 0;
    ASSERT_EQ(recman::statFile("oahoa05.dat", &layout, &records), 0);
    // Key and segment counts are asserted before the loops index both sides. A missing key then
    // stops the test with the attributes in its message.
    ASSERT_EQ(layout.keys.size(), c.keys.size()) << c.attributes;
    for (size_t k = 0; k < c.keys.size(); ++k) {
      ASSERT_EQ(layout.keys[k].size(), c.keys[k].size()) << c.attributes << " key " << k;
      for (size_t i = 0; i < c.keys[k].size(); ++i) {
        EXPECT_EQ(layout.keys[k][i].position, c.keys[k][i].position) << c.attributes << " key " << k;
        EXPECT_EQ(layout.keys[k][i].length, c.keys[k][i].length) << c.attributes << " key " << k;
        EXPECT_EQ(layout.keys[k][i].flags, c.keys[k][i].flags) << c.attributes << " key " << k;
      }
    }
  }
}

// A file is not made with other keys than its catalog entry's: keys the record
// cannot hold, or a catalog that cannot be read, make no file.
TEST_F(Programs, CreationMakesNoFileWhenTheCatalogKeysCannotBeHad) {
  // `prepare` is a plain function pointer, so its lambdas cannot capture and get the root as an
  // argument. In the first case the key 140:20 would end at byte 159 of a 150-byte record, which
  // answers 22.
  struct Case {
    const char* what;
    void (*prepare)(const std::string& root);
    const char* result;
    const char* message;
  } cases[] = {
      {"keys past the record",
       [](const std::string&) { seedCatalog({{"OAHOA05", "oahoa05.dat", 150, 4096, "KEYS(1:80 140:20)"}}); }, "22",
       "refused the catalog's keys"},
      {"catalog not a data file",
       [](const std::string& root) {
         // A catalog left by the previous case is removed through the record manager. Then 4096
         // bytes of 'x' take its place, so the file exists but is no data file.
         recman::removeFile("CATALOG.DAT");
         std::ofstream(root + "/catalog.dat") << std::string(4096, 'x');
       },
       "30",
       "its keys could not be read from the catalog, status 30"},
  };
  for (const Case& c : cases) {
    c.prepare(root_);
    CreationCall call("OAHOA05", "oahoa05.dat", 150);
    ::testing::internal::CaptureStderr();
    call.run(registry, common);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(call.result, c.result) << c.what;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // Falling back to the default key would also be wrong here, because the file would then stand
    // with keys other than those in its catalog entry.
    EXPECT_FALSE(recman::fileExists("oahoa05.dat")) << c.what;
  }
}

TEST_F(Programs, CreationKeepsAFileThatIsThere) {
  CreationCall first("OAHOA47", "kept.dat", 174);
  first.run(registry, common);
  ASSERT_EQ(first.result, "00");
  // The record marks the file: if the second creation replaced it, the count below would be 0
  // instead of 1.
  ASSERT_EQ(insertRecords("kept.dat", {field("K1", 174)}), (std::vector<uint16_t>{0, 0}));
  CreationCall again("OAHOA47", "kept.dat", 174);
  again.run(registry, common);
  EXPECT_EQ(again.result, "00");
  uint64_t records = 0;
  recman::FileDescription layout;
  ASSERT_EQ(recman::statFile("kept.dat", &layout, &records), 0);
  EXPECT_EQ(records, 1u);
}

TEST_F(Programs, CreationFailureAnswersACodeAndOneMessage) {
  struct Case {
    const char* requester;
    const char* name;
    int16_t recordLength;
  } cases[] = {{"NOTOURS", "a.dat", 100}, {"OAHOA47", "", 174}, {"OAHOA47", "short.dat", 5},
               {"OAHOA47", "../outside.dat", 174}};
  // The exact code is left open. What is held is that the result is not "00" and that each failed
  // call writes exactly one line, so the cases can grow without pinning new codes.
  for (const Case& c : cases) {
    CreationCall call(c.requester, c.name, c.recordLength);
    ::testing::internal::CaptureStderr();
    call.run(registry, common);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(call.result, "00") << c.requester << " " << c.name;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  }
  EXPECT_FALSE(recman::fileExists("a.dat"));
  EXPECT_FALSE(recman::fileExists("short.dat"));
}

TEST_F(Programs, ExistAndRemoveAnswerThroughTheNameRules) {
  // The file is created under one spelling and looked up under others. Unlike catalog keys, file
  // names match whatever the case of their letters, and so do the program names "exist" and
  // "Exist".
  CreationCall make("OAHOA47", "DIR\\Here.DAT", 174);
  make.run(registry, common);
  ASSERT_EQ(make.result, "00");
  // The rows run in order on one file. The fifth removes it, which is why the last two answer 35
  // for a name that the first row still found; moving a row changes the expected results.
  struct Case {
    const char* program;
    const char* name;
    const char* result;
  } cases[] = {
      {"EXIST", "dir\\here.dat", "00"}, {"exist", "missing.dat", "35"}, {"Exist", "", "35"},
      {"REMOVE", "missing.dat", "35"},  {"remove", "DIR\\HERE.DAT", "00"}, {"EXIST", "DIR\\Here.DAT", "35"},
      {"REMOVE", "DIR\\Here.DAT", "35"},
  };
  for (const Case& c : cases) {
    std::string name = field(c.name, 44), result = "xx";
    void* argv[2] = {name.data(), result.data()};
    EXPECT_EQ(registry.call(c.program, 2, argv), 0);
    EXPECT_EQ(result, c.result) << c.program << " " << c.name;
    // The caller's name buffer must come back as passed, with its own spelling and padding.
    EXPECT_EQ(name, field(c.name, 44));
  }
}

TEST_F(Programs, ErrorReportLogsProgramOperationAndStatusOnly) {
  const char* secret = "OWNERPASS";
  // The report receives the whole common area. This text is planted there to show that it reaches
  // neither the log nor standard error.
  std::memcpy(common.data() + 249391, secret, 9);
  std::string program = field("OAHOA47", 8);
  int16_t operation = 2, status = 22;
  void* argv[4] = {common.data(), program.data(), &operation, &status};
  ::testing::internal::CaptureStderr();
  const int32_t rc = registry.call("SCONR31", 4, argv);
  const std::string message = ::testing::internal::GetCapturedStderr();
  // The return value repeats the status, so a caller can end the run with it.
  EXPECT_EQ(rc, 22);
  const auto log = lines("errors.log");
  ASSERT_EQ(log.size(), 1u);
  // The log line and the message pass the same checks, so a detail dropped from or leaked into
  // just one of them is caught.
  for (const std::string& text : {log[0], message}) {
    EXPECT_NE(text.find("OAHOA47"), std::string::npos) << text;
    EXPECT_NE(text.find("operation 2 (insert)"), std::string::npos) << text;
    EXPECT_NE(text.find("status 22 (data buffer too short"), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
}

TEST_F(Programs, ErrorReportNamesTheFileBothLengthsTheCallerAndTheProcess) {
  // The catalog says 100-byte records; the file on disk holds 174-byte ones.
  seedCatalog({{"OAHOA47", "accounts.dat", 100}});
  // Made directly with 174-byte records while the catalog says 100, so the report has two
  // different lengths to show.
  ASSERT_EQ(recman::createFile("accounts.dat", {174, 4096, {{{1, 10, 0}}}}, false), 0);
  CatalogCall lookup("OAHOA47");
  lookup.run(registry, common);
  ASSERT_EQ(lookup.status, "0000000");
  // These bytes fill fields at fixed offsets of the common area, without a terminating zero. The
  // report drops trailing blanks and turns the quote into '?', so `SHIFT"2 ` appears as "SHIFT?2"
  // and cannot end its quoted value early.
  std::memcpy(common.data() + 24, "BR01", 4);
  std::memcpy(common.data() + 165, "TELLER07", 8);
  std::memcpy(common.data() + 181, "SHIFT\"2 ", 8);
  std::memcpy(common.data() + 250459, "SESSION-0000000042", 18);
  // Blanks replace the fixture's 'C' fill, so this field is reported as an empty text.
  std::memcpy(common.data() + 378, std::string(100, ' ').data(), 100);

  std::string program = field("Oahoa47", 8);  // reported under its mixed-case name
  int16_t operation = 2, status = 22;
  void* argv[4] = {common.data(), program.data(), &operation, &status};
  ::testing::internal::CaptureStderr();
  registry.call("SCONR31", 4, argv);
  const std::string message = ::testing::internal::GetCapturedStderr();
  const auto log = lines("errors.log");
  ASSERT_EQ(log.size(), 1u);
  const std::string lengths = " | file accounts.dat | record length 100 in the catalog, 174 in the file";
  EXPECT_NE(log[0].find("status 22 (data buffer too short, wrong record length or bad file description)" + lengths +
                        " | caller code=\"BR01\" first=\"TELLER07\" second=\"SHIFT?2\" key=\"SESSION-0000000042\" "
                        "text=\"\" | pid " + std::to_string(getpid())),
            std::string::npos)
      << log[0];
  // The newline directly after the lengths shows that the caller's details and the process number
  // go to the log but not to standard error.
  EXPECT_NE(message.find(lengths + "\n"), std::string::npos) << message;

  // Another status names the file and not the lengths.
  status = 2;
  ::testing::internal::CaptureStderr();
  registry.call("SCONR31", 4, argv);
  // Here the newline follows the file name at once, so the lengths are left out for a status that
  // does not concern them.
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("status 2 (input/output error) | file accounts.dat\n"),
            std::string::npos);
}

TEST_F(Programs, ErrorReportReturnCodeFitsAnExitStatus) {
  std::string program = field("SCONA02", 8);
  // An exit status keeps only 8 bits, and 3006 cut down to them would be 190. The expected 255
  // means that a large status is capped, not truncated.
  for (const auto& [status, rc] : {std::pair<int16_t, int32_t>{7, 7}, {0, 0}, {3006, 255}}) {
    // The program takes pointers to writable values, while the table's entries are const, so the
    // status is copied for each call.
    int16_t operation = 5, s = status;
    void* argv[4] = {common.data(), program.data(), &operation, &s};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(registry.call("SCONR31", 4, argv), rc) << status;
    ::testing::internal::GetCapturedStderr();
  }
}

TEST_F(Programs, ErrorReportNamesTheDamageAndPermissionStatuses) {
  std::string program = field("OAHOA47", 8);
  for (const auto& [status, text] : {std::pair<int16_t, const char*>{2, "status 2 (input/output error)"},
                                     {31, "status 31 (data file damaged)"},
                                     {86, "status 86 (lock file missing or in a wrong state)"},
                                     {94, "status 94 (permission denied)"}}) {
    int16_t operation = 2, s = status;
    void* argv[4] = {common.data(), program.data(), &operation, &s};
    ::testing::internal::CaptureStderr();
    registry.call("SCONR31", 4, argv);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find(text), std::string::npos) << message;
  }
}

// Smena04: CommonArea, operation, record 325, work block 60, status, key number, open mode.
int32_t storeUsage(runtime::ProgramRegistry& registry, std::vector<char>& common, std::string record) {
  // The status is set to "0000004" beforehand and must still read so afterwards: this program
  // reports its outcome only through the return value.
  std::string operation = "00002", block = field("", 60), status = "0000004", key = "0000", mode = "000";
  void* argv[7] = {common.data(), operation.data(), record.data(), block.data(), status.data(), key.data(),
                   mode.data()};
  const int32_t rc = registry.call("Smena04", 7, argv);
  // Everything but the record is joined and compared in one go, so a write into any of the other
  // five buffers fails here.
  EXPECT_EQ(operation + block + status + key + mode, "00002" + field("", 60) + "0000004" "0000" "000");
  return rc;
}

TEST_F(Programs, UsageStoreAppendsEachRecordWholeEvenFromManyProcesses) {
  // Six processes with 200 records each must give 1200 lines. A lost record lowers the count, and
  // one torn by another writer breaks the line checks below.
  constexpr int kWriters = 6, kRecords = 200;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Made after the fork, so the writers do not start from a registry that the parent has
      // already used.
      runtime::ProgramRegistry own(nullptr);
      for (int i = 0; i < kRecords; ++i)
        if (storeUsage(own, common, std::string(325, static_cast<char>('A' + w))) != 0) _exit(1);
      std::exit(0);  // the end of the process writes what its thread had not
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    // Each child is waited for before the log is read, because a child may write its last records
    // only as it ends.
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto log = lines("usage.log");
  ASSERT_EQ(log.size(), static_cast<size_t>(kWriters * kRecords));
  for (const std::string& line : log) {
    ASSERT_EQ(line.size(), 325u);
    // A writer repeats one letter, 'A' to 'F', through the whole record. A line with two different
    // letters would hold parts of two records.
    ASSERT_EQ(line, std::string(325, line[0]));
  }
}

TEST_F(Programs, UsageStoreFailureIsNotReportedAsSuccess) {
  // The directory makes the log impossible to open as a file. Both calls must fail, yet the single
  // newline counted below means that only the first one warns.
  std::filesystem::create_directories(file("usage.log"));  // a directory where the log should be
  ::testing::internal::CaptureStderr();
  EXPECT_NE(storeUsage(registry, common, std::string(325, 'x')), 0);
  EXPECT_NE(storeUsage(registry, common, std::string(325, 'x')), 0);
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

// Each log through the program that writes it, called twice; true when the
// program says it was written.
bool writeLog(const std::string& log, runtime::ProgramRegistry& registry, std::vector<char>& common) {
  bool ok = true;
  // The second round shows whether a warning is repeated. `ok` is overwritten, so the answer is
  // that of the second call.
  for (int round = 0; round < 2; ++round) {
    if (log == "usage.log") {
      ok = storeUsage(registry, common, std::string(325, 'u')) == 0;
    } else if (log == "errors.log") {
      std::string program = field("OAHOA47", 8);
      int16_t operation = 2, status = 22;
      void* argv[4] = {common.data(), program.data(), &operation, &status};
      ok = registry.call("SCONR31", 4, argv) == 22;  // the report's code, written or not
    } else {
      // The lookup name is the only input filled in. The result starts blank, so "00" must have
      // been written by the program.
      std::string lookup = field("OAHOA47", 8), fileName = field("", 44), result = "  ";
      int16_t recordLength = 0, pageSize = 0;
      void* argv[6] = {common.data(), lookup.data(), fileName.data(), &recordLength, &pageSize, result.data()};
      registry.call("SCONR01", 6, argv);
      ok = result == "00";
    }
  }
  return ok;
}

// writeLog() picks its program by these names and treats whatever is not one of the first two as
// the missing-definitions log. A new log needs its own branch there.
constexpr const char* kLogs[] = {"usage.log", "errors.log", "missing-definitions.log"};

// A log planted as a link or as something other than a plain file is refused:
// the call goes on, the refusal is said once, and nothing outside changes.
TEST_F(Programs, LogsAreNeverWrittenThroughLinksOrIntoOtherFiles) {
  enum Kind { kSymlink, kDangling, kHardLink, kFifo, kDirectory };
  // Indexed by Kind, so the order must match the enum.
  const char* labels[] = {"symbolic link", "dangling symbolic link", "hard link", "fifo", "directory"};
  int n = 0;
  for (const char* log : kLogs)
    for (const Kind kind : {kSymlink, kDangling, kHardLink, kFifo, kDirectory}) {
      // The counter goes up here and is used again for `outside`, so directory and target share a
      // number. Three logs times five kinds give 15 pairs, and no case sees what another one
      // planted.
      const std::string where = root_ + "/case" + std::to_string(++n), at = where + "/" + log;
      const std::string outside = root_ + "/outside" + std::to_string(n);
      std::filesystem::create_directories(where);
      // The dangling link's target is left out on purpose: a write through the link would create
      // it, and the check below would find it.
      if (kind != kDangling) std::ofstream(outside) << "outside file\n";
      switch (kind) {
        case kSymlink: case kDangling: std::filesystem::create_symlink(outside, at); break;
        case kHardLink: std::filesystem::create_hard_link(outside, at); break;
        // An ordinary open of a fifo for writing waits until a reader comes, and there is none
        // here. The refusal must therefore come without such a wait, or the test hangs at this
        // case.
        case kFifo: ASSERT_EQ(mkfifo(at.c_str(), 0664), 0); break;
        case kDirectory: std::filesystem::create_directories(at); break;
      }
      setenv("OAHOA_DATA", where.c_str(), 1);
      runtime::ProgramRegistry fresh(nullptr);
      ::testing::internal::CaptureStderr();
      const bool written = writeLog(log, fresh, common);
      const std::string message = ::testing::internal::GetCapturedStderr();
      const std::string label = std::string(log) + ", " + labels[kind];
      // The error report returns its status code whether or not it could write, so writeLog()
      // answers true for it. The other two programs must admit the failure.
      if (std::string(log) != "errors.log") EXPECT_FALSE(written) << label;
      else EXPECT_TRUE(written) << label;
      size_t refusals = 0;
      // Counts the hits in the message; the step of one moves past each hit, so it is not found
      // twice.
      for (size_t i = 0; (i = message.find(std::string(log) + " cannot be written", i)) != std::string::npos; ++i)
        ++refusals;
      EXPECT_EQ(refusals, 1u) << label << ": " << message;
      if (kind == kDangling) EXPECT_FALSE(std::filesystem::exists(outside)) << label;
      else if (kind != kFifo && kind != kDirectory) {
        std::ifstream in(outside);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, "outside file\n") << label;
      }
    }
  setenv("OAHOA_DATA", root_.c_str(), 1);
}

// The logs follow the umask from 0664 and are never world-writable.
TEST_F(Programs, LogsAreCreatedGroupWritableUnderTheUmask) {
  int n = 0;
  // The expected mode is 0664 without the mask's bits: 0664 under 002, 0644 under 022 and 0600
  // under 077. Mask 000 also gives 0664, which shows that the program itself never asks for world
  // write.
  for (const mode_t mask : {mode_t{002}, mode_t{022}, mode_t{000}, mode_t{077}}) {
    const std::string where = root_ + "/mask" + std::to_string(++n);
    std::filesystem::create_directories(where);
    setenv("OAHOA_DATA", where.c_str(), 1);
    runtime::ProgramRegistry fresh(nullptr);
    // The umask belongs to the whole process. It is set after the directory is made and put back
    // before the checks, so it shapes only the logs.
    const mode_t previous = umask(mask);
    ::testing::internal::CaptureStderr();
    for (const char* log : kLogs) writeLog(log, fresh, common);
    ::testing::internal::GetCapturedStderr();
    umask(previous);
    for (const char* log : kLogs) {
      struct stat st {};
      ASSERT_EQ(stat((where + "/" + log).c_str(), &st), 0) << log;
      EXPECT_EQ(st.st_mode & 0777, 0664 & ~mask) << log << " under umask " << mask;
    }
  }
  setenv("OAHOA_DATA", root_.c_str(), 1);
}

// A data root the job may only read: every log is warned once, the calls go
// on. The job runs as another user when the tests run as the superuser.
TEST_F(Programs, LogsOfAReadOnlyRootAreWarnedOnceAndTheCallsGoOn) {
  ASSERT_EQ(chmod(root_.c_str(), 0555), 0);
  // The work is done in a child because it may give up its user for good and redirects its
  // standard error; the test process keeps both.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Permission bits do not stop the superuser, so the child becomes another user. The group goes
    // first, since after setuid() the process may no longer change it.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    runtime::ProgramRegistry fresh(nullptr);
    int pipeFds[2];  // standard error, read back to count the warnings
    if (pipe(pipeFds) != 0) _exit(11);
    // From here on the warnings go into the pipe. Nothing reads it until the calls are over, so
    // the text has to fit into the pipe's buffer.
    dup2(pipeFds[1], 2);
    for (const char* log : kLogs) {
      const bool written = writeLog(log, fresh, common);
      // The error report must answer true and the other two false, for the same reason as in the
      // link test.
      if (std::string(log) == "errors.log" ? !written : written) _exit(12);
    }
    // Both descriptors of the write end must be closed, or the read loop below would never see the
    // end of the data.
    close(2);
    close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    for (const char* log : kLogs) {
      size_t warnings = 0;
      for (size_t i = 0; (i = text.find(std::string(log) + " cannot be written", i)) != std::string::npos; ++i)
        ++warnings;
      if (warnings != 1) _exit(13);
    }
    _exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(child, &wstatus, 0), child);
  // The root becomes writable again before the checks that can leave the test early, so that it
  // can be removed afterwards.
  chmod(root_.c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "10 no other user, 12 a call failed, 13 not one warning per log";
  EXPECT_TRUE(std::filesystem::is_empty(root_));
}

TEST_F(Programs, CleaningBlanksControlCharactersWithinTheLength) {
  // Bytes below 0x20 and 0x7f become blanks, while 0x80 and 0xff stay. The length limits the work:
  // with 2, the third of three tabs survives, and 0 or -5 changes nothing. The literal is split
  // before "d" because a hex escape would otherwise take that letter as a digit.
  struct Case {
    std::string text;
    int32_t length;
    std::string expected;
  } cases[] = {
      {"a\tb\nc\x7f" "d", 7, "a b c d"},
      {"\x01\x1f \x20~\x80\xff", 7, "    ~\x80\xff"},
      {"\t\t\t", 2, "  \t"},
      {"\t\t", 0, "\t\t"},
      {"\t\t", -5, "\t\t"},
  };
  for (const Case& c : cases) {
    std::string text = field(c.text, 4096);
    int32_t length = c.length;
    void* argv[3] = {common.data(), text.data(), &length};
    EXPECT_EQ(registry.call("QUITA", 3, argv), 0);
    EXPECT_EQ(text, field(c.expected, 4096)) << c.length;
  }
  // All 4096 bytes are tabs, so a cleaning that stopped short would leave some behind, while the
  // length passed is far larger than the buffer.
  std::string text(4096, '\t');
  int32_t length = 100000;  // never past the text
  void* argv[3] = {common.data(), text.data(), &length};
  registry.call("QUITA", 3, argv);
  EXPECT_EQ(text, std::string(4096, ' '));
}

TEST_F(Programs, MissingDefinitionIsLoggedWithTheNameAndWarnedOnce) {
  std::string fileName = field("", 44), result = "  ";
  int16_t recordLength = 0, pageSize = 0;
  std::string stderrText;
  // Each of the four calls adds a log line, but the second OAHOA47 is not warned about again,
  // which leaves three warnings. The last name is 8 characters with a newline in the middle.
  for (const char* name : {"OAHOA47", "OAHOA03", "OAHOA47", "BAD\nNAME"}) {
    std::string lookup = field(name, 8);
    void* argv[6] = {common.data(), lookup.data(), fileName.data(), &recordLength, &pageSize, result.data()};
    ::testing::internal::CaptureStderr();
    registry.call("SCONR01", 6, argv);
    stderrText += ::testing::internal::GetCapturedStderr();
  }
  const auto log = lines("missing-definitions.log");
  ASSERT_EQ(log.size(), 4u);
  // The last 8 characters are a blank and the 7-letter name, so the padding of the 8-byte field is
  // not logged. The check for BAD?NAME takes 9 because that name fills the field.
  EXPECT_EQ(log[0].substr(log[0].size() - 8), " OAHOA47");
  EXPECT_EQ(log[1].substr(log[1].size() - 8), " OAHOA03");
  EXPECT_EQ(log[3].substr(log[3].size() - 9), " BAD?NAME");  // no line can be forged
  size_t warnings = 0;
  for (size_t at = 0; (at = stderrText.find("no file definition", at)) != std::string::npos; ++at) ++warnings;
  EXPECT_EQ(warnings, 3u);
  EXPECT_NE(stderrText.find("CATALOG.DAT"), std::string::npos);
  // A missing definition leaves the outputs alone: 44 blanks for the file name, then a "0" for
  // each of the two lengths.
  EXPECT_EQ(fileName + std::to_string(recordLength) + std::to_string(pageSize), field("", 44) + "00");
}

// The usage log kept open between records follows the data root's setting
// from record to record, and a log deleted under it is made again.
TEST_F(Programs, UsageStoreFollowsTheDataRootAndALogDeletedUnderIt) {
  const std::string other = root_ + "/other";
  std::filesystem::create_directories(other);
  // A record ends with a newline, so the newlines give the number of records; a file that cannot
  // be opened counts as 0.
  auto count = [](const std::string& path) {
    std::ifstream in(path);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  ASSERT_EQ(storeUsage(registry, common, std::string(325, 'a')), 0);
  setenv("OAHOA_DATA", other.c_str(), 1);
  ASSERT_EQ(storeUsage(registry, common, std::string(325, 'b')), 0);
  unsetenv("OAHOA_DATA");
  ::testing::internal::CaptureStderr();
  // With the root unset, record 'c' must fail and not go to the log used last. That leaves 'a' and
  // 'd' in the first root and 'b' in the other, the 2 and 1 counted below.
  EXPECT_NE(storeUsage(registry, common, std::string(325, 'c')), 0);
  ::testing::internal::GetCapturedStderr();
  setenv("OAHOA_DATA", root_.c_str(), 1);
  ASSERT_EQ(storeUsage(registry, common, std::string(325, 'd')), 0);
  // Stored records may still wait in the buffer, so it is written out before the files are
  // counted.
  programs::usage_buffer::flush();
  EXPECT_EQ(count(file("usage.log")), 2);
  EXPECT_EQ(count(other + "/usage.log"), 1);
  std::filesystem::remove(file("usage.log"));
  usleep(150 * 1000);  // past the interval at which the log's links are checked
  ASSERT_EQ(storeUsage(registry, common, std::string(325, 'e')), 0);
  programs::usage_buffer::flush();
  // The new log holds 'e' alone; 'a' and 'd' went with the deleted file and are not written again.
  EXPECT_EQ(count(file("usage.log")), 1);
}

}  // namespace
}  // namespace oahoa::testing
