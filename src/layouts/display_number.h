// Fixed-format numbers of the call interface: unsigned display digits and
// signed display digits with the sign in the upper four bits of the last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace oahoa::display {

// The value of a display-digit field. Each byte counts by its low four bits,
// so well-formed digits give their decimal value and any other byte gives a
// defined value without reading outside the field. Wider values wrap.
constexpr uint32_t displayValue(const char* field, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value = value * 10 + (static_cast<uint8_t>(field[i]) & 0x0F);
  return value;
}

// The signed value of a SignedDisplayNumber: upper nibble 7 in the last
// character makes it negative ("00r" is -2, "00p" is minus zero).
constexpr int32_t signedDisplayValue(const char* field, size_t width) {
  const auto magnitude = static_cast<int32_t>(displayValue(field, width));
  const bool negative = (static_cast<uint8_t>(field[width - 1]) >> 4) == 7;
  return negative ? -magnitude : magnitude;
}

// Writes value as width digits, right-aligned with leading zeros.
constexpr void writeDisplay(char* field, size_t width, uint32_t value) {
  for (size_t i = width; i-- > 0;) {
    field[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Byte-for-byte text comparison of a fixed-width field with a literal.
inline bool textIs(const char* field, const char* literal, size_t width) {
  return std::memcmp(field, literal, width) == 0;
}

// The open-mode tests used by the open step and the end of a call.
inline bool isReadOnlyMode(const char* openMode) { return textIs(openMode, "00r", 3); }
inline bool isZeroOpenMode(const char* openMode) {
  return openMode[0] == '0' && openMode[1] == '0' && (static_cast<uint8_t>(openMode[2]) & 0x0F) == 0;
}

// Widths of the six call parameters.
inline constexpr size_t kOperationWidth = 5;
inline constexpr size_t kStatusWidth = 7;
inline constexpr size_t kKeyNumberWidth = 4;
inline constexpr size_t kOpenModeWidth = 3;

}  // namespace oahoa::display
