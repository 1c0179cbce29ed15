// Fuzzes the record manager: random operation sequences on a real file, each
// checked against a small in-memory model of the same file; a difference aborts.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "oahoa/recman.h"

namespace {

using namespace oahoa::recman;

// Keys are drawn independently of each other, so two of them may overlap or cover the same bytes,
// and changing one byte of a record can change several key values at once.
struct Key {
  uint16_t position, length;  // one segment, 1-based position
  bool duplicates, modifiable;
};

// Ids are handed out rising from 1 and not reused, so the order of ids is the insertion order that
// the step operations follow, whatever happens to the keys.
struct Row {
  int64_t id = 0;
  std::string data;
  std::vector<int64_t> seq;  // per key: order among equal key values
};

// The file as the record manager should hold it, and one handle's position.
class Model {
 public:
  Model(uint16_t recordLength, std::vector<Key> keys) : length(recordLength), keys(std::move(keys)) {}

  const uint16_t length;
  const std::vector<Key> keys;
  std::map<int64_t, Row> rows;  // by id: insertion order
  // This is a copy rather than a pointer, so after a delete the next and previous reads can still
  // go on from the old key value, sequence and id.
  std::optional<Row> position;  // last record reached, possibly deleted since
  bool current = false;         // position is a record that may be updated or deleted

  // The caller must pass a full-length record, since the 1-based position is turned into an
  // offset: position 3 with length 2 takes the bytes at offsets 2 and 3.
  std::string keyOf(size_t k, const std::string& data) const {
    return data.substr(keys[k].position - 1, keys[k].length);
  }
  bool validKey(int k) const { return k >= 0 && size_t(k) < keys.size(); }
  // Key order: key value, then the duplicate sequence.
  bool before(size_t k, const std::string& v1, int64_t s1, const std::string& v2, int64_t s2) const {
    // On a key without duplicates no two rows share a value, so the value alone decides; the
    // sequence is a tie-breaker for duplicate keys only.
    if (!keys[k].duplicates) return v1 < v2;
    return std::tie(v1, s1) < std::tie(v2, s2);
  }
  // Tells whether another row already holds the value of some key that allows no duplicates. The
  // row with id self is left out, so an update does not clash with its own old value; an insert
  // passes -1, which no row has.
  bool uniqueClash(const std::string& data, int64_t self) const {
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k].duplicates) continue;
      for (const auto& [id, r] : rows)
        if (id != self && keyOf(k, r.data) == keyOf(k, data)) return true;
    }
    return false;
  }

  // A clash returns before either counter or the position moves, so a refused insert leaves the
  // model as it was. Otherwise all keys of the new row share one fresh sequence number, which puts
  // it last among its equals on each key, and the new row becomes the current record.
  int insert(const std::string& data) {
    if (uniqueClash(data, -1)) return kDuplicateKey;
    Row r{++lastId_, data, std::vector<int64_t>(keys.size(), ++lastSeq_)};
    rows[r.id] = r;
    position = r;
    current = true;
    return kOk;
  }
  // The checks run in a fixed order that the file's status has to match: no current record, then a
  // changed key that is not modifiable, then a duplicate. Nothing is written until all have
  // passed.
  int update(const std::string& data) {
    if (!current) return kNoPosition;
    // The lookup cannot fail, because current is set only for a row in the map and erase() clears
    // it.
    Row& r = rows.at(position->id);
    bool changed = false;
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keyOf(k, data) == keyOf(k, r.data)) continue;
      if (!keys[k].modifiable) return kKeyNotModifiable;
      changed = true;
    }
    if (uniqueClash(data, r.id)) return kDuplicateKey;
    // Only the keys whose value changed move behind their equals; the others keep their place.
    // With two rows of value "a" and sequences 1 and 2, changing the first to "b" and back to "a"
    // gives it 3 and then 4, so it now follows the second.
    if (changed) {
      const int64_t seq = ++lastSeq_;
      for (size_t k = 0; k < keys.size(); ++k)
        if (keyOf(k, data) != keyOf(k, r.data)) r.seq[k] = seq;
    }
    // The old data must stay until here, since the loop above compares against it to find the
    // changed keys.
    r.data = data;
    position = r;
    return kOk;
  }
  // The position survives the delete and only current is cleared: a further update or delete gets
  // kNoPosition, while next and previous still work from the gap.
  int erase() {
    if (!current) return kNoPosition;
    rows.erase(position->id);
    current = false;
    return kOk;
  }
  // Reads along key k: 5 equal, 6 next, 7 previous, 8 greater, 9 greater or
  // equal, 10 less, 11 less or equal, 12 first, 13 last.
  int get(int base, size_t k, const std::string& value, const Row** found) const {
    const Row* best = nullptr;
    // Keeps the lowest or the highest match in key order. Distinct rows never tie, as they differ
    // in value on a unique key and in sequence on a duplicate one, so negating the comparison is
    // enough for the highest.
    auto better = [&](const Row& r, bool lowest) {
      if (!best) return true;
      const bool b = before(k, keyOf(k, r.data), r.seq[k], keyOf(k, best->data), best->seq[k]);
      return lowest ? b : !b;
    };
    std::string from;
    int64_t fromSeq = 0;
    if (base == 6 || base == 7) {
      if (!position) return kNoPosition;
      from = keyOf(k, position->data);
      fromSeq = position->seq[k];
    }
    for (const auto& [id, r] : rows) {
      const std::string v = keyOf(k, r.data);
      bool take = false, lowest = true;
      switch (base) {
        // Among equal values the lowest sequence wins, so this finds the earliest duplicate. The
        // reads that look downwards take the latest: with "a", "b", "b" in the file, less than "c"
        // gives the second "b".
        case 5: take = v == value; break;
        case 6: take = before(k, from, fromSeq, v, r.seq[k]); break;
        case 7: take = before(k, v, r.seq[k], from, fromSeq); lowest = false; break;
        case 8: take = v > value; break;
        case 9: take = v >= value; break;
        case 10: take = v < value; lowest = false; break;
        case 11: take = v <= value; lowest = false; break;
        case 12: take = true; break;
        case 13: take = true; lowest = false; break;
      }
      if (take && better(r, lowest)) best = &r;
    }
    // Reads that only follow the key order run out with end of file, also on an empty file; reads
    // that search for a value answer that the key was not found.
    if (!best) return base == 6 || base == 7 || base == 12 || base == 13 ? kEndOfFile : kKeyNotFound;
    *found = best;
    return kOk;
  }
  // Steps in insertion order: 33 first, 34 last, 24 next, 35 previous.
  int step(int base, const Row** found) const {
    if ((base == 24 || base == 35) && !position) return kNoPosition;
    const Row* r = nullptr;
    if (base == 33 && !rows.empty()) r = &rows.begin()->second;
    if (base == 34 && !rows.empty()) r = &rows.rbegin()->second;
    // Both bounds work even if the position's own row is gone. With ids 1, 2, 3 and 2 deleted,
    // upper_bound(2) gives 3 for next, and the row before lower_bound(2) is 1 for previous.
    if (base == 24) {
      auto it = rows.upper_bound(position->id);
      if (it != rows.end()) r = &it->second;
    }
    if (base == 35) {
      auto it = rows.lower_bound(position->id);
      if (it != rows.begin()) r = &std::prev(it)->second;
    }
    if (!r) return kEndOfFile;
    *found = r;
    return kOk;
  }
  void reach(const Row& r) {
    position = r;
    current = true;
  }
  void reopen() {
    position.reset();
    current = false;
  }

 private:
  int64_t lastId_ = 0, lastSeq_ = 0;
};

std::string g_name;

// One open file as a caller sees it. The position block carries the handle's state from call to
// call, so the same Handle must serve the open, all operations and the close.
struct Handle {
  unsigned char pos[kPositionBlockSize] = {};
  int call(uint16_t op, void* data, uint16_t* len, void* key, int16_t keynum) {
    // Starts at a value no model status is expected to equal, so a call that fails to set the
    // status shows up as a difference.
    uint16_t status = 0xFFFF;
    char text[15] = {};
    char word[2] = {};
    _BTRV(&op, &status, pos, data, len, key, &keynum, text, word);
    return status;
  }
  int open() {
    std::string name = g_name;
    name.resize(kFileNameSize, ' ');
    char owner[kOwnerNameSize];
    std::memset(owner, ' ', sizeof owner);
    uint16_t len = sizeof owner;
    // For an open, the key number argument carries the open mode and the data buffer the owner
    // name, here all blanks.
    return call(kOpen, owner, &len, name.data(), kModeNormal);
  }
  int close() {
    std::string name(kFileNameSize, ' ');
    uint16_t len = 0;
    return call(kClose, nullptr, &len, name.data(), 0);
  }
};

// The number printed as the operation is a record manager code for create, open, close and stat,
// but the fuzzer's own choice number, 0 to 17, for the steps in the loop. Where contents differ,
// expected and actual are just 0 and 1.
[[noreturn]] void differ(const char* what, int op, int expected, int actual) {
  std::fprintf(stderr, "fuzz_record_manager: %s: operation %d: model %d, file %d\n", what, op, expected, actual);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/oahoa-fuzz-recman-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  setenv("OAHOA_DATA", dir, 1);
  // The model runs against the storage engine OAHOA_TEST_ENGINE names; one
  // on a server connects with OAHOA_TEST_PG, in a schema of this run's own.
  if (const char* engine = std::getenv("OAHOA_TEST_ENGINE"); engine && *engine) {
    std::string settings = std::string("backend = ") + engine + "\n";
    if (const char* pg = std::getenv("OAHOA_TEST_PG"); pg && std::string(engine) == "postgresql")
      settings += std::string("connection = ") + pg + "\nschema = fuzz" + std::to_string(getpid()) + "\n";
    FILE* f = std::fopen((std::string(dir) + "/" + rootSettingsFileName()).c_str(), "w");
    // fclose is checked as well, since a buffered write may fail only when it is flushed.
    if (!f || std::fputs(settings.c_str(), f) < 0 || std::fclose(f) != 0) std::abort();
  }
  g_name = "FUZZ.DAT";
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dataRoot(), ignored);
  });
  return 0;
}

// Each input describes a file layout and then a list of operations. Every operation runs on the
// real file and on the model, and status, record, length and key value are compared before the
// next one, so an abort points at the first step where they part.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint16_t length = in.ConsumeIntegralInRange<uint16_t>(2, 24);
  std::vector<Key> keys;
  for (int n = in.ConsumeIntegralInRange<int>(1, 3); n > 0; --n) {
    const uint16_t position = in.ConsumeIntegralInRange<uint16_t>(1, length);
    // Keeps the key inside the record: with length 10 and position 8 at most 10 - 8 + 1 = 3 bytes
    // are left, and 6 is the limit elsewhere.
    const uint16_t width = in.ConsumeIntegralInRange<uint16_t>(1, std::min<uint16_t>(6, length - position + 1));
    keys.push_back({position, width, in.ConsumeBool(), in.ConsumeIntegralInRange<int>(0, 3) != 0});
  }
  FileDescription description{length, 512, {}};
  for (const Key& k : keys)
    description.keys.push_back({KeySegment{k.position, k.length,
                                    uint16_t((k.duplicates ? kKeyDuplicates : 0) | (k.modifiable ? kKeyModifiable : 0))}});
  // The model starts empty, so the file must too, although every input uses the same name.
  if (int st = createFile(g_name, description, true)) differ("create", kCreate, 0, st);

  Model model(length, keys);
  Handle h;
  if (int st = h.open()) differ("open", kOpen, 0, st);
  // Few distinct byte values, so that keys meet and duplicates happen.
  auto record = [&] {
    std::string r(length, 'a');
    for (char& c : r) c = char('a' + in.ConsumeIntegralInRange<int>(0, 3));
    return r;
  };

  for (int steps = 0; steps < 80 && in.remaining_bytes() > 0; ++steps) {
    const int choice = in.ConsumeIntegralInRange<int>(0, 17);
    // About one draw in ten may give a key number the file does not have, such as -1, to reach the
    // kBadKeyNumber answers; the rest are valid.
    const int keynum = in.ConsumeIntegralInRange<int>(0, 9) == 0 ? in.ConsumeIntegralInRange<int>(-1, 4)
                                                                 : in.ConsumeIntegralInRange<int>(0, int(keys.size()) - 1);
    // The lock bias is added only to the code sent to the file. The model gets the plain
    // operation, so a locking read must return the same status and record as one without a lock.
    const uint16_t bias = in.ConsumeIntegralInRange<int>(0, 5) == 0 ? kLockSingleWait : 0;
    std::string buffer(length + 8, '\0');
    std::string key(32, '\0');
    uint16_t len = length;
    int expected = kOk, actual = 0;
    const Row* found = nullptr;
    bool withKey = false;
    if (choice <= 3) {  // insert
      const std::string r = record();
      std::memcpy(buffer.data(), r.data(), length);
      if (in.ConsumeIntegralInRange<int>(0, 15) == 0) len = uint16_t(length - 1);
      actual = h.call(kInsert, buffer.data(), &len, key.data(), int16_t(keynum));
      // The order of the conditions is the order in which the file must report errors, and
      // model.insert() runs only once the earlier ones have passed, so a refused call does not
      // alter the model.
      expected = len != length ? kBadDataLength : !model.validKey(keynum) ? kBadKeyNumber : model.insert(r);
      withKey = expected == kOk;
      if (expected == kOk) found = &model.rows.at(model.position->id);
    } else if (choice <= 5) {  // update, changing a few bytes of the current record
      // Without a position there is nothing to change, so any record will do: the expected answer
      // is then kNoPosition. The same holds for the data of a deleted record.
      std::string r = model.position ? model.position->data : record();
      for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
        r[in.ConsumeIntegralInRange<size_t>(0, length - 1)] = char('a' + in.ConsumeIntegralInRange<int>(0, 3));
      std::memcpy(buffer.data(), r.data(), length);
      actual = h.call(kUpdate, buffer.data(), &len, key.data(), int16_t(keynum));
      expected = !model.current ? kNoPosition : !model.validKey(keynum) ? kBadKeyNumber : model.update(r);
      withKey = expected == kOk;
      if (expected == kOk) found = &model.rows.at(model.position->id);
    } else if (choice == 6) {
      actual = h.call(kDelete, nullptr, &len, nullptr, 0);
      expected = model.erase();
    } else if (choice <= 14) {  // reads along a key
      static const int kBases[] = {kGetEqual, kGetNext, kGetPrevious, kGetGreater, kGetGreaterOrEqual,
                                   kGetLess, kGetLessOrEqual, kGetFirst, kGetLast};
      const int base = kBases[in.ConsumeIntegralInRange<size_t>(0, std::size(kBases) - 1)];
      std::string value;
      if (model.validKey(keynum)) {
        // Half of the searches use the first row's own key value, so that equal reads hit often
        // enough; the others may miss.
        value = in.ConsumeBool() && !model.rows.empty() ? model.keyOf(size_t(keynum), model.rows.begin()->second.data)
                                                        : model.keyOf(size_t(keynum), record());
        std::memcpy(key.data(), value.data(), value.size());
      }
      // Next and previous get the key value too, though the model ignores it for them: the file
      // must go on from its position and not from the key buffer.
      actual = h.call(uint16_t(base + bias), buffer.data(), &len, key.data(), int16_t(keynum));
      expected = !model.validKey(keynum) ? kBadKeyNumber : model.get(base, size_t(keynum), value, &found);
      withKey = true;
    } else if (choice <= 16) {  // steps in insertion order
      static const int kBases[] = {kStepFirst, kStepLast, kStepNext, kStepPrevious};
      const int base = kBases[in.ConsumeIntegralInRange<size_t>(0, std::size(kBases) - 1)];
      actual = h.call(uint16_t(base + bias), buffer.data(), &len, nullptr, 0);
      expected = model.step(base, &found);
    } else {  // closed and opened again: the records stay, the position goes
      if (int st = h.close()) differ("close", kClose, 0, st);
      if (int st = h.open()) differ("reopen", kOpen, 0, st);
      model.reopen();
      continue;
    }
    if (actual != expected) differ("status", choice, expected, actual);
    // A failed call leaves the model's position alone, so a later relative read or step shows
    // whether the file kept its own as well.
    if (expected != kOk || !found) continue;
    const Row row = *found;  // found may point into the model's map, which reach() does not change
    // Only reads and steps return a record and move the model here; insert and update have already
    // set its position themselves.
    if (choice > 6) {
      if (std::memcmp(buffer.data(), row.data.data(), length) != 0) differ("record returned", choice, 0, 1);
      if (len != length) differ("data length returned", choice, length, len);
      model.reach(row);
    }
    // After a read the key buffer must hold the found record's key, not the value searched for.
    // Steps pass no key buffer and are left out.
    if (withKey && model.validKey(keynum)) {
      const std::string k = model.keyOf(size_t(keynum), row.data);
      if (std::memcmp(key.data(), k.data(), k.size()) != 0) differ("key value returned", choice, 0, 1);
    }
  }

  if (int st = h.close()) differ("close", kClose, 0, st);
  // The loop sees only records it happens to reach, so the total count and the integrity check
  // catch rows or index entries lost or left over elsewhere.
  uint64_t records = 0;
  if (int st = statFile(g_name, nullptr, &records)) differ("stat", kStat, 0, st);
  if (records != model.rows.size()) differ("record count", kStat, int(model.rows.size()), int(records));
  std::string message;
  if (!integrityCheck(g_name, &message)) {
    std::fprintf(stderr, "fuzz_record_manager: integrity check: %s\n", message.c_str());
    std::abort();
  }
  return 0;
}
