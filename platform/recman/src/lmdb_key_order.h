// The order of keys in an LMDB file of ours: LMDB's own byte-wise order
// (unsigned bytes, then the shorter first), compared eight bytes at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace oahoa::recman::detail {

static_assert(std::endian::native == std::endian::little, "the eight-byte compare swaps to big-endian");

// Negative, 0 or positive as `a` sorts before, with or after `b`: the very
// order LMDB gives keys by default, so files stay readable by any program
// that opens them with LMDB's own comparison, and written in the same order.
inline int compareKeyBytes(const void* a, std::size_t aBytes, const void* b, std::size_t bBytes) {
  const auto* p = static_cast<const unsigned char*>(a);
  const auto* q = static_cast<const unsigned char*>(b);
  const std::size_t n = aBytes < bBytes ? aBytes : bBytes;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, q + i, 8);
    if (x != y) {
      x = __builtin_bswap64(x);  // the first byte the most significant
      y = __builtin_bswap64(y);
      return x < y ? -1 : 1;
    }
  }
  for (; i < n; ++i)
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  return aBytes < bBytes ? -1 : aBytes > bBytes ? 1 : 0;
}

}  // namespace oahoa::recman::detail
