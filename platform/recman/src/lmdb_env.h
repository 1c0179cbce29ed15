// One memory-mapped environment per data file and process, shared by every
// store of that file here: its databases, its read, the map's size and the writer.
#pragma once

#include <lmdb.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "record_checksums.h"
#include "safe_path.h"
#include "store.h"

namespace oahoa::recman::detail {

// The format of the description kept in a data file's "meta" database.
constexpr uint64_t kLmdbFormat = 1;

// Status used inside the engine for a write that found the map full: the
// write is made again in a larger map, and callers never see it.
constexpr int kMapFull = -1000;

// The record manager's status for an LMDB or system result code.
int lmdbStatusOf(int rc);

// mdb_env_open of the data file at `path`, a path under the data root, whose
// directories are reached without following a link (through the directory
// opened by the safe-path rules); LMDB's lock file goes beside it.
int openEnvAt(MDB_env* env, const std::string& path, unsigned flags);

struct LmdbEnv {
  // Opened in one process only: a forked child leaves it as it is (closing
  // it there would clear the parent's reader slots) and opens its own.
  ~LmdbEnv();

  MDB_env* env = nullptr;
  pid_t pid = 0;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  // LMDB's own lock file as opened (no lock file: a file nothing can change).
  bool hasLockSide = false;
  dev_t lockDevice = 0;
  ino_t lockInode = 0;
  bool readOnly = false;

  MDB_dbi main = 0, meta = 0, records = 0;  // the database of databases, the description, the records
  std::vector<MDB_dbi> keys;  // one per key of the layout
  Layout layout;
  bool anyDuplicates = false;

  // Every use by this process's stores runs under it: the shared read, the
  // cursors, the writer and a change of the map's size.
  std::mutex mutex;
  // The read of every store here: renewed by each call, reset before it returns.
  MDB_txn* reader = nullptr;
  std::vector<MDB_cursor*> readCursors;  // per key, then one for the records
  // The write open in this process, and the store it belongs to.
  MDB_txn* writer = nullptr;
  const void* writerOwner = nullptr;
  // Our lock file opened for the writers' byte: the first writer takes it
  // without waiting on LMDB's own mutex, so a wait is bounded and answers 84.
  int lockFd = -1;
  std::size_t mapBytes = 0;
  bool unsynced = false;  // commits not yet flushed to disk
  uint64_t commitsHere = 0;
  std::size_t checkedAtPage = 0;  // the file's last page when dead readers were last cleared
  DamagedRecords damaged;

  // Whether the shared read started behind the last commit in the file: a
  // writer killed after writing its commit, before it told the readers,
  // leaves the readers one commit behind until the next write begins.
  bool behind() const;
  // Begins and ends a write when no writer is at work, which makes the
  // last commit of a dead writer the one that reads see. True when it did.
  bool settleDeadWriter();
  // Starts the shared read; 0 or the status. Call endRead() after use.
  int beginRead();
  void endRead();
  // Takes the writer's byte and LMDB's write lock for `owner`: 0, or 84
  // when another process (or store here) writes and goes on writing.
  int beginWrite(const void* owner);
  // Ends the write: commit or abort, and gives the writer's byte back
  // (kMapFull: the write is gone but its byte kept, see growAndRestart).
  int commitWrite();
  void abortWrite();
  // Aborts the write keeping the writer's byte and begins again, the map
  // doubled first with `grow`.
  int growAndRestart(bool grow);
  // Whether the data file or LMDB's lock file left its name.
  bool moved() const;
  // Whether the data file still holds every page the map may read.
  bool wholeOnDisk() const;
  int dataFd = -1;  // LMDB's own descriptor of the data file
  // A descriptor of the data file whose offset nothing else uses: its end is
  // the file's size, asked with one lseek per read (an fstat costs twice as
  // much here). -1: fstat of LMDB's descriptor answers instead.
  int sizeFd = -1;
  off_t fileBytes() const;
  unsigned pageBytes = 4096;
};

// The environment of the data file at `path` (status `st`) for this process,
// opened if none is: 0, or the open's status.
int lmdbEnvironment(const std::string& path, const struct stat& st, const safe::Access& access,
                    std::shared_ptr<LmdbEnv>* out);
// Whether this process holds an environment of `path`.
bool lmdbOpenHere(const std::string& path);

}  // namespace oahoa::recman::detail
