// Records a walk read ahead in the same read as its answer, kept to answer
// the walk's next calls while the file's change stamp stands: every store's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "store.h"

namespace oahoa::recman::detail {

class ReadAhead {
 public:
  // How many records a walk reads: `first` in its first read, twice as many
  // in each further one up to `most`, never more than `bytes` of records.
  struct Sizes {
    std::size_t first, most, bytes;
  };

  // A walk's call: kOk with *row taken from the kept records, kKeyNotFound
  // when they reached the end of the order, or -1 when the store must read:
  // *want records then (the answer and those read ahead; 1 without a stamp).
  int take(std::size_t order, bool forward, const Row& anchor, const std::optional<uint64_t>& stamp, Row* row,
           std::size_t* want, const Sizes& sizes, std::size_t recordLength) {
    *want = 1;
    if (!stamp) {
      valid_ = false;
      return -1;
    }
    if (valid_ && *stamp == stamp_ && order == order_ && forward == forward_ && anchor.id == last_) {
      if (next_ < size_) {
        // The buffers change hands, so both keep their sizes for the next reads.
        Row& r = rows_[next_++];
        row->id = r.id;
        row->version = r.version;
        row->data.swap(r.data);
        row->sequence.swap(r.sequence);
        last_ = row->id;
        return kOk;
      }
      if (atEnd_) return kKeyNotFound;
      *want = std::min(sizes.most, 2 * reads_);
    } else {
      *want = sizes.first;
    }
    *want = std::max<std::size_t>(1, std::min(*want, sizes.bytes / std::max<std::size_t>(1, recordLength)));
    valid_ = false;
    return -1;
  }

  // Where the store reads the n-th record past the answer.
  Row& slot(std::size_t n) {
    while (rows_.size() <= n) rows_.emplace_back();
    return rows_[n];
  }

  // Keeps the `n` records read into the slots after the answer `row`, read
  // with `want` asked for; `atEnd` when the order ended after them.
  void keep(std::size_t n, bool atEnd, std::size_t want, std::size_t order, bool forward, const Row& row,
            uint64_t stamp) {
    valid_ = true;
    size_ = n;
    next_ = 0;
    atEnd_ = atEnd;
    reads_ = want;
    order_ = order;
    forward_ = forward;
    last_ = row.id;
    stamp_ = stamp;
  }

  void forget() { valid_ = false; }

 private:
  std::vector<Row> rows_;  // kept from read to read, with their buffers
  std::size_t size_ = 0, next_ = 0, reads_ = 0;
  bool valid_ = false, atEnd_ = false, forward_ = false;
  std::size_t order_ = 0;
  int64_t last_ = 0;
  uint64_t stamp_ = 0;
};

}  // namespace oahoa::recman::detail
