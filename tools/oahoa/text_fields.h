// Fixed-width text fields as records hold them: trailing fill removed,
// padding to a width, and the ASCII upper case that lookup names use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "oahoa/ascii_case.h"

namespace oahoa::cli {

// Without trailing spaces and NULs.
std::string trimRight(std::string_view text);
// ASCII letters upper-cased, and compared without regard to case; every other
// byte as it is.
using ascii::upper;
using ascii::equalsIgnoreCase;
// Text left-justified in a field of `width`, filled with spaces.
std::string padded(std::string_view text, size_t width);

}  // namespace oahoa::cli
