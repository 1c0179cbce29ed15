// The machine-readable forms of the command's output: JSON text values and
// CSV fields, and the reading of one CSV line for `catalog import`.
#include "json_csv.h"

namespace oahoa::cli {

// Turns raw bytes into JSON text and CSV fields, and splits a CSV line back into fields. Bytes
// pass through jsonText before jsonLine prints them, because the library's dump throws on strings
// that are not valid UTF-8. csvField and parseCsvLine agree on doubled quotes, so a field without
// line breaks survives the round trip.
Json jsonText(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      utf8 += ch;
    } else {
      // The top two bits go into the lead byte and the low six into the next: 0xe9 becomes 0xc3
      // 0xa9.
      utf8 += static_cast<char>(0xc0 | (b >> 6));
      utf8 += static_cast<char>(0x80 | (b & 0x3f));
    }
  }
  return Json(std::move(utf8));
}

std::string jsonLine(const Json& value) { return value.dump(-1, ' ', true); }

std::string jsonList(const std::vector<Json>& elements) {
  std::string out = "[";
  for (size_t i = 0; i < elements.size(); ++i) out += (i ? ",\n " : "") + jsonLine(elements[i]);
  return out + "]";
}

std::string csvField(std::string_view text) {
  // A leading blank also forces quotes, though parseCsvLine would keep it either way.
  if (text.find_first_of(",\"\r\n") == std::string_view::npos && (text.empty() || text.front() != ' '))
    return std::string(text);
  std::string out = "\"";
  for (const char ch : text) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

std::optional<std::vector<std::string>> parseCsvLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string> fields;
  std::string current;
  size_t i = 0;
  while (true) {
    current.clear();
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (true) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            current += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        current += line[i++];
      }
      // Only a comma or the line's end may follow a closing quote.
      if (i < line.size() && line[i] != ',') return std::nullopt;
    } else {
      while (i < line.size() && line[i] != ',') current += line[i++];
    }
    fields.push_back(current);
    // The end is tested after the push, so "a," gives two fields, the second empty, and an empty
    // line gives one empty field.
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return fields;
}

}  // namespace oahoa::cli
