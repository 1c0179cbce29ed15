// The CommonArea field map: where each field the library reads or writes sits
// in the application's context record, checked at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "oahoa/oahoa.h"

namespace oahoa::common_area {

// Taken from the macro in oahoa.h, so this map and that header share one size. The second
// static_assert below compiles only while the macro equals the end of the last row: 250490 + 52 =
// 250542.
inline constexpr size_t kCommonAreaSize = OAHOA_COMMON_AREA_SIZE;

enum class Encoding : uint8_t { text, digits, uint16, byte };

// Offsets count bytes from 0 and end() is one past the field's last byte. A value may fill its
// whole width with no NUL after it, so readers must stop at the width.
struct Field {
  std::string_view name;
  size_t offset;
  size_t width;
  Encoding encoding;
  bool writtenByEngine;
  constexpr size_t end() const { return offset + width; }
};

// Ordered by offset.
inline constexpr std::array<Field, 21> kFields{{
    {"requestOperation", 5, 6, Encoding::digits, true},
    {"logSourceCode", 24, 4, Encoding::text, false},
    {"runMode", 122, 1, Encoding::text, false},
    {"logSourceFirst", 165, 8, Encoding::text, false},
    {"logSourceSecond", 181, 8, Encoding::text, false},
    {"logSourceText", 378, 100, Encoding::text, false},
    {"tempDriveLetter", 1338, 1, Encoding::text, false},
    {"missingDefinitionText", 1898, 35, Encoding::text, false},
    {"managerWordArg", 2059, 2, Encoding::uint16, false},
    {"managerTextArg", 2061, 15, Encoding::text, false},
    {"textCaseMode", 2774, 1, Encoding::text, false},
    {"caseLength", 2797, 2, Encoding::uint16, true},
    {"caseResult", 2799, 1, Encoding::byte, true},
    {"fatalReportFlag", 2881, 1, Encoding::text, true},
    {"assignedFileName", 99736, 44, Encoding::text, false},
    {"workFileSlotA", 102768, 80, Encoding::text, true},
    {"workFileSlotB", 103752, 80, Encoding::text, true},
    {"ownerName", 249391, 9, Encoding::text, false},
    {"logSourceKey", 250459, 18, Encoding::text, false},
    {"savedParameters", 250478, 12, Encoding::text, true},
    {"serviceNote", 250490, 52, Encoding::text, true},
}};

// A linear search by exact, case-sensitive name. In a constexpr initializer, reaching the throw is
// not a constant expression, so a misspelled name stops the build instead of yielding a wrong
// offset.
constexpr const Field& field(std::string_view name) {
  for (const auto& f : kFields)
    if (f.name == name) return f;
  throw "unknown CommonArea field";  // only reachable at compile time
}

constexpr bool fieldsAreOrderedAndDisjoint() {
  // Comparing neighbours is enough, because an end is never below its own offset. Gaps are allowed
  // (requestOperation ends at 11, the next field starts at 24), and so are touching fields:
  // managerWordArg ends at 2061, where managerTextArg starts.
  for (size_t i = 1; i < kFields.size(); ++i)
    if (kFields[i - 1].end() > kFields[i].offset) return false;
  return true;
}
static_assert(fieldsAreOrderedAndDisjoint(), "CommonArea fields overlap or are out of order");
static_assert(kFields.back().end() == kCommonAreaSize, "the last field must end the record");

// Offsets used by the engine, named once.
inline constexpr size_t kRequestOperation = field("requestOperation").offset;
inline constexpr size_t kLogSourceCode = field("logSourceCode").offset;
inline constexpr size_t kRunMode = field("runMode").offset;
inline constexpr size_t kLogSourceFirst = field("logSourceFirst").offset;
inline constexpr size_t kLogSourceSecond = field("logSourceSecond").offset;
inline constexpr size_t kLogSourceText = field("logSourceText").offset;
inline constexpr size_t kTempDriveLetter = field("tempDriveLetter").offset;
inline constexpr size_t kMissingDefinitionText = field("missingDefinitionText").offset;
inline constexpr size_t kManagerWordArg = field("managerWordArg").offset;
inline constexpr size_t kManagerTextArg = field("managerTextArg").offset;
inline constexpr size_t kTextCaseMode = field("textCaseMode").offset;
inline constexpr size_t kCaseLength = field("caseLength").offset;
inline constexpr size_t kCaseResult = field("caseResult").offset;
inline constexpr size_t kFatalReportFlag = field("fatalReportFlag").offset;
inline constexpr size_t kAssignedFileName = field("assignedFileName").offset;
inline constexpr size_t kWorkFileSlotA = field("workFileSlotA").offset;
inline constexpr size_t kWorkFileSlotB = field("workFileSlotB").offset;
inline constexpr size_t kOwnerName = field("ownerName").offset;
inline constexpr size_t kLogSourceKey = field("logSourceKey").offset;
inline constexpr size_t kSavedParameters = field("savedParameters").offset;
inline constexpr size_t kServiceNote = field("serviceNote").offset;

// The width of both slot rows in kFields, written out again here, so a change to either place must
// be made in both.
inline constexpr size_t kWorkFileSlotWidth = 80;
inline constexpr size_t kServiceNoteWidth = 52;

// Who called, from the log-source fields, as errors.log lines end:
// ` | caller code="..." first="..." second="..." key="..." text="..."`, each
// field without its trailing spaces or NULs, a quote or a byte outside
// printable ASCII shown as '?'. Writes at most size - 1 characters and a NUL
// (kCallerTextSize always suffices); returns the characters written.
inline constexpr size_t kCallerTextSize = 256;
// The longest result is 189 characters: 9 for the opening, then label, width and 4 marks for each
// field (12 + 17 + 18 + 25 + 108). `area` must be readable through the end of logSourceKey, byte
// 250477.
inline size_t formatCaller(const char* area, char* out, size_t size) {
  struct Source {
    const char* label;
    Field field;
  };
  // The order here is the order in the output line.
  static constexpr Source kSources[] = {{"code", field("logSourceCode")},
                                        {"first", field("logSourceFirst")},
                                        {"second", field("logSourceSecond")},
                                        {"key", field("logSourceKey")},
                                        {"text", field("logSourceText")}};
  // With no room even for the NUL, the final write to out[n] would fall outside the buffer.
  if (size == 0) return 0;
  size_t n = 0;
  // Keeps one byte free for the NUL and drops what does not fit without counting it. With size 4,
  // three characters are stored and 3 is returned, not the length the full text would need.
  auto put = [&](char c) {
    if (n + 1 < size) out[n++] = c;
  };
  auto puts = [&](const char* text) {
    while (*text != '\0') put(*text++);
  };
  puts(" | caller");
  for (const Source& s : kSources) {
    put(' ');
    puts(s.label);
    puts("=\"");
    const char* value = area + s.field.offset;
    // Trimmed from the back only, so leading and inner spaces stay; a blank field prints as "".
    size_t end = s.field.width;
    while (end > 0 && (value[end - 1] == ' ' || value[end - 1] == '\0')) --end;
    for (size_t i = 0; i < end; ++i) {
      const auto b = static_cast<unsigned char>(value[i]);
      // Replacing quotes and line breaks keeps each value inside its quotes and the entry on one
      // line. An inner NUL also becomes '?', and a multi-byte character gives one '?' per byte.
      put(b >= 0x20 && b < 0x7F && b != '"' ? static_cast<char>(b) : '?');
    }
    put('"');
  }
  out[n] = '\0';
  return n;
}

}  // namespace oahoa::common_area
