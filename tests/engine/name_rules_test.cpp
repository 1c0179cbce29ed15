// Work-file names: the name each rule builds from the drive letter, the
// user identifier, the caller's assigned name and the time of day, where the
// built name goes (existence check, creation, OPEN, CLOSE), when it is
// rebuilt, and the name remembered in the CommonArea slots.
#include <cstring>
#include <string>
#include <vector>

#include "oahoa/common_area.h"
#include "entry_fixture.h"
#include "engine/work_files.h"

namespace oahoa::testing {
namespace {

// Width of the file-name field. Names are compared with their padding, so expected texts are
// filled with blanks to this length.
constexpr size_t kNameWidth = 44;
// A slot is 36 bytes longer than a name, so it can hold text that never reaches the record
// manager.
constexpr size_t kSlotWidth = 80;

class NameRules : public EntryPointTest {
 protected:
  // An override replaces the fixture's own set-up, so the base version has to be called
  // explicitly, and before the work-file values are put into the context.
  void SetUp() override {
    EntryPointTest::SetUp();
    setWorkFileContext();
  }

  // The key buffer of the most recent OPEN, as the record manager saw it.
  std::string lastOpenName() const {
    const auto opens = platform.managerCalls(kOpen);
    // The marker text makes a missing open fail as an ordinary name mismatch, where back() on an
    // empty list would be undefined.
    return opens.empty() ? std::string("<no open>") : text(opens.back().keyBytes);
  }
  // The digits of the most recent time read before the most recent OPEN.
  std::string timeReadBeforeLastOpen() const {
    // The walk keeps the latest time seen and returns at the first open in the event list, so
    // clear the events before the open in question. Without an open it gives the last time read,
    // and without a time the marker.
    std::string digits = "<no time>";
    for (const Event& e : platform.events()) {
      if (e.kind == Event::time) digits = e.name;
      if (e.kind == Event::manager && e.operation == kOpen) return digits;
    }
    return digits;
  }
  void close(std::string_view entry) { call(entry, "00001", "0000", "000"); }
};

// One entry point with the name its rule should build. The text has no trailing blanks; each
// comparison pads it to 44.
struct NameCase {
  const char* entry;
  std::string expected;  // without padding
};

// Read-only opens: of these entry points only OAHOA60 creates before its OPEN.
TEST_F(NameRules, EachRuleBuildsItsNameForDriveCAndIdentifierABCD1234) {
  // Exactly 44 characters, with blanks inside and text in the last four positions, so a copy that
  // stops at a blank or falls short of the full width is noticed.
  const std::string assigned = "D:\\WORK\\SHARED\\BATCH\\ASSIGNED-0001.TMP  END!";
  ASSERT_EQ(assigned.size(), kNameWidth);
  setContext(common_area::kAssignedFileName, assigned);

  // The comparison is case-sensitive, and the differing spellings of the directories belong to the
  // rules. The name for OAHOA40 has no backslash between temp and the identifier. Three names
  // contain the time 18301234: OAHOA60 puts it after the identifier, OAHOA99 and OAHOA105 put it
  // before the entry name and use no identifier.
  const std::vector<NameCase> cases = {
      {"OAHOA24", "ABCD1234.A24"},
      {"OAHOA23", assigned},
      {"OAHOA103", "C:\\VORN\\Corebase\\Temp\\ABCD1234.Oahoa103"},
      {"OAHOA60", "C:\\VORN\\Corebase\\Temp\\ABCD123418301234.dat"},
      {"OAHOA40", "C:\\vorn\\corebase\\tempABCD1234.Dat"},
      {"OAHOA99", "C:\\vorn\\corebase\\temp\\18301234OAHOA99"},
      {"OAHOA105", "C:\\vorn\\corebase\\temp\\18301234OAHOA105"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.entry);
    platform.clearEvents();
    call(c.entry, "00005", "0000", "00r");
    EXPECT_EQ(lastOpenName(), padded(c.expected, kNameWidth));
  }
}

TEST_F(NameRules, CatalogRuleEntryPointsOpenTheCatalogName) {
  for (const char* entry : {"OAHOA35", "OAHOA44", "OAHOA89", "OAHOA102", "OAHOA80", "OAHOA79", "OAHOA109",
                            "OAHOA110", "OAHOA47"}) {
    SCOPED_TRACE(entry);
    platform.clearEvents();
    call(entry, "00005", "0000", "00r");
    // The expected name comes from the entry's settings, so drive letter, identifier and time must
    // leave no trace in it.
    EXPECT_EQ(lastOpenName(), padded(fileNameFor(*findEntry(entry)), kNameWidth));
  }
}

TEST_F(NameRules, BuiltNameIsWhatTheCreationTheOpenAndTheCloseUse) {
  // The per-user temporary name (rule D) with the policy that creates on a zero open mode.
  call("OAHOA103", "00005", "0000", "000");
  close("OAHOA103");
  const std::string name = padded("C:\\VORN\\Corebase\\Temp\\ABCD1234.Oahoa103", kNameWidth);
  const auto created = platform.programCalls("OAHOR01");
  ASSERT_EQ(created.size(), 1u);
  // The creation program gets the file name as its fourth argument.
  EXPECT_EQ(text(created[0].args.at(3)), name);
  // Checked first, so that a missing close is reported as a wrong count and does not surface as an
  // exception from at(0).
  ASSERT_EQ(platform.managerCalls(kClose).size(), 1u);
  EXPECT_EQ(text(platform.managerCalls(kOpen).at(0).keyBytes), name);
  EXPECT_EQ(text(platform.managerCalls(kClose).at(0).keyBytes), name);
}

TEST_F(NameRules, BuiltNameIsWhatTheExistenceCheckAndTheDirectCreationUse) {
  // With this switch a file that was never created counts as missing, so the call has to go
  // through check, creation and open in turn.
  platform.filesMustExist = true;
  call("OAHOA99", "00005", "0000", "000");
  const std::string name = padded("C:\\vorn\\corebase\\temp\\18301234OAHOA99", kNameWidth);
  const auto checks = platform.programCalls("Exist");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(text(checks[0].args.at(0)), name);
  // OAHOA99 creates its file through a record-manager call, where OAHOA103 goes through the
  // OAHOR01 program. Both ways must use the built name.
  ASSERT_EQ(platform.managerCalls(kCreate).size(), 1u);
  EXPECT_EQ(text(platform.managerCalls(kCreate)[0].keyBytes), name);
  EXPECT_EQ(lastOpenName(), name);
  EXPECT_TRUE(platform.hasFile(name));
}

TEST_F(NameRules, BuiltNameKeepsTheCatalogRecordLength) {
  // The catalog name here differs from the built one, while the length of 100 must still arrive at
  // the open: the rule replaces the name and nothing else from the definition.
  platform.addCatalogEntry("OAHOA24", "C:\\DATA\\OAHOA24.DAT", 100, 2048);
  call("OAHOA24", "00005", "0000", "00r");
  const auto opens = platform.managerCalls(kOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(text(opens[0].keyBytes), padded("ABCD1234.A24", kNameWidth));
  EXPECT_EQ(opens[0].dataLength, 100);
}

TEST_F(NameRules, NoNameIsBuiltWhenTheLookupFindsNoDefinition) {
  // The first open of an entry point with a missing definition ends the call.
  for (const char* entry : {"OAHOA99", "OAHOA60"}) {
    SCOPED_TRACE(entry);
    platform.clearEvents();
    platform.pushCatalogStatus(4);
    call(entry, "00005", "0000", "000");
    EXPECT_EQ(caller(entry).status(), "0000004");
    EXPECT_EQ(platform.managerCalls(kOpen).size(), 0u);
    EXPECT_EQ(platform.count(Event::program, "OAHOR01"), 0u);
  }
  // OAHOA99 remembers its name in slot A, so a slot that is still blank shows that its rule did
  // not run. OAHOA60 has no slot and is covered by the counts in the loop.
  EXPECT_EQ(contextText(common_area::kWorkFileSlotA, kSlotWidth), std::string(kSlotWidth, ' '));
}

TEST_F(NameRules, PerUserNamesAreRebuiltFromTheCurrentInputsAtEveryOpen) {
  setContext(common_area::kAssignedFileName, padded("C:\\WORK\\FIRST.TMP", kNameWidth));
  const std::vector<NameCase> first = {
      {"OAHOA24", "ABCD1234.A24"},
      {"OAHOA23", "C:\\WORK\\FIRST.TMP"},
      {"OAHOA103", "C:\\VORN\\Corebase\\Temp\\ABCD1234.Oahoa103"},
      {"OAHOA40", "C:\\vorn\\corebase\\tempABCD1234.Dat"},
  };
  for (const NameCase& c : first) {
    call(c.entry, "00005", "0000", "00r");
    // The close is what makes the next call open again; with the file still open, no name would be
    // built and no open recorded.
    close(c.entry);
  }
  // Same inputs, same name: a reopen after a plain close finds the same file.
  for (const NameCase& c : first) {
    SCOPED_TRACE(c.entry);
    platform.clearEvents();
    call(c.entry, "00005", "0000", "00r");
    EXPECT_EQ(lastOpenName(), padded(c.expected, kNameWidth));
    close(c.entry);
  }
  // The three inputs change together, but each rule takes only its own. OAHOA24 follows the
  // identifier alone, OAHOA23 the assigned name alone, OAHOA103 and OAHOA40 both drive letter and
  // identifier.
  setContext(common_area::kTempDriveLetter, "E");
  setContext(common_area::kLogSourceFirst, "ZZ990011");
  setContext(common_area::kAssignedFileName, padded("C:\\WORK\\SECOND.TMP", kNameWidth));
  const std::vector<NameCase> second = {
      {"OAHOA24", "ZZ990011.A24"},
      {"OAHOA23", "C:\\WORK\\SECOND.TMP"},
      {"OAHOA103", "E:\\VORN\\Corebase\\Temp\\ZZ990011.Oahoa103"},
      {"OAHOA40", "E:\\vorn\\corebase\\tempZZ990011.Dat"},
  };
  for (const NameCase& c : second) {
    SCOPED_TRACE(c.entry);
    platform.clearEvents();
    call(c.entry, "00005", "0000", "00r");
    EXPECT_EQ(lastOpenName(), padded(c.expected, kNameWidth));
  }
}

TEST_F(NameRules, TimeStampedNameIsNewAtEveryOpenAndUsesTheTimeReadForIt) {
  // The clock moves on as it is read, so the digits cannot be fixed in advance. The expected name
  // is built from the time that was actually read ahead of the open.
  platform.setTimeAdvancing("09000000", 7);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    platform.clearEvents();
    call("OAHOA60", "00005", "0000", "000");
    const std::string time = timeReadBeforeLastOpen();
    EXPECT_EQ(lastOpenName(), padded("C:\\VORN\\Corebase\\Temp\\ABCD1234" + time + ".dat", kNameWidth));
    names.push_back(lastOpenName());
    close("OAHOA60");
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  EXPECT_NE(names[0], names[2]);
}

TEST_F(NameRules, TimeStampedNamesWithinOneHundredthAreEqual) {
  // The clock does not move: both opens work on one file.
  call("OAHOA60", "00005", "0000", "000");
  const std::string first = lastOpenName();
  close("OAHOA60");
  call("OAHOA60", "00005", "0000", "000");
  EXPECT_EQ(lastOpenName(), first);
}

TEST_F(NameRules, RememberedNameIsStoredOnceAndReusedAtLaterOpens) {
  // With a moving clock, a name built afresh at a later open would carry other digits. Equal names
  // therefore prove that the slot was reused.
  platform.setTimeAdvancing("07150000", 13);
  call("OAHOA105", "00005", "0000", "000");
  const std::string slot = contextText(common_area::kWorkFileSlotB, kSlotWidth);
  const std::string name = lastOpenName();
  EXPECT_EQ(slot.substr(0, kNameWidth), name);
  // The directory takes 22 characters, the time 8 and the entry name 8, so the text ends at 38 and
  // the remaining 80 - 38 = 42 bytes of the slot are blank.
  EXPECT_EQ(slot.substr(38), std::string(42, ' '));
  EXPECT_EQ(name.substr(0, 22), "C:\\vorn\\corebase\\temp\\");
  EXPECT_EQ(name.substr(30), padded("OAHOA105", 14));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    close("OAHOA105");
    platform.clearEvents();
    call("OAHOA105", "00005", "0000", "000");
    EXPECT_EQ(lastOpenName(), name);
    EXPECT_EQ(contextText(common_area::kWorkFileSlotB, kSlotWidth), slot);
  }
  // The other slot belongs to the other entry point and is left alone.
  EXPECT_EQ(contextText(common_area::kWorkFileSlotA, kSlotWidth), std::string(kSlotWidth, ' '));
}

TEST_F(NameRules, EachRememberingEntryPointKeepsItsOwnSlot) {
  call("OAHOA99", "00005", "0000", "00r");
  // The time changes between the two opens, so the slots differ in their digits as well as in the
  // entry name, and a name stored in the wrong slot is noticed.
  platform.setTime("18301299");
  call("OAHOA105", "00005", "0000", "00r");
  EXPECT_EQ(contextText(common_area::kWorkFileSlotA, kSlotWidth),
            padded("C:\\vorn\\corebase\\temp\\18301234OAHOA99", kSlotWidth));
  EXPECT_EQ(contextText(common_area::kWorkFileSlotB, kSlotWidth),
            padded("C:\\vorn\\corebase\\temp\\18301299OAHOA105", kSlotWidth));
}

TEST_F(NameRules, CallerPresetSlotIsUsedAsIsAndNeverOverwritten) {
  // 44 significant characters, then text the name does not take.
  const std::string preset =
      padded("X:\\SHARED\\RUNS\\PRESET-WORK-FILE-NAME-0001.BIN", kNameWidth) + padded("trailing notes", 36);
  ASSERT_EQ(preset.size(), kSlotWidth);
  setContext(common_area::kWorkFileSlotA, preset);
  call("OAHOA99", "00005", "0000", "000");
  close("OAHOA99");
  call("OAHOA99", "00005", "0000", "000");
  for (const Event& e : platform.managerCalls(kOpen)) EXPECT_EQ(text(e.keyBytes), preset.substr(0, kNameWidth));
  // The count also guards the loop above, which would pass without checking anything if there were
  // no opens.
  EXPECT_EQ(platform.managerCalls(kOpen).size(), 2u);
  EXPECT_EQ(contextText(common_area::kWorkFileSlotA, kSlotWidth), preset);
}

TEST_F(NameRules, SlotWithTextOnlyBeyondTheNameCountsAsFilled) {
  // Only all 80 bytes blank make room for a new name; the name is then blank.
  std::string preset(kSlotWidth, ' ');
  // Index 79 is the last byte of the slot, well past the 44 that make up the name.
  preset[79] = '*';
  setContext(common_area::kWorkFileSlotB, preset);
  call("OAHOA105", "00005", "0000", "00r");
  EXPECT_EQ(contextText(common_area::kWorkFileSlotB, kSlotWidth), preset);
  EXPECT_EQ(lastOpenName(), std::string(kNameWidth, ' '));
}

TEST_F(NameRules, BuildWorkFileNameLeavesTheCatalogNameForRuleA) {
  // The function is called directly here and gets only a raw pointer to the area, so the buffer
  // has the full size of the common area.
  std::string area(common_area::kCommonAreaSize, ' ');
  area[common_area::kTempDriveLetter] = 'C';
  std::memcpy(&area[common_area::kLogSourceFirst], "ABCD1234", 8);
  const std::string areaBefore = area;
  for (const EntryPointSettings& settings : kEntryTable) {
    // The table holds entries for other rules too; those would build a name and are passed over.
    if (settings.nameRule != NameRule::catalogName) continue;
    SCOPED_TRACE(settings.entryName);
    std::string name = padded(fileNameFor(settings), kNameWidth);
    const std::string before = name;
    engine::buildWorkFileName(settings, area.data(), "18301234", name.data());
    EXPECT_EQ(name, before);
  }
  // The whole area is compared, not just the two slots, so a stray write at any offset fails the
  // test.
  EXPECT_TRUE(area == areaBefore);
}

TEST_F(NameRules, BuildWorkFileNameStoresTheRememberedNameOnlyInABlankSlot) {
  std::string area(common_area::kCommonAreaSize, ' ');
  area[common_area::kTempDriveLetter] = 'C';
  const EntryPointSettings& settings = *findEntry("OAHOA99");
  // Starting from # characters shows that the full 44 bytes are written, trailing blanks included.
  // The identifier in the area is left blank because this rule does not use it.
  std::string name(kNameWidth, '#');
  engine::buildWorkFileName(settings, area.data(), "10203040", name.data());
  EXPECT_EQ(name, padded("C:\\vorn\\corebase\\temp\\10203040OAHOA99", kNameWidth));
  // The second call brings a new time, 23595999, but finds the slot filled by the first. The name
  // therefore keeps 10203040.
  engine::buildWorkFileName(settings, area.data(), "23595999", name.data());
  EXPECT_EQ(name, padded("C:\\vorn\\corebase\\temp\\10203040OAHOA99", kNameWidth));
  EXPECT_EQ(area.substr(common_area::kWorkFileSlotA, kSlotWidth),
            padded("C:\\vorn\\corebase\\temp\\10203040OAHOA99", kSlotWidth));
  EXPECT_EQ(area.substr(common_area::kWorkFileSlotB, kSlotWidth), std::string(kSlotWidth, ' '));
}

}  // namespace
}  // namespace oahoa::testing
