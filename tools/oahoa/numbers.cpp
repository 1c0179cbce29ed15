// Whole decimal numbers given on the command line or in an imported file,
// checked against their range with a message that says what was wanted.
#include "numbers.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "command_line.h"

namespace oahoa::cli {

long parseNumber(std::string_view text, long min, long max, const std::string& what) {
  std::string s(text);
  const bool digits = !s.empty() && std::all_of(s.begin() + (s[0] == '-' ? 1 : 0), s.end(),
                                                [](char c) { return c >= '0' && c <= '9'; }) &&
                      s != "-";
  errno = 0;
  const long value = digits ? std::strtol(s.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE || value < min || value > max)
    throw UsageError("bad " + what + " \"" + s + "\": give a whole number from " + std::to_string(min) +
                     " to " + std::to_string(max));
  return value;
}

}  // namespace oahoa::cli
