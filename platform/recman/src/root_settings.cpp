// Reading a data root's settings file: parsed once, read again only when the
// file's identity, size or times of change moved, never through a link.
#include "root_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "oahoa/ascii_case.h"
#include "safe_path.h"

namespace oahoa::recman::detail {
namespace {

std::string trim(std::string s) {
  const char* space = " \t\r";
  s.erase(0, s.find_first_not_of(space));
  s.erase(s.find_last_not_of(space) + 1);
  return s;
}

struct Cache {
  std::mutex mutex;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec changed = {}, statusChanged = {};
  off_t size = -1;
  RootSettings settings;
};

Cache& cache() {
  static Cache* c = new Cache;  // never destroyed; held across fork (fork_and_exit.cpp)
  return *c;
}

bool same(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the cache holds the file whose status is `st`, unchanged since it was read.
bool holds(const Cache& c, const std::string& path, const struct stat& st) {
  return c.path == path && c.device == st.st_dev && c.inode == st.st_ino && c.size == st.st_size &&
         same(c.changed, st.st_mtim) && same(c.statusChanged, st.st_ctim);
}

}  // namespace

std::mutex& rootSettingsMutex() { return cache().mutex; }

std::string RootSettings::get(const std::string& key, const std::string& fallback) const {
  auto it = values.find(key);
  return it == values.end() ? fallback : it->second;
}

bool parseRootSettings(const std::string& text, RootSettings* out, std::string* bad) {
  RootSettings parsed;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? "" : trim(line.substr(0, eq));
    if (key.empty()) {
      if (bad) *bad = line;
      return false;
    }
    parsed.values[ascii::lower(key)] = trim(line.substr(eq + 1));
  }
  *out = std::move(parsed);
  return true;
}

bool rootSettings(RootSettings* out, std::string* problem) {
  const std::string root = safe::realRoot();
  *out = RootSettings{};
  if (root.empty()) return true;
  const std::string path = root + "/" + kRootSettingsFile;
  // One look at the name answers nearly every call (several per open): no
  // file, or the regular file read before, unchanged since. Anything else is
  // opened and read below, which refuses a link.
  struct stat seen;
  if (::lstat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT) return true;
  } else if (S_ISREG(seen.st_mode)) {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    if (holds(c, path, seen)) {
      *out = c.settings;
      return true;
    }
  }
  int err = 0;
  int fd = safe::openFile(path, O_RDONLY, &err);
  if (fd < 0) {
    if (err == ENOENT) return true;
    if (problem) *problem = path + ": " + std::strerror(err);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    if (problem) *problem = path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (holds(c, path, st)) {
    ::close(fd);
    *out = c.settings;
    return true;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (problem) *problem = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buffer, std::size_t(n));
    if (text.size() > (1 << 16)) break;  // a settings file is a few lines
  }
  ::close(fd);
  RootSettings parsed;
  std::string line;
  if (!parseRootSettings(text, &parsed, &line)) {
    if (problem) *problem = path + ": not a setting (key = value): " + line;
    return false;
  }
  c.path = path;
  c.device = st.st_dev;
  c.inode = st.st_ino;
  c.size = st.st_size;
  c.changed = st.st_mtim;
  c.statusChanged = st.st_ctim;
  c.settings = parsed;
  *out = std::move(parsed);
  return true;
}

}  // namespace oahoa::recman::detail
