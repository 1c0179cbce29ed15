// The store over a data file on a PostgreSQL server: records as bytea with
// their checksums, a bytea column per key in its stored form with its
// duplicate sequence, every value a parameter of a prepared statement.
#ifdef OAHOA_WITH_POSTGRESQL

#include "pg_store.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "fork_and_exit.h"
#include "handles.h"
#include "read_ahead.h"
#include "record_checksums.h"

namespace oahoa::recman::detail::pg {
namespace {

// A walk reads ahead this many records in its first read, doubling in each
// further read of the same walk up to kAheadMost, never more than kAheadBytes.
constexpr ReadAhead::Sizes kAhead{16, 512, 1 << 20};

// Column names of key number n: for n = 2, the stored key is in k2 and its duplicate sequence in
// s2.
std::string k(std::size_t n) { return "k" + std::to_string(n); }
std::string s(std::size_t n) { return "s" + std::to_string(n); }

// One open file on the server. The store is tied to the connection it was opened on and to the
// process that opened it; once either has changed, its calls answer kLostFile. The modifying and
// seeking calls drop the records read ahead before they do their work; walk is the call that fills
// and uses them.
class PgStore final : public Store {
 public:
  // The generation goes into the prefix of the statement names (r7_ for generation 7) because the
  // connection prepares the SQL once per name: two files sharing a name would run each other's
  // statement.
  PgStore(Connection* c, int64_t generation, const std::string& path, const Layout& layout)
      : c_(c), epoch_(c->epoch()), generation_(generation), path_(path), layout_(layout),
        table_(tableOf(*c, generation)), prefix_("r" + std::to_string(generation) + "_") {
    select_ = "SELECT id, ver, data, crc";
    // Sequence columns are selected for keys with duplicates alone, in key order; fetch counts
    // through them in the same order, so the two must change together.
    for (std::size_t n = 0; n < layout_.keys.size(); ++n)
      if (layout_.keys[n].duplicates) select_ += ", " + s(n);
    select_ += " FROM " + table_;
    for (const KeyDef& kd : layout_.keys) anyDuplicates_ |= kd.duplicates;
  }

  const Layout& layout() const override { return layout_; }
  bool moved() override { return !usable() || c_->gone(generation_); }

  int begin() override {
    forgetAhead();
    if (!usable()) return kLostFile;
    if (int st = c_->begin()) return st;
    // The serial number tells commit and rollback later whether the connection's open transaction
    // is still the one this store joined.
    serial_ = c_->serial();
    c_->touched(generation_);
    return kOk;
  }
  // The transaction belongs to the connection, so several stores may share it. The first store to
  // commit ends it for all; one that comes later finds its serial no longer current and takes the
  // recorded answer from ended.
  int commit() override {
    forgetAhead();
    if (!usable()) return kLostFile;
    if (c_->inTransaction() && serial_ == c_->serial()) return c_->commit();
    int st = kOk;
    c_->ended(serial_, &st);
    return st;
  }
  void rollback() override {
    forgetAhead();
    // A transaction with another serial is not this store's to undo, so the call then does
    // nothing.
    if (usable() && c_->inTransaction() && serial_ == c_->serial()) c_->rollback();
  }

  // Finds one record by key. The values must match the placeholders of keySql: none for First and
  // Last, the stored key as $1 for the others, and the sequence as $2 for After and Before.
  int seekKey(std::size_t key, Seek how, std::string_view stored, int64_t sequence, Row* row) override {
    forgetAhead();
    if (key >= layout_.keys.size()) return kBadKeyNumber;
    params_.clear();
    if (how != Seek::First && how != Seek::Last) {
      params_.bytes(stored);
      if (how == Seek::After || how == Seek::Before) params_.int8(sequence);
    }
    // Each key and kind of seek has SQL of its own and so needs its own name: key 1 with kind 3 in
    // generation 7 gives r7_k1_3.
    return one(prefix_ + "k" + std::to_string(key) + "_" + std::to_string(int(how)), keySql(key, how, false), row);
  }

  int seekRow(Seek how, int64_t id, Row* row) override {
    forgetAhead();
    params_.clear();
    if (how != Seek::First && how != Seek::Last) params_.int8(id);
    std::string sql = rowSql(how, false);
    // rowSql has no text for the inexact comparisons, which are refused here before anything is
    // sent.
    if (sql.empty()) return kBadOperation;
    return one(prefix_ + "i" + std::to_string(int(how)), sql, row);
  }

  // Steps to the record after or before the anchor. A record kept from an earlier read is returned
  // without asking the server; otherwise up to want records are read, the first is returned and
  // the rest are kept for the following steps.
  int walk(std::size_t order, bool forward, const Row& anchor, const std::optional<uint64_t>& stamp,
           Row* row) override {
    const bool rows = order == kInsertionOrder;
    std::size_t want = 1;
    if (int kept = ahead_.take(order, forward, anchor, stamp, row, &want, kAhead, layout_.recordLength); kept >= 0)
      return kept;
    if (!rows && order >= layout_.keys.size()) return kBadKeyNumber;
    if (!usable()) return kLostFile;
    const Seek how = forward ? Seek::After : Seek::Before;
    params_.clear();
    // Declared outside the branch because the parameters hold only a pointer to its bytes, which
    // must live until the statement has run.
    std::string from;
    if (rows) {
      params_.int8(anchor.id);
    } else {
      from = storedKey(layout_.keys[order], reinterpret_cast<const uint8_t*>(anchor.data.data()));
      params_.bytes(from);
      // The SQL mentions $2 for a key without duplicates too, so a value is bound even there.
      params_.int8(layout_.keys[order].duplicates ? anchor.sequence[order] : 0);
    }
    // The limit is the last parameter, $2 by row and $3 by key. As a parameter it lets one
    // prepared statement serve every batch size.
    params_.int8(int64_t(want));
    const std::string name = prefix_ + (rows ? "wi" : "wk" + std::to_string(order)) + (forward ? "f" : "b");
    Result r = c_->run(name, rows ? rowSql(how, true) : keySql(order, how, true), params_);
    if (!r.ok()) return failed(r);
    if (r.rows() == 0) return kKeyNotFound;
    if (int st = fetch(r, 0, row)) return st;
    if (want == 1) return kOk;
    std::size_t n = 0;
    for (int i = 1; i < r.rows(); ++i) {
      if (fetch(r, i, &ahead_.slot(n)) != kOk) break;  // answered when the walk reaches that record
      ++n;
    }
    // The end of the file is noted only when the server gave fewer records than asked and all of
    // them were kept. With want 16 and 5 rows, 4 kept plus the returned one make 5: the end. If
    // the fourth row cannot be fetched, 2 are kept, 3 is not 5, and the walk must ask again.
    ahead_.keep(n, std::size_t(r.rows()) < want && n + 1 == std::size_t(r.rows()), want, order, forward, *row,
                *stamp);
    return kOk;
  }

  // Parameters are the data, its checksum, then the stored keys in key order, as insertSql numbers
  // them.
  int insert(std::string_view data, Row* row) override {
    forgetAhead();
    storedKeys(data);
    params_.clear();
    params_.bytes(data).int8(recordChecksum(data.data(), data.size()));
    for (const std::string& key : keys_) params_.bytes(key);
    Step step(*this);
    if (int st = step.start()) return st;
    Result r = c_->run(prefix_ + "ins", insertSql(), params_);
    if (!r.ok()) return step.end(failed(r));
    // ON CONFLICT DO NOTHING turns a clash with a unique index into an empty result instead of an
    // error, so no row means a duplicate key.
    if (r.rows() != 1) return step.end(kDuplicateKey);
    row->id = r.int8(0, 0);
    row->version = 1;
    // Mirrors what insertSql wrote: the new id as the sequence of each key when the file has a key
    // with duplicates, else 0.
    row->sequence.assign(keys_.size(), anyDuplicates_ ? row->id : 0);
    row->data.assign(data);
    return step.end(kOk);
  }

  // Replaces a record only if it still has the version the caller read. Keys are compared in
  // stored form, old against new, to find out which changed and whether a new sequence number is
  // needed.
  int update(const Row& old, std::string_view data, Row* row) override {
    forgetAhead();
    storedKeys(data);
    std::vector<int64_t> seqs = old.sequence;
    seqs.resize(keys_.size(), 0);
    bool anyChanged = false, drawn = false;
    int64_t drawnValue = 0;
    // Opened before the sequence is read, so that a failure of that statement is also confined to
    // the step.
    Step step(*this);
    if (int st = step.start()) return st;
    for (std::size_t n = 0; n < keys_.size(); ++n) {
      const KeyDef& kd = layout_.keys[n];
      if (keys_[n] == storedKey(kd, reinterpret_cast<const uint8_t*>(old.data.data()))) continue;
      anyChanged = true;
      if (!kd.duplicates) continue;
      // A record whose value of a key with duplicates changes goes behind
      // the records that already hold the new value.
      if (!drawn) {
        // One number serves all the changed keys of this update. It comes from the sequence that
        // also supplies record ids, so it is higher than those drawn before it.
        params_.clear();
        Result r = c_->run(prefix_ + "seq", "SELECT nextval('" + sequenceOf() + "')", params_);
        if (!r.ok() || r.rows() != 1) return step.end(failed(r));
        drawnValue = r.int8(0, 0);
        drawn = true;
      }
      seqs[n] = drawnValue;
    }
    params_.clear();
    params_.bytes(data).int8(recordChecksum(data.data(), data.size())).int8(old.id).int8(old.version);
    // There are just two forms of the statement, with and without key columns, each with its own
    // name. When any key changed all are written, key 0 as $5 and $6, key 1 as $7 and $8, so the
    // text does not depend on which one it was.
    std::string name = prefix_ + "upd", sql = "UPDATE " + table_ + " SET ver = ver + 1, data = $1, crc = $2";
    if (anyChanged) {
      name += "k";
      for (std::size_t n = 0; n < keys_.size(); ++n) {
        params_.bytes(keys_[n]).int8(seqs[n]);
        sql += ", " + k(n) + " = $" + std::to_string(5 + 2 * n) + ", " + s(n) + " = $" + std::to_string(6 + 2 * n);
      }
    }
    sql += " WHERE id = $3 AND ver = $4";
    Result r = c_->run(name, sql, params_);
    // Unlike an insert, an update that breaks a unique index comes back as a failed result, whose
    // status statusOf works out.
    if (!r.ok()) return step.end(failed(r));
    // No row matched both id and version: the record was changed or deleted since it was read.
    if (r.affected() == 0) return step.end(kConflict);
    row->id = old.id;
    row->version = old.version + 1;
    row->sequence = seqs;
    row->data.assign(data);
    return step.end(kOk);
  }

  // Deletes by id and version, so a record changed since it was read is left alone and answered
  // kConflict.
  int erase(const Row& old) override {
    forgetAhead();
    Step step(*this);
    if (int st = step.start()) return st;
    params_.clear();
    params_.int8(old.id).int8(old.version);
    Result r = c_->run(prefix_ + "del", "DELETE FROM " + table_ + " WHERE id = $1 AND ver = $2", params_);
    if (!r.ok()) return step.end(failed(r));
    return step.end(r.affected() == 0 ? kConflict : kOk);
  }

  int count(uint64_t* records) override {
    forgetAhead();
    if (!usable()) return kLostFile;
    params_.clear();
    Result r = c_->run(prefix_ + "cnt", "SELECT count(*) FROM " + table_, params_);
    if (!r.ok() || r.rows() != 1) return failed(r);
    *records = uint64_t(r.int8(0, 0));
    return kOk;
  }

  // Compares each record's length, checksum and key columns with what its data yields, up to the
  // first bad record. An empty message is the sign of success. The whole table comes back in one
  // result, so memory use grows with the file.
  bool check(std::string* message) override {
    forgetAhead();
    message->clear();
    if (!usable()) {
      *message = "the connection to the server was lost";
      return false;
    }
    std::string sql = "SELECT id, data, crc";
    for (std::size_t n = 0; n < layout_.keys.size(); ++n) sql += ", " + k(n);
    sql += " FROM " + table_ + " ORDER BY id";
    params_.clear();
    Result r = c_->run(prefix_ + "chk", sql, params_);
    if (!r.ok()) {
      // Called for its effect: statusOf notes a lost connection, so later calls see it.
      failed(r);
      *message = r.message();
      return false;
    }
    for (int i = 0; i < r.rows() && message->empty(); ++i) {
      const int64_t id = r.int8(i, 0);
      std::string_view data = r.bytes(i, 1);
      // The length is tested first because the keys are then cut from the data by position.
      if (data.size() != layout_.recordLength) {
        *message = "record " + std::to_string(id) + " has length " + std::to_string(data.size());
      } else if (uint32_t(r.int8(i, 2)) != recordChecksum(data.data(), data.size())) {
        *message = "record " + std::to_string(id) + " does not match its checksum";
      } else {
        // Key n is in column 3 + n, after id, data and crc. With several keys out of step the
        // message names the last.
        for (std::size_t n = 0; n < layout_.keys.size(); ++n)
          if (storedKey(layout_.keys[n], reinterpret_cast<const uint8_t*>(data.data())) != r.bytes(i, int(3 + n)))
            *message = "record " + std::to_string(id) + ": key " + std::to_string(n) + " out of step";
      }
    }
    return message->empty();
  }

  std::optional<uint64_t> commitCount() override { return std::nullopt; }
  void checkpoint() override {}
  void checkpointAndCut() override {}
  const std::string& path() const override { return path_; }
  pid_t pid() const override { return pid_; }
  // Opening a file here costs one look at the files table: no store waits idle for another open.
  bool serves(const std::string&, const struct stat&, pid_t) const override { return false; }
  void quiesce() override { forgetAhead(); }
  // Destroying the store sends nothing to the server, so a forked child can do it without
  // disturbing the parent's session.
  bool closableInChild() const override { return true; }
  void settleBeforeClose() override {}

 private:
  // One modifying step: inside a transaction that holds other steps, a
  // savepoint keeps a failed step from undoing the others.
  struct Step {
    explicit Step(PgStore& s) : store(s) {}
    // PostgreSQL refuses further statements in a transaction after an error until it goes back to
    // a savepoint, hence one is set when other steps could be lost.
    int start() {
      if (!store.usable()) return kLostFile;
      if (manager().transaction && store.c_->inTransaction()) {
        if (int st = store.c_->stepBegin()) return st;
        saved = true;
      }
      return kOk;
    }
    // Passes the status through so that callers can return it directly. In step.end(failed(r)) the
    // argument is evaluated first, so a connection lost in the statement is already noted and no
    // savepoint command is sent on it.
    int end(int st) {
      if (saved && store.usable()) store.c_->stepEnd(st == kOk);
      saved = false;
      return st;
    }
    // Undoes the step if it is left without end, as by an exception; after end, saved is false and
    // this does nothing.
    ~Step() { end(kIoError); }
    PgStore& store;
    bool saved = false;
  };

  // False in a forked child, after the connection was opened again (a new epoch), and once it is
  // lost: the transaction and locks belonged to the earlier session.
  bool usable() const { return pid_ == currentPid() && c_->epoch() == epoch_ && !c_->lost(); }
  int failed(const Result& r) { return c_->statusOf(r); }
  void forgetAhead() { ahead_.forget(); }

  std::string sequenceOf() const {
    std::string t = table_;  // "schema"."rN" -> "schema"."qN"
    // The last match is taken, so a schema name containing the same characters is not altered. The
    // result must agree with the name tableSql creates.
    std::size_t dot = t.rfind(".\"r");
    if (dot != std::string::npos) t[dot + 2] = 'q';
    return t;
  }

  // One drawn number v becomes the id and, with duplicates in the file, each sequence column, so
  // equal keys sort in order of insertion. For two keys the values read v, 1, $1, $2, $3, v, $4,
  // v. A refused insert still uses up its number, so ids can have gaps.
  std::string insertSql() const {
    std::string cols = "id, ver, data, crc", vals = "v, 1, $1, $2";
    for (std::size_t n = 0; n < layout_.keys.size(); ++n) {
      cols += ", " + k(n) + ", " + s(n);
      vals += ", $" + std::to_string(3 + n) + (anyDuplicates_ ? ", v" : ", 0");
    }
    return "WITH n AS (SELECT nextval('" + sequenceOf() + "') AS v) INSERT INTO " + table_ + "(" + cols +
           ") SELECT " + vals + " FROM n ON CONFLICT DO NOTHING RETURNING id";
  }

  // A seek, or with `batch` a walk that reads up to its last parameter's count of records.
  std::string keySql(std::size_t key, Seek how, bool batch) const {
    const std::string kk = k(key), ss = s(key);
    const bool dup = layout_.keys[key].duplicates;
    const std::string limit = batch ? (dup ? " LIMIT $3" : " LIMIT $3") : " LIMIT 1";
    // Upward order puts the oldest of equal keys first, so Equal and GreaterOrEqual find the first
    // duplicate; downward order makes LessOrEqual find the last. PostgreSQL compares bytea byte by
    // byte, so the stored form itself carries the key's order.
    const std::string up = " ORDER BY " + kk + (dup ? ", " + ss : "") + limit;
    const std::string down = " ORDER BY " + kk + " DESC" + (dup ? ", " + ss + " DESC" : "") + limit;
    // Without duplicates the sequence parameter is there but orders nothing.
    const std::string after = dup ? "(" + kk + ", " + ss + ") > ($1, $2)" : kk + " > $1 AND $2::int8 IS NOT NULL";
    // The pair is compared key first, then sequence: before (B, 5) come (B, 2) and then the last
    // of the A records, so a walk neither skips nor repeats duplicates. The cast gives $2 a type
    // where it is otherwise unused.
    const std::string before = dup ? "(" + kk + ", " + ss + ") < ($1, $2)" : kk + " < $1 AND $2::int8 IS NOT NULL";
    switch (how) {
      case Seek::Equal: return select_ + " WHERE " + kk + " = $1" + up;
      case Seek::GreaterOrEqual: return select_ + " WHERE " + kk + " >= $1" + up;
      case Seek::Greater: return select_ + " WHERE " + kk + " > $1" + up;
      case Seek::LessOrEqual: return select_ + " WHERE " + kk + " <= $1" + down;
      case Seek::Less: return select_ + " WHERE " + kk + " < $1" + down;
      case Seek::First: return select_ + up;
      case Seek::Last: return select_ + down;
      case Seek::After: return select_ + " WHERE " + after + up;
      case Seek::Before: return select_ + " WHERE " + before + down;
    }
    return {};
  }

  std::string rowSql(Seek how, bool batch) const {
    const std::string limit = batch ? " LIMIT $2" : " LIMIT 1";
    switch (how) {
      case Seek::Equal: return select_ + " WHERE id = $1";
      case Seek::First: return select_ + " ORDER BY id" + limit;
      case Seek::Last: return select_ + " ORDER BY id DESC" + limit;
      case Seek::After: return select_ + " WHERE id > $1 ORDER BY id" + limit;
      case Seek::Before: return select_ + " WHERE id < $1 ORDER BY id DESC" + limit;
      default: return {};
    }
  }

  // Runs a statement with the values the caller has already put in params_, and expects the
  // columns of select_.
  int one(const std::string& name, const std::string& sql, Row* row) {
    if (!usable()) return kLostFile;
    Result r = c_->run(name, sql, params_);
    if (!r.ok()) return failed(r);
    if (r.rows() == 0) return kKeyNotFound;
    return fetch(r, 0, row);
  }

  // Turns one row of a select_ result into a Row. Length and checksum are tested before anything
  // is copied, so a bad record leaves the caller's row as it was.
  int fetch(const Result& r, int i, Row* row) {
    std::string_view d = r.bytes(i, 2);
    if (d.size() != layout_.recordLength) return kIoError;
    if (uint32_t(r.int8(i, 3)) != recordChecksum(d.data(), d.size())) return damaged_.report(path_, r.int8(i, 0));
    row->id = r.int8(i, 0);
    row->version = r.int8(i, 1);
    if (row->data.size() != d.size()) row->data.resize(d.size());
    if (!d.empty()) std::memcpy(row->data.data(), d.data(), d.size());
    row->sequence.resize(layout_.keys.size());
    // Moves on only at keys with duplicates: for keys unique, duplicate, duplicate, column 4
    // belongs to key 1 and column 5 to key 2, and key 0 gets 0.
    int column = 4;
    for (std::size_t n = 0; n < layout_.keys.size(); ++n)
      row->sequence[n] = layout_.keys[n].duplicates ? r.int8(i, column++) : 0;
    return kOk;
  }

  // Fills keys_ from a record. Only a pointer is handed on, so the data must be long enough to
  // cover every key.
  void storedKeys(std::string_view data) {
    keys_.resize(layout_.keys.size());
    for (std::size_t n = 0; n < keys_.size(); ++n)
      keys_[n] = storedKey(layout_.keys[n], reinterpret_cast<const uint8_t*>(data.data()));
  }

  Connection* c_;
  uint64_t epoch_;
  int64_t generation_;
  std::string path_;
  Layout layout_;
  std::string table_, prefix_, select_;
  bool anyDuplicates_ = false;
  pid_t pid_ = currentPid();
  uint64_t serial_ = 0;
  // Shared by the calls, which clear and refill it; update uses it twice, so its own values go in
  // only after the sequence has been read.
  Params params_;
  // A member because params_ points into these strings until the statement has run.
  std::vector<std::string> keys_;
  DamagedRecords damaged_;
  ReadAhead ahead_;
};

// A handle's locks: the session's advisory locks keyed by file and slot,
// shared out so that two handles of this process exclude each other too.
class PgLocks final : public EngineLocks {
 public:
  PgLocks(Connection* c, int64_t generation) : c_(c), epoch_(c->epoch()), generation_(generation) {}
  // Gives back what this handle holds, but only on the session that took it: a forked child must
  // not release its parent's locks, and a lost session has none left.
  ~PgLocks() override {
    if (live()) c_->unlockAll(this);
  }
  bool writable() const override { return true; }
  // The object's address is the owner, which lets the connection tell this process's handles
  // apart. Without a live connection the lock is simply not obtained.
  bool tryLock(int64_t slot, bool exclusive) override {
    return live() && c_->tryLock(generation_, slot, exclusive, this);
  }
  void unlock(int64_t slot) override {
    if (live()) c_->unlock(generation_, slot, this);
  }
  uint64_t changes() override { return live() ? c_->changes(generation_) : 0; }
  void bumpChanges() override {}  // the connection counts its own commits
  // A dead connection counts as retired, since its locks and change counts no longer mean
  // anything.
  bool retired() override { return !live() || c_->gone(generation_); }

 private:
  bool live() const { return pid_ == currentPid() && c_->epoch() == epoch_ && !c_->lost(); }
  Connection* c_;
  uint64_t epoch_;
  int64_t generation_;
  pid_t pid_ = currentPid();
};

}  // namespace

std::string tableOf(const Connection& c, int64_t generation) {
  return c.schema() + ".\"r" + std::to_string(generation) + "\"";
}

// The SQL that makes a file's table, as several statements in one string to be run by exec.
std::string tableSql(const Connection& c, int64_t generation, const Layout& layout) {
  const std::string g = std::to_string(generation), table = tableOf(c, generation);
  const std::string sequence = c.schema() + ".\"q" + g + "\"";
  std::string sql = "CREATE SEQUENCE " + sequence + "; CREATE TABLE " + table +
                    "(id bigint PRIMARY KEY, ver bigint NOT NULL, data bytea NOT NULL, crc bigint NOT NULL";
  // Each key gets a sequence column, even one without duplicates, because insertSql and update
  // write them all.
  for (std::size_t n = 0; n < layout.keys.size(); ++n) sql += ", " + k(n) + " bytea NOT NULL, " + s(n) + " bigint NOT NULL";
  // Ownership makes the sequence go when the table is dropped, so no separate drop is needed.
  sql += "); ALTER SEQUENCE " + sequence + " OWNED BY " + table + ".id;";
  // The index on key and sequence matches the order keySql asks for; the unique index is what
  // makes an insert of an existing key conflict.
  for (std::size_t n = 0; n < layout.keys.size(); ++n)
    sql += layout.keys[n].duplicates
               ? "CREATE INDEX ON " + table + "(" + k(n) + ", " + s(n) + ");"
               : "CREATE UNIQUE INDEX ON " + table + "(" + k(n) + ");";
  return sql;
}

std::unique_ptr<Store> makeStore(Connection* c, int64_t generation, const std::string& path, const Layout& layout) {
  return std::make_unique<PgStore>(c, generation, path, layout);
}

std::unique_ptr<EngineLocks> makeLocks(Connection* c, int64_t generation) {
  return std::make_unique<PgLocks>(c, generation);
}

}  // namespace oahoa::recman::detail::pg

#endif
