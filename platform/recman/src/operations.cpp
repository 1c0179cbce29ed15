// The operations on an open handle: opening, reads by key and in insertion
// order (with lock biases), inserts, updates, deletes, the description and the position.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "file_names.h"
#include "file_open.h"
#include "fork_and_exit.h"
#include "little_endian.h"
#include "oahoa/file_description.h"
#include "operations.h"
#include "record_locks.h"
#include "transactions.h"

namespace oahoa::recman::detail::op {
namespace {

// Hands the record read into h.scratch to the caller and makes it the position.
void deliver(Handle& h, int key, void* data, uint16_t* len, void* keyBuffer) {
  // The callers have already checked that *len holds at least recordLength bytes, so neither the
  // copy nor the new *len is tested here.
  const Layout& l = *h.layout;
  const Row& row = h.scratch;
  std::memcpy(data, row.data.data(), l.recordLength);
  *len = l.recordLength;
  // The key comes from our own copy of the record: the key buffer may be the data buffer.
  if (key >= 0) {
    auto* out = static_cast<uint8_t*>(keyBuffer);
    // The segments are packed one after another without gaps, and g.position counts from 1.
    // Segments at position 1 with length 4 and position 9 with length 2 give six key bytes: record
    // bytes 0 to 3, then 8 to 9.
    for (const KeySegment& g : l.keys[std::size_t(key)].segments) {
      std::memcpy(out, row.data.data() + g.position - 1, g.length);
      out += g.length;
    }
  }
  // The old position's buffers serve the next read.
  h.row.data.swap(h.scratch.data);
  h.row.sequence.swap(h.scratch.sequence);
  // Only data and sequence were swapped. row still refers to h.scratch, whose id and version are
  // those of the record just read.
  h.row.id = row.id;
  h.row.version = row.version;
  // anchored lets next and previous start from h.row, while current lets update, erase and
  // getPosition act on it. erase clears current alone.
  h.anchored = h.current = true;
}

// What lets a walk go on from the read it kept open: the file's commit
// counter. Lock-biased reads always read afresh.
std::optional<uint64_t> stamp(const Handle& h, int bias) {
  // An empty stamp is also the answer when the locks have no shared counter to read.
  if (bias || !h.locks.shared()) return std::nullopt;
  return h.locks.changes();
}

// Returns -1 for a null, negative or too large key number and leaves the verdict to the caller:
// reads refuse it, insert and update accept it when the file has no keys.
int validKey(const Handle& h, const int16_t* keynum) {
  if (!keynum || *keynum < 0 || std::size_t(*keynum) >= h.layout->keys.size()) return -1;
  return *keynum;
}

// Takes the key from h.row, so insert and update call it after they have put the new record there.
// A negative key or a null buffer writes nothing.
void writeKey(const Handle& h, int key, void* keyBuffer) {
  if (key < 0 || !keyBuffer) return;
  const Layout& l = *h.layout;
  std::string v = keyValue(l.keys[std::size_t(key)], reinterpret_cast<const uint8_t*>(h.row.data.data()));
  std::memcpy(keyBuffer, v.data(), v.size());
}

}  // namespace

// The record is read into h.scratch and reaches h.row through deliver, after the seek and any lock
// have succeeded. A failed call therefore leaves the position and the caller's buffers as they
// were.
int getByKey(Handle& h, uint16_t base, int bias, void* data, uint16_t* len, void* keyBuffer,
             const int16_t* keynum) {
  int key = validKey(h, keynum);
  if (key < 0) return kBadKeyNumber;
  const Layout& l = *h.layout;
  if (!data || !len || *len < l.recordLength) return kBadDataLength;
  if (!keyBuffer) return kKeyBufferMissing;
  const KeyDef& kd = l.keys[std::size_t(key)];
  Row& row = h.scratch;
  int st;
  bool positional = false;
  switch (base) {
    case kGetFirst: st = h.store->seekKey(key, Seek::First, {}, 0, &row); positional = true; break;
    case kGetLast: st = h.store->seekKey(key, Seek::Last, {}, 0, &row); positional = true; break;
    case kGetNext:
    case kGetPrevious:
      if (!h.anchored) return kNoPosition;
      // The walk starts from h.row under this call's key number, which is not compared with the
      // key of the read before.
      st = h.store->walk(std::size_t(key), base == kGetNext, h.row, stamp(h, bias), &row);
      positional = true;
      break;
    default: {
      // The search value has to be taken from the key buffer now, because deliver overwrites that
      // buffer with the key of the record found.
      std::string value = storedFromValue(kd, static_cast<const uint8_t*>(keyBuffer));
      Seek how = base == kGetEqual ? Seek::Equal
               : base == kGetGreater ? Seek::Greater
               : base == kGetGreaterOrEqual ? Seek::GreaterOrEqual
               : base == kGetLess ? Seek::Less : Seek::LessOrEqual;
      st = h.store->seekKey(key, how, value, 0, &row);
    }
  }
  // With first, last, next or previous there is no more record to give, so an empty file answers
  // kEndOfFile to kGetFirst. A search by value keeps kKeyNotFound.
  if (st == kKeyNotFound && positional) return kEndOfFile;
  if (st != kOk) return st;
  // The lock comes before deliver, so a record that could not be locked is neither handed out nor
  // made the position.
  if (bias && (st = lockRead(h, bias, &row)) != kOk) return st;
  deliver(h, key, data, len, keyBuffer);
  return kOk;
}

int step(Handle& h, uint16_t base, int bias, void* data, uint16_t* len) {
  if (!data || !len || *len < h.layout->recordLength) return kBadDataLength;
  Row& row = h.scratch;
  int st;
  switch (base) {
    case kStepFirst: st = h.store->seekRow(Seek::First, 0, &row); break;
    case kStepLast: st = h.store->seekRow(Seek::Last, 0, &row); break;
    // Any base other than first, last and kStepNext walks backwards from h.row.
    default:
      if (!h.anchored) return kNoPosition;
      st = h.store->walk(Store::kInsertionOrder, base == kStepNext, h.row, stamp(h, bias), &row);
  }
  if (st == kKeyNotFound) return kEndOfFile;
  if (st != kOk) return st;
  if (bias && (st = lockRead(h, bias, &row)) != kOk) return st;
  // Key -1 makes deliver skip the key copy, which is why a null key buffer is fine here.
  deliver(h, -1, data, len, nullptr);
  return kOk;
}

int getDirect(Handle& h, int bias, void* data, uint16_t* len, void* keyBuffer, const int16_t* keynum) {
  // The data buffer carries the record's address in and the record out, so it must hold four bytes
  // even when the records are shorter.
  if (!data || !len || *len < 4) return kBadDataLength;
  // The low 16 bits come first: words 2 and 1 give 2 + 1 * 65536 = 65538. Going through uint32_t
  // keeps the id from turning negative.
  int64_t id = int64_t(uint32_t(u16(static_cast<uint8_t*>(data)) | u16(static_cast<uint8_t*>(data) + 2) << 16));
  if (*len < h.layout->recordLength) return kBadDataLength;
  int key = validKey(h, keynum);
  if (key < 0) return kBadKeyNumber;
  if (!keyBuffer) return kKeyBufferMissing;
  Row& row = h.scratch;
  int st = h.store->seekRow(Seek::Equal, id, &row);
  if (st == kKeyNotFound) return kBadRecordAddress;
  if (st != kOk) return st;
  if (bias && (st = lockRead(h, bias, &row)) != kOk) return st;
  deliver(h, key, data, len, keyBuffer);
  return kOk;
}

int insert(Handle& h, void* data, uint16_t* len, void* keyBuffer, const int16_t* keynum) {
  if (h.readOnly) return kReadOnly;
  const Layout& l = *h.layout;
  if (!data || !len || *len != l.recordLength) return kBadDataLength;
  int key = validKey(h, keynum);
  // In a file without keys the key number is ignored, and writeKey then writes nothing.
  if (key < 0 && !l.keys.empty()) return kBadKeyNumber;
  std::string record(static_cast<const char*>(data), l.recordLength);
  // The store fills a local row, so a failed insert leaves the handle's position untouched.
  Row row;
  int st = write(h, [&] { return h.store->insert(record, &row); });
  if (st != kOk) return st;
  h.row = std::move(row);
  h.anchored = h.current = true;
  writeKey(h, key, keyBuffer);
  return kOk;
}

int update(Handle& h, void* data, uint16_t* len, void* keyBuffer, const int16_t* keynum) {
  if (h.readOnly) return kReadOnly;
  const Layout& l = *h.layout;
  if (!data || !len || *len != l.recordLength) return kBadDataLength;
  if (!h.current) return kNoPosition;
  int key = validKey(h, keynum);
  if (key < 0 && !l.keys.empty()) return kBadKeyNumber;
  std::string record(static_cast<const char*>(data), l.recordLength);
  // A key that may not change is compared in its stored form, between the new record and the
  // handle's copy in h.row. The check comes before writeRecord, so a refused update writes
  // nothing.
  for (const KeyDef& k : l.keys)
    if (!k.modifiable && storedKey(k, reinterpret_cast<const uint8_t*>(record.data())) !=
                             storedKey(k, reinterpret_cast<const uint8_t*>(h.row.data.data())))
      return kKeyNotModifiable;
  Row row;
  int64_t id = h.row.id;
  int st = writeRecord(h, id, [&] { return h.store->update(h.row, record, &row); });
  if (st != kOk) return st;
  // The record's lock is released only after a successful write; a failed update returns above and
  // skips this.
  release(h, id);
  h.row = std::move(row);
  writeKey(h, key, keyBuffer);
  return kOk;
}

int erase(Handle& h) {
  if (h.readOnly) return kReadOnly;
  // After a successful erase current is false, so a second erase, an update or getPosition answers
  // kNoPosition until a read or an insert sets it again.
  if (!h.current) return kNoPosition;
  int64_t id = h.row.id;
  int st = writeRecord(h, id, [&] { return h.store->erase(h.row); });
  if (st != kOk) return st;
  release(h, id);
  h.current = false;  // the position stays, so next and previous go on from here
  return kOk;
}

int stat(Handle& h, void* data, uint16_t* len) {
  const FileDescription description = descriptionOf(*h.layout);
  const std::size_t need = file_description::sizeOf(description);
  if (!data || !len || *len < need) return kBadDataLength;
  uint64_t n = 0;
  // A nonzero status is an error and is passed on. The description is built in out first, so the
  // caller's buffer is still unchanged at that point.
  if (int st = h.store->count(&n)) return st;
  std::vector<uint8_t> out(need, 0);
  file_description::encode(description, out.data());
  // The count field has 32 bits, so larger counts stop at its maximum: 5000000000 records are
  // reported as 4294967295.
  file_description::putRecordCount(out.data(), n > UINT32_MAX ? UINT32_MAX : uint32_t(n));
  std::memcpy(data, out.data(), need);
  *len = uint16_t(need);
  return kOk;
}

int open(void* pos, const void* data, const uint16_t* len, const void* keyBuffer, const int16_t* keynum) {
  if (!pos) return kNotOpen;
  if (!keyBuffer) return kBadFileName;
  std::string path;
  bool inside;
  if (int st = resolve(fileNameOf(keyBuffer), &path, &inside)) return st;
  int16_t mode = keynum ? *keynum : 0;
  // The owner name: read (at most 9 bytes), never kept. Files carry no owner
  // of their own, so every name is accepted.
  char owner[kOwnerNameSize] = {};
  if (data && len) std::memcpy(owner, data, std::min<std::size_t>(*len, kOwnerNameSize));
  explicit_bzero(owner, sizeof owner);

  // A handle already at pos goes once the new name has resolved. If a later step fails, pos is
  // left without a handle, whereas a bad name leaves the old one in place.
  if (Handle* old = lookup(pos)) destroy(old);
  // Until addHandle takes it over, the handle is owned here, so an early return below destroys it.
  auto h = std::make_unique<Handle>();
  if (int st = openChecked(path, &h->store, &h->locks)) return st;
  // The layout belongs to the store and is only pointed to, so it must not be used after h->store
  // is gone.
  h->layout = &h->store->layout();
  // Without write access to the lock file no open can be exclusive.
  if (mode == kModeExclusive && !h->locks.writable()) return kPermissionDenied;
  // Ordinary opens share this lock and an exclusive open needs it alone, so either kind fails with
  // kFileInUse while the other holds it.
  if (!h->locks.tryLock(kOpenByte, mode == kModeExclusive)) return kFileInUse;
  // insert, update and erase test this flag first. It is set by the requested mode, a read-only
  // store or a lock file that cannot be written.
  h->readOnly = mode == kModeReadOnly || h->store->readOnly() || !h->locks.writable();
  h->pid = currentPid();
  addHandle(pos, std::move(h));
  return kOk;
}

int getPosition(const Handle& h, void* data, uint16_t* len) {
  if (!h.current) return kNoPosition;
  if (!data || !len || *len < 4) return kBadDataLength;
  // Same layout as getDirect reads, low word first: id 65538 is written as the words 2 and 1.
  put16(static_cast<uint8_t*>(data), uint16_t(h.row.id));
  put16(static_cast<uint8_t*>(data) + 2, uint16_t(uint64_t(h.row.id) >> 16));
  *len = 4;
  return kOk;
}

}  // namespace oahoa::recman::detail::op
