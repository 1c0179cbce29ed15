// Sharing a file: update conflicts between handles, record locks between
// handles and between processes, exclusive opens, files removed or replaced
// while open, reopening a file closed before it was removed or replaced, and
// a read-only open beside processes that write.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "support.h"

namespace recman_test {
namespace {

constexpr uint16_t kLen = 10;

// A get equal on key 0 (with a lock bias), the record read into *record.
int read(Handle& h, const std::string& value, uint16_t bias = 0, std::string* record = nullptr) {
  std::string r, key = value;
  int st = h.get(uint16_t(kGetEqual + bias), 0, &r, &key);
  if (record) *record = r;
  return st;
}

class Sharing : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    ASSERT_EQ(createFile("shared.dat", {kLen, 512, {{{1, 2, 0}}}}, true), kOk);
    Handle h;
    ASSERT_EQ(h.open("shared.dat"), kOk);
    for (const char* r : {"aa", "bb", "cc"}) ASSERT_EQ(h.insert(rec(r, kLen)), kOk);
    ASSERT_EQ(h.close(), kOk);
  }
};

TEST_F(Sharing, UpdateAfterAnotherHandleChangedTheRecordConflicts) {
  Handle a, b;
  ASSERT_EQ(a.open("shared.dat"), kOk);
  ASSERT_EQ(b.open("shared.dat"), kOk);
  ASSERT_EQ(read(a, "bb"), kOk);
  ASSERT_EQ(read(b, "bb"), kOk);
  ASSERT_EQ(b.update(rec("bb-b", kLen)), kOk);
  EXPECT_EQ(a.update(rec("bb-a", kLen)), kConflict);
  EXPECT_EQ(a.erase(), kConflict);
  std::string r;
  ASSERT_EQ(read(a, "bb", 0, &r), kOk);
  EXPECT_EQ(r, rec("bb-b", kLen));
  EXPECT_EQ(a.update(rec("bb-a", kLen)), kOk);
  // A delete by another handle is a conflict as well.
  ASSERT_EQ(read(b, "cc"), kOk);
  ASSERT_EQ(read(a, "cc"), kOk);
  ASSERT_EQ(a.erase(), kOk);
  EXPECT_EQ(b.update(rec("cc-b", kLen)), kConflict);
  EXPECT_EQ(a.close(), kOk);
  EXPECT_EQ(b.close(), kOk);
}

TEST_F(Sharing, RecordLocksBetweenHandles) {
  Handle a, b;
  ASSERT_EQ(a.open("shared.dat"), kOk);
  ASSERT_EQ(b.open("shared.dat"), kOk);
  ASSERT_EQ(read(a, "bb", kLockSingleNoWait), kOk);
  for (uint16_t bias : {kLockSingleNoWait, kLockMultipleNoWait, kLockSingleWait})
    EXPECT_EQ(read(b, "bb", bias), kLocked) << bias;
  ASSERT_EQ(read(b, "bb"), kOk);  // plain reads are never blocked
  EXPECT_EQ(b.update(rec("bb-b", kLen)), kLocked);
  EXPECT_EQ(b.erase(), kLocked);
  EXPECT_EQ(read(b, "cc", kLockSingleNoWait), kOk);  // other records are free

  // A second single-record lock gives the first one back; multiple locks add up.
  ASSERT_EQ(read(a, "aa", kLockSingleNoWait), kOk);
  EXPECT_EQ(read(b, "bb", kLockSingleNoWait), kOk);
  ASSERT_EQ(read(a, "aa", kLockMultipleNoWait), kOk);
  uint16_t len = 0;
  ASSERT_EQ(b.call(kUnlock, nullptr, &len, nullptr, 0), kOk);
  ASSERT_EQ(read(a, "bb", kLockMultipleNoWait), kOk);
  EXPECT_EQ(read(b, "aa", kLockSingleNoWait), kLocked);
  EXPECT_EQ(read(b, "bb", kLockSingleNoWait), kLocked);
  // An update by the holder releases that record; an unlock releases the rest.
  ASSERT_EQ(a.update(rec("bb-a", kLen)), kOk);
  EXPECT_EQ(read(b, "bb", kLockSingleNoWait), kOk);
  ASSERT_EQ(a.call(kUnlock, nullptr, &len, nullptr, 0), kOk);
  EXPECT_EQ(read(b, "aa", kLockMultipleNoWait), kOk);
  // Closing releases every lock of the handle.
  EXPECT_EQ(b.close(), kOk);
  EXPECT_EQ(read(a, "aa", kLockSingleNoWait), kOk);
  EXPECT_EQ(a.close(), kOk);
}

TEST_F(Sharing, RecordLocksBetweenProcessesVanishWithTheHolder) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    Handle h;
    char ok = (h.open("shared.dat") == kOk && read(h, "bb", kLockSingleNoWait) == kOk) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    for (;;) pause();
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  Handle h;
  ASSERT_EQ(h.open("shared.dat"), kOk);
  EXPECT_EQ(read(h, "bb", kLockSingleNoWait), kLocked);
  EXPECT_EQ(read(h, "bb", kLockMultipleWait), kLocked);  // after the bounded wait
  EXPECT_EQ(read(h, "bb"), kOk);
  EXPECT_EQ(h.update(rec("bb-parent", kLen)), kLocked);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // A server lets go of a session's locks once it has seen the session end,
  // a moment after the process: there the read waits its bounded while.
  EXPECT_EQ(read(h, "bb", onServer() ? kLockSingleWait : kLockSingleNoWait), kOk);
  EXPECT_EQ(h.update(rec("bb-parent", kLen)), kOk);
  EXPECT_EQ(h.close(), kOk);
  close(ready[0]);
  close(ready[1]);
}

// A child forked by the holder of a record lock, which never calls the record
// manager, does not keep the lock once the holder is gone (on a server, once
// the server has seen the holder's session end: the read waits its while).
TEST_F(Sharing, RecordLocksVanishWithTheHolderThoughItsForkedChildLivesOn) {
  int ready[2], forked[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(forked), 0);
  pid_t holder = fork();
  if (holder == 0) {
    Handle h;
    char ok = (h.open("shared.dat") == kOk && read(h, "bb", kLockSingleNoWait) == kOk) ? 'y' : 'n';
    const pid_t child = fork();
    if (child == 0) {
      // Its fork has returned here, so the library's part of the fork is done.
      (void)!write(forked[1], "c", 1);
      alarm(20);  // ends by itself should the test stop before it kills it
      for (;;) pause();
    }
    char c;
    if (::read(forked[0], &c, 1) != 1) ok = 'n';
    (void)!write(ready[1], &child, sizeof child);
    (void)!write(ready[1], &ok, 1);
    for (;;) pause();
  }
  pid_t child = 0;
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &child, sizeof child), ssize_t(sizeof child));
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  ASSERT_EQ(ok, 'y');
  Handle h;
  ASSERT_EQ(h.open("shared.dat"), kOk);
  EXPECT_EQ(read(h, "bb", onServer() ? kLockSingleWait : kLockSingleNoWait), kOk);
  EXPECT_EQ(h.update(rec("bb-parent", kLen)), kOk);
  EXPECT_EQ(h.close(), kOk);
  kill(child, SIGKILL);
  for (int fd : {ready[0], ready[1], forked[0], forked[1]}) close(fd);
}

TEST_F(Sharing, ExclusiveOpenKeepsOthersOut) {
  Handle a, b;
  ASSERT_EQ(a.open("shared.dat", kModeExclusive), kOk);
  EXPECT_EQ(b.open("shared.dat"), kFileInUse);
  EXPECT_EQ(a.close(), kOk);
  ASSERT_EQ(b.open("shared.dat", kModeReadOnly), kOk);
  EXPECT_EQ(a.open("shared.dat", kModeExclusive), kFileInUse);
  EXPECT_EQ(b.close(), kOk);
}

TEST_F(Sharing, RemovedOrReplacedFileAnswersMovedOnce) {
  struct Case {
    const char* what;
    bool replace;
  } cases[] = {{"removed", false}, {"replaced", true}};
  for (const Case& c : cases) {
    Handle a;
    ASSERT_EQ(a.open("shared.dat"), kOk);
    ASSERT_EQ(read(a, "aa"), kOk);
    if (c.replace) {
      ASSERT_EQ(createFile("shared.dat", {kLen, 512, {{{1, 2, 0}}}}, true), kOk);
    } else {
      ASSERT_EQ(removeFile("shared.dat"), kOk);
    }
    EXPECT_EQ(read(a, "aa"), kLostFile) << c.what;
    EXPECT_EQ(read(a, "aa"), kNotOpen) << c.what;  // the handle is dead
    if (!c.replace) {
      ASSERT_EQ(createFile("shared.dat", {kLen, 512, {{{1, 2, 0}}}}, true), kOk);
    }
    // The new file is empty and sound; the old handle's side files did not leak into it.
    ASSERT_EQ(a.open("shared.dat"), kOk);
    EXPECT_EQ(read(a, "aa"), kKeyNotFound) << c.what;
    ASSERT_EQ(a.insert(rec("aa", kLen)), kOk);
    EXPECT_EQ(a.close(), kOk);
    std::string message;
    EXPECT_TRUE(integrityCheck("shared.dat", &message)) << message;
  }
}


// Runs `change` in a child process and waits for it; true when it answered 0.
bool inChild(const std::function<int()>& change) {
  pid_t child = fork();
  if (child == 0) _exit(change() == kOk ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A closed file's connection may wait idle for the next open: whatever
// happened to the file meanwhile, in this process or another one, the next
// open must see the file as it is now.
TEST_F(Sharing, ReopenAfterCloseSeesTheFileAsItIsNow) {
  const FileDescription wider{12, 512, {{{1, 2, 0}}}};
  struct Case {
    const char* what;
    std::function<bool()> change;
  } cases[] = {
      {"replaced here", [&] { return createFile("shared.dat", wider, true) == kOk; }},
      {"removed and created here",
       [&] { return removeFile("shared.dat") == kOk && createFile("shared.dat", wider, true) == kOk; }},
      {"replaced by another process", [&] { return inChild([&] { return createFile("shared.dat", wider, true); }); }},
      {"removed and created by another process",
       [&] {
         return inChild([&] {
           int st = removeFile("shared.dat");
           return st != kOk ? st : createFile("shared.dat", wider, true);
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(createFile("shared.dat", {kLen, 512, {{{1, 2, 0}}}}, true), kOk);
    Handle a;
    ASSERT_EQ(a.open("shared.dat"), kOk);
    ASSERT_EQ(a.insert(rec("aa", kLen)), kOk);
    ASSERT_EQ(a.close(), kOk);
    ASSERT_TRUE(c.change());
    // The new, empty file with its own record length, not the old one.
    ASSERT_EQ(a.open("shared.dat"), kOk);
    EXPECT_EQ(read(a, "aa"), kKeyNotFound);
    EXPECT_EQ(a.recordLength, 12);
    EXPECT_EQ(a.insert(rec("bb", 12)), kOk);
    EXPECT_EQ(a.close(), kOk);
    uint64_t records = 0;
    FileDescription description;
    ASSERT_EQ(statFile("shared.dat", &description, &records), kOk);
    EXPECT_EQ(description.recordLength, 12);
    EXPECT_EQ(records, 1u);
    std::string message;
    EXPECT_TRUE(integrityCheck("shared.dat", &message)) << message;
  }
}

TEST_F(Sharing, ReopenedFileStillAnswersMovedWhenReplacedOrRemoved) {
  struct Case {
    const char* what;
    std::function<int()> change;
  } cases[] = {
      {"replaced by another process", [] { return createFile("shared.dat", {kLen, 512, {{{1, 2, 0}}}}, true); }},
      {"removed by another process", [] { return removeFile("shared.dat"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!fileExists("shared.dat")) {
      ASSERT_EQ(createFile("shared.dat", {kLen, 512, {{{1, 2, 0}}}}, true), kOk);
    }
    Handle a;
    ASSERT_EQ(a.open("shared.dat"), kOk);
    ASSERT_EQ(a.close(), kOk);
    ASSERT_EQ(a.open("shared.dat"), kOk);  // on the connection kept from the first open
    ASSERT_TRUE(inChild(c.change));
    EXPECT_EQ(read(a, "aa"), kLostFile);
    EXPECT_EQ(read(a, "aa"), kNotOpen);
  }
  // Removed: nothing to open.
  Handle b;
  EXPECT_EQ(b.open("shared.dat"), kFileNotFound);
}

// A file found gone by the operation itself, not by the check before it (on a
// server: its table dropped by other means, which no process announces),
// closes the handle as that check does: the next call answers "not open".
TEST_F(Sharing, FileGoneUnderTheOperationClosesTheHandle) {
  if (!onServer()) GTEST_SKIP() << "a table dropped behind the library's back: files on a server";
  Handle a;
  ASSERT_EQ(a.open("shared.dat"), kOk);
  ASSERT_EQ(read(a, "aa"), kOk);
  dropSchema(schema_);
  EXPECT_EQ(read(a, "aa"), kLostFile);
  EXPECT_EQ(read(a, "aa"), kNotOpen);
}

TEST_F(Sharing, FileRemovedOutsideTheLibraryIsNotFoundOnReopen) {
  SKIP_ON_SERVER("no data file to remove by other means");
  Handle a;
  ASSERT_EQ(a.open("shared.dat"), kOk);
  ASSERT_EQ(a.close(), kOk);
  std::string path;
  ASSERT_EQ(resolvePath("shared.dat", &path), kOk);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(a.open("shared.dat"), kFileNotFound);
}

TEST_F(Sharing, ClosedConnectionIsNotTakenOverByAForkedChild) {
  Handle a;
  ASSERT_EQ(a.open("shared.dat"), kOk);
  ASSERT_EQ(a.close(), kOk);
  // The child opens, writes and closes on a connection of its own, and the
  // parent, reopening on its kept connection, sees the child's record.
  ASSERT_TRUE(inChild([] {
    Handle h;
    if (int st = h.open("shared.dat")) return st;
    if (int st = h.insert(rec("dd", kLen))) return st;
    return h.close();
  }));
  ASSERT_EQ(a.open("shared.dat"), kOk);
  EXPECT_EQ(read(a, "dd"), kOk);
  EXPECT_EQ(a.close(), kOk);
  std::string message;
  EXPECT_TRUE(integrityCheck("shared.dat", &message)) << message;
}

// A read-only open in a process where nothing else has the file open, beside
// processes that write: started with no connection anywhere (the file is
// made in a child), so that each process's connection is its own.
class ReadOnlySharing : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    ASSERT_TRUE(inChild([] {
      if (int st = createFile("shared.dat", {kLen, 512, {{{1, 2, 0}}}}, true)) return st;
      Handle h;
      if (int st = h.open("shared.dat")) return st;
      if (int st = h.insert(rec("aa", kLen))) return st;
      return h.close();
    }));
  }
};

// A handle that only reads, opened first, does not keep a handle of the
// same process that writes from writing, and sees what it wrote.
TEST_F(ReadOnlySharing, WriterOpenedAfterAReadOnlyHandleOfTheSameProcessWrites) {
  EXPECT_TRUE(inChild([] {
    Handle reader, writer;
    if (int st = reader.open("shared.dat", kModeReadOnly)) return st;
    if (int st = read(reader, "aa")) return st;
    if (int st = writer.open("shared.dat")) return st;
    if (int st = writer.insert(rec("bb", kLen))) return st;
    if (int st = read(reader, "bb")) return st;
    if (int st = writer.close()) return st;
    return reader.close();
  }));
}

// The reader opens first, alone, and reads again after each change.
TEST_F(ReadOnlySharing, ReadOnlyOpenSeesWhatOtherProcessesWrite) {
  struct Change {
    const char* what;
    const char* key;
    std::function<bool()> make;
  };
  auto writeAndClose = [](const char* key) {
    return inChild([key] {
      Handle h;
      if (int st = h.open("shared.dat")) return st;
      if (int st = h.insert(rec(key, kLen))) return st;
      return h.close();
    });
  };
  // Killed after its write was acknowledged: the record is in the log only.
  auto writeAndDie = [](const char* key) {
    pid_t child = fork();
    if (child == 0) {
      Handle h;
      if (h.open("shared.dat") == kOk && h.insert(rec(key, kLen)) == kOk) ::kill(::getpid(), SIGKILL);
      _exit(1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  };
  const Change changes[] = {
      {"written by a process that ended", "bb", [&] { return writeAndClose("bb"); }},
      {"written by a process killed before its log was folded", "cc", [&] { return writeAndDie("cc"); }},
      {"written again after that", "dd", [&] { return writeAndClose("dd"); }},
  };
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  // Each side closes the other's ends: a side that dies then ends the other's wait.
  pid_t reader = fork();
  if (reader == 0) {
    ::close(go[1]);
    ::close(done[0]);
    Handle h;
    char answer = h.open("shared.dat", kModeReadOnly) == kOk && read(h, "aa") == kOk && read(h, "bb") == kKeyNotFound
                      ? 'y' : 'n';
    for (const Change& c : changes) {
      char step = 0;
      if (::write(done[1], &answer, 1) != 1 || ::read(go[0], &step, 1) != 1) _exit(2);
      answer = read(h, c.key) == kOk ? 'y' : 'n';
    }
    if (::write(done[1], &answer, 1) != 1) _exit(2);
    _exit(h.close() == kOk ? 0 : 1);
  }
  ::close(go[0]);
  ::close(done[1]);
  char answer = 0;
  ASSERT_EQ(::read(done[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y') << "before any change";
  for (const Change& c : changes) {
    EXPECT_TRUE(c.make()) << c.what;
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_EQ(::read(done[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y') << c.what;
  }
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(go[1]);
  ::close(done[0]);
  std::string message;
  EXPECT_TRUE(integrityCheck("shared.dat", &message)) << message;
}

// Writes to a file's log that a process held back (frames of a transaction
// too large for its memory, which it then undid) never land over what another
// process committed after it: once the other commits and this process writes
// again, every committed record reads back and the file checks whole.
TEST_F(RecmanTest, UndoneLargeTransactionWritesNothingOverLaterCommitsOfOthers) {
  constexpr uint16_t kBig = 200;
  ASSERT_EQ(createFile("undone.dat", {kBig, 4096, {{{1, 8, 0}}}}, true), kOk);
  auto record = [&](char who, int n) {
    char head[16];
    std::snprintf(head, sizeof head, "%c%07d", who, n);
    return rec(head, kBig);
  };
  constexpr int kUndone = 12000, kOthers = 16000;
  Handle a;
  ASSERT_EQ(a.open("undone.dat"), kOk);
  ASSERT_EQ(a.transaction(kBeginTransaction), kOk);
  for (int n = 0; n < kUndone; ++n) ASSERT_EQ(a.insert(record('A', n)), kOk);
  ASSERT_EQ(a.transaction(kAbortTransaction), kOk);

  // The other process commits in one transaction and stays, with the log as
  // it left it (no fold at its exit), while this one writes again.
  int done[2], hold[2];
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t child = fork();
  if (child == 0) {
    close(done[0]);
    close(hold[1]);  // the parent's end: the child goes on when the parent ends
    Handle b;
    int st = b.open("undone.dat");
    if (st == kOk) st = b.transaction(kBeginTransaction);
    for (int n = 0; n < kOthers && st == kOk; ++n) st = b.insert(record('B', n));
    if (st == kOk) st = b.transaction(kEndTransaction);
    char c = st == kOk ? 'y' : 'n';
    if (::write(done[1], &c, 1) != 1) _exit(1);
    (void)!::read(hold[0], &c, 1);
    _exit(0);
  }
  close(done[1]);  // a child that dies ends the read below
  close(hold[0]);
  struct Reaped {
    pid_t pid;
    int fds[2];
    ~Reaped() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      for (int fd : fds) close(fd);
    }
  } reaped{child, {done[0], hold[1]}};
  char c = 0;
  ASSERT_EQ(::read(done[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(a.insert(record('C', 0)), kOk);

  std::string r, key;
  int count = 0;
  for (int st = a.get(kGetFirst, 0, &r, &key); st == kOk; st = a.get(kGetNext, 0, &r, &key), ++count) {
    char who = r[0];
    int n = std::atoi(r.substr(1, 7).c_str());
    ASSERT_EQ(r, record(who, n)) << "record " << count;
    ASSERT_NE(who, 'A');
  }
  EXPECT_EQ(count, kOthers + 1);
  ASSERT_EQ(a.close(), kOk);
  std::string message;
  EXPECT_TRUE(integrityCheck("undone.dat", &message)) << message;
}

}  // namespace
}  // namespace recman_test
