// The process's connection to a PostgreSQL data root: opened on demand and
// again after a fork or a loss, statements prepared once per connection,
// one transaction for every file, change notices and shared-out advisory locks.
#ifdef OAHOA_WITH_POSTGRESQL

#include "pg_connection.h"

#include <endian.h>
#include <stdio.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "oahoa/recman.h"
#include "durability.h"
#include "fork_and_exit.h"
#include "root_settings.h"

namespace oahoa::recman::detail::pg {
namespace {

// After a connection was lost (a server restart, say), a new one is tried
// this long before the call gives up: long enough for a restart.
constexpr int kReconnectWaitMs = 15000;
// A lock another session holds on a row or a table is waited for this long,
// then the call answers 84 and the caller repeats it, as with files on disk.
constexpr const char* kLockTimeout = "300ms";
constexpr int64_t kNoticeEveryNs = 200000;

void sayOnce(const std::string& text) {
  static std::mutex* mutex = new std::mutex;
  static auto* said = new std::set<std::string>;
  std::lock_guard lock(*mutex);
  if (said->insert(text).second) ::fprintf(stderr, "oahoa record manager: %s\n", text.c_str());
}

bool validSchema(const std::string& s) {
  if (s.empty() || s.size() > 48 || !(std::islower(uint8_t(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::islower(uint8_t(c)) || std::isdigit(uint8_t(c)) || c == '_')) return false;
  return s.rfind("pg_", 0) != 0;
}

uint32_t fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Connections by server and schema; never destroyed, so that nothing at
// exit waits on a server (the session ends with the process).
std::map<std::string, Connection*>& connections() {
  static auto* m = new std::map<std::string, Connection*>;
  return *m;
}

uint64_t g_epochs = 0;

std::string randomHex() {
  unsigned char b[12] = {};
  if (::getrandom(b, sizeof b, 0) != ssize_t(sizeof b)) {
    uint64_t t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::memcpy(b, &t, sizeof t);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) out += hex[c >> 4], out += hex[c & 15];
  return out;
}

}  // namespace

// --- Params and Result ---

Params& Params::bytes(std::string_view v) {
  values_.push_back(v.data() ? v.data() : "");
  lengths_.push_back(int(v.size()));
  formats_.push_back(1);
  return *this;
}

Params& Params::int8(int64_t v) {
  if (used_ == owned_.size()) owned_.emplace_back();
  std::string& s = owned_[used_++];
  uint64_t be = htobe64(uint64_t(v));
  s.assign(reinterpret_cast<const char*>(&be), 8);
  return bytes(s);
}

Params& Params::text(std::string_view v) {
  if (used_ == owned_.size()) owned_.emplace_back();
  std::string& s = owned_[used_++];
  s.assign(v);
  return bytes(s);
}

void Params::clear() {
  values_.clear();
  lengths_.clear();
  formats_.clear();
  used_ = 0;
}

Result& Result::operator=(Result&& o) noexcept {
  if (this != &o) {
    if (r_) PQclear(r_);
    r_ = o.r_;
    o.r_ = nullptr;
  }
  return *this;
}

bool Result::ok() const {
  if (!r_) return false;
  ExecStatusType s = PQresultStatus(r_);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

std::string_view Result::bytes(int row, int col) const {
  return {PQgetvalue(r_, row, col), std::size_t(PQgetlength(r_, row, col))};
}

int64_t Result::int8(int row, int col) const {
  if (PQgetlength(r_, row, col) == 4) return int4(row, col);
  uint64_t be = 0;
  if (PQgetlength(r_, row, col) == 8) std::memcpy(&be, PQgetvalue(r_, row, col), 8);
  return int64_t(be64toh(be));
}

int32_t Result::int4(int row, int col) const {
  uint32_t be = 0;
  if (PQgetlength(r_, row, col) == 4) std::memcpy(&be, PQgetvalue(r_, row, col), 4);
  return int32_t(be32toh(be));
}

int64_t Result::affected() const {
  const char* n = r_ ? PQcmdTuples(r_) : "";
  return *n ? std::atoll(n) : 0;
}

std::string Result::sqlState() const {
  const char* s = r_ ? PQresultErrorField(r_, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

std::string Result::message() const {
  const char* s = r_ ? PQresultErrorMessage(r_) : nullptr;
  return s ? s : "";
}

// --- Connection ---

void Connection::dropInherited() {
  const pid_t pid = ::getpid();
  for (auto& [key, c] : connections())
    if (c->conn_ && c->pid_ != pid) {
      // Its descriptor goes; the rest is left as it is.
      ::close(PQsocket(c->conn_));
      c->conn_ = nullptr;
    }
}

Connection* Connection::current() {
  RootSettings settings;
  std::string problem;
  if (!rootSettings(&settings, &problem)) return nullptr;
  auto it = connections().find(settings.get("connection") + '\n' + settings.get("schema", "oahoa"));
  if (it == connections().end() || it->second->pid_ != currentPid() || it->second->lost_) return nullptr;
  return it->second;
}

Connection* Connection::get(int* status) {
  RootSettings settings;
  std::string problem;
  if (!rootSettings(&settings, &problem)) {
    sayOnce(problem);
    *status = kIoError;
    return nullptr;
  }
  const std::string text = settings.get("connection"), schema = settings.get("schema", "oahoa");
  if (!validSchema(schema)) {
    sayOnce("the data root's schema \"" + schema + "\" is not a plain lower-case name");
    *status = kIoError;
    return nullptr;
  }
  Connection*& c = connections()[text + '\n' + schema];
  if (!c) c = new Connection;
  if (c->conn_ && c->pid_ == currentPid() && !c->lost_) return c;
  bool wait = false;
  if (c->conn_ && c->pid_ != currentPid()) {
    dropInherited();
  } else if (c->conn_) {
    PQfinish(c->conn_);
    c->conn_ = nullptr;
    wait = true;
  }
  *status = c->open(text, schema, wait);
  return *status == kOk ? c : nullptr;
}

int Connection::open(const std::string& text, const std::string& schema, bool waitForServer) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitForServer ? kReconnectWaitMs : 0);
  for (;;) {
    conn_ = PQconnectdb(text.c_str());
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) break;
    std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    if (std::chrono::steady_clock::now() >= deadline) {
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      sayOnce("cannot reach the data root's database server: " + why);
      return why.find("password") != std::string::npos || why.find("permission") != std::string::npos
                 ? kPermissionDenied
                 : kIoError;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // What the server says outside an answer (a notice, its reason for ending
  // a session) is not for the caller's terminal.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
  pid_ = currentPid();
  epoch_ = ++g_epochs;
  lost_ = false;
  text_ = text;
  schemaName_ = schema;
  schema_ = "\"" + schema + "\"";
  channel_ = "oahoa_" + schema;
  schemaHash_ = fnv1a(schema);
  char host[64] = {};
  ::gethostname(host, sizeof host - 1);
  client_ = std::string(host) + ":" + std::to_string(pid_) + ":" + randomHex();
  prepared_.clear();
  txn_ = false;
  pendingBegin_ = false;
  touched_.clear();
  steps_ = 0;
  changes_.clear();
  gone_.clear();
  locks_.clear();
  commits_ = 0;
  if (int st = bootstrap()) {
    PQfinish(conn_);
    conn_ = nullptr;
    return st;
  }
  return kOk;
}

// The schema's tables, made by the first process that finds them missing
// (one at a time), then the session's settings and its notices.
int Connection::bootstrap() {
  const std::string& S = schema_;
  Result have = exec("SELECT to_regclass('" + S + ".clients') IS NOT NULL");
  if (!have.ok()) return statusOf(have);
  if (have.bytes(0, 0) != "t") {
    Result made = exec(
        "BEGIN; SELECT pg_advisory_xact_lock(" + std::to_string(int64_t(fnv1a(schemaName_)) | (int64_t(0x6f61) << 32)) + ");"
        "CREATE SCHEMA IF NOT EXISTS " + S + ";"
        "CREATE SEQUENCE IF NOT EXISTS " + S + ".generations;"
        "CREATE TABLE IF NOT EXISTS " + S + ".files(name text PRIMARY KEY, generation bigint UNIQUE NOT NULL,"
        " record_length bigint NOT NULL, page_size bigint NOT NULL, keys bytea NOT NULL,"
        " changes bigint NOT NULL DEFAULT 0);"
        "CREATE TABLE IF NOT EXISTS " + S + ".clients(client text PRIMARY KEY, commits bigint NOT NULL,"
        " at timestamptz NOT NULL DEFAULT now());"
        "COMMIT;");
    if (!made.ok()) {
      int st = statusOf(made);
      sayOnce("cannot set up schema " + schemaName_ + " on the data root's server: " + made.message());
      exec("ROLLBACK");
      return st;
    }
  }
  // Commits are synced as those of files on disk are: by default a crash of
  // the server's machine may lose the last moment's commits (a crash of a
  // client never does), and with OAHOA_SYNC=full every commit is on disk
  // before it is answered.
  Result set = exec(std::string("SET lock_timeout = '") + kLockTimeout + "'; SET synchronous_commit = " +
                    (synchronousFull() ? "on" : "off") + "; LISTEN " + channel_);
  if (!set.ok()) return statusOf(set);
  // A connection's commit number is asked after only moments after its
  // loss: those of connections idle for a day go, as far as no other
  // process is removing them at the same time (a failure here changes nothing).
  exec("DELETE FROM " + S + ".clients WHERE at < now() - interval '1 day'");
  return kOk;
}

Result Connection::exec(const std::string& sql) {
  if (pendingBegin_) {
    pendingBegin_ = false;
    txn_ = true;
    return Result(PQexec(conn_, ("BEGIN; " + sql).c_str()));
  }
  return Result(PQexec(conn_, sql.c_str()));
}

std::vector<Result> Connection::runAll(const std::vector<Call>& calls) {
  std::vector<Result> out(calls.size());
  if (!conn_ || !PQenterPipelineMode(conn_)) {
    markLost();
    return out;
  }
  std::vector<char> prepares;  // per call: whether a prepare went before it
  std::set<std::string> preparing;
  bool sent = true;
  for (const Call& c : calls) {
    const bool prepare = !c.name.empty() && !prepared_.count(c.name) && preparing.insert(c.name).second;
    prepares.push_back(prepare);
    if (prepare) sent = sent && PQsendPrepare(conn_, c.name.c_str(), c.sql.c_str(), 0, nullptr);
    if (c.name.empty())
      sent = sent && PQsendQueryParams(conn_, c.sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    else
      sent = sent && PQsendQueryPrepared(conn_, c.name.c_str(), c.params->size(), c.params->values(),
                                         c.params->lengths(), c.params->formats(), 1);
  }
  sent = sent && PQpipelineSync(conn_);
  // Each command answers one result and then a null; the sync answers last.
  auto skipToEnd = [&] {
    while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
  };
  for (std::size_t i = 0; sent && i < calls.size(); ++i) {
    if (prepares[i]) {
      Result p(PQgetResult(conn_));
      skipToEnd();
      if (p.ok()) prepared_.insert(calls[i].name);
    }
    out[i] = Result(PQgetResult(conn_));
    skipToEnd();
  }
  for (int guard = 0; sent && guard < 8; ++guard) {
    PGresult* r = PQgetResult(conn_);
    if (!r) {
      if (PQstatus(conn_) == CONNECTION_BAD) break;
      continue;
    }
    const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
    PQclear(r);
    if (sync) break;
  }
  if (!PQexitPipelineMode(conn_) || PQstatus(conn_) == CONNECTION_BAD) markLost();
  return out;
}

Result Connection::run(const std::string& name, const std::string& sql, const Params& p) {
  if (pendingBegin_) {
    // The transaction's BEGIN goes with its first statement.
    pendingBegin_ = false;
    txn_ = true;
    std::vector<Result> r = runAll({{"", "BEGIN", nullptr}, {name, sql, &p}});
    if (!r[0].ok()) return std::move(r[0]);
    return std::move(r[1]);
  }
  if (!prepared_.count(name)) {
    Result r(PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr));
    if (!r.ok()) return r;
    prepared_.insert(name);
  }
  return Result(PQexecPrepared(conn_, name.c_str(), p.size(), p.values(), p.lengths(), p.formats(), 1));
}

void Connection::markLost() {
  lost_ = true;
  txn_ = false;
  pendingBegin_ = false;
  touched_.clear();
  locks_.clear();  // the server let go of them with the session
}

int Connection::statusOf(const Result& r) {
  if (!conn_ || PQstatus(conn_) == CONNECTION_BAD) {
    markLost();
    return kLostFile;
  }
  const std::string state = r.sqlState();
  // A failure libpq reports itself, without a state from the server: the
  // connection broke (the server went away under it). libpq may still call
  // the connection good until it next tries it.
  if (state.empty()) {
    markLost();
    return kLostFile;
  }
  if (state == "23505") return kDuplicateKey;
  if (state == "55P03" || state == "40P01" || state == "40001") return kLocked;
  if (state == "42P01") return kLostFile;  // the file's table went with its removal
  if (state == "42501" || state == "28000" || state == "28P01") return kPermissionDenied;
  if (state == "25006") return kReadOnly;
  if (state.rfind("08", 0) == 0 || state.rfind("57", 0) == 0) {
    markLost();
    return kLostFile;
  }
  return kIoError;
}

// The BEGIN is not sent here but with the transaction's first statement.
int Connection::begin() {
  if (txn_ || pendingBegin_) return kOk;
  pendingBegin_ = true;
  ++serial_;
  touched_.clear();
  steps_ = 0;
  return kOk;
}

int Connection::stepBegin() {
  Result r = exec("SAVEPOINT step");
  if (!r.ok()) return statusOf(r);
  ++steps_;
  return kOk;
}

void Connection::stepEnd(bool ok) {
  if (!txn_ || steps_ == 0) return;
  --steps_;
  exec(ok ? "RELEASE SAVEPOINT step" : "ROLLBACK TO SAVEPOINT step");
}

bool Connection::ended(uint64_t serial, int* status) const {
  if (inTransaction() && serial == serial_) return false;
  *status = serial == endedSerial_ ? endedStatus_ : kOk;
  return true;
}

// The bookkeeping of every touched file and the COMMIT go in one round trip.
// The bookkeeping takes a shared key lock on the file's entry (not an update
// of it, so that writers of one file never queue on the entry through each
// other's syncs), keeps this connection's commit number and announces the
// change; a file whose entry is gone fails with a division by zero, which
// keeps the COMMIT from running.
int Connection::commit() {
  if (pendingBegin_) {  // nothing was run
    pendingBegin_ = false;
    endedSerial_ = serial_;
    endedStatus_ = kOk;
    return kOk;
  }
  if (!txn_) return kOk;
  const uint64_t number = ++commits_;
  std::vector<Params> params(touched_.size());
  std::vector<Call> calls;
  const std::string sql =
      "WITH f AS (SELECT generation FROM " + schema_ + ".files WHERE generation = $1 FOR KEY SHARE),"
      " t AS (INSERT INTO " + schema_ + ".clients(client, commits)"
      " SELECT $2::text, $3::int8 FROM f ON CONFLICT (client) DO UPDATE SET commits = excluded.commits, at = now())"
      " SELECT 1 / (SELECT count(*) FROM (SELECT pg_notify($4, $5) FROM f) n)::int";
  std::size_t i = 0;
  for (int64_t generation : touched_) {
    params[i].int8(generation).text(client_).int8(int64_t(number)).text(channel_).text("c " + std::to_string(generation));
    calls.push_back({"oahoa_commit", sql, &params[i++]});
  }
  calls.push_back({"", "COMMIT", nullptr});
  std::vector<Result> r = runAll(calls);
  txn_ = false;
  endedSerial_ = serial_;
  int status = kOk;
  for (std::size_t n = 0; n + 1 < r.size() && status == kOk; ++n)
    if (!r[n].ok()) status = r[n].sqlState() == "22012" ? kLostFile : statusOf(r[n]);
  const Result& done = r.back();
  if (status == kOk && done.ok() && done.command() == "COMMIT") {
    for (int64_t generation : touched_) bumpChanges(generation);
    touched_.clear();
    endedStatus_ = kOk;
    return kOk;
  }
  if (status == kOk) status = done.ok() ? kIoError : statusOf(done);
  if (lost_) {
    // The answer went with the connection: whether the commit was made is
    // asked of the server once it is back, so that it is neither lost nor
    // made twice by a caller that repeats what it was told failed.
    status = commitMadeAfterLoss(number) ? kOk : kLostFile;
  } else {
    Result undo = exec("ROLLBACK");  // the failed bookkeeping left the transaction aborted
    if (!undo.ok()) statusOf(undo);
  }
  touched_.clear();
  endedStatus_ = status;
  return status;
}

void Connection::rollback() {
  endedSerial_ = serial_;
  endedStatus_ = kLostFile;
  steps_ = 0;
  touched_.clear();
  if (pendingBegin_) {
    pendingBegin_ = false;
    return;
  }
  if (!txn_) return;
  Result r = exec("ROLLBACK");
  if (!r.ok()) statusOf(r);
  txn_ = false;
}

bool Connection::commitMadeAfterLoss(uint64_t number) {
  const std::string client = client_;
  if (conn_) PQfinish(conn_);
  conn_ = nullptr;
  if (open(text_, schemaName_, true) != kOk) {
    lost_ = true;
    return false;
  }
  Params p;
  p.text(client);
  Result r = run("oahoa_client", "SELECT commits FROM " + schema_ + ".clients WHERE client = $1", p);
  bool made = r.ok() && r.rows() == 1 && uint64_t(r.int8(0, 0)) >= number;
  // The handles of the lost session have lost its locks: they answer 3006.
  lost_ = false;
  return made;
}

// Notices are read from the socket at most once per kNoticeEveryNs, so that
// the calls of a walk, each of which asks whether the file changed or went,
// do not each pay a system call: a notice comes a moment after its commit in
// any case.
void Connection::drainNotices() {
  if (!conn_ || lost_) return;
  struct timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  const int64_t now = int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
  if (now - lastDrain_ < kNoticeEveryNs && now >= lastDrain_) return;
  lastDrain_ = now;
  if (!PQconsumeInput(conn_)) {
    if (PQstatus(conn_) == CONNECTION_BAD) markLost();
    return;
  }
  const int self = PQbackendPID(conn_);
  while (PGnotify* n = PQnotifies(conn_)) {
    const char* e = n->extra;
    if (e && (e[0] == 'c' || e[0] == 'g') && e[1] == ' ') {
      int64_t generation = std::atoll(e + 2);
      if (e[0] == 'g') gone_.insert(generation);
      else if (n->be_pid != self) ++changes_[generation];
    }
    PQfreemem(n);
  }
}

uint64_t Connection::changes(int64_t generation) {
  drainNotices();
  return changes_[generation];
}

bool Connection::gone(int64_t generation) {
  drainNotices();
  return lost_ || gone_.count(generation) != 0;
}

int Connection::announceGone(int64_t generation) {
  Params p;
  p.text(channel_).text("g " + std::to_string(generation));
  Result r = run("oahoa_gone", "SELECT pg_notify($1, $2)", p);
  return r.ok() ? kOk : statusOf(r);
}

std::pair<int32_t, int32_t> Connection::lockKey(int64_t generation, int64_t slot) const {
  return {int32_t(schemaHash_ + uint32_t(generation)), int32_t(uint32_t(slot))};
}

namespace {
int64_t serverKey(std::pair<int32_t, int32_t> k) { return int64_t((uint64_t(uint32_t(k.first)) << 32) | uint32_t(k.second)); }
}  // namespace

bool Connection::tryLock(int64_t generation, int64_t slot, bool exclusive, const void* owner) {
  if (lost_ || !conn_) return false;
  const auto key = lockKey(generation, slot);
  Held& h = locks_[key];
  auto forget = [&] {
    if (!h.exclusive && h.shared.empty() && h.server == 0) locks_.erase(key);
  };
  if (h.exclusive == owner) return true;
  const std::size_t mine = h.shared.count(owner);
  if (!exclusive && mine) return true;
  if (h.exclusive || (exclusive && h.shared.size() > mine)) {
    forget();
    return false;
  }
  const int need = exclusive ? 2 : 1;
  if (h.server < need) {
    Params p;
    p.int8(serverKey(key));
    Result r = exclusive ? run("oahoa_lock_x", "SELECT pg_try_advisory_lock($1)", p)
                         : run("oahoa_lock_s", "SELECT pg_try_advisory_lock_shared($1)", p);
    if (!r.ok() || r.rows() != 1 || r.bytes(0, 0) != std::string_view("\1", 1)) {
      if (!r.ok()) statusOf(r);
      if (!lost_) forget();
      return false;
    }
    if (h.server == 1) run("oahoa_unlock_s", "SELECT pg_advisory_unlock_shared($1)", p);
    h.server = need;
  }
  if (exclusive) {
    h.shared.erase(owner);
    h.exclusive = owner;
  } else {
    h.shared.insert(owner);
  }
  return true;
}

void Connection::unlock(int64_t generation, int64_t slot, const void* owner) {
  if (lost_ || !conn_ || pid_ != currentPid()) return;
  const auto key = lockKey(generation, slot);
  auto it = locks_.find(key);
  if (it == locks_.end()) return;
  Held& h = it->second;
  if (h.exclusive == owner) h.exclusive = nullptr;
  h.shared.erase(owner);
  Params p;
  p.int8(serverKey(key));
  if (!h.exclusive && h.shared.empty()) {
    Result r = h.server == 2 ? run("oahoa_unlock_x", "SELECT pg_advisory_unlock($1)", p)
                             : run("oahoa_unlock_s", "SELECT pg_advisory_unlock_shared($1)", p);
    if (!r.ok()) statusOf(r);
    locks_.erase(it);
  } else if (h.server == 2 && !h.exclusive) {
    // Only shared holders are left: the session keeps a shared lock for them.
    Result r = run("oahoa_lock_s", "SELECT pg_try_advisory_lock_shared($1)", p);
    run("oahoa_unlock_x", "SELECT pg_advisory_unlock($1)", p);
    if (r.ok()) h.server = 1;
  }
}

void Connection::unlockAll(const void* owner) {
  if (lost_ || !conn_ || pid_ != currentPid()) return;
  std::vector<std::pair<int32_t, int32_t>> mine;
  for (const auto& [key, h] : locks_)
    if (h.exclusive == owner || h.shared.count(owner)) mine.push_back(key);
  for (const auto& key : mine) {
    Held& h = locks_[key];
    if (h.exclusive == owner) h.exclusive = nullptr;
    h.shared.erase(owner);
    if (!h.exclusive && h.shared.empty()) {
      Params p;
      p.int8(serverKey(key));
      Result r = h.server == 2 ? run("oahoa_unlock_x", "SELECT pg_advisory_unlock($1)", p)
                               : run("oahoa_unlock_s", "SELECT pg_advisory_unlock_shared($1)", p);
      if (!r.ok()) statusOf(r);
      locks_.erase(key);
      if (lost_) return;
    }
  }
}

}  // namespace oahoa::recman::detail::pg

#endif
