// Usage records kept in a mapped file of the process until its thread appends
// them to usage.log in batches; what ended processes left there, the next moves.
#include "usage_buffer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "programs.h"

namespace oahoa::programs::usage_buffer {
namespace {

static_assert(kRecordSize == kUsageRecordLength + 1);
static_assert(sizeof(Header) <= kHeaderSize);
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free);

// How long records gather before the thread appends them with one write.
constexpr long kGatherMs = 2;

// The positions in a mapped header are read and moved by two threads of the
// owner and survive it for the next process: whole 64-bit stores, in order.
uint64_t load(uint64_t& field) { return std::atomic_ref<uint64_t>(field).load(); }
void store(uint64_t& field, uint64_t value) { std::atomic_ref<uint64_t>(field).store(value); }

void futexWait(std::atomic<uint32_t>& word, uint32_t seen, long timeoutMs) {
  const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000};
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen,
            timeoutMs > 0 ? &timeout : nullptr, nullptr, 0);
}
void futexWake(std::atomic<uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The directory of buffer files under ROOT, opened without following a link; -1 when missing.
int openDirectory(const std::string& root) {
  Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) return -1;
  return ::openat(rootFd.get(), kDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool takeLock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool writeWhole(int fd, const iovec* parts, int count, size_t bytes, size_t* written) {
  ssize_t n;
  do {
    n = ::writev(fd, parts, count);
  } while (n < 0 && errno == EINTR);
  *written = n > 0 ? static_cast<size_t>(n) : 0;
  return n == static_cast<ssize_t>(bytes);
}

// usage.log under a root, kept open by whoever moves records into it. Before
// every batch it asks whether the name still leads to the open file, so that a
// rotation by rename or a removed log takes effect from the next batch.
class LogTarget {
 public:
  void attach(const std::string& root, int fd) {
    close();
    path_ = root + "/" + kUsageLog;
    root_ = root;
    fd_ = fd;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::string& path() const { return path_; }
  // The descriptor for the next batch; -1 (said once) when the log cannot be opened.
  int current() {
    if (fd_ >= 0) {
      if (logStillNamed(fd_, path_)) return fd_;
      close();
    }
    std::string why;
    fd_ = openLogIn(root_, kUsageLog, &why);
    if (fd_ < 0) warnLogOnce(path_, why);
    return fd_;
  }

 private:
  std::string root_, path_;
  int fd_ = -1;
};

// How many of BATCH's first records the log already holds: a process that
// ended in the middle of moving them may have written all, some or none. They
// went in with one append, so they lie together at or after the size the log
// had before; a log renamed since cannot be searched, and gets them again.
size_t recordsAlreadyLogged(const std::string& root, const Header& h, std::string_view batch) {
  Fd fd(::open((root + "/" + kUsageLog).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_ino != h.logInode || st.st_dev != h.logDevice ||
      static_cast<uint64_t>(st.st_size) <= h.logSize)
    return 0;
  // Other processes append too; a window this wide holds the batch unless the
  // log grew by more than it since, long after.
  constexpr uint64_t kWindow = 64u << 20;
  std::string text(std::min<uint64_t>(static_cast<uint64_t>(st.st_size) - h.logSize, kWindow), '\0');
  const ssize_t n = ::pread(fd.get(), text.data(), text.size(), static_cast<off_t>(h.logSize));
  if (n <= 0) return 0;
  text.resize(static_cast<size_t>(n));
  const size_t at = text.find(batch.substr(0, kRecordSize));
  if (at == std::string::npos) return 0;
  const auto same = std::mismatch(text.begin() + static_cast<long>(at), text.end(), batch.begin(), batch.end());
  return static_cast<size_t>(same.second - batch.begin()) / kRecordSize;
}

// The positions that say where the records of a buffer are: in the log, on
// their way there (flushing: one write under way, which went to the log
// logDevice/logInode at or after logSize), or waiting.
struct Positions {
  uint64_t flushed, flushing, logSize, logDevice, logInode;
};

// Appends the records from P.flushed to COMMITTED to the log at OUT with one
// write each, saying before each where it goes (SAVE makes P last), for a
// collector: a collector that ends meanwhile leaves what the next one needs
// to move each record once, and at most one record's write cut short. true
// when all went in.
template <typename RecordAt, typename Save>
bool appendEach(int out, Positions& p, uint64_t committed, RecordAt recordAt, Save save) {
  struct stat st {};
  if (::fstat(out, &st) != 0) return false;
  p.logDevice = st.st_dev;
  p.logInode = st.st_ino;
  uint64_t position = static_cast<uint64_t>(st.st_size);
  while (p.flushed < committed) {
    p.logSize = position;
    p.flushing = p.flushed + kRecordSize;
    if (!save(p)) return false;
    ssize_t n;
    do {
      n = ::write(out, recordAt(p.flushed), kRecordSize);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(kRecordSize)) {
      p.flushing = p.flushed;  // a piece that went in is passed over by readers; the record goes again whole
      save(p);
      return false;
    }
    p.flushed += kRecordSize;
    const off_t end = ::lseek(out, 0, SEEK_CUR);  // where this record ended: the next goes after it
    if (end > 0) position = static_cast<uint64_t>(end);
  }
  p.flushing = p.flushed;
  return save(p);
}

// Writes the positions a collector moved, from flushed to the log's identity,
// with one write inside the first page: a process that ends meanwhile leaves
// them all old or all new.
bool savePositions(int fd, const Positions& p) {
  static_assert(offsetof(Header, flushing) == offsetof(Header, flushed) + 8 &&
                offsetof(Header, logSize) == offsetof(Header, flushed) + 16 &&
                offsetof(Header, logInode) == offsetof(Header, flushed) + 32 && sizeof(Positions) == 40);
  return ::pwrite(fd, &p, sizeof p, offsetof(Header, flushed)) == static_cast<ssize_t>(sizeof p);
}

// The records of one buffer file whose process ended; 0 when it is not one
// (or still in use), the records moved otherwise, the file then removed.
size_t collectFile(const std::string& root, int directory, const std::string& name, LogTarget& log) {
  Fd fd(::openat(directory, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  // Buffer files appear whole (made unnamed, then linked), so a short one is not one.
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) < kFileSize)
    return 0;
  if (!takeLock(fd.get())) return 0;  // its process is alive
  if (::fstat(fd.get(), &st) != 0 || st.st_nlink != 1) return 0;  // collected by another process meanwhile
  Header h{};
  if (::pread(fd.get(), &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return 0;
  const bool sane = std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.recordSize == kRecordSize &&
                    h.ringRecords == kRingRecords && h.flushed <= h.flushing && h.flushing <= h.committed &&
                    h.committed - h.flushed <= kRingSize && h.flushed % kRecordSize == 0 &&
                    h.flushing % kRecordSize == 0 && h.committed % kRecordSize == 0;
  if (!sane) return 0;
  std::string batch(h.committed - h.flushed, '\0');
  const size_t at = h.flushed % kRingSize, first = std::min(batch.size(), kRingSize - at);
  if (::pread(fd.get(), batch.data(), first, static_cast<off_t>(kHeaderSize + at)) != static_cast<ssize_t>(first) ||
      ::pread(fd.get(), batch.data() + first, batch.size() - first, kHeaderSize) !=
          static_cast<ssize_t>(batch.size() - first))
    return 0;
  for (size_t end = kRecordSize - 1; end < batch.size(); end += kRecordSize)
    if (batch[end] != '\n') return 0;  // not records this library wrote
  size_t skip = 0;
  if (h.flushing > h.flushed)
    skip = recordsAlreadyLogged(root, h, std::string_view(batch).substr(0, h.flushing - h.flushed)) * kRecordSize;
  Positions p{h.flushed + skip, h.flushed + skip, h.logSize, h.logDevice, h.logInode};
  if (p.flushed < h.committed) {
    const int out = log.current();
    if (out < 0) return 0;
    const uint64_t first = p.flushed;
    const bool all = appendEach(
        out, p, h.committed, [&](uint64_t at) { return batch.data() + (at - h.flushed); },
        [&](const Positions& q) { return savePositions(fd.get(), q); });
    if (!all) {
      log.close();
      return (p.flushed - first) / kRecordSize;
    }
  }
  ::unlinkat(directory, name.c_str(), 0);
  return (h.committed - h.flushed - skip) / kRecordSize;
}

// This process's buffer and the thread that empties it. One per process, for
// the data root of its latest records; never destroyed, since records may
// come until the very end.
class Writer {
 public:
  static Writer& get() {
    static Writer* writer = new Writer;
    return *writer;
  }

  Kept append(const std::string& root, std::string_view record) {
    std::lock_guard lock(producer_);
    if (root_.empty() || root != root_) {
      if (!root_.empty()) stop();
      // A process's first records are written directly: a short job never
      // pays for a buffer and its thread, a long one soon has them.
      if (root != countedRoot_) {
        countedRoot_ = root;
        directRecords_ = 0;
      }
      if (directRecords_ < kDirectRecords) {
        ++directRecords_;
        return Kept::notBuffered;
      }
      if (exiting_ || root.empty() || root == refusedRoot_ || !start(root)) return Kept::notBuffered;
    }
    const uint64_t committed = header_->committed;  // moved by this thread alone
    if (committed + kRecordSize - load(header_->flushed) > kRingSize) {
      // Full: the log cannot be written (the records wait), or the thread
      // lags behind the calls, and this one writes them.
      if (failing_.load()) return Kept::failed;
      std::lock_guard flushing(flush_);
      if (!flushLocked() && committed + kRecordSize - load(header_->flushed) > kRingSize) return Kept::failed;
    }
    std::memcpy(ring_ + committed % kRingSize, record.data(), kRecordSize);
    store(header_->committed, committed + kRecordSize);
    // A thread that sleeps for want of records is woken; one gathering a batch
    // only when half of the ring waits.
    if (sleeping_.load() || committed + kRecordSize - load(header_->flushed) == kRingSize / 2) wake();
    return Kept::inBuffer;
  }

  void flush() {
    std::lock_guard lock(producer_);
    if (root_.empty()) return;
    std::lock_guard flushing(flush_);
    flushLocked();
  }

 private:
  Writer() {
    ::pthread_atfork(prepareFork, afterForkInParent, afterForkInChild);
    std::atexit(atExit);
  }

  void wake() {
    wake_.fetch_add(1);
    futexWake(wake_);
  }

  // A buffer file for ROOT and its thread; false when ROOT gets none.
  bool start(const std::string& root) {
    std::string why;
    Fd log(openLogIn(root, kUsageLog, &why));
    if (log.get() < 0) return false;  // the direct write says why
    if (!makeBuffer(root)) {
      refusedRoot_ = root;
      return false;
    }
    log_.attach(root, log.release());
    root_ = root;
    stop_.store(false);
    failing_.store(false);
    // The thread takes no signal: they stay with the threads of the caller.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    const int rc = ::pthread_create(
        &thread_, nullptr, [](void* w) -> void* { return static_cast<Writer*>(w)->run(), nullptr; }, this);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    threadRunning_ = rc == 0;
    if (!threadRunning_) {
      stop();
      refusedRoot_ = root;
      return false;
    }
    // The thread's own start allocates (its stack's bookkeeping, a checker's
    // records) without flush_: no fork may come before it is done.
    while (started_.load() == 0) futexWait(started_, 0, 0);
    return true;
  }

  bool makeBuffer(const std::string& root) {
    Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (rootFd.get() < 0) return false;
    // Less the umask, never world-writable; one already there is checked below.
    ::mkdirat(rootFd.get(), kDirectory, 01775);
    Fd dir(::openat(rootFd.get(), kDirectory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // Whoever else may write a directory that is not sticky could remove this process's file.
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || ((st.st_mode & 022) && !(st.st_mode & S_ISVTX)))
      return false;
    // Made unnamed and named only once whole and locked, so that no other
    // process ever sees a file half made. Its blocks are allocated first: a
    // store into the mapping never meets a full disk.
    Fd fd(::openat(dir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() < 0 || ::fallocate(fd.get(), 0, 0, kFileSize) != 0 || !takeLock(fd.get())) return false;
    void* map = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return false;
    auto* header = static_cast<Header*>(map);
    std::memcpy(header->magic, kMagic, sizeof kMagic);
    header->recordSize = kRecordSize;
    header->ringRecords = kRingRecords;
    uint64_t tag = 0;
    if (::getrandom(&tag, sizeof tag, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof tag))
      tag = static_cast<uint64_t>(::time(nullptr));
    char name[64], link[64];
    std::snprintf(name, sizeof name, "%d-%016llx%s", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(tag), kSuffix.data());
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
    if (::linkat(AT_FDCWD, link, dir.get(), name, AT_SYMLINK_FOLLOW) != 0) {
      ::munmap(map, kFileSize);
      return false;
    }
    header_ = header;
    ring_ = static_cast<char*>(map) + kHeaderSize;
    fd_ = fd.release();
    directoryFd_ = dir.release();
    name_ = name;
    return true;
  }

  // Ends the thread, moves every record the log takes and gives the buffer
  // up; the file stays for a later process when records are left in it.
  void stop() {
    if (threadRunning_) {
      stop_.store(true);
      wake();
      ::pthread_join(thread_, nullptr);
      threadRunning_ = false;
    }
    bool empty;
    {
      std::lock_guard flushing(flush_);
      empty = flushLocked();
    }
    if (empty) ::unlinkat(directoryFd_, name_.c_str(), 0);
    release();
  }

  // Forgets the buffer without touching it (also the state a forked child starts from).
  void release() {
    if (header_) ::munmap(header_, kFileSize);
    if (fd_ >= 0) ::close(fd_);
    if (directoryFd_ >= 0) ::close(directoryFd_);
    log_.close();
    header_ = nullptr;
    ring_ = nullptr;
    fd_ = directoryFd_ = -1;
    root_.clear();
    threadRunning_ = false;
    started_.store(0);
    stop_.store(false);
    failing_.store(false);
    sleeping_.store(false);
  }

  // Appends every committed record to the log with one write; true when none is left.
  bool flushLocked() {
    Header& h = *header_;
    const uint64_t flushed = h.flushed, committed = load(h.committed);
    if (flushed == committed) return true;
    const int out = log_.current();
    if (out < 0) {
      failing_.store(true);
      return false;
    }
    struct stat st {};
    if (::fstat(out, &st) == 0) {
      store(h.logDevice, st.st_dev);
      store(h.logInode, st.st_ino);
      store(h.logSize, static_cast<uint64_t>(st.st_size));
    }
    store(h.flushing, committed);
    const size_t bytes = committed - flushed, at = flushed % kRingSize, first = std::min(bytes, kRingSize - at);
    const iovec parts[2] = {{ring_ + at, first}, {ring_, bytes - first}};
    size_t written = 0;
    errno = 0;
    const bool all = writeWhole(out, parts, bytes > first ? 2 : 1, bytes, &written);
    // A record cut in two goes in again whole: the log's readers pass over the torn piece.
    const uint64_t done = all ? committed : flushed + written / kRecordSize * kRecordSize;
    store(h.flushed, done);
    store(h.flushing, done);
    if (all) {
      failing_.store(false);
      return true;
    }
    if (errno != 0) warnLogOnce(log_.path(), std::strerror(errno));
    log_.close();
    failing_.store(true);
    return false;
  }

  // Everything this thread does that takes a lock of the process (the
  // allocator's, stdio's) it does holding flush_, which a fork takes first:
  // a child never starts with such a lock held by a thread it does not have.
  void run() {
    started_.store(1);
    futexWake(started_);
    {
      std::lock_guard flushing(flush_);
      collectLeftovers(root_);  // what processes before this one left
    }
    for (;;) {
      const uint32_t seen = wake_.load();
      if (stop_.load()) return;
      const uint64_t pending = load(header_->committed) - load(header_->flushed);
      if (pending == 0) {
        sleeping_.store(true);
        if (load(header_->committed) == load(header_->flushed) && !stop_.load()) futexWait(wake_, seen, 0);
        sleeping_.store(false);
        continue;
      }
      // Records gather for a few milliseconds, or until half of the ring
      // waits; a log that cannot be written is tried again every 100 ms.
      if (pending < kRingSize / 2) futexWait(wake_, seen, failing_.load() ? 100 : kGatherMs);
      std::lock_guard flushing(flush_);
      flushLocked();
    }
  }

  // Every record is in the log before a fork, so that what the child runs
  // (a rotation, say) sees them; the child keeps none of the parent's buffer.
  static void prepareFork() {
    Writer& w = get();
    w.producer_.lock();
    w.flush_.lock();
    if (!w.root_.empty()) w.flushLocked();
  }
  static void afterForkInParent() {
    Writer& w = get();
    w.flush_.unlock();
    w.producer_.unlock();
  }
  static void afterForkInChild() {
    Writer& w = get();
    w.release();  // the parent's thread is not in the child, its file stays the parent's
    w.refusedRoot_.clear();
    w.countedRoot_.clear();
    w.flush_.unlock();
    w.producer_.unlock();
  }
  static void atExit() {
    Writer& w = get();
    // Not when the exit comes from inside an append (a signal's handler):
    // the records then wait in the file for the next process.
    if (!w.producer_.try_lock()) return;
    w.exiting_ = true;
    if (!w.root_.empty()) w.stop();
    w.producer_.unlock();
  }

  std::mutex producer_;  // appends, starts and stops
  std::mutex flush_;     // writes to the log
  std::string root_;     // the root of the buffer; empty when there is none
  std::string refusedRoot_;
  std::string countedRoot_;  // the root of the records written directly before a buffer
  unsigned directRecords_ = 0;
  bool exiting_ = false;
  Header* header_ = nullptr;
  char* ring_ = nullptr;
  int fd_ = -1, directoryFd_ = -1;
  std::string name_;
  LogTarget log_;
  pthread_t thread_{};
  bool threadRunning_ = false;
  std::atomic<uint32_t> wake_{0}, started_{0};
  std::atomic<bool> sleeping_{false}, stop_{false}, failing_{false};
};

}  // namespace

Kept append(const std::string& root, std::string_view record) {
  if (record.size() != kRecordSize) return Kept::notBuffered;
  return Writer::get().append(root, record);
}

void flush() { Writer::get().flush(); }

size_t collectLeftovers(const std::string& root) {
  if (root.empty()) return 0;
  Fd dir(openDirectory(root));
  if (dir.get() < 0) return 0;
  std::vector<std::string> names;
  if (DIR* d = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0))) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name.size() > kSuffix.size() && name.front() != '.' && name.ends_with(kSuffix)) names.emplace_back(name);
    }
    ::closedir(d);
  }
  LogTarget log;
  log.attach(root, -1);
  size_t moved = 0;
  for (const std::string& name : names) moved += collectFile(root, dir.get(), name, log);
  log.close();
  return moved;
}

}  // namespace oahoa::programs::usage_buffer
