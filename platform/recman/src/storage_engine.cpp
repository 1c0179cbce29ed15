// The list of storage engines and the choice between them: by a file's first
// bytes for a file that exists, by the data root's settings for a new one.
#include "storage_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "fork_and_exit.h"
#include "pg_files.h"
#include "root_settings.h"
#include "safe_path.h"
#include "sqlite_store.h"
#if OAHOA_WITH_LMDB
#include "lmdb_store.h"
#endif

namespace oahoa::recman::detail {
namespace {

bool sqliteRecognises(const uint8_t* head, std::size_t n) {
  static constexpr char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
  return n >= sizeof kMagic && std::equal(kMagic, kMagic + sizeof kMagic, head);
}

constexpr StorageEngine kSqlite{"sqlite",          openSqliteStore,    createSqliteStore, sideFiles,
                                sqliteRecognises,  safe::inspect,      sqliteOwnSideFiles, sqliteConnected,
                                foldSqliteLog,     openInspectedSqliteStore};
#if OAHOA_WITH_LMDB
constexpr StorageEngine kLmdb{"lmdb", openLmdbStore, createLmdbStore, lmdbSideFiles, lmdbRecognises,
                              lmdbInspect, lmdbOwnSideFiles, lmdbConnected, lmdbFoldLog, nullptr};
#endif

#ifdef OAHOA_WITH_POSTGRESQL
// Files kept on a database server: never on disk, so no file is ever recognised as one.
std::vector<std::string> noSideFiles(const std::string&) { return {}; }
bool recognisesNone(const uint8_t*, std::size_t) { return false; }
// The file-level hooks are never reached for its files (their calls branch
// off before any file is looked at); they answer as for a file that is not there.
int inspectNone(const std::string&, struct stat*, safe::Access*) { return kFileNotFound; }
bool connectedNone(const std::string&) { return false; }
int foldNone(const std::string&) { return kOk; }
const StorageEngine kPostgresql{"postgresql", pg::openStore, pg::createStore, noSideFiles, recognisesNone,
                                inspectNone, noSideFiles, connectedNone, foldNone, nullptr};
#endif

constexpr const StorageEngine* kEngines[] = {
    &kSqlite,
#if OAHOA_WITH_LMDB
    &kLmdb,
#endif
#ifdef OAHOA_WITH_POSTGRESQL
    &kPostgresql,
#endif
};

// Says a problem with the root's settings once per text, on stderr.
void sayOnce(const std::string& text) {
  static std::mutex* mutex = new std::mutex;
  static auto* said = new std::set<std::string>;
  std::lock_guard lock(*mutex);
  if (said->insert(text).second) ::fprintf(stderr, "oahoa record manager: %s\n", text.c_str());
}

}  // namespace

std::span<const StorageEngine* const> storageEngines() { return kEngines; }
const StorageEngine& defaultEngine() { return *kEngines[0]; }

const StorageEngine* engineNamed(std::string_view name) {
  for (const StorageEngine* e : kEngines)
    if (e->name == name) return e;
  return nullptr;
}

const StorageEngine& engineOfFile(const std::string& path) {
  int err = 0;
  int fd = safe::openFile(path, O_RDONLY, &err);
  if (fd < 0) return defaultEngine();
  uint8_t head[4096];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (n <= 0) return defaultEngine();
  for (const StorageEngine* e : kEngines)
    if (e->recognises(head, std::size_t(n))) return *e;
  return defaultEngine();
}

int engineForNewFiles(const StorageEngine** out) {
  RootSettings settings;
  std::string problem;
  if (!rootSettings(&settings, &problem)) {
    sayOnce(problem);
    return kIoError;
  }
  const std::string name = settings.get("backend", std::string(defaultEngine().name));
  const StorageEngine* e = engineNamed(name);
  if (!e) {
    sayOnce("the data root's " + std::string(kRootSettingsFile) + " names storage engine \"" + name +
            "\", which this build does not hold");
    return kIoError;
  }
  *out = e;
  return kOk;
}

std::vector<std::string> anySideFiles(const std::string& path) {
  std::vector<std::string> all;
  for (const StorageEngine* e : kEngines)
    for (std::string& f : e->sideFiles(path))
      if (std::find(all.begin(), all.end(), f) == all.end()) all.push_back(std::move(f));
  return all;
}

}  // namespace oahoa::recman::detail

namespace oahoa::recman {

std::vector<std::string> storageEngineNames() {
  std::vector<std::string> names;
  for (const detail::StorageEngine* e : detail::storageEngines()) names.emplace_back(e->name);
  return names;
}

std::string rootSettingsFileName() { return detail::kRootSettingsFile; }

std::string storageEngineOf(std::string_view name) {
  detail::FileCall call;
  std::string path;
  if (resolvePath(name, &path) != kOk || !fileExists(name)) return {};
  // A file that exists with nothing on disk at its path is kept by the root's
  // engine on a server.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    const detail::StorageEngine* engine = nullptr;
    return detail::engineForNewFiles(&engine) == kOk ? std::string(engine->name) : std::string();
  }
  return std::string(detail::engineOfFile(path).name);
}

}  // namespace oahoa::recman
