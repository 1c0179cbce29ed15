// Fixed-form COBOL text for gen_copybooks: data lines, 88-levels and comments
// that stay inside column 72, and the file writer.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace copybook {

inline constexpr size_t kLastColumn = 72;

// A comment wrapped at word boundaries; every line starts "      *> ".
inline void comment(std::ostream& out, std::string_view text, std::string_view indent = "") {
  const std::string head = "      *> " + std::string(indent);
  std::istringstream words{std::string(text)};
  std::string line = head;
  for (std::string word; words >> word;) {
    if (line.size() > head.size() && line.size() + 1 + word.size() > kLastColumn) {
      out << line << "\n";
      line = head + "  ";
    }
    if (line.size() > head.size() && line.back() != ' ') line += ' ';
    line += word;
  }
  if (line.size() > head.size()) out << line << "\n";
}

// A data line at `level`: 01 in area A, the others in area B.
inline void item(std::ostream& out, int level, std::string_view name, std::string_view clause) {
  char text[160];
  const char* margin = level == 1 ? "       " : level == 5 ? "           " : "               ";
  if (clause.empty()) {
    out << margin << (level < 10 ? "0" : "") << level << "  " << name << ".\n";
    return;
  }
  std::snprintf(text, sizeof text, "%s%02d  %-30.*s %.*s.", margin, level, static_cast<int>(name.size()),
                name.data(), static_cast<int>(clause.size()), clause.data());
  if (std::string_view(text).size() <= kLastColumn) {
    out << text << "\n";
    return;
  }
  out << margin << (level < 10 ? "0" : "") << level << "  " << name << "\n                   " << clause << ".\n";
}

// An 88-level condition under the item just written.
inline void condition(std::ostream& out, std::string_view name, std::string_view value) {
  char text[160];
  std::snprintf(text, sizeof text, "               88  %-30.*s VALUE %.*s.", static_cast<int>(name.size()),
                name.data(), static_cast<int>(value.size()), value.data());
  if (std::string_view(text).size() <= kLastColumn) {
    out << text << "\n";
    return;
  }
  out << "               88  " << name << "\n                   VALUE " << value << ".\n";
}

inline std::string pictureX(size_t width) { return "PIC X(" + std::to_string(width) + ")"; }

// "logSourceFirst" as "PREFIX-LOG-SOURCE-FIRST"; a leading "k" of a constant's name is dropped.
inline std::string cobolName(std::string_view prefix, std::string_view camel) {
  if (camel.size() > 1 && camel[0] == 'k' && camel[1] >= 'A' && camel[1] <= 'Z') camel.remove_prefix(1);
  std::string out(prefix);
  for (size_t i = 0; i < camel.size(); ++i) {
    const char ch = camel[i];
    if (ch >= 'A' && ch <= 'Z' && i > 0) out += '-';
    out += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  }
  return out;
}

inline bool write(const std::filesystem::path& dir, const std::string& file, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories((dir / file).parent_path(), ec);
  std::ofstream out(dir / file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace copybook
