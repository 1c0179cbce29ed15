// CRC-32C: slicing-by-8 tables, or the SSE4.2 crc32 instruction over three
// lanes at once when the processor offers it (chosen once, at the first call).
#include "crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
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
// The CRC instruction takes three cycles before its result can feed the next
// one, but starts one each cycle: three runs over three neighbouring lanes of
// kLane bytes keep it busy, and are then joined. The register of a run is
// moved past the bytes that follow it by the effect of that many zero bytes,
// a linear map kept as four byte tables per distance.
constexpr std::size_t kLane = 56;

using ShiftTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr uint32_t afterZeros(uint32_t c, std::size_t bytes) {
  for (std::size_t i = 0; i < 8 * bytes; ++i) c = c & 1 ? (c >> 1) ^ kPolynomial : c >> 1;
  return c;
}

constexpr ShiftTables makeShift(std::size_t bytes) {
  std::array<uint32_t, 32> bit{};
  for (int b = 0; b < 32; ++b) bit[b] = afterZeros(uint32_t{1} << b, bytes);
  ShiftTables t{};
  for (int part = 0; part < 4; ++part)
    for (uint32_t v = 0; v < 256; ++v)
      for (int b = 0; b < 8; ++b)
        if (v >> b & 1) t[part][v] ^= bit[8 * part + b];
  return t;
}

constexpr ShiftTables kPastOneLane = makeShift(kLane), kPastTwoLanes = makeShift(2 * kLane);

inline uint32_t shifted(const ShiftTables& t, uint32_t c) {
  return t[0][c & 0xff] ^ t[1][(c >> 8) & 0xff] ^ t[2][(c >> 16) & 0xff] ^ t[3][c >> 24];
}

__attribute__((target("sse4.2"))) uint32_t byInstruction(uint32_t crc, const uint8_t* p, std::size_t n) {
  uint64_t c = crc;
  while (n >= 3 * kLane) {
    uint64_t a = c, b = 0, d = 0;
    for (std::size_t i = 0; i < kLane; i += 8) {
      uint64_t wa, wb, wd;
      std::memcpy(&wa, p + i, 8);
      std::memcpy(&wb, p + kLane + i, 8);
      std::memcpy(&wd, p + 2 * kLane + i, 8);
      a = _mm_crc32_u64(a, wa);
      b = _mm_crc32_u64(b, wb);
      d = _mm_crc32_u64(d, wd);
    }
    c = shifted(kPastTwoLanes, uint32_t(a)) ^ shifted(kPastOneLane, uint32_t(b)) ^ uint32_t(d);
    p += 3 * kLane;
    n -= 3 * kLane;
  }
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    c = _mm_crc32_u64(c, w);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = uint32_t(c);
  if (n >= 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    c32 = _mm_crc32_u32(c32, w);
    p += 4;
    n -= 4;
  }
  if (n >= 2) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    c32 = _mm_crc32_u16(c32, w);
    p += 2;
    n -= 2;
  }
  if (n) c32 = _mm_crc32_u8(c32, *p);
  return c32;
}
#endif

using Kernel = uint32_t (*)(uint32_t, const uint8_t*, std::size_t);

// One processor query for the one feature used: the compiler's general
// feature check would bring in a load-time probe of every feature, a dozen
// queries that each cost a trap into the hypervisor on a virtual machine.
Kernel chooseKernel() {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_SSE4_2) != 0) return byInstruction;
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
