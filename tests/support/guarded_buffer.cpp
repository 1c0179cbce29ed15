// Guarded parameter buffers: mmap'd pages ending in a PROT_NONE page, with a canary
// in front of each buffer.
#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace oahoa::testing {

namespace {

size_t pageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// The value changes with the position, 0xC5 for byte 0 and 0xD8 for byte 1, so an overwrite with
// one repeated character cannot match the whole canary.
unsigned char canaryByte(size_t i) { return static_cast<unsigned char>(0xC5 ^ (i * 29)); }

}  // namespace

GuardedBuffer::GuardedBuffer(size_t width) : size_(width) {
  const size_t page = pageSize();
  // Rounds buffer plus canary up to whole pages. With 4096-byte pages, width 5 needs 21 bytes and
  // gets one page, and width 250542 gets 62; the guard page comes on top.
  const size_t usable = (width + kCanarySize + page - 1) / page * page;
  mapSize_ = usable + page;
  map_ = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map_ == MAP_FAILED) {
    map_ = nullptr;
    throw std::bad_alloc();
  }
  char* guard = static_cast<char*>(map_) + usable;
  if (mprotect(guard, page, PROT_NONE) != 0) {
    // A constructor that throws gets no destructor call, so the mapping has to be given back here.
    munmap(map_, mapSize_);
    map_ = nullptr;
    throw std::runtime_error("mprotect failed");
  }
  // The buffer is pushed against the guard page, so its start is usually unaligned: width 5 in one
  // 4096-byte page begins at offset 4091, with the canary at 4075 to 4090.
  data_ = guard - width;
  auto* canary = reinterpret_cast<unsigned char*>(data_ - kCanarySize);
  for (size_t i = 0; i < kCanarySize; ++i) canary[i] = canaryByte(i);
  fill(' ');
}

GuardedBuffer::~GuardedBuffer() { release(); }

// Leaves the object empty, so a second release does nothing.
void GuardedBuffer::release() {
  if (map_ != nullptr) munmap(map_, mapSize_);
  map_ = nullptr;
  data_ = nullptr;
  mapSize_ = size_ = 0;
}

GuardedBuffer::GuardedBuffer(GuardedBuffer&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)),
      mapSize_(std::exchange(other.mapSize_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

GuardedBuffer& GuardedBuffer::operator=(GuardedBuffer&& other) noexcept {
  // Without this test a self-move would unmap the buffer before taking it over.
  if (this != &other) {
    release();
    map_ = std::exchange(other.map_, nullptr);
    mapSize_ = std::exchange(other.mapSize_, 0);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void GuardedBuffer::fill(char c) {
  if (size_ != 0) std::memset(data_, c, size_);
}

void GuardedBuffer::set(std::string_view text) {
  // Checked before the fill, so a refused text leaves the old contents in place.
  if (text.size() > size_) throw std::length_error("text longer than the buffer");
  fill(' ');
  if (!text.empty()) std::memcpy(data_, text.data(), text.size());
}

bool GuardedBuffer::canaryIntact() const {
  if (map_ == nullptr) return true;  // moved from: nothing left to guard
  const auto* canary = reinterpret_cast<const unsigned char*>(data_ - kCanarySize);
  for (size_t i = 0; i < kCanarySize; ++i)
    if (canary[i] != canaryByte(i)) return false;
  return true;
}

GuardedCall::GuardedCall(int parameterCount, size_t recordWidth, std::vector<size_t> keyWidths)
    : record(recordWidth) {
  if (parameterCount != static_cast<int>(6 + keyWidths.size()))
    throw std::invalid_argument("parameter count must be 6 plus the key-buffer count");
  for (size_t w : keyWidths) keys.emplace_back(w);
  operation.set("00000");
  status.set("0000000");
  keyNumber.set("0000");
  openMode.set("000");
}

void** GuardedCall::argv() {
  // The list is rebuilt on each call, so the returned pointer holds only until the next argv() or
  // the end of this object.
  argv_ = {context.data(), operation.data(), record.data()};
  for (auto& k : keys) argv_.push_back(k.data());
  argv_.insert(argv_.end(), {status.data(), keyNumber.data(), openMode.data()});
  return argv_.data();
}

bool GuardedCall::allCanariesIntact() const {
  bool ok = context.canaryIntact() && operation.canaryIntact() && record.canaryIntact() &&
            status.canaryIntact() && keyNumber.canaryIntact() && openMode.canaryIntact();
  for (const auto& k : keys) ok = ok && k.canaryIntact();
  return ok;
}

}  // namespace oahoa::testing
