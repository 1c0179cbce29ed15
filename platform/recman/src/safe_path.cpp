// Reaching files under the data root without following links: the root is
// resolved once, every link below it and every second name is refused.
#include "safe_path.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "oahoa/directories.h"
#include "oahoa/recman.h"

namespace oahoa::recman::detail::safe {
namespace {

constexpr mode_t kFileMode = 0664, kDirectoryMode = 0775;

std::string rootSetting() {
  const char* env = std::getenv("OAHOA_DATA");
  return env ? env : "";
}

struct RootCache {
  std::mutex mutex;
  std::string setting, real;  // the last OAHOA_DATA resolved, and what it resolved to
};

RootCache& rootCache() {
  static RootCache* cache = new RootCache;  // never destroyed; held across fork (fork_and_exit.cpp)
  return *cache;
}

}  // namespace

std::mutex& rootCacheMutex() { return rootCache().mutex; }

std::string realRoot() {
  const std::string setting = rootSetting();
  if (setting.empty()) return {};
  RootCache& cache = rootCache();
  std::lock_guard lock(cache.mutex);
  if (cache.setting == setting && !cache.real.empty()) return cache.real;
  char buffer[PATH_MAX];
  if (::realpath(setting.c_str(), buffer) == nullptr || !directories::exists(buffer)) return {};
  cache.setting = setting;
  cache.real = buffer;
  return cache.real;
}

std::string rootProblem() {
  std::string root = rootSetting();
  if (root.empty())
    return "no data root: OAHOA_DATA is not set; make one with `oahoa init DIR` and set OAHOA_DATA to DIR";
  // The root resolved once must still be there.
  const std::string real = realRoot();
  if (!real.empty() && directories::exists(real)) return {};
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) {
    if (errno == EACCES) return "data root " + root + " cannot be reached: permission denied";
    return "data root " + root + " does not exist; make one with `oahoa init " + root + "`";
  }
  if (S_ISDIR(st.st_mode)) {
    if (real.empty()) return "data root " + root + " cannot be resolved to a real path";
    return "data root " + root + " (" + real + ") was removed while in use";
  }
  return "data root " + root + " is not a directory; make one with `oahoa init DIR` and set OAHOA_DATA to DIR";
}

Dir& Dir::operator=(Dir&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

constexpr int kWalk = -2;  // openBeneath's answer when the walk part by part must do
std::atomic<bool> g_walkOnly{false};  // no one-call resolution: the kernel lacks it, or a test says so

// One call that resolves a whole path below a directory, refusing every link
// and every way out of it, where the kernel has one; kWalk where it has not
// (or refuses it to this process), so that the walk gives the answer.
int openBeneath(int dirfd, const std::string& relative, int flags) {
#ifdef SYS_openat2
  if (g_walkOnly.load(std::memory_order_relaxed)) return kWalk;
  struct open_how how {};
  how.flags = uint64_t(unsigned(flags));
  how.mode = (flags & O_CREAT) ? kFileMode : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
  for (int attempt = 0; attempt < 4; ++attempt) {
    long fd = ::syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return int(fd);
    if (errno == EAGAIN || errno == EINTR) continue;  // a rename met the lookup: again
    if (errno == ENOSYS) g_walkOnly.store(true, std::memory_order_relaxed);
    // EPERM is what some sandboxes answer for a call they filter.
    return errno == ENOSYS || errno == EPERM ? kWalk : -1;
  }
  return kWalk;
#else
  (void)dirfd, (void)relative, (void)flags;
  return kWalk;
#endif
}

// The directory of the root, reached through its real path: its links were resolved once.
Dir openRoot(const std::string& root, int* err) {
  Dir dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) *err = errno;
  return dir;
}

// Splits a path below the root into its directories and last part, or
// answers EXDEV for a path that is not below it.
bool below(const std::string& path, std::string* root, std::string* directories, std::string* leaf, int* err) {
  *root = realRoot();
  if (root->empty()) {
    *err = ENOENT;
    return false;
  }
  if (path.size() <= root->size() + 1 || path.compare(0, root->size(), *root) != 0 || path[root->size()] != '/') {
    *err = EXDEV;
    return false;
  }
  const std::size_t slash = path.rfind('/');
  *directories = slash > root->size() ? path.substr(root->size() + 1, slash - root->size() - 1) : "";
  *leaf = path.substr(slash + 1);
  if (leaf->empty() || *leaf == "." || *leaf == "..") {
    *err = EXDEV;
    return false;
  }
  return true;
}

// Opens `directories` below `dir` one part at a time, each without
// following a link; with `create` a missing part is made.
Dir walk(Dir dir, const std::string& directories, bool create, int* err) {
  std::size_t at = 0;
  while (at < directories.size()) {
    std::size_t slash = directories.find('/', at);
    if (slash == std::string::npos) slash = directories.size();
    const std::string part = directories.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {  // never climbs: resolved names have none
      *err = EXDEV;
      return Dir();
    }
    int fd = ::openat(dir.fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.fd(), part.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
        *err = errno;
        return Dir();
      }
      fd = ::openat(dir.fd(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      int e = errno;
      // A link where a directory should be answers ENOTDIR here: tell it
      // apart from a plain file in the way.
      struct stat st;
      if (e == ENOTDIR && ::fstatat(dir.fd(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        e = ELOOP;
      *err = e;
      return Dir();
    }
    dir = Dir(fd);
  }
  return dir;
}

}  // namespace

void resolveByWalk(bool on) { g_walkOnly.store(on); }

Dir openParent(const std::string& path, bool create, std::string* leaf, int* err) {
  std::string root, directories;
  if (!below(path, &root, &directories, leaf, err)) return Dir();
  Dir top = openRoot(root, err);
  if (!top || directories.empty()) return top;
  int fd = openBeneath(top.fd(), directories, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) return Dir(fd);
  if (fd == -1 && !(errno == ENOENT && create)) {
    *err = errno;
    return Dir();
  }
  return walk(std::move(top), directories, create, err);
}

int openFile(const std::string& path, int flags, int* err, struct stat* status) {
  std::string root, directories, leaf;
  if (!below(path, &root, &directories, &leaf, err)) return -1;
  // Never a blocking open either: a FIFO planted at the name must not hang
  // the call. (For the regular files kept, the flag changes nothing.)
  flags |= O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  Dir top = openRoot(root, err);
  if (!top) return -1;
  int fd = openBeneath(top.fd(), directories.empty() ? leaf : directories + "/" + leaf, flags);
  if (fd == kWalk) {
    Dir dir = walk(std::move(top), directories, false, err);
    if (!dir) return -1;
    fd = ::openat(dir.fd(), leaf.c_str(), flags, kFileMode);
  }
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  struct stat st;
  int bad = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? ENXIO : st.st_nlink > 1 ? EMLINK : 0;
  if (bad) {
    *err = bad;
    ::close(fd);
    return -1;
  }
  if (status) *status = st;
  return fd;
}

int inspect(const std::string& path, struct stat* st, Access* access) {
  static constexpr const char* kSides[] = {"-wal", "-shm"};
  return inspectWith(path, st, access, kSides, true);
}

int inspectWith(const std::string& path, struct stat* st, Access* access, std::span<const char* const> sides,
                bool firstIsLog) {
  std::string leaf;
  int err = 0;
  Dir dir = openParent(path, false, &leaf, &err);
  if (!dir) return statusOfErrno(err);
  if (::fstatat(dir.fd(), leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return statusOfErrno(errno);
  if (S_ISLNK(st->st_mode) || (S_ISREG(st->st_mode) && st->st_nlink > 1)) return kBadFileName;
  if (!S_ISREG(st->st_mode)) return kNotADataFile;
  if (::faccessat(dir.fd(), leaf.c_str(), R_OK, AT_EACCESS) != 0) return statusOfErrno(errno);
  access->writable = ::faccessat(dir.fd(), leaf.c_str(), W_OK, AT_EACCESS) == 0;
  access->immutable = false;
  // The store opens its write-ahead and shared-memory files itself, by name:
  // what stands at those names is checked here, before it does.
  bool allPresent = true, logPresent = false;
  off_t walBytes = 0;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const std::string side = leaf + sides[i];
    struct stat s;
    if (::fstatat(dir.fd(), side.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return statusOfErrno(errno);
      allPresent = false;
      continue;
    }
    if (S_ISLNK(s.st_mode) || !S_ISREG(s.st_mode) || s.st_nlink > 1) return kBadFileName;
    if (::faccessat(dir.fd(), side.c_str(), R_OK, AT_EACCESS) != 0) return statusOfErrno(errno);
    if (i == 0) logPresent = true, walBytes = s.st_size;
  }
  // Readers share the file through its log and shared-memory files. Where
  // one is missing and cannot be made, the file is read without them only on
  // a file system mounted read-only, with nothing in its log: there no one
  // can change it. Elsewhere a writer could, so the job is refused for lack
  // of permission rather than left reading a file that may change under it.
  if (!allPresent && ::faccessat(dir.fd(), ".", W_OK, AT_EACCESS) != 0) {
    struct statvfs fs;
    if (::fstatvfs(dir.fd(), &fs) == 0 && (fs.f_flag & ST_RDONLY) && (!firstIsLog || !logPresent || walBytes == 0)) {
      access->writable = false;
      access->immutable = true;
      return kOk;
    }
    return kPermissionDenied;
  }
  return kOk;
}

int statusOfErrno(int err) {
  switch (err) {
    case ENOENT: case ENOTDIR: return kFileNotFound;
    case ELOOP: case EMLINK: case EXDEV: return kBadFileName;
    case EACCES: case EPERM: case EROFS: return kPermissionDenied;
    case ENXIO: return kNotADataFile;
    default: return kIoError;
  }
}

}  // namespace oahoa::recman::detail::safe
