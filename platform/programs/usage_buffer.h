// Usage records kept in a mapped file of the process under the data root until
// a thread of the process appends them to usage.log: a call pays a copy, not a write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace oahoa::programs::usage_buffer {

// The directory under the data root that holds one buffer file per process
// writing usage records; made sticky, so that only its owner removes a file.
inline constexpr const char* kDirectory = "usage-pending";
// A buffer file's name ends so; the part before it is the process id and a random tag.
inline constexpr std::string_view kSuffix = ".buf";

// A buffer file: this header in its first page, then a ring of whole records
// (325 bytes and a newline each). The positions count bytes since the file was
// made; a position modulo the ring's size is its offset in the ring.
struct Header {
  char magic[8];
  uint32_t recordSize;   // bytes of a record with its newline
  uint32_t ringRecords;  // records the ring holds
  uint64_t committed;    // records before this position are whole and belong in the log
  uint64_t flushed;      // records before this position are in the log
  uint64_t flushing;     // the records up to here may be in the log: a write was under way
  uint64_t logSize;      // the size of the log before that write
  uint64_t logDevice;    // and the log it went to
  uint64_t logInode;
};
inline constexpr char kMagic[8] = {'O', 'A', 'H', 'O', 'A', 'U', 'B', '1'};
inline constexpr size_t kHeaderSize = 4096;
inline constexpr size_t kRecordSize = 326;
inline constexpr uint32_t kRingRecords = 3200;
inline constexpr size_t kRingSize = kRecordSize * kRingRecords;
inline constexpr size_t kFileSize = kHeaderSize + kRingSize;
// A process writes its first records for a root directly, this many.
inline constexpr unsigned kDirectRecords = 64;

// What became of a record handed to append.
enum class Kept {
  inBuffer,     // in this process's buffer, which survives the process; its thread
                // moves it to the log within a few milliseconds
  failed,       // the log cannot be written and the buffer is full: said once on stderr
  notBuffered,  // no buffer for this root (one of a process's first records there, or its
                // log or directory refused one): write it yourself
};
// Keeps one record (kRecordSize bytes, its newline included) for ROOT's usage.log.
Kept append(const std::string& root, std::string_view record);

// Every record this process kept is in the log when this returns, unless the
// log cannot be written. Forks and the end of the process do this by themselves.
void flush();

// Moves to ROOT's usage.log the records left in the buffer files of processes
// that ended without moving them (killed, or their log could not be written),
// each record once, and removes those files. Files of live processes, files
// this process may not read and files that are not buffer files stay as they
// are. Returns the records moved.
size_t collectLeftovers(const std::string& root);

}  // namespace oahoa::programs::usage_buffer
