// The catalog's record, one FileDefinition of 174 bytes per lookup name keyed
// by its first 8 bytes: its field map, the codec built from that map, and the
// key layout a definition may carry at the head of its attributes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The key layout of a definition's file, for the creation service. It is kept
// at the head of the attributes field as "KEYS(1:21 30:18:d)": keys apart by
// one space, the segments of one key joined by commas, each segment
// POSITION:LENGTH[:FLAGS] with POSITION counting from 1 and FLAGS letters of
// d (duplicates allowed), m (modifiable), r (descending). Key 0 comes first.
// Whatever follows the closing parenthesis (and one space) is the attributes'
// own text. Attributes that do not start with a well-formed layout carry no
// keys: a catalog written before keys existed reads exactly as it did.
enum KeyFlag : uint16_t { kDuplicates = 1, kModifiable = 2, kDescending = 64 };
struct KeySegment {
  uint16_t position = 0, length = 0, flags = 0;
  bool operator==(const KeySegment&) const = default;
};
using KeyLayout = std::vector<std::vector<KeySegment>>;

inline constexpr std::string_view kKeysOpen = "KEYS(";
inline constexpr char kKeysClose = ')';
inline constexpr std::string_view kFlagLetters = "dmr";
inline constexpr uint16_t kFlagOfLetter[] = {kDuplicates, kModifiable, kDescending};

inline std::string keyText(const std::vector<KeySegment>& key) {
  std::string text;
  for (const KeySegment& s : key) {
    if (!text.empty()) text += ',';
    text += std::to_string(s.position) + ":" + std::to_string(s.length);
    std::string letters;
    for (size_t i = 0; i < kFlagLetters.size(); ++i)
      if (s.flags & kFlagOfLetter[i]) letters += kFlagLetters[i];
    if (!letters.empty()) text += ":" + letters;
  }
  return text;
}

// "1:21 30:18:d": the keys in order, apart by one space.
inline std::string layoutText(const KeyLayout& keys) {
  std::string text;
  for (const auto& key : keys) text += (text.empty() ? "" : " ") + keyText(key);
  return text;
}

namespace detail {
inline bool number(std::string_view digits, unsigned low, unsigned high, uint16_t* out) {
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < low || value > high) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}
}  // namespace detail

// One key, "POS:LEN[:FLAGS][,POS:LEN[:FLAGS]...]"; false when it is not one.
inline bool parseKey(std::string_view text, std::vector<KeySegment>* key) {
  key->clear();
  while (true) {
    const size_t comma = text.find(',');
    std::string_view part = text.substr(0, comma);
    KeySegment s;
    const size_t colon = part.find(':');
    if (colon == std::string_view::npos || !detail::number(part.substr(0, colon), 1, 65535, &s.position)) return false;
    part.remove_prefix(colon + 1);
    const size_t flags = part.find(':');
    if (!detail::number(part.substr(0, flags), 1, 255, &s.length)) return false;
    if (flags != std::string_view::npos) {
      const std::string_view letters = part.substr(flags + 1);
      if (letters.empty()) return false;
      for (const char c : letters) {
        const size_t i = kFlagLetters.find(c);
        if (i == std::string_view::npos) return false;
        s.flags |= kFlagOfLetter[i];
      }
    }
    key->push_back(s);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// Keys apart by spaces (one or more); false when one of them is not a key.
inline bool parseLayout(std::string_view text, KeyLayout* keys) {
  keys->clear();
  while (!text.empty()) {
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const size_t end = std::min(text.find(' '), text.size());
    std::vector<KeySegment> key;
    if (!parseKey(text.substr(0, end), &key)) return false;
    keys->push_back(std::move(key));
    text.remove_prefix(end);
  }
  return true;
}

// The attributes field as its key layout and its own text.
struct Attributes {
  KeyLayout keys;
  std::string text;
};

inline Attributes splitAttributes(std::string_view field) {
  Attributes a;
  const size_t close = field.find(kKeysClose);
  if (field.substr(0, kKeysOpen.size()) == kKeysOpen && close != std::string_view::npos &&
      parseLayout(field.substr(kKeysOpen.size(), close - kKeysOpen.size()), &a.keys) && !a.keys.empty()) {
    std::string_view rest = field.substr(close + 1);
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    a.text = std::string(rest);
    return a;
  }
  a.keys.clear();
  a.text = std::string(field);
  return a;
}

// The attributes field for a layout and a text; may be wider than the field,
// which the caller checks against kOtherAttributes.width.
inline std::string joinAttributes(const KeyLayout& keys, std::string_view text) {
  if (keys.empty()) return std::string(text);
  std::string field = std::string(kKeysOpen) + layoutText(keys) + kKeysClose;
  if (!text.empty()) field += " " + std::string(text);
  return field;
}

}  // namespace oahoa::catalog_record
