// The 63 entry points, row by row: each one's names, record length and
// parameter count, checked against a list written out here independently of
// the library's own table, and each one driven through its exported function
// to show where those values reach the usage log, the catalog, the error
// reports, the creation service and the record manager.
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "entry_fixture.h"
#include "oahoa/oahoa.h"

namespace oahoa::testing {
namespace {

struct Row {
  const char* entry;
  const char* logId;
  const char* lookup;
  uint16_t recordLength;
  uint16_t keyFieldLength;
  int parameters;
};

constexpr Row kRows[] = {
    {"OAHOA01", "OAHOA01", "OAHOA01", 2155, 10, 7},    {"OAHOA02", "oahoa02", "OAHOA02", 434, 21, 12},
    {"OAHOA03", "OAHOA03", "OAHOA03", 260, 29, 7},     {"OAHOA04", "OAHOA04", "OAHOA04", 171, 42, 9},
    {"OAHOA05", "OAHOA05", "OAHOA05", 150, 80, 8},     {"OAHOA06", "OAHOA06", "OAHOA06", 129, 42, 6},
    {"OAHOA07", "oahoa07", "OAHOA07", 36, 13, 6},      {"OAHOA08", "Oahoa08", "OAHOA08", 427, 21, 6},
    {"OAHOA09", "oahoa09", "OAHOA09", 38, 21, 6},      {"OAHOA11", "Oahoa11", "OAHOA11", 204, 10, 6},
    {"OAHOA18", "Oahoa18", "OAHOA18", 191, 11, 6},     {"OAHOA19", "OAHOA19", "OAHOA19", 56, 44, 6},
    {"OAHOA23", "Oahoa23", "OAHOA23", 142, 21, 6},     {"OAHOA24", "OAHOA24", "OAHOA24", 132, 59, 6},
    {"OAHOA27", "OAHOA27", "OAHOA27", 466, 21, 6},     {"OAHOA30", "oahoa30", "OAHOA30", 53, 31, 6},
    {"OAHOA31", "OAHOA31", "OAHOA31", 69, 39, 6},      {"OAHOA32", "OAHOA32", "OAHOA32", 69, 31, 6},
    {"OAHOA33", "OAHOA33", "OAHOA33", 63, 31, 6},      {"OAHOA35", "OAHOA35", "OAHOA35", 191, 21, 6},
    {"OAHOA40", "Oahoa40", "OAHOA40", 146, 47, 6},     {"OAHOA42", "oahoa42", "OAHOA42", 94, 21, 6},
    {"OAHOA44", "OAHOA44", "OAHOA44", 141, 21, 6},     {"OAHOA45", "OAHOA45", "OAHOA45", 33, 12, 6},
    {"OAHOA46", "oahoa46", "OAHOA46", 171, 42, 8},     {"OAHOA47", "OAHOA47", "OAHOA47", 174, 10, 6},
    {"OAHOA48", "Oahoa48", "OAHOA48", 34, 11, 6},      {"OAHOA49", "OAHOA49", "OAHOA49", 80, 51, 6},
    {"OAHOA50", "OAHOA50", "OAHOA50", 96, 7, 7},       {"OAHOA53", "Oahoa53", "OAHOA53", 56, 35, 6},
    {"OAHOA60", "Oahoa60", "Oahoa60", 106, 36, 6},     {"OAHOA62", "OAHOA62", "OAHOA62", 58, 29, 6},
    {"OAHOA63", "oahoa63", "OAHOA63", 105, 51, 8},     {"OAHOA79", "Oahoa79", "OAHOA79", 163, 37, 6},
    {"OAHOA80", "Oahoa80", "OAHOA80", 59, 21, 6},      {"OAHOA81", "oahoa81", "OAHOA81", 123, 21, 6},
    {"OAHOA82", "OAHOA82", "OAHOA82", 58, 21, 6},      {"OAHOA83", "oahoa83", "OAHOA83", 33, 10, 6},
    {"OAHOA85", "oahoa85", "OAHOA85", 221, 80, 6},     {"OAHOA86", "OAHOA86", "OAHOA86", 171, 42, 8},
    {"OAHOA87", "OAHOA87", "OAHOA87", 100, 29, 6},     {"OAHOA88", "OAHOA88", "OAHOA88", 50, 21, 6},
    {"OAHOA89", "oahoa89", "OAHOA89", 251, 81, 6},     {"OAHOA90", "OAHOA90", "OAHOA90", 1855, 29, 6},
    {"OAHOA90A", "OAHOA90A", "OAHOA90", 1855, 29, 6},  {"OAHOA91", "Oahoa91", "OAHOA91", 483, 29, 6},
    {"OAHOA92", "Oahoa92", "OAHOA92", 277, 88, 6},     {"OAHOA93", "OAHOA93", "OAHOA93", 58, 29, 6},
    {"OAHOA94", "OAHOA94", "OAHOA94", 191, 21, 6},     {"OAHOA95", "Oahoa95", "OAHOA95", 51, 21, 6},
    {"OAHOA96", "Oahoa96", "OAHOA96", 222, 41, 6},     {"OAHOA99", "Oahoa99", "OAHOA99", 129, 73, 6},
    {"OAHOA102", "Oahoa102", "OAHOA102", 50, 21, 6},   {"OAHOA103", "Oahoa103", "OAHOA103", 50, 21, 6},
    {"OAHOA104", "Oahoa104", "OAHOA104", 132, 42, 6},  {"OAHOA105", "oahoa105", "OAHOA105", 191, 21, 6},
    {"OAHOA106", "Oahoa106", "OAHOA106", 42, 21, 6},   {"OAHOA109", "Oahoa109", "Oahoa109", 103, 4, 6},
    {"OAHOA110", "Oahoa110", "Oahoa110", 434, 21, 12}, {"OAHOA111", "Oahoa111", "Oahoa111", 91, 41, 6},
    {"OAHOA112", "Oahoa112", "Oahoa112", 44, 21, 6},   {"OAHOA113", "oahoa113", "oahoa113", 708, 21, 12},
    {"OAHOA114", "Oahoa114", "Oahoa114", 63, 37, 6},
};
static_assert(std::size(kRows) == 63);

// Entry points that create their file only when opened with mode -1; the
// two that create it through the record manager never call OAHOR01.
const std::set<std::string> kCreateOnModeMinusOne = {"OAHOA24", "OAHOA35", "OAHOA44", "OAHOA89", "OAHOA23", "OAHOA40"};
const std::set<std::string> kDirectCreation = {"OAHOA99", "OAHOA105"};

constexpr size_t kProgramIdOffset = 262;

std::string upper(std::string_view s) { return ScriptedPlatform::upperName(s); }

class FamilyTable : public EntryPointTest {
 protected:
  // The usage-log record as the log writer received it in the only Smena04 call since the last clear.
  std::string loggedProgramId() {
    const auto calls = platform.programCalls("Smena04");
    if (calls.size() != 1 || calls[0].args.size() < 3) return "<" + std::to_string(calls.size()) + " log calls>";
    return text(calls[0].args[2], kProgramIdOffset, 20);
  }
};

TEST_F(FamilyTable, TheLibraryTableHoldsEveryRowWithItsValues) {
  ASSERT_EQ(kEntryTable.size(), std::size(kRows));
  std::set<std::string> seen;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.entry);
    size_t index = 0;
    const EntryPointSettings* settings = findEntry(row.entry, &index);
    ASSERT_NE(settings, nullptr);
    EXPECT_STREQ(settings->entryName, row.entry);
    EXPECT_STREQ(settings->logId, row.logId);
    EXPECT_STREQ(settings->lookupName, row.lookup);
    EXPECT_EQ(settings->recordLength, row.recordLength);
    EXPECT_EQ(settings->keyFieldLength, row.keyFieldLength);
    EXPECT_EQ(settings->parameterCount, row.parameters);
    EXPECT_TRUE(seen.insert(settings->entryName).second);
  }
}

TEST_F(FamilyTable, TheExportedNameTableListsEveryRowOnce) {
  ASSERT_EQ(oahoa_entry_count(), 63);
  std::map<std::string, std::pair<int, int>> exported;
  for (int i = 0; i < oahoa_entry_count(); ++i) {
    const char* name = nullptr;
    int parameters = 0, length = 0;
    ASSERT_EQ(oahoa_entry_info(i, &name, &parameters, &length), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(exported.emplace(name, std::make_pair(parameters, length)).second) << name;
  }
  const char* name = nullptr;
  int parameters = 0, length = 0;
  EXPECT_EQ(oahoa_entry_info(63, &name, &parameters, &length), -1);
  EXPECT_EQ(oahoa_entry_info(-1, &name, &parameters, &length), -1);
  for (const Row& row : kRows) {
    auto it = exported.find(row.entry);
    ASSERT_NE(it, exported.end()) << row.entry;
    EXPECT_EQ(it->second.first, row.parameters) << row.entry;
    EXPECT_EQ(it->second.second, row.recordLength) << row.entry;
  }
}

// Every call's usage-log record carries the row's logId, in its own letter
// case, and the catalog is asked under the upper-cased lookup name.
TEST_F(FamilyTable, EveryRowLogsItsLogIdAndLooksUpItsUpperCasedName) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.entry);
    platform.clearEvents();
    call(row.entry, "00005");
    const auto catalog = platform.programCalls("SCONA02");
    ASSERT_GE(catalog.size(), 1u);
    EXPECT_EQ(text(catalog[0].args[2], 0, 8), padded(upper(row.lookup), 8));
    EXPECT_EQ(loggedProgramId(), padded(row.logId, 20));
    const auto completion = platform.programCalls("Sconr974");
    ASSERT_EQ(completion.size(), 1u);
    EXPECT_EQ(text(completion[0].args[1], kProgramIdOffset, 20), padded(row.logId, 20));

    // A second call, with the file open, logs the same id.
    platform.clearEvents();
    call(row.entry, "00004");
    EXPECT_EQ(platform.count(Event::program, "SCONA02"), 0u);
    EXPECT_EQ(loggedProgramId(), padded(row.logId, 20));
  }
}

// Error reports name the entry point by its lookup name as written, although
// the lookup upper-cases its copy of that name in place.
TEST_F(FamilyTable, EveryRowReportsErrorsUnderItsLookupNameAsWritten) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.entry);
    platform.clearEvents();
    platform.pushStatus(kOpen, 20);
    call(row.entry, "00005");
    auto reports = platform.programCalls("SCONR31");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(text(reports[0].args[1], 0, 8), padded(row.lookup, 8));
    EXPECT_EQ(i16(reports[0].args[2]), 0);
    EXPECT_EQ(i16(reports[0].args[3]), 20);

    platform.clearEvents();
    platform.pushStatus(kGetEqual, 22);
    call(row.entry, "00005");
    reports = platform.programCalls("SCONR31");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(text(reports[0].args[1], 0, 8), padded(row.lookup, 8));
    EXPECT_EQ(i16(reports[0].args[2]), 5);
    EXPECT_EQ(i16(reports[0].args[3]), 22);
    EXPECT_EQ(caller(row.entry).status(), "0000022");
  }
}

// With every file missing, each entry point that creates through OAHOR01
// names itself as the requesting program by its lookup name as written; the
// lookup name argument is the upper-cased copy the catalog was asked with.
TEST_F(FamilyTable, EveryRowNamesItselfToTheCreationService) {
  platform.filesMustExist = true;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.entry);
    platform.removeFile(fileNameFor(*findEntry(row.entry)));
    platform.clearEvents();
    call(row.entry, "00005", "0000", kCreateOnModeMinusOne.count(row.entry) ? "00q" : "000");
    const auto creations = platform.programCalls("OAHOR01");
    if (kDirectCreation.count(row.entry)) {
      EXPECT_TRUE(creations.empty());
      continue;
    }
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(text(creations[0].args[1], 0, 8), padded(row.lookup, 8));
    EXPECT_EQ(text(creations[0].args[2], 0, 8), padded(upper(row.lookup), 8));
    EXPECT_EQ(platform.managerCalls(kGetEqual).size(), 1u);
  }
}

// The data length of every call whose data buffer is the caller's record is
// the catalog's record length, but never more than the record is wide.
class RecordLengthTest : public FamilyTable, public ::testing::WithParamInterface<int> {};

TEST_P(RecordLengthTest, EveryRowHandsTheRecordManagerItsRecord) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.entry);
    const EntryPointSettings& settings = *findEntry(row.entry);
    const int delta = GetParam();
    const unsigned catalogLength = delta == 9999 ? 9999u : static_cast<unsigned>(row.recordLength + delta);
    platform.addCatalogEntry(padded(upper(row.lookup), 8), fileNameFor(settings), catalogLength, 1024);
    platform.clearEvents();
    Caller& c = caller(row.entry);
    callWith(c, "00005", "0000", "00r");
    const uint16_t expected = static_cast<uint16_t>(std::min<unsigned>(catalogLength, row.recordLength));

    const auto reads = platform.managerCalls(kGetEqual);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].data, c.record());
    EXPECT_EQ(reads[0].key, c.record());
    EXPECT_EQ(reads[0].dataLength, expected);
    const auto unlocks = platform.managerCalls(kUnlock);
    ASSERT_EQ(unlocks.size(), 1u);
    EXPECT_EQ(unlocks[0].data, c.record());
    EXPECT_EQ(unlocks[0].dataLength, expected);
    for (const Event& e : platform.managerCalls()) {
      if (e.data != c.record()) continue;
      EXPECT_LE(e.dataLength, row.recordLength) << "operation " << e.operation;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CatalogLengths, RecordLengthTest, ::testing::Values(0, -1, 37, 9999),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0      ? std::string("Equal")
                                  : info.param < 0     ? std::string("Shorter")
                                  : info.param == 9999 ? std::string("Largest")
                                                       : std::string("Longer");
                         });

// Each entry point keeps its own open state and position block.
TEST_F(FamilyTable, EveryRowHasItsOwnEngineState) {
  std::set<const void*> blocks;
  for (const Row& row : kRows) {
    platform.clearEvents();
    call(row.entry, "00005");
    const auto opens = platform.managerCalls(kOpen);
    ASSERT_EQ(opens.size(), 1u) << row.entry;
    EXPECT_TRUE(blocks.insert(opens[0].positionBlock).second) << row.entry << " shares a position block";
  }
  // Every file is still open: a second round opens nothing.
  platform.clearEvents();
  for (const Row& row : kRows) call(row.entry, "00005");
  EXPECT_EQ(platform.managerCalls(kOpen).size(), 0u);
  EXPECT_EQ(platform.managerCalls(kGetEqual).size(), 63u);
}

TEST_F(FamilyTable, Entry90AOpensTheFileOf90ThroughItsOwnBlock) {
  call("OAHOA90", "00005");
  call("OAHOA90A", "00005");
  const auto opens = platform.managerCalls(kOpen);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(text(opens[0].keyBytes, 0, 44), padded("C:\\DATA\\OAHOA90.DAT", 44));
  EXPECT_EQ(opens[1].keyBytes, opens[0].keyBytes);
  EXPECT_NE(opens[0].positionBlock, opens[1].positionBlock);

  // Closing one leaves the other open.
  platform.clearEvents();
  call("OAHOA90", "00001");
  ASSERT_EQ(platform.managerCalls(kClose).size(), 1u);
  EXPECT_EQ(platform.managerCalls(kClose)[0].positionBlock, opens[0].positionBlock);
  call("OAHOA90A", "00006");
  EXPECT_EQ(platform.managerCalls(kOpen).size(), 0u);
  ASSERT_EQ(platform.managerCalls(6).size(), 1u);
  EXPECT_EQ(platform.managerCalls(6)[0].positionBlock, opens[1].positionBlock);
}

}  // namespace
}  // namespace oahoa::testing
