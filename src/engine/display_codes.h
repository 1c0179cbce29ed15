// The record manager's codes as the display digits of the caller's fields
// ("00005", "0000084"), for the steps that compare those fields as text.
#pragma once

#include <array>
#include <cstddef>

#include "callif/display_number.h"
#include "oahoa/record_manager.h"

namespace oahoa::engine {

// `value` as `Width` zero-filled digits, no terminator.
template <size_t Width>
constexpr std::array<char, Width> displayDigits(unsigned value) {
  std::array<char, Width> digits{};
  for (size_t i = Width; i-- > 0; value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  return digits;
}

// Whether a caller's operation field holds exactly the digits of `operation`.
inline bool operationTextIs(const char* field, record_manager::Operation operation) {
  return callif::textIs(field, displayDigits<callif::kOperationWidth>(operation).data(), callif::kOperationWidth);
}
// Whether a status field holds exactly the digits of `status`.
inline bool statusTextIs(const char* field, record_manager::Status status) {
  return callif::textIs(field, displayDigits<callif::kStatusWidth>(status).data(), callif::kStatusWidth);
}

}  // namespace oahoa::engine
