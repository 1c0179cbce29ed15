// Opening a data file with its lock file checked first: for a handle, or
// for a look at the file (its description, its consistency).
#pragma once

#include <memory>
#include <string>

#include "handle_locks.h"
#include "store.h"

namespace oahoa::recman::detail {

// Opens the store of the data file at `path` for a handle or a look at the
// file: under the directory's shared lock, with its lock file checked first
// and mended under the exclusive lock when needed and safe (86 when not).
// With `locks`, the lock file is opened too, before the directory lock is
// given back. The first open in a directory by a process removes the
// temporaries that processes gone left there. Statuses as openSqliteStore,
// and 86, 84. In a data root whose files live on a database server, that
// engine opens the file and gives the handle its locks.
int openChecked(const std::string& path, std::unique_ptr<Store>* store, HandleLocks* handleLocks);

}  // namespace oahoa::recman::detail
