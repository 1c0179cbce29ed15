// A file layer in front of SQLite's default one: the frames a connection writes
// to its log go to the file in one write per commit instead of two per frame.
#include "sqlite_gathered_log.h"

#include <sqlite3.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace oahoa::recman::detail {
namespace {

// SQLite writes each log frame as two writes, its 24-byte header and then its
// page. Here the frames of a connection's write follow each other in a buffer
// and go to the log in one write once the frame that ends a commit is complete,
// before any other use of the log, and before any lock of the connection's
// shared memory changes or its log index is published. So no connection ever
// sees a commit whose frames are not in the file, and nothing gathered under
// the log's write lock is written after it is released. Every other file, and
// a log whose data file is not known, is used as the default layer uses it.

constexpr int kFrameHeaderBytes = 24;
// The frames of a long write (a transaction larger than the connection's
// cache) go to the log in pieces of about this size.
constexpr std::size_t kGatherBytes = 64 << 10;

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_layer;
sqlite3_io_methods g_methods[3];  // versions 1 to 3: each file gets its real file's

struct LayerFile;

// Data files open through the layer, by the name their connection holds
// (one allocation per connection, which also holds its log's name).
std::mutex g_filesMutex;
std::unordered_map<const char*, LayerFile*>& dataFiles() {
  static auto* files = new std::unordered_map<const char*, LayerFile*>;  // never destroyed: closes may run at exit
  return *files;
}

// A file of the layer: the default layer's file follows it in the same allocation.
struct LayerFile {
  sqlite3_file base;
  bool isLog = false;
  LayerFile* log = nullptr;   // a data file: its connection's log, once open
  LayerFile* data = nullptr;  // a log: its connection's data file
  const char* dataName = nullptr;
  // A log: frames written one after the other, not yet in the file.
  std::vector<char> gathered;
  sqlite3_int64 start = 0;  // where the gathered bytes go
  bool pageNext = false;    // the last write gathered was a frame's header
  bool endsCommit = false;  // and that frame ends a commit
  int failed = SQLITE_OK;   // gathered frames that could not be written

  sqlite3_file* real();
  const sqlite3_io_methods* methods() { return real()->pMethods; }

  bool follows(sqlite3_int64 offset) const {
    return gathered.empty() || offset == start + sqlite3_int64(gathered.size());
  }
  // Keeps a write to go with the others. Memory that cannot be had fails
  // the write (no exception reaches SQLite) and, like a failed flush, every
  // later one until the write lock is let go; what was gathered is dropped.
  int gather(const void* data, int amount, sqlite3_int64 offset) noexcept {
    if (gathered.empty()) start = offset;
    const char* p = static_cast<const char*>(data);
    try {
      gathered.insert(gathered.end(), p, p + amount);
    } catch (const std::bad_alloc&) {
      gathered.clear();
      pageNext = endsCommit = false;
      return failed = SQLITE_IOERR_NOMEM;
    }
    return SQLITE_OK;
  }
  // Writes what is gathered. A failure is also kept, for the calls that
  // cannot answer it: until the log's write lock is let go, no further
  // write or sync of the log succeeds, so no commit is made over frames
  // that never reached the file.
  int flush();
};

// SQLite hands the layer's methods the sqlite3_file at its start.
static_assert(std::is_standard_layout_v<LayerFile> && offsetof(LayerFile, base) == 0);

constexpr std::size_t kRealOffset =
    (sizeof(LayerFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

sqlite3_file* LayerFile::real() { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(this) + kRealOffset); }

int LayerFile::flush() {
  pageNext = endsCommit = false;
  if (gathered.empty()) return failed;
  int rc = methods()->xWrite(real(), gathered.data(), int(gathered.size()), start);
  gathered.clear();
  if (rc != SQLITE_OK) failed = rc;
  return failed;
}

LayerFile* of(sqlite3_file* f) { return reinterpret_cast<LayerFile*>(f); }

// The data file's connection is about to change a lock of its shared memory
// or publish its log index: its log's frames go to the file first.
void flushLogOf(LayerFile* f) {
  if (f->log != nullptr) f->log->flush();
}

int layerClose(sqlite3_file* file) {
  LayerFile* f = of(file);
  if (f->isLog) {
    f->flush();
    if (f->data) f->data->log = nullptr;
  } else if (f->dataName) {
    std::lock_guard lock(g_filesMutex);
    dataFiles().erase(f->dataName);
    if (f->log) f->log->data = nullptr;
  }
  sqlite3_file* real = f->real();
  f->~LayerFile();
  return real->pMethods->xClose(real);
}

int layerWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  LayerFile* f = of(file);
  if (!f->isLog || f->data == nullptr) return f->methods()->xWrite(f->real(), data, amount, offset);
  if (f->failed != SQLITE_OK) return f->failed;
  if (f->pageNext && f->follows(offset)) {
    if (int rc = f->gather(data, amount, offset)) return rc;
    f->pageNext = false;
    if (f->endsCommit || f->gathered.size() >= kGatherBytes) return f->flush();
    return SQLITE_OK;
  }
  if (amount == kFrameHeaderBytes) {
    if (!f->follows(offset))
      if (int rc = f->flush()) return rc;
    if (int rc = f->gather(data, amount, offset)) return rc;
    // Bytes 4 to 7 of a frame's header: the file's size in pages after the
    // commit that the frame ends, zero in every other frame.
    const unsigned char* h = static_cast<const unsigned char*>(data);
    f->pageNext = true;
    f->endsCommit = (h[4] | h[5] | h[6] | h[7]) != 0;
    return SQLITE_OK;
  }
  if (int rc = f->flush()) return rc;
  return f->methods()->xWrite(f->real(), data, amount, offset);
}

// Every other use of a log first writes what it gathered.
int flushed(LayerFile* f) { return f->isLog ? f->flush() : SQLITE_OK; }

int layerRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  if (int rc = flushed(of(file))) return rc;
  return of(file)->methods()->xRead(of(file)->real(), buffer, amount, offset);
}
int layerTruncate(sqlite3_file* file, sqlite3_int64 size) {
  if (int rc = flushed(of(file))) return rc;
  return of(file)->methods()->xTruncate(of(file)->real(), size);
}
int layerSync(sqlite3_file* file, int flags) {
  if (int rc = flushed(of(file))) return rc;
  return of(file)->methods()->xSync(of(file)->real(), flags);
}
int layerFileSize(sqlite3_file* file, sqlite3_int64* size) {
  if (int rc = flushed(of(file))) return rc;
  return of(file)->methods()->xFileSize(of(file)->real(), size);
}
// Only data files take these locks; a log's are in the shared memory.
int layerLock(sqlite3_file* file, int level) { return of(file)->methods()->xLock(of(file)->real(), level); }
int layerUnlock(sqlite3_file* file, int level) { return of(file)->methods()->xUnlock(of(file)->real(), level); }
int layerCheckReserved(sqlite3_file* file, int* out) {
  return of(file)->methods()->xCheckReservedLock(of(file)->real(), out);
}
int layerFileControl(sqlite3_file* file, int op, void* arg) {
  if (int rc = flushed(of(file))) return rc;
  return of(file)->methods()->xFileControl(of(file)->real(), op, arg);
}
int layerSectorSize(sqlite3_file* file) { return of(file)->methods()->xSectorSize(of(file)->real()); }
int layerDevice(sqlite3_file* file) { return of(file)->methods()->xDeviceCharacteristics(of(file)->real()); }
int layerShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return of(file)->methods()->xShmMap(of(file)->real(), region, size, extend, out);
}
int layerShmLock(sqlite3_file* file, int offset, int n, int flags) {
  LayerFile* f = of(file);
  flushLogOf(f);
  int rc = f->methods()->xShmLock(f->real(), offset, n, flags);
  // Slot 0 is the log's write lock: once it is let go, a failure to write
  // gathered frames belongs to a write that has ended.
  if ((flags & SQLITE_SHM_UNLOCK) && offset == 0 && f->log) f->log->failed = SQLITE_OK;
  return rc;
}
void layerShmBarrier(sqlite3_file* file) {
  flushLogOf(of(file));
  of(file)->methods()->xShmBarrier(of(file)->real());
}
int layerShmUnmap(sqlite3_file* file, int deleteFlag) {
  return of(file)->methods()->xShmUnmap(of(file)->real(), deleteFlag);
}
int layerFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  if (int rc = flushed(of(file))) return rc;
  return of(file)->methods()->xFetch(of(file)->real(), offset, amount, out);
}
int layerUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
  return of(file)->methods()->xUnfetch(of(file)->real(), offset, p);
}

int layerOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  file->pMethods = nullptr;
  LayerFile* f = new (file) LayerFile;
  sqlite3_file* real = f->real();
  int rc = g_base->xOpen(g_base, name, real, flags, outFlags);
  if (real->pMethods == nullptr) {
    f->~LayerFile();
    file->pMethods = nullptr;
    return rc;
  }
  // A data file that cannot be entered in the map (no memory) goes unpaired:
  // its log is then used as the default layer uses it.
  if (name != nullptr && (flags & SQLITE_OPEN_MAIN_DB)) {
    std::lock_guard lock(g_filesMutex);
    try {
      dataFiles()[name] = f;
      f->dataName = name;
    } catch (const std::bad_alloc&) {
    }
  } else if (name != nullptr && (flags & SQLITE_OPEN_WAL)) {
    f->isLog = true;
    std::lock_guard lock(g_filesMutex);
    auto it = dataFiles().find(sqlite3_filename_database(name));
    if (it != dataFiles().end() && it->second->log == nullptr) {
      f->data = it->second;
      it->second->log = f;
    }
  }
  int version = real->pMethods->iVersion < 1 ? 1 : real->pMethods->iVersion > 3 ? 3 : real->pMethods->iVersion;
  file->pMethods = &g_methods[version - 1];
  return rc;
}

int layerDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_base->xDelete(g_base, name, syncDir); }
int layerAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_base->xAccess(g_base, name, flags, out);
}
int layerFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_base->xFullPathname(g_base, name, size, out);
}

const char* registerLayer() {
  g_base = sqlite3_vfs_find(nullptr);
  if (g_base == nullptr) return nullptr;
  for (int v = 1; v <= 3; ++v) {
    sqlite3_io_methods& m = g_methods[v - 1];
    m = sqlite3_io_methods{v,
                           layerClose,
                           layerRead,
                           layerWrite,
                           layerTruncate,
                           layerSync,
                           layerFileSize,
                           layerLock,
                           layerUnlock,
                           layerCheckReserved,
                           layerFileControl,
                           layerSectorSize,
                           layerDevice,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr};
    if (v >= 2)
      m.xShmMap = layerShmMap, m.xShmLock = layerShmLock, m.xShmBarrier = layerShmBarrier, m.xShmUnmap = layerShmUnmap;
    if (v >= 3) m.xFetch = layerFetch, m.xUnfetch = layerUnfetch;
  }
  g_layer = *g_base;
  g_layer.zName = "oahoa-gathered-log";
  g_layer.szOsFile = int(kRealOffset) + g_base->szOsFile;
  g_layer.pNext = nullptr;
  g_layer.xOpen = layerOpen;
  g_layer.xDelete = layerDelete;
  g_layer.xAccess = layerAccess;
  g_layer.xFullPathname = layerFullPathname;
  if (sqlite3_vfs_register(&g_layer, 0) != SQLITE_OK) return nullptr;
  return g_layer.zName;
}

}  // namespace

const char* gatheredLogLayer() {
  static const char* const name = registerLayer();
  return name;
}

}  // namespace oahoa::recman::detail
