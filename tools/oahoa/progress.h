// The progress line of long loads, dumps and imports, shown on standard
// error only when it is a terminal.
#pragma once

#include <cstdint>
#include <string>

namespace oahoa::cli {

// A progress line on stderr for long work, shown only when stderr is a terminal.
class Progress {
 public:
  explicit Progress(std::string label, uint64_t total = 0);
  ~Progress();
  void tick(uint64_t done);
  void finish();

 private:
  std::string label_;
  uint64_t total_;
  bool shown_ = false;
  bool terminal_;
};

}  // namespace oahoa::cli
