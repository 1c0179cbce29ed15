// The file description block of the create and stat calls: 16 bytes (record
// length, page size, key count, record count), then 16 bytes per key segment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oahoa::file_description {

// Offsets in the block; every number is little-endian.
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kRecordLengthAt = 0;
inline constexpr std::size_t kPageSizeAt = 2;
inline constexpr std::size_t kKeyCountAt = 4;
inline constexpr std::size_t kRecordCountAt = 6;  // four bytes, written by stat only
inline constexpr std::size_t kSegmentSize = 16;
inline constexpr std::size_t kSegmentPositionAt = 0;
inline constexpr std::size_t kSegmentLengthAt = 2;
inline constexpr std::size_t kSegmentFlagsAt = 4;
// Set on every segment of a key but its last.
inline constexpr uint16_t kSegmentFollows = 16;

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A description is any type with recordLength, pageSize and keys, a sequence
// of keys each a sequence of segments with position, length and flags.
template <class Description>
std::size_t sizeOf(const Description& d) {
  std::size_t segments = 0;
  for (const auto& key : d.keys) segments += key.size();
  return kHeaderSize + kSegmentSize * segments;
}

// Writes the fields of `d` into the sizeOf(d) bytes at `out`; the bytes the
// block leaves unused (and the record count) keep what the caller put there.
template <class Description>
void encode(const Description& d, uint8_t* out) {
  put16(out + kRecordLengthAt, d.recordLength);
  put16(out + kPageSizeAt, d.pageSize);
  put16(out + kKeyCountAt, static_cast<uint16_t>(d.keys.size()));
  uint8_t* at = out + kHeaderSize;
  for (const auto& key : d.keys) {
    std::size_t i = 0;
    for (const auto& segment : key) {
      const bool last = ++i == key.size();
      put16(at + kSegmentPositionAt, segment.position);
      put16(at + kSegmentLengthAt, segment.length);
      put16(at + kSegmentFlagsAt, static_cast<uint16_t>(segment.flags | (last ? 0 : kSegmentFollows)));
      at += kSegmentSize;
    }
  }
}

inline void putRecordCount(uint8_t* out, uint32_t records) {
  for (int i = 0; i < 4; ++i) out[kRecordCountAt + i] = static_cast<uint8_t>(records >> (8 * i));
}

// Reads `length` bytes at `p` into `d`: false when the block is shorter than
// its key count says, has more than maxKeys keys, or a key runs past
// maxSegments segments. Flags are kept as written, kSegmentFollows included.
template <class Description>
bool decode(const uint8_t* p, std::size_t length, Description* d, std::size_t maxKeys, std::size_t maxSegments) {
  if (length < kHeaderSize) return false;
  d->recordLength = get16(p + kRecordLengthAt);
  d->pageSize = get16(p + kPageSizeAt);
  const uint16_t keys = get16(p + kKeyCountAt);
  if (keys > maxKeys) return false;
  std::size_t at = kHeaderSize;
  for (uint16_t k = 0; k < keys; ++k) {
    auto& key = d->keys.emplace_back();
    for (;;) {
      if (at + kSegmentSize > length || key.size() > maxSegments) return false;
      auto& segment = key.emplace_back();
      segment.position = get16(p + at + kSegmentPositionAt);
      segment.length = get16(p + at + kSegmentLengthAt);
      segment.flags = get16(p + at + kSegmentFlagsAt);
      at += kSegmentSize;
      if (!(segment.flags & kSegmentFollows)) break;
    }
  }
  return true;
}

}  // namespace oahoa::file_description
