// The core's index of the entry-point table: one EntryIndex per row of
// entry_points.def, in table order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "oahoa/entry_point_settings.h"

namespace oahoa {

// One index per entry point, in table order.
enum class EntryIndex : uint16_t {
#define OAHOA_ENTRY(name, parameter_count, ...) name,
#include "oahoa/entry_points.def"
#undef OAHOA_ENTRY
  count
};

static_assert(static_cast<size_t>(EntryIndex::count) == kEntryCount);
static_assert(kEntryCount == 63, "the library exports 63 entry points");

}  // namespace oahoa
