// The record manager on a PostgreSQL root beside its references: _BTRV get
// equal and insert against the same statements run through libpq directly,
// get-equal throughput of 1/2/4/8 processes against pgbench -S -M prepared,
// and a get-next walk against the same walk in a root on disk.
// Usage: bench_pg CONNECTION [RECORDS]; prints a markdown table.
#include <libpq-fe.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "oahoa/recman.h"

using namespace oahoa::recman;
using Clock = std::chrono::steady_clock;

namespace {

// Record length of the files made here; the first 8 bytes are the key.
constexpr uint16_t kLen = 64;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One open file. The position block carries the file's state from one call to the next, so the
// calls on a file must go through the same Pos, beginning with open.
struct Pos {
  uint8_t pos[kPositionBlockSize] = {};
  int call(uint16_t op, void* data, uint16_t* len, void* key, int16_t keynum) {
    uint16_t status = 0;
    char text[15];
    int16_t word = 0;
    return _BTRV(&op, &status, pos, data, len, key, &keynum, text, &word);
  }
  int open(const std::string& name) {
    // The file name is passed as a fixed field: resize pads a short name with blanks and cuts a
    // long one at kFileNameSize.
    std::string n = name;
    n.resize(kFileNameSize, ' ');
    char owner[9] = {};
    uint16_t len = 9;
    return call(kOpen, owner, &len, n.data(), 0);
  }
};

// Writes an 8-digit key and fills the rest with 'r': 42 gives 00000042 and 56 filler bytes. The
// memset also covers the terminator snprintf leaves at out[8], so the record holds no zero byte.
void record(int n, char* out) {
  std::snprintf(out, kLen + 1, "%08d", n);
  std::memset(out + 8, 'r', kLen - 8);
}

// A data root in a fresh directory, on the server or on disk.
std::string makeRoot(const std::string& connection, const std::string& schema) {
  // The process id and schema name keep the server root and the disk root of one run apart, and
  // separate from those of other runs.
  std::string dir = "/tmp/oahoa-pg-bench-" + std::to_string(::getpid()) + "-" + schema;
  std::filesystem::create_directories(dir);
  // An empty connection writes no oahoa.conf, which is how main asks for the root on disk.
  if (!connection.empty()) {
    FILE* f = std::fopen((dir + "/oahoa.conf").c_str(), "w");
    std::fprintf(f, "backend = postgresql\nconnection = %s\nschema = %s\n", connection.c_str(), schema.c_str());
    std::fclose(f);
  }
  ::setenv("OAHOA_DATA", dir.c_str(), 1);
  return dir;
}

// Creates the file with one key on bytes 1 to 8, then inserts records 0 to records-1 in key order.
// Returns nonzero at the first failure, otherwise the result of the close. A count of 0 leaves an
// empty file, which the insert figure starts from.
int fill(const std::string& name, int records) {
  if (createFile(name, {kLen, 4096, {{{1, 8, 0}}}}, true) != kOk) return 1;
  Pos p;
  if (p.open(name) != kOk) return 1;
  char r[kLen + 1], key[kLen];
  for (int n = 0; n < records; ++n) {
    record(n, r);
    uint16_t len = kLen;
    if (p.call(kInsert, r, &len, key, 0) != kOk) return 1;
  }
  uint16_t len = 0;
  return p.call(kClose, nullptr, &len, key, 0);
}

// Get equal of random keys through _BTRV for `span` seconds: calls per second.
double getEqualRate(const std::string& name, int records, double span, unsigned seed) {
  Pos p;
  if (p.open(name) != kOk) return 0;
  char r[kLen + 1], key[kLen];
  long done = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(span));
  // The clock is read once per 100 calls to keep its cost out of the figure. The loop can
  // therefore run past `end`, so the rate divides by the time really elapsed.
  while (Clock::now() < end)
    for (int i = 0; i < 100; ++i, ++done) {
      // The multiplication wraps as unsigned arithmetic, and the remainder keeps the key inside
      // the filled range. With seed 1 and 100000 records the first value is 1103527590, which
      // gives key 00027590.
      seed = seed * 1103515245u + 12345u;
      std::snprintf(key, sizeof key, "%08d", int(seed % unsigned(records)));
      uint16_t len = kLen;
      // A failed call makes the whole rate 0, so a partial run is not reported as a speed.
      if (p.call(kGetEqual, r, &len, key, 0) != kOk) return 0;
    }
  return double(done) / seconds(start, Clock::now());
}

// The same read through libpq: the statement the engine prepares, with the same values.
double libpqGetEqualRate(const std::string& connection, const std::string& table, int records, double span) {
  PGconn* c = PQconnectdb(connection.c_str());
  if (PQstatus(c) != CONNECTION_OK) return 0;
  std::string sql = "SELECT id, ver, data, crc FROM " + table + " WHERE k0 = $1 ORDER BY k0 LIMIT 1";
  // Prepared once before the clock starts, so the loop pays for execution and not for parsing. The
  // server infers the parameter type.
  PQclear(PQprepare(c, "g", sql.c_str(), 0, nullptr));
  unsigned seed = 7;
  char key[16];
  const char* values[1] = {key};
  // The key goes as 8 raw bytes in binary format, so the terminator snprintf adds is not sent.
  int lengths[1] = {8}, formats[1] = {1};
  long done = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(span));
  while (Clock::now() < end)
    for (int i = 0; i < 100; ++i, ++done) {
      seed = seed * 1103515245u + 12345u;
      std::snprintf(key, sizeof key, "%08d", int(seed % unsigned(records)));
      PGresult* r = PQexecPrepared(c, "g", 1, values, lengths, formats, 1);
      // The keys drawn are ones that fill wrote, so anything but one row means the read failed.
      if (PQntuples(r) != 1) return 0;
      PQclear(r);
    }
  PQfinish(c);
  return double(done) / seconds(start, Clock::now());
}

// Inserts records first to first+count-1, one call each with no transaction opened around them.
// The clock starts after the open, so only the inserts are timed.
double insertRate(const std::string& name, int first, int count) {
  Pos p;
  if (p.open(name) != kOk) return 0;
  char r[kLen + 1], key[kLen];
  auto start = Clock::now();
  for (int n = first; n < first + count; ++n) {
    record(n, r);
    uint16_t len = kLen;
    if (p.call(kInsert, r, &len, key, 0) != kOk) return 0;
  }
  return count / seconds(start, Clock::now());
}

// The statements an insert runs, through libpq: BEGIN with the insert, then
// the commit's bookkeeping with the COMMIT, each pair in one round trip.
double libpqInsertRate(const std::string& connection, const std::string& schema, const std::string& table,
                       int64_t generation, int first, int count) {
  PGconn* c = PQconnectdb(connection.c_str());
  if (PQstatus(c) != CONNECTION_OK) return 0;
  // With this off, COMMIT returns without waiting for the log to reach disk.
  PQclear(PQexec(c, "SET synchronous_commit = off"));
  std::string seq = table;
  // The sequence has the table's name with q in place of r: for "bench7"."r3" rfind finds the dot
  // before the quoted r, and two places on is the letter to change, giving "bench7"."q3". The
  // table name must come in this quoted form.
  seq[seq.rfind(".\"r") + 2] = 'q';
  std::string ins = "WITH n AS (SELECT nextval('" + seq + "') AS v) INSERT INTO " + table +
                    "(id, ver, data, crc, k0, s0) SELECT v, 1, $1, $2, $3, 0 FROM n ON CONFLICT DO NOTHING RETURNING id";
  // FOR KEY SHARE holds the file's row until the transaction ends, so it cannot be deleted
  // meanwhile. If the generation is gone, f is empty, the count is 0 and 1 / 0 raises an error, so
  // the COMMIT queued behind it does not run. With the row present, the client's commit count is
  // stored, one notification is sent and the result is 1.
  std::string book = "WITH f AS (SELECT generation FROM " + schema + ".files WHERE generation = $1 FOR KEY SHARE),"
                     " t AS (INSERT INTO " + schema + ".clients(client, commits) SELECT $2::text, $3::int8 FROM f"
                     " ON CONFLICT (client) DO UPDATE SET commits = excluded.commits, at = now())"
                     " SELECT 1 / (SELECT count(*) FROM (SELECT pg_notify($4, $5) FROM f) n)::int";
  PQclear(PQprepare(c, "i", ins.c_str(), 0, nullptr));
  PQclear(PQprepare(c, "b", book.c_str(), 0, nullptr));
  char r[kLen + 1];
  // Binary int8 parameters travel in network byte order, hence htobe64 here and for the commit
  // number.
  uint64_t crc = 0, gen = htobe64(uint64_t(generation));
  auto start = Clock::now();
  for (int n = first; n < first + count; ++n) {
    record(n, r);
    uint64_t number = htobe64(uint64_t(n));
    // The third value points at the record again, but its length is 8, so it sends just the key.
    const char* iv[3] = {r, reinterpret_cast<const char*>(&crc), r};
    int il[3] = {kLen, 8, 8}, f3[3] = {1, 1, 1};
    std::string channel = "oahoa_bench", payload = "c " + std::to_string(generation);
    const char* bv[5] = {reinterpret_cast<const char*>(&gen), "bench-client", reinterpret_cast<const char*>(&number),
                         channel.c_str(), payload.c_str()};
    int bl[5] = {8, 12, 8, int(channel.size()), int(payload.size())}, f5[5] = {1, 1, 1, 1, 1};
    // Pipeline mode lets two statements go out together and be answered in one round trip.
    PQenterPipelineMode(c);
    PQsendQueryParams(c, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 1);
    PQsendQueryPrepared(c, "i", 3, iv, il, f3, 1);
    PQpipelineSync(c);
    for (int k = 0; k < 2; ++k) {
      // In a pipeline each statement's results end with a null. Both have to be drained, and then
      // the sync result, before the next batch; PQexitPipelineMode also refuses while results are
      // pending.
      PQclear(PQgetResult(c));
      while (PGresult* x = PQgetResult(c)) PQclear(x);
    }
    PQclear(PQgetResult(c));  // the sync
    PQsendQueryPrepared(c, "b", 5, bv, bl, f5, 1);
    PQsendQueryParams(c, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 1);
    PQpipelineSync(c);
    for (int k = 0; k < 2; ++k) {
      PQclear(PQgetResult(c));
      while (PGresult* x = PQgetResult(c)) PQclear(x);
    }
    PQclear(PQgetResult(c));
    PQexitPipelineMode(c);
  }
  double rate = count / seconds(start, Clock::now());
  PQfinish(c);
  return rate;
}

// Times a walk from the first record until a get next returns anything but kOk, and counts the
// records in `seen`. The count is printed beside the time, so a walk that stopped early shows up
// in the table.
double walkSeconds(const std::string& name, int* seen) {
  Pos p;
  if (p.open(name) != kOk) return 0;
  char r[kLen + 1], key[kLen];
  uint16_t len = kLen;
  auto start = Clock::now();
  *seen = p.call(kGetFirst, r, &len, key, 0) == kOk;
  while (len = kLen, p.call(kGetNext, r, &len, key, 0) == kOk) ++*seen;
  return seconds(start, Clock::now());
}

// Runs getEqualRate in `n` processes at once: the sum of their rates.
double parallelRate(int n, const std::string& name, int records, double span) {
  // Holds each child's process id and the read end of its pipe. All children are started before
  // the first read, so they run at the same time.
  std::vector<std::pair<pid_t, int>> kids;
  for (int i = 0; i < n; ++i) {
    int p[2];
    if (pipe(p) != 0) return 0;
    pid_t c = fork();
    if (c == 0) {
      close(p[0]);
      // Each child opens the file for itself and has its own seed (1, 7920, 15839 and so on), so
      // the children do not read the same key sequence in step.
      double rate = getEqualRate(name, records, span, unsigned(i * 7919 + 1));
      (void)!write(p[1], &rate, sizeof rate);
      // _exit skips the flushing of stdio; table rows still buffered in the parent were copied by
      // fork and would otherwise be printed once more by each child.
      _exit(0);
    }
    // The parent must drop its copy of the write end, or the read below would wait forever for a
    // child that died without writing. As it is, such a child adds 0.
    close(p[1]);
    kids.push_back({c, p[0]});
  }
  double sum = 0;
  for (auto [c, fd] : kids) {
    double rate = 0;
    if (read(fd, &rate, sizeof rate) == sizeof rate) sum += rate;
    close(fd);
    waitpid(c, nullptr, 0);
  }
  return sum;
}

// Runs pgbench with one thread per client and lets sed cut the number from its "tps = " line. The
// -S script reads pgbench's own tables, so the database must have been initialised with pgbench
// -i. Without a tps line the result is 0.
double pgbenchRate(const std::string& connection, int clients, double span) {
  std::string cmd = "pgbench -n -S -M prepared -c " + std::to_string(clients) + " -j " + std::to_string(clients) +
                    " -T " + std::to_string(int(span + 0.5)) + " '" + connection + "' 2>/dev/null | sed -n 's/^tps = \\([0-9.]*\\).*/\\1/p'";
  FILE* p = popen(cmd.c_str(), "r");
  double tps = 0;
  if (p && std::fscanf(p, "%lf", &tps) != 1) tps = 0;
  if (p) pclose(p);
  return tps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !*argv[1]) {
    std::fprintf(stderr, "usage: bench_pg CONNECTION [RECORDS]  (CONNECTION: a server's connection text)\n");
    return 2;
  }
  const std::string connection = argv[1];
  const int records = argc > 2 ? std::atoi(argv[2]) : 100000;
  const double span = 3;
  // The process id gives each run its own schema, which is dropped again after the server walk.
  const std::string schema = "bench" + std::to_string(::getpid());
  const std::string pgRoot = makeRoot(connection, schema);
  if (fill("walk.dat", records)) {
    std::fprintf(stderr, "bench_pg: cannot fill walk.dat on the server\n");
    return 1;
  }
  PGconn* c = PQconnectdb(connection.c_str());
  // The file's table is named after its generation, so this must be known before libpq can read
  // the same rows directly.
  PGresult* g = PQexec(c, ("SELECT generation FROM \"" + schema + "\".files WHERE name = 'walk.dat'").c_str());
  if (PQntuples(g) != 1) {
    std::fprintf(stderr, "bench_pg: walk.dat is not in the schema's files table\n");
    return 1;
  }
  const int64_t generation = std::atoll(PQgetvalue(g, 0, 0));
  PQclear(g);
  // For schema bench7 and generation 3 this is "bench7"."r3".
  const std::string S = "\"" + schema + "\"", table = S + ".\"r" + std::to_string(generation) + "\"";

  std::printf("| Figure (PostgreSQL root, %d records) | engine | reference | ratio | target |\n|---|---|---|---|---|\n", records);
  double ours = getEqualRate("walk.dat", records, span, 1), ref = libpqGetEqualRate(connection, table, records, span);
  // Both figures are calls per second, so reference over engine gives the engine's relative time:
  // 10000 against 12000 prints 1.20x.
  std::printf("| get equal, 1 client (calls/s) | %.0f | %.0f (libpq, same statement) | %.2fx time | <= 1.2x |\n", ours, ref, ref / ours);
  if (fill("ins.dat", 0)) return 1;
  g = PQexec(c, ("SELECT generation FROM " + S + ".files WHERE name = 'ins.dat'").c_str());
  if (PQntuples(g) != 1) {
    std::fprintf(stderr, "bench_pg: ins.dat is not in the schema's files table\n");
    return 1;
  }
  const int64_t insGen = std::atoll(PQgetvalue(g, 0, 0));
  PQclear(g);
  const std::string insTable = S + ".\"r" + std::to_string(insGen) + "\"";
  ours = insertRate("ins.dat", 0, 5000);
  ref = libpqInsertRate(connection, S, insTable, insGen, 100000000, 5000);
  std::printf("| insert, 1 client (calls/s) | %.0f | %.0f (libpq, same statements) | %.2fx time | <= 1.2x |\n", ours, ref, ref / ours);
  for (int n : {1, 2, 4, 8}) {
    ours = parallelRate(n, "walk.dat", records, span);
    ref = pgbenchRate(connection, n, span);
    // Here the ratio is engine over reference, a rate, so higher is better, unlike the rows above.
    std::printf("| get equal, %d processes (calls/s) | %.0f | %.0f (pgbench -S -M prepared) | %.2fx rate | >= 0.7x |\n", n, ours,
                ref, ours / ref);
  }
  int seenPg = 0, seenDisk = 0;
  const double pgWalk = walkSeconds("walk.dat", &seenPg);
  // The server walk is the last use of the schema, so it can go before the disk root is made.
  PQclear(PQexec(c, ("DROP SCHEMA " + S + " CASCADE").c_str()));
  PQfinish(c);
  // makeRoot also points OAHOA_DATA at the new directory, so the same name walk.dat now means a
  // file on disk. The server walk has to be finished by then.
  const std::string diskRoot = makeRoot("", "disk");
  if (fill("walk.dat", records)) return 1;
  const double diskWalk = walkSeconds("walk.dat", &seenDisk);
  std::printf("| get-next walk of %d records (s) | %.3f | %.3f (root on disk, %d records) | %.2fx time | <= 3x |\n", seenPg,
              pgWalk, diskWalk, seenDisk, pgWalk / diskWalk);
  std::error_code ec;
  // The error_code overload does not throw on a filesystem error, so a directory that cannot be
  // removed does not spoil a finished run.
  std::filesystem::remove_all(pgRoot, ec);
  std::filesystem::remove_all(diskRoot, ec);
  return 0;
}
