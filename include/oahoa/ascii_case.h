// ASCII letter case for names and text fields: only A-Z and a-z change, so
// bytes of other code pages pass through whatever the process locale says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace oahoa::ascii {

constexpr char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline void upperInPlace(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) text[i] = toUpper(text[i]);
}
inline void lowerInPlace(char* text, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) text[i] = toLower(text[i]);
}

inline std::string upper(std::string_view text) {
  std::string out(text);
  upperInPlace(out.data(), out.size());
  return out;
}
inline std::string lower(std::string_view text) {
  std::string out(text);
  lowerInPlace(out.data(), out.size());
  return out;
}

constexpr bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (toLower(a[i]) != toLower(b[i])) return false;
  return true;
}

}  // namespace oahoa::ascii
