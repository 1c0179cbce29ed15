// The record manager's statuses, operation codes and lock biases as C++
// enumerations, with their texts: all of it expanded from record_manager.def.
#pragma once

#include <cstdint>
#include <string_view>

namespace oahoa::record_manager {

enum Status : uint16_t {
#define OAHOA_STATUS(name, code, text) name = code,
#include "oahoa/record_manager.def"
};

enum Operation : uint16_t {
#define OAHOA_OPERATION(name, code, text) name = code,
#include "oahoa/record_manager.def"
};

// Added to read and step codes; an operation's own code is the rest modulo 100.
enum LockBias : uint16_t {
#define OAHOA_LOCK_BIAS(name, code, text) name = code,
#include "oahoa/record_manager.def"
};

// What a status means, in a few words; "unknown status" for a code with no row.
constexpr std::string_view statusText(unsigned status) {
  switch (status) {
#define OAHOA_STATUS(name, code, text) \
  case code:                          \
    return text;
#include "oahoa/record_manager.def"
    default:
      return "unknown status";
  }
}

// The name of an operation code ("get equal"), without lock bias; empty when
// the code has none.
constexpr std::string_view operationText(unsigned operation) {
  switch (operation) {
#define OAHOA_OPERATION(name, code, text) \
  case code:                             \
    return text;
#include "oahoa/record_manager.def"
    default:
      return {};
  }
}

// One row of the vocabulary, for lists and tables.
struct Entry {
  unsigned code;
  std::string_view name;  // the enumerator, "kLocked"
  std::string_view text;
};

inline constexpr Entry kStatuses[] = {
#define OAHOA_STATUS(name, code, text) {code, #name, text},
#include "oahoa/record_manager.def"
};
inline constexpr Entry kOperations[] = {
#define OAHOA_OPERATION(name, code, text) {code, #name, text},
#include "oahoa/record_manager.def"
};
inline constexpr Entry kLockBiases[] = {
#define OAHOA_LOCK_BIAS(name, code, text) {code, #name, text},
#include "oahoa/record_manager.def"
};

}  // namespace oahoa::record_manager
