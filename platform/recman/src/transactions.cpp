// The process's transaction: begun once, then ended (every joined handle
// commits) or aborted (every one rolls back and loses its current record).
#include "transactions.h"

namespace oahoa::recman::detail {

int transaction(uint16_t base) {
  Manager& m = manager();
  if (base == kBeginTransaction) {
    if (m.transaction) return kTransactionActive;
    m.transaction = true;
    return kOk;
  }
  if (!m.transaction) return kNoTransaction;
  int result = kOk;
  for (Handle* h : m.inTransaction) {
    if (base == kEndTransaction) {
      int st = h->store->commit();
      if (st != kOk) {
        h->store->rollback();
        if (result == kOk) result = st;
      } else {
        h->locks.bumpChanges();
      }
    } else {
      h->store->rollback();
      h->current = false;  // what it read may have been undone
    }
    h->inTransaction = false;
  }
  m.inTransaction.clear();
  m.transaction = false;
  return result;
}

}  // namespace oahoa::recman::detail
