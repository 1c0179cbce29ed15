// The CommonArea field map: the offsets the application relies on, and that
// the map covers exactly the record.
#include <gtest/gtest.h>

#include "oahoa/common_area.h"

namespace oahoa::common_area {
namespace {

// Holds a second copy of the field offsets and widths, written out as numbers, and looks up each
// field by name to compare. A changed offset in the map therefore fails here until both places
// agree.
TEST(CommonAreaMap, FieldsSitWhereTheApplicationExpectsThem) {
  struct Case { const char* name; size_t offset; size_t width; } cases[] = {
      {"requestOperation", 0x5, 6},         {"logSourceCode", 0x18, 4},      {"runMode", 0x7a, 1},
      {"logSourceFirst", 0xa5, 8},          {"logSourceSecond", 0xb5, 8},    {"logSourceText", 0x17a, 100},
      {"tempDriveLetter", 0x53a, 1},        {"missingDefinitionText", 0x76a, 35},
      {"managerWordArg", 0x80b, 2},         {"managerTextArg", 0x80d, 15},   {"textCaseMode", 0xad6, 1},
      {"caseLength", 0xaed, 2},             {"caseResult", 0xaef, 1},        {"fatalReportFlag", 0xb41, 1},
      {"assignedFileName", 0x18598, 44},    {"workFileSlotA", 0x19170, 80},  {"workFileSlotB", 0x19548, 80},
      {"ownerName", 0x3ce2f, 9},            {"logSourceKey", 0x3d25b, 18},   {"savedParameters", 0x3d26e, 12},
      {"serviceNote", 0x3d27a, 52},
  };
  // With equal counts, a field added to the map without a case here is noticed too.
  ASSERT_EQ(std::size(cases), kFields.size());
  for (const auto& c : cases) {
    const Field& f = field(c.name);
    EXPECT_EQ(f.offset, c.offset) << c.name;
    EXPECT_EQ(f.width, c.width) << c.name;
  }
  // The last field ends the record: 0x3d27a plus 52 (0x34) is 0x3d2ae.
  EXPECT_EQ(kCommonAreaSize, 0x3d2aeu);
}

}  // namespace
}  // namespace oahoa::common_area
