// The creation call: the file description block (16 bytes, then 16 per key
// segment) decoded into a description and handed to the file creation.
#include "file_names.h"
#include "oahoa/file_description.h"
#include "operations.h"

namespace oahoa::recman::detail::op {

static_assert(file_description::kSegmentFollows == kKeySegmentFollows);

int create(const void* data, const uint16_t* len, const void* keyBuffer, const int16_t* keynum) {
  if (!keyBuffer) return kBadFileName;
  if (!data || !len) return kBadDataLength;
  FileDescription description;
  if (!file_description::decode(static_cast<const uint8_t*>(data), *len, &description, kMaxKeys, kMaxKeyLength))
    return kBadDataLength;
  bool replace = !(keynum && *keynum == -1);
  return createFile(fileNameOf(keyBuffer), description, replace);
}

}  // namespace oahoa::recman::detail::op
