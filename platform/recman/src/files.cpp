// File names and whole-file operations of the record manager: the data root,
// name resolution, creation, description, removal and consistency checks.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "file_names.h"
#include "safe_path.h"
#include "lock_file.h"
#include "idle_pool.h"
#include "sqlite_store.h"
#include "store.h"

namespace oahoa::recman {

std::string dataRoot() {
  const std::string real = detail::safe::realRoot();
  if (!real.empty()) return real;
  const char* env = std::getenv("OAHOA_DATA");
  std::string root = env ? env : "";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string dataRootProblem() { return detail::safe::rootProblem(); }

namespace detail {

std::string_view fileNameOf(const void* buffer) {
  const char* p = static_cast<const char*>(buffer);
  return std::string_view(p, strnlen(p, kFileNameSize));
}

// Splits a path into its parts, applying "." and ".."; false when ".."
// would climb above the first part.
bool splitParts(std::string_view path, std::vector<std::string>* parts) {
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part == "..") {
      if (parts->empty()) return false;
      parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->emplace_back(part);
    }
    at = end + 1;
  }
  return true;
}

std::string joinParts(std::string out, const std::vector<std::string>& parts) {
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

// The data root as spelled in OAHOA_DATA, made absolute and normalised but
// with its links left as they are: absolute names may use this spelling too.
std::string absoluteRoot() {
  const char* env = std::getenv("OAHOA_DATA");
  std::string root = env ? env : "";
  if (root.empty()) return {};
  if (root.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
    root = std::string(cwd) + "/" + root;
  }
  std::vector<std::string> parts;
  if (!splitParts(root, &parts)) return {};
  return joinParts("", parts);
}

int resolve(std::string_view name, std::string* path, bool* insideRoot) {
  name = name.substr(0, std::min(name.size(), kFileNameSize));
  if (auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  if (name.empty()) return kBadFileName;
  // Every name lies under the data root, and there is no default root.
  const std::string real = safe::realRoot();
  if (real.empty()) return kBadFileName;
  if (name.front() == '/') {
    // An absolute name stands as given, but only inside the data root: a
    // name from a catalog or a caller never reaches the rest of the system.
    // It may spell the root as resolved or as OAHOA_DATA gives it.
    std::vector<std::string> parts;
    if (!splitParts(name, &parts)) return kBadFileName;
    const std::string normal = joinParts("", parts);
    auto below = [&](const std::string& root) {
      return !root.empty() && normal.size() > root.size() + 1 && normal.compare(0, root.size(), root) == 0 &&
             normal[root.size()] == '/';
    };
    std::string spelled;
    if (below(real)) {
      *path = normal;
    } else if (below(spelled = absoluteRoot())) {
      *path = real + normal.substr(spelled.size());
    } else {
      return kBadFileName;
    }
    *insideRoot = true;
    return kOk;
  }
  std::string rel;
  bool drive = name.size() >= 2 && name[1] == ':' &&
               ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (drive) {
    rel.push_back(name[0]);
    rel.push_back('/');
    rel.append(name.substr(2));
  } else {
    rel.assign(name);
  }
  // Names ignore letter case: fold them so that differently cased spellings
  // of one directory or file meet on disk.
  for (char& c : rel) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  std::vector<std::string> parts;
  if (!splitParts(rel, &parts) || parts.empty()) return kBadFileName;
  *path = joinParts(real, parts);
  *insideRoot = true;
  return kOk;
}

namespace {

// A regular file stands at `path` itself, not a link to one.
bool isFile(const std::string& path) {
  std::string leaf;
  int err = 0;
  safe::Dir dir = safe::openParent(path, false, &leaf, &err);
  struct stat st;
  return dir && ::fstatat(dir.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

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

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Handles still open on the file see it as moved from the retired lock file.
// Idle connections of the path are closed: the next open finds the new file.
void removeSideFiles(const std::string& path) {
  forgetIdle(path);
  retireLockFile(path + ".lck");
  for (const std::string& f : sideFiles(path)) ::unlink(f.c_str());
}

// Temporary files are named <final name>.new.<pid>.<n>, and a staged file
// .new.<pid>.<n>; with them go their side files and rollback journal.
// Answers the process id of such a name, or 0 for any other name.
pid_t temporaryOwner(std::string_view name) {
  for (std::size_t at = name.find(".new."); at != std::string_view::npos; at = name.find(".new.", at + 1)) {
    std::size_t p = at + 5, digits = p;
    while (p < name.size() && name[p] >= '0' && name[p] <= '9') ++p;
    if (p == digits || p >= name.size() || name[p] != '.' || p - digits > 9) continue;
    std::size_t n = ++p;
    while (p < name.size() && name[p] >= '0' && name[p] <= '9') ++p;
    if (p == n) continue;
    std::string_view rest = name.substr(p);
    if (rest.empty() || rest == "-journal" || rest == "-wal" || rest == "-shm" || rest == ".lck" ||
        rest.substr(0, 5) == ".new.")
      return pid_t(std::stol(std::string(name.substr(digits, n - 1 - digits))));
    return 0;
  }
  return 0;
}

// Removes the temporary files in `dir` of processes that are gone (killed
// during a creation or a load). A live process's files, this one's included,
// are never touched; a process id taken again since only delays the cleanup.
void removeDeadTemporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const pid_t self = ::getpid();
  while (struct dirent* e = ::readdir(d)) {
    pid_t owner = temporaryOwner(e->d_name);
    if (owner <= 0 || owner == self) continue;
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

void removeTemporary(const std::string& temp) {
  ::unlink(temp.c_str());
  for (const std::string& f : sideFiles(temp)) ::unlink(f.c_str());
  ::unlink((temp + "-journal").c_str());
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
  for (const char* side : {"-wal", "-shm"}) ::unlink((path + side).c_str());
  syncDirectory(path);
  return st;
}

// Folds a closed file's log into the file itself and removes the log, so
// that the data file alone holds every committed record.
int foldLog(const std::string& path) {
  forgetIdle(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  int busy = -1;
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &s, nullptr);
    if (rc == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) busy = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
  }
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) return kIoError;
  if (busy != 0) return kFileInUse;
  struct stat log;
  if (::lstat((path + "-wal").c_str(), &log) == 0 && log.st_size != 0) return kFileInUse;
  return kOk;
}

}  // namespace

int openChecked(const std::string& path, std::unique_ptr<Store>* store, LockFile* locks) {
  std::optional<DirectoryLock> names;
  for (int round = 0;; ++round) {
    names.emplace(path, round > 0);
    if (!names->held()) return kLocked;
    // A link or a second name on the way is refused before any lock file is
    // looked at (or mended): nothing outside the root is touched.
    struct stat data;
    safe::Access access;
    if (int st = safe::inspect(path, &data, &access)) {
      if (st == kFileNotFound || st == kNotADataFile) break;  // the store answers why
      return st;
    }
    // The handle's own lock file is the one looked at, so a sound one is
    // opened only once.
    LockCheck check = inspectLockFile(path, data, locks);
    if (check.state == LockState::Sound) break;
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
  if (int st = openSqliteStore(path, store)) return st;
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

int resolvePath(std::string_view name, std::string* path) {
  bool inside;
  std::string p;
  int st = detail::resolve(name, &p, &inside);
  if (st == kOk && path) *path = p;
  return st;
}

bool fileExists(std::string_view name) {
  std::string path;
  return resolvePath(name, &path) == kOk && detail::isFile(path);
}

int removeFile(std::string_view name) {
  std::string path;
  if (int st = resolvePath(name, &path)) return st;
  detail::DirectoryLock names(path, true);
  if (!names.held()) return kLocked;
  if (!detail::isFile(path)) return kFileNotFound;
  if (::unlink(path.c_str()) != 0) return kIoError;
  detail::removeSideFiles(path);
  return kOk;
}

namespace detail {
namespace {

// What every creation does first: the name resolved, the description checked
// and the directories below the root made. With !replace, an existing file
// answers 59 before anything is made.
int prepareCreation(std::string_view name, const FileSpec& spec, bool replace, std::string* path, Layout* layout) {
  bool inside;
  if (int st = resolve(name, path, &inside)) return st;
  if (int st = buildLayout(spec, layout)) return st;
  if (!replace && isFile(*path)) return kFileExists;
  return inside ? makeDirectories(*path) : kOk;
}

}  // namespace
}  // namespace detail

int createFile(std::string_view name, const FileSpec& spec, bool replace) {
  using namespace detail;
  std::string path;
  Layout layout;
  if (int st = prepareCreation(name, spec, replace, &path, &layout)) return st;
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
  int st = createSqliteStore(temp, layout);
  if (st == kOk) st = installFile(temp, path, replace);
  if (st != kOk) removeTemporary(temp);
  return st;
}

int createStagedFile(std::string_view name, const FileSpec& spec, std::string* staging) {
  using namespace detail;
  std::string path;
  Layout layout;
  if (int st = prepareCreation(name, spec, true, &path, &layout)) return st;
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
  if (int st = createFile(chosen, spec, false)) return st;
  if (staging) *staging = chosen;
  if (int st = resolvePath(chosen, &resolved)) return st;
  struct stat before;
  bool existed = ::stat(path.c_str(), &before) == 0;
  std::lock_guard lock(stagedMutex());
  staged()[resolved] = {existed, existed ? before.st_dev : 0, existed ? before.st_ino : 0};
  return kOk;
}

int publishStagedFile(std::string_view staging, std::string_view name, bool replace) {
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
  if (int st = foldLog(from)) return st;
  if (int st = installFile(from, path, replace, origin ? &*origin : nullptr)) return st;
  {
    std::lock_guard lock(stagedMutex());
    staged().erase(from);
  }
  // The staged file's side files served no one but its loader.
  for (const std::string& f : sideFiles(from)) ::unlink(f.c_str());
  return kOk;
}

int checkLockFile(std::string_view name, std::string* message) {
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

int statFile(std::string_view name, FileSpec* spec, uint64_t* records) {
  std::string path;
  if (int st = resolvePath(name, &path)) return st;
  std::unique_ptr<detail::Store> store;
  if (int st = detail::openChecked(path, &store, nullptr)) return st;
  uint64_t n = 0;
  if (int st = store->count(&n)) return st;
  if (spec) *spec = detail::specOf(store->layout());
  if (records) *records = n;
  detail::keepIdle(std::move(store));
  return kOk;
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
  std::string path, text;
  int st = resolvePath(name, &path);
  // The lock file's count is read first: every commit bumps the data file's
  // counter before the lock file's, so a sound file is never behind it.
  std::optional<uint64_t> logged;
  if (st == kOk) logged = detail::committedByLockFile(path + ".lck");
  std::unique_ptr<detail::Store> store;
  if (st == kOk) st = detail::openSqliteStore(path, &store);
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
