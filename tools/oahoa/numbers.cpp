// Whole decimal numbers given on the command line or in an imported file,
// checked against their range with a message that says what was wanted.
#include "numbers.h"

#include <algorithm>
#include <charconv>

#include "command_line.h"

namespace oahoa::cli {

long parseNumber(std::string_view text, long min, long max, const std::string& what) {
  // Digits with an optional minus and nothing else: no plus, no spaces, no base prefix.
  const std::string_view digits = text.substr(!text.empty() && text[0] == '-' ? 1 : 0);
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool whole = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                     error == std::errc() && end == text.data() + text.size();
  if (!whole || value < min || value > max)
    throw UsageError("bad " + what + " \"" + std::string(text) + "\": give a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max));
  return value;
}

}  // namespace oahoa::cli
