// Fork and exit: the manager's and the file calls' mutexes held across fork,
// the parent's handles and idle connections let go in the child, and every
// open file folded at exit.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "fork_and_exit.h"
#include "idle_pool.h"
#include "lmdb_store.h"
#include "pg_connection.h"
#include "root_settings.h"
#include "safe_path.h"

namespace oahoa::recman::detail {
namespace {

// Every lock a call may hold, taken before a fork in the order a call takes
// them (the manager, then a file call, then the root's settings, then the
// resolved root): a fork in one thread never waits for a call in another
// that waits for it, and the child starts with no call half-way through and
// every lock free.
void lockForFork() {
  manager().mutex.lock();
  fileCallMutex().lock();
  rootSettingsMutex().lock();
  safe::rootCacheMutex().lock();
}
void unlockRootsAfterFork() {
  safe::rootCacheMutex().unlock();
  rootSettingsMutex().unlock();
}
void unlockAfterFork() {
  unlockRootsAfterFork();
  fileCallMutex().unlock();
  manager().mutex.unlock();
}

// Record locks, the exclusive open's lock and an LMDB writer's lock are
// owned by the open file description of a lock file, and a server's by the
// session behind a socket, which a child shares with its parent through the
// descriptors it inherits: a child that lived on without a call would keep
// them after its parent is gone. The child closes its copies at once; the
// parent's locks stay with the parent's descriptors.
void dropInheritedLocks() {
  for (auto& h : manager().slots)
    if (h) h->locks.file().close();
#if OAHOA_WITH_LMDB
  lmdbDropInheritedLocks();
#endif
#ifdef OAHOA_WITH_POSTGRESQL
  pg::Connection::dropInherited();
#endif
}

pid_t g_pid = ::getpid();
// Registered as the library loads, before any thread can be in a call.
const bool g_forkHandled = ::pthread_atfork(lockForFork, unlockAfterFork, [] {
  g_pid = ::getpid();
  // The inherited locks go under the manager's and the file calls' mutexes,
  // as in a call, the roots' (which a call takes after the environments')
  // already let go.
  unlockRootsAfterFork();
  dropInheritedLocks();
  fileCallMutex().unlock();
  manager().mutex.unlock();
}) == 0;

}  // namespace

std::mutex& fileCallMutex() {
  static auto* m = new std::mutex;  // never destroyed; held across fork
  return *m;
}
thread_local int FileCall::depth_ = 0;

pid_t currentPid() { return g_forkHandled ? g_pid : ::getpid(); }

// Whether an exit comes from the handler of a signal that stops a run: a
// handler runs with its own signal blocked, which a program ending normally
// seldom has. A COBOL run-time calls exit() from such a handler.
bool exitFromStopSignal() {
  sigset_t blocked;
  if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0) return true;
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
    if (::sigismember(&blocked, signal) == 1) return true;
  return false;
}

// At exit every open file is folded into its data file, so that a file no
// process has open is whole without its log, and the log is cut to nothing
// where nobody else is in it: the next process's first call replays none. Exit may come from a signal
// handler at any point of the program: the interrupted code may hold the
// manager (then it is busy) or the memory allocator (then folding, which
// allocates, would hang or damage the heap). In both cases nothing is done:
// every committed record is in the log, and the next open folds it in.
void checkpointAtExit() {
  if (exitFromStopSignal()) return;
  Manager& m = manager();
  if (!m.mutex.try_lock()) return;
  const pid_t pid = ::getpid();
  for (const auto& h : m.slots)
    if (h && h->pid == pid && h->store) h->store->checkpointAndCut();
  checkpointIdle();
  m.mutex.unlock();
}

// The parent's handles answer 3 here, as they did, and its idle connections
// go. Their SQLite connections are closed, so that the child's own opens take
// real locks of their own instead of relying on the parent's lock bookkeeping.
// The lock files' descriptors are closed without unlocking: their record
// locks belong to the parent's open file descriptions.
void adoptAfterFork(Manager& m, pid_t pid) {
  for (auto& h : m.slots)
    if (h && h->pid != pid) {
      releaseInherited(std::move(h->store));
      h.reset();
    }
  m.transaction = false;
  m.inTransaction.clear();
  releaseInheritedIdle();
  m.owner = pid;
}

}  // namespace oahoa::recman::detail
