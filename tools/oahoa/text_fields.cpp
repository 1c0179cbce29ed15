// Fixed-width text fields as records hold them: trailing fill removed,
// padding to a width, and the ASCII upper case that lookup names use.
#include "text_fields.h"

#include <algorithm>

namespace oahoa::cli {

std::string trimRight(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
  return std::string(text);
}

std::string padded(std::string_view text, size_t width) {
  std::string out(text.substr(0, std::min(text.size(), width)));
  out.resize(width, ' ');
  return out;
}

}  // namespace oahoa::cli
