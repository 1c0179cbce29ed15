// Reaching files under the data root without following links: the root is
// resolved once, every link below it and every second name is refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <mutex>
#include <span>
#include <string>

namespace oahoa::recman::detail::safe {

// The data root as a real path (every link in it resolved), or "" when
// OAHOA_DATA is unset or does not name a directory. Resolved once per value
// of OAHOA_DATA and used as it is from then on.
std::string realRoot();
// Why there is no usable data root, naming it; "" when there is one.
std::string rootProblem();
// The lock of the resolved root (taken by a fork, see fork_and_exit.cpp).
std::mutex& rootCacheMutex();

// An open directory of the data root, closed with the object.
class Dir {
 public:
  Dir() = default;
  explicit Dir(int fd) : fd_(fd) {}
  Dir(Dir&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Dir& operator=(Dir&& o) noexcept;
  Dir(const Dir&) = delete;
  ~Dir();
  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens the directory that holds `path`, a path under the data root, and
// gives its last part in *leaf. Every directory below the root is opened
// without following a link; with `create` a missing one is made (0775, less
// the umask). On failure the Dir is closed and *err holds the errno.
Dir openParent(const std::string& path, bool create, std::string* leaf, int* err);

// Resolves every path part by part, as on kernels that cannot resolve a
// path below a directory in one call, so that tests reach that way too.
void resolveByWalk(bool on);

// open(2) of a file under the data root that never follows a link, in its
// directories or at its last part. Files are made 0664, less the umask.
// Returns the descriptor, or -1 with *err set; `status`, when given, gets
// the file's status as checked.
int openFile(const std::string& path, int flags, int* err, struct stat* status = nullptr);

// What a job may do with a data file, as found by inspect().
struct Access {
  bool writable = true;   // the job may write the data file
  bool immutable = false; // nothing can change it: read without shared memory
};

// Looks at a data file and its write-ahead and shared-memory files before
// they are opened: answers 0 with the file's status in *st, or the status an
// open answers (12 missing, 11 a link or more than one name, 30 not a
// regular file, 94 unreadable for this job).
int inspect(const std::string& path, struct stat* st, Access* access);
// The same for an engine whose side files (opened by name beside the data
// file) are the suffixes `sides`. With `firstIsLog`, a file with the first
// one missing or empty is unchanged by anyone on a read-only file system.
int inspectWith(const std::string& path, struct stat* st, Access* access, std::span<const char* const> sides,
                bool firstIsLog);

// A record-manager status for an errno met while reaching a file.
int statusOfErrno(int err);

}  // namespace oahoa::recman::detail::safe
