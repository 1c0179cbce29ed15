// The notice of a record damaged on disk: one line per record on standard
// error, naming the file and the record, and the read answered as an I/O error.
#include <cstdio>

#include "oahoa/recman.h"
#include "record_checksums.h"

namespace oahoa::recman::detail {

int DamagedRecords::report(const std::string& path, int64_t id) {
  if (reported_.insert(id).second)
    std::fprintf(stderr, "oahoa record manager: %s: record %lld does not match its checksum (damaged on disk)\n",
                 path.c_str(), static_cast<long long>(id));
  return kIoError;
}

}  // namespace oahoa::recman::detail
