// The data root the command works in: choosing it, requiring that it exists,
// and making directories for `init`.
#pragma once

#include <string>

namespace oahoa::cli {

// Points the record manager at DIR (sets OAHOA_DATA).
void useDataRoot(const std::string& dir);
// The data root, which must be an existing directory; Failure saying how to make one.
std::string requireDataRoot();
bool isDirectory(const std::string& path);
// Makes the directory and its parents; true when it had to create the last one.
bool makeDirectories(const std::string& path);

}  // namespace oahoa::cli
