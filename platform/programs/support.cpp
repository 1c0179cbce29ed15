// Shared helpers of the built-in service programs: field conversions, the
// local time stamp, the data root and the one-write appends of the logs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

#include "oahoa/recman.h"
#include "programs.h"
#include "usage_buffer.h"

extern char** environ;

namespace oahoa::programs {

std::string trimmed(const char* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string(field, n);
}

std::string printable(const char* field, size_t width) {
  std::string text = trimmed(field, width);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
  return text;
}

void putDigits(char* field, size_t width, unsigned value) {
  for (size_t i = width; i-- > 0;) {
    field[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

int16_t readInt16(const void* field) {
  int16_t v;
  std::memcpy(&v, field, sizeof v);
  return v;
}

std::string timeStamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(now.tv_nsec / 10000000));
  return text;
}

std::string dataRootFile(std::string_view fileName) {
  std::string root = recman::dataRoot();
  if (!root.empty() && root.back() != '/') root += '/';
  return root + std::string(fileName);
}

std::string dataRootProblem() { return recman::dataRootProblem(); }

namespace {

// Logs are never world-writable, whatever the umask.
constexpr mode_t kLogMode = 0664;

std::string openProblem(int error) {
  switch (error) {
    case ELOOP: return "it is a symbolic link";
    case EACCES: case EPERM: return "permission denied";
    case EROFS: return "the file system is read-only";
    case EISDIR: case ENXIO: return "it is not a plain file";
    default: return std::strerror(error);
  }
}

bool writeAll(int fd, std::string_view bytes) {
  ssize_t written;
  do {
    written = ::write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace

void warnLogOnce(const std::string& path, const std::string& why) {
  static std::mutex* mutex = new std::mutex;  // never destroyed: logs are written until the very end
  static auto* warned = new std::set<std::string>;
  std::lock_guard lock(*mutex);
  if (!warned->insert(path).second) return;
  std::fprintf(stderr, "oahoa: %s cannot be written (%s); the calls go on without it\n", path.c_str(),
               why.c_str());
}

int openLog(std::string_view fileName, std::string* why) {
  if (std::string problem = dataRootProblem(); !problem.empty()) {
    *why = std::move(problem);
    return -1;
  }
  return openLogIn(recman::dataRoot(), fileName, why);
}

int openLogIn(const std::string& root, std::string_view fileName, std::string* why) {
  // The root may itself be a symbolic link, resolved here once; the log is
  // opened beside it and never followed. O_NONBLOCK keeps a fifo put in the
  // log's place from stopping the call.
  const int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *why = openProblem(errno);
    return -1;
  }
  const std::string name(fileName);
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          kLogMode);
  const int error = errno;
  ::close(dir);
  if (fd < 0) {
    *why = openProblem(error);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "it is not a plain file";
  } else if (st.st_nlink > 1) {
    *why = "it has other hard links";
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

bool logStillNamed(int fd, const std::string& path) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 && open.st_nlink == 1 && ::lstat(path.c_str(), &named) == 0 &&
         named.st_ino == open.st_ino && named.st_dev == open.st_dev;
}

bool appendToDataRootFile(std::string_view fileName, std::string_view bytes) {
  std::string why;
  const int fd = openLog(fileName, &why);
  bool ok = fd >= 0 && writeAll(fd, bytes);
  if (fd >= 0 && !ok) why = std::strerror(errno);
  if (fd >= 0) ::close(fd);
  if (!ok) warnLogOnce(dataRootFile(fileName), why);
  return ok;
}

AppendLog::~AppendLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool AppendLog::reopen(const std::string& path) {
  if (fd_ >= 0) ::close(fd_);
  std::string why;
  fd_ = openLog(fileName_, &why);
  path_ = fd_ >= 0 ? path : std::string();
  if (fd_ < 0) warnLogOnce(path, why);
  return fd_ >= 0;
}

// setenv, putenv and unsetenv replace the array, put a new pointer in the
// setting's entry, shift the entries or move the array's end: an environment
// whose array, end and entry are where they were holds the same setting.
bool AppendLog::environmentChanged() const {
  char** env = environ;
  return env == nullptr || env != environment_ || env[entries_] != nullptr ||
         (rootEntry_ >= 0 && env[rootEntry_] != rootSetting_);
}

void AppendLog::noteEnvironment() {
  environment_ = environ;
  entries_ = 0;
  rootEntry_ = -1;
  rootSetting_ = nullptr;
  if (!environment_) return;
  static constexpr std::string_view kSetting = "OAHOA_DATA=";
  for (; environment_[entries_]; ++entries_)
    if (std::string_view(environment_[entries_]).substr(0, kSetting.size()) == kSetting) {
      rootEntry_ = entries_;
      rootSetting_ = environment_[entries_];
    }
}

bool AppendLog::append(std::string_view bytes) {
  if (kept_) {
    if (root_.empty() || environmentChanged()) {
      noteEnvironment();
      std::string root = recman::dataRoot();
      if (root != root_) {  // a direct write, where it comes to one, opens the new root's log
        root_ = std::move(root);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
      }
    }
    switch (usage_buffer::append(root_, bytes)) {
      case usage_buffer::Kept::inBuffer: return true;
      case usage_buffer::Kept::failed: return false;
      case usage_buffer::Kept::notBuffered: break;
    }
  }
  // The log's path is worked out again only when the data root's setting may
  // have changed; otherwise an append is a clock read and one write.
  bool current = fd_ >= 0;
  if (!current || environmentChanged()) {
    noteEnvironment();
    std::string root = recman::dataRoot();
    root += '/';
    root += fileName_;
    current = fd_ >= 0 && root == path_;
    if (!current && !reopen(root)) return false;
  }
  // Whether the file was deleted, linked elsewhere or renamed under us (a log
  // rotation: the name now leads to another file, or to none) is asked at most
  // every 100 ms: a stat on every record would cost as much as the write itself.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const int64_t nowMs = int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
  if (nowMs - checkedMs_ >= 100) {
    current = logStillNamed(fd_, path_);
    checkedMs_ = nowMs;
    const std::string path = path_;
    if (!current && !reopen(path)) return false;
  }
  if (writeAll(fd_, bytes)) return true;
  const std::string path = path_;
  if (!reopen(path)) return false;
  if (writeAll(fd_, bytes)) return true;
  warnLogOnce(path, std::strerror(errno));
  return false;
}

std::string_view statusMeaning(unsigned status) { return recman::statusText(status); }

std::string_view operationName(unsigned operation) {
  return recman::operationText(operation % 100);  // lock biases come in hundreds
}

}  // namespace oahoa::programs
