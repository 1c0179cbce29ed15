// The key description kept in a data file: per segment its position, length
// and flags (the last with "another segment follows"), six bytes little-endian.
#pragma once

#include <string>

#include "store.h"

namespace oahoa::recman::detail {

std::string encodeKeys(const Layout& layout);
// Appends the keys of `s` to description->keys; false when the bytes are no such description.
bool decodeKeys(const std::string& s, FileDescription* description);

}  // namespace oahoa::recman::detail
