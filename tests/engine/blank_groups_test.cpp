// The coded groups of OAHOA27: before every attempt of an insert or update,
// a group whose code is two spaces has both its text fields emptied, before
// the text cleaning runs.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "oahoa/common_area.h"
#include "entry_fixture.h"

namespace oahoa::testing {
namespace {

constexpr size_t kWidth = 466, kFirstGroup = 22, kStride = 53, kGroups = 8;
constexpr size_t kCode = 0, kFirstText = 2, kFirstWidth = 10, kSecondText = 12, kSecondWidth = 40;

size_t groupAt(size_t g) { return kFirstGroup + g * kStride; }

// Every byte filled, every group coded "C<g>", so that nothing is blank by accident.
std::string filledRecord() {
  std::string s(kWidth, ' ');
  for (size_t i = 0; i < kWidth; ++i) s[i] = static_cast<char>('a' + i % 26);
  for (size_t g = 0; g < kGroups; ++g) {
    s[groupAt(g)] = 'C';
    s[groupAt(g) + 1] = static_cast<char>('0' + g);
  }
  return s;
}

void setCode(std::string& record, size_t group, std::string_view code) { record.replace(groupAt(group), 2, code); }

std::string cleared(std::string record, size_t group) {
  record.replace(groupAt(group) + kFirstText, kFirstWidth, kFirstWidth, ' ');
  record.replace(groupAt(group) + kSecondText, kSecondWidth, kSecondWidth, ' ');
  return record;
}

class BlankGroups : public EntryPointTest {
 protected:
  void SetUp() override {
    EntryPointTest::SetUp();
    for (uint16_t op : {2, 3}) platform.setDataCaptureLimit(op, kWidth);
  }
  Caller& c() { return caller("OAHOA27"); }
  std::string stored(uint16_t op, size_t attempt = 0) {
    const auto writes = platform.managerCalls(op);
    if (writes.size() <= attempt) return "<no write>";
    return std::string(writes[attempt].dataBytes.begin(), writes[attempt].dataBytes.end());
  }
};

class BlankGroupWrites : public BlankGroups, public ::testing::WithParamInterface<const char*> {};

TEST_P(BlankGroupWrites, OnlyACodeOfTwoSpacesEmptiesItsGroup) {
  const uint16_t op = static_cast<uint16_t>(std::stoi(GetParam()));
  std::string record = filledRecord();
  setCode(record, 0, " A");
  setCode(record, 1, "A ");
  setCode(record, 2, "  ");  // the group at offset 128
  setCode(record, 3, std::string("\0\0", 2));
  setCode(record, 5, "  ");
  record.replace(groupAt(5) + kFirstText, 50, 50, ' ');  // blank code, blank texts
  setCode(record, 7, "  ");
  c().setRecord(record);
  callWith(c(), GetParam());

  const std::string expected = cleared(cleared(record, 2), 7);
  EXPECT_EQ(expected.substr(130, 50), std::string(50, ' '));
  EXPECT_EQ(expected[180], record[180]) << "the byte after the second text belongs to no field";
  EXPECT_EQ(stored(op), expected);
  EXPECT_EQ(c().buffers.record.str(), expected);
}

INSTANTIATE_TEST_SUITE_P(InsertAndUpdate, BlankGroupWrites, ::testing::Values("00002", "00003"));

TEST_F(BlankGroups, OtherOperationsClearNothing) {
  std::string record = filledRecord();
  for (size_t g = 0; g < kGroups; ++g) setCode(record, g, "  ");
  for (const char* op : {"00005", "00004", "00006", "00102", "00103", "00001"}) {
    SCOPED_TRACE(op);
    c().setRecord(record);
    callWith(c(), op);
    EXPECT_EQ(c().buffers.record.str(), record);
  }
}

// The texts of a blank-coded group reach the cleaning service already empty.
TEST_F(BlankGroups, ClearingComesBeforeTheCleaning) {
  std::string record = filledRecord();
  setCode(record, 4, "  ");
  c().setRecord(record);
  callWith(c(), "00002");
  const auto quita = platform.programCalls("QUITA");
  ASSERT_EQ(quita.size(), 3 * kGroups);
  for (size_t g = 0; g < kGroups; ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    const std::string first(quita[3 * g + 1].args[1].begin(), quita[3 * g + 1].args[1].begin() + kFirstWidth);
    const std::string second(quita[3 * g + 2].args[1].begin(), quita[3 * g + 2].args[1].begin() + kSecondWidth);
    EXPECT_EQ(first, g == 4 ? std::string(kFirstWidth, ' ') : record.substr(groupAt(g) + kFirstText, kFirstWidth));
    EXPECT_EQ(second, g == 4 ? std::string(kSecondWidth, ' ') : record.substr(groupAt(g) + kSecondText, kSecondWidth));
  }
}

// Every attempt looks at the record as it then stands: a code that the
// cleaning blanked during a locked attempt empties its group on the next.
TEST_F(BlankGroups, EveryAttemptClearsAgainAfterALock) {
  platform.setProgram("QUITA", [](int, void** argv) {
    char* text = static_cast<char*>(argv[1]);
    if (*static_cast<int32_t*>(argv[2]) == 2 && std::memcmp(text, "--", 2) == 0) std::memcpy(text, "  ", 2);
    return 0;
  });
  for (const char* op : {"00003", "00002"}) {
    SCOPED_TRACE(op);
    const uint16_t code = static_cast<uint16_t>(std::stoi(op));
    std::string record = filledRecord();
    setCode(record, 6, "--");
    c().setRecord(record);
    platform.clearEvents();
    platform.pushStatuses(code, {84, 0});
    callWith(c(), op);

    std::string firstAttempt = record;
    setCode(firstAttempt, 6, "  ");
    EXPECT_EQ(stored(code, 0), firstAttempt) << "the code was not blank when the attempt began";
    EXPECT_EQ(stored(code, 1), cleared(firstAttempt, 6));
    EXPECT_EQ(c().buffers.record.str(), cleared(firstAttempt, 6));
    EXPECT_EQ(c().status(), "0000000");
  }
}

// Other entry points with cleaning have no coded groups.
TEST_F(BlankGroups, OtherEntryPointsKeepBlankCodedText) {
  for (const char* entry : {"OAHOA35", "OAHOA02", "OAHOA08"}) {
    SCOPED_TRACE(entry);
    Caller& other = caller(entry);
    std::string record(other.settings.recordLength, 'x');
    for (size_t g = 0; g < kGroups && groupAt(g) + 2 <= record.size(); ++g) setCode(record, g, "  ");
    other.setRecord(record);
    setContext(common_area::kTextCaseMode, "T");  // no case folding on OAHOA02
    callWith(other, "00002");
    EXPECT_EQ(other.buffers.record.str(), record);
  }
}

}  // namespace
}  // namespace oahoa::testing
