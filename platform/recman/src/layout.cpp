// File descriptions of the record manager: checking a description, and the
// key values and their stored, byte-ordered form.
#include "store.h"

namespace oahoa::recman::detail {

// Turns a file description into a checked layout, and record bytes into key values. A layout is
// handed out only once every key has passed, so a refused description leaves the caller's
// untouched. The value functions rely on those checks and test no bounds themselves.
int buildLayout(const FileDescription& description, Layout* out) {
  Layout l;
  l.recordLength = description.recordLength;
  l.pageSize = description.pageSize;
  if (l.recordLength == 0 || description.keys.size() > kMaxKeys) return kBadDataLength;
  for (const auto& segs : description.keys) {
    if (segs.empty()) return kBadDataLength;
    KeyDef k;
    k.duplicates = segs.front().flags & kKeyDuplicates;
    k.modifiable = segs.front().flags & kKeyModifiable;
    std::size_t total = 0;
    for (KeySegment g : segs) {
      // Positions count from 1: position 5 with length 4 ends at byte 8, so it needs a record of
      // at least 8.
      if (g.position == 0 || g.length == 0 || std::size_t(g.position) - 1 + g.length > l.recordLength)
        return kBadDataLength;
      // encodeKeys sets this bit again by segment order; left on a last segment, it would make
      // decodeKeys refuse the key.
      g.flags &= uint16_t(~kKeySegmentFollows);
      total += g.length;
      k.segments.push_back(g);
    }
    if (total > kMaxKeyLength) return kBadDataLength;
    k.length = uint16_t(total);
    l.keys.push_back(std::move(k));
  }
  *out = std::move(l);
  return kOk;
}

FileDescription descriptionOf(const Layout& layout) {
  FileDescription s;
  s.recordLength = layout.recordLength;
  s.pageSize = layout.pageSize;
  for (const KeyDef& k : layout.keys) s.keys.push_back(k.segments);
  return s;
}

std::string keyValue(const KeyDef& key, const uint8_t* record) {
  std::string v;
  v.reserve(key.length);
  for (const KeySegment& g : key.segments)
    v.append(reinterpret_cast<const char*>(record) + g.position - 1, g.length);
  return v;
}

std::string storedFromValue(const KeyDef& key, const uint8_t* value) {
  std::string v(reinterpret_cast<const char*>(value), key.length);
  std::size_t at = 0;
  for (const KeySegment& g : key.segments) {
    // Complementing reverses byte order: 0x01 becomes 0xfe and 0x02 becomes 0xfd, so 2 sorts
    // first. A second pass restores the value.
    if (g.flags & kKeyDescending)
      for (std::size_t i = at; i < at + g.length; ++i) v[i] = char(0xff - uint8_t(v[i]));
    at += g.length;
  }
  return v;
}

}  // namespace oahoa::recman::detail
