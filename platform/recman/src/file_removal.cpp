// Removing a data file: the data file unlinked under its directory's lock,
// then its lock file retired and its side files unlinked.
#include <unistd.h>

#include <string>

#include "directory_lock.h"
#include "file_names.h"
#include "fork_and_exit.h"
#include "idle_pool.h"
#include "lock_file.h"
#include "pg_files.h"
#include "storage_engine.h"

namespace oahoa::recman {
namespace detail {
namespace {

// Handles still open on the file see it as moved from the retired lock file.
// Idle connections of the path are closed: the next open finds the new file.
void removeSideFiles(const std::string& path, const std::vector<std::string>& sides) {
  forgetIdle(path);
  retireLockFile(path + ".lck");
  for (const std::string& f : sides) ::unlink(f.c_str());
}

}  // namespace
}  // namespace detail

int removeFile(std::string_view name) {
  detail::FileCall call;
#ifdef OAHOA_WITH_POSTGRESQL
  if (detail::pg::servesRoot()) return detail::pg::removeFile(name);
#endif
  std::string path;
  if (int st = resolvePath(name, &path)) return st;
  detail::DirectoryLock names(path, true);
  if (!names.held()) return kLocked;
  if (!detail::isFile(path)) return kFileNotFound;
  // The engine's side files are known from the data file's first bytes, so
  // they are named before it goes.
  const std::vector<std::string> sides = detail::engineOfFile(path).sideFiles(path);
  if (::unlink(path.c_str()) != 0) return kIoError;
  detail::removeSideFiles(path, sides);
  return kOk;
}

}  // namespace oahoa::recman
