// Removal on close: a close request with key number "9999" deletes the file
// of the most recent open through the removal service, after the close, with
// its result ignored; every other key number, and every entry point without
// removal, leaves the file where it is.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "oahoa/common_area.h"
#include "entry_fixture.h"

namespace oahoa::testing {
namespace {

constexpr size_t kNameWidth = 44;

struct RemovalRow {
  const char* entry;
  const char* serviceName;  // exact spelling of the removal service
};

const std::vector<RemovalRow> kRemovers = {
    {"OAHOA24", "REMOVE"},  {"OAHOA35", "REMOVE"},  {"OAHOA105", "REMOVE"}, {"OAHOA99", "REMOVE"},
    {"OAHOA102", "REMOVE"}, {"OAHOA103", "REMOVE"}, {"OAHOA80", "REMOVE"},  {"OAHOA79", "REMOVE"},
    {"OAHOA89", "REMOVE"},  {"OAHOA23", "remove"},  {"OAHOA44", "REMOVE"},  {"OAHOA60", "REMOVE"},
    {"OAHOA110", "REMOVE"},
};

class Removal : public EntryPointTest {
 protected:
  void SetUp() override {
    EntryPointTest::SetUp();
    setWorkFileContext("C:\\WORK\\ASSIGNED.TMP");
  }
  std::string lastOpenName() const {
    const auto opens = platform.managerCalls(kOpen);
    return opens.empty() ? std::string("<no open>") : text(opens.back().keyBytes);
  }
  // A close request whose status field holds a value of the caller's own.
  void closeWith(std::string_view entry, std::string_view keyNumber) {
    caller(entry).buffers.status.set("1234567");
    call(entry, "00001", keyNumber, "000");
  }
  std::vector<std::string> removals() const {
    std::vector<std::string> names;
    for (const Event& e : platform.events())
      if (e.kind == Event::program && ScriptedPlatform::upperName(e.name) == "REMOVE") names.push_back(text(e.args.at(0)));
    return names;
  }
  std::vector<std::string> trace() const {
    return platform.eventNames({Event::manager, Event::program, Event::release});
  }
};

TEST_F(Removal, CloseWith9999RemovesTheOpenedFileAfterTheClose) {
  for (const RemovalRow& row : kRemovers) {
    SCOPED_TRACE(row.entry);
    platform.clearEvents();
    call(row.entry, "00005", "0000", "00r");
    const std::string name = lastOpenName();
    platform.addFile(name);
    platform.clearEvents();
    closeWith(row.entry, "9999");
    const std::vector<std::string> expected = {"manager:1", std::string("program:") + row.serviceName,
                                               "program:Sconr974", "program:Smena04"};
    EXPECT_EQ(trace(), expected);
    EXPECT_EQ(removals(), std::vector<std::string>{name});
    EXPECT_EQ(platform.count(Event::release, "REMOVE"), 0u);
    EXPECT_FALSE(platform.hasFile(name));
    EXPECT_EQ(caller(row.entry).status(), "1234567");
  }
}

TEST_F(Removal, EntryPointsWithoutRemovalKeepTheirFileOn9999) {
  std::set<std::string> removers;
  for (const RemovalRow& row : kRemovers) removers.insert(row.entry);
  for (const EntryPointSettings& settings : kEntryTable) {
    if (removers.count(settings.entryName)) continue;
    SCOPED_TRACE(settings.entryName);
    platform.clearEvents();
    call(settings.entryName, "00005", "0000", "00r");
    closeWith(settings.entryName, "9999");
    EXPECT_EQ(platform.count(Event::program, "REMOVE"), 0u);
    EXPECT_EQ(platform.managerCalls(kClose).size(), 1u);
    EXPECT_TRUE(platform.hasFile(fileNameFor(settings)));
  }
}

TEST_F(Removal, OnlyTheKeyNumber9999Removes) {
  for (const char* keyNumber : {"0000", "9998", "0999", "9990", "8999", "999 ", " 999", "0009"}) {
    for (const char* entry : {"OAHOA44", "OAHOA23", "OAHOA105"}) {
      SCOPED_TRACE(std::string(entry) + " key " + keyNumber);
      platform.clearEvents();
      call(entry, "00005", "0000", "00r");
      const std::string name = lastOpenName();
      platform.addFile(name);
      closeWith(entry, keyNumber);
      EXPECT_EQ(platform.count(Event::program, "REMOVE"), 0u);
      EXPECT_TRUE(platform.hasFile(name));
    }
  }
}

TEST_F(Removal, WideEntryPointReadsItsOwnKeyNumberParameter) {
  Caller& c = caller("OAHOA110");
  call("OAHOA110", "00005", "0000", "00r");
  // "9999" in every key-buffer parameter, but not in the key number.
  for (unsigned p = 4; p <= 9; ++p) c.key(p).fill('9');
  closeWith("OAHOA110", "0000");
  EXPECT_EQ(platform.count(Event::program, "REMOVE"), 0u);

  call("OAHOA110", "00005", "0000", "00r");
  const std::string name = lastOpenName();
  for (unsigned p = 4; p <= 9; ++p) c.key(p).fill(' ');
  platform.clearEvents();
  closeWith("OAHOA110", "9999");
  EXPECT_EQ(removals(), std::vector<std::string>{name});
  EXPECT_EQ(name, padded(fileNameFor(c.settings), kNameWidth));
}

TEST_F(Removal, SecondCloseWith9999RemovesTheSameNameAgainAndIgnoresTheFailure) {
  call("OAHOA44", "00005", "0000", "000");
  const std::string name = lastOpenName();
  ASSERT_TRUE(platform.hasFile(name));
  closeWith("OAHOA44", "9999");
  EXPECT_FALSE(platform.hasFile(name));
  platform.clearEvents();
  // The file is gone now: the removal service answers a failure, nobody looks.
  closeWith("OAHOA44", "9999");
  const std::vector<std::string> expected = {"program:REMOVE", "program:Sconr974", "program:Smena04"};
  EXPECT_EQ(trace(), expected);
  EXPECT_EQ(removals(), std::vector<std::string>{name});
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
  EXPECT_EQ(caller("OAHOA44").status(), "1234567");
}

TEST_F(Removal, RemovalUsesTheNameOfTheMostRecentOpen) {
  platform.setTimeAdvancing("08000000", 11);
  call("OAHOA60", "00005", "0000", "000");
  const std::string first = lastOpenName();
  closeWith("OAHOA60", "0000");
  call("OAHOA60", "00005", "0000", "000");
  const std::string second = lastOpenName();
  ASSERT_NE(first, second);
  ASSERT_TRUE(platform.hasFile(first));
  ASSERT_TRUE(platform.hasFile(second));
  platform.clearEvents();
  closeWith("OAHOA60", "9999");
  EXPECT_EQ(removals(), std::vector<std::string>{second});
  EXPECT_TRUE(platform.hasFile(first));
  EXPECT_FALSE(platform.hasFile(second));
}

TEST_F(Removal, TimeStampedFileRemovedBetweenTwoOpensIsGoneAndTheNextIsNew) {
  platform.setTimeAdvancing("08000000", 11);
  call("OAHOA60", "00005", "0000", "000");
  const std::string first = lastOpenName();
  closeWith("OAHOA60", "9999");
  call("OAHOA60", "00005", "0000", "000");
  const std::string second = lastOpenName();
  EXPECT_NE(first, second);
  EXPECT_FALSE(platform.hasFile(first));
  EXPECT_TRUE(platform.hasFile(second));
}

TEST_F(Removal, CloseWith9999BeforeAnyOpenRemovesABlankName) {
  for (const RemovalRow& row : kRemovers) {
    SCOPED_TRACE(row.entry);
    platform.clearEvents();
    closeWith(row.entry, "9999");
    EXPECT_EQ(platform.managerCalls().size(), 0u);
    EXPECT_EQ(removals(), std::vector<std::string>{std::string(kNameWidth, ' ')});
  }
}

TEST_F(Removal, FailedCloseIsReportedAndTheFileIsStillRemoved) {
  call("OAHOA102", "00005", "0000", "000");
  const std::string name = lastOpenName();
  platform.pushStatus(kClose, 20);
  platform.clearEvents();
  closeWith("OAHOA102", "9999");
  const std::vector<std::string> expected = {"manager:1",      "program:SCONR31",  "release:SCONR31",
                                             "program:REMOVE", "program:Sconr974", "program:Smena04"};
  EXPECT_EQ(trace(), expected);
  EXPECT_EQ(removals(), std::vector<std::string>{name});
  EXPECT_FALSE(platform.hasFile(name));
  EXPECT_EQ(caller("OAHOA102").status(), "1234567");
  // The file counts as closed: another close makes no close call.
  platform.clearEvents();
  closeWith("OAHOA102", "0000");
  EXPECT_EQ(platform.managerCalls(kClose).size(), 0u);
}

TEST_F(Removal, RemovalServiceResultDoesNotReachTheCaller) {
  platform.setProgram("REMOVE", [](int, void** argv) {
    std::memcpy(argv[1], "99", 2);
    return 4711;
  });
  platform.setProgram("Smena04", [](int, void**) { return 5; });
  call("OAHOA35", "00005", "0000", "000");
  caller("OAHOA35").buffers.status.set("0000000");
  EXPECT_EQ(call("OAHOA35", "00001", "9999", "000"), 5);
  EXPECT_EQ(caller("OAHOA35").status(), "0000000");
  EXPECT_EQ(caller("OAHOA35").keyNumber(), "0000");
  EXPECT_EQ(platform.count(Event::program, "REMOVE"), 1u);
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
  // The next call opens again normally.
  platform.clearEvents();
  call("OAHOA35", "00005", "0000", "000");
  EXPECT_EQ(platform.managerCalls(kOpen).size(), 1u);
  EXPECT_EQ(caller("OAHOA35").status(), "0000000");
}

TEST_F(Removal, PresetSlotNameIsTheFileRemoved) {
  const std::string preset = padded("X:\\SHARED\\RUNS\\PRESET-WORK-FILE.BIN", kNameWidth);
  setContext(common_area::kWorkFileSlotA, padded(preset, 80));
  platform.addFile(preset);
  call("OAHOA99", "00005", "0000", "000");
  EXPECT_EQ(lastOpenName(), preset);
  closeWith("OAHOA99", "9999");
  EXPECT_EQ(removals(), std::vector<std::string>{preset});
  EXPECT_FALSE(platform.hasFile(preset));
  EXPECT_EQ(contextText(common_area::kWorkFileSlotA, 80), padded(preset, 80));
}

TEST_F(Removal, RememberedNameIsRecreatedAfterRemoval) {
  platform.filesMustExist = true;
  platform.setTimeAdvancing("10000000", 17);
  call("OAHOA105", "00005", "0000", "000");
  const std::string name = lastOpenName();
  EXPECT_EQ(platform.managerCalls(14).size(), 1u);
  closeWith("OAHOA105", "9999");
  EXPECT_FALSE(platform.hasFile(name));
  platform.clearEvents();
  call("OAHOA105", "00005", "0000", "000");
  const auto creations = platform.managerCalls(14);
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_EQ(text(creations[0].keyBytes), name);
  EXPECT_EQ(lastOpenName(), name);
  EXPECT_TRUE(platform.hasFile(name));
  EXPECT_EQ(caller("OAHOA105").status(), "0000000");
}

}  // namespace
}  // namespace oahoa::testing
