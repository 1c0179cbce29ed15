// A SQLite file layer fails the N-th write, sync or open, once or for good, N = 1, 2, ...,
// under a create/insert/update/delete run: acknowledged writes stay, the file stays sound.
#include <sqlite3.h>

#include <set>

#include "fault_plan.h"
#include "safety_support.h"

namespace oahoa::reliability {
namespace {

enum class Kind { kWrite, kSync, kOpen };

// The fault to inject, and what happened; set up in the child before its first call.
struct Injection {
  Kind kind = Kind::kWrite;
  int code = SQLITE_IOERR;
  testing::FaultPlan plan;  // counted over the operations of its kind
  long seen = 0;            // operations of that kind so far
  bool fired = false;       // a failure was given
};
Injection g_fault;
sqlite3_vfs* g_base = nullptr;

bool failNow(Kind kind) {
  if (kind != g_fault.kind) return false;
  if (!g_fault.plan.failsAt(static_cast<uint64_t>(++g_fault.seen))) return false;
  g_fault.fired = true;
  return true;
}

// A file of the layer: our methods in front of the default layer's file, which
// follows in the same allocation.
struct FaultyFile {
  sqlite3_file base;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<FaultyFile*>(f)->real(); }
const sqlite3_io_methods* methodsOf(sqlite3_file* f) { return realOf(f)->pMethods; }

int faultyClose(sqlite3_file* f) { return methodsOf(f)->xClose(realOf(f)); }
int faultyRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  return methodsOf(f)->xRead(realOf(f), buffer, amount, offset);
}
int faultyWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
  if (failNow(Kind::kWrite)) return g_fault.code == SQLITE_IOERR ? SQLITE_IOERR_WRITE : g_fault.code;
  return methodsOf(f)->xWrite(realOf(f), buffer, amount, offset);
}
int faultyTruncate(sqlite3_file* f, sqlite3_int64 size) { return methodsOf(f)->xTruncate(realOf(f), size); }
int faultySync(sqlite3_file* f, int flags) {
  if (failNow(Kind::kSync)) return g_fault.code == SQLITE_IOERR ? SQLITE_IOERR_FSYNC : g_fault.code;
  return methodsOf(f)->xSync(realOf(f), flags);
}
int faultyFileSize(sqlite3_file* f, sqlite3_int64* size) { return methodsOf(f)->xFileSize(realOf(f), size); }
int faultyLock(sqlite3_file* f, int level) { return methodsOf(f)->xLock(realOf(f), level); }
int faultyUnlock(sqlite3_file* f, int level) { return methodsOf(f)->xUnlock(realOf(f), level); }
int faultyCheckReserved(sqlite3_file* f, int* out) { return methodsOf(f)->xCheckReservedLock(realOf(f), out); }
int faultyFileControl(sqlite3_file* f, int op, void* arg) { return methodsOf(f)->xFileControl(realOf(f), op, arg); }
int faultySectorSize(sqlite3_file* f) { return methodsOf(f)->xSectorSize(realOf(f)); }
int faultyDevice(sqlite3_file* f) { return methodsOf(f)->xDeviceCharacteristics(realOf(f)); }
int faultyShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return methodsOf(f)->xShmMap(realOf(f), region, size, extend, out);
}
int faultyShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return methodsOf(f)->xShmLock(realOf(f), offset, n, flags);
}
void faultyShmBarrier(sqlite3_file* f) { methodsOf(f)->xShmBarrier(realOf(f)); }
int faultyShmUnmap(sqlite3_file* f, int deleteFlag) { return methodsOf(f)->xShmUnmap(realOf(f), deleteFlag); }
int faultyFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return methodsOf(f)->xFetch(realOf(f), offset, amount, out);
}
int faultyUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) { return methodsOf(f)->xUnfetch(realOf(f), offset, p); }

// Version 1, 2 and 3 method tables: each file gets the one its real file has.
sqlite3_io_methods g_methods[3];

int faultyOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  file->pMethods = nullptr;
  if (failNow(Kind::kOpen)) return g_fault.code == SQLITE_IOERR ? SQLITE_IOERR : g_fault.code;
  sqlite3_file* real = reinterpret_cast<FaultyFile*>(file)->real();
  const int rc = g_base->xOpen(g_base, name, real, flags, outFlags);
  if (real->pMethods == nullptr) return rc;
  const int version = std::clamp(real->pMethods->iVersion, 1, 3);
  file->pMethods = &g_methods[version - 1];
  return rc;
}
int faultyDelete(sqlite3_vfs*, const char* name, int syncDir) { return g_base->xDelete(g_base, name, syncDir); }
int faultyAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return g_base->xAccess(g_base, name, flags, out); }
int faultyFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_base->xFullPathname(g_base, name, size, out);
}

sqlite3_vfs g_vfs;

// Puts the layer in front of the default one, as the new default, for this process.
void installFaultyLayer(const Injection& fault) {
  g_fault = fault;
  g_base = sqlite3_vfs_find(nullptr);
  for (int v = 1; v <= 3; ++v) {
    sqlite3_io_methods& m = g_methods[v - 1];
    m = sqlite3_io_methods{v, faultyClose, faultyRead, faultyWrite, faultyTruncate, faultySync, faultyFileSize,
                           faultyLock, faultyUnlock, faultyCheckReserved, faultyFileControl, faultySectorSize,
                           faultyDevice, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (v >= 2) m.xShmMap = faultyShmMap, m.xShmLock = faultyShmLock, m.xShmBarrier = faultyShmBarrier,
                m.xShmUnmap = faultyShmUnmap;
    if (v >= 3) m.xFetch = faultyFetch, m.xUnfetch = faultyUnfetch;
  }
  g_vfs = *g_base;
  g_vfs.zName = "faulty";
  g_vfs.szOsFile = static_cast<int>(sizeof(FaultyFile)) + g_base->szOsFile;
  g_vfs.pNext = nullptr;
  g_vfs.xOpen = faultyOpen;
  g_vfs.xDelete = faultyDelete;
  g_vfs.xAccess = faultyAccess;
  g_vfs.xFullPathname = faultyFullPathname;
  sqlite3_vfs_register(&g_vfs, 1);
}

constexpr int kInserts = 20, kUpdates = 5, kDeletes = 3;

std::string keyOf(int n) {
  char key[24];
  std::snprintf(key, sizeof key, "V%09d", n);
  return key;
}

// The scenario, in a child with the fault armed: the first insert creates the
// file; 20 inserts, 5 updates, 3 deletes. Logs "I n", "U n", "D n" for each
// acknowledged write and "end fired seen" at the end.
[[noreturn]] void scenario(const Injection& fault, const std::string& logPath) {
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (log < 0) _exit(20);
  installFaultyLayer(fault);
  std::vector<char> context = blankContext();
  for (int n = 0; n < kInserts; ++n) {
    std::string record = record47(keyOf(n), 1);
    if (call47(context, "00002", record) == "0000000") ::dprintf(log, "I %d\n", n);
  }
  for (int n = 0; n < kUpdates + kDeletes; ++n) {
    std::string record = field(keyOf(n), kRecord47);
    if (call47(context, "00005", record) != "0000000") continue;
    const bool update = n < kUpdates;
    record = update ? record47(keyOf(n), 2) : record;
    if (call47(context, update ? "00003" : "00004", record) == "0000000") ::dprintf(log, "%c %d\n", update ? 'U' : 'D', n);
  }
  ::dprintf(log, "end %d %ld\n", g_fault.fired ? 1 : 0, g_fault.seen);
  ::close(log);
#if defined(__SANITIZE_ADDRESS__)
  // The stores this process inherited from the test belong to it and are let go
  // of without closing; the leak check at exit would report them, slowly.
  oahoa_release_all();
  _exit(0);
#else
  std::exit(0);  // a normal end, with whatever runs at exit
#endif
}

// Which operation fails, with what, and whether it keeps failing.
struct Variant {
  const char* name;
  Kind kind;
  int code;
  bool forGood;
};
void PrintTo(const Variant& v, std::ostream* out) { *out << v.name; }

class FaultInjection : public DataRootTest, public ::testing::WithParamInterface<Variant> {
 protected:
  static int failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  // Changes the catalog's definition of OAHOA47 to the given file.
  void pointOahoa47At(const char* file) {
    Handle catalog;
    ASSERT_EQ(catalog.open("CATALOG.DAT"), 0);
    std::string record(kRecord47, ' '), key = field("OAHOA47", 8);
    ASSERT_EQ(catalog.call(recman::kGetEqual, &record, &key), 0);
    record.replace(8, 88, field(file, 44) + field(file, 44));
    ASSERT_EQ(catalog.write(recman::kUpdate, record), 0);
    ASSERT_EQ(catalog.close(), 0);
  }

  // Runs the scenario for N = 1, 2, ... until it completes without the fault.
  void sweep(const Variant& v) {
    bool completed = false;
    long n = 1;
    for (; n <= 1000 && !completed; ++n) {
      SCOPED_TRACE(std::string(v.name) + " at operation " + std::to_string(n));
      // A file name of its own for every run, so that no run sees another's file.
      char file[32];
      std::snprintf(file, sizeof file, "DATA\\RUN%05ld.DAT", n);
      ASSERT_NO_FATAL_FAILURE(pointOahoa47At(file));
      const std::string logPath = base_ + "/run.log";
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) scenario(Injection{v.kind, v.code, {uint64_t(n), v.forGood ? testing::Mode::forever : testing::Mode::once}}, logPath);
      const Ended e = waitChild(pid, 20);
      EXPECT_FALSE(e.timedOut) << "the scenario hung";
      EXPECT_FALSE(e.signal) << "the scenario crashed: " << e.describe();

      std::map<std::string, int> expected;  // key -> version, -1 deleted
      std::istringstream lines(readFile(logPath));
      for (std::string kindWord, number; lines >> kindWord >> number;) {
        if (kindWord == "end") {
          long seen = 0;
          lines >> seen;
          completed = number == "0";
          continue;
        }
        const std::string key = keyOf(std::atoi(number.c_str()));
        expected[key] = kindWord == "I" ? 1 : kindWord == "U" ? 2 : -1;
      }
      std::filesystem::remove(logPath);
      if (expected.empty() && !recman::fileExists(file)) continue;
      EXPECT_TRUE(recman::fileExists(file)) << "acknowledged writes, and the file is gone";
      EXPECT_EQ(integrity(file), "");
      int openStatus = -1;
      const auto stored = storedRecords(file, &openStatus);
      EXPECT_EQ(openStatus, 0) << "the file cannot be opened after the run";
      for (const auto& [key, version] : expected) {
        const auto it = stored.find(key);
        if (version < 0) {
          EXPECT_EQ(it, stored.end()) << "acknowledged delete of " << key << " undone";
        } else if (it == stored.end()) {
          ADD_FAILURE() << "acknowledged write of " << key << " (version " << version << ") lost";
        } else {
          EXPECT_EQ(it->second, record47(key, version)) << "acknowledged write of " << key;
        }
      }
      for (const auto& [key, record] : stored) EXPECT_TRUE(wellFormed47(record)) << "malformed record " << key;
      if (failures() > 0) break;  // the first failing N of a variant tells enough
    }
    if (failures() > 0) return;
    EXPECT_TRUE(completed) << "the scenario never completed";
    std::printf("%s: completed at N = %ld\n", v.name, n - 1);
  }
};

TEST_P(FaultInjection, NoAcknowledgedWriteIsLostAndTheFileStaysSound) { sweep(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInjection,
    ::testing::Values(Variant{"write_io_error_once", Kind::kWrite, SQLITE_IOERR, false},
                      Variant{"write_io_error_for_good", Kind::kWrite, SQLITE_IOERR, true},
                      Variant{"write_disk_full_once", Kind::kWrite, SQLITE_FULL, false},
                      Variant{"write_disk_full_for_good", Kind::kWrite, SQLITE_FULL, true},
                      Variant{"sync_io_error_once", Kind::kSync, SQLITE_IOERR, false},
                      Variant{"sync_io_error_for_good", Kind::kSync, SQLITE_IOERR, true},
                      Variant{"sync_disk_full_once", Kind::kSync, SQLITE_FULL, false},
                      Variant{"sync_disk_full_for_good", Kind::kSync, SQLITE_FULL, true},
                      Variant{"open_io_error_once", Kind::kOpen, SQLITE_IOERR, false},
                      Variant{"open_io_error_for_good", Kind::kOpen, SQLITE_IOERR, true},
                      Variant{"open_disk_full_once", Kind::kOpen, SQLITE_FULL, false},
                      Variant{"open_disk_full_for_good", Kind::kOpen, SQLITE_FULL, true}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace oahoa::reliability
