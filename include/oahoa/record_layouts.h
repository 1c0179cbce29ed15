// Field maps of the fixed records the library exchanges with its services and
// writes to files: the catalog's FileDefinition and the UsageLogRecord.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "oahoa/common_area.h"

namespace oahoa::records {

using common_area::Encoding;
using common_area::Field;

// Walks the fields in array order and requires each to start exactly where the one before ended,
// the first at 0. A gap, an overlap or an entry out of order gives false. In kFileDefinition,
// programName covers 0 to 7, so fileName has to start at 8.
template <size_t N>
constexpr bool contiguous(const std::array<Field, N>& fields, size_t size) {
  size_t at = 0;
  for (const Field& f : fields) {
    if (f.offset != at) return false;
    at = f.end();
  }
  // Catches a table that ends short of the record or runs past it; an empty table passes only for
  // size 0.
  return at == size;
}

// Searches by exact name and returns the first match, so a name entered twice would yield the
// earlier offset; contiguous() compares offsets only and would not notice.
template <size_t N>
constexpr size_t offsetOf(const std::array<Field, N>& fields, std::string_view name) {
  for (const Field& f : fields)
    if (f.name == name) return f.offset;
  // The constants below are constexpr, so a misspelled or renamed field reaches this throw during
  // constant evaluation and stops the build.
  throw "unknown field";  // only reachable at compile time
}

inline constexpr size_t kFileDefinitionSize = 174;
inline constexpr std::array<Field, 6> kFileDefinition{{
    {"programName", 0, 8, Encoding::text, false},
    {"fileName", 8, 44, Encoding::text, false},
    {"alternateFileName", 52, 44, Encoding::text, false},
    {"otherAttributes", 96, 70, Encoding::text, false},
    {"recordLength", 166, 4, Encoding::digits, false},
    {"pageSize", 170, 4, Encoding::digits, false},
}};
// Ties the table to the size constant: the last field starts at 170 and is 4 wide, which gives
// 174. Widening a field means moving every later offset and the size with it, or this fails.
static_assert(contiguous(kFileDefinition, kFileDefinitionSize));

inline constexpr size_t kUsageLogRecordSize = 325;
inline constexpr std::array<Field, 17> kUsageLogRecord{{
    {"sourceKey", 0, 18, Encoding::text, true},
    {"sourceFirst", 18, 8, Encoding::text, true},
    {"startDate", 26, 8, Encoding::digits, true},
    {"startTime", 34, 8, Encoding::digits, true},
    {"endDate", 42, 8, Encoding::digits, true},
    {"endTime", 50, 8, Encoding::digits, true},
    {"sourceText", 58, 200, Encoding::text, true},
    {"sourceCode", 258, 4, Encoding::text, true},
    {"programId", 262, 20, Encoding::text, true},
    {"sourceSecond", 282, 8, Encoding::text, true},
    {"extraCode", 290, 2, Encoding::digits, true},
    {"extraNumber", 292, 7, Encoding::digits, true},
    {"extraText", 299, 4, Encoding::text, true},
    {"insertCount", 303, 7, Encoding::digits, true},
    {"updateCount", 310, 7, Encoding::digits, true},
    {"deleteCount", 317, 7, Encoding::digits, true},
    {"logRunMode", 324, 1, Encoding::text, true},
}};
// Widening sourceText from 200 to 210, for example, would move sourceCode from 258 to 268, shift
// the nine fields after it by 10 as well, and make the record 335 bytes.
static_assert(contiguous(kUsageLogRecord, kUsageLogRecordSize));

namespace definition {
// Byte offsets from the start of the record, taken from the table so that they follow a layout
// change; widths still have to be read from the table.
inline constexpr size_t kProgramName = offsetOf(kFileDefinition, "programName");
inline constexpr size_t kFileName = offsetOf(kFileDefinition, "fileName");
inline constexpr size_t kAlternateFileName = offsetOf(kFileDefinition, "alternateFileName");
inline constexpr size_t kRecordLength = offsetOf(kFileDefinition, "recordLength");
inline constexpr size_t kPageSize = offsetOf(kFileDefinition, "pageSize");
}  // namespace definition

namespace usage {
inline constexpr size_t kSourceKey = offsetOf(kUsageLogRecord, "sourceKey");
inline constexpr size_t kSourceFirst = offsetOf(kUsageLogRecord, "sourceFirst");
inline constexpr size_t kStartDate = offsetOf(kUsageLogRecord, "startDate");
inline constexpr size_t kStartTime = offsetOf(kUsageLogRecord, "startTime");
inline constexpr size_t kEndDate = offsetOf(kUsageLogRecord, "endDate");
inline constexpr size_t kEndTime = offsetOf(kUsageLogRecord, "endTime");
inline constexpr size_t kSourceText = offsetOf(kUsageLogRecord, "sourceText");
inline constexpr size_t kSourceCode = offsetOf(kUsageLogRecord, "sourceCode");
inline constexpr size_t kProgramId = offsetOf(kUsageLogRecord, "programId");
inline constexpr size_t kSourceSecond = offsetOf(kUsageLogRecord, "sourceSecond");
inline constexpr size_t kExtraCode = offsetOf(kUsageLogRecord, "extraCode");
inline constexpr size_t kExtraNumber = offsetOf(kUsageLogRecord, "extraNumber");
inline constexpr size_t kExtraText = offsetOf(kUsageLogRecord, "extraText");
inline constexpr size_t kInsertCount = offsetOf(kUsageLogRecord, "insertCount");
inline constexpr size_t kUpdateCount = offsetOf(kUsageLogRecord, "updateCount");
inline constexpr size_t kDeleteCount = offsetOf(kUsageLogRecord, "deleteCount");
// The constant's name differs from the field's: the lookup string must match the table entry,
// logRunMode, which is the record's last byte at 324.
inline constexpr size_t kRunMode = offsetOf(kUsageLogRecord, "logRunMode");
}  // namespace usage

}  // namespace oahoa::records
