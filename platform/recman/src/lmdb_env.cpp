// The memory-mapped environments of this process, one per data file: opened
// once and shared, the map grown when full, the writers' wait bounded.
#include "lmdb_env.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <tuple>

#include "durability.h"
#include "key_codec.h"
#include "lmdb_key_order.h"
#include "oahoa/recman.h"

namespace oahoa::recman::detail {
namespace {

// The first map is twice the file and at least this large; a full map doubles.
constexpr std::size_t kFirstMapBytes = std::size_t(16) << 20;
// Reader slots in LMDB's lock file: one per process and file (the stores of
// a process share one read).
constexpr unsigned kReaders = 1024;
constexpr unsigned kDatabases = 2 + unsigned(kMaxKeys);
// A write waits this long for another writer before it answers 84, which the
// caller repeats: the same bound as the other engine's wait for its write lock.
constexpr int kWriterWaitMs = 300;
// Dead processes' reader slots are cleared every so many commits here, and
// whenever the file has grown by so many pages since the last time.
constexpr uint64_t kReaderCheckEvery = 1024;
constexpr std::size_t kGrowthBeforeReaderCheck = 64;
// The byte of our lock file that a writer holds for the length of its write,
// far past any record's byte.
constexpr off_t kWriterByte = off_t(1) << 62;

// Environments are opened and closed under its mutex: two of one file at once
// in a process would share LMDB's lock file, and the close of one would drop
// the other's locks on it.
struct Registry {
  std::recursive_mutex mutex;
  std::map<std::tuple<pid_t, dev_t, ino_t>, std::weak_ptr<LmdbEnv>> envs;
};
Registry& registry() {
  static auto* r = new Registry;  // never destroyed: stores may close during teardown
  return *r;
}

bool writerByte(int fd, bool take) {
  struct flock f {};
  f.l_type = take ? F_WRLCK : F_UNLCK;
  f.l_whence = SEEK_SET;
  f.l_start = kWriterByte;
  f.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &f) == 0;
}

void sleepMicros(long us) {
  struct timespec t{us / 1000000, (us % 1000000) * 1000};
  ::nanosleep(&t, nullptr);
}

int64_t nowMicros() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

uint64_t u64(const MDB_val& v) {
  uint64_t x = 0;
  if (v.mv_size == sizeof x) std::memcpy(&x, v.mv_data, sizeof x);
  return x;
}

std::size_t roundedMap(std::size_t bytes) {
  std::size_t m = kFirstMapBytes;
  while (m < bytes) m *= 2;
  return m;
}

// LMDB's default order of the records and of every key, compared without a
// call into the C library's memcmp for each of the twenty or so comparisons
// of a lookup.
int keyOrder(const MDB_val* a, const MDB_val* b) {
  return compareKeyBytes(a->mv_data, a->mv_size, b->mv_data, b->mv_size);
}

// Reads the description kept in the meta database and opens the databases of
// the keys: 0, or kNotADataFile for an environment that is not one of ours.
int readLayout(LmdbEnv& e) {
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn);
  if (rc != MDB_SUCCESS) return lmdbStatusOf(rc);
  auto fail = [&](int st) {
    mdb_txn_abort(txn);
    return st;
  };
  if ((rc = mdb_dbi_open(txn, nullptr, 0, &e.main)) != MDB_SUCCESS) return fail(lmdbStatusOf(rc));
  if ((rc = mdb_dbi_open(txn, "meta", 0, &e.meta)) != MDB_SUCCESS)
    return fail(rc == MDB_NOTFOUND || rc == MDB_INCOMPATIBLE ? kNotADataFile : lmdbStatusOf(rc));
  auto get = [&](const char* name, MDB_val* v) {
    MDB_val k{std::strlen(name), const_cast<char*>(name)};
    return mdb_get(txn, e.meta, &k, v) == MDB_SUCCESS;
  };
  MDB_val v;
  if (!get("format", &v) || u64(v) != kLmdbFormat) return fail(kNotADataFile);
  FileDescription description;
  if (!get("record_length", &v)) return fail(kNotADataFile);
  description.recordLength = uint16_t(u64(v));
  if (!get("page_size", &v)) return fail(kNotADataFile);
  description.pageSize = uint16_t(u64(v));
  if (!get("keys", &v)) return fail(kNotADataFile);
  if (!decodeKeys(std::string(static_cast<const char*>(v.mv_data), v.mv_size), &description)) return fail(kNotADataFile);
  if (buildLayout(description, &e.layout) != kOk) return fail(kNotADataFile);
  if ((rc = mdb_dbi_open(txn, "rec", 0, &e.records)) != MDB_SUCCESS) return fail(kNotADataFile);
  if (mdb_set_compare(txn, e.records, keyOrder) != MDB_SUCCESS) return fail(kIoError);
  e.keys.resize(e.layout.keys.size());
  for (std::size_t k = 0; k < e.keys.size(); ++k) {
    const std::string name = "k" + std::to_string(k);
    if (mdb_dbi_open(txn, name.c_str(), 0, &e.keys[k]) != MDB_SUCCESS) return fail(kNotADataFile);
    if (mdb_set_compare(txn, e.keys[k], keyOrder) != MDB_SUCCESS) return fail(kIoError);
    e.anyDuplicates |= e.layout.keys[k].duplicates;
  }
  // Database handles opened in a read become the environment's when it ends this way.
  rc = mdb_txn_commit(txn);
  return rc == MDB_SUCCESS ? kOk : lmdbStatusOf(rc);
}

// A new open of the file behind LMDB's descriptor (its own offset, so that an
// lseek never moves the offset of LMDB's writes), checked to be that file.
int sizeProbe(int fd, const struct stat& file) {
  const int probe = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  if (probe >= 0 && ::fstat(probe, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) return probe;
  if (probe >= 0) ::close(probe);
  return -1;
}

int openEnv(LmdbEnv& e, const std::string& path, const struct stat& st, const safe::Access& access) {
  e.path = path;
  e.device = st.st_dev;
  e.inode = st.st_ino;
  e.pid = ::getpid();
  e.readOnly = !access.writable;
  int rc = mdb_env_create(&e.env);
  if (rc != MDB_SUCCESS) return lmdbStatusOf(rc);
  mdb_env_set_maxdbs(e.env, kDatabases);
  mdb_env_set_maxreaders(e.env, kReaders);
  e.mapBytes = roundedMap(std::size_t(st.st_size) * 2);
  mdb_env_set_mapsize(e.env, e.mapBytes);
  // The data file is the map; LMDB keeps its lock file at path + "-lock".
  // Commits reach the page cache, which a crash of the process keeps; with
  // every commit synced they reach the disk before they are acknowledged.
  unsigned flags = MDB_NOSUBDIR | MDB_NOTLS | (synchronousFull() ? 0u : unsigned(MDB_NOSYNC));
  if (e.readOnly) flags |= MDB_RDONLY;
  if (access.immutable) flags |= MDB_NOLOCK | MDB_RDONLY;
  rc = openEnvAt(e.env, path, flags);
  if (rc != MDB_SUCCESS) {
    mdb_env_close(e.env);
    e.env = nullptr;
    // The file's first bytes were LMDB's: one that cannot be opened as such is damaged.
    if (rc == MDB_VERSION_MISMATCH) return kNotADataFile;
    return rc == MDB_INVALID ? kDamaged : lmdbStatusOf(rc);
  }
  // The file opened must be the one looked at (no name swapped in between).
  int fd = -1;
  struct stat now;
  if (mdb_env_get_fd(e.env, &fd) != MDB_SUCCESS || ::fstat(fd, &now) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino)
    return kBadFileName;
  struct stat lock;
  if (!access.immutable && ::lstat((path + "-lock").c_str(), &lock) == 0) {
    if (!S_ISREG(lock.st_mode) || lock.st_nlink > 1) return kBadFileName;
    e.hasLockSide = true;
    e.lockDevice = lock.st_dev;
    e.lockInode = lock.st_ino;
  }
  e.dataFd = fd;
  e.sizeFd = sizeProbe(fd, now);
  MDB_stat stat;
  if (mdb_env_stat(e.env, &stat) != MDB_SUCCESS) return kDamaged;
  e.pageBytes = stat.ms_psize;
  if (!e.wholeOnDisk()) return kDamaged;
  if (!e.readOnly) {
    int dead = 0;
    mdb_reader_check(e.env, &dead);
  }
  if (int s = readLayout(e)) return s;
  e.readCursors.assign(e.keys.size() + 1, nullptr);
  return kOk;
}

}  // namespace

int openEnvAt(MDB_env* env, const std::string& path, unsigned flags) {
  std::string leaf;
  int err = 0;
  safe::Dir dir = safe::openParent(path, false, &leaf, &err);
  if (!dir) return err ? err : ENOENT;
  // LMDB opens by name: the name goes through the directory already open,
  // so that no directory on the way is looked up again (nor swapped meanwhile).
  const std::string through = "/proc/self/fd/" + std::to_string(dir.fd()) + "/" + leaf;
  struct stat st;
  const bool proc = ::stat(("/proc/self/fd/" + std::to_string(dir.fd())).c_str(), &st) == 0;
  return mdb_env_open(env, (proc ? through : path).c_str(), flags, 0664);
}

int lmdbStatusOf(int rc) {
  switch (rc) {
    case MDB_SUCCESS: return kOk;
    case MDB_NOTFOUND: return kKeyNotFound;
    case MDB_KEYEXIST: return kDuplicateKey;
    case MDB_MAP_FULL: return kMapFull;
    case MDB_CORRUPTED: case MDB_PAGE_NOTFOUND: case MDB_INVALID: case MDB_BAD_TXN: return kDamaged;
    case MDB_VERSION_MISMATCH: case MDB_INCOMPATIBLE: return kNotADataFile;
    case MDB_READERS_FULL: case EAGAIN: case EBUSY: return kLocked;
    case ENOENT: return kFileNotFound;
    case EACCES: case EPERM: case EROFS: return kPermissionDenied;
    case ELOOP: case EMLINK: return kBadFileName;
    default: return kIoError;
  }
}

LmdbEnv::~LmdbEnv() {
  if (pid != ::getpid()) {
    // A parent's, inherited by fork: closing it here would clear the
    // parent's reader slot and drop this process's locks on LMDB's lock
    // file. Its memory stays, held where it can be found.
    static auto* inherited = new std::vector<void*>;
    inherited->insert(inherited->end(), {env, reader, writer});
    inherited->insert(inherited->end(), readCursors.begin(), readCursors.end());
    return;
  }
  if (writer) mdb_txn_abort(writer);
  for (MDB_cursor* c : readCursors)
    if (c) mdb_cursor_close(c);
  if (reader) mdb_txn_abort(reader);
  if (env) mdb_env_close(env);
  if (lockFd >= 0) ::close(lockFd);
  if (sizeFd >= 0) ::close(sizeFd);
}

off_t LmdbEnv::fileBytes() const {
  if (sizeFd >= 0) return ::lseek(sizeFd, 0, SEEK_END);
  struct stat st;
  return ::fstat(dataFd, &st) == 0 ? st.st_size : -1;
}

bool LmdbEnv::wholeOnDisk() const {
  // The pages first, then the size: a commit in between only makes the file
  // longer (LMDB writes a commit's pages before the meta page naming them).
  MDB_envinfo info;
  return mdb_env_info(env, &info) == MDB_SUCCESS && off_t((info.me_last_pgno + 1) * pageBytes) <= fileBytes();
}

int LmdbEnv::beginRead() {
  for (int round = 0; round < 3; ++round) {
    int rc = reader ? mdb_txn_renew(reader) : mdb_txn_begin(env, nullptr, MDB_RDONLY, &reader);
    if (rc == MDB_SUCCESS) {
      if (behind() && settleDeadWriter()) {
        mdb_txn_reset(reader);
        continue;
      }
      // A page past the end of a file cut short would fault in the map.
      if (wholeOnDisk()) return kOk;
      mdb_txn_reset(reader);
      return kDamaged;
    }
    if (rc != MDB_MAP_RESIZED) return lmdbStatusOf(rc);
    // Another process grew the map past ours: take its size (nothing of
    // this process reads the map meanwhile: the reads run under the mutex).
    for (MDB_cursor*& c : readCursors)
      if (c) mdb_cursor_close(c), c = nullptr;
    if (reader) mdb_txn_abort(reader), reader = nullptr;
    if (writer) return kLocked;
    if (mdb_env_set_mapsize(env, 0) != MDB_SUCCESS) return kIoError;
    MDB_envinfo info;
    if (mdb_env_info(env, &info) == MDB_SUCCESS) mapBytes = info.me_mapsize;
  }
  return kIoError;
}

bool LmdbEnv::behind() const {
  MDB_envinfo info;
  return mdb_env_info(env, &info) == MDB_SUCCESS && mdb_txn_id(reader) < info.me_last_txnid;
}

bool LmdbEnv::settleDeadWriter() {
  if (readOnly || writer) return false;
  if (lockFd < 0) {
    int err = 0;
    lockFd = safe::openFile(path + ".lck", O_RDWR, &err);
  }
  // A writer of ours at work holds the writers' byte: its commit shows once it ends.
  if (lockFd < 0 || !writerByte(lockFd, true)) return false;
  MDB_txn* txn = nullptr;
  const bool settled = mdb_txn_begin(env, nullptr, 0, &txn) == MDB_SUCCESS;
  if (settled) mdb_txn_abort(txn);
  writerByte(lockFd, false);
  return settled;
}

void LmdbEnv::endRead() {
  if (reader) mdb_txn_reset(reader);
}

int LmdbEnv::beginWrite(const void* owner) {
  if (writer) return writerOwner == owner ? kOk : kLocked;
  if (readOnly) return kReadOnly;
  if (lockFd < 0) {
    int err = 0;
    lockFd = safe::openFile(path + ".lck", O_RDWR, &err);
  }
  if (lockFd >= 0) {
    // Waits with a growing pause, never long: another writer's write is
    // usually over within microseconds.
    const int64_t until = nowMicros() + int64_t(kWriterWaitMs) * 1000;
    long pause = 20;
    while (!writerByte(lockFd, true)) {
      if (errno != EAGAIN && errno != EACCES) break;  // no lock to be had: LMDB's own serves
      if (nowMicros() >= until) return kLocked;
      sleepMicros(pause);
      pause = std::min(pause * 2, 2000L);
    }
  }
  // Commits are synced or not as the setting says now.
  mdb_env_set_flags(env, MDB_NOSYNC, synchronousFull() ? 0 : 1);
  for (int round = 0;; ++round) {
    int rc = mdb_txn_begin(env, nullptr, 0, &writer);
    if (rc == MDB_SUCCESS) break;
    writer = nullptr;
    if (rc == MDB_MAP_RESIZED && round < 3 && mdb_env_set_mapsize(env, 0) == MDB_SUCCESS) {
      MDB_envinfo info;
      if (mdb_env_info(env, &info) == MDB_SUCCESS) mapBytes = info.me_mapsize;
      continue;
    }
    if (lockFd >= 0) writerByte(lockFd, false);
    return lmdbStatusOf(rc);
  }
  if (!wholeOnDisk()) {
    abortWrite();
    return kDamaged;
  }
  writerOwner = owner;
  return kOk;
}

int LmdbEnv::commitWrite() {
  int rc = mdb_txn_commit(writer);
  writer = nullptr;
  // A commit that found no room keeps the writer's byte: the write is made
  // again in a larger map (growAndRestart).
  if (rc == MDB_MAP_FULL) return kMapFull;
  writerOwner = nullptr;
  if (lockFd >= 0) writerByte(lockFd, false);
  if (rc == MDB_SUCCESS) {
    unsynced = !synchronousFull();
    // A reader slot left by a dead process keeps every page freed since from
    // being used again, so the file grows: when it has grown by a bound, or
    // every so many commits, such slots are cleared.
    MDB_envinfo info;
    const std::size_t last = mdb_env_info(env, &info) == MDB_SUCCESS ? info.me_last_pgno : 0;
    if (++commitsHere % kReaderCheckEvery == 0 || last >= checkedAtPage + kGrowthBeforeReaderCheck) {
      int dead = 0;
      mdb_reader_check(env, &dead);
      checkedAtPage = last;
    }
  }
  return lmdbStatusOf(rc);
}

void LmdbEnv::abortWrite() {
  if (writer) mdb_txn_abort(writer);
  writer = nullptr;
  writerOwner = nullptr;
  if (lockFd >= 0) writerByte(lockFd, false);
}

int LmdbEnv::growAndRestart(bool grow) {
  const void* owner = writerOwner;
  if (writer) mdb_txn_abort(writer);
  writer = nullptr;
  // Readers of processes that died keep pages from being used again: clear
  // them first, so that a file whose space is only held by them need not grow.
  int dead = 0;
  mdb_reader_check(env, &dead);
  // Read cursors hold positions in the old map.
  for (MDB_cursor*& c : readCursors)
    if (c) mdb_cursor_close(c), c = nullptr;
  if (reader) mdb_txn_abort(reader), reader = nullptr;
  std::size_t bigger = mapBytes;
  MDB_envinfo info;
  if (mdb_env_info(env, &info) == MDB_SUCCESS) bigger = std::max(bigger, info.me_mapsize);
  if (grow) bigger *= 2;
  int rc = grow ? mdb_env_set_mapsize(env, bigger) : MDB_SUCCESS;
  if (rc != MDB_SUCCESS) {
    writerOwner = nullptr;
    if (lockFd >= 0) writerByte(lockFd, false);
    return lmdbStatusOf(rc);
  }
  mapBytes = bigger;
  rc = mdb_txn_begin(env, nullptr, 0, &writer);
  if (rc != MDB_SUCCESS) {
    writer = nullptr;
    writerOwner = nullptr;
    if (lockFd >= 0) writerByte(lockFd, false);
    return lmdbStatusOf(rc);
  }
  writerOwner = owner;
  return kOk;
}

bool LmdbEnv::moved() const {
  struct stat st;
  int fd = -1;
  if (mdb_env_get_fd(env, &fd) != MDB_SUCCESS || ::fstat(fd, &st) != 0 || st.st_nlink == 0) return true;
  if (::lstat(path.c_str(), &st) != 0 || st.st_dev != device || st.st_ino != inode) return true;
  if (hasLockSide &&
      (::lstat((path + "-lock").c_str(), &st) != 0 || st.st_dev != lockDevice || st.st_ino != lockInode))
    return true;
  return false;
}

int lmdbEnvironment(const std::string& path, const struct stat& st, const safe::Access& access,
                    std::shared_ptr<LmdbEnv>* out) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto key = std::make_tuple(::getpid(), st.st_dev, st.st_ino);
  if (auto it = r.envs.find(key); it != r.envs.end()) {
    if (std::shared_ptr<LmdbEnv> e = it->second.lock()) {
      *out = std::move(e);
      return kOk;
    }
    r.envs.erase(it);
  }
  std::shared_ptr<LmdbEnv> e(new LmdbEnv, [](LmdbEnv* p) {
    std::lock_guard closing(registry().mutex);
    delete p;
  });
  if (int s = openEnv(*e, path, st, access)) return s;
  r.envs[key] = e;
  *out = std::move(e);
  return kOk;
}

void lmdbDropInheritedLocks() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const pid_t pid = ::getpid();
  for (auto& [key, weak] : r.envs)
    if (std::shared_ptr<LmdbEnv> e = weak.lock(); e && e->pid != pid && e->lockFd >= 0) {
      ::close(e->lockFd);
      e->lockFd = -1;
    }
}

bool lmdbOpenHere(const std::string& path) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const pid_t pid = ::getpid();
  for (auto it = r.envs.begin(); it != r.envs.end();) {
    std::shared_ptr<LmdbEnv> e = it->second.lock();
    if (!e) {
      it = r.envs.erase(it);
      continue;
    }
    if (std::get<0>(it->first) == pid && e->path == path) return true;
    ++it;
  }
  return false;
}

}  // namespace oahoa::recman::detail
