// Test support for the record manager: data roots, creation blocks and the
// position-block wrapper used by every test.
#include "support.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>
#ifdef OAHOA_WITH_POSTGRESQL
#include <libpq-fe.h>
#endif

#include "oahoa/file_description.h"

namespace recman_test {

// Walks also calls this and TearDown again inside a test body to start over for each case, so a
// second call has to give a fresh root, environment and schema name.
void RecmanTest::SetUp() {
  // mkdtemp overwrites the XXXXXX in place, so the template must be a writable array and is copied
  // to root_ only afterwards.
  char dir[] = "/tmp/recman-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  root_ = dir;
  // The record manager never makes its data root: the test does, as `oahoa init` would.
  ASSERT_EQ(::mkdir((root_ + "/data").c_str(), 0775), 0);
  // Child processes that a test forks inherit this setting and so open files in the same root.
  setenv("OAHOA_DATA", (root_ + "/data").c_str(), 1);
  // The suite runs once per storage engine: OAHOA_TEST_ENGINE names the one
  // whose files this run's roots make.
  if (const char* engine = getenv("OAHOA_TEST_ENGINE"); engine && *engine) {
    std::string settings = std::string("backend = ") + engine + "\n";
    if (onServer()) {
      // Files on a server: the connection comes from OAHOA_TEST_PG, and every
      // test gets a schema of its own, dropped afterwards.
      const char* connection = getenv("OAHOA_TEST_PG");
      // The skip returns before schema_ is assigned, so TearDown finds it empty and drops nothing.
      if (!connection || !*connection)
        GTEST_SKIP() << "OAHOA_TEST_ENGINE=postgresql needs OAHOA_TEST_PG, the connection to a test server "
                        "(scripts/pg_server.sh start DIR prints one)";
      // The process id separates test processes running at once, the static counter the roots
      // within one process: the second root of process 4242 gets t4242_2.
      schema_ = "t" + std::to_string(getpid()) + "_" + std::to_string(++schemas_);
      settings += std::string("connection = ") + connection + "\nschema = " + schema_ + "\n";
    }
    FILE* f = fopen((root_ + "/data/" + rootSettingsFileName()).c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(settings.c_str(), f);
    // Buffered text may reach the disk only here, so a failed write shows up in this result.
    ASSERT_EQ(fclose(f), 0);
  }
}

int RecmanTest::schemas_ = 0;

// The error_code overload keeps a failed removal from throwing, so the environment is still
// restored.
void RecmanTest::TearDown() {
  if (!schema_.empty()) dropSchema(schema_);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  unsetenv("OAHOA_DATA");
}

bool onServer() {
  const char* engine = getenv("OAHOA_TEST_ENGINE");
  return engine && std::string(engine) == "postgresql";
}

// Best effort: a missing connection or failed statement is not reported. PQfinish is due even when
// connecting failed, since the connection object still has to be freed.
void dropSchema(const std::string& schema) {
#ifdef OAHOA_WITH_POSTGRESQL
  const char* connection = getenv("OAHOA_TEST_PG");
  if (!connection) return;
  PGconn* c = PQconnectdb(connection);
  if (PQstatus(c) == CONNECTION_OK) PQclear(PQexec(c, ("SET client_min_messages = warning; DROP SCHEMA IF EXISTS \"" + schema + "\" CASCADE").c_str()));
  PQfinish(c);
#else
  (void)schema;
#endif
}

std::string testEngine() {
  const char* engine = getenv("OAHOA_TEST_ENGINE");
  return engine && *engine ? engine : "sqlite";
}

std::vector<std::string> engineSides() {
  if (testEngine() == "lmdb") return {"-lock"};
  if (testEngine() == "postgresql") return {};
  return {"-wal", "-shm"};
}

std::string fileName(const std::string& name) {
  std::string n = name;
  // Pads or cuts to the fixed size: "walk.dat" gets 36 trailing spaces, and a longer name loses
  // its end.
  n.resize(kFileNameSize, ' ');
  return n;
}

std::vector<uint8_t> creationBlock(const FileDescription& description) {
  // Unused bytes are spaces, as a caller's working storage would hold them.
  std::vector<uint8_t> b(oahoa::file_description::sizeOf(description), ' ');
  oahoa::file_description::encode(description, b.data());
  return b;
}

// Status starts at 0xffff so that a call that never sets it does not pass for success. The return
// value must agree with it; a mismatch fails the test but lets it run on.
int Handle::call(uint16_t op, void* data, uint16_t* len, void* key, int16_t keynum) {
  uint16_t status = 0xffff;
  char text[15] = {};
  int16_t word = 0;
  int32_t r = _BTRV(&op, &status, pos, data, len, key, &keynum, text, &word);
  EXPECT_EQ(r, status);
  return status;
}

// The mode travels in the key number argument. After a successful open, a stat call fills in the
// lengths that get and step size their buffers from; if only the stat fails, the open still
// returns kOk and the old lengths stay.
int Handle::open(const std::string& name, int16_t mode) {
  std::string n = fileName(name);
  char owner[9] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  uint16_t len = sizeof owner;
  int st = call(kOpen, owner, &len, n.data(), mode);
  if (st == kOk) {
    uint8_t buf[16 + 16 * 24];
    uint16_t l = sizeof buf;
    if (call(kStat, buf, &l, nullptr, 0) == kOk) {
      FileDescription description;
      EXPECT_TRUE(oahoa::file_description::decode(buf, l, &description, 24, 255));
      recordLength = description.recordLength;
      // Reset first so that reopening a handle does not add to the previous sum; a file without
      // keys keeps 0.
      keyLength = 0;
      if (!description.keys.empty())
        for (const KeySegment& s : description.keys.front()) keyLength += s.length;
    }
  }
  return st;
}

int Handle::close() {
  std::string n = fileName("");
  uint16_t len = 0;
  return call(kClose, nullptr, &len, n.data(), 0);
}

int Handle::transaction(uint16_t op) {
  uint16_t len = 0;
  return call(op, nullptr, &len, nullptr, 0);
}

int Handle::insert(const std::string& record, int16_t key) {
  std::string r = record;
  std::string k(256, '\0');
  // The length is 16 bits wide, so a record may have at most 65535 bytes.
  uint16_t len = uint16_t(r.size());
  return call(kInsert, r.data(), &len, k.data(), key);
}

int Handle::update(const std::string& record, int16_t key) {
  std::string r = record;
  std::string k(256, '\0');
  uint16_t len = uint16_t(r.size());
  return call(kUpdate, r.data(), &len, k.data(), key);
}

int Handle::erase() {
  uint16_t len = 0;
  return call(kDelete, nullptr, &len, nullptr, 0);
}

// The size of *key decides how many bytes go in and come back: "bb" receives two, an empty string
// none. On failure *record and *key stay untouched.
int Handle::get(uint16_t op, int16_t keynum, std::string* record, std::string* key) {
  std::string data(recordLength, '\0');
  std::string k(256, '\0');
  if (key) k.replace(0, key->size(), *key);
  uint16_t len = recordLength;
  int st = call(op, data.data(), &len, k.data(), keynum);
  if (st == kOk) {
    EXPECT_EQ(len, recordLength);
    if (record) *record = data;
    if (key) *key = k.substr(0, key->size());
  }
  return st;
}

int Handle::step(uint16_t op, std::string* record) {
  std::string data(recordLength, '\0');
  uint16_t len = recordLength;
  int st = call(op, data.data(), &len, nullptr, 0);
  if (st == kOk && record) *record = data;
  return st;
}

// rec("aa10", 12) gives "aa10" and eight dots; a head longer than the length is cut.
std::string rec(const std::string& head, std::size_t length) {
  std::string r = head;
  r.resize(length, '.');
  return r;
}

}  // namespace recman_test
