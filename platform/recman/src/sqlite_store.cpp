// The store over one data file: a database in WAL mode, one table of records
// with an indexed column per key, its statements cached for its lifetime.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "directory_watch.h"
#include "durability.h"
#include "idle_pool.h"
#include "read_ahead.h"
#include "key_codec.h"
#include "record_checksums.h"
#include "safe_path.h"
#include "sqlite_format.h"
#include "sqlite_gathered_log.h"
#include "sqlite_log.h"
#include "sqlite_statement.h"
#include "sqlite_status.h"
#include "sqlite_store.h"

namespace oahoa::recman::detail {
namespace {

constexpr int kBusyTimeoutMs = 300;

// The log (-wal) is folded into the data file once it holds this many pages,
// and cut back to kLogKeptBytes when it starts again; past kLogTruncateBytes
// a commit tries, at most every kTruncateEveryMs and waiting at most
// kTruncateWaitMs for readers, to fold it in whole and cut it to nothing.
// An update or delete writes one page more than its records' (the commit
// counter), so the log is let grow to twice SQLite's usual bound before a
// fold, which keeps folds (and their syncs) about as rare per commit.
constexpr int kCheckpointPages = 2000;
constexpr int64_t kLogTruncateBytes = 16 << 20;
// Kept as large as the truncation bound: a log cut shorter than it normally
// grows would be extended again by every writer, which costs more than overwriting.
constexpr int64_t kLogKeptBytes = kLogTruncateBytes;
constexpr int kTruncateWaitMs = 20;
constexpr int64_t kTruncateEveryMs = 100;
// On a machine too busy for those tries to keep up, writers would still
// outrun the folds. Past kLogHardBytes a commit, before it returns, waits
// for a fold in progress elsewhere to end (a try that fails at once: another
// process holds the fold) and tries again, for at most kLogHardWaitMs; so
// writers slow to the pace of the folds instead of growing the log. A try
// that fails after waiting for readers ends the wait: a reader held up for
// that long is not made to hold up every writer too.
constexpr int64_t kLogHardBytes = 40 << 20;
constexpr int64_t kLogHardWaitMs = 1000;

// A walk reads ahead 16 records in its first read, twice as many in each
// further read of the same walk up to 1024, and never more than 256 KiB of
// records at once. Each read costs a read transaction (two lock calls and a
// status of the file): at 128 records a read, they cost a long walk about 6 %.
constexpr ReadAhead::Sizes kAhead{16, 1024, 256 << 10};

int64_t nowMs() {
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A path as the path part of a file: URI.
std::string uriEscaped(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c <= ' ' || c >= 0x7f) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

int configure(sqlite3* db) {
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  // Keep the WAL and shared-memory files on close: a connection to a file
  // that was replaced must never delete the side files of its successor.
  int one = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &one);
  std::string sql = synchronousFull() ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;";
  sql += "PRAGMA journal_size_limit=" + std::to_string(kLogKeptBytes);
  return exec(db, sql.c_str());
}

class SqliteStore final : public Store {
 public:
  // close_v2 defers the close until the cached statements (members) are finalized.
  ~SqliteStore() override {
    if (pid_ != ::getpid()) {
      // Inherited by a forked child: the log is the parent's to fold in.
      sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    } else if (counted()) {
      countClosed(path_);
    }
    sqlite3_close_v2(db_);
    for (int fd : sides_)
      if (fd >= 0) ::close(fd);
  }

  // `st` is the file's status, taken just before, and `access` what the job may do with it.
  int open(const std::string& path, const struct stat& st, const safe::Access& access) {
    path_ = path;
    std::size_t slash = path.find_last_of('/');
    directory_.watch(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    device_ = st.st_dev;
    inode_ = st.st_ino;
    full_ = synchronousFull();
    // No link anywhere in the path, nor at the log and shared-memory files.
    // A file the job may only read opens read-only; one that nothing can
    // change is read without shared memory.
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW |
                (access.writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY);
    std::string name = path;
    if (access.immutable) {
      name = "file:" + uriEscaped(path) + "?immutable=1";
      flags |= SQLITE_OPEN_URI;
    }
    // A connection that writes hands each commit's log frames over in one write.
    const char* layer = access.writable && !access.immutable ? gatheredLogLayer() : nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags, layer);
    if (rc != SQLITE_OK) return statusOf(rc);
    readOnly_ = sqlite3_db_readonly(db_, "main") == 1;
    if ((rc = configure(db_)) != SQLITE_OK) return statusOf(rc);
    int status = readLayout();
    if (status != kOk) return status;
    // The first read opened the log and its index: hold on to which files
    // they are (a path-only descriptor: no access, no locks).
    for (const char* side : {"-wal", "-shm"}) sides_.push_back(::open((path + side).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // What this connection does to the log beside SQLite: see SqliteLog.
    using Mode = SqliteLog::Mode;
    log_.start(path + "-wal", sides_[0], readOnly_ ? Mode::kLeave : full_ ? Mode::kMakeRoom : Mode::kHandToDisk,
               kLogKeptBytes);
    sqlite3_wal_hook(db_, &SqliteStore::afterCommit, this);
    return kOk;
  }

  // Whether the log and its index are still the files this connection opened.
  // A side file removed, or replaced by a rename over it, has no name left.
  bool sidesInPlace() const {
    for (int fd : sides_) {
      struct stat s;
      if (fd >= 0 && (::fstat(fd, &s) != 0 || s.st_nlink == 0)) return false;
    }
    return true;
  }

  // Whether a forked child can close this connection of its parent's: not
  // while it is inside a write, whose undoing would touch the parent's log index.
  bool closableInChild() const override { return sqlite3_txn_state(db_, nullptr) != SQLITE_TXN_WRITE; }

  // Folds the log into the data file as far as readers allow, never waiting.
  void checkpoint() override {
    forgetAhead();
    if (sqlite3_get_autocommit(db_)) sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }

  // A passive fold first, which keeps writers going while pages are copied;
  // then the cut, which holds the write lock only for its own short step and
  // falls back to a passive fold when another writer or reader is in.
  // Also when every commit is synced: a log kept at its size would be read
  // whole by the next job's first open (11 ms more for 1,800 frames here), and a
  // synced job writes the log ahead again in a few steps (see SqliteLog).
  void checkpointAndCut() override {
    checkpoint();
    if (!sqlite3_get_autocommit(db_) || readOnly_) return;
    sqlite3_busy_timeout(db_, 0);
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }

  std::optional<uint64_t> commitCount() override {
    forgetAhead();
    if (!counter_) return std::nullopt;
    int rc = commits_.prepare(db_, "SELECT seq FROM sqlite_sequence WHERE name='commits'");
    if (rc != SQLITE_OK) return std::nullopt;
    Use u(commits_.get());
    if (sqlite3_step(u.s) != SQLITE_ROW) return std::nullopt;
    return uint64_t(sqlite3_column_int64(u.s, 0));
  }

  // Whether this connection, idle since its last use, may serve a new open of
  // `path` whose status is `st`: the same file (the connection keeps its inode
  // alive, so an equal inode number is that file), the same durability, and
  // the process that opened it.
  bool serves(const std::string& path, const struct stat& st, pid_t pid) const override {
    return pid == pid_ && path == path_ && st.st_dev == device_ && st.st_ino == inode_ &&
           full_ == synchronousFull() && sidesInPlace();
  }
  const std::string& path() const override { return path_; }
  pid_t pid() const override { return pid_; }

  // Leaves no read or transaction open, before the connection waits idle.
  void quiesce() override {
    forgetAhead();
    // The next handle holds a lock file of its own, not yet checked.
    directory_.forget();
    if (!sqlite3_get_autocommit(db_)) run(rollback_, "ROLLBACK");
  }

  const Layout& layout() const override { return layout_; }
  bool readOnly() const override { return readOnly_; }

  // The data file, its log or the log's index removed or replaced. When only
  // the side files went, what this connection still sees of the log is folded
  // into the data file before the connection is let go.
  bool moved() override {
    int moved = 0;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) return true;
    if (moved) return true;
    if (sidesInPlace()) return false;
    checkpoint();
    return true;
  }

  // The data file, its log, its index and its lock file all lie in one
  // directory: while that directory is unchanged, so is every one of their names.
  bool namesMayHaveChanged() override { return !directory_.unchanged(); }
  void namesChecked() override { directory_.confirm(); }

  // Side files replaced under this connection: see moved().
  void settleBeforeClose() override {
    if (!sidesInPlace()) checkpoint();
  }

  int begin() override {
    forgetAhead();
    int st = run(begin_, "BEGIN IMMEDIATE");
    if (st == kOk) log_.beforeWrite();
    return st;
  }
  // The commit counter goes up in the same transaction as the changes it
  // counts. It is a row of sqlite_sequence, whose page every insert writes
  // anyway (the row ids' high mark is kept there): only updates and deletes
  // pay a page more for it.
  int commit() override {
    forgetAhead();
    if (counter_)
      if (int st = run(countCommit_, "UPDATE sqlite_sequence SET seq=seq+1 WHERE name='commits'")) return st;
    return run(commit_, "COMMIT");
  }
  void rollback() override {
    forgetAhead();
    if (!sqlite3_get_autocommit(db_)) run(rollback_, "ROLLBACK");
  }

  int seekKey(std::size_t key, Seek how, std::string_view stored, int64_t sequence, Row* row) override {
    forgetAhead();
    if (key >= layout_.keys.size()) return kBadKeyNumber;
    Statement& st = keyStmts_[key][std::size_t(how)];
    int rc = st.prepare(db_, [&] { return keySql(key, how, true); });
    if (rc != SQLITE_OK) return statusOf(rc);
    Use u(st.get());
    if (how != Seek::First && how != Seek::Last) {
      sqlite3_bind_blob(u.s, 1, stored.data(), int(stored.size()), SQLITE_STATIC);
      sqlite3_bind_int64(u.s, 2, sequence);
    }
    return fetch(u.s, row);
  }

  int seekRow(Seek how, int64_t id, Row* row) override {
    forgetAhead();
    Statement* st = nullptr;
    switch (how) {
      case Seek::Equal: st = &rowEqual_; break;
      case Seek::First: st = &rowFirst_; break;
      case Seek::Last: st = &rowLast_; break;
      case Seek::After: st = &rowAfter_; break;
      case Seek::Before: st = &rowBefore_; break;
      default: return kBadOperation;
    }
    int rc = st->prepare(db_, [&] { return rowSql(how, true); });
    if (rc != SQLITE_OK) return statusOf(rc);
    Use u(st->get());
    if (how != Seek::First && how != Seek::Last) sqlite3_bind_int64(u.s, 1, id);
    return fetch(u.s, row);
  }

  int walk(std::size_t order, bool forward, const Row& anchor, const std::optional<uint64_t>& stamp,
           Row* row) override {
    bool rows = order == kInsertionOrder;
    std::size_t want = 1;  // records to read now: the answer and those read ahead
    if (int kept = ahead_.take(order, forward, anchor, stamp, row, &want, kAhead, layout_.recordLength); kept >= 0)
      return kept;
    if (!rows && order >= layout_.keys.size()) return kBadKeyNumber;
    Seek how = forward ? Seek::After : Seek::Before;
    Statement& st = rows ? rowWalk_[forward] : keyWalk_[order][forward];
    int rc = st.prepare(db_, [&] { return rows ? rowSql(how, false) : keySql(order, how, false); });
    if (rc != SQLITE_OK) return statusOf(rc);
    std::string from;
    // The read ends with this call (the statement is reset on return): a
    // read left open between calls would keep the log from being folded in.
    Use u(st.get());
    if (rows) {
      sqlite3_bind_int64(u.s, 1, anchor.id);
    } else {
      from = storedKey(layout_.keys[order], reinterpret_cast<const uint8_t*>(anchor.data.data()));
      sqlite3_bind_blob(u.s, 1, from.data(), int(from.size()), SQLITE_STATIC);
      if (layout_.keys[order].duplicates) sqlite3_bind_int64(u.s, 2, anchor.sequence[order]);
    }
    int found = fetch(u.s, row);
    if (found != kOk || want == 1) return found;
    // Records read ahead answer the walk's next calls while nobody commits.
    std::size_t n = 0;
    bool atEnd = false;
    while (n + 1 < want) {
      int next = fetch(u.s, &ahead_.slot(n));
      if (next == kKeyNotFound) atEnd = true;
      if (next != kOk) break;  // an error is answered when the walk reaches that record
      ++n;
    }
    ahead_.keep(n, atEnd, want, order, forward, *row, *stamp);
    return kOk;
  }

  int insert(std::string_view data, Row* row) override {
    forgetAhead();
    // Only keys with duplicates order records by sequence: a file without
    // them never needs to draw one.
    int64_t seq = 0;
    if (anyDuplicates_)
      if (int s = nextSequence(&seq)) return s;
    int rc = insert_.prepare(db_, [&] {
      std::string sql = "INSERT INTO rec(ver,data";
      std::string vals = "VALUES(1,?1";
      for (std::size_t k = 0; k < layout_.keys.size(); ++k) {
        sql += ",k" + std::to_string(k) + ",s" + std::to_string(k);
        vals += ",?" + std::to_string(2 + 2 * k) + ",?" + std::to_string(3 + 2 * k);
      }
      if (checksums_) sql += ",crc", vals += ",?" + std::to_string(checksumParameter());
      return sql + ") " + vals + ")";
    });
    if (rc != SQLITE_OK) return statusOf(rc);
    Use u(insert_.get());
    std::vector<std::string>& keys = storedKeys(data);
    sqlite3_bind_blob(u.s, 1, data.data(), int(data.size()), SQLITE_STATIC);
    if (checksums_) sqlite3_bind_int64(u.s, checksumParameter(), recordChecksum(data.data(), data.size()));
    for (std::size_t k = 0; k < keys.size(); ++k) {
      sqlite3_bind_blob(u.s, int(2 + 2 * k), keys[k].data(), int(keys[k].size()), SQLITE_STATIC);
      sqlite3_bind_int64(u.s, int(3 + 2 * k), seq);
    }
    rc = sqlite3_step(u.s);
    if (rc != SQLITE_DONE) return statusOf(rc);
    row->id = sqlite3_last_insert_rowid(db_);
    row->version = 1;
    row->sequence.assign(keys.size(), seq);
    row->data.assign(data);
    return kOk;
  }

  int update(const Row& old, std::string_view data, Row* row) override {
    forgetAhead();
    std::vector<std::string>& keys = storedKeys(data);
    std::vector<int64_t>& seqs = sequences_;
    seqs = old.sequence;
    // A record whose value of a key with duplicates changes goes behind the
    // records already holding the new value.
    bool draw = false, anyChanged = false;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const KeyDef& kd = layout_.keys[k];
      if (keys[k] == storedKey(kd, reinterpret_cast<const uint8_t*>(old.data.data()))) continue;
      anyChanged = true;
      if (kd.duplicates) {
        if (!draw) {
          if (int s = nextSequence(&drawn_)) return s;
          draw = true;
        }
        seqs[k] = drawn_;
      }
    }
    if (!anyChanged) {
      // No key column is set, so that no index entry is rewritten.
      int rc = updateData_.prepare(db_, checksums_ ? "UPDATE rec SET ver=ver+1,data=?1,crc=?4 WHERE id=?2 AND ver=?3"
                                                   : "UPDATE rec SET ver=ver+1,data=?1 WHERE id=?2 AND ver=?3");
      if (rc != SQLITE_OK) return statusOf(rc);
      Use u(updateData_.get());
      sqlite3_bind_blob(u.s, 1, data.data(), int(data.size()), SQLITE_STATIC);
      if (checksums_) sqlite3_bind_int64(u.s, 4, recordChecksum(data.data(), data.size()));
      sqlite3_bind_int64(u.s, 2, old.id);
      sqlite3_bind_int64(u.s, 3, old.version);
      rc = sqlite3_step(u.s);
      if (rc != SQLITE_DONE) return statusOf(rc);
      return updated(old, data, row);
    }
    int n = int(2 + 2 * keys.size());
    int rc = update_.prepare(db_, [&] {
      std::string sql = "UPDATE rec SET ver=ver+1,data=?1";
      for (std::size_t k = 0; k < keys.size(); ++k) {
        sql += ",k" + std::to_string(k) + "=?" + std::to_string(2 + 2 * k);
        if (layout_.keys[k].duplicates) sql += ",s" + std::to_string(k) + "=?" + std::to_string(3 + 2 * k);
      }
      if (checksums_) sql += ",crc=?" + std::to_string(n + 2);
      return sql + " WHERE id=?" + std::to_string(n) + " AND ver=?" + std::to_string(n + 1);
    });
    if (rc != SQLITE_OK) return statusOf(rc);
    Use u(update_.get());
    sqlite3_bind_blob(u.s, 1, data.data(), int(data.size()), SQLITE_STATIC);
    if (checksums_) sqlite3_bind_int64(u.s, n + 2, recordChecksum(data.data(), data.size()));
    for (std::size_t k = 0; k < keys.size(); ++k) {
      sqlite3_bind_blob(u.s, int(2 + 2 * k), keys[k].data(), int(keys[k].size()), SQLITE_STATIC);
      if (layout_.keys[k].duplicates) sqlite3_bind_int64(u.s, int(3 + 2 * k), seqs[k]);
    }
    sqlite3_bind_int64(u.s, n, old.id);
    sqlite3_bind_int64(u.s, n + 1, old.version);
    rc = sqlite3_step(u.s);
    if (rc != SQLITE_DONE) return statusOf(rc);
    return updated(old, data, row);
  }

  int erase(const Row& old) override {
    forgetAhead();
    int rc = erase_.prepare(db_, "DELETE FROM rec WHERE id=?1 AND ver=?2");
    if (rc != SQLITE_OK) return statusOf(rc);
    Use u(erase_.get());
    sqlite3_bind_int64(u.s, 1, old.id);
    sqlite3_bind_int64(u.s, 2, old.version);
    rc = sqlite3_step(u.s);
    if (rc != SQLITE_DONE) return statusOf(rc);
    return sqlite3_changes(db_) == 0 ? kConflict : kOk;
  }

  int count(uint64_t* records) override {
    forgetAhead();
    int rc = count_.prepare(db_, "SELECT count(*) FROM rec");
    if (rc != SQLITE_OK) return statusOf(rc);
    Use u(count_.get());
    rc = sqlite3_step(u.s);
    if (rc != SQLITE_ROW) return statusOf(rc);
    *records = uint64_t(sqlite3_column_int64(u.s, 0));
    return kOk;
  }

  bool check(std::string* message) override {
    forgetAhead();
    message->clear();
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &s, nullptr) != SQLITE_OK) {
      *message = sqlite3_errmsg(db_);
      return false;
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      if (t && std::strcmp(t, "ok") != 0) *message += std::string(t) + "\n";
    }
    sqlite3_finalize(s);
    if (!message->empty()) return false;
    // Our own: record lengths, stored keys against the record bytes, and the
    // duplicate sequence never behind the rows that use it.
    std::string sql = "SELECT id,data";
    for (std::size_t k = 0; k < layout_.keys.size(); ++k)
      sql += ",k" + std::to_string(k) + ",s" + std::to_string(k);
    sql += ",(SELECT value FROM meta WHERE name='seq')";
    if (checksums_) sql += ",crc";
    sql += " FROM rec";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
      *message = sqlite3_errmsg(db_);
      return false;
    }
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW && message->empty()) {
      int64_t id = sqlite3_column_int64(s, 0);
      std::string data(static_cast<const char*>(sqlite3_column_blob(s, 1)) ?: "",
                       std::size_t(sqlite3_column_bytes(s, 1)));
      int last = int(1 + 2 * layout_.keys.size() + 1);
      int64_t seqMax = sqlite3_column_int64(s, last);
      if (data.size() != layout_.recordLength) {
        *message = "record " + std::to_string(id) + " has length " + std::to_string(data.size());
        break;
      }
      if (checksums_ && uint32_t(sqlite3_column_int64(s, last + 1)) != recordChecksum(data.data(), data.size())) {
        *message = "record " + std::to_string(id) + " does not match its checksum";
        break;
      }
      for (std::size_t k = 0; k < layout_.keys.size(); ++k) {
        std::string want = storedKey(layout_.keys[k], reinterpret_cast<const uint8_t*>(data.data()));
        std::string have(static_cast<const char*>(sqlite3_column_blob(s, int(2 + 2 * k))) ?: "",
                         std::size_t(sqlite3_column_bytes(s, int(2 + 2 * k))));
        if (want != have) *message = "record " + std::to_string(id) + ": key " + std::to_string(k) + " out of step";
        if (sqlite3_column_int64(s, int(3 + 2 * k)) > seqMax)
          *message = "record " + std::to_string(id) + ": sequence ahead of the counter";
      }
    }
    if (message->empty() && rc != SQLITE_DONE && rc != SQLITE_ROW) *message = sqlite3_errmsg(db_);
    sqlite3_finalize(s);
    return message->empty();
  }

 private:
  int run(Statement& st, const char* sql) {
    int rc = st.prepare(db_, sql);
    if (rc != SQLITE_OK) return statusOf(rc);
    Use u(st.get());
    return statusOf(sqlite3_step(u.s));
  }

  int readLayout() {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, "SELECT name,value FROM meta", -1, &s, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(s);
      int st = statusOf(rc);
      return st == kLocked || st == kDamaged ? st : kNotADataFile;
    }
    int64_t format = 0;
    FileDescription description;
    std::string keys;
    bool haveKeys = false;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      if (name == "format") format = sqlite3_column_int64(s, 1);
      else if (name == "record_length") description.recordLength = uint16_t(sqlite3_column_int64(s, 1));
      else if (name == "page_size") description.pageSize = uint16_t(sqlite3_column_int64(s, 1));
      else if (name == "keys") {
        keys.assign(static_cast<const char*>(sqlite3_column_blob(s, 1)) ?: "",
                    std::size_t(sqlite3_column_bytes(s, 1)));
        haveKeys = true;
      }
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) {
      int st = statusOf(rc);
      return st == kLocked || st == kDamaged ? st : kNotADataFile;
    }
    if ((format != kFormat && format != kFormatPlain) || !haveKeys || !decodeKeys(keys, &description)) return kNotADataFile;
    checksums_ = counter_ = format == kFormat;
    if (buildLayout(description, &layout_) != kOk) return kNotADataFile;
    keyStmts_ = std::vector<std::array<Statement, 9>>(layout_.keys.size());
    keyWalk_ = std::vector<std::array<Statement, 2>>(layout_.keys.size());
    for (const KeyDef& k : layout_.keys) anyDuplicates_ |= k.duplicates;
    // A unique key's sequence orders nothing: reads leave it out (as 0).
    select_ = checksums_ ? "SELECT id,ver,data,crc" : "SELECT id,ver,data";
    for (std::size_t k = 0; k < layout_.keys.size(); ++k)
      if (layout_.keys[k].duplicates) select_ += ",s" + std::to_string(k);
    select_ += " FROM rec";
    return kOk;
  }

  // The query of a seek; without `one` it runs on through the following records.
  std::string keySql(std::size_t key, Seek how, bool one) const {
    std::string k = "k" + std::to_string(key), s = "s" + std::to_string(key);
    bool dup = layout_.keys[key].duplicates;
    std::string limit = one ? " LIMIT 1" : "";
    std::string up = " ORDER BY " + k + (dup ? "," + s : "") + limit;
    std::string down = " ORDER BY " + k + " DESC" + (dup ? "," + s + " DESC" : "") + limit;
    std::string after = dup ? "(" + k + "," + s + ")>(?1,?2)" : k + ">?1";
    std::string before = dup ? "(" + k + "," + s + ")<(?1,?2)" : k + "<?1";
    switch (how) {
      case Seek::Equal: return select_ + " WHERE " + k + "=?1" + up;
      case Seek::GreaterOrEqual: return select_ + " WHERE " + k + ">=?1" + up;
      case Seek::Greater: return select_ + " WHERE " + k + ">?1" + up;
      case Seek::LessOrEqual: return select_ + " WHERE " + k + "<=?1" + down;
      case Seek::Less: return select_ + " WHERE " + k + "<?1" + down;
      case Seek::First: return select_ + up;
      case Seek::Last: return select_ + down;
      case Seek::After: return select_ + " WHERE " + after + up;
      case Seek::Before: return select_ + " WHERE " + before + down;
    }
    return {};
  }

  std::string rowSql(Seek how, bool one) const {
    std::string limit = one ? " LIMIT 1" : "";
    switch (how) {
      case Seek::Equal: return select_ + " WHERE id=?1";
      case Seek::First: return select_ + " ORDER BY id" + limit;
      case Seek::Last: return select_ + " ORDER BY id DESC" + limit;
      case Seek::After: return select_ + " WHERE id>?1 ORDER BY id" + limit;
      case Seek::Before: return select_ + " WHERE id<?1 ORDER BY id DESC" + limit;
      default: return {};
    }
  }

  // The record after an update of `old` to `data` with sequences_; kConflict
  // when the update found no record at the version read.
  int updated(const Row& old, std::string_view data, Row* row) {
    if (sqlite3_changes(db_) == 0) return kConflict;
    row->id = old.id;
    row->version = old.version + 1;
    row->sequence = sequences_;
    row->data.assign(data);
    return kOk;
  }

  // Any other call ends what a walk read ahead.
  void forgetAhead() { ahead_.forget(); }

  // The parameter number of the checksum in the insert and update statements.
  int checksumParameter() const { return int(2 + 2 * layout_.keys.size()); }


  // Called after every commit with the log's size in pages: folds the log in
  // past kCheckpointPages, and past kLogTruncateBytes also waits a little for
  // readers so that the log can start again from nothing.
  static int afterCommit(void* self, sqlite3* db, const char*, int pages) {
    auto* store = static_cast<SqliteStore*>(self);
    store->log_.committed(pages);
    if (pages < kCheckpointPages) return SQLITE_OK;
    if (int64_t(pages) * kPageBytes < kLogTruncateBytes) {
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      return SQLITE_OK;
    }
    // Writers that keep coming never let a passive fold catch up, so the log
    // could never start again. Past the bound only this kind of fold is tried
    // (passive ones would hold the fold lock that it needs).
    const bool hard = int64_t(pages) * kPageBytes >= kLogHardBytes;
    int64_t now = nowMs();
    if (now < store->nextTruncate_ && !hard) return SQLITE_OK;
    store->nextTruncate_ = now + kTruncateEveryMs;
    sqlite3_busy_timeout(db, kTruncateWaitMs);
    const int64_t deadline = now + kLogHardWaitMs;
    for (;;) {
      const int64_t tried = nowMs();
      int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      if (!hard || rc != SQLITE_BUSY || nowMs() - tried >= kTruncateWaitMs || nowMs() >= deadline) break;
      struct stat log;
      if (::stat((store->path_ + "-wal").c_str(), &log) != 0 || log.st_size < kLogHardBytes) break;  // cut meanwhile
      const struct timespec pause = {0, 2'000'000};
      ::nanosleep(&pause, nullptr);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return SQLITE_OK;
  }

  int fetch(sqlite3_stmt* s, Row* row) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return kKeyNotFound;
    if (rc != SQLITE_ROW) return statusOf(rc);
    // The record is read through its sqlite3_value, one statement call for
    // both its bytes and its length; each number with one call of its own.
    // The connection has no mutex of its own and is only ever used under the
    // manager's, so the values need none.
    sqlite3_value* record = sqlite3_column_value(s, 2);
    const void* d = sqlite3_value_blob(record);
    const std::size_t n = std::size_t(sqlite3_value_bytes(record));
    // A record of the wrong length or checksum leaves the row as it was.
    if (n != layout_.recordLength) return kIoError;
    int column = 3;
    if (checksums_ && uint32_t(sqlite3_column_int64(s, column++)) != recordChecksum(d, n))
      return damaged_.report(path_, sqlite3_column_int64(s, 0));
    row->id = sqlite3_column_int64(s, 0);
    row->version = sqlite3_column_int64(s, 1);
    // The row's buffer keeps its size from read to read: a plain copy fills it.
    if (row->data.size() != n) row->data.resize(n);
    if (n) std::memcpy(row->data.data(), d, n);
    row->sequence.resize(layout_.keys.size());
    for (std::size_t k = 0; k < layout_.keys.size(); ++k)
      row->sequence[k] = layout_.keys[k].duplicates ? sqlite3_column_int64(s, column++) : 0;
    return kOk;
  }

  int nextSequence(int64_t* seq) {
    int rc = sequence_.prepare(db_, "UPDATE meta SET value=value+1 WHERE name='seq' RETURNING value");
    if (rc != SQLITE_OK) return statusOf(rc);
    Use u(sequence_.get());
    rc = sqlite3_step(u.s);
    if (rc != SQLITE_ROW) return statusOf(rc);
    *seq = sqlite3_column_int64(u.s, 0);
    rc = sqlite3_step(u.s);
    return rc == SQLITE_DONE ? kOk : statusOf(rc);
  }

  // The stored keys of a record, in a member reused from call to call.
  std::vector<std::string>& storedKeys(std::string_view data) {
    keys_.resize(layout_.keys.size());
    for (std::size_t k = 0; k < keys_.size(); ++k)
      keys_[k] = storedKey(layout_.keys[k], reinterpret_cast<const uint8_t*>(data.data()));
    return keys_;
  }

  sqlite3* db_ = nullptr;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool full_ = false;
  bool readOnly_ = false;
  pid_t pid_ = ::getpid();
  DirectoryWatch directory_;
  // The log and its index as opened (-1: not there at open, not checked).
  std::vector<int> sides_;
  int64_t nextTruncate_ = 0;
  SqliteLog log_;
  bool checksums_ = false, counter_ = false;
  DamagedRecords damaged_;  // those reported on standard error
  Layout layout_;
  std::string select_;
  bool anyDuplicates_ = false;
  std::vector<std::array<Statement, 9>> keyStmts_;
  // Walks in key order per key and in insertion order, [0] backward, [1] forward.
  std::vector<std::array<Statement, 2>> keyWalk_;
  std::array<Statement, 2> rowWalk_;
  // The records a walk read ahead, and which walk they go on: the order and
  // direction, the record delivered last and the stamp they were read under.
  ReadAhead ahead_;
  std::vector<std::string> keys_;
  std::vector<int64_t> sequences_;
  int64_t drawn_ = 0;
  Statement rowFirst_, rowLast_, rowAfter_, rowBefore_, rowEqual_, insert_, update_, updateData_, erase_, sequence_,
      count_, begin_, commit_, rollback_, countCommit_, commits_;
};

}  // namespace

int openSqliteStore(const std::string& path, std::unique_ptr<Store>* out) {
  struct stat st;
  safe::Access access;
  if (int s = safe::inspect(path, &st, &access)) return s;
  return openInspectedSqliteStore(path, st, access, out);
}

int openInspectedSqliteStore(const std::string& path, const struct stat& st, const safe::Access& access,
                             std::unique_ptr<Store>* out) {
  if (std::unique_ptr<Store> idle = takeIdle(path, st, access.writable)) {
    *out = std::move(idle);
    return kOk;
  }
  auto store = std::make_unique<SqliteStore>();
  int status = store->open(path, st, access);
  if (status != kOk) return status;
  countOpened(*store);
  *out = std::move(store);
  return kOk;
}

}  // namespace oahoa::recman::detail
