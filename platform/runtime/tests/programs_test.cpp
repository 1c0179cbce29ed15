// The built-in service programs against a fresh data root: catalog, creation,
// existence and removal, error report, usage-log store, cleaning.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "catalog_seed.h"
#include "oahoa/recman.h"
#include "runtime.h"

namespace oahoa::testing {
namespace {

class Programs : public TempDataRoot {
 protected:
  std::vector<char> common = std::vector<char>(250542, 'C');
  runtime::ProgramRegistry registry{nullptr};
};

// SCONA02 with the record-access shape; only the definition and status change.
struct CatalogCall {
  std::string operation = "00005", definition, status = "9999999", keyNumber = "0000", openMode = "00r";
  explicit CatalogCall(const std::string& name) : definition(field(name, 174)) {}
  int32_t run(runtime::ProgramRegistry& registry, std::vector<char>& common) {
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
  for (const Case& c : cases) {
    CatalogCall call(c.name);
    EXPECT_EQ(call.run(registry, common), 0);
    EXPECT_EQ(call.status, c.status) << c.name;
    EXPECT_EQ(call.definition, c.definition) << c.name;
    EXPECT_EQ(call.operation + call.keyNumber + call.openMode, "000050000" "00r") << c.name;
  }
  EXPECT_EQ(common, std::vector<char>(250542, 'C'));
}

TEST_F(Programs, CatalogWithoutCatalogDatHasNoDefinitions) {
  CatalogCall call("OAHOA47");
  call.run(registry, common);
  EXPECT_EQ(call.status, "0000004");
  seedCatalog({{"OAHOA47", "late.dat", 174}});  // a catalog that appears later is found
  CatalogCall later("OAHOA47");
  later.run(registry, common);
  EXPECT_EQ(later.status, "0000000");
}

TEST_F(Programs, CatalogReplacedWhileOpenIsReadAgain) {
  seedCatalog({{"OAHOA47", "first.dat", 174}});
  CatalogCall first("OAHOA47");
  first.run(registry, common);
  ASSERT_EQ(first.status, "0000000");
  seedCatalog({{"OAHOA47", "second.dat", 174}});
  CatalogCall second("OAHOA47");
  second.run(registry, common);
  EXPECT_EQ(second.status, "0000000");
  EXPECT_EQ(second.definition.substr(8, 44), field("second.dat", 44));
}

// OAHOR01: CommonArea, requesting entry point, lookup name, file name, lengths, result.
struct CreationCall {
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
  struct Case {
    const char* requester;
    uint16_t recordLength, keyLength;
  } cases[] = {{"OAHOA47", 174, 10}, {"OAHOA03", 260, 29}, {"Oahoa111", 91, 41}, {"OAHOA90", 1855, 29}};
  for (const Case& c : cases) {
    const std::string name = std::string(c.requester) + ".dat";
    CreationCall call(c.requester, name, static_cast<int16_t>(c.recordLength));
    call.run(registry, common);
    ASSERT_EQ(call.result, "00") << c.requester;
    recman::FileSpec layout;
    uint64_t records = 99;
    ASSERT_EQ(recman::statFile(name, &layout, &records), 0) << c.requester;
    EXPECT_EQ(layout.recordLength, c.recordLength);
    EXPECT_EQ(records, 0u);
    ASSERT_EQ(layout.keys.size(), 1u);
    ASSERT_EQ(layout.keys[0].size(), 1u);
    EXPECT_EQ(layout.keys[0][0].position, 1);
    EXPECT_EQ(layout.keys[0][0].length, c.keyLength) << c.requester;
    EXPECT_EQ(layout.keys[0][0].flags, recman::kKeyModifiable) << c.requester;
  }
}

TEST_F(Programs, CreationKeepsAFileThatIsThere) {
  CreationCall first("OAHOA47", "kept.dat", 174);
  first.run(registry, common);
  ASSERT_EQ(first.result, "00");
  ASSERT_EQ(insertRecords("kept.dat", {field("K1", 174)}), (std::vector<uint16_t>{0, 0}));
  CreationCall again("OAHOA47", "kept.dat", 174);
  again.run(registry, common);
  EXPECT_EQ(again.result, "00");
  uint64_t records = 0;
  recman::FileSpec layout;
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
  CreationCall make("OAHOA47", "DIR\\Here.DAT", 174);
  make.run(registry, common);
  ASSERT_EQ(make.result, "00");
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
    EXPECT_EQ(name, field(c.name, 44));
  }
}

TEST_F(Programs, ErrorReportLogsProgramOperationAndStatusOnly) {
  const char* secret = "OWNERPASS";
  std::memcpy(common.data() + 249391, secret, 9);
  std::string program = field("OAHOA47", 8);
  int16_t operation = 2, status = 22;
  void* argv[4] = {common.data(), program.data(), &operation, &status};
  ::testing::internal::CaptureStderr();
  const int32_t rc = registry.call("SCONR31", 4, argv);
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 22);
  const auto log = lines("errors.log");
  ASSERT_EQ(log.size(), 1u);
  for (const std::string& text : {log[0], message}) {
    EXPECT_NE(text.find("OAHOA47"), std::string::npos) << text;
    EXPECT_NE(text.find("operation 2 (insert)"), std::string::npos) << text;
    EXPECT_NE(text.find("status 22 (data buffer too short"), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1);
}

TEST_F(Programs, ErrorReportReturnCodeFitsAnExitStatus) {
  std::string program = field("SCONA02", 8);
  for (const auto& [status, rc] : {std::pair<int16_t, int32_t>{7, 7}, {0, 0}, {3006, 255}}) {
    int16_t operation = 5, s = status;
    void* argv[4] = {common.data(), program.data(), &operation, &s};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(registry.call("SCONR31", 4, argv), rc) << status;
    ::testing::internal::GetCapturedStderr();
  }
}

// Smena04: CommonArea, operation, record 325, work block 60, status, key number, open mode.
int32_t storeUsage(runtime::ProgramRegistry& registry, std::vector<char>& common, std::string record) {
  std::string operation = "00002", block = field("", 60), status = "0000004", key = "0000", mode = "000";
  void* argv[7] = {common.data(), operation.data(), record.data(), block.data(), status.data(), key.data(),
                   mode.data()};
  const int32_t rc = registry.call("Smena04", 7, argv);
  EXPECT_EQ(operation + block + status + key + mode, "00002" + field("", 60) + "0000004" "0000" "000");
  return rc;
}

TEST_F(Programs, UsageStoreAppendsEachRecordWholeEvenFromManyProcesses) {
  constexpr int kWriters = 6, kRecords = 200;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      runtime::ProgramRegistry own(nullptr);
      for (int i = 0; i < kRecords; ++i)
        if (storeUsage(own, common, std::string(325, static_cast<char>('A' + w))) != 0) _exit(1);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto log = lines("usage.log");
  ASSERT_EQ(log.size(), static_cast<size_t>(kWriters * kRecords));
  for (const std::string& line : log) {
    ASSERT_EQ(line.size(), 325u);
    ASSERT_EQ(line, std::string(325, line[0]));
  }
}

TEST_F(Programs, UsageStoreFailureIsNotReportedAsSuccess) {
  std::filesystem::create_directories(file("usage.log"));  // a directory where the log should be
  ::testing::internal::CaptureStderr();
  EXPECT_NE(storeUsage(registry, common, std::string(325, 'x')), 0);
  EXPECT_NE(storeUsage(registry, common, std::string(325, 'x')), 0);
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
}

TEST_F(Programs, CleaningBlanksControlCharactersWithinTheLength) {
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
  for (const char* name : {"OAHOA47", "OAHOA03", "OAHOA47", "BAD\nNAME"}) {
    std::string lookup = field(name, 8);
    void* argv[6] = {common.data(), lookup.data(), fileName.data(), &recordLength, &pageSize, result.data()};
    ::testing::internal::CaptureStderr();
    registry.call("SCONR01", 6, argv);
    stderrText += ::testing::internal::GetCapturedStderr();
  }
  const auto log = lines("missing-definitions.log");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].substr(log[0].size() - 8), " OAHOA47");
  EXPECT_EQ(log[1].substr(log[1].size() - 8), " OAHOA03");
  EXPECT_EQ(log[3].substr(log[3].size() - 9), " BAD?NAME");  // no line can be forged
  size_t warnings = 0;
  for (size_t at = 0; (at = stderrText.find("no file definition", at)) != std::string::npos; ++at) ++warnings;
  EXPECT_EQ(warnings, 3u);
  EXPECT_NE(stderrText.find("CATALOG.DAT"), std::string::npos);
  EXPECT_EQ(fileName + std::to_string(recordLength) + std::to_string(pageSize), field("", 44) + "00");
}

}  // namespace
}  // namespace oahoa::testing
