// The _BTRV call: position blocks and handles, the operation semantics
// (positioning, writes, conflicts, record locks, transactions) over a Store.
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "file_names.h"
#include "lock_file.h"
#include "store.h"

namespace oahoa::recman::detail {
namespace {

constexpr char kMagic[8] = {'o', 'a', 'h', 'R', 'M', 'p', 'b', '1'};
constexpr int kLockWaitMs = 1000;  // bounded wait of the waiting lock biases
constexpr int64_t kOpenByte = 0;   // lock file: byte 0 guards exclusive opens, 1+id a record

constexpr int64_t kFullCheckMs = 100;  // longest time a read goes without asking the disk

struct Manager;
Manager& manager();
void lockForFork();
void unlockAfterFork();

// The process id, kept up to date across fork: position blocks are only
// valid in the process that opened them. No call is under way while a
// process forks, so a child never starts with the manager half-way through one.
pid_t g_pid = 0;
pid_t currentPid() {
  static const bool registered = [] {
    g_pid = ::getpid();
    return ::pthread_atfork(lockForFork, unlockAfterFork, [] {
      g_pid = ::getpid();
      unlockAfterFork();
    }) == 0;
  }();
  return registered ? g_pid : ::getpid();
}

int64_t nowMs() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

struct Handle {
  uint32_t slot = 0, generation = 0;
  pid_t pid = 0;
  std::unique_ptr<Store> store;
  const Layout* layout = nullptr;  // the store's, fixed while it is open
  LockFile locks;
  bool readOnly = false;
  bool inTransaction = false;
  bool anchored = false;  // row holds the last position (its record may be gone)
  bool current = false;   // row is a record this handle may update or delete
  Row row;
  Row scratch;            // the next record is read into this, then swapped with row
  int64_t nextFullCheck = 0;
  std::optional<int64_t> single;
  std::set<int64_t> multiple;
};

struct Manager {
  std::mutex mutex;
  std::vector<std::unique_ptr<Handle>> slots;
  std::vector<uint32_t> generations;
  bool transaction = false;
  std::vector<Handle*> inTransaction;
  pid_t owner = 0;  // the process whose handles these are
};

void checkpointAtExit();

Manager& manager() {
  static Manager* m = [] {
    auto* created = new Manager;  // never destroyed: handles may outlive static teardown
    std::atexit(checkpointAtExit);
    return created;
  }();
  return *m;
}

void lockForFork() { manager().mutex.lock(); }
void unlockAfterFork() { manager().mutex.unlock(); }

// At exit every open file is folded into its data file, so that a file no
// process has open is whole without its log. Exit may come from a signal
// handler in the middle of a call: then the manager is busy and nothing is done.
void checkpointAtExit() {
  Manager& m = manager();
  if (!m.mutex.try_lock()) return;
  const pid_t pid = ::getpid();
  for (const auto& h : m.slots)
    if (h && h->pid == pid && h->store) h->store->checkpoint();
  checkpointIdle();
  m.mutex.unlock();
}

// The first call in a forked child drops what it inherited: the parent's
// handles (they answer 3 here, as they did) and idle connections. Their
// SQLite connections are closed, so that the child's own opens take real
// locks of their own instead of relying on the parent's lock bookkeeping.
// The lock files' descriptors are closed without unlocking: their record
// locks belong to the parent's open file descriptions.
void adoptAfterFork(Manager& m, pid_t pid) {
  for (auto& h : m.slots)
    if (h && h->pid != pid) {
      releaseInherited(std::move(h->store));
      h.reset();
    }
  m.transaction = false;
  m.inTransaction.clear();
  releaseInheritedIdle();
  m.owner = pid;
}

struct BlockHeader {
  char magic[8];
  uint32_t slot, generation;
  int32_t pid;
};

Handle* lookup(const void* pos) {
  if (!pos) return nullptr;
  BlockHeader b;
  std::memcpy(&b, pos, sizeof b);
  Manager& m = manager();
  if (std::memcmp(b.magic, kMagic, sizeof kMagic) != 0 || b.slot >= m.slots.size()) return nullptr;
  Handle* h = m.slots[b.slot].get();
  if (!h || h->generation != b.generation || h->pid != b.pid || h->pid != currentPid()) return nullptr;
  return h;
}

// Ends a handle. The connection of a file still in place waits idle for the
// next open of that file; that of a moved file is closed.
void destroy(Handle* h, bool fileInPlace = true) {
  Manager& m = manager();
  if (h->inTransaction) {
    h->store->rollback();
    std::erase(m.inTransaction, h);
  }
  if (fileInPlace) keepIdle(std::move(h->store));
  m.slots[h->slot].reset();
}

uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

bool holds(const Handle& h, int64_t id) { return h.single == id || h.multiple.count(id); }

void release(Handle& h, int64_t id) {
  if (holds(h, id)) h.locks.unlock(1 + id);
  if (h.single == id) h.single.reset();
  h.multiple.erase(id);
}

void releaseAll(Handle& h) {
  if (h.single) h.locks.unlock(1 + *h.single);
  for (int64_t id : h.multiple) h.locks.unlock(1 + id);
  h.single.reset();
  h.multiple.clear();
}

bool acquire(Handle& h, int64_t id, bool wait) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
  while (!h.locks.tryLock(1 + id, true)) {
    if (!wait || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Locks the record of *row for the handle under a lock bias (1..4) and reads
// it again, so that the handle sees the version it locked.
int lockRead(Handle& h, int bias, Row* row) {
  bool wait = bias == 1 || bias == 3, many = bias >= 3;
  int64_t id = row->id;
  bool had = holds(h, id);
  if (!had && !acquire(h, id, wait)) return kLocked;
  Row fresh;
  int st = h.store->seekRow(Seek::Equal, id, &fresh);
  if (st != kOk) {
    if (!had) h.locks.unlock(1 + id);
    return st == kKeyNotFound ? kLocked : st;
  }
  if (many) {
    h.multiple.insert(id);
  } else {
    if (h.single && *h.single != id && !h.multiple.count(*h.single)) h.locks.unlock(1 + *h.single);
    h.single = id;
  }
  *row = std::move(fresh);
  return kOk;
}

// Runs one modifying step as a transaction of its own, or inside the open
// transaction of the process.
template <class F>
int write(Handle& h, F&& step) {
  Manager& m = manager();
  if (m.transaction) {
    if (!h.inTransaction) {
      if (int st = h.store->begin()) return st;
      h.inTransaction = true;
      m.inTransaction.push_back(&h);
    }
    return step();
  }
  if (int st = h.store->begin()) return st;
  int st = step();
  if (st == kOk) st = h.store->commit();
  if (st != kOk) h.store->rollback();
  else h.locks.bumpChanges();
  return st;
}

// The record must not be locked by another handle; a lock taken only for
// this write is given back afterwards.
template <class F>
int writeRecord(Handle& h, int64_t id, F&& step) {
  bool own = holds(h, id);
  if (!own && !h.locks.tryLock(1 + id, true)) return kLocked;
  int st = write(h, step);
  if (!own) h.locks.unlock(1 + id);
  return st;
}

// Hands the record read into h.scratch to the caller and makes it the position.
void deliver(Handle& h, int key, void* data, uint16_t* len, void* keyBuffer) {
  const Layout& l = *h.layout;
  const Row& row = h.scratch;
  std::memcpy(data, row.data.data(), l.recordLength);
  *len = l.recordLength;
  // The key comes from our own copy of the record: the key buffer may be the data buffer.
  if (key >= 0) {
    auto* out = static_cast<uint8_t*>(keyBuffer);
    for (const KeySegment& g : l.keys[std::size_t(key)].segments) {
      std::memcpy(out, row.data.data() + g.position - 1, g.length);
      out += g.length;
    }
  }
  // The old position's buffers serve the next read.
  h.row.data.swap(h.scratch.data);
  h.row.sequence.swap(h.scratch.sequence);
  h.row.id = row.id;
  h.row.version = row.version;
  h.anchored = h.current = true;
}

// What lets a walk go on from the read it kept open: the file's commit
// counter. Lock-biased reads always read afresh.
std::optional<uint64_t> stamp(const Handle& h, int bias) {
  if (bias || !h.locks.shared()) return std::nullopt;
  return h.locks.changes();
}

int validKey(const Handle& h, const int16_t* keynum) {
  if (!keynum || *keynum < 0 || std::size_t(*keynum) >= h.layout->keys.size()) return -1;
  return *keynum;
}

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
      st = h.store->walk(std::size_t(key), base == kGetNext, h.row, stamp(h, bias), &row);
      positional = true;
      break;
    default: {
      std::string value = storedFromValue(kd, static_cast<const uint8_t*>(keyBuffer));
      Seek how = base == kGetEqual ? Seek::Equal
               : base == kGetGreater ? Seek::Greater
               : base == kGetGreaterOrEqual ? Seek::GreaterOrEqual
               : base == kGetLess ? Seek::Less : Seek::LessOrEqual;
      st = h.store->seekKey(key, how, value, 0, &row);
    }
  }
  if (st == kKeyNotFound && positional) return kEndOfFile;
  if (st != kOk) return st;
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
    default:
      if (!h.anchored) return kNoPosition;
      st = h.store->walk(Store::kInsertionOrder, base == kStepNext, h.row, stamp(h, bias), &row);
  }
  if (st == kKeyNotFound) return kEndOfFile;
  if (st != kOk) return st;
  if (bias && (st = lockRead(h, bias, &row)) != kOk) return st;
  deliver(h, -1, data, len, nullptr);
  return kOk;
}

int getDirect(Handle& h, int bias, void* data, uint16_t* len, void* keyBuffer, const int16_t* keynum) {
  if (!data || !len || *len < 4) return kBadDataLength;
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

void writeKey(const Handle& h, int key, void* keyBuffer) {
  if (key < 0 || !keyBuffer) return;
  const Layout& l = *h.layout;
  std::string v = keyValue(l.keys[std::size_t(key)], reinterpret_cast<const uint8_t*>(h.row.data.data()));
  std::memcpy(keyBuffer, v.data(), v.size());
}

int insert(Handle& h, void* data, uint16_t* len, void* keyBuffer, const int16_t* keynum) {
  if (h.readOnly) return kReadOnly;
  const Layout& l = *h.layout;
  if (!data || !len || *len != l.recordLength) return kBadDataLength;
  int key = validKey(h, keynum);
  if (key < 0 && !l.keys.empty()) return kBadKeyNumber;
  std::string record(static_cast<const char*>(data), l.recordLength);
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
  for (const KeyDef& k : l.keys)
    if (!k.modifiable && storedKey(k, reinterpret_cast<const uint8_t*>(record.data())) !=
                             storedKey(k, reinterpret_cast<const uint8_t*>(h.row.data.data())))
      return kKeyNotModifiable;
  Row row;
  int64_t id = h.row.id;
  int st = writeRecord(h, id, [&] { return h.store->update(h.row, record, &row); });
  if (st != kOk) return st;
  release(h, id);
  h.row = std::move(row);
  writeKey(h, key, keyBuffer);
  return kOk;
}

int erase(Handle& h) {
  if (h.readOnly) return kReadOnly;
  if (!h.current) return kNoPosition;
  int64_t id = h.row.id;
  int st = writeRecord(h, id, [&] { return h.store->erase(h.row); });
  if (st != kOk) return st;
  release(h, id);
  h.current = false;  // the position stays, so next and previous go on from here
  return kOk;
}

int stat(Handle& h, void* data, uint16_t* len) {
  const Layout& l = *h.layout;
  std::size_t segments = 0;
  for (const KeyDef& k : l.keys) segments += k.segments.size();
  std::size_t need = 16 + 16 * segments;
  if (!data || !len || *len < need) return kBadDataLength;
  uint64_t n = 0;
  if (int st = h.store->count(&n)) return st;
  std::vector<uint8_t> out(need, 0);
  put16(&out[0], l.recordLength);
  put16(&out[2], l.pageSize);
  put16(&out[4], uint16_t(l.keys.size()));
  uint32_t records = n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
  std::memcpy(&out[6], &records, 4);
  std::size_t at = 16;
  for (const KeyDef& k : l.keys)
    for (std::size_t i = 0; i < k.segments.size(); ++i, at += 16) {
      put16(&out[at], k.segments[i].position);
      put16(&out[at + 2], k.segments[i].length);
      put16(&out[at + 4], uint16_t(k.segments[i].flags | (i + 1 < k.segments.size() ? kKeySegmentFollows : 0)));
    }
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

  Manager& m = manager();
  if (Handle* old = lookup(pos)) destroy(old);
  auto h = std::make_unique<Handle>();
  if (int st = openChecked(path, &h->store, &h->locks)) return st;
  h->layout = &h->store->layout();
  // Without write access to the lock file no open can be exclusive.
  if (mode == kModeExclusive && !h->locks.writable()) return kPermissionDenied;
  if (!h->locks.tryLock(kOpenByte, mode == kModeExclusive)) return kFileInUse;
  h->readOnly = mode == kModeReadOnly || h->store->readOnly() || !h->locks.writable();
  h->pid = currentPid();
  std::size_t slot = 0;
  while (slot < m.slots.size() && m.slots[slot]) ++slot;
  if (slot == m.slots.size()) {
    m.slots.emplace_back();
    m.generations.push_back(0);
  }
  h->slot = uint32_t(slot);
  h->generation = ++m.generations[slot];
  BlockHeader b{};
  std::memcpy(b.magic, kMagic, sizeof kMagic);
  b.slot = h->slot;
  b.generation = h->generation;
  b.pid = h->pid;
  std::memset(pos, 0, kPositionBlockSize);
  std::memcpy(pos, &b, sizeof b);
  m.slots[slot] = std::move(h);
  return kOk;
}

int create(const void* data, const uint16_t* len, const void* keyBuffer, const int16_t* keynum) {
  if (!keyBuffer) return kBadFileName;
  if (!data || !len || *len < 16) return kBadDataLength;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  FileSpec spec;
  spec.recordLength = u16(p);
  spec.pageSize = u16(p + 2);
  uint16_t keys = u16(p + 4);
  if (keys > kMaxKeys) return kBadDataLength;
  std::size_t at = 16;
  for (uint16_t k = 0; k < keys; ++k) {
    spec.keys.emplace_back();
    for (;;) {
      if (at + 16 > *len || spec.keys.back().size() > kMaxKeyLength) return kBadDataLength;
      KeySegment g{u16(p + at), u16(p + at + 2), u16(p + at + 4)};
      at += 16;
      spec.keys.back().push_back(g);
      if (!(g.flags & kKeySegmentFollows)) break;
    }
  }
  bool replace = !(keynum && *keynum == -1);
  return createFile(fileNameOf(keyBuffer), spec, replace);
}

int transaction(uint16_t base) {
  Manager& m = manager();
  if (base == kBeginTransaction) {
    if (m.transaction) return kTransactionActive;
    m.transaction = true;
    return kOk;
  }
  if (!m.transaction) return kNoTransaction;
  int result = kOk;
  for (Handle* h : m.inTransaction) {
    if (base == kEndTransaction) {
      int st = h->store->commit();
      if (st != kOk) {
        h->store->rollback();
        if (result == kOk) result = st;
      } else {
        h->locks.bumpChanges();
      }
    } else {
      h->store->rollback();
      h->current = false;  // what it read may have been undone
    }
    h->inTransaction = false;
  }
  m.inTransaction.clear();
  m.transaction = false;
  return result;
}

// Whether the file was removed or replaced since the handle opened it. Removal
// and replacement through this library mark the lock file at once, which costs
// nothing to read; a data or lock file removed or replaced by other means is
// caught by asking the disk, which writes always do and reads at least every
// kFullCheckMs. A handle whose lock file left its name no longer shares locks
// with the handles that open the file afresh, so it must stop too.
bool moved(Handle& h, bool writing) {
  if (h.locks.retired()) return true;
  if (h.locks.shared() && !writing) {
    int64_t now = nowMs();
    if (now < h.nextFullCheck) return false;
    h.nextFullCheck = now + kFullCheckMs;
  }
  return h.locks.replacedOnDisk() || h.store->moved();
}

bool takesBias(uint16_t base) {
  return (base >= kGetEqual && base <= kGetLast) || base == kGetDirect || base == kStepNext ||
         (base >= kStepFirst && base <= kStepPrevious);
}

bool onHandle(uint16_t base) {
  return base == kClose || base == kInsert || base == kUpdate || base == kDelete || base == kStat ||
         base == kGetPosition || base == kUnlock || takesBias(base);
}

int dispatch(uint16_t code, void* pos, void* data, uint16_t* len, void* key, int16_t* keynum) {
  uint16_t base = code;
  int bias = 0;
  if (code >= 100 && code < 500) {
    base = code % 100;
    bias = code / 100;
    if (!takesBias(base)) return kBadOperation;
  }
  switch (base) {
    case kOpen: return open(pos, data, len, key, keynum);
    case kCreate: return create(data, len, key, keynum);
    case kBeginTransaction: case kEndTransaction: case kAbortTransaction: return transaction(base);
    default: break;
  }
  if (!onHandle(base)) return kBadOperation;
  Handle* h = lookup(pos);
  if (!h) return kNotOpen;
  if (moved(*h, base == kInsert || base == kUpdate || base == kDelete)) {
    destroy(h, false);
    return base == kClose ? kOk : kLostFile;
  }
  switch (base) {
    case kClose:
      if (h->inTransaction) return kCloseInTransaction;
      destroy(h);
      std::memset(pos, 0, kPositionBlockSize);
      return kOk;
    case kInsert: return insert(*h, data, len, key, keynum);
    case kUpdate: return update(*h, data, len, key, keynum);
    case kDelete: return erase(*h);
    case kStat: return stat(*h, data, len);
    case kUnlock: releaseAll(*h); return kOk;
    case kGetPosition:
      if (!h->current) return kNoPosition;
      if (!data || !len || *len < 4) return kBadDataLength;
      put16(static_cast<uint8_t*>(data), uint16_t(h->row.id));
      put16(static_cast<uint8_t*>(data) + 2, uint16_t(uint64_t(h->row.id) >> 16));
      *len = 4;
      return kOk;
    case kGetDirect: return getDirect(*h, bias, data, len, key, keynum);
    case kStepFirst: case kStepLast: case kStepNext: case kStepPrevious: return step(*h, base, bias, data, len);
    default: return getByKey(*h, base, bias, data, len, key, keynum);
  }
}

}  // namespace
}  // namespace oahoa::recman::detail

extern "C" int32_t _BTRV(uint16_t* op, uint16_t* status, void* pos, void* data, uint16_t* len, void* key,
                         int16_t* keynum, void* /*text15*/, void* /*word*/) {
  using namespace oahoa::recman;
  if (!status) return kBadOperation;
  int st;
  if (!op) {
    st = kBadOperation;
  } else {
    detail::Manager& m = detail::manager();
    std::lock_guard<std::mutex> guard(m.mutex);
    if (pid_t pid = detail::currentPid(); m.owner != pid) detail::adoptAfterFork(m, pid);
    st = detail::dispatch(*op, pos, data, len, key, keynum);
  }
  *status = uint16_t(st);
  return st;
}
