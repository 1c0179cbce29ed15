// The per-entry-point copybooks: entries/NAME.cpy and calls/NAME.cpy for
// every row of the entry-point table.
#pragma once

#include <filesystem>

namespace copybook {

// Writes both copybooks of every entry point under dir; false on a failure,
// said on standard error.
bool writeEntryCopybooks(const std::filesystem::path& dir);

}  // namespace copybook
