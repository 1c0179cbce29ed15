// File names and whole-file operations of the record manager: the data root,
// name resolution, creation, description, removal and consistency checks.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "internal.h"
#include "shared_page.h"
#include "store.h"

namespace oahoa::recman {

std::string dataRoot() {
  const char* env = std::getenv("OAHOA_DATA");
  std::string root = env && *env ? env : "oahoa-data";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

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

// The data root as an absolute, normalised path.
std::string absoluteRoot() {
  std::string root = dataRoot();
  if (root.empty() || root.front() != '/') {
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
  if (name.front() == '/') {
    // An absolute name stands as given, but only inside the data root: a
    // name from a catalog or a caller never reaches the rest of the system.
    std::vector<std::string> parts;
    if (!splitParts(name, &parts)) return kBadFileName;
    const std::string normal = joinParts("", parts);
    const std::string root = absoluteRoot();
    if (root.empty() || normal.size() <= root.size() || normal.compare(0, root.size(), root) != 0 ||
        normal[root.size()] != '/')
      return kBadFileName;
    *path = normal;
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
    else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  std::vector<std::string> parts;
  if (!splitParts(rel, &parts) || parts.empty()) return kBadFileName;
  *path = joinParts(dataRoot(), parts);
  *insideRoot = true;
  return kOk;
}

namespace {

bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Makes the directories of `path` below and including the data root.
bool makeParents(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string dir = path.substr(0, at);
    if (::mkdir(dir.c_str(), 0775) != 0 && errno != EEXIST) return false;
  }
  return true;
}

void syncDirectory(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Handles still open on the file see it as moved from the retired lock file.
// Idle connections of the path are closed: the next open finds the new file.
void removeSideFiles(const std::string& path) {
  forgetIdle(path);
  retireLockFile(path + ".lck");
  for (const std::string& f : sideFiles(path)) ::unlink(f.c_str());
}

}  // namespace
}  // namespace detail

int resolvePath(std::string_view name, std::string* path) {
  bool inside;
  std::string p;
  int st = detail::resolve(name, &p, &inside);
  if (st == kOk && path) *path = p;
  return st;
}

bool fileExists(std::string_view name) {
  std::string path;
  return resolvePath(name, &path) == kOk && detail::isFile(path);
}

int removeFile(std::string_view name) {
  std::string path;
  if (int st = resolvePath(name, &path)) return st;
  if (!detail::isFile(path)) return kFileNotFound;
  if (::unlink(path.c_str()) != 0) return kIoError;
  detail::removeSideFiles(path);
  return kOk;
}

int createFile(std::string_view name, const FileSpec& spec, bool replace) {
  using namespace detail;
  std::string path;
  bool inside;
  if (int st = resolve(name, &path, &inside)) return st;
  Layout layout;
  if (int st = buildLayout(spec, &layout)) return st;
  if (!replace && isFile(path)) return kFileExists;
  if (inside ? !makeParents(path) : false) return kIoError;
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    struct stat st;
    if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kFileNotFound;
  }
  // Build the new file beside its final name and move it into place, so that
  // no one ever opens a half-made file and a replaced file is seen as moved.
  static std::atomic<unsigned> counter{0};
  std::string temp = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  ::unlink(temp.c_str());
  if (int st = createSqliteStore(temp, layout)) {
    ::unlink(temp.c_str());
    removeSideFiles(temp);
    return st;
  }
  // Side files left by the previous file would be taken for the new one's.
  removeSideFiles(path);
  int rc = replace ? ::rename(temp.c_str(), path.c_str())
                   : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return err == EEXIST ? kFileExists : kIoError;
  }
  syncDirectory(path);
  return kOk;
}

int statFile(std::string_view name, FileSpec* spec, uint64_t* records) {
  std::string path;
  if (int st = resolvePath(name, &path)) return st;
  std::unique_ptr<detail::Store> store;
  if (int st = detail::openSqliteStore(path, &store)) return st;
  uint64_t n = 0;
  if (int st = store->count(&n)) return st;
  if (spec) *spec = detail::specOf(store->layout());
  if (records) *records = n;
  detail::keepIdle(std::move(store));
  return kOk;
}

namespace detail {
namespace {

// The commit counter of a data file's lock file, read without creating or
// changing it; none when there is no lock file or it belongs to a file that
// was removed or replaced.
std::optional<uint64_t> committedByLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint64_t counters[2] = {};
  static_assert(LockFile::kRetired < 2 && LockFile::kChanges < 2);
  ssize_t n = ::pread(fd, counters, sizeof counters, 0);
  ::close(fd);
  if (n != ssize_t(sizeof counters) || counters[LockFile::kRetired] != 0) return std::nullopt;
  return counters[LockFile::kChanges];
}

}  // namespace
}  // namespace detail

bool integrityCheck(std::string_view name, std::string* message) {
  std::string path, text;
  int st = resolvePath(name, &path);
  // The lock file's count is read first: every commit bumps the data file's
  // counter before the lock file's, so a sound file is never behind it.
  std::optional<uint64_t> logged;
  if (st == kOk) logged = detail::committedByLockFile(path + ".lck");
  std::unique_ptr<detail::Store> store;
  if (st == kOk) st = detail::openSqliteStore(path, &store);
  bool ok = st == kOk && store->check(&text);
  if (st != kOk)
    text = "cannot open: status " + std::to_string(st) +
           (st == kDamaged ? " (data file damaged)" : st == kNotADataFile ? " (not a data file)" : "");
  if (ok && logged) {
    std::optional<uint64_t> kept = store->commitCount();
    if (kept && *kept < *logged) {
      ok = false;
      text = "committed changes missing: the file's log was lost (the file holds " + std::to_string(*kept) +
             " commits, its lock file counted " + std::to_string(*logged) + ")";
    }
  }
  if (store) detail::keepIdle(std::move(store));
  if (message) *message = text;
  return ok;
}

}  // namespace oahoa::recman
