// The record manager's codes as the display digits of the caller's fields
// ("00005", "0000084"), for the steps that compare those fields as text.
#pragma once

#include <array>
#include <cstddef>

#include "layouts/display_number.h"
#include "oahoa/record_manager.h"

namespace oahoa::engine {

// `value` as `Width` zero-filled digits, no terminator.
template <size_t Width>
constexpr std::array<char, Width> displayDigits(unsigned value) {
  std::array<char, Width> digits{};
  for (size_t i = Width; i-- > 0; value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  return digits;
}

// The digits of each code, made at compile time.
template <record_manager::Operation Code>
inline constexpr auto kOperationDigits = displayDigits<display::kOperationWidth>(Code);
template <record_manager::Status Code>
inline constexpr auto kStatusDigits = displayDigits<display::kStatusWidth>(Code);

// Whether a caller's operation field holds exactly the digits of `Code`.
template <record_manager::Operation Code>
bool operationTextIs(const char* field) {
  return display::textIs(field, kOperationDigits<Code>.data(), display::kOperationWidth);
}
// Whether a status field holds exactly the digits of `Code`.
template <record_manager::Status Code>
bool statusTextIs(const char* field) {
  return display::textIs(field, kStatusDigits<Code>.data(), display::kStatusWidth);
}

}  // namespace oahoa::engine
