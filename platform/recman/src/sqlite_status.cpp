// The record manager's status for a result code of the database, extended
// codes first (links, moved files, what a read-only job may not do).
#include <sqlite3.h>

#include "oahoa/recman.h"
#include "sqlite_status.h"

namespace oahoa::recman::detail {

int statusOf(int rc) {
  switch (rc) {
    case SQLITE_CANTOPEN_SYMLINK: return kBadFileName;
    // A write met a file unlinked or replaced since it was opened.
    case SQLITE_READONLY_DBMOVED: return kLostFile;
    // A read that needs to write what the job may not: its log, its shared
    // memory, or their recovery.
    case SQLITE_READONLY_CANTINIT: case SQLITE_READONLY_CANTLOCK: case SQLITE_READONLY_RECOVERY:
      return kPermissionDenied;
    default: break;
  }
  switch (rc & 0xff) {
    case SQLITE_READONLY: return kReadOnly;
    case SQLITE_OK: case SQLITE_ROW: case SQLITE_DONE: return kOk;
    case SQLITE_BUSY: case SQLITE_LOCKED: return kLocked;
    case SQLITE_CONSTRAINT: return kDuplicateKey;
    case SQLITE_NOTADB: return kNotADataFile;
    case SQLITE_CORRUPT: return kDamaged;
    case SQLITE_CANTOPEN: return kFileNotFound;
    default: return kIoError;
  }
}

}  // namespace oahoa::recman::detail
