// Record checksums: the checksum every record of a current-format file is
// stored with, and the notice given for a record that no longer matches it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "crc32c.h"

namespace oahoa::recman::detail {

inline uint32_t recordChecksum(const void* data, std::size_t n) { return crc32c(data, n); }

// The records of one file found not to match their checksums.
class DamagedRecords {
 public:
  // Says once per record on standard error (never its bytes) that record `id`
  // of `path` does not match its checksum, and answers the read's status (2).
  int report(const std::string& path, int64_t id);

 private:
  std::set<int64_t> reported_;
};

}  // namespace oahoa::recman::detail
