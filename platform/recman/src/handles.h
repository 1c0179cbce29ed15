// The handle table: one handle per open position block, found again from the
// block the caller passes, and the one mutex every call runs under.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "handle_locks.h"
#include "store.h"

namespace oahoa::recman::detail {

struct Handle {
  uint32_t slot = 0, generation = 0;
  pid_t pid = 0;
  std::unique_ptr<Store> store;
  const Layout* layout = nullptr;  // the store's, fixed while it is open
  HandleLocks locks;
  bool readOnly = false;
  bool inTransaction = false;
  bool anchored = false;  // row holds the last position (its record may be gone)
  bool current = false;   // row is a record this handle may update or delete
  Row row;
  Row scratch;            // the next record is read into this, then swapped with row
  int64_t nextFullCheck = 0;
  std::optional<int64_t> single;
  std::set<int64_t> multiple;
};

struct Manager {
  std::mutex mutex;
  std::vector<std::unique_ptr<Handle>> slots;
  std::vector<uint32_t> generations;
  bool transaction = false;
  std::vector<Handle*> inTransaction;
  pid_t owner = 0;  // the process whose handles these are
};

Manager& manager();

// The handle of a position block, or null when the block is none of this
// process's open handles.
Handle* lookup(const void* pos);
// Gives `h` a slot and writes its position block into `pos`.
void addHandle(void* pos, std::unique_ptr<Handle> h);
// Ends a handle. The connection of a file still in place waits idle for the
// next open of that file; that of a moved file is closed.
void destroy(Handle* h, bool fileInPlace = true);

}  // namespace oahoa::recman::detail
