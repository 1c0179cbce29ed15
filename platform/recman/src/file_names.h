// Data file names: the name in a key buffer and its resolution to a path,
// shared by the record manager's call layer and its file operations.
#pragma once

#include <string>
#include <string_view>

namespace oahoa::recman::detail {

// The file name in a key buffer: at most 44 bytes, up to the first NUL.
std::string_view fileNameOf(const void* buffer);
// Resolves a file name; *insideRoot tells whether it lies under the data root.
int resolve(std::string_view name, std::string* path, bool* insideRoot);
// A regular file stands at `path` itself, not a link to one.
bool isFile(const std::string& path);
// The directory part of a path ("." when it has none).
std::string directoryOf(const std::string& path);

}  // namespace oahoa::recman::detail
