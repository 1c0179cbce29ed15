// EntryPointSettings: the constant settings of one entry point, the type of each
// row of entry_points.def; and the table of all of them, for code that links the core.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace oahoa {

// Where a key number's key buffer comes from: parameter 3 is the record,
// 4 and up are the key-buffer parameters between record and status.
struct KeyBufferRoute {
  char keyNumber[5];  // four digits, compared as text
  uint8_t parameter;
  uint16_t width;
};

enum class OtherKeys : uint8_t { useRecord, closed };

inline constexpr size_t kMaxKeyRoutes = 6;

struct KeyBufferMap {
  KeyBufferRoute routes[kMaxKeyRoutes]{};
  OtherKeys otherKeys = OtherKeys::useRecord;
  constexpr size_t size() const {
    size_t n = 0;
    while (n < kMaxKeyRoutes && routes[n].parameter != 0) ++n;
    return n;
  }
};

struct FieldSpan {
  uint16_t offset;
  uint16_t width;
};

inline constexpr size_t kMaxCleanFields = 24;

// Fields cleaned by QUITA, in call order; the list ends at the first zero width.
struct CleanFields {
  FieldSpan fields[kMaxCleanFields]{};
  constexpr size_t size() const {
    size_t n = 0;
    while (n < kMaxCleanFields && fields[n].width != 0) ++n;
    return n;
  }
};

// The blank-coded group rule: groups of a 2-byte code and two text fields.
struct BlankCodeGroupRule {
  uint16_t firstGroup = 22;
  uint16_t groupStride = 53;
  uint16_t groupCount = 8;
  FieldSpan code{0, 2};
  FieldSpan firstText{2, 10};
  FieldSpan secondText{12, 40};
};
inline constexpr BlankCodeGroupRule kBlankCodeGroups{};

// The clean-field list of the grouped record: code and both texts of each group.
constexpr CleanFields groupCleanFields(const BlankCodeGroupRule& rule) {
  CleanFields list{};
  size_t n = 0;
  for (uint16_t g = 0; g < rule.groupCount; ++g) {
    const auto start = static_cast<uint16_t>(rule.firstGroup + g * rule.groupStride);
    for (const FieldSpan& f : {rule.code, rule.firstText, rule.secondText})
      list.fields[n++] = {static_cast<uint16_t>(start + f.offset), f.width};
  }
  return list;
}
inline constexpr CleanFields kBlankCodeGroupFields = groupCleanFields(kBlankCodeGroups);

// The case-fold fields of the entry points with caseFold: parameter 3 is the
// record, a higher number a key-buffer parameter; some apply to key 4 only.
struct CaseFoldField {
  uint8_t parameter;
  FieldSpan span;
  bool onlyForKeyFour;
};
inline constexpr CaseFoldField kCaseFoldFields[] = {
    {3, {21, 40}, false}, {6, {4, 40}, true}, {3, {61, 40}, false}, {3, {184, 40}, false}, {3, {305, 25}, false},
};

// How the engine names an entry point's data file before the OPEN.
enum class NameRule : uint8_t {
  catalogName,          // A: the catalog's name as it is
  userRelative,         // B: a relative name of the user's identifier
  callerAssigned,       // C: the name the caller put in the CommonArea
  userTemp,             // D: per user in the temporary directory, the log id as extension
  timeStampedPerOpen,   // E: per user in the temporary directory, a new time-stamped name per open
  userTempNoSeparator,  // F: per user, the directory prefix without its trailing separator
  timeStampedInSlot,    // G: time-stamped once, remembered in a CommonArea work-file slot
};

// The CommonArea work-file slot a time-stamped-once name is kept in.
enum class WorkFileSlot : uint8_t {
  none,
  first,   // A
  second,  // B
};

enum class Creation : uint8_t {
  checkOnModeZero,         // mode zero: existence check, create when missing
  onModeMinusOne,          // mode "00q": create without asking
  onModeZero,              // mode zero: create without asking; 12: create, open again
  always,                  // create at every open
  whenNotFound,            // 12: create, open again
  checkUnlessModePlusTwo,  // any mode but "002": existence check
  checkAlways,             // existence check at every open
  checkOnModeZeroDirect,   // mode zero and no "Incentivos" note: check; 12: check; direct creation
};

enum class Preload : uint8_t { none, fullList, modulePair };

struct EntryPointSettings {
  const char* entryName = "";
  uint8_t parameterCount = 6;
  const char* logId = "";
  const char* lookupName = "";
  uint16_t recordLength = 0;
  uint16_t keyFieldLength = 0;
  KeyBufferMap keyBuffers{};
  CleanFields cleanFields{};
  uint16_t cleanLengthOnce = 0;  // non-zero: QUITA's length is set once, to this
  bool writeTimeStamp = false;
  NameRule nameRule = NameRule::catalogName;
  WorkFileSlot workFileSlot = WorkFileSlot::none;
  bool removeOnClose = false;
  const char* removeName = "REMOVE";
  Creation creation = Creation::checkOnModeZero;
  const char* existName = "EXIST";
  uint16_t directCreationKeyLength = 0;
  bool openDataBufferIsRecord = false;
  bool closeDataBufferIsRecord = false;
  Preload preload = Preload::none;
  bool caseFold = false;
  bool blankCodeGroups = false;
  bool forceNormalOpen = false;
  bool reportOpenStatus = false;
  bool clearStatusAtClose = false;

  constexpr bool hasWriteSidePreparation() const { return cleanFields.size() != 0 || blankCodeGroups; }
  // Positions of the last three parameters, 0-based in the call's argument list.
  constexpr size_t statusIndex() const { return parameterCount - 3u; }
  constexpr size_t keyNumberIndex() const { return parameterCount - 2u; }
  constexpr size_t openModeIndex() const { return parameterCount - 1u; }
};

// The number of rows of entry_points.def.
inline constexpr size_t kEntryCount =
#define OAHOA_ENTRY(name, parameter_count, ...) 1 +
#include "oahoa/entry_points.def"
#undef OAHOA_ENTRY
    0;

// The table, one row per entry point in the order of entry_points.def. It is
// part of the core library (oahoa_core) and not exported by the shared
// library: a program using liboahoa.so asks oahoa_describe_entry() instead.
extern const std::array<EntryPointSettings, kEntryCount> kEntryTable;

// The entry point of that exported name, compared without regard to letter case.
const EntryPointSettings* findEntry(std::string_view name, size_t* index = nullptr);

}  // namespace oahoa
