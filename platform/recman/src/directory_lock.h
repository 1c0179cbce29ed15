// The lock of a directory that orders changes of its data files' names
// against the opens that pair a data file with its side files.
#pragma once

#include <string>

namespace oahoa::recman::detail {

// Changes of the names of data files (creation, replacement, removal, and a
// lock file's repair) hold the lock of their directory exclusively; opens
// hold it shared while they check the lock file and open the data file, so
// that no open ever pairs a data file with side files of another one. The
// wait is bounded: held() is false when it ran out.
class DirectoryLock {
 public:
  DirectoryLock(const std::string& filePath, bool exclusive);
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();
  bool held() const { return held_; }

  static constexpr int kWaitMs = 10000;

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace oahoa::recman::detail
