// The process's one connection to the data root's PostgreSQL server: opened
// at the first use, again after a fork or a loss; statements, transactions,
// the change notices of other processes and the session's advisory locks.
#pragma once

#ifdef OAHOA_WITH_POSTGRESQL

#include <libpq-fe.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace oahoa::recman::detail::pg {

// The values of a statement, every one sent in binary.
class Params {
 public:
  // The bytes must stay in place until the statement has run.
  Params& bytes(std::string_view v);
  Params& int8(int64_t v);
  Params& text(std::string_view v);
  int size() const { return int(values_.size()); }
  const char* const* values() const { return values_.data(); }
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }
  void clear();

 private:
  std::vector<const char*> values_;
  std::vector<int> lengths_, formats_;
  std::deque<std::string> owned_;  // the bytes of the values made here (stable addresses)
  std::size_t used_ = 0;
};

// A statement's result, in binary.
class Result {
 public:
  Result() = default;
  explicit Result(PGresult* r) : r_(r) {}
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result& operator=(Result&& o) noexcept;
  ~Result() { if (r_) PQclear(r_); }
  bool ok() const;
  int rows() const { return r_ ? PQntuples(r_) : 0; }
  bool null(int row, int col) const { return PQgetisnull(r_, row, col); }
  std::string_view bytes(int row, int col) const;
  int64_t int8(int row, int col) const;
  int32_t int4(int row, int col) const;
  int64_t affected() const;
  std::string sqlState() const;
  std::string_view command() const { return r_ ? PQcmdStatus(r_) : ""; }
  std::string message() const;

 private:
  PGresult* r_ = nullptr;
};

class Connection {
 public:
  // The connection of this process, opened when missing, lost or inherited
  // over a fork. Null with *status (2, 94) when the server cannot be reached.
  static Connection* get(int* status);
  // The connection if one is open for this process, else null (no attempt).
  static Connection* current();
  // In a forked child, before anything else: the parent's sessions, whose
  // sockets the child must neither use nor end, lose the child's copies of
  // their descriptors, so that a session ends with the parent (and its
  // advisory locks with it) however long the child lives.
  static void dropInherited();

  // The quoted name of the root's schema, ready for SQL text.
  const std::string& schema() const { return schema_; }
  // A number of its own for every connection this process opened.
  uint64_t epoch() const { return epoch_; }
  bool lost() const { return lost_; }

  // Runs a statement prepared (on this connection) once from `sql` under `name`.
  Result run(const std::string& name, const std::string& sql, const Params& params);
  Result exec(const std::string& sql);
  // Statements sent at once, answered in one round trip: an empty name runs
  // `sql` unprepared (it then takes no values). After a failed one the rest
  // are not run; the results stand in the order of the calls.
  struct Call {
    std::string name, sql;
    const Params* params = nullptr;
  };
  std::vector<Result> runAll(const std::vector<Call>& calls);
  // The record-manager status of a failed result; a lost connection is
  // noted and answered 3006.
  int statusOf(const Result& r);

  // Transactions. One per connection: every file of the process commits in it.
  bool inTransaction() const { return txn_ || pendingBegin_; }
  int begin();
  // Commits with every touched file checked to be still in place (its
  // removal or replacement waits for the commit) and the change announced
  // to the other processes, and this connection's commit number kept, so
  // that a commit whose answer was lost with the connection is known
  // afterwards as made or not.
  int commit();
  void rollback();
  // The transaction's serial number, and whether the one of `serial` is over.
  uint64_t serial() const { return serial_; }
  // Registers a file changed in the current transaction.
  void touched(int64_t generation) { touched_.insert(generation); }
  // The answer of the commit of transaction `serial`, once it is over.
  bool ended(uint64_t serial, int* status) const;
  // A savepoint around one step inside a transaction that holds others.
  int stepBegin();
  void stepEnd(bool ok);

  // Change notices: a number that moves whenever another process committed
  // to the file of `generation`, or this one did; whether the file was removed or replaced.
  uint64_t changes(int64_t generation);
  void bumpChanges(int64_t generation) { ++changes_[generation]; }
  bool gone(int64_t generation);
  // Says to every process that the file of `generation` was removed or
  // replaced (sent with the transaction that does it).
  int announceGone(int64_t generation);

  // Advisory locks of the session, shared out between this process's handles (`owner`).
  bool tryLock(int64_t generation, int64_t slot, bool exclusive, const void* owner);
  void unlock(int64_t generation, int64_t slot, const void* owner);
  void unlockAll(const void* owner);

 private:
  Connection() = default;
  int open(const std::string& text, const std::string& schema, bool waitForServer);
  int bootstrap();
  void drainNotices();
  void markLost();
  bool commitMadeAfterLoss(uint64_t number);
  std::pair<int32_t, int32_t> lockKey(int64_t generation, int64_t slot) const;

  PGconn* conn_ = nullptr;
  pid_t pid_ = 0;
  uint64_t epoch_ = 0;
  bool lost_ = false;
  std::string text_, schemaName_, schema_, channel_, client_;
  uint32_t schemaHash_ = 0;
  std::unordered_set<std::string> prepared_;
  bool txn_ = false;
  // A transaction begun here whose BEGIN goes with its first statement.
  bool pendingBegin_ = false;
  uint64_t serial_ = 0, endedSerial_ = 0;
  int endedStatus_ = 0;
  uint64_t commits_ = 0;
  std::set<int64_t> touched_;
  int steps_ = 0;
  std::unordered_map<int64_t, uint64_t> changes_;
  std::unordered_set<int64_t> gone_;
  int64_t lastDrain_ = 0;
  struct Held {
    const void* exclusive = nullptr;
    std::multiset<const void*> shared;
    int server = 0;  // 0 none, 1 shared, 2 exclusive: what the session holds
  };
  std::map<std::pair<int32_t, int32_t>, Held> locks_;
};

}  // namespace oahoa::recman::detail::pg

#endif
