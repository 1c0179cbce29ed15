// The directory lock: flock on the directory itself, shared or exclusive,
// waited for in growing pauses up to a bound.
#include "directory_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace oahoa::recman::detail {

DirectoryLock::DirectoryLock(const std::string& filePath, bool exclusive) {
  std::size_t slash = filePath.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : filePath.substr(0, slash);
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    // No directory: nothing in it to protect; the caller's own steps fail.
    held_ = true;
    return;
  }
  const int how = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  struct timespec pause {0, 200000};  // 0.2 ms, doubling up to 20 ms
  for (long waited = 0; waited < long(kWaitMs) * 1000000L;) {
    if (::flock(fd_, how) == 0) {
      held_ = true;
      return;
    }
    if (errno == EINVAL || errno == ENOLCK) {  // a file system without these locks
      held_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    ::nanosleep(&pause, nullptr);
    waited += pause.tv_nsec;
    pause.tv_nsec = std::min(pause.tv_nsec * 2, 20000000L);
  }
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor gives the lock back
}

}  // namespace oahoa::recman::detail
