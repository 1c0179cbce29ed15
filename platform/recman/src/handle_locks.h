// The locks and shared counters a handle works with: its lock file's for a
// file on disk, or those of an engine that keeps them elsewhere.
#pragma once

#include <cstdint>
#include <memory>

#include "lock_file.h"

namespace oahoa::recman::detail {

// Locks and counters an engine keeps for itself (on a server, say): slot 0
// guards exclusive opens, 1+id a record, as the bytes of a lock file do.
// Locks are per handle: another handle, in this process or any other, is
// refused what this one holds.
class EngineLocks {
 public:
  virtual ~EngineLocks() = default;
  virtual bool writable() const = 0;
  virtual bool tryLock(int64_t slot, bool exclusive) = 0;
  virtual void unlock(int64_t slot) = 0;
  // Moves whenever anyone may have committed a change to the file.
  virtual uint64_t changes() = 0;
  virtual void bumpChanges() = 0;
  // The file was removed or replaced, or the locks were lost with their holder's session.
  virtual bool retired() = 0;
};

// A handle's locks: its lock file's, unless an engine gave it locks of its own.
class HandleLocks {
 public:
  LockFile& file() { return file_; }
  void useEngineLocks(std::unique_ptr<EngineLocks> locks) { engine_ = std::move(locks); }

  bool writable() const { return engine_ ? engine_->writable() : file_.writable(); }
  bool tryLock(int64_t slot, bool exclusive) {
    return engine_ ? engine_->tryLock(slot, exclusive) : file_.tryLock(slot, exclusive);
  }
  void unlock(int64_t slot) { engine_ ? engine_->unlock(slot) : file_.unlock(slot); }
  bool shared() const { return engine_ || file_.shared(); }
  bool retired() const { return engine_ ? engine_->retired() : file_.retired(); }
  uint64_t changes() const { return engine_ ? engine_->changes() : file_.changes(); }
  void bumpChanges() { engine_ ? engine_->bumpChanges() : file_.bumpChanges(); }
  bool replacedOnDisk() const { return !engine_ && file_.replacedOnDisk(); }

 private:
  LockFile file_;
  std::unique_ptr<EngineLocks> engine_;
};

}  // namespace oahoa::recman::detail
