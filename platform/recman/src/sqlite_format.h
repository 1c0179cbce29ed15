// What every data file shares: its format numbers and page size, read by
// the store and written by the creation of a file.
#pragma once

#include <cstdint>

namespace oahoa::recman::detail {

// Format 1: records without checksums, no commit counter. Format 2 (every new
// file): a checksum column beside every record and a commit counter.
// Both are read and written.
constexpr int64_t kFormatPlain = 1;
constexpr int64_t kFormat = 2;
constexpr int64_t kPageBytes = 4096;  // every data file is made with pages of this size

}  // namespace oahoa::recman::detail
