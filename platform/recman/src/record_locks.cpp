// Record locks: taken with or without a bounded wait, single (the next one
// gives the last back) or many (kept until unlocked), given back on writes.
#include <chrono>
#include <thread>

#include "record_locks.h"

namespace oahoa::recman::detail {
namespace {

constexpr int kLockWaitMs = 1000;  // bounded wait of the waiting lock biases

bool acquire(Handle& h, int64_t id, bool wait) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
  while (!h.locks.tryLock(1 + id, true)) {
    if (!wait || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

bool holds(const Handle& h, int64_t id) { return h.single == id || h.multiple.count(id); }

void release(Handle& h, int64_t id) {
  if (holds(h, id)) h.locks.unlock(1 + id);
  if (h.single == id) h.single.reset();
  h.multiple.erase(id);
}

void releaseAll(Handle& h) {
  if (h.single) h.locks.unlock(1 + *h.single);
  for (int64_t id : h.multiple) h.locks.unlock(1 + id);
  h.single.reset();
  h.multiple.clear();
}

int lockRead(Handle& h, int bias, Row* row) {
  bool wait = bias == 1 || bias == 3, many = bias >= 3;
  int64_t id = row->id;
  bool had = holds(h, id);
  if (!had && !acquire(h, id, wait)) return kLocked;
  Row fresh;
  int st = h.store->seekRow(Seek::Equal, id, &fresh);
  if (st != kOk) {
    if (!had) h.locks.unlock(1 + id);
    return st == kKeyNotFound ? kLocked : st;
  }
  if (many) {
    h.multiple.insert(id);
  } else {
    if (h.single && *h.single != id && !h.multiple.count(*h.single)) h.locks.unlock(1 + *h.single);
    h.single = id;
  }
  *row = std::move(fresh);
  return kOk;
}

}  // namespace oahoa::recman::detail
