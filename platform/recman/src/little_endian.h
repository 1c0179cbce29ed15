// Two-byte little-endian fields of the call's buffers: position blocks and
// record addresses.
#pragma once

#include <cstdint>

namespace oahoa::recman::detail {

inline uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

}  // namespace oahoa::recman::detail
