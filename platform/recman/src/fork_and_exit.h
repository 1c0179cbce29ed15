// What fork and process exit do to the record manager: the process id kept
// current, the parent's handles dropped in a child, open files folded at exit.
#pragma once

#include <sys/types.h>

#include <mutex>

#include "handles.h"

namespace oahoa::recman::detail {

// The process id, kept up to date across fork: position blocks are only
// valid in the process that opened them.
pid_t currentPid();
// Held by every file call made outside _BTRV (creation, removal, stat, the
// checks), which open connections and take the locks of the stores and
// engines without the manager's mutex: a fork waits for such a call as it
// waits for a _BTRV call, so that the child inherits none of those locks
// taken. Taken after the manager's mutex where both are held (a creation
// through _BTRV), never before it. A file call made inside another (a staged
// creation creates a file) holds it once, through the outermost.
std::mutex& fileCallMutex();
class FileCall {
 public:
  FileCall() {
    if (depth_++ == 0) fileCallMutex().lock();
  }
  ~FileCall() {
    if (--depth_ == 0) fileCallMutex().unlock();
  }
  FileCall(const FileCall&) = delete;
  FileCall& operator=(const FileCall&) = delete;

 private:
  static thread_local int depth_;
};

// Registered with atexit when the handle table is made.
void checkpointAtExit();
// The first call in a forked child drops what the child inherited.
void adoptAfterFork(Manager& m, pid_t pid);

}  // namespace oahoa::recman::detail
