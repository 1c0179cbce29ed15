// Caller parameters in guarded memory: a write past a parameter's width faults at once,
// a write just before it is caught by a canary; GuardedCall builds a full argument list.
#ifndef OAHOA_TESTS_SUPPORT_GUARDED_BUFFER_H
#define OAHOA_TESTS_SUPPORT_GUARDED_BUFFER_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace oahoa::testing {

// One buffer of a fixed width whose last byte is the last byte before an inaccessible
// page, preceded by 16 canary bytes. Starts filled with spaces.
class GuardedBuffer {
 public:
  static constexpr size_t kCanarySize = 16;

  explicit GuardedBuffer(size_t width);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  GuardedBuffer(GuardedBuffer&& other) noexcept;
  GuardedBuffer& operator=(GuardedBuffer&& other) noexcept;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view text() const { return {data_, size_}; }
  std::string str() const { return std::string(text()); }

  void fill(char c);
  // Copies text and pads with spaces; text longer than the buffer is an error.
  void set(std::string_view text);
  bool canaryIntact() const;

 private:
  void release();

  void* map_ = nullptr;
  size_t mapSize_ = 0;
  char* data_ = nullptr;
  size_t size_ = 0;
};

// The parameters of one entry-point call, each guarded: context, operation, record,
// the extra key buffers, status, key number, open mode, in call order.
struct GuardedCall {
  static constexpr size_t kContextSize = 250542;

  // parameterCount must be 6 plus the number of key-buffer widths.
  GuardedCall(int parameterCount, size_t recordWidth, std::vector<size_t> keyWidths = {});

  GuardedBuffer context{kContextSize};
  GuardedBuffer operation{5};
  GuardedBuffer record;
  std::vector<GuardedBuffer> keys;
  GuardedBuffer status{7};
  GuardedBuffer keyNumber{4};
  GuardedBuffer openMode{3};

  void** argv();
  int argc() const { return static_cast<int>(6 + keys.size()); }
  bool allCanariesIntact() const;

 private:
  std::vector<void*> argv_;
};

}  // namespace oahoa::testing

#endif  // OAHOA_TESTS_SUPPORT_GUARDED_BUFFER_H
