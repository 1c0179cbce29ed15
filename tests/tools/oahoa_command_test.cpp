// Drives the built oahoa command as a user would, in a temporary data root:
// init, catalog, call, file dump and load, the usage log, and the errors.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "read_file.h"

namespace {

// What one finished run of the command left behind. The two streams are copies of the whole
// captured text, so a Result stays valid after a later run overwrites the capture files.
struct Result {
  // The command's exit status, or -1 when a signal ended it. 126 and 127 come from the child
  // branch of run(): 126 when changing the user failed, 127 when the command could not be started.
  int exitStatus;
  std::string out, err;
};

// Gives each test its own temporary directory. The data root is a path below it that SetUp does
// not create, so a test runs init before it relies on a catalog. The capture files of run() lie in
// base, beside the root, and do not show up when a test walks the root's tree.
class OahoaCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it chose over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char dir[] = "/tmp/oahoa-cli-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    base = dir;
    root = base + "/root";
    // Set in the test process and inherited through fork and execv, so a command run without a
    // root of its own on the command line works in this test's root.
    setenv("OAHOA_DATA", root.c_str(), 1);
  }
  // Takes along anything a test made below base, a second root included. Directories must be
  // writable again by now, or their entries cannot be removed.
  void TearDown() override { std::filesystem::remove_all(base); }

  // Runs `oahoa ARGS...` with stdin from `input`; captures both streams.
  Result run(const std::vector<std::string>& args, const std::string& input = "") {
    // The names are the same for each run, which works because run() waits for its child before it
    // returns. Two commands at once would write over each other's output.
    const std::string in = base + "/stdin", out = base + "/stdout", err = base + "/stderr";
    // The temporary stream is destroyed at the end of this statement, so the input is flushed and
    // closed before the child opens it.
    std::ofstream(in, std::ios::binary) << input;
    const pid_t pid = fork();
    if (pid == 0) {
      // The redirections come before the change of user below: the files belong to the user
      // running the test, and the other user might not be allowed to open them.
      freopen(in.c_str(), "rb", stdin);
      freopen(out.c_str(), "wb", stdout);
      freopen(err.c_str(), "wb", stderr);
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups. A failure at any step ends the child with 126, so the command never runs with more
      // rights than the test asked for.
      if (runAs >= 0 && (setgroups(0, nullptr) != 0 || setgid(runAs) != 0 || setuid(runAs) != 0)) _exit(126);
      // execv wants pointers to non-const char and a null pointer at the end. The strings stay
      // owned by args, which outlives the call.
      std::vector<char*> argv{const_cast<char*>(OAHOA_COMMAND)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(OAHOA_COMMAND, argv.data());
      // Reached only when execv failed. _exit, unlike exit, leaves alone the exit handlers and
      // unflushed buffers that the child copied from the test process.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The streams are read only after waitpid, when the command has written everything it is going
    // to write.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }

  // Runs a command that is expected to succeed and shows its standard error if it does not. The
  // check is an EXPECT because the ASSERT macros need a function returning void; the caller
  // therefore goes on with the result even after a failure.
  Result ok(const std::vector<std::string>& args, const std::string& input = "") {
    Result r = run(args, input);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r;
  }

  std::string base, root;
  int runAs = -1;  // a user id to run the command as, when the test runs as root
};

// True when the text holds a byte that a terminal would act on or show raw.
bool hasRawBytes(std::string_view text) {
  // Newline passes because messages end in one. Everything from 0x7f up counts as raw, so even
  // well-formed UTF-8 would be reported; the cast makes the comparison with 0x7f work where char
  // is signed.
  for (const char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || static_cast<unsigned char>(c) >= 0x7f) return true;
  return false;
}

// The second init must respect a definition changed since the first. Between the two, OAHOA47 gets
// a new file and record length, and the last lines check that these values, not the built-in ones,
// are still there.
TEST_F(OahoaCommand, InitMakesCatalogAndWorkDirectoryAndKeepsWhatExistsOnASecondRun) {
  const Result first = ok({"init"});
  EXPECT_NE(first.out.find("added 62 file definitions"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("62 definitions for 63 entry points (OAHOA90 and OAHOA90A share one)"), std::string::npos)
      << first.out;
  // The key the table knows: the key field at the start, not modifiable.
  EXPECT_NE(ok({"catalog", "show", "OAHOA05", "--json"}).out.find("\"keys\":[\"1:80\"]"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(root + "/c/vorn/corebase/temp"));
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/catalog.dat"));

  // The name is typed in lower case and looked up below as OAHOA47, so names are matched without
  // regard to case. No page size is given, and the definition is expected to show 4096.
  ok({"catalog", "set", "oahoa47", "--file", "DATA/ACCOUNTS.DAT", "--record-length", "174"});
  // The root is given as an argument this time; it is the same directory the environment names.
  const Result second = ok({"init", root});
  EXPECT_NE(second.out.find("nothing changed (62 definitions kept)"), std::string::npos) << second.out;
  const Result show = ok({"catalog", "show", "OAHOA47", "--json"});
  EXPECT_NE(show.out.find("\"file\":\"DATA/ACCOUNTS.DAT\""), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\"record_length\":174,\"page_size\":4096"), std::string::npos) << show.out;
}

// Follows the setting file through three states: absent after refused options, written once and
// then left alone by an identical init, and kept as it is when it names a different engine.
TEST_F(OahoaCommand, InitWritesTheStorageEngineSettingAndKeepsARootToItsEngine) {
  // Unknown engines and stray options are usage errors; nothing is made.
  EXPECT_EQ(run({"init", "--backend", "no-such-engine"}).exitStatus, 2);
  // A connection without a backend to use it is refused, even though the option itself is a known
  // one.
  EXPECT_EQ(run({"init", "--connection", "host=/tmp"}).exitStatus, 2);
  EXPECT_FALSE(std::filesystem::exists(root + "/oahoa.conf"));

  const Result made = ok({"init", "--backend", "sqlite", "--connection", "dbname=x", "--schema", "s1"});
  EXPECT_NE(made.out.find("wrote " + root + "/oahoa.conf"), std::string::npos) << made.out;
  // One search string covers all three lines, so their order and the absence of anything between
  // them are checked too.
  EXPECT_EQ(slurp(root + "/oahoa.conf").find("backend = sqlite\nconnection = dbname=x\nschema = s1\n") !=
                std::string::npos,
            true);
  struct stat st;
  ASSERT_EQ(stat((root + "/oahoa.conf").c_str(), &st), 0);
  // The mask removes the file-type bits that stat reports along with the permissions: a regular
  // file's 0100600 becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a setting naming a connection is the user's own";
  EXPECT_NE(ok({"init", "--backend", "sqlite", "--connection", "dbname=x", "--schema", "s1"}).out.find("nothing changed"),
            std::string::npos);

  // A root set to another engine keeps it: its files were made there.
  std::ofstream(root + "/oahoa.conf", std::ios::trunc) << "backend = other\n";
  const Result refused = run({"init", "--backend", "sqlite"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("another storage engine"), std::string::npos) << refused.err;
  // The whole file is compared, so a refused init may neither rewrite the setting nor add to it.
  EXPECT_EQ(slurp(root + "/oahoa.conf"), "backend = other\n");
}

// Takes one record through insert and lookup, then looks at two statuses that are not errors of
// the command itself: a key that is missing and a key that is already there.
TEST_F(OahoaCommand, CallInsertsAndReadsBackThroughTheCatalogEntry) {
  ok({"init"});
  ok({"catalog", "set", "OAHOA47", "--file", "DATA/ACCOUNTS.DAT", "--record-length", "174"});
  const Result insert = ok({"call", "OAHOA47", "--op", "2", "--record", "SA00000001Ana\\x01\\\\"});
  EXPECT_NE(insert.out.find("status  0000000  success"), std::string::npos) << insert.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/data/accounts.dat"));

  // The operation is written with leading zeros here and as a plain 5 elsewhere; both mean
  // get-equal.
  const Result get = ok({"call", "OAHOA47", "--op", "00005", "--record", "SA00000001", "--json"});
  EXPECT_NE(get.out.find("\"status\":\"0000000\""), std::string::npos) << get.out;
  EXPECT_NE(get.out.find("\"record\":\"SA00000001Ana\\\\x01\\\\\\\\ "), std::string::npos) << get.out;

  // A status other than 0 is data, printed on stdout, and exit status 1.
  const Result missing = run({"call", "OAHOA47", "--op", "get-equal", "--record", "SA00000009"});
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_NE(missing.out.find("status  0000004  key not found"), std::string::npos) << missing.out;
  // This record has the key of the first one but not the rest of its contents, so the refusal
  // rests on the key alone.
  const Result duplicate = run({"call", "OAHOA47", "--op", "insert", "--record", "SA00000001"});
  EXPECT_EQ(duplicate.exitStatus, 1);
  EXPECT_NE(duplicate.out.find("0000005  duplicate key"), std::string::npos) << duplicate.out;
}

TEST_F(OahoaCommand, CallSendsCommonAreaFieldsAndSignedOpenMode) {
  ok({"init"});
  // The two fields set here change nothing in the stored record that the test looks at; they are
  // checked in the log row further down.
  ok({"call", "OAHOA47", "--op", "2", "--record", "SA1", "--set", "logSourceFirst=TELLER01", "--set",
      "logSourceKey=KEY-42"});
  // Read-only mode goes out as "00r" and still reads.
  const Result ro = ok({"call", "OAHOA47", "--op", "5", "--record", "SA1", "--mode", "-2"});
  // The sign travels in the last digit: -2 is 002 with its final 2 written as r, the character
  // 0x40 above the digit 2.
  EXPECT_NE(ro.out.find("mode 00r"), std::string::npos) << ro.out;
  const Result log = ok({"log", "--csv"});
  EXPECT_NE(log.out.find(",OAHOA47,1,0,0,TELLER01,KEY-42,"), std::string::npos) << log.out;
}

// A call starts from the CommonArea OAHOAINI gives a program: names kept as
// typed, work files in the temporary directory init made and named after an
// eight-character user; --set still overrides a field.
TEST_F(OahoaCommand, CallStartsTheCommonAreaSane) {
  ok({"init"});
  // The first pair of calls is the control: with no field set, the name must come back in the
  // mixed case it was typed in.
  ok({"call", "OAHOA02", "--op", "insert", "--record", "C0001                Ana Lima"});
  const Result kept = ok({"call", "OAHOA02", "--op", "get-equal", "--record", "C0001"});
  EXPECT_NE(kept.out.find("Ana Lima"), std::string::npos) << kept.out;
  ok({"call", "OAHOA02", "--op", "insert", "--record", "C0002                Rui Costa", "--set", "textCaseMode=L"});
  // Only the insert set textCaseMode. This lookup runs with the default and still shows lower
  // case, so the text was changed on its way into the file, not on the way out.
  const Result lowered = ok({"call", "OAHOA02", "--op", "get-equal", "--record", "C0002"});
  EXPECT_NE(lowered.out.find("rui costa"), std::string::npos) << lowered.out;

  ok({"call", "OAHOA40", "--op", "insert", "--mode", "-1", "--record", "X1"});
  ok({"call", "OAHOA24", "--op", "insert", "--mode", "-1", "--record", "X1"});
  // The lock files tell which files the calls opened: each one is named after its file with .lck
  // added, so the list below is also the complete list of files used, the catalog included.
  std::vector<std::string> made;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = std::filesystem::relative(e.path(), root).string();
    // A user name padded with blanks would end up in the name of a work file; batchjob fills its
    // eight characters and leaves none.
    EXPECT_EQ(rel.find(' '), std::string::npos) << "a name with a space: \"" << rel << "\"";
    if (e.is_regular_file() && rel.ends_with(".lck")) made.push_back(rel);
  }
  // Directory iteration has no defined order. The expected list is in byte order, where c/vorn
  // comes before catalog because the slash sorts below the letter a.
  std::sort(made.begin(), made.end());
  const std::vector<std::string> expected{"batchjob.a24.lck", "c/vorn/corebase/tempbatchjob.dat.lck",
                                          "catalog.dat.lck", "data/oahoa02.dat.lck"};
  EXPECT_EQ(made, expected);
}

// The records hold a tab, a NUL, a high byte, a backslash and line-end bytes, all of which a
// careless text form would lose or misread. Each form of dump has to carry them into a second file
// and back out.
TEST_F(OahoaCommand, DumpThenLoadReproducesEveryRecordByteForByte) {
  ok({"init"});
  ok({"file", "create", "DATA/SOURCE.DAT", "--record-length", "40", "--key", "1:4:m", "--key", "5:3:d,20:2:r"});
  std::string records = "# oahoa dump: record-length=40 page-size=4096 format=text key=1:4:m key=5:3:d,20:2:r\n";
  for (const char* line : {"0001abc tab\\x09 nul\\x00 high\\xff\\\\ end", "0002abc", "0003xyz\\x0a\\x0d"})
    records += std::string(line) + "\n";
  ok({"file", "load", "DATA/SOURCE.DAT", "-", "--replace"}, records);

  // The first pass uses the text form, the second adds --hex. The second load finds the copy made
  // by the first, which is why it needs --replace.
  for (const std::vector<std::string>& form : {std::vector<std::string>{}, std::vector<std::string>{"--hex"}}) {
    std::vector<std::string> dump{"file", "dump", "DATA/SOURCE.DAT"};
    dump.insert(dump.end(), form.begin(), form.end());
    const Result original = ok(dump);
    std::ofstream(base + "/dump.txt", std::ios::binary) << original.out;
    ok({"file", "load", "DATA/COPY.DAT", base + "/dump.txt", "--replace"});
    // Index 2 is the file name, so the copy is dumped with exactly the options used for the
    // source. Comparing the outputs also compares the header, and with it record length, page size
    // and keys.
    dump[2] = "DATA/COPY.DAT";
    EXPECT_EQ(ok(dump).out, original.out);
  }
  const Result stat = ok({"file", "stat", "DATA/COPY.DAT"});
  EXPECT_NE(stat.out.find("records        3"), std::string::npos) << stat.out;
  EXPECT_NE(stat.out.find("key 1          5:3:d,20:2:r"), std::string::npos) << stat.out;
  ok({"file", "verify", "DATA/COPY.DAT"});
}

// First a good source is copied to another root and within its own, then one record is damaged and
// the copy tried again, once to a new name and once over the good copy made earlier.
TEST_F(OahoaCommand, CopyToAnotherRootReproducesTheFileAndMakesNothingFromADamagedSource) {
  ok({"init"});
  // The second root lies below base, so TearDown removes it with the first.
  ok({"init", base + "/other"});
  ok({"file", "create", "DATA/SOURCE.DAT", "--record-length", "40", "--key", "1:4:m", "--key", "5:3:d,20:2:r"});
  std::string records = "# oahoa dump: record-length=40 page-size=4096 format=text key=1:4:m key=5:3:d,20:2:r\n";
  for (const char* line : {"0001abc tab\\x09 nul\\x00 high\\xff\\\\ end", "0002abc", "0003xyz\\x0a\\x0d", "0004abc"})
    records += std::string(line) + "\n";
  ok({"file", "load", "DATA/SOURCE.DAT", "-", "--replace"}, records);
  const std::string original = ok({"file", "dump", "DATA/SOURCE.DAT"}).out;

  const Result copied = ok({"file", "copy", "DATA/SOURCE.DAT", "DATA/COPY.DAT", "--to-root", base + "/other"});
  EXPECT_NE(copied.out.find("copied 4 records"), std::string::npos) << copied.out;
  EXPECT_EQ(ok({"file", "dump", "DATA/COPY.DAT", "--root", base + "/other"}).out, original);
  ok({"file", "verify", "DATA/COPY.DAT", "--root", base + "/other"});
  // Not over a file that exists, unless asked; within one root too.
  EXPECT_EQ(run({"file", "copy", "DATA/SOURCE.DAT", "DATA/COPY.DAT", "--to-root", base + "/other"}).exitStatus, 1);
  ok({"file", "copy", "DATA/SOURCE.DAT", "DATA/SAME.DAT"});
  EXPECT_EQ(ok({"file", "dump", "DATA/SAME.DAT"}).out, original);

  // A record changed behind the library fails its checksum when the copy
  // reads it: no copy is made, and a copy it was to replace stays whole.
  const std::string damage = "sqlite3 '" + root + "/data/source.dat' \"UPDATE rec SET data=CAST(replace(CAST(data AS TEXT), "
                             "'0003', '9993') AS BLOB) WHERE id=3\"";
  // Needs the sqlite3 program on the path, and the test stops here without it. The update turns
  // 0003 into 9993 in the third record, so its length stays the same and only its bytes no longer
  // fit the checksum.
  ASSERT_EQ(std::system(damage.c_str()), 0);
  const Result refused = run({"file", "copy", "DATA/SOURCE.DAT", "DATA/NEW.DAT", "--to-root", base + "/other"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.err.find("did not end well"), std::string::npos) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(base + "/other/data/new.dat"));
  // The --replace here gets past the check for an existing file, so the damaged record is what
  // makes the copy fail; the next line shows the old copy is still complete.
  EXPECT_EQ(run({"file", "copy", "DATA/SOURCE.DAT", "DATA/COPY.DAT", "--to-root", base + "/other", "--replace"}).exitStatus, 1);
  EXPECT_EQ(ok({"file", "dump", "DATA/COPY.DAT", "--root", base + "/other"}).out, original);
}

TEST_F(OahoaCommand, LoadRefusesABadDumpAndLeavesNoFileBehind) {
  ok({"init"});
  const std::string header = "# oahoa dump: record-length=8 page-size=4096 format=text key=1:2\n";
  struct Case {
    std::string dump, message;
  } cases[] = {
      {header + "AA\nAA\n", "<stdin>:3: insert refused: status 5 (duplicate key)"},
      {header + "AA\n123456789\n", "<stdin>:3: record of 9 bytes"},
      {header + "AA\\q\n", "<stdin>:2: bad escape at column 3"},
      {"K000000001\n", "not a dump of `oahoa file dump`"},
  };
  for (const Case& c : cases) {
    const Result r = run({"file", "load", "DATA/BAD.DAT"}, c.dump);
    EXPECT_EQ(r.exitStatus, 1) << c.dump;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // In the first two cases a good record comes before the bad line, and even so no file may
    // remain.
    EXPECT_FALSE(std::filesystem::exists(root + "/data/bad.dat")) << c.dump;
  }
  // The same header with a good record loads, so the cases above failed because of their lines and
  // not the header. The second load then fails only because the name is taken.
  ok({"file", "load", "DATA/GOOD.DAT"}, header + "AA\n");
  const Result again = run({"file", "load", "DATA/GOOD.DAT"}, header + "BB\n");
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_NE(again.err.find("exists; load into a new name, or give --replace"), std::string::npos) << again.err;
}

TEST_F(OahoaCommand, DumpTextEscapesEveryByteThatIsNotPrintableAndLoadsBackFromCrlfLines) {
  ok({"init"});
  // Loaded from hex, so the records do not depend on the text form under test.
  ok({"file", "load", "DATA/BYTES.DAT"},
     "# oahoa dump: record-length=8 page-size=4096 format=hex key=1:1\n"
     "41007f80ff0a5c5a\n"
     "422020207e20200d\n");
  // The first hex line is A, 00, 7f, 80, ff, 0a, a backslash and Z. The second is B, three blanks,
  // a tilde, two blanks and 0d, so a record ends in a real carriage return, just where it could be
  // taken for part of a line end.
  const std::string expected =
      "# oahoa dump: record-length=8 page-size=4096 format=text key=1:1\n"
      "A\\x00\\x7f\\x80\\xff\\x0a\\\\Z\n"
      "B   ~  \\x0d\n";
  EXPECT_EQ(ok({"file", "dump", "DATA/BYTES.DAT"}).out, expected);

  // The same dump with CRLF line ends: the raw carriage returns are line ends,
  // the record's own one comes back from its escape.
  std::string crlf;
  // Only the line ends gain a carriage return. Those inside the records are spelled as escapes in
  // this text and are not touched.
  for (const char c : expected) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ok({"file", "load", "DATA/CRLF.DAT"}, crlf);
  EXPECT_EQ(ok({"file", "dump", "DATA/CRLF.DAT"}).out, expected);
  std::string hex = ok({"file", "dump", "DATA/BYTES.DAT", "--hex"}).out;
  std::string hexCrlf;
  for (const char c : hex) hexCrlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ok({"file", "load", "DATA/HEXCRLF.DAT"}, hexCrlf);
  // The hex dump is loaded, but the file is dumped as text, so one expected string serves both
  // forms.
  EXPECT_EQ(ok({"file", "dump", "DATA/HEXCRLF.DAT"}).out, expected);
}

// Tests both sides of the limit: 65535 bytes must work from create through dump and load, and
// 65536 must be refused by create and by the header of a dump. The records are also far longer
// than the 4096-byte page.
TEST_F(OahoaCommand, RecordsUpToTheRecordManagersLimitAreCreatedDumpedAndLoaded) {
  ok({"init"});
  ok({"file", "create", "DATA/WIDE.DAT", "--record-length", "65535", "--key", "1:4"});
  // 4 key bytes and 65531 fill bytes make exactly 65535. The second record is loaded as just 0002,
  // and its dump shows the same 65531 bytes as blanks.
  const std::string wide = "0001" + std::string(65531, 'w');
  std::string dump = "# oahoa dump: record-length=65535 page-size=4096 format=text key=1:4\n" + wide + "\n0002\n";
  ok({"file", "load", "DATA/WIDE.DAT", "-", "--replace"}, dump);
  const Result out = ok({"file", "dump", "DATA/WIDE.DAT"});
  EXPECT_EQ(out.out, "# oahoa dump: record-length=65535 page-size=4096 format=text key=1:4\n" + wide + "\n0002" +
                         std::string(65531, ' ') + "\n");
  ok({"file", "load", "DATA/WIDE2.DAT"}, out.out);
  EXPECT_EQ(ok({"file", "dump", "DATA/WIDE2.DAT"}).out, out.out);

  const Result create = run({"file", "create", "DATA/WIDER.DAT", "--record-length", "65536", "--key", "1:4"});
  EXPECT_EQ(create.exitStatus, 2);
  EXPECT_NE(create.err.find("from 1 to 65535"), std::string::npos) << create.err;
  const Result load = run({"file", "load", "DATA/WIDER.DAT"},
                          "# oahoa dump: record-length=65536 page-size=4096 format=text key=1:4\n0001\n");
  // Only a failure is asked for, not a particular status; the message and the missing file carry
  // the check.
  EXPECT_NE(load.exitStatus, 0);
  EXPECT_NE(load.err.find("from 1 to 65535"), std::string::npos) << load.err;
  EXPECT_FALSE(std::filesystem::exists(root + "/data/wider.dat"));
}

TEST_F(OahoaCommand, ControlAndHighBytesAreEchoedEscapedAndRefusedInNewNames) {
  ok({"init"});
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
  // \x01B would be the single byte 1B. The option with 9b in the table is split for the same
  // reason.
  std::ofstream(base + "/names.csv") << "name,file,record_length\nA\x01" "B,DATA/AB.DAT,10\n";
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string message;
  } cases[] = {
      {{"file", "create", "DATA/A\x1b[2J.DAT", "--record-length", "4", "--key", "1:2"}, 2,
       "file name \"DATA/A\\x1b[2J.DAT\" holds control characters"},
      {{"file", "load", "DATA/B\x07.DAT"}, 2, "file name \"DATA/B\\x07.DAT\" holds control characters"},
      {{"catalog", "set", "AB\x07", "--file", "DATA/AB.DAT", "--record-length", "10"}, 2,
       "bad name \"AB\\x07\": it holds control characters"},
      {{"catalog", "set", "AB", "--file", "DATA/A\nB.DAT", "--record-length", "10"}, 2,
       "bad file name \"DATA/A\\x0aB.DAT\": it holds control characters"},
      {{"catalog", "import", base + "/names.csv"}, 1, "names.csv:2: bad name \"A\\x01B\""},
      {{"file", "stat", "DATA/\xff\x01.DAT"}, 1, "cannot open DATA/\\xff\\x01.DAT"},
      {{"call", "OAHOA47", "--op", "5\x1b[0m"}, 2, "bad operation \"5\\x1b[0m\""},
      {{"catalog", "list", "--\x9b" "1m"}, 2, "unknown option --\\x9b1m"},
  };
  // Exit status 2 marks a bad command line, 1 a command that was well formed but failed on a file
  // or its contents. In both cases the offending bytes may appear in the message only as escapes.
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.args[0] << " " << c.args[1] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(hasRawBytes(r.err)) << r.err;
  }
  // None of the refused commands may have made a data file, and the next line checks that no AB
  // definition slipped into the catalog.
  EXPECT_TRUE(std::filesystem::is_empty(root + "/data"));
  EXPECT_EQ(run({"catalog", "show", "AB"}).exitStatus, 1);
}

// A data root the job may only read: as root the command runs as another user,
// otherwise the tree's write bits are taken away.
TEST_F(OahoaCommand, AReadOnlyDataRootIsReadOrRefusedAsPermissionDenied) {
  ok({"init"});
  ok({"call", "OAHOA47", "--op", "insert", "--record", "SA1"});
  ok({"file", "create", "DATA/SEALED.DAT", "--record-length", "8", "--key", "1:2"});
  // With no permission bits left, this file cannot even be read. It is kept out of the tree list
  // below, since the chmod calls on that list would make it readable again.
  chmod((root + "/data/sealed.dat").c_str(), 0);
  std::vector<std::string> tree{root, root + "/data"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().filename() != "sealed.dat") tree.push_back(entry.path());
  // Permission bits do not stop root, so the command has to run as someone else. That user must
  // also be able to pass through base, which mkdtemp makes accessible to its owner only.
  if (geteuid() == 0) {
    chmod(base.c_str(), 0755);
    runAs = 65534;
  } else {
    // Directories keep their execute bit, without which nothing inside them could be reached;
    // files lose only the right to be written.
    for (const std::string& path : tree) chmod(path.c_str(), std::filesystem::is_directory(path) ? 0555 : 0444);
  }

  // Readers answer, or say which file they may not use; never a bare I/O error.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"catalog", "show", "OAHOA47"},
           {"catalog", "list"},
           {"catalog", "export"},
           {"file", "stat", "DATA/OAHOA47.DAT"},
           {"file", "dump", "DATA/OAHOA47.DAT"},
           {"file", "verify", "DATA/OAHOA47.DAT"}}) {
    const Result r = run(args);
    // A reader that manages without writing passes here. Only those that fail are held to the
    // wording of the message.
    if (r.exitStatus == 0) continue;
    EXPECT_EQ(r.exitStatus, 1) << args[0] << " " << args[1] << "\n" << r.err;
    EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(root), std::string::npos) << r.err;
    // The bare status number must not be what the user sees in place of the reason and the path.
    EXPECT_EQ(r.err.find("status 2"), std::string::npos) << r.err;
  }
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"file", "stat", "DATA/SEALED.DAT"}, "permission denied (" + root + "/data/sealed.dat may not be read"},
      {{"file", "dump", "DATA/SEALED.DAT"}, "permission denied (" + root + "/data/sealed.dat may not be read"},
      {{"file", "create", "DATA/NEW.DAT", "--record-length", "8", "--key", "1:2"},
       "cannot create DATA/NEW.DAT (" + root + "/data/new.dat): permission denied (" + root + "/data is read-only"},
      {{"catalog", "set", "NEW1", "--file", "DATA/NEW1.DAT", "--record-length", "8"}, "permission denied"},
  };
  for (const Case& c : refused) {
    const Result r = run(c.args);
    EXPECT_EQ(r.exitStatus, 1) << c.args[0] << " " << c.args[1] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(root + "/data/new.dat"));

  runAs = -1;
  // Restores the write bits on root and data, without which TearDown could not delete the files in
  // them.
  for (const std::string& path : tree) chmod(path.c_str(), std::filesystem::is_directory(path) ? 0755 : 0644);
}

// Seven calls are made: four inserts, one update, and a get-equal and a get-next that count as
// other. OAHOA47 accounts for five of them, since the get-next is listed under an entry of its
// own.
TEST_F(OahoaCommand, LogStatsCountsWhatWasCalled) {
  ok({"init"});
  for (const char* key : {"SA1", "SA2", "SA3"}) ok({"call", "OAHOA47", "--op", "insert", "--record", key});
  ok({"call", "OAHOA47", "--op", "get-equal", "--record", "SA2"});
  // run() and not ok(), because this call and the next may end with a status other than 0 and are
  // wanted only for their log entries.
  run({"call", "OAHOA47", "--op", "update", "--record", "SA2"});  // status 8 in a new process, logged all the same
  run({"call", "OAHOA47", "--op", "get-next", "--record", "SA2"});
  ok({"call", "OAHOA06", "--op", "insert", "--record", "K"});
  const Result stats = ok({"log", "--stats", "--json"});
  EXPECT_NE(stats.out.find("{\"calls\":7,\"inserts\":4,\"updates\":1,\"deletes\":0,\"other\":2,"), std::string::npos)
      << stats.out;
  EXPECT_NE(stats.out.find("{\"entry\":\"(get next)\",\"calls\":1,"), std::string::npos) << stats.out;
  EXPECT_NE(stats.out.find("{\"entry\":\"OAHOA47\",\"calls\":5,\"inserts\":3,\"updates\":1,"), std::string::npos)
      << stats.out;

  const Result one = ok({"log", "--entry", "oahoa06", "--stats"});
  EXPECT_NE(one.out.find("1 call from"), std::string::npos) << one.out;
  // A start time far in the future leaves out every call, and the summary must still appear, with
  // a count of 0.
  const Result future = ok({"log", "--since", "2999-01-01", "--stats", "--json"});
  EXPECT_NE(future.out.find("{\"calls\":0,"), std::string::npos) << future.out;
}

TEST_F(OahoaCommand, CatalogExportImportRoundTripsAndABadRowChangesNothing) {
  ok({"init"});
  // The comma and the blank in the file name make the export quote the field, so the round trip
  // tests the quoting too.
  ok({"catalog", "set", "CUSTOM1", "--file", "DATA/X, Y.DAT", "--record-length", "80", "--page-size", "1024"});
  const std::string exported = ok({"catalog", "export"}).out;
  std::ofstream(base + "/catalog.csv") << exported;
  ok({"catalog", "remove", "CUSTOM1"});
  const Result imported = ok({"catalog", "import", base + "/catalog.csv"});
  // The 62 definitions init made and CUSTOM1. Since CUSTOM1 was removed just before, the import
  // has to add it again, not merely confirm it.
  EXPECT_NE(imported.out.find("imported 63 definitions"), std::string::npos) << imported.out;
  EXPECT_EQ(ok({"catalog", "export"}).out, exported);

  // The first row is good and the second has a record length that is not a number. NEW1 must be
  // missing afterwards, so an import takes effect as a whole or not at all.
  std::ofstream(base + "/bad.csv") << "name,file,record_length\nNEW1,DATA/NEW1.DAT,80\nNEW2,DATA/NEW2.DAT,12x\n";
  const Result bad = run({"catalog", "import", base + "/bad.csv"});
  EXPECT_EQ(bad.exitStatus, 1);  // the file is wrong, not the command line
  EXPECT_NE(bad.err.find("bad.csv:3: record length \"12x\""), std::string::npos) << bad.err;
  EXPECT_EQ(run({"catalog", "show", "NEW1"}).exitStatus, 1);
}

// Keys given in the catalog make the file at the first open: the key-buffer
// parameters of the entry point then reach their keys.
TEST_F(OahoaCommand, CatalogKeysMakeTheFileWithItsKeysAndTravelThroughExportAndImport) {
  ok({"init"});
  ok({"catalog", "set", "OAHOA05", "--file", "DATA/O5.DAT", "--record-length", "150", "--key", "1:80", "--key",
      "81:47:d", "--attributes", "branch"});
  // 1 + 45 + 1 = 47 characters, the full length of the key at 81:47. It follows the 80 characters
  // of the first key in the record.
  const std::string second = "A" + std::string(45, '0') + "2";
  ok({"call", "OAHOA05", "--op", "insert", "--record", std::string(80, 'K') + second});
  // Here --key is the number of a key, counted from 0, whereas for catalog set it describes one.
  // Number 1 is therefore the key at 81:47, and its value goes in through the key buffer and not
  // the record.
  const Result byKey1 = ok({"call", "OAHOA05", "--op", "get-equal", "--key", "1", "--key-buffer", "1=" + second});
  EXPECT_NE(byKey1.out.find("status  0000000"), std::string::npos) << byKey1.out;
  EXPECT_NE(ok({"file", "stat", "DATA/O5.DAT"}).out.find("key 1          81:47:d"), std::string::npos);
  // The file keeps its keys; a catalog that now says others is told so.
  const Result changed = ok({"catalog", "set", "OAHOA05", "--file", "DATA/O5.DAT", "--record-length", "150", "--key",
                             "1:80", "--key", "81:47:dm", "--attributes", "branch"});
  // The set succeeds, and the note on standard error is a warning only. From here on the catalog
  // says 81:47:dm while the file still has 81:47:d, and the export below shows the catalog's
  // version.
  EXPECT_NE(changed.err.find("DATA/O5.DAT exists with the keys 1:80 81:47:d; it keeps them"), std::string::npos)
      << changed.err;

  const std::string exported = ok({"catalog", "export"}).out;
  // Keys and attributes are separate columns in the export. The fifth column repeats the file
  // name, as no alternate was given.
  EXPECT_NE(exported.find("OAHOA05,DATA/O5.DAT,150,4096,DATA/O5.DAT,branch,1:80 81:47:dm\n"), std::string::npos)
      << exported;
  std::ofstream(base + "/catalog.csv") << exported;
  ok({"catalog", "remove", "OAHOA05"});
  ok({"catalog", "import", base + "/catalog.csv"});
  const Result show = ok({"catalog", "show", "OAHOA05", "--json"});
  EXPECT_NE(show.out.find("\"attributes\":\"branch\",\"record_length\":150,\"page_size\":4096,\"keys\":[\"1:80\",\"81:47:dm\"]"),
            std::string::npos)
      << show.out;
}

// What set and import refuse, and what --force lets through.
TEST_F(OahoaCommand, CatalogSetAndImportRefuseDefinitionsAnEntryPointCannotUse) {
  ok({"init"});
  // Writes a file and returns its path, so a case can name its input in place. All the files are
  // written while the table is built, before the first command runs.
  const auto csv = [&](const std::string& name, const std::string& text) {
    std::ofstream(base + "/" + name) << text;
    return base + "/" + name;
  };
  const std::string header = "name,file,record_length,keys\n";
  // Import failures exit with 1, bad option values with 2. Set also exits with 1 when the values
  // are valid but do not suit the entry point. Key 170:10 would end at byte 179 of 174. The 60
  // attribute characters fail because KEYS(1:10) and a blank take 11 more, 71 in all against the
  // limit of 70.
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string message;
  } cases[] = {
      {{"catalog", "set", "OAHOA47", "--file", "F", "--record-length", "100"}, 1,
       "record length 100 is shorter than the 174-byte records of OAHOA47, which would be cut to it; --force"},
      {{"catalog", "import", csv("short.csv", header + "OAHOA47,F,100,\n")}, 1,
       "short.csv:2: OAHOA47: record length 100 is shorter than the 174-byte records of OAHOA47"},
      {{"catalog", "set", "OAHOA05", "--file", "F", "--record-length", "150", "--key", "1:80", "--key", "81:48"}, 1,
       "key 1 is 48 bytes, but OAHOA05 passes a 47-byte key buffer for it (parameter 4)"},
      {{"catalog", "import", csv("wide.csv", header + "OAHOA05,F,150,1:80 81:48\n")}, 1, "key 1 is 48 bytes"},
      {{"catalog", "set", "OAHOA47", "--file", "F", "--record-length", "174", "--key", "1:10:u"}, 2, "bad key \"1:10:u\""},
      {{"catalog", "import", csv("letter.csv", header + "OAHOA47,F,174,1:10:u\n")}, 1, "letter.csv:2: bad key"},
      {{"catalog", "set", "OAHOA47", "--file", "F", "--record-length", "174", "--key", "170:10"}, 2,
       "key 0 (170:10) reaches past the 174-byte record"},
      {{"catalog", "set", "OAHOA47", "--file", "F", "--record-length", "174", "--attributes", "KEYS(1:10)"}, 2,
       "attributes may not start with \"KEYS(\""},
      {{"catalog", "set", "OAHOA47", "--file", "F", "--record-length", "174", "--key", "1:10",
        "--attributes", std::string(60, 'a')}, 2, "keys and attributes take at most 70 printable characters"},
      {{"catalog", "import", csv("header.csv", "name,file\nA,F\n")}, 1, "the header needs the columns"},
      {{"catalog", "import", csv("column.csv", "name,file,record_length,colour\n")}, 1, "unknown column \"colour\""},
      {{"catalog", "import", csv("quote.csv", header + "A,\"F,10,\n")}, 1, "quote.csv:2: broken quoting"},
      {{"catalog", "import", csv("twice.csv", header + "X1,F,10,\nx1,G,10,\n")}, 1, "X1 appears twice"},
      {{"catalog", "import", base + "/none.csv"}, 1, "cannot read"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.args[1] << " " << c.args[2] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // After all the refusals both entries still show what init gave them.
  EXPECT_NE(ok({"catalog", "show", "OAHOA47"}).out.find("record length   174"), std::string::npos);
  EXPECT_NE(ok({"catalog", "show", "OAHOA05"}).out.find("key 0           1:80\n"), std::string::npos);

  ok({"catalog", "set", "OAHOA47", "--file", "F", "--record-length", "100", "--force"});
  // The file is the one written for the refused case above. Key 81:48 ends at byte 128 of 150, so
  // it fits the record and only the size of the key buffer was against it, which --force
  // overrides.
  ok({"catalog", "import", base + "/wide.csv", "--force"});
  EXPECT_NE(ok({"catalog", "show", "OAHOA05"}).out.find("key 1           81:48\n"), std::string::npos);
}

TEST_F(OahoaCommand, CallSaysSoWhenItMadeNoRecordManagerCall) {
  ok({"init"});
  // Key number 2 is outside the key-buffer map of each of these entries, so they return without a
  // call. Exit status 3 sets this apart from 1, where a call was made and gave a status other than
  // 0.
  for (const char* entry : {"OAHOA04", "OAHOA46", "OAHOA86"}) {
    const Result none = run({"call", entry, "--op", "insert", "--key", "2", "--record", "K1"});
    EXPECT_EQ(none.exitStatus, 3) << entry;
    EXPECT_NE(none.out.find("status  -------  no call was made"), std::string::npos) << none.out;
    EXPECT_NE(none.err.find(std::string(entry) + " made no record-manager call and left the status untouched: key "
                            "number 0002 is outside its key-buffer map"),
              std::string::npos)
        << none.err;
    // In JSON the status keeps its seven dashes while the numeric value is null, so a program
    // reading it cannot mistake the case for status 0.
    const Result json = run({"call", entry, "--op", "5", "--key", "2", "--json"});
    EXPECT_EQ(json.exitStatus, 3);
    EXPECT_NE(json.out.find("\"status\":\"-------\",\"status_value\":null,\"meaning\":\"no call was made\""),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"call_made\":false"), std::string::npos) << json.out;
  }
  EXPECT_FALSE(std::filesystem::exists(root + "/data/oahoa86.dat"));
  // A key number in the map reaches the record manager; a close keeps its status.
  const Result mapped = run({"call", "OAHOA86", "--op", "5", "--key", "0"});
  // The same entry with a key number in its map does make the call: the answer is now a real
  // status, 4, with exit status 1.
  EXPECT_EQ(mapped.exitStatus, 1);
  EXPECT_NE(mapped.out.find("status  0000004  key not found"), std::string::npos) << mapped.out;
  EXPECT_NE(ok({"call", "OAHOA47", "--op", "close"}).out.find("status  0000000  success"), std::string::npos);
}

TEST_F(OahoaCommand, FileVerifyAnswersInJsonWhetherOrNotTheCheckPasses) {
  ok({"init"});
  ok({"file", "create", "DATA/V.DAT", "--record-length", "20", "--key", "1:4"});
  // 4 key bytes and 16 fill bytes make one full 20-byte record, with a run of z that can be found
  // again in the stored file.
  ok({"file", "load", "DATA/V.DAT", "--replace"}, "# oahoa dump: record-length=20 page-size=4096 format=text key=1:4\n"
                                                 "ABCDzzzzzzzzzzzzzzzz\n");
  const Result good = ok({"file", "verify", "DATA/V.DAT", "--json"});
  EXPECT_EQ(good.out, "{\"file\":\"DATA/V.DAT\",\"path\":\"" + root +
                          "/data/v.dat\",\"ok\":true,\"records\":1,\"problem\":null}\n");

  // One byte of the stored record changed behind the record manager's back.
  std::string bytes = slurp(root + "/data/v.dat");
  // Relies on the record being stored as plain bytes in one piece; the test stops here if the run
  // of z is not found.
  const size_t at = bytes.find("zzzzzzzzzzzzzzzz");
  ASSERT_NE(at, std::string::npos);
  // One byte is exchanged for another outside the key, so neither the file's size nor its order of
  // keys changes and only the checksum can give it away.
  bytes[at + 3] = 'Q';
  std::ofstream(root + "/data/v.dat", std::ios::binary) << bytes;
  const Result bad = run({"file", "verify", "DATA/V.DAT", "--json"});
  EXPECT_EQ(bad.exitStatus, 1);
  // A failed check still answers with a complete JSON object on standard output, and the damaged
  // record is still counted.
  EXPECT_NE(bad.out.find("\"ok\":false,\"records\":1,\"problem\":\"record 1 does not match its checksum\"}"),
            std::string::npos)
      << bad.out;
}

TEST_F(OahoaCommand, ErrorsGoToStandardErrorWithWhatToDo) {
  ok({"init"});
  // Status 2 stands for a command line that cannot be right, 1 for a sound one that met a missing
  // root, definition or file. Some cases miss by little: a record of 175 bytes where 174 fit, or a
  // key 5:10 that would end at byte 14 of 10.
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string message;
  } cases[] = {
      {{"call", "OAHOA10", "--op", "5"}, 2, "unknown entry point OAHOA10; `oahoa call --help` lists them"},
      {{"call", "OAHOA47", "--op", "five"}, 2, "bad operation \"five\""},
      {{"call", "OAHOA47", "--op", "123456"}, 2, "bad operation \"123456\""},
      {{"call", "OAHOA47", "--op", "5", "--key", "10000"}, 2, "bad key number \"10000\""},
      {{"call", "OAHOA47", "--op", "5", "--mode", "x"}, 2, "bad open mode \"x\""},
      {{"call", "OAHOA47", "--op", "5", "--set", "noSuchField=1"}, 2, "unknown CommonArea field \"noSuchField\""},
      {{"call", "OAHOA47", "--op", "5", "--set", "caseLength=70000"}, 2, "bad value for caseLength"},
      {{"call", "OAHOA47", "--op", "5", "--key-buffer", "1=A"}, 2, "OAHOA47 has no key-buffer parameter for key 0001"},
      {{"call", "OAHOA47", "--op", "5", "--record", std::string(175, 'x')}, 2, "the record is 175 bytes"},
      {{"catalog", "set", "OAHOA47", "--file", "F", "--record-length", "abc"}, 2, "bad record length \"abc\""},
      {{"catalog", "set", "OAHOA47", "--file", "../../etc/passwd", "--record-length", "1"}, 2, "bad file name"},
      {{"catalog", "show", "NOSUCH"}, 1, "no definition named NOSUCH"},
      {{"file", "stat", "DATA/NONE.DAT"}, 1, "status 12 (file not found)"},
      {{"file", "create", "DATA/K.DAT", "--record-length", "10", "--key", "5:10"}, 2, "reaches past the 10-byte record"},
      {{"catalog", "list", "--bogus"}, 2, "unknown option --bogus; `oahoa catalog --help`"},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
      {{"--root", "/nonexistent/oahoa", "catalog", "list"}, 1,
       "data root /nonexistent/oahoa does not exist; make one with `oahoa init /nonexistent/oahoa`"},
      {{"call", "OAHOA47", "--op", "5", "--root", "/nonexistent/oahoa"}, 1, "data root /nonexistent/oahoa does not exist"},
      {{"log", "--root", "/nonexistent/oahoa"}, 1, "data root /nonexistent/oahoa does not exist"},
      {{"log", "--since", "yesterday"}, 2, "bad time \"yesterday\" for --since"},
  };
  for (const Case& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << c.args[0] << " " << c.args[1] << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Nothing may appear on standard output, so a script reading it never takes part of an error
    // for data.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Commands given a root that does not exist must report it and not create it.
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/oahoa"));
}

TEST_F(OahoaCommand, EveryCommandHasHelp) {
  for (const char* command : {"init", "catalog", "call", "file", "log"}) {
    const Result r = ok({command, "--help"});
    // rfind with position 0 can match only at the very start, so this asks whether the help begins
    // with the usage line.
    EXPECT_EQ(r.out.rfind(std::string("usage: oahoa ") + command, 0), 0u) << r.out;
  }
  EXPECT_NE(ok({"--help"}).out.find("Commands:"), std::string::npos);
  const std::string callHelp = ok({"call", "--help"}).out;
  EXPECT_NE(callHelp.find("OAHOA114"), std::string::npos);
  // The line break and blanks before the number tie the match to the start of a row, so a longer
  // number ending in 5 would not do.
  EXPECT_NE(callHelp.find("\n  5\tget-equal\n"), std::string::npos) << callHelp;
  EXPECT_NE(callHelp.find("\n  3006\tfile removed or replaced while open\n"), std::string::npos) << callHelp;
}

}  // namespace
