// Library loading by file name: "name.dll" is searched as name.so and
// libname.so (then in lower case) in OAHOA_LIBRARY_PATH, then COB_LIBRARY_PATH.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime.h"

namespace oahoa::runtime {
namespace {

// The absolute directories of both paths, in order. A relative or empty entry
// would search whatever directory the job happens to run in, where anyone may
// have left a library: such entries are skipped, and `ignored` lists them.
std::vector<std::string> searchDirectories(std::string* ignored) {
  std::vector<std::string> dirs;
  for (const char* variable : {"OAHOA_LIBRARY_PATH", "COB_LIBRARY_PATH"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string_view rest(value);
    for (;;) {
      const size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty() && dir.front() == '/') {
        dirs.emplace_back(dir);
      } else {
        *ignored += ignored->empty() ? "" : ", ";
        *ignored += std::string(variable) + " \"" + std::string(dir) + "\"";
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return dirs;
}

}  // namespace

void* LibraryLoader::open(std::string_view fileName) {
  // A bare file name only: a name with a directory in it cannot point the
  // search elsewhere.
  if (fileName.empty() || fileName.find('/') != std::string_view::npos ||
      fileName.find('\0') != std::string_view::npos)
    return nullptr;
  std::string base(fileName);
  if (base.size() > 4 && ascii::lower(base.substr(base.size() - 4)) == ".dll") base.resize(base.size() - 4);
  // Names written for a case-blind file system are also tried in lower case.
  std::vector<std::string> bases{base};
  if (ascii::lower(base) != base) bases.push_back(ascii::lower(base));
  std::string ignored;
  const std::vector<std::string> dirs = searchDirectories(&ignored);
  if (!ignored.empty() && !warnedRelative_) {
    std::fprintf(stderr, "oahoa: library path entries that are not absolute directories are ignored: %s\n",
                 ignored.c_str());
    warnedRelative_ = true;
  }
  for (const std::string& dir : dirs)
    for (const std::string& b : bases)
      for (const std::string& candidate : {b + ".so", "lib" + b + ".so"})
        if (void* handle = dlopen((dir + "/" + candidate).c_str(), RTLD_NOW | RTLD_GLOBAL)) return handle;
  return nullptr;
}

void* LibraryLoader::load(std::string_view fileName, bool* loadedNow) {
  std::lock_guard lock(mutex_);
  if (loadedNow) *loadedNow = false;
  const std::string key = ascii::lower(fileName);
  if (auto it = tried_.find(key); it != tried_.end()) return it->second;
  void* handle = open(fileName);
  tried_[key] = handle;
  if (loadedNow) *loadedNow = handle != nullptr;
  return handle;
}

}  // namespace oahoa::runtime
