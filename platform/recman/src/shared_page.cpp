// The lock side file: byte-range locks per handle and the shared counters
// kept in its first bytes (retired flag, commit counter).
#include "shared_page.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "safe_path.h"

namespace oahoa::recman::detail {
namespace {

constexpr off_t kPageBytes = 2 * sizeof(uint64_t);
constexpr std::size_t kRetired = LockFile::kRetired, kChanges = LockFile::kChanges;

}  // namespace

LockFile::~LockFile() {
  if (page_) ::munmap(page_, std::size_t(kPageBytes));
  if (fd_ >= 0) ::close(fd_);
}

bool LockFile::open(const std::string& path) {
  // Group members share files; the rest of the world may not write locks or
  // counters. Never through a link, never a file with a second name.
  int err = 0;
  fd_ = safe::openFile(path, O_RDWR | O_CREAT, &err);
  writable_ = fd_ >= 0;
  // A job that may only read the lock file still reads: it takes shared
  // locks and reads the counters, and its handles write nothing.
  if (fd_ < 0 && (err == EACCES || err == EPERM || err == EROFS)) {
    int denied = err;
    fd_ = safe::openFile(path, O_RDONLY, &err);
    if (fd_ < 0 && err == ENOENT) err = denied;  // missing, and may not be made
  }
  if (fd_ < 0) {
    failure_ = safe::statusOfErrno(err);
    return false;
  }
  // Grow a new lock file to hold the counters. Growing never clears bytes
  // already written, so a retired mark made meanwhile stays.
  struct stat st;
  if (::fstat(fd_, &st) == 0 && (st.st_size >= kPageBytes || (writable_ && ::ftruncate(fd_, kPageBytes) == 0))) {
    int prot = writable_ ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ::mmap(nullptr, std::size_t(kPageBytes), prot, MAP_SHARED, fd_, 0);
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

void retireLockFile(const std::string& path) {
  int err = 0;
  int fd = safe::openFile(path, O_RDWR, &err);
  if (fd < 0) return;
  const uint64_t one = 1;
  (void)!::pwrite(fd, &one, sizeof one, off_t(kRetired * sizeof(uint64_t)));
  ::close(fd);
}

}  // namespace oahoa::recman::detail
