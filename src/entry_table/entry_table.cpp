// The entry-point table, built from the one list in entry_points.def, and the
// lookup of an entry point by its exported name.
#include <cstring>
#include <strings.h>

#include "entry_table/entry_table.h"

namespace oahoa {

const std::array<EntryPointSettings, kEntryCount> kEntryTable{{
#define OAHOA_ENTRY(name, parameter_count, ...) \
  EntryPointSettings{.entryName = #name, .parameterCount = parameter_count, __VA_ARGS__},
#include "oahoa/entry_points.def"
#undef OAHOA_ENTRY
}};

const EntryPointSettings* findEntry(std::string_view name, size_t* index) {
  for (size_t i = 0; i < kEntryTable.size(); ++i) {
    const char* entry = kEntryTable[i].entryName;
    if (std::strlen(entry) == name.size() && strncasecmp(entry, name.data(), name.size()) == 0) {
      if (index) *index = i;
      return &kEntryTable[i];
    }
  }
  return nullptr;
}

}  // namespace oahoa
