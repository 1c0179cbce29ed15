// Call durations kept in a bounded histogram: percentiles of any number of
// calls from a few kilobytes, for `oahoa report` and `oahoa log --stats`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oahoa::cli {

// Durations in centiseconds, the resolution of the usage log's times. Values
// below 128 have a bucket each, so their percentiles are exact; above, each
// power of two is cut into 64 buckets, so a percentile is the middle of a
// bucket at most 1/64 of its value wide: within 0.8 % of the true value. At
// most 3776 buckets, whatever the number of calls.
class DurationHistogram {
 public:
  void add(int64_t centis);
  void merge(const DurationHistogram& other);
  uint64_t count() const { return count_; }
  int64_t max() const { return max_; }
  int64_t total() const { return total_; }
  // The duration under which a share q (0 < q <= 1) of the calls fall, as
  // above; 0 when there is none.
  int64_t quantile(double q) const;
  // How many durations are at least `from` and below `to` (to < 0: no bound),
  // counted exactly when both bounds are below 128 or on bucket edges.
  uint64_t countBetween(int64_t from, int64_t to) const;

 private:
  static size_t bucketOf(uint64_t v);
  static uint64_t lowerBound(size_t bucket);
  static uint64_t width(size_t bucket);

  std::vector<uint64_t> buckets_;
  uint64_t count_ = 0;
  int64_t max_ = 0, total_ = 0;
};

// A duration of centiseconds as people read it: "40 ms", "1.25 s", "2 min 5 s".
std::string readableDuration(int64_t centis);

}  // namespace oahoa::cli
