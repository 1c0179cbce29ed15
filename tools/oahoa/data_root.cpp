// The data root the command works in: choosing it, requiring that it exists,
// and making it and its directories for `init`.
#include "data_root.h"

#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "oahoa/directories.h"
#include "oahoa/recman.h"

namespace oahoa::cli {

void useDataRoot(const std::string& dir) { ::setenv("OAHOA_DATA", dir.c_str(), 1); }

bool isDirectory(const std::string& path) { return directories::exists(path); }

std::string requireDataRoot() {
  const std::string root = recman::dataRoot();
  if (!isDirectory(root)) {
    throw Failure("data root " + root + " does not exist; make one with `oahoa init " + root +
                  "` or point --root or OAHOA_DATA at an existing one (the default is ./oahoa-data)");
  }
  return root;
}

bool makeDirectories(const std::string& path) {
  const directories::Made made = directories::make(path, 0755);
  if (made.error) throw Failure("cannot create directory " + made.failed + ": " + std::strerror(made.error));
  return made.last;
}

}  // namespace oahoa::cli
