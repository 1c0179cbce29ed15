// Opening a data file checked: its lock file inspected and mended first,
// for a handle or for a look at the file's description.
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "directory_lock.h"
#include "file_names.h"
#include "fork_and_exit.h"
#include "handle_locks.h"
#include "idle_pool.h"
#include "lock_file.h"
#include "pg_files.h"
#include "safe_path.h"
#include "storage_engine.h"
#include "temporaries.h"

namespace oahoa::recman {
namespace detail {

int openChecked(const std::string& path, std::unique_ptr<Store>* store, HandleLocks* handleLocks) {
#ifdef OAHOA_WITH_POSTGRESQL
  if (pg::servesRoot()) return pg::openFile(path, store, handleLocks);
#endif
  LockFile* locks = handleLocks ? &handleLocks->file() : nullptr;
  std::optional<DirectoryLock> names;
  const StorageEngine* engine = &defaultEngine();
  // What the last look at the file found, and whether it still stands for
  // the open: nothing was mended after it.
  struct stat data;
  safe::Access access;
  bool looked = false;
  for (int round = 0;; ++round) {
    names.emplace(path, round > 0);
    if (!names->held()) return kLocked;
    // A link or a second name on the way is refused before any lock file is
    // looked at (or mended): nothing outside the root is touched.
    engine = &engineOfFile(path);
    if (int st = engine->inspect(path, &data, &access)) {
      if (st == kFileNotFound || st == kNotADataFile) break;  // the store answers why
      return st;
    }
    // The handle's own lock file is the one looked at, so a sound one is
    // opened only once.
    LockCheck check = inspectLockFile(path, data, locks);
    if (check.state == LockState::Sound) {
      looked = true;
      break;
    }
    if (check.link) return kBadFileName;
    if (round == 0) {  // repairs are made under the exclusive lock, after a fresh look
      if (locks) locks->close();
      names.reset();
      continue;
    }
    if (locks) locks->close();
    if (!mendLockFile(path, data, check))
      return errno == EACCES || errno == EPERM || errno == EROFS ? kPermissionDenied : kLockFileBad;
    break;
  }
  // Still under the names' lock, which every rename and repair made here
  // takes: the file looked at is the one opened.
  if (int st = looked && engine->openInspected ? engine->openInspected(path, data, access, store)
                                                : engine->open(path, store))
    return st;
  // The first open in a directory by this process clears what killed
  // creations and loads left there; later ones need not read the directory.
  {
    static std::mutex* mutex = new std::mutex;
    static auto* seen = new std::set<std::string>;
    const std::string dir = directoryOf(path);
    std::unique_lock lock(*mutex);
    if (seen->insert(dir).second) {
      lock.unlock();
      removeDeadTemporaries(dir);
    }
  }
  // After a repair, or when the data file was missing, the lock file is opened now.
  if (locks && !locks->isOpen() && !locks->open(path + ".lck")) {
    keepIdle(std::move(*store));
    return kLockFileBad;
  }
  return kOk;
}

}  // namespace detail

int statFile(std::string_view name, FileDescription* description, uint64_t* records) {
  detail::FileCall call;
  std::string path;
  if (int st = resolvePath(name, &path)) return st;
  std::unique_ptr<detail::Store> store;
  if (int st = detail::openChecked(path, &store, nullptr)) return st;
  uint64_t n = 0;
  if (int st = store->count(&n)) return st;
  if (description) *description = detail::descriptionOf(store->layout());
  if (records) *records = n;
  detail::keepIdle(std::move(store));
  return kOk;
}

}  // namespace oahoa::recman
