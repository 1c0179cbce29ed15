// Test support for the record manager: data roots, creation blocks and the
// position-block wrapper used by every test.
#include "support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

namespace recman_test {

void RecmanTest::SetUp() {
  char dir[] = "/tmp/recman-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  root_ = dir;
  // The record manager never makes its data root: the test does, as `oahoa init` would.
  ASSERT_EQ(::mkdir((root_ + "/data").c_str(), 0775), 0);
  setenv("OAHOA_DATA", (root_ + "/data").c_str(), 1);
}

void RecmanTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  unsetenv("OAHOA_DATA");
}

std::string fileName(const std::string& name) {
  std::string n = name;
  n.resize(kFileNameSize, ' ');
  return n;
}

std::vector<uint8_t> creationBlock(const FileDescription& description) {
  std::vector<uint8_t> b(16, ' ');
  auto put = [](std::vector<uint8_t>& v, std::size_t at, uint16_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
  };
  put(b, 0, description.recordLength);
  put(b, 2, description.pageSize);
  put(b, 4, uint16_t(description.keys.size()));
  for (const auto& key : description.keys)
    for (std::size_t i = 0; i < key.size(); ++i) {
      std::size_t at = b.size();
      b.resize(at + 16, ' ');
      put(b, at, key[i].position);
      put(b, at + 2, key[i].length);
      put(b, at + 4, uint16_t(key[i].flags | (i + 1 < key.size() ? kKeySegmentFollows : 0)));
    }
  return b;
}

int Handle::call(uint16_t op, void* data, uint16_t* len, void* key, int16_t keynum) {
  uint16_t status = 0xffff;
  char text[15] = {};
  int16_t word = 0;
  int32_t r = _BTRV(&op, &status, pos, data, len, key, &keynum, text, &word);
  EXPECT_EQ(r, status);
  return status;
}

int Handle::open(const std::string& name, int16_t mode) {
  std::string n = fileName(name);
  char owner[9] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  uint16_t len = sizeof owner;
  int st = call(kOpen, owner, &len, n.data(), mode);
  if (st == kOk) {
    uint8_t buf[16 + 16 * 24];
    uint16_t l = sizeof buf;
    if (call(kStat, buf, &l, nullptr, 0) == kOk) {
      recordLength = uint16_t(buf[0] | buf[1] << 8);
      keyLength = 0;
      if (buf[4]) {
        for (std::size_t at = 16; at < l; at += 16) {
          keyLength += uint16_t(buf[at + 2] | buf[at + 3] << 8);
          if (!(buf[at + 4] & kKeySegmentFollows)) break;
        }
      }
    }
  }
  return st;
}

int Handle::close() {
  std::string n = fileName("");
  uint16_t len = 0;
  return call(kClose, nullptr, &len, n.data(), 0);
}

int Handle::insert(const std::string& record, int16_t key) {
  std::string r = record;
  std::string k(256, '\0');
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

std::string rec(const std::string& head, std::size_t length) {
  std::string r = head;
  r.resize(length, '.');
  return r;
}

}  // namespace recman_test
