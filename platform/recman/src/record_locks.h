// Record locks of a handle: byte 1+id of the lock file, one single lock or
// many, and the read again under a lock bias so the handle sees what it locked.
#pragma once

#include <cstdint>

#include "handles.h"

namespace oahoa::recman::detail {

constexpr int64_t kOpenByte = 0;  // lock file: byte 0 guards exclusive opens, 1+id a record

bool holds(const Handle& h, int64_t id);
void release(Handle& h, int64_t id);
void releaseAll(Handle& h);
// Locks the record of *row for the handle under a lock bias (1..4) and reads
// it again, so that the handle sees the version it locked.
int lockRead(Handle& h, int bias, Row* row);

}  // namespace oahoa::recman::detail
