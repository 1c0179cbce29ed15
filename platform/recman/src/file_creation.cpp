// Creating data files: built under a temporary name beside the final one and
// moved into place with a lock file of their own; staged files for loads.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "directory_lock.h"
#include "file_names.h"
#include "fork_and_exit.h"
#include "idle_pool.h"
#include "lock_file.h"
#include "pg_files.h"
#include "safe_path.h"
#include "storage_engine.h"
#include "temporaries.h"

namespace oahoa::recman {
namespace detail {
namespace {

// Makes the missing directories of `path` below the data root (never the
// root itself), none of them reached through a link. 0 or the status.
int makeDirectories(const std::string& path) {
  std::string leaf;
  int err = 0;
  return safe::openParent(path, true, &leaf, &err) ? kOk : safe::statusOfErrno(err);
}

void syncDirectory(const std::string& path) {
  std::string leaf;
  int err = 0;
  safe::Dir dir = safe::openParent(path, false, &leaf, &err);
  if (!dir) return;
  int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// What was at a staged file's final name when it was staged.
struct StagedFrom {
  bool existed = false;
  dev_t device = 0;
  ino_t inode = 0;
};
std::mutex& stagedMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::map<std::string, StagedFrom>& staged() {
  static auto* m = new std::map<std::string, StagedFrom>;  // never destroyed: used up to the process's end
  return *m;
}

// Moves the data file built at `temp` to `path`, with side files of its own.
// All of it runs under the directory's exclusive lock, and opens hold the
// same lock shared until their connection has its side files, so no open
// ever pairs the new data file with a -wal, -shm or lock file of an earlier
// one. The new lock file is made first under a name of its own; the data
// file's rename decides (a creation that loses it has changed nothing of the
// file that won); only then are the lock file and the side files found at
// `path` retired, replaced and unlinked. A process killed halfway leaves
// either the file before, whole with its log, or the new data file beside a
// lock file made for another one, which the next open recognises and clears
// together with the log beside it.
int installFile(const std::string& temp, const std::string& path, bool replace, const StagedFrom* origin = nullptr) {
  struct stat data;
  if (::stat(temp.c_str(), &data) != 0) return kIoError;
  DirectoryLock names(path, true);
  if (!names.held()) return kLocked;
  struct stat existing;
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (!replace && exists) return kFileExists;
  // A staged file replaces only the file it was staged against: when another
  // load or creation took that name meanwhile, the one there now stays.
  if (replace && origin &&
      (exists != origin->existed || (exists && (existing.st_dev != origin->device || existing.st_ino != origin->inode))))
    return exists ? kLostFile : kFileNotFound;
  static std::atomic<unsigned> counter{0};
  const std::string lock = path + ".lck", newLock = lock + ".new." + std::to_string(::getpid()) + "." +
                                                      std::to_string(counter++);
  if (!writeLockFileAt(newLock, data)) {
    ::unlink(newLock.c_str());
    return kIoError;
  }
  int rc = replace ? ::rename(temp.c_str(), path.c_str())
                   : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    int err = errno;
    ::unlink(newLock.c_str());
    return err == EEXIST ? kFileExists : kIoError;
  }
  // Handles on the file before see it moved from its retired lock file; idle
  // connections to it are closed, so the next open finds the new file.
  forgetIdle(path);
  retireLockFile(lock);
  int st = ::rename(newLock.c_str(), lock.c_str()) == 0 ? kOk : kIoError;
  // Every engine's own side files: those of the file before, whatever its engine.
  for (const StorageEngine* e : storageEngines())
    for (const std::string& side : e->ownSideFiles(path)) ::unlink(side.c_str());
  syncDirectory(path);
  return st;
}

// What every creation does first: the name resolved, the description checked
// and the directories below the root made. With !replace, an existing file
// answers 59 before anything is made.
int prepareCreation(std::string_view name, const FileDescription& description, bool replace, std::string* path, Layout* layout) {
  bool inside;
  if (int st = resolve(name, path, &inside)) return st;
  if (int st = buildLayout(description, layout)) return st;
  if (!replace && isFile(*path)) return kFileExists;
  return inside ? makeDirectories(*path) : kOk;
}

}  // namespace
}  // namespace detail

int createFile(std::string_view name, const FileDescription& description, bool replace) {
  detail::FileCall call;
#ifdef OAHOA_WITH_POSTGRESQL
  if (detail::pg::servesRoot()) return detail::pg::createFile(name, description, replace);
#endif
  using namespace detail;
  std::string path;
  Layout layout;
  if (int st = prepareCreation(name, description, replace, &path, &layout)) return st;
  std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    struct stat st;
    if (::stat(path.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kFileNotFound;
  }
  removeDeadTemporaries(directoryOf(path));
  // Build the new file beside its final name and move it into place, so that
  // no one ever opens a half-made file and a replaced file is seen as moved.
  static std::atomic<unsigned> counter{0};
  std::string temp = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  removeTemporary(temp);
  const StorageEngine* engine = nullptr;
  int st = engineForNewFiles(&engine);
  if (st == kOk) st = engine->create(temp, layout);
  if (st == kOk) st = installFile(temp, path, replace);
  if (st != kOk) removeTemporary(temp);
  return st;
}

int createStagedFile(std::string_view name, const FileDescription& description, std::string* staging) {
  detail::FileCall call;
#ifdef OAHOA_WITH_POSTGRESQL
  if (detail::pg::servesRoot()) return detail::pg::createStagedFile(name, description, staging);
#endif
  using namespace detail;
  std::string path;
  Layout layout;
  if (int st = prepareCreation(name, description, true, &path, &layout)) return st;
  bool inside;
  // The staged file lies beside the final one, so that publishing it is a
  // rename within one directory; when that name would be too long, at the top
  // of the data root.
  static std::atomic<unsigned> counter{0};
  const std::string leaf = ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  std::string_view given = name.substr(0, std::min(name.size(), kFileNameSize));
  while (!given.empty() && (given.back() == ' ' || given.back() == '\0')) given.remove_suffix(1);
  std::size_t cut = given.find_last_of("/\\");
  std::string beside = cut != std::string_view::npos ? std::string(given.substr(0, cut + 1)) + leaf
                     : given.size() >= 2 && given[1] == ':' ? std::string(given.substr(0, 2)) + leaf
                     : leaf;
  std::string chosen = leaf, resolved;
  if (beside.size() <= kFileNameSize && resolve(beside, &resolved, &inside) == kOk &&
      resolved == directoryOf(path) + "/" + leaf)
    chosen = beside;
  if (int st = createFile(chosen, description, false)) return st;
  if (staging) *staging = chosen;
  if (int st = resolvePath(chosen, &resolved)) return st;
  struct stat before;
  bool existed = ::stat(path.c_str(), &before) == 0;
  std::lock_guard lock(stagedMutex());
  staged()[resolved] = {existed, existed ? before.st_dev : 0, existed ? before.st_ino : 0};
  return kOk;
}

int publishStagedFile(std::string_view staging, std::string_view name, bool replace) {
  detail::FileCall call;
#ifdef OAHOA_WITH_POSTGRESQL
  if (detail::pg::servesRoot()) return detail::pg::publishStagedFile(staging, name, replace);
#endif
  using namespace detail;
  std::string from, path;
  if (int st = resolvePath(staging, &from)) return st;
  if (int st = resolvePath(name, &path)) return st;
  if (!isFile(from)) return kFileNotFound;
  std::optional<StagedFrom> origin;
  {
    std::lock_guard lock(stagedMutex());
    if (auto it = staged().find(from); it != staged().end()) origin = it->second;
  }
  if (int st = engineOfFile(from).foldLog(from)) return st;
  if (int st = installFile(from, path, replace, origin ? &*origin : nullptr)) return st;
  {
    std::lock_guard lock(stagedMutex());
    staged().erase(from);
  }
  // The staged file's side files served no one but its loader.
  for (const std::string& f : engineOfFile(path).sideFiles(from)) ::unlink(f.c_str());
  return kOk;
}

}  // namespace oahoa::recman
