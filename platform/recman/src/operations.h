// The operations of the _BTRV call, one function each: on an open handle, and
// the two that need none (open makes one, create makes a file).
#pragma once

#include <cstdint>

#include "handles.h"

namespace oahoa::recman::detail::op {

int open(void* pos, const void* data, const uint16_t* len, const void* keyBuffer, const int16_t* keynum);
int create(const void* data, const uint16_t* len, const void* keyBuffer, const int16_t* keynum);
// Reads by key (equal, greater, ..., first, last, next, previous) with a lock bias 0..4.
int getByKey(Handle& h, uint16_t base, int bias, void* data, uint16_t* len, void* keyBuffer,
             const int16_t* keynum);
// Reads in insertion order.
int step(Handle& h, uint16_t base, int bias, void* data, uint16_t* len);
int getDirect(Handle& h, int bias, void* data, uint16_t* len, void* keyBuffer, const int16_t* keynum);
int getPosition(const Handle& h, void* data, uint16_t* len);
int insert(Handle& h, void* data, uint16_t* len, void* keyBuffer, const int16_t* keynum);
int update(Handle& h, void* data, uint16_t* len, void* keyBuffer, const int16_t* keynum);
int erase(Handle& h);
int stat(Handle& h, void* data, uint16_t* len);

}  // namespace oahoa::recman::detail::op
