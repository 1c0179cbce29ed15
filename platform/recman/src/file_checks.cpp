// Consistency checks of a data file: its lock file (checked and repaired)
// and the data file itself (engine, records, commits against the lock file).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "directory_lock.h"
#include "file_names.h"
#include "fork_and_exit.h"
#include "idle_pool.h"
#include "lock_file.h"
#include "pg_files.h"
#include "storage_engine.h"
#include "temporaries.h"

namespace oahoa::recman {

int checkLockFile(std::string_view name, std::string* message) {
  detail::FileCall call;
#ifdef OAHOA_WITH_POSTGRESQL
  if (detail::pg::servesRoot()) return detail::pg::checkLockFile(name, message);
#endif
  std::string path;
  if (int st = resolvePath(name, &path)) return st;
  struct stat data;
  if (::stat(path.c_str(), &data) != 0) return kFileNotFound;
  detail::LockCheck c = detail::inspectLockFile(path, data);
  if (c.state == detail::LockState::Sound || c.state == detail::LockState::Old) return kOk;
  if (message) *message = c.why;
  return kLockFileBad;
}

int repairLockFile(std::string_view name, std::string* message) {
  detail::FileCall call;
#ifdef OAHOA_WITH_POSTGRESQL
  if (detail::pg::servesRoot()) return detail::pg::checkLockFile(name, message);
#endif
  using namespace detail;
  std::string path;
  if (int st = resolvePath(name, &path)) return st;
  DirectoryLock names(path, true);
  if (!names.held()) return kLocked;
  struct stat data;
  if (::stat(path.c_str(), &data) != 0) return kFileNotFound;
  removeDeadTemporaries(directoryOf(path));
  LockCheck c = inspectLockFile(path, data);
  if (message) *message = c.state == LockState::Sound ? "" : c.why;
  if (c.state == LockState::Sound) return kOk;
  return mendLockFile(path, data, c) ? kOk : kFileInUse;
}

namespace detail {
namespace {

// The commit counter of a data file's lock file, read without creating or
// changing it; none when there is no lock file or it belongs to a file that
// was removed or replaced.
std::optional<uint64_t> committedByLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint64_t counters[2] = {};
  static_assert(LockFile::kRetired < 2 && LockFile::kChanges < 2);
  ssize_t n = ::pread(fd, counters, sizeof counters, 0);
  ::close(fd);
  if (n != ssize_t(sizeof counters) || counters[LockFile::kRetired] != 0) return std::nullopt;
  return counters[LockFile::kChanges];
}

}  // namespace
}  // namespace detail

bool integrityCheck(std::string_view name, std::string* message) {
  detail::FileCall call;
#ifdef OAHOA_WITH_POSTGRESQL
  if (detail::pg::servesRoot()) return detail::pg::integrityCheck(name, message);
#endif
  std::string path, text;
  int st = resolvePath(name, &path);
  // The lock file's count is read first: every commit bumps the data file's
  // counter before the lock file's, so a sound file is never behind it.
  std::optional<uint64_t> logged;
  if (st == kOk) logged = detail::committedByLockFile(path + ".lck");
  std::unique_ptr<detail::Store> store;
  if (st == kOk) st = detail::engineOfFile(path).open(path, &store);
  bool ok = st == kOk && store->check(&text);
  if (st != kOk)
    text = "cannot open: status " + std::to_string(st) +
           (st == kDamaged ? " (data file damaged)" : st == kNotADataFile ? " (not a data file)" : "");
  if (ok && logged) {
    std::optional<uint64_t> kept = store->commitCount();
    if (kept && *kept < *logged) {
      ok = false;
      text = "committed changes missing: the file's log was lost (the file holds " + std::to_string(*kept) +
             " commits, its lock file counted " + std::to_string(*logged) + ")";
    }
  }
  if (store) detail::keepIdle(std::move(store));
  if (message) *message = text;
  return ok;
}

}  // namespace oahoa::recman
