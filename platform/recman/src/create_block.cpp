// The creation call: the file description block (16 bytes, then 16 per key
// segment) decoded into a description and handed to the file creation.
#include "file_names.h"
#include "little_endian.h"
#include "operations.h"

namespace oahoa::recman::detail::op {

int create(const void* data, const uint16_t* len, const void* keyBuffer, const int16_t* keynum) {
  if (!keyBuffer) return kBadFileName;
  if (!data || !len || *len < 16) return kBadDataLength;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  FileDescription description;
  description.recordLength = u16(p);
  description.pageSize = u16(p + 2);
  uint16_t keys = u16(p + 4);
  if (keys > kMaxKeys) return kBadDataLength;
  std::size_t at = 16;
  for (uint16_t k = 0; k < keys; ++k) {
    description.keys.emplace_back();
    for (;;) {
      if (at + 16 > *len || description.keys.back().size() > kMaxKeyLength) return kBadDataLength;
      KeySegment g{u16(p + at), u16(p + at + 2), u16(p + at + 4)};
      at += 16;
      description.keys.back().push_back(g);
      if (!(g.flags & kKeySegmentFollows)) break;
    }
  }
  bool replace = !(keynum && *keynum == -1);
  return createFile(fileNameOf(keyBuffer), description, replace);
}

}  // namespace oahoa::recman::detail::op
