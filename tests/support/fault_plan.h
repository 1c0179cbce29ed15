// When an injected fault fires, one rule for every fault double of the tests
// (the scripted platform's calls, the file layer under the record manager).
#pragma once

#include <cstdint>

namespace oahoa::testing {

enum class Mode { once, forever };

// Fails the n-th counted call (from 1), once, or forever: that call and every
// later one. n = 0 fails nothing.
struct FaultPlan {
  uint64_t n = 0;
  Mode mode = Mode::once;
  constexpr bool failsAt(uint64_t call) const { return n != 0 && (call == n || (mode == Mode::forever && call > n)); }
};

}  // namespace oahoa::testing
