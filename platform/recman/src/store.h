// The storage seam of the record manager: file layout, key encoding and the
// small interface a storage engine implements under the operation semantics.
#pragma once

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
int buildLayout(const FileSpec& spec, Layout* out);
FileSpec specOf(const Layout& layout);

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
};

// Opens an existing data file: 0, kFileNotFound, kNotADataFile, kLocked, kIoError.
// A connection kept idle for the same file (same inode, same durability, this
// process) is taken up again instead of opening a new one.
int openSqliteStore(const std::string& path, std::unique_ptr<Store>* out);
// Hands back a store whose file is still in place, to be kept idle for the
// next open of that file (or closed when the pool is full).
void keepIdle(std::unique_ptr<Store> store);
// Closes the idle connections of `path`: called when the file is removed or replaced.
void forgetIdle(const std::string& path);
// Folds the logs of this process's idle connections into their data files;
// never waits (skipped when the pool is busy): safe at process exit.
void checkpointIdle();
// In a forked child: lets go of a store, or of every idle connection, that
// the parent opened, dropping what the child inherited of its lock state
// without touching the parent's files.
void releaseInherited(std::unique_ptr<Store> store);
void releaseInheritedIdle();
// Writes a new, empty data file at `path` (which must not exist).
int createSqliteStore(const std::string& path, const Layout& layout);

bool synchronousFull();

// Side files kept next to a data file.
std::vector<std::string> sideFiles(const std::string& path);

}  // namespace oahoa::recman::detail
