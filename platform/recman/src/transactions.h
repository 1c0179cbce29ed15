// Writes as transactions: each modifying step commits on its own, or joins
// the transaction the process has open, which ends or aborts them all at once.
#pragma once

#include <cstdint>

#include "handles.h"
#include "record_locks.h"

namespace oahoa::recman::detail {

// Runs one modifying step as a transaction of its own, or inside the open
// transaction of the process.
template <class F>
int write(Handle& h, F&& step) {
  Manager& m = manager();
  if (m.transaction) {
    if (!h.inTransaction) {
      if (int st = h.store->begin()) return st;
      h.inTransaction = true;
      m.inTransaction.push_back(&h);
    }
    return step();
  }
  if (int st = h.store->begin()) return st;
  int st = step();
  if (st == kOk) st = h.store->commit();
  if (st != kOk) h.store->rollback();
  else h.locks.bumpChanges();
  return st;
}

// The record must not be locked by another handle; a lock taken only for
// this write is given back afterwards.
template <class F>
int writeRecord(Handle& h, int64_t id, F&& step) {
  bool own = holds(h, id);
  if (!own && !h.locks.tryLock(1 + id, true)) return kLocked;
  int st = write(h, step);
  if (!own) h.locks.unlock(1 + id);
  return st;
}

// Begin, end or abort the process's transaction.
int transaction(uint16_t base);

}  // namespace oahoa::recman::detail
