// Data file names: the data root, a name from a key buffer, and its
// resolution to a path under the root (drive letters, case, "." and "..").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_names.h"
#include "fork_and_exit.h"
#include "oahoa/ascii_case.h"
#include "pg_files.h"
#include "oahoa/recman.h"
#include "safe_path.h"

namespace oahoa::recman {

std::string dataRoot() {
  const std::string real = detail::safe::realRoot();
  if (!real.empty()) return real;
  const char* env = std::getenv("OAHOA_DATA");
  std::string root = env ? env : "";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string dataRootProblem() { return detail::safe::rootProblem(); }

namespace detail {

std::string_view fileNameOf(const void* buffer) {
  const char* p = static_cast<const char*>(buffer);
  return std::string_view(p, strnlen(p, kFileNameSize));
}

// Splits a path into its parts, applying "." and ".."; false when ".."
// would climb above the first part.
bool splitParts(std::string_view path, std::vector<std::string>* parts) {
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      if (parts->empty()) return false;
      parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->emplace_back(part);
    }
    at = end + 1;
  }
  return true;
}

std::string joinParts(std::string out, const std::vector<std::string>& parts) {
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

// The data root as spelled in OAHOA_DATA, made absolute and normalised but
// with its links left as they are: absolute names may use this spelling too.
std::string absoluteRoot() {
  const char* env = std::getenv("OAHOA_DATA");
  std::string root = env ? env : "";
  if (root.empty()) return {};
  if (root.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
    root = std::string(cwd) + "/" + root;
  }
  std::vector<std::string> parts;
  if (!splitParts(root, &parts)) return {};
  return joinParts("", parts);
}

int resolve(std::string_view name, std::string* path, bool* insideRoot) {
  name = name.substr(0, std::min(name.size(), kFileNameSize));
  if (auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  if (name.empty()) return kBadFileName;
  // Every name lies under the data root, and there is no default root.
  const std::string real = safe::realRoot();
  if (real.empty()) return kBadFileName;
  if (name.front() == '/') {
    // An absolute name stands as given, but only inside the data root: a
    // name from a catalog or a caller never reaches the rest of the system.
    // It may spell the root as resolved or as OAHOA_DATA gives it.
    std::vector<std::string> parts;
    if (!splitParts(name, &parts)) return kBadFileName;
    const std::string normal = joinParts("", parts);
    auto below = [&](const std::string& root) {
      return !root.empty() && normal.size() > root.size() + 1 && normal.compare(0, root.size(), root) == 0 &&
             normal[root.size()] == '/';
    };
    std::string spelled;
    if (below(real)) {
      *path = normal;
    } else if (below(spelled = absoluteRoot())) {
      *path = real + normal.substr(spelled.size());
    } else {
      return kBadFileName;
    }
    *insideRoot = true;
    return kOk;
  }
  std::string rel;
  bool drive = name.size() >= 2 && name[1] == ':' &&
               ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) {
    rel.push_back(name[0]);
    rel.push_back('/');
    rel.append(name.substr(2));
  } else {
    rel.assign(name);
  }
  // Names ignore letter case: fold them so that differently cased spellings
  // of one directory or file meet on disk.
  for (char& c : rel) {
    if (c == '\\') c = '/';
    else c = ascii::toLower(c);
  }
  std::vector<std::string> parts;
  if (!splitParts(rel, &parts) || parts.empty()) return kBadFileName;
  *path = joinParts(real, parts);
  *insideRoot = true;
  return kOk;
}

// A regular file stands at `path` itself, not a link to one.
bool isFile(const std::string& path) {
  std::string leaf;
  int err = 0;
  safe::Dir dir = safe::openParent(path, false, &leaf, &err);
  struct stat st;
  return dir && ::fstatat(dir.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace detail

int resolvePath(std::string_view name, std::string* path) {
  bool inside;
  std::string p;
  int st = detail::resolve(name, &p, &inside);
  if (st == kOk && path) *path = p;
  return st;
}

bool fileExists(std::string_view name) {
  detail::FileCall call;
#ifdef OAHOA_WITH_POSTGRESQL
  if (detail::pg::servesRoot()) return detail::pg::fileExists(name);
#endif
  std::string path;
  return resolvePath(name, &path) == kOk && detail::isFile(path);
}

}  // namespace oahoa::recman
