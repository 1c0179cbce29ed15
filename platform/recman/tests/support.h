// Test support for the record manager: a fresh data root per test and a thin
// wrapper that drives one position block through _BTRV.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "oahoa/recman.h"

namespace recman_test {

using namespace oahoa::recman;

// Every test runs against a data root of its own, removed afterwards.
class RecmanTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string root_;
  std::string schema_;  // on a server: the schema of this test's root
  static int schemas_;
};

// Whether this run keeps its files on a database server (OAHOA_TEST_ENGINE=postgresql).
bool onServer();
// Removes a test root's schema with its tables from the test server.
void dropSchema(const std::string& schema);
// Tests about files on disk (lock files, links, side files, temporaries) do
// not apply to files kept on a server.
#define SKIP_ON_SERVER(why) \
  do {                      \
    if (::recman_test::onServer()) GTEST_SKIP() << "files on a server: " << why; \
  } while (0)
// The storage engine this run's roots make files in ("sqlite" unless
// OAHOA_TEST_ENGINE names another), and the side files that engine opens by
// name beside a data file (its lock file .lck apart), as suffixes.
std::string testEngine();
std::vector<std::string> engineSides();

// A 44-byte, space-filled file name as callers pass it.
std::string fileName(const std::string& name);
// The creation block of a description.
std::vector<uint8_t> creationBlock(const FileDescription& description);

// One open file, through its own position block.
struct Handle {
  uint8_t pos[kPositionBlockSize] = {};
  int call(uint16_t op, void* data, uint16_t* len, void* key, int16_t keynum);
  int open(const std::string& name, int16_t mode = kModeNormal);
  int close();
  int insert(const std::string& record, int16_t key = 0);
  int update(const std::string& record, int16_t key = 0);
  int erase();
  // A read by key: `key` in, the record in *record, the key value written back in *key.
  int get(uint16_t op, int16_t keynum, std::string* record, std::string* key = nullptr);
  int step(uint16_t op, std::string* record);
  // Begin, end or abort the process's transaction (op: kBeginTransaction ...).
  int transaction(uint16_t op);
  uint16_t recordLength = 0;
  uint16_t keyLength = 0;
};

// Record of `length` bytes beginning with `head`, padded with '.'.
std::string rec(const std::string& head, std::size_t length);

}  // namespace recman_test
