// The key description kept in a data file, written at creation and read back
// into a file description at every open.
#include <cstdint>

#include "key_codec.h"

namespace oahoa::recman::detail {

std::string encodeKeys(const Layout& l) {
  std::string s;
  for (const KeyDef& k : l.keys)
    for (std::size_t i = 0; i < k.segments.size(); ++i) {
      const KeySegment& g = k.segments[i];
      uint16_t f = g.flags | (i + 1 < k.segments.size() ? kKeySegmentFollows : 0);
      for (uint16_t v : {g.position, g.length, f}) {
        s.push_back(char(v & 0xff));
        s.push_back(char(v >> 8));
      }
    }
  return s;
}

bool decodeKeys(const std::string& s, FileDescription* description) {
  if (s.size() % 6) return false;
  bool open = false;
  for (std::size_t i = 0; i < s.size(); i += 6) {
    auto u = [&](std::size_t o) { return uint16_t(uint8_t(s[i + o]) | uint8_t(s[i + o + 1]) << 8); };
    KeySegment g{u(0), u(2), uint16_t(u(4) & ~kKeySegmentFollows)};
    if (!open) description->keys.emplace_back();
    description->keys.back().push_back(g);
    open = u(4) & kKeySegmentFollows;
  }
  return !open;
}

}  // namespace oahoa::recman::detail
