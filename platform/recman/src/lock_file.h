// The lock side file of a data file: record and open locks as byte-range
// locks, and its first bytes mapped as a small page shared by every handle.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace oahoa::recman::detail {

struct LockCheck;

// Record locks are byte-range locks owned by the open file description of
// the lock file: they are per handle, seen by every process, and vanish with
// the process that holds them. Every handle holds byte 0 (shared, or
// exclusive for an exclusive open) for as long as it lives.
// Every handle on a data file, in any process, holds the same lock file open.
// Its first bytes are a header read and written in place (8-byte slots):
//  - retired: set once the data file is removed or replaced through this
//    library, just before the lock file itself is unlinked;
//  - changes: bumped after every commit, so that a handle keeping a read
//    open between calls knows when another handle may have changed the file;
//  - a mark telling our lock files from any other bytes;
//  - the inode of the data file it was made for, and its own inode: a lock
//    file copied, moved or left over from an earlier data file tells itself
//    apart from the one the data file's handles hold.
// Lock files of older versions hold the first two slots only; they are
// brought up to the full header when found in a sound state.
// The creation of a data file makes its lock file; opens never create one
// except to replace a missing one that provably nobody holds.
class LockFile {
 public:
  LockFile() = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // Opens an existing lock file (never creates one); false with errno set,
  // and failure() then tells the status.
  bool open(const std::string& path);
  void close();
  bool isOpen() const { return fd_ >= 0; }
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
  // True when the name of the lock file no longer leads to the file this
  // handle holds (removed, or replaced by another file): asks the disk.
  bool replacedOnDisk() const;

  // The state of this open lock file, made for the data file whose status is `data`.
  struct LockCheck check(const struct stat& data) const;

  static constexpr std::size_t kRetired = 0, kChanges = 1, kMark = 2, kDataInode = 3, kSelfInode = 4;
  static constexpr std::size_t kHeaderBytes = 64;  // the full header; older lock files hold 16

 private:
  std::string path_;
  int fd_ = -1;
  struct stat status_ {};  // at open
  uint64_t* page_ = nullptr;
  bool writable_ = false;
  int failure_ = 0;
};

// What an open finds at the lock file's name.
enum class LockState {
  Sound,      // our header, made for this data file, not retired
  Old,        // an older version's lock file in a sound state: to be given the full header
  Missing,    // no lock file
  Wrong,      // retired mark, foreign bytes, or made for another data file
};
struct LockCheck {
  LockState state = LockState::Missing;
  // Whether writing a fresh header (or a fresh file, when missing) is
  // provably safe: no handle anywhere can hold the lock file it replaces.
  bool repairable = false;
  // The lock file was made here for another data file, now gone from the
  // name: the -wal and -shm beside it served that file, never this one.
  bool staleLog = false;
  // A link, or a second name, stands at the lock file's name: refused, never
  // mended, so that whoever planted it learns nothing changed.
  bool link = false;
  std::string why;  // for a state other than Sound, in words
};
// Looks at the lock file of the data file at `dataPath`, whose status is
// `data`. With `keep`, the lock file is opened into it (and left open).
LockCheck inspectLockFile(const std::string& dataPath, const struct stat& data, LockFile* keep = nullptr);
// Writes a fresh header made for `data` into the lock file of `dataPath`,
// creating the file when missing; the commit counter goes on from the old one.
bool writeLockFile(const std::string& dataPath, const struct stat& data);
// The same at the name `lockPath`, for a lock file made before its data file is in place.
bool writeLockFileAt(const std::string& lockPath, const struct stat& data);

// Brings the lock file of `dataPath` to a sound state after `check` found it
// otherwise: an older one gets the full header in place; any other is made
// afresh, when `check` says it may be or when no connection anywhere has the
// data file open (this process's idle connections are closed first). False
// when neither holds: the lock file is left as it was. Called under the
// directory's exclusive lock.
bool mendLockFile(const std::string& dataPath, const struct stat& data, const LockCheck& check);

// Whether any lock (byte-range, either kind, of any process or open file
// description) covers `byte` of the file at `path`; true when it cannot be
// told, false when there is no such file. The question opens and closes a
// descriptor on the file, and closing one releases every POSIX lock this
// process holds on it: ask only about a file on which this process holds
// none (lock files carry open-file-description locks only; ask about a
// shared-memory file only when this process has no connection to its data file).
bool lockedAnywhere(const std::string& path, int64_t byte);

// Marks the lock file at `path` retired, if it exists. Called before a data
// file's side files are unlinked, so that open handles see the file as moved.
void retireLockFile(const std::string& path);

}  // namespace oahoa::recman::detail
