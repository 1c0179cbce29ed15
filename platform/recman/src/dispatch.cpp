// The _BTRV call: one mutex over every call, an operation code split into
// operation and lock bias, a moved file caught first, then the operation.
#include <time.h>

#include <cstring>
#include <mutex>

#include "fork_and_exit.h"
#include "handles.h"
#include "operations.h"
#include "record_locks.h"
#include "transactions.h"

namespace oahoa::recman::detail {
namespace {

constexpr int64_t kFullCheckMs = 100;  // longest time a read goes without asking the disk

int64_t nowMs() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Whether the file was removed or replaced since the handle opened it. Removal
// and replacement through this library mark the lock file at once, which costs
// nothing to read; a data or lock file removed or replaced by other means is
// caught by asking the disk, which writes always do and reads at least every
// kFullCheckMs. A handle whose lock file left its name no longer shares locks
// with the handles that open the file afresh, so it must stop too.
bool moved(Handle& h, bool writing) {
  if (h.locks.retired()) return true;
  if (h.locks.shared() && !writing) {
    int64_t now = nowMs();
    if (now < h.nextFullCheck) return false;
    h.nextFullCheck = now + kFullCheckMs;
  }
  // One look at the directory answers for every name in it, when nothing in it changed.
  if (!h.store->namesMayHaveChanged()) return false;
  if (h.locks.replacedOnDisk() || h.store->moved()) return true;
  h.store->namesChecked();
  return false;
}

bool takesBias(uint16_t base) {
  return (base >= kGetEqual && base <= kGetLast) || base == kGetDirect || base == kStepNext ||
         (base >= kStepFirst && base <= kStepPrevious);
}

bool onHandle(uint16_t base) {
  return base == kClose || base == kInsert || base == kUpdate || base == kDelete || base == kStat ||
         base == kGetPosition || base == kUnlock || takesBias(base);
}

int dispatch(uint16_t code, void* pos, void* data, uint16_t* len, void* key, int16_t* keynum) {
  uint16_t base = code;
  int bias = 0;
  if (code >= 100 && code < 500) {
    base = code % 100;
    bias = code / 100;
    if (!takesBias(base)) return kBadOperation;
  }
  switch (base) {
    case kOpen: return op::open(pos, data, len, key, keynum);
    case kCreate: return op::create(data, len, key, keynum);
    case kBeginTransaction: case kEndTransaction: case kAbortTransaction: return transaction(base);
    default: break;
  }
  if (!onHandle(base)) return kBadOperation;
  Handle* h = lookup(pos);
  if (!h) return kNotOpen;
  if (moved(*h, base == kInsert || base == kUpdate || base == kDelete)) {
    destroy(h, false);
    return base == kClose ? kOk : kLostFile;
  }
  int st;
  switch (base) {
    case kClose:
      if (h->inTransaction) return kCloseInTransaction;
      destroy(h);
      std::memset(pos, 0, kPositionBlockSize);
      return kOk;
    case kUnlock: releaseAll(*h); return kOk;
    case kGetPosition: return op::getPosition(*h, data, len);
    case kInsert: st = op::insert(*h, data, len, key, keynum); break;
    case kUpdate: st = op::update(*h, data, len, key, keynum); break;
    case kDelete: st = op::erase(*h); break;
    case kStat: st = op::stat(*h, data, len); break;
    case kGetDirect: st = op::getDirect(*h, bias, data, len, key, keynum); break;
    case kStepFirst: case kStepLast: case kStepNext: case kStepPrevious: st = op::step(*h, base, bias, data, len); break;
    default: st = op::getByKey(*h, base, bias, data, len, key, keynum); break;
  }
  // A file that the operation itself found gone (its table dropped on the
  // server, the file moved under the connection) closes the handle as the
  // check before the operation does: the next call answers "not open".
  if (st == kLostFile && lookup(pos) == h) destroy(h, false);
  return st;
}

}  // namespace
}  // namespace oahoa::recman::detail

extern "C" int32_t _BTRV(uint16_t* op, uint16_t* status, void* pos, void* data, uint16_t* len, void* key,
                         int16_t* keynum, void* /*text15*/, void* /*word*/) {
  using namespace oahoa::recman;
  if (!status) return kBadOperation;
  int st;
  if (!op) {
    st = kBadOperation;
  } else {
    detail::Manager& m = detail::manager();
    std::lock_guard<std::mutex> guard(m.mutex);
    if (pid_t pid = detail::currentPid(); m.owner != pid) detail::adoptAfterFork(m, pid);
    st = detail::dispatch(*op, pos, data, len, key, keynum);
  }
  *status = uint16_t(st);
  return st;
}
