// A new data file on disk: its tables, indexes and description, written
// before it is moved to its name; the side files that go with it, whether
// anyone is connected to it, and its log folded in before it is moved.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "idle_pool.h"
#include "key_codec.h"
#include "lock_file.h"
#include "safe_path.h"
#include "sqlite_format.h"
#include "sqlite_statement.h"
#include "sqlite_store.h"

namespace oahoa::recman::detail {

std::vector<std::string> sideFiles(const std::string& path) {
  return {path + "-wal", path + "-shm", path + ".lck"};
}

std::vector<std::string> sqliteOwnSideFiles(const std::string& path) { return {path + "-wal", path + "-shm"}; }

// Every connection to the data file holds a byte of its -shm for as long as
// it lives. A connection of this process counts too, and asking about the
// -shm would release its locks: with one, the answer is yes unasked.
bool sqliteConnected(const std::string& path) {
  constexpr int64_t kShmOpenByte = 128;
  return connectedHere(path) || lockedAnywhere(path + "-shm", kShmOpenByte);
}

// Folds a closed file's log into the file itself and removes the log, so
// that the data file alone holds every committed record.
int foldSqliteLog(const std::string& path) {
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


int createSqliteStore(const std::string& path, const Layout& layout) {
  // The file is made here, not by the engine: with the mode of every file of
  // the root (0664 less the umask), which its log and shared memory then take.
  int err = 0;
  int fd = safe::openFile(path, O_RDWR | O_CREAT | O_EXCL, &err);
  if (fd < 0) return safe::statusOfErrno(err);
  ::close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return kIoError;
  }
  std::string sql = "PRAGMA page_size=" + std::to_string(kPageBytes) + "; PRAGMA journal_mode=DELETE; BEGIN;"
                    "CREATE TABLE meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                    "CREATE TABLE rec(id INTEGER PRIMARY KEY AUTOINCREMENT, ver INTEGER NOT NULL, data BLOB NOT NULL";
  for (std::size_t k = 0; k < layout.keys.size(); ++k)
    sql += ", k" + std::to_string(k) + " BLOB NOT NULL, s" + std::to_string(k) + " INTEGER NOT NULL";
  sql += ", crc INTEGER NOT NULL);";
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    std::string n = std::to_string(k);
    sql += layout.keys[k].duplicates ? "CREATE INDEX rec_k" + n + " ON rec(k" + n + ",s" + n + ");"
                                     : "CREATE UNIQUE INDEX rec_k" + n + " ON rec(k" + n + ");";
  }
  sql += "INSERT INTO meta VALUES('format'," + std::to_string(kFormat) + "),('record_length'," +
         std::to_string(layout.recordLength) + "),('page_size'," + std::to_string(layout.pageSize) +
         "),('seq',0),('keys',?1);"
         "INSERT INTO sqlite_sequence(name,seq) VALUES('commits',0);";
  rc = exec(db, sql.c_str());
  // The keys blob goes through a bound parameter, not the SQL text.
  sqlite3_stmt* s = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, "UPDATE meta SET value=?1 WHERE name='keys'", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    std::string keys = encodeKeys(layout);
    sqlite3_bind_blob(s, 1, keys.data(), int(keys.size()), SQLITE_TRANSIENT);
    rc = sqlite3_step(s) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
  }
  sqlite3_finalize(s);
  if (rc == SQLITE_OK) rc = exec(db, "COMMIT; PRAGMA journal_mode=WAL;");
  rc = sqlite3_close_v2(db) == SQLITE_OK ? rc : SQLITE_ERROR;
  return rc == SQLITE_OK ? kOk : kIoError;
}

}  // namespace oahoa::recman::detail
