// The file-level calls for a data root on a PostgreSQL server: the root's
// files table maps each resolved name to a table of its own (by a
// generation number, new with every creation), with the file's description.
#ifdef OAHOA_WITH_POSTGRESQL

#include "pg_files.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "file_names.h"
#include "key_codec.h"
#include "pg_connection.h"
#include "pg_store.h"
#include "root_settings.h"
#include "safe_path.h"

namespace oahoa::recman::detail::pg {
namespace {

// The name a file has in the files table: its path below the data root.
std::string tableName(const std::string& path) {
  const std::string root = safe::realRoot();
  if (!root.empty() && path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/')
    return path.substr(root.size() + 1);
  return path;
}

struct Entry {
  int64_t generation = 0;
  Layout layout;
};

// The entry of `name`: 0, kFileNotFound, or the failure's status.
int lookUp(Connection* c, const std::string& name, Entry* out, bool forUpdate = false) {
  Params p;
  p.text(name);
  Result r = c->run(forUpdate ? "oahoa_file_u" : "oahoa_file",
                    "SELECT generation, record_length, page_size, keys FROM " + c->schema() +
                        ".files WHERE name = $1" + (forUpdate ? " FOR UPDATE" : ""),
                    p);
  if (!r.ok()) return c->statusOf(r);
  if (r.rows() == 0) return kFileNotFound;
  out->generation = r.int8(0, 0);
  FileDescription description;
  description.recordLength = uint16_t(r.int8(0, 1));
  description.pageSize = uint16_t(r.int8(0, 2));
  if (!decodeKeys(std::string(r.bytes(0, 3)), &description) || buildLayout(description, &out->layout) != kOk)
    return kNotADataFile;
  return kOk;
}

// Runs `body` as one transaction of its own, or, inside the process's open
// transaction, as one step of it.
template <class F>
int atomically(Connection* c, F&& body) {
  const bool joined = c->inTransaction();
  if (int st = joined ? c->stepBegin() : c->begin()) return st;
  int st = body();
  if (joined) {
    c->stepEnd(st == kOk);
    return st;
  }
  if (st != kOk) {
    c->rollback();
    return st;
  }
  return c->commit();
}

Connection* connection(int* status) { return Connection::get(status); }

// A new table for `layout`, and its generation.
int makeTable(Connection* c, const Layout& layout, int64_t* generation) {
  Params none;
  Result g = c->run("oahoa_generation", "SELECT nextval('" + c->schema() + ".generations')", none);
  if (!g.ok() || g.rows() != 1) return c->statusOf(g);
  *generation = g.int8(0, 0);
  Result made = c->exec(tableSql(*c, *generation, layout));
  return made.ok() ? kOk : c->statusOf(made);
}

int dropTable(Connection* c, int64_t generation) {
  // The table goes once no other session is inside a statement on it; handles
  // still open on it learn from the notice that the file is gone.
  Result r = c->exec("SET LOCAL lock_timeout = '10s'; DROP TABLE IF EXISTS " + tableOf(*c, generation) +
                     "; SET LOCAL lock_timeout = '300ms'");
  if (!r.ok()) return c->statusOf(r);
  return c->announceGone(generation);
}

int writeEntry(Connection* c, const std::string& name, int64_t generation, const Layout& layout, bool exists) {
  Params p;
  const std::string keys = encodeKeys(layout);
  p.text(name).int8(generation).int8(layout.recordLength).int8(layout.pageSize).bytes(keys);
  Result r = exists ? c->run("oahoa_file_set",
                             "UPDATE " + c->schema() + ".files SET generation = $2, record_length = $3, page_size = $4,"
                             " keys = $5, changes = changes + 1 WHERE name = $1", p)
                    : c->run("oahoa_file_add",
                             "INSERT INTO " + c->schema() + ".files(name, generation, record_length, page_size, keys)"
                             " VALUES ($1, $2, $3, $4, $5) ON CONFLICT (name) DO NOTHING", p);
  if (!r.ok()) return c->statusOf(r);
  return r.affected() == 1 ? kOk : kFileExists;
}

int create(Connection* c, const std::string& name, const Layout& layout, bool replace) {
  return atomically(c, [&]() -> int {
    Entry old;
    int st = lookUp(c, name, &old, true);
    if (st != kOk && st != kFileNotFound && st != kNotADataFile) return st;
    const bool exists = st != kFileNotFound;
    if (exists && !replace) return kFileExists;
    int64_t generation = 0;
    if ((st = makeTable(c, layout, &generation))) return st;
    if ((st = writeEntry(c, name, generation, layout, exists))) return st;
    return exists ? dropTable(c, old.generation) : kOk;
  });
}

// What was at a staged file's final name when it was staged (0: nothing).
std::mutex& stagedMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::map<std::string, int64_t>& staged() {
  static auto* m = new std::map<std::string, int64_t>;
  return *m;
}

}  // namespace

bool servesRoot() {
  RootSettings settings;
  std::string problem;
  return rootSettings(&settings, &problem) && settings.get("backend") == "postgresql";
}

int openFile(const std::string& path, std::unique_ptr<Store>* store, HandleLocks* locks) {
  int st = kOk;
  Connection* c = connection(&st);
  if (!c) return st;
  Entry e;
  st = lookUp(c, tableName(path), &e);
  // A connection found broken by this first statement (its server
  // restarted, say) is opened again: nothing was under way on it.
  if (st == kLostFile && c->lost() && (c = connection(&st))) st = lookUp(c, tableName(path), &e);
  if (st) return st;
  *store = makeStore(c, e.generation, path, e.layout);
  if (locks) locks->useEngineLocks(makeLocks(c, e.generation));
  return kOk;
}

int openStore(const std::string& path, std::unique_ptr<Store>* out) { return openFile(path, out, nullptr); }

int createStore(const std::string& path, const Layout& layout) {
  int st = kOk;
  Connection* c = connection(&st);
  return c ? create(c, tableName(path), layout, false) : st;
}

int createFile(std::string_view name, const FileDescription& description, bool replace) {
  std::string path;
  bool inside;
  if (int st = resolve(name, &path, &inside)) return st;
  Layout layout;
  if (int st = buildLayout(description, &layout)) return st;
  int st = kOk;
  Connection* c = connection(&st);
  return c ? create(c, tableName(path), layout, replace) : st;
}

int removeFile(std::string_view name) {
  std::string path;
  if (int st = resolvePath(name, &path)) return st;
  int st = kOk;
  Connection* c = connection(&st);
  if (!c) return st;
  return atomically(c, [&]() -> int {
    Params p;
    p.text(tableName(path));
    Result r = c->run("oahoa_file_del", "DELETE FROM " + c->schema() + ".files WHERE name = $1 RETURNING generation", p);
    if (!r.ok()) return c->statusOf(r);
    if (r.rows() == 0) return kFileNotFound;
    return dropTable(c, r.int8(0, 0));
  });
}

bool fileExists(std::string_view name) {
  std::string path;
  if (resolvePath(name, &path) != kOk) return false;
  int st = kOk;
  Connection* c = connection(&st);
  Entry e;
  if (!c) return false;
  st = lookUp(c, tableName(path), &e);
  return st == kOk || st == kNotADataFile;
}

bool integrityCheck(std::string_view name, std::string* message) {
  std::string path, text;
  int st = resolvePath(name, &path);
  std::unique_ptr<Store> store;
  if (st == kOk) st = openFile(path, &store, nullptr);
  bool ok = st == kOk && store->check(&text);
  if (st != kOk)
    text = "cannot open: status " + std::to_string(st) + (st == kNotADataFile ? " (not a data file)" : "");
  if (message) *message = text;
  return ok;
}

int checkLockFile(std::string_view name, std::string* message) {
  // Locks live in the server's sessions: there is no lock file to be in a wrong state.
  if (message) message->clear();
  return fileExists(name) ? kOk : kFileNotFound;
}

int createStagedFile(std::string_view name, const FileDescription& description, std::string* staging) {
  std::string path;
  bool inside;
  if (int st = resolve(name, &path, &inside)) return st;
  Layout layout;
  if (int st = buildLayout(description, &layout)) return st;
  int st = kOk;
  Connection* c = connection(&st);
  if (!c) return st;
  // The staged file's name lies beside the final one when it fits, else at the top of the root.
  static std::atomic<unsigned> counter{0};
  const std::string leaf = ".new." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  const std::string final = tableName(path);
  const std::size_t slash = final.rfind('/');
  std::string chosen = slash != std::string::npos ? final.substr(0, slash + 1) + leaf : leaf;
  if (chosen.size() > kFileNameSize || final == path) chosen = leaf;
  Entry before;
  st = lookUp(c, final, &before);
  if (st != kOk && st != kFileNotFound) return st;
  const int64_t origin = st == kOk ? before.generation : 0;
  if ((st = create(c, chosen, layout, false))) return st;
  std::string resolved;
  if ((st = resolvePath(chosen, &resolved))) return st;
  if (staging) *staging = chosen;
  std::lock_guard lock(stagedMutex());
  staged()[tableName(resolved)] = origin;
  return kOk;
}

int publishStagedFile(std::string_view staging, std::string_view name, bool replace) {
  std::string from, path;
  if (int st = resolvePath(staging, &from)) return st;
  if (int st = resolvePath(name, &path)) return st;
  int st = kOk;
  Connection* c = connection(&st);
  if (!c) return st;
  const std::string source = tableName(from), target = tableName(path);
  std::optional<int64_t> origin;
  {
    std::lock_guard lock(stagedMutex());
    if (auto it = staged().find(source); it != staged().end()) origin = it->second;
  }
  st = atomically(c, [&]() -> int {
    Entry s, t;
    int found = lookUp(c, source, &s, true);
    if (found != kOk) return found;
    // The staged file is published only when no handle anywhere has it open.
    static const char marker = 0;
    if (!c->tryLock(s.generation, 0, true, &marker)) return kFileInUse;
    c->unlock(s.generation, 0, &marker);
    found = lookUp(c, target, &t, true);
    if (found != kOk && found != kFileNotFound && found != kNotADataFile) return found;
    const bool exists = found != kFileNotFound;
    if (exists && !replace) return kFileExists;
    if (replace && origin && (exists ? t.generation != *origin : *origin != 0)) return exists ? kLostFile : kFileNotFound;
    Params p;
    p.text(source);
    Result r = c->run("oahoa_file_del", "DELETE FROM " + c->schema() + ".files WHERE name = $1 RETURNING generation", p);
    if (!r.ok()) return c->statusOf(r);
    if (int w = writeEntry(c, target, s.generation, s.layout, exists)) return w;
    return exists ? dropTable(c, t.generation) : kOk;
  });
  if (st == kOk) {
    std::lock_guard lock(stagedMutex());
    staged().erase(source);
  }
  return st;
}

}  // namespace oahoa::recman::detail::pg

#endif
