// The log of a data file as one connection writes it: see sqlite_log.h.
#include "sqlite_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace oahoa::recman::detail {
namespace {

// A log that is not synced at each commit is handed to the disk in pieces of
// this many frames as commits add them, without waiting: the sync that must
// come before each fold then finds most of the log written already, instead
// of the whole of it at once on the caller's path.
constexpr int kHandedFrames = 128;

// A sync of a file that has grown also writes the file's new size, a second
// write to the disk: on this kind of file system it made a synced commit that
// appends to the log cost about twice one that overwrites it. So when every
// commit is synced the log is written ahead with zeros, in steps of
// kRoomStepBytes, whenever its frames come within kRoomAheadFrames of its end;
// a piece of zeros reaches the disk with the next commit's sync, once.
// Zeros are no frame of any log: a reader of the log stops at them.
constexpr off_t kRoomAheadFrames = 128;
constexpr off_t kRoomStepBytes = 1 << 20;

}  // namespace

SqliteLog::~SqliteLog() {
  if (fd_ >= 0) ::close(fd_);
}

void SqliteLog::start(std::string path, int held, Mode mode, off_t most) {
  path_ = std::move(path);
  held_ = held;
  mode_ = held >= 0 ? mode : Mode::kLeave;
  most_ = most;
  // The first write looks at the log's size: a log cut to nothing gets room
  // before its first frame.
  roomWanted_ = mode_ == Mode::kMakeRoom;
}

// Where the log should reach at least: kRoomAheadFrames past its frames.
off_t SqliteLog::roomEnd() const { return kLogHeaderBytes + (off_t(frames_) + kRoomAheadFrames) * kLogFrameBytes; }

void SqliteLog::committed(int frames) {
  if (mode_ == Mode::kHandToDisk) {
    handToDisk(frames);
    return;
  }
  if (mode_ != Mode::kMakeRoom) return;
  if (frames < frames_) {
    // The log started again from its head, and may have been cut meanwhile.
    struct stat s;
    if (::fstat(held_, &s) == 0) size_ = s.st_size;
  }
  frames_ = frames;
  if (roomEnd() > size_ && size_ < most_) roomWanted_ = true;
}

// The log opened for writing: only when it is the file the connection holds.
// Tried once: without it the log is left to SQLite alone.
bool SqliteLog::open() {
  int fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat a, b;
  if (fd >= 0 && ::fstat(fd, &a) == 0 && ::fstat(held_, &b) == 0 && S_ISREG(a.st_mode) && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    fd_ = fd;
    return true;
  }
  if (fd >= 0) ::close(fd);
  mode_ = Mode::kLeave;
  roomWanted_ = false;
  return false;
}

// Starts the disk writing the frames up to `frames` that were not handed to
// it yet, without waiting for the writing (the pages stay in the page cache).
// Only when and where the data reaches the disk changes: what a commit
// promises stays as it was.
void SqliteLog::handToDisk(int frames) {
  if (frames < handed_) handed_ = 0;  // the log started again from its head
  if (frames - handed_ < kHandedFrames) return;
  if (fd_ < 0 && !open()) return;
  off_t from = handed_ ? kLogHeaderBytes + off_t(handed_) * kLogFrameBytes : 0;
  off_t to = kLogHeaderBytes + off_t(frames) * kLogFrameBytes;
  ::sync_file_range(fd_, from, to - from, SYNC_FILE_RANGE_WRITE);
  handed_ = frames;
}

// Zeros written past the log's end, never over a byte of it: the connection
// holds the log's write lock, so no frame is being written and no one cuts
// the log meanwhile. A write that fails (a full disk) leaves the room made so
// far; the commits then grow the log as they would without it.
void SqliteLog::makeRoom() {
  roomWanted_ = false;
  if (fd_ < 0 && !open()) return;
  struct stat s;
  if (::fstat(fd_, &s) != 0) return;
  size_ = s.st_size;
  const off_t wanted = roomEnd();
  if (size_ >= wanted || size_ >= most_) return;
  const off_t to = std::min(most_, std::max(wanted, size_ + kRoomStepBytes));
  static const char kZeros[64 << 10] = {};
  while (size_ < to) {
    ssize_t n = ::pwrite(fd_, kZeros, std::size_t(std::min<off_t>(sizeof kZeros, to - size_)), size_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    size_ += n;
  }
}

}  // namespace oahoa::recman::detail
