// The shared library exports exactly the entry points of the table and the
// oahoa_* functions, nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "oahoa/entry_point_settings.h"

namespace oahoa {
namespace {

// Runs nm on the built library and compares the names it defines with a set made from kEntryTable
// and the listed API functions. Equality of the two sets catches a missing export as well as an
// extra one. If the pipe cannot be opened the set stays empty, so the comparison fails instead of
// passing unnoticed.
std::set<std::string> definedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char address[64], type[8], name[256];
    if (std::sscanf(line, "%63s %7s %255s", address, type, name) != 3) continue;
    if (std::string(type) == "A") continue;  // the version node itself
    std::string symbol = name;
    // A versioned symbol is cut at its '@'; without one, find returns npos and substr keeps the
    // whole name.
    symbol = symbol.substr(0, symbol.find('@'));
    names.insert(symbol);
  }
  pclose(pipe);
  return names;
}

TEST(ExportedSymbols, ExactlyTheEntryPointsAndTheApi) {
  std::set<std::string> expected = {"oahoa_bind_platform", "oahoa_release_entry", "oahoa_release_all",
                                    "oahoa_register_program", "oahoa_entry_count", "oahoa_entry_info",
                                    "oahoa_describe_entry", "oahoa_call_entry", "oahoa_default_platform",
                                    "oahoa_release_cobol"};
  for (const EntryPointSettings& settings : kEntryTable) expected.insert(settings.entryName);
  // A set drops duplicates, so 73 also shows that no table name repeats or equals an API name.
  EXPECT_EQ(expected.size(), 63u + 10u);
  EXPECT_EQ(definedDynamicSymbols(OAHOA_LIBRARY_FILE), expected);
}

}  // namespace
}  // namespace oahoa
