// CRC-32C (Castagnoli) of a byte range: the checksum kept with every record
// so that a record changed on disk behind the record manager's back is noticed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oahoa::recman::detail {

// The checksum of n bytes at p (initial value 0, as CRC-32C is usually given:
// crc32c("123456789") == 0xe3069283). Uses the processor's CRC instruction
// where it has one, else tables.
uint32_t crc32c(const void* p, std::size_t n);
// The same by tables alone, whatever the processor.
uint32_t crc32cByTables(const void* p, std::size_t n);

}  // namespace oahoa::recman::detail
