// The data root the command works in: choosing it, requiring that it exists,
// and making it and its directories for `init`.
#include "data_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "oahoa/recman.h"

namespace oahoa::cli {

void useDataRoot(const std::string& dir) { ::setenv("OAHOA_DATA", dir.c_str(), 1); }

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string requireDataRoot() {
  const std::string root = recman::dataRoot();
  if (!isDirectory(root)) {
    throw Failure("data root " + root + " does not exist; make one with `oahoa init " + root +
                  "` or point --root or OAHOA_DATA at an existing one (the default is ./oahoa-data)");
  }
  return root;
}

bool makeDirectories(const std::string& path) {
  bool created = false;
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string dir = at == std::string::npos ? path : path.substr(0, at);
    if (!dir.empty() && !isDirectory(dir)) {
      if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        throw Failure("cannot create directory " + dir + ": " + std::strerror(errno));
      created = at == std::string::npos;
    }
    if (at == std::string::npos) break;
  }
  return created;
}

}  // namespace oahoa::cli
