// The progress line of long loads, dumps and imports: a count on standard
// error, redrawn in place, shown only when standard error is a terminal.
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace oahoa::cli {

Progress::Progress(std::string label, uint64_t total)
    : label_(std::move(label)), total_(total), terminal_(::isatty(2) != 0) {}

Progress::~Progress() { finish(); }

void Progress::tick(uint64_t done) {
  if (!terminal_ || done % 1000 != 0) return;
  if (total_ != 0)
    std::fprintf(stderr, "\r%s %llu of %llu", label_.c_str(), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total_));
  else
    std::fprintf(stderr, "\r%s %llu", label_.c_str(), static_cast<unsigned long long>(done));
  shown_ = true;
}

void Progress::finish() {
  if (shown_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}

}  // namespace oahoa::cli
