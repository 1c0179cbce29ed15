// Walking a file with get next / previous and step next while other handles,
// other processes and the walker itself write between the steps.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "support.h"

namespace recman_test {
namespace {

constexpr uint16_t kLen = 12;

// Key 0: bytes 1-2, duplicates allowed, modifiable. Key 1: bytes 3-4, unique, modifiable.
FileDescription walkFile() {
  return {kLen, 512, {{{1, 2, kKeyDuplicates | kKeyModifiable}}, {{3, 2, kKeyModifiable}}}};
}

// Runs `body` in a child process with a handle of its own; true when it returned kOk.
bool inChild(const std::function<int(Handle&)>& body) {
  pid_t child = fork();
  if (child == 0) {
    Handle h;
    _exit(h.open("walk.dat") == kOk && body(h) == kOk && h.close() == kOk ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Walks : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    ASSERT_EQ(createFile("walk.dat", walkFile(), true), kOk);
    ASSERT_EQ(w.open("walk.dat"), kOk);
    ASSERT_EQ(o.open("walk.dat"), kOk);
    for (const char* r : {"aa10", "bb20", "bb30", "cc40", "dd50"}) ASSERT_EQ(o.insert(rec(r, kLen)), kOk);
  }
  void TearDown() override {
    w.close();
    o.close();
    RecmanTest::TearDown();
  }
 public:
  // Positions `h` on the record with value `value` of key `key`.
  static int seek(Handle& h, int16_t key, const std::string& value) {
    std::string r, k = value;
    return h.get(kGetEqual, key, &r, &k);
  }
  Handle w, o;  // the walker and another handle
};

// The head of a record: its bytes up to the padding.
std::string head(const std::string& r) { return r.substr(0, r.find('.')); }

// The records an operation answers until end of file.
std::string rest(Handle& h, uint16_t op, int16_t key) {
  std::string out, r;
  int st;
  while ((st = op == kStepNext ? h.step(op, &r) : h.get(op, key, &r)) == kOk) out += head(r) + " ";
  EXPECT_EQ(st, kEndOfFile);
  return out;
}

TEST_F(Walks, WritesBetweenStepsAreSeenByTheNextStep) {
  struct Case {
    const char* what;
    int16_t key;
    uint16_t op;
    std::string start;  // value of `key` to start from; one step is taken before the write
    std::string first;  // the record that step answers
    std::function<int(Walks&)> write;
    std::string rest;  // what the walk answers after the write
  } cases[] = {
      {"duplicate inserted behind the current one", 0, kGetNext, "bb", "bb30",
       [](Walks& t) { return t.o.insert(rec("bb60", kLen)); }, "bb60 cc40 dd50 "},
      {"new value inserted right after the current one", 0, kGetNext, "bb", "bb30",
       [](Walks& t) { return t.o.insert(rec("bc60", kLen)); }, "bc60 cc40 dd50 "},
      {"next record deleted", 0, kGetNext, "bb", "bb30",
       [](Walks& t) { return seek(t.o, 1, "40") ?: t.o.erase(); }, "dd50 "},
      {"next record's data updated", 0, kGetNext, "bb", "bb30",
       [](Walks& t) { return seek(t.o, 1, "40") ?: t.o.update(rec("cc40new", kLen)); }, "cc40new dd50 "},
      {"next record's key moved behind a later one", 0, kGetNext, "bb", "bb30",
       [](Walks& t) { return seek(t.o, 1, "40") ?: t.o.update(rec("ee40", kLen)); }, "dd50 ee40 "},
      {"later record's key moved before the position", 0, kGetNext, "bb", "bb30",
       [](Walks& t) { return seek(t.o, 1, "50") ?: t.o.update(rec("ba50", kLen)); }, "cc40 "},
      {"insert by another process", 0, kGetNext, "bb", "bb30",
       [](Walks&) { return inChild([](Handle& h) { return h.insert(rec("bb70", kLen)); }) ? kOk : kIoError; },
       "bb70 cc40 dd50 "},
      {"insert committed at the end of a transaction", 0, kGetNext, "bb", "bb30",
       [](Walks& t) {
         uint16_t len = 0;
         return t.o.call(kBeginTransaction, nullptr, &len, nullptr, 0) ?: t.o.insert(rec("bc80", kLen))
                    ?: t.o.call(kEndTransaction, nullptr, &len, nullptr, 0);
       },
       "bc80 cc40 dd50 "},
      {"walker inserts: it goes on from the new record", 0, kGetNext, "bb", "bb30",
       [](Walks& t) { return t.w.insert(rec("bb90", kLen)); }, "cc40 dd50 "},
      {"walker deletes the current record", 0, kGetNext, "bb", "bb30", [](Walks& t) { return t.w.erase(); },
       "cc40 dd50 "},
      {"backward: value inserted just before the current one", 0, kGetPrevious, "cc", "bb30",
       [](Walks& t) { return t.o.insert(rec("bb25", kLen)); }, "bb20 aa10 "},
      {"backward: insert between the next two records", 0, kGetPrevious, "cc", "bb30",
       [](Walks& t) { return t.o.insert(rec("ba25", kLen)); }, "bb20 ba25 aa10 "},
      {"unique key: value inserted right after the current one", 1, kGetNext, "20", "bb30",
       [](Walks& t) { return t.o.insert(rec("zz35", kLen)); }, "zz35 cc40 dd50 "},
      {"insertion order: record added at the end", 0, kStepNext, "bb", "bb30",
       [](Walks& t) { return t.o.insert(rec("aa99", kLen)); }, "cc40 dd50 aa99 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    ASSERT_EQ(seek(w, c.key, c.start), kOk);
    std::string r;
    ASSERT_EQ(c.op == kStepNext ? w.step(c.op, &r) : w.get(c.op, c.key, &r), kOk);
    ASSERT_EQ(head(r), c.first);
    ASSERT_EQ(c.write(*this), kOk);
    EXPECT_EQ(rest(w, c.op, c.key), c.rest);
  }
}

// A long walk reads many records at a time; another process's commit made
// while the walk is served from them is still seen by the next step, in
// either direction, and the walk still ends where the file does.
TEST_F(Walks, CommitsDuringALongWalkAreSeenByTheNextStep) {
  constexpr int kRecords = 3000, kBefore = 1500;  // steps before the write, well into a long read
  const FileDescription longFile{kLen, 1024, {{{1, 6, 0}}}};
  auto name = [](int i) {
    char b[8];
    std::snprintf(b, sizeof b, "r%05d", i);
    return std::string(b);
  };
  for (uint16_t op : {kGetNext, kGetPrevious}) {
    SCOPED_TRACE(op == kGetNext ? "next" : "previous");
    Handle lw, lo;
    ASSERT_EQ(createFile("long.dat", longFile, true), kOk);
    ASSERT_EQ(lo.open("long.dat"), kOk);
    for (int i = 0; i < kRecords; ++i) ASSERT_EQ(lo.insert(rec(name(i), kLen)), kOk);
    ASSERT_EQ(lw.open("long.dat"), kOk);
    const bool forward = op == kGetNext;
    std::string r;
    ASSERT_EQ(lw.get(forward ? kGetFirst : kGetLast, 0, &r), kOk);
    for (int n = 0; n < kBefore; ++n) ASSERT_EQ(lw.get(op, 0, &r), kOk);
    // The walk stands on record 1500 (next) or 1499 (previous); the other
    // process changes records a little further on in the walk's direction.
    const int sign = forward ? 1 : -1, at = forward ? kBefore : kRecords - 1 - kBefore;
    ASSERT_EQ(head(r), name(at));
    const int changed = at + sign * 100, gone = at + sign * 200;
    pid_t child = fork();
    if (child == 0) {
      Handle h;
      std::string k = name(changed), found;
      bool ok = h.open("long.dat") == kOk && h.get(kGetEqual, 0, &found, &k) == kOk &&
                h.update(rec(name(changed) + "new", kLen)) == kOk;
      k = name(gone);
      ok = ok && h.get(kGetEqual, 0, &found, &k) == kOk && h.erase() == kOk && h.close() == kOk;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string want;
    for (int i = at + sign; i >= 0 && i < kRecords; i += sign)
      if (i != gone) want += (i == changed ? name(i) + "new" : name(i)) + " ";
    EXPECT_EQ(rest(lw, op, 0), want);
    lw.close();
    lo.close();
    ASSERT_EQ(removeFile("long.dat"), kOk);
  }
}

TEST_F(Walks, DirectionAndKeyChangesBetweenSteps) {
  std::string r;
  ASSERT_EQ(w.get(kGetFirst, 0, &r), kOk);
  std::string trail = head(r) + " ";
  // next, next, previous, next on key 1, previous on key 1, step next
  for (auto [op, key] : std::initializer_list<std::pair<uint16_t, int16_t>>{
           {kGetNext, 0}, {kGetNext, 0}, {kGetPrevious, 0}, {kGetNext, 1}, {kGetPrevious, 1}, {kStepNext, 0}}) {
    ASSERT_EQ(op == kStepNext ? w.step(op, &r) : w.get(op, key, &r), kOk);
    trail += head(r) + " ";
  }
  EXPECT_EQ(trail, "aa10 bb20 bb30 bb20 bb30 bb20 bb30 ");
  // At the end the walk stays at the end, then finds what is added behind it.
  ASSERT_EQ(w.get(kGetLast, 0, &r), kOk);
  EXPECT_EQ(w.get(kGetNext, 0, &r), kEndOfFile);
  EXPECT_EQ(w.get(kGetNext, 0, &r), kEndOfFile);
  ASSERT_EQ(o.insert(rec("ee60", kLen)), kOk);
  ASSERT_EQ(w.get(kGetNext, 0, &r), kOk);
  EXPECT_EQ(head(r), "ee60");
}

TEST_F(Walks, LockedStepsReadTheRecordAfresh) {
  std::string r;
  ASSERT_EQ(seek(w, 0, "bb"), kOk);
  ASSERT_EQ(w.get(kGetNext, 0, &r), kOk);  // bb30, read kept open
  ASSERT_EQ(seek(o, 1, "40"), kOk);
  ASSERT_EQ(o.update(rec("cc40new", kLen)), kOk);
  ASSERT_EQ(w.get(uint16_t(kGetNext) + kLockSingleNoWait, 0, &r), kOk);
  EXPECT_EQ(head(r), "cc40new");
  EXPECT_EQ(o.update(rec("cc40other", kLen)), kLocked);
  EXPECT_EQ(w.update(rec("cc40w", kLen)), kOk);  // the walker holds the version it locked
}

TEST_F(Walks, FileRemovedOrReplacedByAnotherProcessAnswersMoved) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    TearDown();
    SetUp();
    std::string r;
    ASSERT_EQ(seek(w, 0, "bb"), kOk);
    ASSERT_EQ(w.get(kGetNext, 0, &r), kOk);
    pid_t child = fork();
    if (child == 0) _exit((replace ? createFile("walk.dat", walkFile(), true) : removeFile("walk.dat")) == kOk ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(w.get(kGetNext, 0, &r), kLostFile);
    EXPECT_EQ(w.get(kGetNext, 0, &r), kNotOpen);
  }
}

}  // namespace
}  // namespace recman_test
