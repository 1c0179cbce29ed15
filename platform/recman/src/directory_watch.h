// Tells with one stat of a directory that no name in it can have been made,
// removed or renamed since its names were last found in place.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>

namespace oahoa::recman::detail {

// Every entry made, removed or renamed in a directory sets the directory's
// change time to the clock's present (a different directory at the path has
// another inode). A time seen on the directory is trusted only once the
// clock has moved past it: a change within the same tick of the clock could
// otherwise leave the time as it was.
class DirectoryWatch {
 public:
  void watch(std::string directory) {
    directory_ = std::move(directory);
    forget();
  }

  // True only when the directory is provably as it was at the last confirm().
  // Otherwise remembers what it saw, for a confirm() after a full check.
  bool unchanged() {
    struct timespec before;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
    struct stat s;
    if (directory_.empty() || ::stat(directory_.c_str(), &s) != 0) {
      seenSettled_ = false;
      return false;
    }
    if (keptValid_ && same(s, kept_)) return true;
    seen_ = s;
    seenSettled_ = earlier(s.st_mtim, before) && earlier(s.st_ctim, before);
    return false;
  }

  // The names that matter were all found in place after the last unchanged():
  // the directory as it saw it then may be trusted from now on.
  void confirm() {
    if (seenSettled_) kept_ = seen_, keptValid_ = true;
    seenSettled_ = false;
  }

  void forget() { keptValid_ = seenSettled_ = false; }

 private:
  static bool earlier(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
  }
  static bool same(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
  }

  std::string directory_;
  struct stat kept_ {}, seen_ {};
  bool keptValid_ = false;    // kept_ was confirmed
  bool seenSettled_ = false;  // seen_ is older than the clock and waits for a confirm()
};

}  // namespace oahoa::recman::detail
