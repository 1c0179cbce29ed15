// Whole decimal numbers given on the command line or in an imported file,
// checked against their range.
#pragma once

#include <string>
#include <string_view>

namespace oahoa::cli {

// A whole decimal number in [min, max]; UsageError naming `what` otherwise.
long parseNumber(std::string_view text, long min, long max, const std::string& what);

}  // namespace oahoa::cli
