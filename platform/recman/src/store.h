// The storage seam of the record manager: file layout, key encoding and the
// small interface a storage engine implements under the operation semantics.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oahoa/recman.h"

namespace oahoa::recman::detail {

struct KeyDef {
  std::vector<KeySegment> segments;
  uint16_t length = 0;  // total bytes of the key value
  bool duplicates = false;
  bool modifiable = false;
};

struct Layout {
  uint16_t recordLength = 0;
  uint16_t pageSize = 0;
  std::vector<KeyDef> keys;
};

constexpr std::size_t kMaxKeys = 24;
constexpr std::size_t kMaxKeyLength = 255;

// Checks a description and builds the layout: 0 or kBadDataLength.
int buildLayout(const FileDescription& description, Layout* out);
FileDescription descriptionOf(const Layout& layout);

// The key value as the caller sees it: the segments' bytes, concatenated.
std::string keyValue(const KeyDef& key, const uint8_t* record);
// The stored form: the key value with descending segments inverted, so that
// plain byte order of the stored form is the key's order.
std::string storedFromValue(const KeyDef& key, const uint8_t* value);
inline std::string storedKey(const KeyDef& key, const uint8_t* record) {
  std::string v = keyValue(key, record);
  return storedFromValue(key, reinterpret_cast<const uint8_t*>(v.data()));
}

// One record as held by the store: row id (insertion order, never reused),
// version (bumped by every update), and per key the duplicate sequence that
// orders records with equal key values.
struct Row {
  int64_t id = 0;
  int64_t version = 0;
  std::vector<int64_t> sequence;
  std::string data;
};

enum class Seek { Equal, GreaterOrEqual, Greater, LessOrEqual, Less, First, Last, After, Before };

// Every call answers a Status; not-found is kKeyNotFound.
class Store {
 public:
  virtual ~Store() = default;
  virtual const Layout& layout() const = 0;
  // True when the file could only be opened for reading: writes answer 46.
  virtual bool readOnly() const { return false; }
  // True when the file on disk is no longer the one this store opened.
  virtual bool moved() = 0;
  // False when no name of the file or of its side files (the lock file among
  // them) can have changed since namesChecked(): moved() and the lock file's
  // check may then be skipped. A store that cannot tell answers true.
  virtual bool namesMayHaveChanged() { return true; }
  // Every name was just found in place.
  virtual void namesChecked() {}
  virtual int begin() = 0;
  virtual int commit() = 0;
  virtual void rollback() = 0;
  // Key order: by stored key, then duplicate sequence. `stored` and `sequence`
  // are the search value (sequence used by After/Before only).
  virtual int seekKey(std::size_t key, Seek how, std::string_view stored, int64_t sequence,
                      Row* row) = 0;
  // Insertion order: Equal, First, Last, After, Before on the row id.
  virtual int seekRow(Seek how, int64_t id, Row* row) = 0;
  // The record after (forward) or before `anchor` in the order of key
  // `order`, or in insertion order when order is kInsertionOrder; the same
  // answer as seekKey / seekRow with After or Before from the anchor.
  // No read outlives the call. With a `stamp` the store reads a few records
  // ahead in the same read and may answer the next walks in the same order
  // and direction from them, as long as each comes from the record the last
  // one delivered, carries the same stamp and no other call came in between.
  // Callers pass a stamp that changes whenever anyone may have committed a
  // change to the file.
  static constexpr std::size_t kInsertionOrder = SIZE_MAX;
  virtual int walk(std::size_t order, bool forward, const Row& anchor, const std::optional<uint64_t>& stamp,
                   Row* row) = 0;
  virtual int insert(std::string_view data, Row* row) = 0;
  // Replaces `old` if its version still stands (else kConflict).
  virtual int update(const Row& old, std::string_view data, Row* row) = 0;
  virtual int erase(const Row& old) = 0;
  virtual int count(uint64_t* records) = 0;
  // Engine and layout consistency, record checksums; empty message when sound.
  virtual bool check(std::string* message) = 0;
  // The number of commits the file has recorded, for files that count them.
  virtual std::optional<uint64_t> commitCount() = 0;
  // Folds the log into the data file as far as it can without waiting.
  virtual void checkpoint() = 0;
  // The same, and when the whole log is folded in and nobody else is in it,
  // cuts it to nothing, so that the next process to open the file has no
  // log to replay (not when every commit is synced). Never waits.
  virtual void checkpointAndCut() = 0;

  // What the idle pool asks of a store that it keeps for the next open.
  // The data file's path, and the process that opened the store.
  virtual const std::string& path() const = 0;
  virtual pid_t pid() const = 0;
  // Whether this store, idle since its last use, may serve a new open of
  // `path` (status `st`) by process `pid`: the same file, opened the same way.
  virtual bool serves(const std::string& path, const struct stat& st, pid_t pid) const = 0;
  // Leaves no read or transaction open, before the store waits idle.
  virtual void quiesce() = 0;
  // Whether a forked child can close this store of its parent's.
  virtual bool closableInChild() const = 0;
  // Called in the process that opened the store before the pool closes it:
  // saves what only this store still sees of the file.
  virtual void settleBeforeClose() = 0;
  // Counted among the stores of this process that serve an open file; a
  // store destroyed while counted tells the pool (countClosed).
  void setCounted(bool counted) { counted_ = counted; }
  bool counted() const { return counted_; }

 private:
  bool counted_ = false;
};

}  // namespace oahoa::recman::detail
