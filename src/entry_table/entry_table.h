// The core's side of the entry-point table: an index per entry point, and the
// library lists some entry points load before creating a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// Library names loaded before a creation by entry points with a preload list.
std::span<const char* const> preloadList(Preload which);

}  // namespace oahoa
