// Temporary files of creations and loads, named <final name>.new.<pid>.<n>:
// removed when the process that made them is gone, or when a creation fails.
#pragma once

#include <string>

namespace oahoa::recman::detail {

// Removes the temporary files in `dir` of processes that are gone.
void removeDeadTemporaries(const std::string& dir);
// Removes a temporary data file with its side files and rollback journal.
void removeTemporary(const std::string& temp);

}  // namespace oahoa::recman::detail
