// Directories by path for the command and the platform: whether one is there,
// and making one with its missing parents under an explicit mode.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace oahoa::directories {

// A directory, or a link to one, is at `path`; any failure to look reads as no.
inline bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_directory(path, ignored);
}

struct Made {
  bool last = false;  // `path` itself was made here
  int error = 0;      // errno of the mkdir that failed, 0 when all are there
  std::string failed; // the directory that could not be made
};

// Makes `path` and each missing directory above it with `mode` (less the
// umask). Links on the way are followed: this is for paths the user names,
// not for the walk below the data root, which refuses them.
inline Made make(const std::string& path, mode_t mode) {
  Made made;
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string dir = at == std::string::npos ? path : path.substr(0, at);
    if (!dir.empty() && !exists(dir)) {
      if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        made.error = errno;
        made.failed = dir;
        return made;
      }
      made.last = at == std::string::npos;
    }
    if (at == std::string::npos) break;
  }
  return made;
}

}  // namespace oahoa::directories
