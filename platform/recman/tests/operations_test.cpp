// Operations of the record manager through _BTRV: creation and description,
// reads by key, positioning across duplicates and deletes, writes and statuses.
#include <algorithm>
#include <cstring>
#include <memory>

#include "support.h"

namespace recman_test {
namespace {

// Drives the record operations on small files whose records are readable text: "bb02" has "bb" as
// key 0 and "02" as key 1. The Operations fixture keeps one handle open on ops.dat, and the
// position that a get, step or insert leaves in a handle decides what a following get next, update
// or erase works on, so the order of calls inside a test matters. Tests built on RecmanTest make
// their own files. Where a buffer's layout or stated length is what is being tested, the call is
// made with raw buffers instead of the handle's helpers.
constexpr uint16_t kLen = 12;

// Key 0: bytes 1-2, duplicates allowed, modifiable. Key 1: bytes 3-4, unique, modifiable.
FileDescription twoKeys() {
  // Each inner list is one key and its elements are that key's segments. Positions count from 1,
  // so key 1 at position 3 covers string offsets 2 and 3; it is unique because kKeyDuplicates is
  // absent.
  return {kLen, 512, {{{1, 2, kKeyDuplicates | kKeyModifiable}}, {{3, 2, kKeyModifiable}}}};
}

class Operations : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    // Created with replacement on, so a test starts with an empty file even if ops.dat exists. A
    // failed assertion here keeps the test body from running.
    ASSERT_EQ(createFile("ops.dat", twoKeys(), true), kOk);
    ASSERT_EQ(h.open("ops.dat"), kOk);
  }
  void TearDown() override {
    // Closed before the base fixture is taken down. The status is ignored.
    h.close();
    RecmanTest::TearDown();
  }
  Handle h;
};

// Creates a file through the raw call. Block and name are copied because the call takes writable
// buffers, and len is separate from the block's size so that a test can state fewer bytes than it
// holds. A keynum of -1 refuses to replace an existing file, 0 replaces it.
int createThroughCall(const std::vector<uint8_t>& block, uint16_t len, int16_t keynum, const std::string& name) {
  Handle c;
  std::vector<uint8_t> b = block;
  std::string n = fileName(name);
  return c.call(kCreate, b.data(), &len, n.data(), keynum);
}

TEST_F(RecmanTest, CreateChecksTheDescriptionAndExistence) {
  // A block has 16 bytes for the file and 16 for each key segment, so this one needs 32; the row
  // that states 31 is one byte short.
  std::vector<uint8_t> good = creationBlock({32, 1024, {{{1, 6, kKeyModifiable}}}});
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    uint16_t len;
    int16_t keynum;
    int status;
  } cases[] = {
      {"new file", good, 32, -1, kOk},
      {"exists, no replace", good, 32, -1, kFileExists},
      {"exists, replace", good, 32, 0, kOk},
      {"zero record length", creationBlock({0, 512, {{{1, 2, 0}}}}), 32, 0, kBadDataLength},
      {"key beyond record", creationBlock({8, 512, {{{5, 6, 0}}}}), 32, 0, kBadDataLength},
      {"key position 0", creationBlock({8, 512, {{{0, 2, 0}}}}), 32, 0, kBadDataLength},
      {"block shorter than its keys", good, 31, 0, kBadDataLength},
      {"segment flag runs past the block", creationBlock({8, 512, {{{1, 2, 0}, {3, 2, 0}}}}), 32, 0,
       kBadDataLength},
  };
  // The rows share c.dat and depend on their order: the first creates it, the second is refused
  // because it exists, the third replaces it. In "key beyond record" the key would end at byte 5 +
  // 6 - 1 = 10 of an 8-byte record.
  for (const Case& c : cases) EXPECT_EQ(createThroughCall(c.block, c.len, c.keynum, "c.dat"), c.status) << c.what;
  EXPECT_EQ(createThroughCall(good, 32, 0, "   "), kBadFileName);
}

// A key of two segments: the first carries the follows flag in stat's block,
// and that block, handed back to create, describes the same file.
TEST_F(RecmanTest, StatBlockOfASegmentedKeyCreatesTheSameFile) {
  // Two keys but three segments, which makes the two counts distinguishable in the block.
  const FileDescription description{20, 1024, {{{1, 2, kKeyDuplicates}, {9, 4, kKeyDuplicates}}, {{5, 3, kKeyModifiable}}}};
  ASSERT_EQ(createFile("seg.dat", description, false), kOk);
  Handle h;
  ASSERT_EQ(h.open("seg.dat"), kOk);
  uint8_t buf[64];
  uint16_t len = sizeof buf;
  ASSERT_EQ(h.call(kStat, buf, &len, nullptr, 0), kOk);
  // 16 bytes for the file plus 3 segments of 16 bytes.
  ASSERT_EQ(len, 64);
  // This byte counts keys, not segments, so it is 2 although three entries follow.
  EXPECT_EQ(buf[4], 2);
  // Segment entries start at byte 16, with the flags at offset 4 of each entry.
  EXPECT_EQ(buf[16 + 4], kKeyDuplicates | kKeySegmentFollows);
  EXPECT_EQ(buf[32], 9);
  // The last segment of a key has no follows flag; that is how the next entry is known to begin a
  // new key.
  EXPECT_EQ(buf[32 + 4], kKeyDuplicates);
  EXPECT_EQ(buf[48 + 2], 3);
  // Key 0 is 2 + 4 bytes long over both segments.
  EXPECT_EQ(h.keyLength, 6);
  ASSERT_EQ(h.close(), kOk);

  // The block goes back exactly as stat filled it, with the length stat returned.
  ASSERT_EQ(createThroughCall(std::vector<uint8_t>(buf, buf + len), len, -1, "copy.dat"), kOk);
  FileDescription copy;
  ASSERT_EQ(statFile("copy.dat", &copy, nullptr), kOk);
  ASSERT_EQ(copy.keys.size(), 2u);
  ASSERT_EQ(copy.keys[0].size(), 2u);
  EXPECT_EQ(copy.keys[0][1].position, 9);
  EXPECT_EQ(copy.keys[0][1].length, 4);
  // The follows flag is masked out, so the check holds whether or not the description carries it.
  EXPECT_EQ(copy.keys[0][1].flags & ~kKeySegmentFollows, kKeyDuplicates);
  EXPECT_EQ(copy.keys[1][0].length, 3);
}

TEST_F(Operations, StatReturnsDescriptionAndCount) {
  ASSERT_EQ(h.insert(rec("aa01", kLen)), kOk);
  ASSERT_EQ(h.insert(rec("aa02", kLen)), kOk);
  uint8_t buf[48];
  uint16_t len = sizeof buf;
  ASSERT_EQ(h.call(kStat, buf, &len, nullptr, 0), kOk);
  ASSERT_EQ(len, 48);
  // Numbers in the block are stored low byte first: the record length in bytes 0-1.
  EXPECT_EQ(buf[0] | buf[1] << 8, kLen);
  EXPECT_EQ(buf[2] | buf[3] << 8, 512);
  EXPECT_EQ(buf[4], 2);
  uint32_t n;
  // The record count takes four bytes from offset 6; memcpy reads it without relying on alignment.
  std::memcpy(&n, buf + 6, 4);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buf[16 + 4], kKeyDuplicates | kKeyModifiable);
  EXPECT_EQ(buf[32], 3);
  EXPECT_EQ(buf[32 + 4], kKeyModifiable);
  // One byte less than the 48 needed for two keys must be refused, not answered with a cut block.
  len = 47;
  EXPECT_EQ(h.call(kStat, buf, &len, nullptr, 0), kBadDataLength);

  FileDescription description;
  uint64_t records = 0;
  // The other letter case reaches the same file, and the count is right while h still has it open.
  ASSERT_EQ(statFile("OPS.DAT", &description, &records), kOk);
  EXPECT_EQ(records, 2u);
  ASSERT_EQ(description.keys.size(), 2u);
  EXPECT_EQ(description.keys[1][0].position, 3);
}

TEST_F(Operations, ReadsByKeyValue) {
  for (const char* r : {"aa01", "bb02", "bb03", "bb04", "cc05"}) ASSERT_EQ(h.insert(rec(r, kLen)), kOk);
  struct Case {
    uint16_t op;
    int16_t key;
    std::string value;
    int status;
    std::string head;  // first four bytes of the record found
  } cases[] = {
      {kGetEqual, 0, "bb", kOk, "bb02"},          {kGetEqual, 0, "zz", kKeyNotFound, ""},
      {kGetGreater, 0, "bb", kOk, "cc05"},        {kGetGreater, 0, "cc", kKeyNotFound, ""},
      {kGetGreaterOrEqual, 0, "bb", kOk, "bb02"}, {kGetGreaterOrEqual, 0, "ba", kOk, "bb02"},
      {kGetLess, 0, "bb", kOk, "aa01"},           {kGetLess, 0, "aa", kKeyNotFound, ""},
      {kGetLessOrEqual, 0, "bb", kOk, "bb04"},    {kGetLessOrEqual, 0, "bz", kOk, "bb04"},
      {kGetFirst, 0, "", kOk, "aa01"},            {kGetLast, 0, "", kOk, "cc05"},
      {kGetEqual, 1, "03", kOk, "bb03"},          {kGetFirst, 1, "", kOk, "aa01"},
      {kGetLast, 1, "", kOk, "cc05"},             {kGetEqual, 2, "03", kBadKeyNumber, ""},
      {kGetEqual, -1, "03", kBadKeyNumber, ""},
  };
  // The three "bb" records show where a search lands among duplicates: equal and greater-or-equal
  // take the first, bb02, less-or-equal takes the last, bb04, and greater and less pass over the
  // whole group to cc05 and aa01.
  for (const Case& c : cases) {
    std::string record, key = c.value;
    // First and last have no search value, but the key buffer still needs room for the two bytes
    // they return.
    key.resize(2, ' ');
    EXPECT_EQ(h.get(c.op, c.key, &record, &key), c.status) << c.op << " " << c.value;
    if (c.status == kOk) {
      EXPECT_EQ(record.substr(0, 4), c.head) << c.op << " " << c.value;
      // A successful get replaces the key buffer with the key of the record found:
      // greater-or-equal from "ba" returns "bb".
      EXPECT_EQ(key, c.key == 0 ? c.head.substr(0, 2) : c.head.substr(2, 2));
    }
  }
}

// Walks the whole file with next (or previous) from first (or last).
std::string walk(Handle& h, int16_t key, bool forward) {
  std::string out, r;
  // The first get sets the position that the calls in the loop move on from; on an empty file it
  // already answers kEndOfFile and the result is "".
  int st = h.get(forward ? kGetFirst : kGetLast, key, &r);
  while (st == kOk) {
    out += r.substr(0, 4) + " ";
    st = h.get(forward ? kGetNext : kGetPrevious, key, &r);
  }
  // Checked so that a walk broken off by another error does not pass as a short file.
  EXPECT_EQ(st, kEndOfFile);
  return out;
}

TEST_F(Operations, DuplicatesKeepInsertionOrderBothWays) {
  for (const char* r : {"bb01", "aa02", "bb03", "bb04", "aa05"}) ASSERT_EQ(h.insert(rec(r, kLen)), kOk);
  EXPECT_EQ(walk(h, 0, true), "aa02 aa05 bb01 bb03 bb04 ");
  EXPECT_EQ(walk(h, 0, false), "bb04 bb03 bb01 aa05 aa02 ");
  // A record whose key changes to an existing value goes behind its new duplicates.
  std::string r, key = "bb";
  // Get equal stops at the oldest duplicate, bb01, so that is the record the update moves.
  ASSERT_EQ(h.get(kGetEqual, 0, &r, &key), kOk);
  ASSERT_EQ(h.update(rec("aa01", kLen)), kOk);
  EXPECT_EQ(walk(h, 0, true), "aa02 aa05 aa01 bb03 bb04 ");
  // An update that keeps the key value keeps the record's place.
  key = "aa";
  // This finds aa02. The new bytes lie outside both keys, so neither order may change.
  ASSERT_EQ(h.get(kGetEqual, 0, &r, &key), kOk);
  ASSERT_EQ(h.update(rec("aa02xx", kLen)), kOk);
  EXPECT_EQ(walk(h, 0, true), "aa02 aa05 aa01 bb03 bb04 ");
  EXPECT_EQ(walk(h, 1, true), "aa01 aa02 bb03 bb04 aa05 ");
}

TEST_F(Operations, PositionSurvivesDeleteInBothDirections) {
  for (const char* r : {"aa01", "bb02", "bb03", "bb04", "cc05"}) ASSERT_EQ(h.insert(rec(r, kLen)), kOk);
  std::string r, key = "03";
  ASSERT_EQ(h.get(kGetEqual, 1, &r, &key), kOk);  // bb03 by the unique key
  ASSERT_EQ(h.erase(), kOk);
  // The record is gone, so there is nothing to erase or update, yet its place is kept for the
  // moves that follow.
  EXPECT_EQ(h.erase(), kNoPosition);
  EXPECT_EQ(h.update(rec("bb03", kLen)), kNoPosition);
  ASSERT_EQ(h.get(kGetNext, 0, &r), kOk);  // following on key 0 from where bb03 stood
  EXPECT_EQ(r.substr(0, 4), "bb04");
  ASSERT_EQ(h.erase(), kOk);
  // From the place of bb04, going back has to pass the deleted bb03 and reach bb02.
  ASSERT_EQ(h.get(kGetPrevious, 0, &r), kOk);
  EXPECT_EQ(r.substr(0, 4), "bb02");
  // Steps go by insertion order. After bb02 came bb03 and bb04, both deleted, so cc05 is next.
  ASSERT_EQ(h.step(kStepNext, &r), kOk);
  EXPECT_EQ(r.substr(0, 4), "cc05");
  ASSERT_EQ(h.erase(), kOk);
  EXPECT_EQ(h.step(kStepNext, &r), kEndOfFile);
  // Running into the end did not lose the place of cc05, so the step back still finds bb02.
  ASSERT_EQ(h.step(kStepPrevious, &r), kOk);
  EXPECT_EQ(r.substr(0, 4), "bb02");
  EXPECT_EQ(walk(h, 0, true), "aa01 bb02 ");
}

TEST_F(RecmanTest, SegmentedAndDescendingKeys) {
  // Key 0: bytes 3-4 descending, then bytes 1-2 ascending; duplicates allowed.
  FileDescription description{8, 512, {{{3, 2, kKeyDuplicates | kKeyDescending}, {1, 2, kKeyDuplicates}}}};
  ASSERT_EQ(createFile("seg.dat", description, false), kOk);
  Handle h;
  ASSERT_EQ(h.open("seg.dat"), kOk);
  // Two segments of two bytes each.
  EXPECT_EQ(h.keyLength, 4);
  for (const char* r : {"a110", "b120", "a220", "c210", "b220"}) ASSERT_EQ(h.insert(rec(r, 8)), kOk);
  // The descending segment puts the "20" group before the "10" group; inside a group bytes 1-2
  // ascend, giving a2, b1, b2 and then a1, c2.
  EXPECT_EQ(walk(h, 0, true), "a220 b120 b220 a110 c210 ");
  EXPECT_EQ(walk(h, 0, false), "c210 a110 b220 b120 a220 ");
  std::string r, key = "10c2";  // bytes 3-4 then bytes 1-2
  ASSERT_EQ(h.get(kGetEqual, 0, &r, &key), kOk);
  EXPECT_EQ(r.substr(0, 4), "c210");
  key = "20zz";  // beyond every "20" entry comes the "10" group, descending
  ASSERT_EQ(h.get(kGetGreater, 0, &r, &key), kOk);
  EXPECT_EQ(r.substr(0, 4), "a110");
  // The returned key is in segment order too, so record "a110" gives "10a1".
  EXPECT_EQ(key, "10a1");
  EXPECT_EQ(h.close(), kOk);
}

TEST_F(Operations, WriteStatuses) {
  ASSERT_EQ(h.insert(rec("aa01", kLen)), kOk);
  ASSERT_EQ(h.insert(rec("bb02", kLen)), kOk);
  EXPECT_EQ(h.insert(rec("cc02", kLen)), kDuplicateKey);  // key 1 is unique
  // The length must match the record length exactly; one byte less and one byte more are both
  // refused.
  EXPECT_EQ(h.insert(rec("cc03", kLen - 1)), kBadDataLength);
  EXPECT_EQ(h.insert(rec("cc03", kLen + 1)), kBadDataLength);
  EXPECT_EQ(h.insert(rec("cc03", kLen), 5), kBadKeyNumber);
  std::string r, key = "bb";
  ASSERT_EQ(h.get(kGetEqual, 0, &r, &key), kOk);
  // "01" already belongs to aa01 on the unique key. The refused updates leave bb02 current, so the
  // third one still changes that record.
  EXPECT_EQ(h.update(rec("bb01", kLen)), kDuplicateKey);
  EXPECT_EQ(h.update(rec("bb09", kLen - 2)), kBadDataLength);
  EXPECT_EQ(h.update(rec("bb09new", kLen)), kOk);
  key = "09";
  ASSERT_EQ(h.get(kGetEqual, 1, &r, &key), kOk);
  EXPECT_EQ(r, rec("bb09new", kLen));

  Handle ro;
  ASSERT_EQ(ro.open("ops.dat", kModeReadOnly), kOk);
  // A current record is set first, so that the refusals below come from the mode and not from a
  // missing position.
  ASSERT_EQ(ro.get(kGetFirst, 0, &r), kOk);
  EXPECT_EQ(ro.insert(rec("dd04", kLen)), kReadOnly);
  EXPECT_EQ(ro.update(r), kReadOnly);
  EXPECT_EQ(ro.erase(), kReadOnly);
  EXPECT_EQ(ro.close(), kOk);

  Handle fixed;  // a file whose only key may not change
  ASSERT_EQ(createFile("fixed.dat", {8, 512, {{{1, 2, 0}}}}, true), kOk);
  ASSERT_EQ(fixed.open("fixed.dat"), kOk);
  ASSERT_EQ(fixed.insert(rec("aa", 8)), kOk);
  // The insert left its record current, so no get is needed. "ab" would change the key; "aa-new"
  // keeps bytes 1-2 and is accepted.
  EXPECT_EQ(fixed.update(rec("ab", 8)), kKeyNotModifiable);
  EXPECT_EQ(fixed.update(rec("aa-new", 8)), kOk);
  EXPECT_EQ(fixed.close(), kOk);

  // The position belongs to the handle, not the file: h has been working in ops.dat, but this new
  // handle has none.
  Handle fresh;
  ASSERT_EQ(fresh.open("ops.dat"), kOk);
  EXPECT_EQ(fresh.update(rec("aa01", kLen)), kNoPosition);
  EXPECT_EQ(fresh.erase(), kNoPosition);
  EXPECT_EQ(fresh.get(kGetNext, 0, &r), kNoPosition);
  EXPECT_EQ(fresh.step(kStepNext, &r), kNoPosition);
  EXPECT_EQ(fresh.close(), kOk);
}

TEST_F(Operations, UnknownOperationsAnswerOne) {
  std::string r(kLen, ' ');
  for (uint16_t op : {16, 18, 25, 30, 99, 102, 114, 215, 500, 1005, 65535}) {
    // Length and key are set anew for each number, so nothing left by the previous call can affect
    // the answer.
    uint16_t len = kLen;
    char key[8] = {};
    EXPECT_EQ(h.call(op, r.data(), &len, key, 0), kBadOperation) << op;
  }
}

TEST_F(Operations, StepsFollowInsertionOrderAndPositionsRoundTrip) {
  for (const char* r : {"cc01", "aa02", "bb03"}) ASSERT_EQ(h.insert(rec(r, kLen)), kOk);
  std::string r, order;
  // The order is that of the inserts, not of either key's values: cc01 comes first although "cc"
  // is the highest key 0.
  for (int st = h.step(kStepFirst, &r); st == kOk; st = h.step(kStepNext, &r)) order += r.substr(0, 4) + " ";
  EXPECT_EQ(order, "cc01 aa02 bb03 ");
  order.clear();
  for (int st = h.step(kStepLast, &r); st == kOk; st = h.step(kStepPrevious, &r)) order += r.substr(0, 4) + " ";
  EXPECT_EQ(order, "bb03 aa02 cc01 ");

  std::string key = "aa";
  ASSERT_EQ(h.get(kGetEqual, 0, &r, &key), kOk);
  uint8_t position[kLen] = {};
  uint16_t len = kLen;
  // The record's address comes back in the data buffer, and len is lowered to its 4 bytes.
  ASSERT_EQ(h.call(kGetPosition, position, &len, nullptr, 0), kOk);
  EXPECT_EQ(len, 4);
  // Moves away from aa02, so that the direct read has to go by the saved address.
  ASSERT_EQ(h.get(kGetLast, 0, &r), kOk);
  char k[2];
  len = kLen;
  // The buffer is used both ways: its first 4 bytes give the address and the whole record is
  // written over them. It is therefore kLen bytes long, and len is raised again beforehand.
  ASSERT_EQ(h.call(kGetDirect, position, &len, k, 1), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(position), kLen), rec("aa02", kLen));
  EXPECT_EQ(std::string(k, 2), "02");
  ASSERT_EQ(h.get(kGetNext, 1, &r), kOk);  // get direct set the position on key 1
  EXPECT_EQ(r.substr(0, 4), "bb03");
  // An address that belongs to no record in this file.
  uint8_t bogus[kLen] = {0x77, 0x77, 0, 0};
  len = kLen;
  EXPECT_EQ(h.call(kGetDirect, bogus, &len, k, 0), kBadRecordAddress);
}

TEST_F(Operations, EmptyFileAnswersEndOfFile) {
  std::string r;
  EXPECT_EQ(h.get(kGetFirst, 0, &r), kEndOfFile);
  EXPECT_EQ(h.get(kGetLast, 1, &r), kEndOfFile);
  EXPECT_EQ(h.step(kStepFirst, &r), kEndOfFile);
  EXPECT_EQ(h.step(kStepLast, &r), kEndOfFile);
  std::string key = "aa";
  // A search by value on an empty file answers that the key was not found, unlike first and last,
  // which answer end of file.
  EXPECT_EQ(h.get(kGetEqual, 0, &r, &key), kKeyNotFound);
}

TEST_F(Operations, ShortBuffersAreNeverOverrun) {
  ASSERT_EQ(h.insert(rec("aa01", kLen)), kOk);
  // Heap buffers of exactly the stated length: a write past them is an
  // AddressSanitizer error in the sanitizer build.
  for (uint16_t op : {kGetFirst, kGetLast, kGetEqual, kStepFirst, kStepLast, kGetGreaterOrEqual}) {
    // No room, one byte, and one byte less than the 12-byte record.
    for (uint16_t len : {uint16_t(0), uint16_t(1), uint16_t(kLen - 1)}) {
      auto data = std::make_unique<uint8_t[]>(std::max<uint16_t>(len, 1));
      std::memset(data.get(), 0x5a, std::max<uint16_t>(len, 1));
      // "aa" matches the stored record, so the searches would succeed if the buffer were long
      // enough.
      char key[2] = {'a', 'a'};
      uint16_t l = len;
      EXPECT_EQ(h.call(op, data.get(), &l, key, 0), kBadDataLength) << op << " " << len;
      EXPECT_EQ(l, len);
      // The fill pattern shows that a refused read does not deliver part of the record.
      for (uint16_t i = 0; i < len; ++i) ASSERT_EQ(data[i], 0x5a);
    }
  }
  // Data buffer and key buffer may be the same memory.
  auto both = std::make_unique<uint8_t[]>(kLen);
  std::memcpy(both.get(), "aa", 2);
  uint16_t l = kLen;
  // The record overwrites the search value in the shared buffer, so the key has to be taken before
  // any data is written.
  ASSERT_EQ(h.call(kGetEqual, both.get(), &l, both.get(), 0), kOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(both.get()), kLen), rec("aa01", kLen));
  // Position and owner buffers: get position needs 4 bytes, open reads at most 9.
  auto four = std::make_unique<uint8_t[]>(3);
  l = 3;
  EXPECT_EQ(h.call(kGetPosition, four.get(), &l, nullptr, 0), kBadDataLength);
  Handle other;
  auto owner = std::make_unique<char[]>(2);
  std::string n = fileName("ops.dat");
  l = 2;
  // Just two bytes are stated, so open may not read up to its maximum here.
  EXPECT_EQ(other.call(kOpen, owner.get(), &l, n.data(), 0), kOk);
  EXPECT_EQ(other.close(), kOk);
  // A file name without spaces or NUL: only 44 bytes are read.
  auto name = std::make_unique<char[]>(kFileNameSize);
  std::memset(name.get(), 'x', kFileNameSize);
  l = 0;
  // 44 letters make a valid name, so the answer is a missing file rather than a bad name.
  EXPECT_EQ(other.call(kOpen, nullptr, &l, name.get(), 0), kFileNotFound);
}

TEST_F(Operations, GarbageBlocksAndNullArguments) {
  std::string r(kLen, ' ');
  uint16_t len = kLen;
  char key[2] = {'a', 'a'};
  uint16_t op = kGetFirst, status = 0;
  int16_t keynum = 0;
  Handle garbage;
  // Fills the position block with varied bytes; the cast keeps the low 8 bits, so the values wrap
  // around.
  for (int i = 0; i < 128; ++i) garbage.pos[i] = uint8_t(i * 37 + 11);
  EXPECT_EQ(garbage.call(kGetFirst, r.data(), &len, key, 0), kNotOpen);
  EXPECT_EQ(garbage.close(), kNotOpen);
  Handle forged = h;  // a copy of a live block with another generation
  // Flipping all bits of the byte guarantees that it differs from the live block, while h itself
  // stays usable.
  forged.pos[12] ^= 0xff;
  EXPECT_EQ(forged.call(kGetFirst, r.data(), &len, key, 0), kNotOpen);

  // Without a place for the status the call still has to answer, through its return value.
  EXPECT_EQ(_BTRV(&op, nullptr, h.pos, r.data(), &len, key, &keynum, nullptr, nullptr), kBadOperation);
  EXPECT_EQ(_BTRV(nullptr, &status, h.pos, r.data(), &len, key, &keynum, nullptr, nullptr), kBadOperation);
  EXPECT_EQ(status, kBadOperation);
  struct Case {
    void* pos;
    void* data;
    uint16_t* len;
    void* key;
    int16_t* keynum;
    int status;
  } cases[] = {
      {nullptr, r.data(), &len, key, &keynum, kNotOpen},
      {h.pos, nullptr, &len, key, &keynum, kBadDataLength},
      {h.pos, r.data(), nullptr, key, &keynum, kBadDataLength},
      {h.pos, r.data(), &len, nullptr, &keynum, kKeyBufferMissing},
      {h.pos, r.data(), &len, key, nullptr, kBadKeyNumber},
  };
  // Each row leaves out one argument of a get first that is otherwise complete. len is reset
  // because an earlier call may have changed it.
  for (const Case& c : cases) {
    len = kLen;
    EXPECT_EQ(_BTRV(&op, &status, c.pos, c.data, c.len, c.key, c.keynum, nullptr, nullptr), c.status);
  }
  uint16_t open = kOpen, create = kCreate;
  // The key argument carries the file name for open and create, so a null there is a bad name,
  // even when the position block is null as well.
  EXPECT_EQ(_BTRV(&open, &status, h.pos, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kBadFileName);
  EXPECT_EQ(_BTRV(&create, &status, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), kBadFileName);
}

TEST_F(Operations, TransactionsCommitOrUndoTogether) {
  Handle second;
  ASSERT_EQ(createFile("two.dat", twoKeys(), true), kOk);
  ASSERT_EQ(second.open("two.dat"), kOk);
  uint16_t len = 0;
  EXPECT_EQ(h.call(kEndTransaction, nullptr, &len, nullptr, 0), kNoTransaction);
  EXPECT_EQ(h.call(kAbortTransaction, nullptr, &len, nullptr, 0), kNoTransaction);
  // Begun through h, the transaction also covers the insert made through second.
  ASSERT_EQ(h.call(kBeginTransaction, nullptr, &len, nullptr, 0), kOk);
  EXPECT_EQ(h.call(kBeginTransaction, nullptr, &len, nullptr, 0), kTransactionActive);
  ASSERT_EQ(h.insert(rec("aa01", kLen)), kOk);
  ASSERT_EQ(second.insert(rec("bb01", kLen)), kOk);
  // A file cannot be closed while the transaction is running; the refused close leaves second open
  // for the read after the abort.
  EXPECT_EQ(second.close(), kCloseInTransaction);
  ASSERT_EQ(h.call(kAbortTransaction, nullptr, &len, nullptr, 0), kOk);
  std::string r;
  // The abort has to undo the inserts in both files.
  EXPECT_EQ(h.get(kGetFirst, 0, &r), kEndOfFile);
  EXPECT_EQ(second.get(kGetFirst, 0, &r), kEndOfFile);

  ASSERT_EQ(h.call(kBeginTransaction, nullptr, &len, nullptr, 0), kOk);
  ASSERT_EQ(h.insert(rec("aa01", kLen)), kOk);
  ASSERT_EQ(second.insert(rec("bb01", kLen)), kOk);
  ASSERT_EQ(h.call(kEndTransaction, nullptr, &len, nullptr, 0), kOk);
  EXPECT_EQ(second.close(), kOk);
  uint64_t n = 0;
  // A null description asks for the count alone.
  ASSERT_EQ(statFile("two.dat", nullptr, &n), kOk);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(statFile("ops.dat", nullptr, &n), kOk);
  EXPECT_EQ(n, 1u);
}

TEST_F(Operations, IntegrityCheckPassesOnAFileInUse) {
  // Key 0 takes the seven values k0 to k6 and so repeats, while key 1 runs from 10 to 59 without
  // repeats: i = 8 gives "k118", that is "k1" and "18".
  for (int i = 0; i < 50; ++i) ASSERT_EQ(h.insert(rec("k" + std::to_string(i % 7) + std::to_string(10 + i), kLen)), kOk);
  std::string message;
  EXPECT_TRUE(integrityCheck("ops.dat", &message)) << message;
  EXPECT_FALSE(integrityCheck("missing.dat", &message));
}

}  // namespace
}  // namespace recman_test
