// The lock side file: byte-range locks per handle, the shared counters kept
// in its first bytes (retired flag, commit counter) and the checks of its state.
#include "lock_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "idle_pool.h"
#include "safe_path.h"
#include "storage_engine.h"
#include "store.h"

namespace oahoa::recman::detail {
namespace {

constexpr off_t kOldBytes = 2 * sizeof(uint64_t);
constexpr off_t kFullBytes = off_t(LockFile::kHeaderBytes);
constexpr std::size_t kRetired = LockFile::kRetired, kChanges = LockFile::kChanges, kMark = LockFile::kMark,
                      kDataInode = LockFile::kDataInode, kSelfInode = LockFile::kSelfInode;
constexpr uint64_t kMarkValue = 0x314b4c616f68616fULL;  // "oahoaLK1" read as little-endian bytes

// Opens a lock file never through a link nor by a second name. A job that
// may only read it still reads: *writable then says false. -1 with errno set;
// `status`, when given, gets the file's status.
int openLockFd(const std::string& path, int flags, bool* writable = nullptr, struct stat* status = nullptr) {
  int err = 0;
  int fd = safe::openFile(path, O_RDWR | flags, &err, status);
  if (writable) *writable = fd >= 0;
  if (fd < 0 && (err == EACCES || err == EPERM || err == EROFS) && !(flags & O_CREAT)) {
    const int denied = err;
    fd = safe::openFile(path, O_RDONLY, &err, status);
    if (fd < 0 && err == ENOENT) err = denied;
  }
  if (fd < 0) errno = err;
  return fd;
}

// Whether another open file description (any process, this one included)
// holds a lock on `byte` of the file open at `fd`.
bool heldByOthers(int fd, int64_t byte) {
  struct flock f {};
  f.l_type = F_WRLCK;
  f.l_whence = SEEK_SET;
  f.l_start = byte;
  f.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &f) != 0) return true;
  return f.l_type != F_UNLCK;
}

}  // namespace

LockFile::~LockFile() { close(); }

void LockFile::close() {
  if (page_) ::munmap(page_, std::size_t(kFullBytes));
  if (fd_ >= 0) ::close(fd_);
  page_ = nullptr;
  fd_ = -1;
}

bool LockFile::open(const std::string& path) {
  path_ = path;
  fd_ = openLockFd(path, 0, &writable_, &status_);
  if (fd_ < 0) {
    failure_ = safe::statusOfErrno(errno);
    return false;
  }
  const struct stat& st = status_;
  // The counters are mapped when the file holds them; a write-protected lock
  // file gives a handle without them (it then asks the disk more often).
  if (st.st_size >= kOldBytes) {
    // A lock file this job may only read is mapped for reading: its handles write nothing.
    const int prot = writable_ ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ::mmap(nullptr, std::size_t(kFullBytes), prot, MAP_SHARED, fd_, 0);
    if (p != MAP_FAILED) page_ = static_cast<uint64_t*>(p);
  }
  return true;
}

bool LockFile::tryLock(int64_t byte, bool exclusive) {
  struct flock f {};
  // A lock file open for reading only takes read locks: they keep writers
  // off the byte, and its handles never write.
  f.l_type = exclusive && writable_ ? F_WRLCK : F_RDLCK;
  f.l_whence = SEEK_SET;
  f.l_start = byte;
  f.l_len = 1;
  return ::fcntl(fd_, F_OFD_SETLK, &f) == 0;
}

void LockFile::unlock(int64_t byte) {
  struct flock f {};
  f.l_type = F_UNLCK;
  f.l_whence = SEEK_SET;
  f.l_start = byte;
  f.l_len = 1;
  ::fcntl(fd_, F_OFD_SETLK, &f);
}

void LockFile::bumpChanges() {
  if (page_ && writable_) std::atomic_ref<uint64_t>(page_[kChanges]).fetch_add(1, std::memory_order_acq_rel);
}

bool LockFile::replacedOnDisk() const {
  struct stat st;
  if (::lstat(path_.c_str(), &st) != 0) return true;
  return st.st_dev != status_.st_dev || st.st_ino != status_.st_ino;
}

bool lockedAnywhere(const std::string& path, int64_t byte) {
  // The kernel answers for one byte at once and for every holder alike; the
  // system-wide list of locks would be read in pieces while it changes, and
  // could miss a holder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  struct flock f {};
  f.l_type = F_WRLCK;
  f.l_whence = SEEK_SET;
  f.l_start = byte;
  f.l_len = 1;
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &f) != 0 || f.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

LockCheck inspectLockFile(const std::string& dataPath, const struct stat& data, LockFile* keep) {
  LockFile local;
  LockFile& file = keep ? *keep : local;
  file.close();
  if (file.open(dataPath + ".lck")) return file.check(data);
  const int err = errno;
  file.close();
  LockCheck out;
  if (err != ENOENT) {
    out.state = LockState::Wrong;
    out.link = err == ELOOP || err == EMLINK;
    out.why = std::string("the lock file cannot be opened (") + std::strerror(err) + ")";
    return out;
  }
  // Every handle has a connection to the data file: with none anywhere, none
  // can hold a lock file that was removed.
  out.state = LockState::Missing;
  out.why = "the lock file is missing";
  out.repairable = !engineOfFile(dataPath).connected(dataPath);
  return out;
}

LockCheck LockFile::check(const struct stat& data) const {
  LockCheck out;
  uint64_t h[kFullBytes / sizeof(uint64_t)] = {};
  bool ok = S_ISREG(status_.st_mode);
  if (ok && page_) {
    for (std::size_t i = 0; i < std::size(h); ++i) h[i] = std::atomic_ref<uint64_t>(page_[i]).load(std::memory_order_acquire);
  } else if (ok) {
    ok = ::pread(fd_, h, sizeof h, 0) >= 0;
  }
  // Whether a handle holds it: asked only where the answer matters.
  auto held = [&] { return heldByOthers(fd_, 0); };
  out.state = LockState::Wrong;
  if (!ok) {
    out.why = "the lock file is not a plain readable file";
  } else if (status_.st_nlink > 1) {
    // Another name leads to it (a hard link): replaced by a file of its own,
    // the other name keeps the old one.
    out.why = "the lock file has another name (a hard link)";
  } else if (status_.st_size <= kOldBytes) {
    // An older version's lock file: only the retired mark can be wrong.
    if (h[kRetired] != 0) {
      out.why = "the lock file carries a retired mark";
      out.repairable = true;
    } else {
      out.state = LockState::Old;
      out.repairable = true;
    }
  } else if (status_.st_size < kFullBytes || h[kMark] != kMarkValue) {
    // Foreign bytes: nothing tells whether this file took the place of the
    // one the handles hold, so it is not rewritten.
    out.why = "the lock file holds foreign bytes";
  } else if (h[kSelfInode] != uint64_t(status_.st_ino)) {
    // A lock file put in place of another while the data file stayed: the
    // handles of the data file may hold the one it replaced, out of sight.
    // When the data file changed too (a copy of both), that cannot be.
    out.why = "the lock file was replaced";
    out.repairable = h[kDataInode] != uint64_t(data.st_ino) && !held();
  } else if (h[kDataInode] != uint64_t(data.st_ino)) {
    out.why = "the lock file was made for another data file";
    out.repairable = !held();
    out.staleLog = true;
  } else if (h[kRetired] != 0) {
    // Its handles read the mark before every call and stop (3006), whoever
    // set it: a new lock file beside theirs lets no one in beside them.
    out.why = "the lock file carries a retired mark";
    out.repairable = true;
  } else {
    out.state = LockState::Sound;
  }
  return out;
}

bool writeLockFile(const std::string& dataPath, const struct stat& data) {
  return writeLockFileAt(dataPath + ".lck", data);
}

bool writeLockFileAt(const std::string& lockPath, const struct stat& data) {
  int fd = openLockFd(lockPath, O_CREAT);
  if (fd < 0) return false;
  struct stat st;
  uint64_t h[kFullBytes / sizeof(uint64_t)] = {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && st.st_size >= kOldBytes && ::pread(fd, h, kOldBytes, 0) != kOldBytes) ok = false;
  if (ok) {
    const bool old = st.st_size <= kOldBytes && h[kRetired] == 0;
    h[kMark] = kMarkValue;
    h[kDataInode] = uint64_t(data.st_ino);
    h[kSelfInode] = uint64_t(st.st_ino);
    if (old) {
      // An older lock file in use keeps its counters where its handles read them.
      ok = ::pwrite(fd, h + kMark, sizeof h - kOldBytes, kOldBytes) == ssize_t(sizeof h - kOldBytes);
    } else {
      // A fresh header on a new file (a repair unlinks the old one first, and
      // its holders keep theirs): the commit counter starts at zero, never
      // ahead of the data file's own count of commits.
      h[kRetired] = 0;
      h[kChanges] = 0;
      ok = ::pwrite(fd, h, sizeof h, 0) == ssize_t(sizeof h);
    }
  }
  ::close(fd);
  return ok;
}

bool mendLockFile(const std::string& dataPath, const struct stat& data, const LockCheck& check) {
  if (check.state == LockState::Sound) return true;
  if (check.state == LockState::Old) return writeLockFile(dataPath, data);
  const std::string path = dataPath + ".lck";
  // Side files of another data file go only when no connection can be using them.
  bool safe = check.repairable && !check.staleLog;
  const StorageEngine& engine = engineOfFile(dataPath);
  if (!safe) {
    // A handle always has a connection to the data file, which the engine
    // can tell of: with no connection and no one on the lock file's own
    // byte 0, no handle exists that could hold the lock file being
    // replaced, whatever happened to it.
    forgetIdle(dataPath);
    const bool lockFree = !lockedAnywhere(path, 0);
    safe = lockFree && !engine.connected(dataPath);
  }
  if (!safe) return false;
  if (check.staleLog)
    for (const std::string& side : engine.ownSideFiles(dataPath))
      if (::unlink(side.c_str()) != 0 && errno != ENOENT) return false;
  // A new file, not a rewrite: a holder that could not be seen keeps the old one apart.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  return writeLockFile(dataPath, data);
}

void retireLockFile(const std::string& path) {
  int err = 0;
  int fd = safe::openFile(path, O_RDWR, &err);
  if (fd < 0) return;
  const uint64_t one = 1;
  (void)!::pwrite(fd, &one, sizeof one, off_t(kRetired * sizeof(uint64_t)));
  ::close(fd);
}

}  // namespace oahoa::recman::detail
