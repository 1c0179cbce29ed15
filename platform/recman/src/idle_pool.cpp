// The idle pool: stores whose handles closed, kept open for the next open of
// the same file, and which file is still in use by how many stores here.
#include <unistd.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "idle_pool.h"

namespace oahoa::recman::detail {
namespace {

// Connections closed recently, kept open for the next open of the same file:
// opening a database whose last connection closed costs far more (journal and
// shared-memory setup, schema and layout reads, statement preparation) than
// the call it serves. At most one per file and kIdleLimit in all; the oldest
// goes first.
constexpr std::size_t kIdleLimit = 8;

struct IdlePool {
  std::mutex mutex;
  std::vector<std::unique_ptr<Store>> stores;  // oldest first
  // Per path, the connections of this process that serve an open file: the
  // last one to go idle folds the log into the data file.
  std::unordered_map<std::string, int> inUse;
};

IdlePool& idlePool() {
  static IdlePool* pool = new IdlePool;  // never destroyed: stores may be given back during teardown
  return *pool;
}

void countOpened(IdlePool& pool, Store& store) {  // under pool.mutex
  ++pool.inUse[store.path()];
  store.setCounted(true);
}

// Whether `store` was the last connection of its file in use in this process.
bool countIdle(Store& store) {
  store.setCounted(false);
  IdlePool& pool = idlePool();
  std::lock_guard lock(pool.mutex);
  auto it = pool.inUse.find(store.path());
  if (it == pool.inUse.end() || --it->second > 0) return false;
  pool.inUse.erase(it);
  return true;
}

// Closes a store taken from the pool. A connection that a forked child
// inherited is closed without folding its parent's log in (see the store's
// destructor), unless it is inside a write: that one is left as it is.
void discard(std::unique_ptr<Store> store) {
  if (store->pid() != ::getpid() && !store->closableInChild()) {
    (void)store.release();
    return;
  }
  if (store->pid() == ::getpid()) store->settleBeforeClose();
}

}  // namespace

void countClosed(const std::string& path) {
  IdlePool& pool = idlePool();
  std::lock_guard lock(pool.mutex);
  auto it = pool.inUse.find(path);
  if (it != pool.inUse.end() && --it->second <= 0) pool.inUse.erase(it);
}

void countOpened(Store& store) {
  IdlePool& pool = idlePool();
  std::lock_guard lock(pool.mutex);
  countOpened(pool, store);
}

bool connectedHere(const std::string& path) {
  IdlePool& pool = idlePool();
  std::lock_guard lock(pool.mutex);
  if (pool.inUse.count(path)) return true;
  for (const auto& s : pool.stores)
    if (s->path() == path) return true;
  return false;
}

std::unique_ptr<Store> takeIdle(const std::string& path, const struct stat& st, bool writable) {
  const pid_t pid = ::getpid();
  std::unique_ptr<Store> stale;
  {
    IdlePool& pool = idlePool();
    std::lock_guard lock(pool.mutex);
    for (auto it = pool.stores.begin(); it != pool.stores.end(); ++it) {
      if ((*it)->path() != path) continue;
      std::unique_ptr<Store> store = std::move(*it);
      pool.stores.erase(it);
      if (store->serves(path, st, pid) && store->readOnly() == !writable) {
        countOpened(pool, *store);
        return store;
      }
      stale = std::move(store);
      break;
    }
  }
  if (stale) discard(std::move(stale));
  return nullptr;
}

void keepIdle(std::unique_ptr<Store> store) {
  if (!store) return;
  if (store->pid() != ::getpid()) return discard(std::move(store));
  store->quiesce();
  // A file closed by every handle of this process is whole in its data file
  // (as far as other processes' readers allow): idle connections do not count.
  if (countIdle(*store)) store->checkpoint();
  std::vector<std::unique_ptr<Store>> out;
  {
    IdlePool& pool = idlePool();
    std::lock_guard lock(pool.mutex);
    for (auto it = pool.stores.begin(); it != pool.stores.end();)
      if ((*it)->path() == store->path()) {
        out.push_back(std::move(*it));
        it = pool.stores.erase(it);
      } else {
        ++it;
      }
    if (pool.stores.size() >= kIdleLimit) {
      out.push_back(std::move(pool.stores.front()));
      pool.stores.erase(pool.stores.begin());
    }
    pool.stores.push_back(std::move(store));
  }
  for (auto& s : out) discard(std::move(s));  // closed outside the lock
}

void forgetIdle(const std::string& path) {
  std::vector<std::unique_ptr<Store>> out;
  {
    IdlePool& pool = idlePool();
    std::lock_guard lock(pool.mutex);
    for (auto it = pool.stores.begin(); it != pool.stores.end();)
      if ((*it)->path() == path) {
        out.push_back(std::move(*it));
        it = pool.stores.erase(it);
      } else {
        ++it;
      }
  }
  for (auto& s : out) discard(std::move(s));
}

void checkpointIdle() {
  IdlePool& pool = idlePool();
  if (!pool.mutex.try_lock()) return;
  const pid_t pid = ::getpid();
  for (auto& s : pool.stores)
    if (s->pid() == pid) s->checkpointAndCut();
  pool.mutex.unlock();
}

void releaseInherited(std::unique_ptr<Store> store) {
  if (store) discard(std::move(store));
}

void releaseInheritedIdle() {
  std::vector<std::unique_ptr<Store>> out;
  {
    IdlePool& pool = idlePool();
    std::lock_guard lock(pool.mutex);
    const pid_t pid = ::getpid();
    for (auto it = pool.stores.begin(); it != pool.stores.end();)
      if ((*it)->pid() != pid) {
        out.push_back(std::move(*it));
        it = pool.stores.erase(it);
      } else {
        ++it;
      }
    pool.inUse.clear();  // the parent's counts
  }
  for (auto& s : out) discard(std::move(s));
}

}  // namespace oahoa::recman::detail
