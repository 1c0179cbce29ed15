// The catalog's record, one FileDefinition of 174 bytes per lookup name keyed
// by its first 8 bytes: its field map and the codec built from that map.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace oahoa::catalog_record {

// The catalog file under the data root.
inline constexpr const char* kCatalogFile = "CATALOG.DAT";

enum class Kind { text, digits };
struct Field {
  std::string_view name;
  size_t offset;
  size_t width;
  Kind kind;
};

inline constexpr size_t kSize = 174;
inline constexpr std::array<Field, 6> kFields{{
    {"programName", 0, 8, Kind::text},
    {"fileName", 8, 44, Kind::text},
    {"alternateFileName", 52, 44, Kind::text},
    {"otherAttributes", 96, 70, Kind::text},
    {"recordLength", 166, 4, Kind::digits},
    {"pageSize", 170, 4, Kind::digits},
}};
inline constexpr const Field& kProgramName = kFields[0];
inline constexpr const Field& kFileName = kFields[1];
inline constexpr const Field& kAlternateFileName = kFields[2];
inline constexpr const Field& kOtherAttributes = kFields[3];
inline constexpr const Field& kRecordLength = kFields[4];
inline constexpr const Field& kPageSize = kFields[5];

// The key of the catalog: the program name, from the record's first byte.
inline constexpr size_t kKeyPosition = kProgramName.offset + 1;
inline constexpr size_t kKeyLength = kProgramName.width;

constexpr bool fieldsFillTheRecord() {
  size_t at = 0;
  for (const Field& f : kFields) {
    if (f.offset != at) return false;
    at += f.width;
  }
  return at == kSize;
}
static_assert(fieldsFillTheRecord(), "the fields follow one another and fill the record");

// One definition with its fields as values: text without its fill, numbers.
struct FileDefinition {
  std::string programName, fileName, alternateFileName, otherAttributes;
  unsigned recordLength = 0, pageSize = 0;
};

namespace detail {
// The text members in the order of the text fields of kFields, the numbers in
// the order of its digit fields: the codec walks the map with these.
inline constexpr std::array<std::string FileDefinition::*, 4> kTexts{
    &FileDefinition::programName, &FileDefinition::fileName, &FileDefinition::alternateFileName,
    &FileDefinition::otherAttributes};
inline constexpr std::array<unsigned FileDefinition::*, 2> kNumbers{&FileDefinition::recordLength,
                                                                   &FileDefinition::pageSize};
}  // namespace detail

// The record of a definition: text left-justified and filled with spaces (cut
// at the field's width), numbers as zero-filled digits (the low digits of a
// number too wide for its field).
inline std::string encode(const FileDefinition& d) {
  std::string record(kSize, ' ');
  size_t text = 0, number = 0;
  for (const Field& f : kFields) {
    if (f.kind == Kind::text) {
      const std::string& value = d.*detail::kTexts[text++];
      record.replace(f.offset, std::min(value.size(), f.width), value, 0, f.width);
    } else {
      unsigned value = d.*detail::kNumbers[number++];
      for (size_t i = f.width; i-- > 0; value /= 10) record[f.offset + i] = static_cast<char>('0' + value % 10);
    }
  }
  return record;
}

// The definition in a record: text without trailing spaces and NULs, each
// digit read from the low four bits of its byte (as display digits are). A
// short record reads as if filled with spaces.
inline FileDefinition decode(std::string_view record) {
  FileDefinition d;
  size_t text = 0, number = 0;
  for (const Field& f : kFields) {
    std::string_view bytes = f.offset < record.size() ? record.substr(f.offset, f.width) : std::string_view();
    if (f.kind == Kind::text) {
      while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.remove_suffix(1);
      d.*detail::kTexts[text++] = std::string(bytes);
    } else {
      unsigned value = 0;
      for (size_t i = 0; i < f.width; ++i) {
        const char c = i < bytes.size() ? bytes[i] : ' ';
        value = value * 10 + static_cast<unsigned>((c & 0x0f) % 10);
      }
      d.*detail::kNumbers[number++] = value;
    }
  }
  return d;
}

}  // namespace oahoa::catalog_record
