// The bounded duration histogram: buckets exact below 128 centiseconds, 64 to
// each power of two above.
#include "report_durations.h"

#include <bit>
#include <cmath>
#include <cstdio>

namespace oahoa::cli {
namespace {
// Counts durations in buckets and answers percentiles and ranges from the counts, without keeping
// the single values. bucketOf() takes a value to its bucket, and lowerBound() and width() lead
// back from it, so the three must change together with these two constants. add() and merge() fill
// the buckets; quantile() and countBetween() walk them from the shortest up. readableDuration()
// stands apart and turns centiseconds into text.
constexpr uint64_t kExact = 128;
constexpr unsigned kSubBits = 6;  // 64 buckets to a power of two
}  // namespace

// For 200, top is 7, the shift by 1 leaves 100, whose low six bits are 36, so the bucket is 128 +
// 36 = 164. lowerBound(164) gives 200 and width(164) gives 2: 201 shares the bucket.
size_t DurationHistogram::bucketOf(uint64_t v) {
  if (v < kExact) return v;
  const unsigned top = static_cast<unsigned>(std::bit_width(v)) - 1;  // 7 and up
  const uint64_t sub = (v >> (top - kSubBits)) & ((1u << kSubBits) - 1);
  return kExact + (top - 7) * (1u << kSubBits) + sub;
}

uint64_t DurationHistogram::lowerBound(size_t bucket) {
  if (bucket < kExact) return bucket;
  const size_t rest = bucket - kExact;
  const unsigned top = static_cast<unsigned>(rest >> kSubBits) + 7;
  const uint64_t sub = rest & ((1u << kSubBits) - 1);
  return (uint64_t{1} << top) + (sub << (top - kSubBits));
}

uint64_t DurationHistogram::width(size_t bucket) {
  if (bucket < kExact) return 1;
  const unsigned top = static_cast<unsigned>((bucket - kExact) >> kSubBits) + 7;
  return uint64_t{1} << (top - kSubBits);
}

void DurationHistogram::add(int64_t centis) {
  // A negative duration is dropped whole: neither count_ nor total_ sees it.
  if (centis < 0) return;
  const size_t b = bucketOf(static_cast<uint64_t>(centis));
  if (b >= buckets_.size()) buckets_.resize(b + 1);
  ++buckets_[b];
  ++count_;
  total_ += centis;
  if (centis > max_) max_ = centis;
}

void DurationHistogram::merge(const DurationHistogram& other) {
  if (other.buckets_.size() > buckets_.size()) buckets_.resize(other.buckets_.size());
  for (size_t i = 0; i < other.buckets_.size(); ++i) buckets_[i] += other.buckets_[i];
  count_ += other.count_;
  total_ += other.total_;
  if (other.max_ > max_) max_ = other.max_;
}

// Of five calls, q 0.5 gives rank 3. The cap at max_ keeps a lone 200, whose bucket has its middle
// at 201, from being reported as more than the maximum.
int64_t DurationHistogram::quantile(double q) const {
  if (count_ == 0) return 0;
  // The rank of the call at share q, counting from 1.
  uint64_t rank = static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_)));
  if (rank < 1) rank = 1;
  if (rank > count_) rank = count_;
  uint64_t seen = 0;
  for (size_t b = 0; b < buckets_.size(); ++b) {
    seen += buckets_[b];
    if (seen >= rank) {
      const auto middle = static_cast<int64_t>(lowerBound(b) + width(b) / 2);
      return middle > max_ ? max_ : middle;
    }
  }
  return max_;
}

// A bucket counts whole or not at all, by its lower bound.
uint64_t DurationHistogram::countBetween(int64_t from, int64_t to) const {
  uint64_t n = 0;
  for (size_t b = 0; b < buckets_.size(); ++b) {
    const auto low = static_cast<int64_t>(lowerBound(b));
    if (low >= from && (to < 0 || low < to)) n += buckets_[b];
  }
  return n;
}

// From a minute on, the rest is cut off, not rounded: 12599 gives "2 min 5 s", 6000 just "1 min".
std::string readableDuration(int64_t centis) {
  if (centis < 100) return std::to_string(centis * 10) + " ms";
  if (centis < 6000) {
    if (centis % 100 == 0) return std::to_string(centis / 100) + " s";
    char b[32];
    std::snprintf(b, sizeof b, "%.2f s", static_cast<double>(centis) / 100.0);
    return b;
  }
  auto unit = [](int64_t big, const char* bigName, int64_t small, const char* smallName) {
    std::string out = std::to_string(big);
    out.append(" ").append(bigName);
    if (small) out.append(" ").append(std::to_string(small)).append(" ").append(smallName);
    return out;
  };
  if (centis < 360000) return unit(centis / 6000, "min", centis / 100 % 60, "s");
  return unit(centis / 360000, "h", centis / 6000 % 60, "min");
}

}  // namespace oahoa::cli
