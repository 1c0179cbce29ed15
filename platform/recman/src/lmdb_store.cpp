// The store over one memory-mapped data file: records by row id, one index
// database per key in stored-key and duplicate-sequence order, counters in meta.
#include "lmdb_store.h"

#include <fcntl.h>
#include <lmdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "directory_watch.h"
#include "durability.h"
#include "idle_pool.h"
#include "key_codec.h"
#include "lmdb_env.h"
#include "lock_file.h"
#include "read_ahead.h"
#include "record_checksums.h"

namespace oahoa::recman::detail {
namespace {

// A record in "rec": version, checksum, the sequence of each key with
// duplicates, then the record's bytes. Its key: the row id, big-endian, so
// that byte order is id order.
constexpr std::size_t kVersionBytes = 8, kChecksumBytes = 4, kSequenceBytes = 8;
constexpr std::size_t kHeadBytes = kVersionBytes + kChecksumBytes;

// The counters, kept under "counters" in the database of databases (whose
// page every commit writes anyway, as the other databases' roots move): the
// last row id given, the last duplicate sequence drawn, and the commits made.
struct Counters {
  uint64_t lastId = 0, lastSequence = 0, commits = 0;
};
constexpr char kCountersName[] = "counters";

void putBig(char* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) p[7 - i] = char(v >> (8 * i));
}
uint64_t getBig(const void* v) {
  const auto* p = static_cast<const unsigned char*>(v);
  uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x = x << 8 | p[i];
  return x;
}
template <class T>
T getLittle(const char* p) {
  T x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

MDB_val val(const void* p, std::size_t n) { return MDB_val{n, const_cast<void*>(p)}; }
MDB_val val(std::string_view s) { return val(s.data(), s.size()); }

// One step of a write, kept so that the write can be made again from its
// start in a larger map.
struct Step {
  enum Kind { Insert, Update, Erase } kind;
  Row old;
  std::string data;
};

class LmdbStore final : public Store {
  struct Read;

 public:
  ~LmdbStore() override {
    if (pid_ != ::getpid() || !env_) return;  // a parent's store in a forked child: leave its write alone
    {
      std::lock_guard lock(env_->mutex);
      if (env_->writerOwner == this) env_->abortWrite();
    }
    if (counted()) countClosed(env_->path);
  }

  int open(const std::string& path, const struct stat& st, const safe::Access& access) {
    std::size_t slash = path.find_last_of('/');
    directory_.watch(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    return lmdbEnvironment(path, st, access, &env_);
  }

  const Layout& layout() const override { return env_->layout; }
  bool readOnly() const override { return env_->readOnly; }
  bool moved() override { return env_->moved(); }
  // The data file, LMDB's lock file and ours lie in one directory: while
  // that directory is unchanged, so is every one of their names.
  bool namesMayHaveChanged() override { return !directory_.unchanged(); }
  void namesChecked() override { directory_.confirm(); }
  const std::string& path() const override { return env_->path; }
  pid_t pid() const override { return pid_; }
  bool serves(const std::string& path, const struct stat& st, pid_t pid) const override {
    return pid == pid_ && path == env_->path && st.st_dev == env_->device && st.st_ino == env_->inode &&
           !env_->moved();
  }
  void quiesce() override {
    // The next handle holds a lock file of its own, not yet checked.
    directory_.forget();
    rollback();
  }
  bool closableInChild() const override { return true; }
  void settleBeforeClose() override {}

  // Commits that only reached the page cache are flushed when the file's
  // last handle here closes, as far as nothing syncs every commit anyway.
  // Never waits: at process exit another store of the file may be inside
  // the call that the exit interrupted.
  void checkpoint() override {
    forgetAhead();
    std::unique_lock lock(env_->mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (env_->unsynced && !env_->writer && !env_->readOnly) {
      mdb_env_sync(env_->env, 1);
      env_->unsynced = false;
    }
  }
  void checkpointAndCut() override { checkpoint(); }

  int begin() override {
    forgetAhead();
    std::lock_guard lock(env_->mutex);
    if (env_->writerOwner == this) return kOk;
    int st = env_->beginWrite(this);
    writeCursors_.clear();
    steps_.clear();
    countersRead_ = false;
    return st;
  }

  int commit() override {
    forgetAhead();
    std::lock_guard lock(env_->mutex);
    if (env_->writerOwner != this) return kIoError;
    int st = kIoError;
    for (int round = 0; round < kRounds; ++round) {
      st = env_->writer ? readCounters(env_->writer) : kMapFull;
      if (st == kOk) {
        Counters c = counters_;
        ++c.commits;
        st = lmdbStatusOf(mdb_put(env_->writer, env_->main, &countersKey(), &countersVal(c), 0));
      }
      if (st == kOk) {
        st = env_->commitWrite();
        writeCursors_.clear();  // closed with their write
        if (st != kMapFull) {
          steps_.clear();
          countersRead_ = false;
          return st;
        }
      }
      if (st != kMapFull) break;
      if ((st = restart(true)) != kOk) return st;
    }
    env_->abortWrite();
    steps_.clear();
    return st == kMapFull || st == kOk ? kIoError : st;
  }

  void rollback() override {
    forgetAhead();
    std::lock_guard lock(env_->mutex);
    if (env_->writerOwner == this) env_->abortWrite();
    writeCursors_.clear();
    steps_.clear();
    countersRead_ = false;
  }

  int seekKey(std::size_t key, Seek how, std::string_view stored, int64_t sequence, Row* row) override {
    forgetAhead();
    if (key >= env_->keys.size()) return kBadKeyNumber;
    Read r(*this);
    if (r.status) return r.status;
    MDB_cursor* unused;
    return findByKey(r.txn, key, how, stored, sequence, row, &unused);
  }

  int seekRow(Seek how, int64_t id, Row* row) override {
    forgetAhead();
    Read r(*this);
    if (r.status) return r.status;
    MDB_cursor* unused;
    return findRow(r, how, id, row, &unused);
  }

  // A cursor within the call. With a stamp, a few records past the answer
  // are read in the same read and answer the walk's next calls while the
  // stamp stands; nothing of the read is left open when the call returns.
  int walk(std::size_t order, bool forward, const Row& anchor, const std::optional<uint64_t>& stamp,
           Row* row) override {
    std::size_t want = 1;  // records to read now: the answer and those read ahead
    if (int kept = ahead_.take(order, forward, anchor, stamp, row, &want, kAhead, env_->layout.recordLength);
        kept >= 0)
      return kept;
    const bool rows = order == kInsertionOrder;
    if (!rows && order >= env_->keys.size()) return kBadKeyNumber;
    if (!rows && anchor.data.size() != env_->layout.recordLength) return kIoError;
    const Seek how = forward ? Seek::After : Seek::Before;
    Read r(*this);
    if (r.status) return r.status;
    MDB_cursor* c = nullptr;
    int found;
    if (rows) {
      found = findRow(r, how, anchor.id, row, &c);
    } else {
      std::string from = storedKey(env_->layout.keys[order], reinterpret_cast<const uint8_t*>(anchor.data.data()));
      found = findByKey(r.txn, order, how, from, order < anchor.sequence.size() ? anchor.sequence[order] : 0, row, &c);
    }
    if (found != kOk || want == 1 || !c) return found;
    std::size_t n = 0;
    bool atEnd = false;
    while (n + 1 < want) {
      MDB_val k, v;
      int rc = mdb_cursor_get(c, &k, &v, forward ? MDB_NEXT : MDB_PREV);
      if (rc == MDB_NOTFOUND) atEnd = true;
      if (rc != MDB_SUCCESS) break;
      Row& next = ahead_.slot(n);
      int st = rows ? (k.mv_size == 8 ? decode(getBig(k.mv_data), v, &next) : kDamaged)
                    : (v.mv_size == 8 ? fetch(r.txn, getBig(v.mv_data), &next, kDamaged) : kDamaged);
      if (st != kOk) break;  // an error is answered when the walk reaches that record
      ++n;
    }
    ahead_.keep(n, atEnd, want, order, forward, *row, *stamp);
    return kOk;
  }

 private:
  int findRow(Read& r, Seek how, int64_t id, Row* row, MDB_cursor** used) {
    if (how == Seek::Equal) return fetch(r.txn, uint64_t(id), row, kKeyNotFound);
    MDB_cursor* c = r.cursor(env_->keys.size(), env_->records);
    *used = c;
    if (!c) return kIoError;
    char k[8];
    putBig(k, uint64_t(std::max<int64_t>(id, 0)));
    MDB_val key = val(k, 8), v;
    int rc;
    switch (how) {
      case Seek::First: rc = mdb_cursor_get(c, &key, &v, MDB_FIRST); break;
      case Seek::Last: rc = mdb_cursor_get(c, &key, &v, MDB_LAST); break;
      case Seek::After:
        rc = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE);
        if (rc == MDB_SUCCESS && key.mv_size == 8 && getBig(key.mv_data) == uint64_t(id))
          rc = mdb_cursor_get(c, &key, &v, MDB_NEXT);
        break;
      case Seek::Before:
        if (id <= 0) return kKeyNotFound;
        rc = mdb_cursor_get(c, &key, &v, MDB_SET_RANGE);
        rc = rc == MDB_SUCCESS ? mdb_cursor_get(c, &key, &v, MDB_PREV)
             : rc == MDB_NOTFOUND ? mdb_cursor_get(c, &key, &v, MDB_LAST) : rc;
        break;
      default: return kBadOperation;
    }
    if (rc != MDB_SUCCESS) return lmdbStatusOf(rc);
    if (key.mv_size != 8) return kDamaged;
    return decode(getBig(key.mv_data), v, row);
  }

 public:
  int insert(std::string_view data, Row* row) override {
    Step s{Step::Insert, {}, std::string(data)};
    return write(std::move(s), row);
  }
  int update(const Row& old, std::string_view data, Row* row) override {
    Step s{Step::Update, old, std::string(data)};
    return write(std::move(s), row);
  }
  int erase(const Row& old) override {
    Step s{Step::Erase, old, {}};
    Row unused;
    return write(std::move(s), &unused);
  }

  int count(uint64_t* records) override {
    forgetAhead();
    Read r(*this);
    if (r.status) return r.status;
    MDB_stat st;
    int rc = mdb_stat(r.txn, env_->records, &st);
    if (rc != MDB_SUCCESS) return lmdbStatusOf(rc);
    *records = st.ms_entries;
    return kOk;
  }

  std::optional<uint64_t> commitCount() override {
    forgetAhead();
    Read r(*this);
    if (r.status) return std::nullopt;
    Counters c;
    if (readCountersInto(r.txn, &c) != kOk) return std::nullopt;
    return c.commits;
  }

  // Every record: its length and checksum, its entry in every key's index;
  // every index entry a record's; the counters ahead of what they count.
  bool check(std::string* message) override {
    forgetAhead();
    message->clear();
    Read r(*this);
    if (r.status) {
      *message = "cannot read the file: status " + std::to_string(r.status);
      return false;
    }
    Counters c;
    if (readCountersInto(r.txn, &c) != kOk) {
      *message = "the file's counters are missing";
      return false;
    }
    MDB_cursor* cur = nullptr;
    if (mdb_cursor_open(r.txn, env_->records, &cur) != MDB_SUCCESS) {
      *message = "cannot read the records";
      return false;
    }
    const Layout& l = env_->layout;
    uint64_t records = 0;
    MDB_val k, v;
    int rc;
    Row row;
    for (rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == MDB_SUCCESS && message->empty();
         rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      ++records;
      const uint64_t id = k.mv_size == 8 ? getBig(k.mv_data) : 0;
      if (k.mv_size != 8 || id > c.lastId) {
        *message = "record " + std::to_string(id) + ": row id ahead of the counter";
        break;
      }
      if (v.mv_size != recordBytes()) {
        *message = "record " + std::to_string(id) + " is stored in " + std::to_string(v.mv_size) + " bytes, not " +
                   std::to_string(recordBytes());
        break;
      }
      const char* p = static_cast<const char*>(v.mv_data);
      if (getLittle<uint32_t>(p + kVersionBytes) != recordChecksum(p + v.mv_size - l.recordLength, l.recordLength)) {
        *message = "record " + std::to_string(id) + " does not match its checksum";
        break;
      }
      if (int st = decode(id, v, &row); st != kOk) {
        *message = "record " + std::to_string(id) + " cannot be read: status " + std::to_string(st);
        break;
      }
      for (std::size_t key = 0; key < l.keys.size() && message->empty(); ++key) {
        std::string entry = indexKey(key, row.data, uint64_t(row.sequence[key]));
        MDB_val ek = val(entry), ev;
        if (mdb_get(r.txn, env_->keys[key], &ek, &ev) != MDB_SUCCESS || ev.mv_size != 8 || getBig(ev.mv_data) != id)
          *message = "record " + std::to_string(id) + ": key " + std::to_string(key) + " out of step";
        else if (l.keys[key].duplicates && uint64_t(row.sequence[key]) > c.lastSequence)
          *message = "record " + std::to_string(id) + ": sequence ahead of the counter";
      }
    }
    mdb_cursor_close(cur);
    if (message->empty() && rc != MDB_NOTFOUND && rc != MDB_SUCCESS) *message = mdb_strerror(rc);
    for (std::size_t key = 0; key < l.keys.size() && message->empty(); ++key) {
      MDB_stat st;
      if (mdb_stat(r.txn, env_->keys[key], &st) != MDB_SUCCESS || st.ms_entries != records)
        *message = "key " + std::to_string(key) + " has entries of no record";
    }
    return message->empty();
  }

 private:
  static constexpr int kRounds = 8;  // a write is made again in a larger map at most this often
  // A walk reads ahead this many records in its first read, doubling in each
  // further read of the same walk up to kAheadMost.
  static constexpr ReadAhead::Sizes kAhead{16, 128, 256 << 10};

  // Any other call ends what a walk read ahead.
  void forgetAhead() { ahead_.forget(); }

  // The transaction a call of this store reads in: its own write, else the
  // shared read of the environment (ended when the object goes).
  struct Read {
    explicit Read(LmdbStore& s) : store(s), lock(s.env_->mutex) {
      LmdbEnv& e = *s.env_;
      if (e.writerOwner == &s && e.writer) {
        txn = e.writer;
        return;
      }
      status = e.beginRead();
      if (status == kOk) {
        txn = e.reader;
        shared = true;
      }
    }
    ~Read() {
      for (MDB_cursor* c : own) mdb_cursor_close(c);
      if (shared) store.env_->endRead();
    }
    // A cursor on database `dbi`; `slot` names it among the shared ones.
    MDB_cursor* cursor(std::size_t slot, MDB_dbi dbi) {
      MDB_cursor* c = nullptr;
      if (!shared) {
        if (mdb_cursor_open(txn, dbi, &c) != MDB_SUCCESS) return nullptr;
        own.push_back(c);
        return c;
      }
      MDB_cursor*& kept = store.env_->readCursors[slot];
      if (kept && mdb_cursor_renew(txn, kept) == MDB_SUCCESS) return kept;
      if (kept) mdb_cursor_close(kept), kept = nullptr;
      if (mdb_cursor_open(txn, dbi, &kept) != MDB_SUCCESS) kept = nullptr;
      return kept;
    }
    LmdbStore& store;
    std::lock_guard<std::mutex> lock;
    MDB_txn* txn = nullptr;
    int status = kOk;
    bool shared = false;
    std::vector<MDB_cursor*> own;
  };

  std::size_t duplicateKeys() const {
    std::size_t n = 0;
    for (const KeyDef& k : env_->layout.keys) n += k.duplicates;
    return n;
  }
  std::size_t recordBytes() const {
    return kHeadBytes + kSequenceBytes * duplicateKeys() + env_->layout.recordLength;
  }

  // The index entry of a record under key `key`: its stored key, and for a
  // key with duplicates the record's sequence after it.
  std::string indexKey(std::size_t key, std::string_view data, uint64_t sequence) const {
    const KeyDef& kd = env_->layout.keys[key];
    std::string k = storedKey(kd, reinterpret_cast<const uint8_t*>(data.data()));
    if (kd.duplicates) {
      char s[8];
      putBig(s, sequence);
      k.append(s, 8);
    }
    return k;
  }

  std::string encode(uint64_t version, const std::vector<int64_t>& sequence, std::string_view data) const {
    std::string v(recordBytes(), '\0');
    char* p = v.data();
    std::memcpy(p, &version, kVersionBytes);
    const uint32_t crc = recordChecksum(data.data(), data.size());
    std::memcpy(p + kVersionBytes, &crc, kChecksumBytes);
    p += kHeadBytes;
    for (std::size_t k = 0; k < env_->layout.keys.size(); ++k)
      if (env_->layout.keys[k].duplicates) {
        const uint64_t s = uint64_t(sequence[k]);
        std::memcpy(p, &s, kSequenceBytes);
        p += kSequenceBytes;
      }
    std::memcpy(p, data.data(), data.size());
    return v;
  }

  // A record as read from the map: a wrong length or checksum leaves the row as it was.
  int decode(uint64_t id, const MDB_val& v, Row* row) {
    const Layout& l = env_->layout;
    if (v.mv_size != recordBytes()) return kIoError;
    const char* p = static_cast<const char*>(v.mv_data);
    const char* data = p + v.mv_size - l.recordLength;
    if (getLittle<uint32_t>(p + kVersionBytes) != recordChecksum(data, l.recordLength))
      return env_->damaged.report(env_->path, int64_t(id));
    row->id = int64_t(id);
    row->version = int64_t(getLittle<uint64_t>(p));
    if (row->data.size() != l.recordLength) row->data.resize(l.recordLength);
    if (l.recordLength) std::memcpy(row->data.data(), data, l.recordLength);
    row->sequence.resize(l.keys.size());
    const char* s = p + kHeadBytes;
    for (std::size_t k = 0; k < l.keys.size(); ++k) {
      if (l.keys[k].duplicates) {
        row->sequence[k] = int64_t(getLittle<uint64_t>(s));
        s += kSequenceBytes;
      } else {
        row->sequence[k] = 0;
      }
    }
    return kOk;
  }

  // The record of row id `id`; `missing` is the answer when there is none.
  int fetch(MDB_txn* txn, uint64_t id, Row* row, int missing) {
    char k[8];
    putBig(k, id);
    MDB_val key = val(k, 8), v;
    int rc = mdb_get(txn, env_->records, &key, &v);
    if (rc == MDB_NOTFOUND) return missing;
    if (rc != MDB_SUCCESS) return lmdbStatusOf(rc);
    return decode(id, v, row);
  }

  // The record found by key `key` from `stored`; *used is the cursor that
  // found it, positioned there (none for a unique key's equal match).
  int findByKey(MDB_txn* txn, std::size_t key, Seek how, std::string_view stored, int64_t sequence, Row* row,
                MDB_cursor** used) {
    *used = nullptr;
    const KeyDef& kd = env_->layout.keys[key];
    const bool dup = kd.duplicates;
    MDB_val k, v;
    int rc;
    // A unique key's equal match needs no cursor.
    if (how == Seek::Equal && !dup) {
      k = val(stored);
      rc = mdb_get(txn, env_->keys[key], &k, &v);
      if (rc != MDB_SUCCESS) return lmdbStatusOf(rc);
      if (v.mv_size != 8) return kDamaged;
      return fetch(txn, getBig(v.mv_data), row, kDamaged);
    }
    MDB_cursor* c = cursorFor(txn, key);
    if (!c) return kIoError;
    *used = c;
    const std::size_t n = stored.size();
    auto range = [&](std::string_view from) {
      k = val(from);
      return mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
    };
    auto startsWith = [&](const MDB_val& at, std::string_view s) {
      return at.mv_size >= s.size() && std::memcmp(at.mv_data, s.data(), s.size()) == 0;
    };
    auto step = [&](MDB_cursor_op op) { return mdb_cursor_get(c, &k, &v, op); };
    // Positions on the first entry past every entry of the stored key.
    auto pastValue = [&] {
      if (dup) {
        std::string s(stored);
        s.append(8, '\xff');  // above any sequence (they never reach 2^63)
        return range(s);
      }
      int r = range(stored);
      if (r == MDB_SUCCESS && k.mv_size == n && startsWith(k, stored)) r = step(MDB_NEXT);
      return r;
    };
    // The entry before the position that `r` reached (the last one when none).
    auto before = [&](int r) {
      return r == MDB_SUCCESS ? step(MDB_PREV) : r == MDB_NOTFOUND ? step(MDB_LAST) : r;
    };
    std::string composite;
    if (dup && (how == Seek::After || how == Seek::Before)) {
      composite.assign(stored);
      char s[8];
      putBig(s, uint64_t(sequence));
      composite.append(s, 8);
    }
    switch (how) {
      case Seek::First: rc = step(MDB_FIRST); break;
      case Seek::Last: rc = step(MDB_LAST); break;
      case Seek::Equal:
        rc = range(stored);
        if (rc == MDB_SUCCESS && !startsWith(k, stored)) rc = MDB_NOTFOUND;
        break;
      case Seek::GreaterOrEqual: rc = range(stored); break;
      case Seek::Greater: rc = pastValue(); break;
      case Seek::LessOrEqual: rc = before(pastValue()); break;
      case Seek::Less: rc = before(range(stored)); break;
      case Seek::After:
        if (!dup) {
          rc = pastValue();
        } else {
          rc = range(composite);
          if (rc == MDB_SUCCESS && k.mv_size == composite.size() && startsWith(k, composite)) rc = step(MDB_NEXT);
        }
        break;
      case Seek::Before: rc = before(range(dup ? std::string_view(composite) : stored)); break;
      default: return kBadOperation;
    }
    if (rc != MDB_SUCCESS) return lmdbStatusOf(rc);
    if (v.mv_size != 8) return kDamaged;
    return fetch(txn, getBig(v.mv_data), row, kDamaged);
  }

  // A cursor on key `key`'s index for a read in `txn` (see Read::cursor):
  // the shared read's are kept, a write's closed after the call.
  MDB_cursor* cursorFor(MDB_txn* txn, std::size_t key) {
    LmdbEnv& e = *env_;
    if (txn == e.reader) {
      MDB_cursor*& kept = e.readCursors[key];
      if (kept && mdb_cursor_renew(txn, kept) == MDB_SUCCESS) return kept;
      if (kept) mdb_cursor_close(kept), kept = nullptr;
      if (mdb_cursor_open(txn, e.keys[key], &kept) != MDB_SUCCESS) kept = nullptr;
      return kept;
    }
    // In a write: one cursor per key, closed when the write ends.
    if (writeCursors_.size() != e.keys.size()) writeCursors_.assign(e.keys.size(), nullptr);
    MDB_cursor*& c = writeCursors_[key];
    if (!c && mdb_cursor_open(txn, e.keys[key], &c) != MDB_SUCCESS) c = nullptr;
    return c;
  }

  static MDB_val& countersKey() {
    static MDB_val k = val(kCountersName, sizeof kCountersName - 1);
    return k;
  }
  MDB_val& countersVal(const Counters& c) {
    std::memcpy(countersBytes_, &c, sizeof c);
    countersValue_ = val(countersBytes_, sizeof countersBytes_);
    return countersValue_;
  }
  int readCountersInto(MDB_txn* txn, Counters* c) {
    MDB_val v;
    int rc = mdb_get(txn, env_->main, &countersKey(), &v);
    if (rc != MDB_SUCCESS) return rc == MDB_NOTFOUND ? kDamaged : lmdbStatusOf(rc);
    if (v.mv_size != sizeof(Counters)) return kDamaged;
    std::memcpy(c, v.mv_data, sizeof *c);
    return kOk;
  }
  // The write's counters, read once per write and kept here until its commit.
  int readCounters(MDB_txn* txn) {
    if (countersRead_) return kOk;
    if (int st = readCountersInto(txn, &counters_)) return st;
    countersRead_ = true;
    return kOk;
  }

  // Runs a step of this store's write. A step that finds the map full, or
  // fails after it changed something, is undone with the whole write, which
  // is then made again from its start (in a larger map when it was full)
  // before the step is tried once more or its failure answered.
  int write(Step s, Row* row) {
    forgetAhead();
    std::lock_guard lock(env_->mutex);
    if (env_->writerOwner != this) return kIoError;
    for (int round = 0; round < kRounds; ++round) {
      bool changed = false;
      int st = env_->writer ? apply(s, row, &changed) : kMapFull;
      if (st == kOk) {
        steps_.push_back(std::move(s));
        return kOk;
      }
      if (st != kMapFull && !changed) return st;
      if (int r = restart(st == kMapFull)) return r;
      if (st != kMapFull) return st;
    }
    return kIoError;
  }

  // Begins the write again (the map doubled first with `grow`) and makes
  // every step it had so far once more: the same steps on the same file give
  // the same row ids and sequences.
  int restart(bool grow) {
    for (int round = 0; round < kRounds; ++round) {
      writeCursors_.clear();
      countersRead_ = false;
      if (int st = env_->growAndRestart(grow)) {
        steps_.clear();
        return st;
      }
      int st = kOk;
      for (Step& s : steps_) {
        Row unused;
        bool changed = false;
        if ((st = apply(s, &unused, &changed)) != kOk) break;
      }
      if (st == kOk) return kOk;
      if (st != kMapFull) {
        env_->abortWrite();
        steps_.clear();
        return st;
      }
      grow = true;
    }
    env_->abortWrite();
    steps_.clear();
    return kIoError;
  }

  int apply(const Step& s, Row* row, bool* changed) {
    MDB_txn* txn = env_->writer;
    if (int st = readCounters(txn)) return st;
    switch (s.kind) {
      case Step::Insert: return applyInsert(txn, s.data, row, changed);
      case Step::Update: return applyUpdate(txn, s.old, s.data, row, changed);
      case Step::Erase: return applyErase(txn, s.old, changed);
    }
    return kBadOperation;
  }

  // Whether another record holds the stored key of unique key `key`.
  bool taken(MDB_txn* txn, std::size_t key, const std::string& entry) {
    MDB_val k = val(entry), v;
    return mdb_get(txn, env_->keys[key], &k, &v) == MDB_SUCCESS;
  }

  int put(MDB_txn* txn, MDB_dbi dbi, std::string_view key, std::string_view value, unsigned flags, bool* changed) {
    MDB_val k = val(key), v = val(value);
    int rc = mdb_put(txn, dbi, &k, &v, flags);
    if (rc == MDB_SUCCESS) *changed = true;
    return rc == MDB_KEYEXIST ? kIoError : lmdbStatusOf(rc);  // checked before: an index out of step
  }
  int del(MDB_txn* txn, MDB_dbi dbi, std::string_view key, bool* changed) {
    MDB_val k = val(key);
    int rc = mdb_del(txn, dbi, &k, nullptr);
    if (rc == MDB_SUCCESS) *changed = true;
    return rc == MDB_NOTFOUND ? kIoError : lmdbStatusOf(rc);
  }

  int applyInsert(MDB_txn* txn, std::string_view data, Row* row, bool* changed) {
    const Layout& l = env_->layout;
    for (std::size_t k = 0; k < l.keys.size(); ++k)
      if (!l.keys[k].duplicates && taken(txn, k, indexKey(k, data, 0))) return kDuplicateKey;
    // Only keys with duplicates order records by sequence: a file without
    // them never draws one.
    Counters next = counters_;
    const uint64_t seq = env_->anyDuplicates ? ++next.lastSequence : 0;
    const uint64_t id = ++next.lastId;
    std::vector<int64_t> sequence(l.keys.size(), int64_t(seq));
    char k[8];
    putBig(k, id);
    // Row ids only grow: each record goes at the end.
    if (int st = put(txn, env_->records, std::string_view(k, 8), encode(1, sequence, data), MDB_APPEND, changed))
      return st;
    for (std::size_t key = 0; key < l.keys.size(); ++key)
      if (int st = put(txn, env_->keys[key], indexKey(key, data, seq), std::string_view(k, 8), MDB_NOOVERWRITE, changed))
        return st;
    counters_ = next;
    row->id = int64_t(id);
    row->version = 1;
    row->sequence = std::move(sequence);
    row->data.assign(data);
    return kOk;
  }

  // The record `old` as it stands now, or kConflict when it changed or went.
  int current(MDB_txn* txn, const Row& old, Row* now) {
    int st = fetch(txn, uint64_t(old.id), now, kConflict);
    if (st != kOk) return st;
    return now->version == old.version ? kOk : kConflict;
  }

  int applyUpdate(MDB_txn* txn, const Row& old, std::string_view data, Row* row, bool* changed) {
    const Layout& l = env_->layout;
    Row now;
    if (int st = current(txn, old, &now)) return st;
    std::vector<int64_t> seqs = old.sequence;
    seqs.resize(l.keys.size(), 0);
    std::vector<bool> moves(l.keys.size(), false);
    for (std::size_t k = 0; k < l.keys.size(); ++k) {
      const KeyDef& kd = l.keys[k];
      moves[k] = storedKey(kd, reinterpret_cast<const uint8_t*>(data.data())) !=
                 storedKey(kd, reinterpret_cast<const uint8_t*>(now.data.data()));
      if (moves[k] && !kd.duplicates && taken(txn, k, indexKey(k, data, 0))) return kDuplicateKey;
    }
    // A record whose value of a key with duplicates changes goes behind the
    // records already holding the new value: one sequence drawn for all.
    Counters next = counters_;
    bool drawn = false;
    for (std::size_t k = 0; k < l.keys.size(); ++k)
      if (moves[k] && l.keys[k].duplicates) {
        if (!drawn) ++next.lastSequence, drawn = true;
        seqs[k] = int64_t(next.lastSequence);
      }
    for (std::size_t k = 0; k < l.keys.size(); ++k) {
      if (!moves[k]) continue;
      char id[8];
      putBig(id, uint64_t(old.id));
      if (int st = del(txn, env_->keys[k], indexKey(k, now.data, uint64_t(now.sequence[k])), changed)) return st;
      if (int st = put(txn, env_->keys[k], indexKey(k, data, uint64_t(seqs[k])), std::string_view(id, 8), MDB_NOOVERWRITE,
                       changed))
        return st;
    }
    char id[8];
    putBig(id, uint64_t(old.id));
    std::vector<int64_t> stored = seqs;
    for (std::size_t k = 0; k < l.keys.size(); ++k)
      if (!l.keys[k].duplicates) stored[k] = 0;
    if (int st = put(txn, env_->records, std::string_view(id, 8), encode(uint64_t(old.version + 1), stored, data), 0, changed))
      return st;
    counters_ = next;
    row->id = old.id;
    row->version = old.version + 1;
    row->sequence = std::move(seqs);
    row->data.assign(data);
    return kOk;
  }

  int applyErase(MDB_txn* txn, const Row& old, bool* changed) {
    const Layout& l = env_->layout;
    Row now;
    if (int st = current(txn, old, &now)) return st;
    for (std::size_t k = 0; k < l.keys.size(); ++k)
      if (int st = del(txn, env_->keys[k], indexKey(k, now.data, uint64_t(now.sequence[k])), changed)) return st;
    char id[8];
    putBig(id, uint64_t(old.id));
    return del(txn, env_->records, std::string_view(id, 8), changed);
  }

  std::shared_ptr<LmdbEnv> env_;
  pid_t pid_ = ::getpid();
  std::vector<Step> steps_;  // the steps of this store's write so far
  Counters counters_;
  bool countersRead_ = false;
  // Cursors of this store's write, per key: LMDB closes them when the write
  // ends, so the list is emptied then.
  std::vector<MDB_cursor*> writeCursors_;
  char countersBytes_[sizeof(Counters)] = {};
  // The records a walk read ahead, and which walk they go on: the order and
  // direction, the record delivered last and the stamp they were read under.
  ReadAhead ahead_;
  MDB_val countersValue_{};
  DirectoryWatch directory_;  // the data file's directory, for the moved-file checks
};

}  // namespace

int openLmdbStore(const std::string& path, std::unique_ptr<Store>* out) {
  struct stat st;
  safe::Access access;
  if (int s = lmdbInspect(path, &st, &access)) return s;
  if (std::unique_ptr<Store> idle = takeIdle(path, st, access.writable)) {
    *out = std::move(idle);
    return kOk;
  }
  auto store = std::make_unique<LmdbStore>();
  if (int s = store->open(path, st, access)) return s;
  countOpened(*store);
  *out = std::move(store);
  return kOk;
}

int createLmdbStore(const std::string& path, const Layout& layout) {
  // Made here with the mode of every file of the root (0664 less the umask);
  // LMDB writes its first pages into the empty file.
  int err = 0;
  int fd = safe::openFile(path, O_RDWR | O_CREAT | O_EXCL, &err);
  if (fd < 0) return safe::statusOfErrno(err);
  ::close(fd);
  MDB_env* env = nullptr;
  if (mdb_env_create(&env) != MDB_SUCCESS) return kIoError;
  mdb_env_set_maxdbs(env, 2 + unsigned(kMaxKeys));
  int rc = openEnvAt(env, path, MDB_NOSUBDIR | MDB_NOTLS);
  MDB_txn* txn = nullptr;
  if (rc == MDB_SUCCESS) rc = mdb_txn_begin(env, nullptr, 0, &txn);
  auto named = [&](const std::string& name) {
    MDB_dbi dbi;
    return mdb_dbi_open(txn, name.c_str(), MDB_CREATE, &dbi);
  };
  auto meta = [&](const char* name, std::string_view value) {
    MDB_dbi dbi;
    int r = mdb_dbi_open(txn, "meta", MDB_CREATE, &dbi);
    MDB_val k = val(name, std::strlen(name)), v = val(value);
    return r == MDB_SUCCESS ? mdb_put(txn, dbi, &k, &v, 0) : r;
  };
  auto number = [](uint64_t x) { return std::string(reinterpret_cast<const char*>(&x), sizeof x); };
  if (rc == MDB_SUCCESS) rc = meta("format", number(kLmdbFormat));
  if (rc == MDB_SUCCESS) rc = meta("record_length", number(layout.recordLength));
  if (rc == MDB_SUCCESS) rc = meta("page_size", number(layout.pageSize));
  if (rc == MDB_SUCCESS) rc = meta("keys", encodeKeys(layout));
  if (rc == MDB_SUCCESS) {
    MDB_dbi main;
    const std::string zero(sizeof(Counters), '\0');
    MDB_val k = val(kCountersName, sizeof kCountersName - 1), v = val(zero);
    rc = mdb_dbi_open(txn, nullptr, 0, &main);
    if (rc == MDB_SUCCESS) rc = mdb_put(txn, main, &k, &v, 0);
  }
  if (rc == MDB_SUCCESS) rc = named("rec");
  for (std::size_t k = 0; rc == MDB_SUCCESS && k < layout.keys.size(); ++k) rc = named("k" + std::to_string(k));
  if (txn) rc = rc == MDB_SUCCESS ? mdb_txn_commit(txn) : (mdb_txn_abort(txn), rc);
  mdb_env_close(env);
  // The lock file of the name the file is built under served no one else.
  ::unlink((path + "-lock").c_str());
  return rc == MDB_SUCCESS ? kOk : lmdbStatusOf(rc) == kMapFull ? kIoError : lmdbStatusOf(rc);
}

std::vector<std::string> lmdbSideFiles(const std::string& path) { return {path + "-lock", path + ".lck"}; }
std::vector<std::string> lmdbOwnSideFiles(const std::string& path) { return {path + "-lock"}; }

bool lmdbRecognises(const uint8_t* head, std::size_t n) {
  // The first page is a meta page (flag 0x08 of its header) whose meta
  // starts with LMDB's magic number and data version 1, little-endian.
  static constexpr uint8_t kMagic[] = {0xde, 0xc0, 0xef, 0xbe, 0x01, 0x00, 0x00, 0x00};
  return n >= 24 && (head[10] & 0x08) && std::equal(kMagic, kMagic + 8, head + 16);
}

int lmdbInspect(const std::string& path, struct stat* st, safe::Access* access) {
  static constexpr const char* kSides[] = {"-lock"};
  return safe::inspectWith(path, st, access, kSides, false);
}

bool lmdbConnected(const std::string& path) {
  // Every environment holds a lock on byte 0 of LMDB's lock file while it is
  // open. This process's own are known without asking: opening and closing
  // that file here would drop the locks its environment holds on it.
  if (lmdbOpenHere(path) || connectedHere(path)) return true;
  return lockedAnywhere(path + "-lock", 0);
}

int lmdbFoldLog(const std::string& path) {
  // Every commit is in the map already: only this process's idle stores go.
  forgetIdle(path);
  return kOk;
}

}  // namespace oahoa::recman::detail
