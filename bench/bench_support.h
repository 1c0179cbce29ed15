// Shared pieces of the benchmarks: the bench data (keys, records, the files),
// record-manager calls, and SQLite opened the way the record manager opens it.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "oahoa/recman.h"

namespace bench {

constexpr uint16_t kRecordLength = 174;
constexpr uint16_t kKeyLength = 10;
constexpr uint16_t kPageSize = 1024;
constexpr uint16_t kCatalogRecordLength = 174;
constexpr uint16_t kCatalogKeyLength = 8;
// The file behind the OAHOA47 entry point, under the data root.
constexpr const char* kLookupFile = "OAHOA47.DAT";
constexpr const char* kCatalogFile = "CATALOG.DAT";

inline std::size_t envSize(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::size_t(std::strtoull(v, nullptr, 10)) : fallback;
}

// Record i holds key 2*i, ten digits: every even key exists and get greater
// from an odd key finds the next record.
inline void putKey(char* out, uint64_t i) {
  char text[24];
  std::snprintf(text, sizeof text, "%010llu", static_cast<unsigned long long>(2 * i));
  std::memcpy(out, text, kKeyLength);
}
inline void fillRecord(char* record, uint64_t i) {
  putKey(record, i);
  for (uint16_t p = kKeyLength; p < kRecordLength; ++p) record[p] = char('A' + (i * 7 + p) % 26);
}

// A fixed sequence of record numbers, the same for ours and the reference.
inline std::vector<uint64_t> randomIndexes(uint64_t records, std::size_t count = 1 << 16) {
  std::mt19937_64 rng(20261222);
  std::uniform_int_distribution<uint64_t> pick(0, records - 1);
  std::vector<uint64_t> v(count);
  for (auto& x : v) x = pick(rng);
  return v;
}

// A file name as the record manager takes it: space-padded to 44 bytes.
inline std::array<char, oahoa::recman::kFileNameSize> fileName(const std::string& name) {
  std::array<char, oahoa::recman::kFileNameSize> n;
  n.fill(' ');
  std::memcpy(n.data(), name.data(), std::min(name.size(), n.size()));
  return n;
}

// One open record-manager file and its position block.
struct ManagerFile {
  char position[oahoa::recman::kPositionBlockSize] = {};
  char text[15] = {};
  char word[2] = {};
  uint16_t status = 0;

  uint16_t call(uint16_t op, void* data, uint16_t* length, void* key, int16_t keyNumber) {
    _BTRV(&op, &status, position, data, length, key, &keyNumber, text, word);
    return status;
  }
  uint16_t open(const std::string& name, int16_t mode = 0) {
    auto n = fileName(name);
    char owner[9];
    std::memset(owner, ' ', sizeof owner);
    uint16_t length = 0;
    return call(oahoa::recman::kOpen, owner, &length, n.data(), mode);
  }
  uint16_t close() {
    char scratch[8] = {};
    uint16_t length = 0;
    return call(oahoa::recman::kClose, scratch, &length, scratch, 0);
  }
};

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench: %s\n", what);
    std::exit(2);
  }
}

// The path the record manager uses for a file name.
inline std::string pathOf(const std::string& name) {
  std::string path;
  require(oahoa::recman::resolvePath(name, &path) == 0, "bad file name");
  return path;
}

// SQLite on the record manager's own file, configured as the record manager
// configures its connections (busy timeout, synchronous level; the file is
// already in WAL mode).
inline sqlite3* openSqlite(const std::string& name) {
  sqlite3* db = nullptr;
  require(sqlite3_open_v2(pathOf(name).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
              SQLITE_OK,
          "cannot open the file with SQLite");
  sqlite3_busy_timeout(db, 300);
  const char* sync = std::getenv("OAHOA_SYNC");
  const bool full = sync && (std::strcmp(sync, "full") == 0 || std::strcmp(sync, "FULL") == 0);
  require(sqlite3_exec(db, full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr, nullptr,
                       nullptr) == SQLITE_OK,
          "pragma failed");
  return db;
}

inline sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bench: %s: %s\n", sql, sqlite3_errmsg(db));
    std::exit(2);
  }
  return s;
}

}  // namespace bench
