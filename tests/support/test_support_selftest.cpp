// Self-test of the test support library: the scripted platform answers and records as
// the engine tests expect, and guarded buffers catch writes outside a parameter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "scripted_platform.h"

namespace oahoa::testing {
namespace {

// Copies by iterator range, so zero bytes inside a capture survive and the string keeps the exact
// captured length.
std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
// Resizing works both ways: "CUST.DAT" at width 44 gains 36 spaces, while a string longer than
// width is cut.
std::string padded(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// Makes record-manager calls through the C table, the way the engine does.
struct ManagerCaller {
  // The table is held by value, but its host pointer still refers to the platform, so a caller
  // must not outlive the platform it was built from.
  explicit ManagerCaller(Platform& p) : table(p.table()) {}
  oahoa_platform table;
  char position[128] = {};
  char text[15] = {};
  uint16_t word = 0;

  // Makes one call and returns only the status; the return value is dropped. The key goes out as
  // 44 bytes, padded with spaces and cut if longer. The operation and key number are local copies,
  // so nothing written through their pointers reaches the test.
  uint16_t call(uint16_t op, const std::string& fileOrKey = "", int16_t keyNumber = 0) {
    char data[64] = {};
    char key[44];
    std::memset(key, ' ', sizeof key);
    std::memcpy(key, fileOrKey.data(), std::min(fileOrKey.size(), sizeof key));
    // Status starts at 65535, which no case expects, so a platform that forgot to write an answer
    // would show up as a mismatch.
    uint16_t status = 0xFFFF, length = sizeof data;
    table.record_manager(table.host, &op, &status, position, data, &length, key, &keyNumber,
                         text, &word);
    return status;
  }
};

// One scripted scenario. The setup runs on a fresh platform, and statuses holds one expected
// answer for each entry of calls, in the same order.
struct ManagerCase {
  const char* behaviour;
  std::function<void(ScriptedPlatform&)> setup;
  std::vector<std::pair<uint16_t, std::string>> calls;  // operation, file name in the key
  std::vector<uint16_t> statuses;
};

// Each row sets up two competing sources of an answer, or one source running out, so the resulting
// sequence shows which one wins.
TEST(ScriptedManager, AnswersFaultsThenMissingFilesThenQueuesThenDefaults) {
  const std::vector<ManagerCase> cases = {
      {"queue then default 0", [](ScriptedPlatform& p) { p.pushStatuses(2, {84, 84, 0}); },
       {{2, ""}, {2, ""}, {2, ""}, {2, ""}}, {84, 84, 0, 0}},
      {"queues are per operation", [](ScriptedPlatform& p) { p.pushStatus(5, 4); },
       {{2, ""}, {5, ""}, {5, ""}}, {0, 4, 0}},
      {"default replaced",
       [](ScriptedPlatform& p) {
         // A queued 0 counts as a real answer and not as an empty queue: the first call answers 0,
         // and only then does the default 9 take over.
         p.setDefaultStatus(6, 9);
         p.pushStatus(6, 0);
       },
       {{6, ""}, {6, ""}, {6, ""}}, {0, 9, 9}},
      {"open of a missing file answers 12 and keeps the queue; create adds the file",
       [](ScriptedPlatform& p) {
         // The first open answers 12 and leaves the 20 queued. The create answers 0 and registers
         // WORK.DAT, so the second open reaches the queue and answers 20. OTHER.DAT was never
         // created and answers 12.
         p.filesMustExist = true;
         p.pushStatus(0, 20);
       },
       {{0, "WORK.DAT"}, {14, "WORK.DAT"}, {0, "WORK.DAT"}, {0, "OTHER.DAT"}}, {12, 0, 20, 12}},
      {"a failed create adds no file",
       [](ScriptedPlatform& p) {
         // The create answers the queued 18, so WORK.DAT must stay unregistered; the open that
         // follows proves it by answering 12.
         p.filesMustExist = true;
         p.pushStatus(14, 18);
       },
       {{14, "WORK.DAT"}, {0, "WORK.DAT"}}, {18, 12}},
      {"fault once takes the call's place without consuming the queue",
       [](ScriptedPlatform& p) {
         // Call 1 answers 3006 and leaves the 84 in the queue for call 2; call 3 finds the queue
         // empty and gets the default 0.
         p.pushStatus(2, 84);
         p.failManagerCall(1, 3006);
       },
       {{2, ""}, {2, ""}, {2, ""}}, {3006, 84, 0}},
      {"fault forever counts every operation",
       [](ScriptedPlatform& p) { p.failManagerCall(2, 95, Mode::forever); },
       {{2, ""}, {5, ""}, {0, ""}, {2, ""}}, {0, 95, 95, 95}},
      {"fault overrides a missing file",
       [](ScriptedPlatform& p) {
         // An injected status of 0 is still a fault entry: it lets the first open succeed although
         // the file is missing. It is spent after one call, so the same open then answers 12.
         p.filesMustExist = true;
         p.failManagerCall(1, 0);
       },
       {{0, "NONE"}, {0, "NONE"}}, {0, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    // A new platform for each case restarts the call count at 1, which the numbers given to
    // failManagerCall depend on.
    ScriptedPlatform platform;
    c.setup(platform);
    ManagerCaller caller(platform);
    std::vector<uint16_t> got;
    for (const auto& [op, file] : c.calls) got.push_back(caller.call(op, file));
    EXPECT_EQ(got, c.statuses);
    // Faulted and refused calls are recorded too, so the event count has to equal the number of
    // calls made. Asserting it first also keeps back() off an empty vector.
    ASSERT_EQ(platform.managerCalls().size(), c.calls.size());
    EXPECT_EQ(platform.managerCalls().back().statusOut, c.statuses.back());
  }
}

// Two identical calls of operation 5: the first takes the queued 4 and runs the hook, the second
// is the injected 84 and must leave the caller's buffers as they were.
TEST(ScriptedManager, HookModelsReadsButNotInjectedFaults) {
  ScriptedPlatform platform;
  platform.pushStatus(5, 4);
  platform.failManagerCall(2, 84);
  // The view holds pointers to the caller's own data and length, so writes there land directly.
  // Status and result are plain members of the view, which the platform passes on after the hook
  // returns.
  platform.setManagerHook([](ManagerCallView& v) {
    if (v.operation != 5) return;
    if (v.status == 4) v.status = 0;  // the hook may override the scripted answer
    std::memcpy(v.data, "RECORD", 6);
    *v.dataLength = 6;
    v.result = 7;
  });
  auto table = platform.table();
  char pos[128], data[16], key[8] = {}, text[15];
  uint16_t word = 0;
  int16_t keyNumber = 1;
  for (int i = 0; i < 2; ++i) {
    // Refilled on each pass, so RECORD left over from the first call cannot be mistaken for a hook
    // write during the second.
    std::memset(data, '.', sizeof data);
    uint16_t op = 5, status = 1, length = sizeof data;
    int32_t rc = table.record_manager(table.host, &op, &status, pos, data, &length, key,
                                      &keyNumber, text, &word);
    if (i == 0) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(length, 6);
      EXPECT_EQ(rc, 7);
      // The seventh byte is still a dot, so exactly the six bytes of the hook's copy arrived.
      EXPECT_EQ(std::string(data, 7), "RECORD.");
    } else {
      EXPECT_EQ(status, 84);
      EXPECT_EQ(length, sizeof data);
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(std::string(data, 6), "......");
    }
  }
  // Both calls are listed, the faulted one included. The pointer checks below compare addresses,
  // not contents.
  const auto calls = platform.managerCalls(5);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].keyNumber, 1);
  EXPECT_EQ(calls[0].positionBlock, pos);
  EXPECT_EQ(calls[0].textArg, text);
  EXPECT_EQ(calls[0].wordArg, &word);
}

// Buffers of exactly the widths the engine passes: a capture reading one byte too far
// would fault on the guard page.
TEST(ScriptedManager, CapturesOnlyTheBytesTheCallerHas) {
  // dataWidth is the real size of the buffer, while dataLength is the value passed in the call.
  // They differ on purpose: an open passes 120 with only 9 bytes behind the pointer.
  struct Case {
    uint16_t op;
    size_t dataWidth;
    uint16_t dataLength;
    int limitOverride;  // -1: keep the default
    size_t keyWidth;
    size_t dataCaptured, keyCaptured;
  };
  // Captured data is the smaller of the length passed and the operation's limit: create gives
  // min(400, 32) = 32, and the last row min(10, 4) = 4.
  const std::vector<Case> cases = {
      {0, 9, 120, -1, 44, 0, 44},    // open: owner name, not the record length
      {1, 9, 120, -1, 44, 0, 44},    // close
      {14, 32, 400, -1, 44, 32, 44}, // create: the 32-byte creation block
      {2, 10, 10, -1, 10, 10, 0},    // insert: the whole record
      {3, 10, 10, 4, 10, 4, 0},      // a test may narrow the capture
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    ScriptedPlatform platform;
    if (c.limitOverride >= 0) platform.setDataCaptureLimit(c.op, c.limitOverride);
    GuardedBuffer data(c.dataWidth), key(c.keyWidth);
    data.fill('D');
    // Pads with spaces to the key width. Text longer than the buffer throws, so every keyWidth in
    // the table must be at least 8.
    key.set("CUST.DAT");
    auto table = platform.table();
    char pos[128];
    uint16_t op = c.op, status = 0, length = c.dataLength, word = 0;
    int16_t keyNumber = -2;
    char text[15];
    table.record_manager(table.host, &op, &status, pos, data.data(), &length, key.data(),
                         &keyNumber, text, &word);
    const Event& e = platform.events().at(0);
    EXPECT_EQ(e.dataBytes.size(), c.dataCaptured);
    EXPECT_EQ(e.keyBytes.size(), c.keyCaptured);
    // The length is recorded as passed, even where fewer bytes were captured.
    EXPECT_EQ(e.dataLength, c.dataLength);
    if (c.keyCaptured) {
      EXPECT_EQ(bytes(e.keyBytes), padded("CUST.DAT", 44));
    }
  }
  ScriptedPlatform platform;
  // The caller sends a 44-byte key, so a width of 3 must cut ABCDEF to ABC.
  platform.setKeyCaptureWidth(5, 3);
  ManagerCaller(platform).call(5, "ABCDEF");
  EXPECT_EQ(bytes(platform.events().at(0).keyBytes), "ABC");
}

// The catalog program answers through the six-parameter shape of an entry point.
TEST(ScriptedPrograms, CatalogAnswersFromEntriesAndScriptedStatuses) {
  ScriptedPlatform platform;
  platform.addCatalogEntry("OAHOA47", "oahoa47.dat", 120, 1024);
  platform.addCatalogEntry("OAHOA111", "big.dat", 4000, 4096);
  // These three statuses serve the first three calls in order. The 0 sends the third call to the
  // catalog, and from the fourth on the queue is empty, which leads to the same lookup.
  platform.pushCatalogStatus(84);
  platform.pushCatalogStatus(7);
  platform.pushCatalogStatus(0);
  // A null file marks a row whose record must come back unchanged after the key; lengths is then
  // unused.
  struct Case { const char* key; const char* status; const char* file; const char* lengths; };
  const std::vector<Case> cases = {
      {"OAHOA47", "0000084", nullptr, nullptr},  // scripted, record untouched
      {"OAHOA47", "0000007", nullptr, nullptr},
      {"OAHOA47", "0000000", "oahoa47.dat", "01201024"},  // scripted 0: looked up
      {"OAHOA47", "0000000", "oahoa47.dat", "01201024"},
      {"Oahoa111", "0000004", nullptr, nullptr},  // the key is matched as written
      {"OAHOA111", "0000000", "big.dat", "40004096"},
      {"OAHOA99", "0000004", nullptr, nullptr},
  };
  auto table = platform.table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The 174-byte record divides into an 8-byte key, a 44-byte file name, 114 bytes the program
    // leaves alone, and 8 digits of lengths.
    GuardedCall call(6, 174);
    call.record.fill('x');
    std::memcpy(call.record.data(), padded(c.key, 8).data(), 8);
    // Fills all seven status bytes with a value no row expects, so a status the program did not
    // write fails the comparison.
    call.status.set("9999999");
    // The return value is 0 even when the status is 84 or 4: the catalog program reports its
    // outcome only in the status argument.
    EXPECT_EQ(table.call_program(table.host, "SCONA02", call.argc(), call.argv()), 0);
    EXPECT_EQ(call.status.str(), c.status);
    const std::string def = call.record.str();
    if (c.file != nullptr) {
      EXPECT_EQ(def.substr(8, 44), padded(c.file, 44));
      EXPECT_EQ(def.substr(52, 114), std::string(114, 'x'));
      // Record length and page size take four digits each, padded with zeros: 120 and 1024 give
      // 01201024.
      EXPECT_EQ(def.substr(166, 8), c.lengths);
    } else {
      EXPECT_EQ(def.substr(8), std::string(166, 'x'));
    }
    EXPECT_TRUE(call.allCanariesIntact());
  }
  // 10000 does not fit the four-digit length field, and TOOLONGNAME has 11 characters against an
  // 8-byte key; both are refused when the entry is added.
  EXPECT_THROW(platform.addCatalogEntry("OAHOA1", "f", 10000, 1), std::invalid_argument);
  EXPECT_THROW(platform.addCatalogEntry("TOOLONGNAME", "f", 1, 1), std::invalid_argument);
}

// Follows one file through its life: absent, created, opened, removed. Service programs and
// record-manager opens must agree at each step because they consult the same set of names.
TEST(ScriptedPrograms, ExistenceCreationAndRemovalShareTheFileSet) {
  ScriptedPlatform platform;
  auto table = platform.table();
  GuardedBuffer name(44), result(2), context(1), creator(8), lookup(8), reclen(2), page(2);
  name.set("WORK.DAT");
  // Returns the two result bytes after the call. The spelling varies between uses to show that
  // program names are matched without regard to case.
  auto exist = [&](const char* spelling) {
    void* argv[] = {name.data(), result.data()};
    table.call_program(table.host, spelling, 2, argv);
    return result.str();
  };
  EXPECT_EQ(exist("EXIST"), "35");
  void* create[] = {context.data(), creator.data(), lookup.data(), name.data(),
                    reclen.data(),  page.data(),    result.data()};
  // Clears the 35 left by the previous call, so the 00 below can only come from the create
  // program.
  result.set("??");
  table.call_program(table.host, "OAHOR01", 7, create);
  EXPECT_EQ(result.str(), "00");
  EXPECT_TRUE(platform.hasFile("WORK.DAT"));
  EXPECT_EQ(exist("Exist"), "00");
  // Switched on only now, so that the opens below consult the file set; without it a missing file
  // would not answer 12.
  platform.filesMustExist = true;
  EXPECT_EQ(ManagerCaller(platform).call(0, "WORK.DAT"), 0);
  void* remove[] = {name.data(), result.data()};
  table.call_program(table.host, "remove", 2, remove);
  EXPECT_EQ(exist("exist"), "35");
  EXPECT_EQ(ManagerCaller(platform).call(0, "WORK.DAT"), 12);
  // Too few arguments: nothing is touched.
  result.set("??");
  // The array holds two pointers but argc says one, so the program must go by argc. Had it used
  // the second pointer, the result would have become 35.
  table.call_program(table.host, "EXIST", 1, remove);
  EXPECT_EQ(result.str(), "??");
}

TEST(ScriptedPrograms, BehavioursResultsAndFaultsPerProgram) {
  ScriptedPlatform platform;
  int ran = 0;
  // The counter is captured by reference and shows how often the behaviour really ran, whatever
  // result the caller was given.
  platform.setProgram("Sconr974", [&](int, void**) { return ++ran * 10; });
  platform.pushProgramResult("SCONR974", 99);
  platform.failProgramCall("sconr974", 3, -1);
  platform.failProgramCall("SCONR974", 5, [](int, void**) { return 55; }, Mode::forever);
  auto table = platform.table();
  GuardedBuffer context(1), log(325);
  void* argv[] = {context.data(), log.data()};
  std::vector<int32_t> results;
  // Call 1 runs the behaviour (10), but the pushed 99 replaces its result. Call 2 gives 20, call 3
  // is the fault, and call 4 gives 30 because the skipped call did not advance the counter. Calls
  // 5 and 6 run the replacement action.
  for (int i = 0; i < 6; ++i) results.push_back(table.call_program(table.host, "Sconr974", 2, argv));
  // behaviour with scripted result, behaviour, fault (behaviour skipped), behaviour, fault...
  EXPECT_EQ(results, (std::vector<int32_t>{99, 20, -1, 30, 55, 55}));
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(platform.programCalls("SCONR974").at(2).result, -1);

  // A program without a behaviour of its own leaves its arguments alone.
  log.fill('L');
  EXPECT_EQ(table.call_program(table.host, "UNKNOWN", 2, argv), 0);
  EXPECT_EQ(log.str(), std::string(325, 'L'));
  // The argument still has its slot in args, but with no bytes, since no width is known for this
  // program.
  EXPECT_TRUE(platform.programCalls("UNKNOWN").at(0).args.at(1).empty());
}

// Every known program's argument list in buffers of exact width: the capture reads
// each argument up to its width and no further.
TEST(ScriptedPrograms, CapturesArgumentBytesByWidthAndTheContextByPointer) {
  // Width 0 marks an argument recorded by pointer alone, with no bytes captured.
  const std::vector<std::pair<const char*, std::vector<size_t>>> programs = {
      {"SCONA02", {0, 5, 174, 7, 4, 3}}, {"Sconr995", {0, 8, 44, 44}},
      {"SCONR01", {0, 8, 44, 2, 2, 2}},  {"OAHOR01", {0, 8, 8, 44, 2, 2, 2}},
      {"EXIST", {44, 2}},                {"remove", {44, 2}},
      {"SCONR31", {0, 8, 2, 2}},         {"Sconr974", {0, 325}},
      {"Smena04", {0, 5, 325, 60, 7, 4, 3}}, {"QUITA", {0, 4096, 4}},
  };
  for (const auto& [name, widths] : programs) {
    SCOPED_TRACE(name);
    ScriptedPlatform platform;
    std::vector<GuardedBuffer> buffers;
    std::vector<void*> argv;
    for (size_t w : widths) {
      // A width of 0 still gets a one-byte buffer, so there is a distinct address to compare with
      // argPointers.
      buffers.emplace_back(w == 0 ? 1 : w);
      buffers.back().fill('a');
      // The vector may move its buffers as it grows. The stored pointers stay valid because moving
      // a GuardedBuffer keeps its memory in place.
      argv.push_back(buffers.back().data());
    }
    auto table = platform.table();
    table.call_program(table.host, name, static_cast<int>(argv.size()), argv.data());
    const Event& e = platform.events().at(0);
    EXPECT_EQ(e.name, name);
    ASSERT_EQ(e.args.size(), widths.size());
    for (size_t i = 0; i < widths.size(); ++i) {
      EXPECT_EQ(e.args[i].size(), widths[i]) << "argument " << i;
      EXPECT_EQ(e.argPointers[i], argv[i]);
      // front() on an empty vector is undefined, so arguments without captured bytes are skipped.
      if (widths[i] != 0) {
        EXPECT_EQ(e.args[i].front(), 'a');
      }
    }
  }
}

TEST(ScriptedPlatformTrace, RecordsEveryCallInOrder) {
  ScriptedPlatform platform;
  platform.addCatalogEntry("OAHOA47", "F47", 10, 512);
  auto t = platform.table();
  GuardedCall call(6, 174);
  std::memcpy(call.record.data(), "OAHOA47 ", 8);
  // Eight characters with no terminator: the case functions work by the length passed, not by a
  // closing zero.
  char name[8] = {'o', 'a', 'h', 'o', 'a', '4', '7', ' '};
  char digits[8];

  EXPECT_NE(t.load_library(t.host, "corebase-01.dll"), nullptr);
  t.upper_case(t.host, name, 8);
  t.call_program(t.host, "SCONA02", call.argc(), call.argv());
  // Zero arguments with a null argv: the call must be recorded without reading the array.
  t.call_program(t.host, "Sconr995", 0, nullptr);
  t.release_program(t.host, "sconr995");
  ManagerCaller manager(platform);
  manager.call(0, "F47");
  manager.call(5);
  t.current_date(t.host, digits);
  t.current_time(t.host, digits);
  t.stop_run(t.host, 16);

  EXPECT_EQ(platform.eventNames(),
            (std::vector<std::string>{"load:corebase-01.dll", "upper", "program:SCONA02",
                                      "program:Sconr995", "release:sconr995", "manager:0",
                                      "manager:5", "date", "time", "stop:16"}));
  EXPECT_EQ(platform.eventNames({Event::program, Event::release}),
            (std::vector<std::string>{"program:SCONA02", "program:Sconr995",
                                      "release:sconr995"}));
  EXPECT_EQ(platform.count(Event::program), 2u);
  // The release was spelled in lower case; the count matches it anyway, while the trace above
  // keeps the caller's spelling.
  EXPECT_EQ(platform.count(Event::release, "SCONR995"), 1u);
  EXPECT_EQ(platform.count(Event::manager), 2u);
  EXPECT_EQ(std::string(name, 8), "OAHOA47 ");
  EXPECT_TRUE(platform.stopped());
  EXPECT_EQ(platform.stopCode(), 16);
  // The stop event itself is not counted, only what follows it. The scripted stop returns to the
  // test, so the next call can still be made and raises the count to 1.
  EXPECT_EQ(platform.eventsAfterStop(), 0u);
  manager.call(27);
  EXPECT_EQ(platform.eventsAfterStop(), 1u);
}

TEST(ScriptedRunTime, DateTimeLibrariesAndCaseFolding) {
  ScriptedPlatform platform;
  auto t = platform.table();
  char digits[8];
  auto time = [&] {
    t.current_time(t.host, digits);
    return std::string(digits, 8);
  };
  platform.setDate("20261222");
  t.current_date(t.host, digits);
  EXPECT_EQ(std::string(digits, 8), "20261222");
  platform.setTime("18301234");
  EXPECT_EQ(time(), "18301234");
  EXPECT_EQ(time(), "18301234");
  // The clock answers first and advances afterwards: 23595998, then 23595999, then one more
  // hundredth wraps past midnight to 00000000.
  platform.setTimeAdvancing("23595998", 1);
  EXPECT_EQ(time(), "23595998");
  EXPECT_EQ(time(), "23595999");
  EXPECT_EQ(time(), "00000000");
  EXPECT_THROW(platform.setDate("2026122"), std::invalid_argument);
  EXPECT_THROW(platform.setTime("25000000"), std::invalid_argument);

  platform.missingLibraries.insert("corebase-01.dll");
  EXPECT_EQ(t.load_library(t.host, "corebase-01.dll"), nullptr);
  EXPECT_NE(t.load_library(t.host, "other.dll"), nullptr);

  char field[] = "ab-Zz9\xE9xyz";
  // Seven bytes reach up to and including 0xE9, which is left unchanged, as are the hyphen and the
  // digit; xyz lies past the length and stays in lower case.
  EXPECT_EQ(t.upper_case(t.host, field, 7), 0);
  EXPECT_EQ(std::string(field), "AB-ZZ9\xE9xyz");
  // Four bytes cover AB-Z, so the second Z at index 4 keeps its case.
  EXPECT_EQ(t.lower_case(t.host, field, 4), 0);
  EXPECT_EQ(std::string(field), "ab-zZ9\xE9xyz");
  EXPECT_EQ(bytes(platform.events().back().args.at(0)), "AB-Z");
}

TEST(ForwardingPlatformTest, OverridesOneCallAndForwardsTheRest) {
  // Answers operation 27 itself and passes everything else to the wrapped platform, so one call
  // can be replaced without scripting the rest.
  struct UnlockFails : ForwardingPlatform {
    using ForwardingPlatform::ForwardingPlatform;
    int32_t recordManager(uint16_t* op, uint16_t* status, void* pos, void* data,
                          uint16_t* length, void* key, int16_t* keyNumber, void* text,
                          void* word) override {
      if (*op == 27) {
        *status = 81;
        return 0;
      }
      // The base class must be named here; an unqualified call would come back to this override
      // and recurse without end.
      return ForwardingPlatform::recordManager(op, status, pos, data, length, key, keyNumber,
                                               text, word);
    }
  };
  ScriptedPlatform scripted;
  scripted.pushStatus(5, 4);
  UnlockFails platform(scripted);
  ManagerCaller caller(platform);
  EXPECT_EQ(caller.call(27), 81);
  EXPECT_EQ(caller.call(5), 4);
  auto t = platform.table();
  // The host travels as an untyped pointer, so it has to be the address of the Platform base: that
  // of the wrapper, not of the scripted platform inside it.
  EXPECT_EQ(t.host, static_cast<void*>(static_cast<Platform*>(&platform)));
  t.release_program(t.host, "SCONR31");
  // Operation 27 is missing from the inner trace because the override answered it before
  // forwarding.
  EXPECT_EQ(scripted.eventNames(), (std::vector<std::string>{"manager:5", "release:SCONR31"}));
}

// ---------------------------------------------------------------- guarded buffers

TEST(GuardedBufferTest, LastByteSitsRightBeforeTheGuardPage) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Covers widths below a page, exactly one page, and the large context. At exactly one page the
  // data also starts on a page boundary, so the canary lies in the page before it.
  for (size_t width : {size_t{1}, size_t{7}, page - 16, page, GuardedCall::kContextSize}) {
    SCOPED_TRACE(width);
    GuardedBuffer b(width);
    EXPECT_EQ(b.size(), width);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data() + width) % page, 0u);
    EXPECT_EQ(b.str(), std::string(width, ' '));
    EXPECT_TRUE(b.canaryIntact());
  }
}

TEST(GuardedBufferDeathTest, WriteOnePastTheWidthFaults) {
  GuardedBuffer b(7);
  // Volatile keeps the compiler from dropping stores whose values are never read.
  volatile char* p = b.data();
  p[6] = 'x';  // the last byte is fine
  // The death test runs the write in a child process, so the fault ends that process and not the
  // test run.
  EXPECT_DEATH(p[7] = 'x', "");
}

TEST(GuardedBufferTest, CanaryCatchesAWriteJustBefore) {
  GuardedBuffer b(5);
  EXPECT_TRUE(b.canaryIntact());
  // This write does not fault, since the bytes before the data are writable; only the canary check
  // reveals it.
  b.data()[-1] = 'x';
  EXPECT_FALSE(b.canaryIntact());
}

TEST(GuardedBufferTest, SetPadsWithSpacesAndMoveKeepsTheMemory) {
  GuardedBuffer b(6);
  b.set("AB");
  EXPECT_EQ(b.str(), "AB    ");
  EXPECT_THROW(b.set("1234567"), std::length_error);
  // The refused text had 7 characters for 6 bytes; the old content must survive the exception
  // whole.
  EXPECT_EQ(b.str(), "AB    ");
  b.fill('z');
  char* where = b.data();
  GuardedBuffer moved(std::move(b));
  EXPECT_EQ(moved.data(), where);
  EXPECT_EQ(moved.str(), "zzzzzz");
  EXPECT_EQ(b.size(), 0u);
  GuardedBuffer other(3);
  // The target gives up its own 3-byte buffer and takes over the 6-byte one at the same address,
  // canary included.
  other = std::move(moved);
  EXPECT_EQ(other.data(), where);
  EXPECT_TRUE(other.canaryIntact());
}

TEST(GuardedCallTest, ArgumentsInCallOrderWithKeyBuffersBeforeTheStatus) {
  // Eight arguments are the six fixed ones plus one for each key width, here 47 and 23.
  GuardedCall call(8, 150, {47, 23});
  void** argv = call.argv();
  ASSERT_EQ(call.argc(), 8);
  const std::vector<std::pair<GuardedBuffer*, size_t>> expected = {
      {&call.context, 250542}, {&call.operation, 5}, {&call.record, 150},
      {&call.keys[0], 47},     {&call.keys[1], 23},  {&call.status, 7},
      {&call.keyNumber, 4},    {&call.openMode, 3}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(argv[i], expected[i].first->data()) << i;
    EXPECT_EQ(expected[i].first->size(), expected[i].second) << i;
  }
  // Numeric fields start as zeros: 5 for the operation and 7 for the status make the first twelve,
  // followed by 4 and 3.
  EXPECT_EQ(call.operation.str() + call.status.str() + call.keyNumber.str() + call.openMode.str(),
            "000000000000" "0000" "000");
  EXPECT_TRUE(call.allCanariesIntact());
  // Damage three bytes before a single key buffer is enough to make the check of the whole call
  // fail.
  call.keys[1].data()[-3] = 0;
  EXPECT_FALSE(call.allCanariesIntact());
  // Six arguments leave no room for a key buffer, so a key width given with them is refused.
  EXPECT_THROW(GuardedCall(6, 10, {4}), std::invalid_argument);
}

}  // namespace
}  // namespace oahoa::testing
