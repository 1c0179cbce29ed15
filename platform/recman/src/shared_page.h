// The lock side file of a data file: record and open locks as byte-range
// locks, and its first bytes mapped as a small page shared by every handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace oahoa::recman::detail {

// Record locks are byte-range locks owned by the open file description of
// the lock file: they are per handle, seen by every process, and vanish with
// the process that holds them.
// Every handle on a data file, in any process, holds the same lock file open.
// Its first 16 bytes are two counters read and written in place:
//  - retired: set once the data file is removed or replaced through this
//    library, just before the lock file itself is unlinked;
//  - changes: bumped after every commit, so that a handle keeping a read
//    open between calls knows when another handle may have changed the file.
class LockFile {
 public:
  LockFile() = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // False when the lock file cannot be had: failure() then tells the status.
  bool open(const std::string& path);
  int failure() const { return failure_; }
  // False when this job may only read the lock file: its handles only read.
  bool writable() const { return writable_; }
  // Byte-range locks owned by this open file description.
  bool tryLock(int64_t byte, bool exclusive);
  void unlock(int64_t byte);

  // False when the page could not be mapped: then neither counter is known.
  bool shared() const { return page_ != nullptr; }
  // Read on every call of a handle: kept inline.
  bool retired() const {
    return page_ && std::atomic_ref<uint64_t>(page_[kRetired]).load(std::memory_order_acquire) != 0;
  }
  uint64_t changes() const {
    return page_ ? std::atomic_ref<uint64_t>(page_[kChanges]).load(std::memory_order_acquire) : 0;
  }
  void bumpChanges();

  static constexpr std::size_t kRetired = 0, kChanges = 1;  // the counters' slots in the page

 private:
  int fd_ = -1;
  uint64_t* page_ = nullptr;
  bool writable_ = false;
  int failure_ = 0;
};

// Marks the lock file at `path` retired, if it exists. Called before a data
// file's side files are unlinked, so that open handles see the file as moved.
void retireLockFile(const std::string& path);

}  // namespace oahoa::recman::detail
