// CRC-32C: slicing-by-8 tables, or the SSE4.2 crc32 instruction when the
// processor offers it (chosen once, at the first call).
#include "crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace oahoa::recman::detail {
namespace {

constexpr uint32_t kPolynomial = 0x82f63b78;  // reflected Castagnoli polynomial

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables makeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ kPolynomial : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (std::size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xff];
  return t;
}

constexpr Tables kTables = makeTables();

uint32_t bySoftware(uint32_t crc, const uint8_t* p, std::size_t n) {
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    w ^= crc;  // little-endian: the low word meets the running value
    crc = kTables[7][w & 0xff] ^ kTables[6][(w >> 8) & 0xff] ^ kTables[5][(w >> 16) & 0xff] ^
          kTables[4][(w >> 24) & 0xff] ^ kTables[3][(w >> 32) & 0xff] ^ kTables[2][(w >> 40) & 0xff] ^
          kTables[1][(w >> 48) & 0xff] ^ kTables[0][w >> 56];
    p += 8;
    n -= 8;
  }
  while (n--) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xff];
  return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t byInstruction(uint32_t crc, const uint8_t* p, std::size_t n) {
  uint64_t c = crc;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    c = _mm_crc32_u64(c, w);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = uint32_t(c);
  while (n--) c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}
#endif

using Kernel = uint32_t (*)(uint32_t, const uint8_t*, std::size_t);

Kernel chooseKernel() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("sse4.2")) return byInstruction;
#endif
  return bySoftware;
}

}  // namespace

uint32_t crc32c(const void* p, std::size_t n) {
  static const Kernel kernel = chooseKernel();
  return ~kernel(~uint32_t{0}, static_cast<const uint8_t*>(p), n);
}

uint32_t crc32cByTables(const void* p, std::size_t n) {
  return ~bySoftware(~uint32_t{0}, static_cast<const uint8_t*>(p), n);
}

}  // namespace oahoa::recman::detail
