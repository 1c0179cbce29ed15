// The usage-log record that every call leaves: each of its 325 bytes, built
// fresh at the start of the call and completed after the final unlock; the
// hand-over to the log-completion service and the log writer, with the three
// parameters reset; the work block lent to the log writer; and the record
// image made before inserts and updates.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "oahoa/common_area.h"
#include "entry_fixture.h"

namespace oahoa::testing {
namespace {

namespace ca = oahoa::common_area;
// The width is the sum of the pieces that expectedRecord joins: 18 + 8 + 16 + 16 + 200 + 4 + 20 +
// 8 + 2 + 7 + 4 + 3 * 7 + 1 = 325.
constexpr size_t kLogSize = 325;

// The widths in the remarks are exact. expectedRecord joins these values without padding, so a
// value one character short would move all later fields one byte to the left.
struct LogFields {
  std::string sourceKey = "SOURCE-KEY-0000018";  // 18
  std::string sourceFirst = "FIRST-08";          // 8
  std::string sourceSecond = "SECND-08";         // 8
  std::string sourceCode = "CD04";               // 4
  std::string runMode = "2";
  std::string sourceText;  // 100
};

// Plants known values in the context and builds the expected log record from the same values. A
// test that changes fields must call writeFields again before its next call, or the context still
// holds the old values.
class UsageLog : public EntryPointTest {
 protected:
  // The fill with tildes has to come before writeFields, which would otherwise have its values
  // overwritten.
  void SetUp() override {
    EntryPointTest::SetUp();
    // Surround every copied field with bytes that must not leak into the record.
    std::memset(context.data(), '~', GuardedCall::kContextSize);
    // The values run from '!' (33) to 'z' (122), so the text can't contain the '~' of the
    // surroundings. As 7 and 90 share no factor, the first 90 characters all differ, and a text
    // copied from the wrong offset shows up.
    for (size_t i = 0; i < 100; ++i) fields.sourceText.push_back(static_cast<char>('!' + (i * 7) % 90));
    writeFields();
  }
  void writeFields() {
    setContext(ca::kLogSourceKey, fields.sourceKey);
    setContext(ca::kLogSourceFirst, fields.sourceFirst);
    setContext(ca::kLogSourceSecond, fields.sourceSecond);
    setContext(ca::kLogSourceCode, fields.sourceCode);
    setContext(ca::kRunMode, fields.runMode);
    setContext(ca::kLogSourceText, fields.sourceText);
  }

  // Joins the record front to back, with start and end each being eight digits of date followed by
  // eight of time. The log id is blank for operation 00006. Of the three seven-digit counters,
  // 00002 sets the first, 00003 the second and 00004 the third; other operations leave all three
  // at zero. For 00003 they read 0000000, 0000001, 0000000.
  static std::string expectedRecord(const LogFields& f, std::string_view logId, std::string_view operation,
                                    std::string_view start, std::string_view end) {
    std::string r;
    r += f.sourceKey;
    r += f.sourceFirst;
    r += start;
    r += end;
    r += f.sourceText + std::string(100, ' ');
    r += f.sourceCode;
    r += operation == "00006" ? std::string(20, ' ') : padded(logId, 20);
    r += f.sourceSecond;
    r += "00";
    r += "0000000";
    r += "    ";
    r += operation == "00002" ? "0000001" : "0000000";
    r += operation == "00003" ? "0000001" : "0000000";
    r += operation == "00004" ? "0000001" : "0000000";
    r += f.runMode;
    return r;
  }

  // Date and time digits the platform answered, in order.
  std::vector<std::string> answered(Event::Kind kind) const {
    std::vector<std::string> out;
    for (const Event& e : platform.events())
      if (e.kind == kind) out.push_back(e.name);
    return out;
  }

  LogFields fields;
};

// ---------------------------------------------------------------- the record

struct LogCase {
  const char* entry;
  const char* operation;
  const char* openMode;
};

class LogRecord : public UsageLog, public ::testing::WithParamInterface<LogCase> {};

// Compares the record at two moments: as the completion service receives it, and as the log writer
// receives it after that service has changed it.
TEST_P(LogRecord, EveryByteOfTheRecord) {
  const LogCase& lc = GetParam();
  // A step of 37 makes the two readings differ: the first is 18301234 and the next 18301271, so
  // start and end times can't be swapped unnoticed.
  platform.setTimeAdvancing("18301234", 37);
  // The date turns during the call: the end date is read at the end.
  platform.setManagerHook([&](ManagerCallView& v) {
    // Operation 0 is the open and leaves the date alone. The start date has been read before the
    // manager is first called, so it keeps the old day.
    if (v.operation != 0) platform.setDate("20261223");
  });
  platform.setProgram("Sconr974", [&](int, void** argv) {
    // Offset 299 is where the four blanks before the counters begin: 18 + 8 + 32 + 200 + 4 + 20 +
    // 8 + 2 + 7 = 299. The four letters fill exactly that field and leave the counters intact.
    std::memcpy(static_cast<char*>(argv[1]) + 299, "DONE", 4);  // the completion service may fill fields
    return 0;
  });
  call(lc.entry, lc.operation, "0000", lc.openMode);

  const std::vector<std::string> dates = answered(Event::date), times = answered(Event::time);
  ASSERT_EQ(dates.size(), 2u);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(dates[0], "20261222");
  EXPECT_EQ(times[0], "18301234");

  const EntryPointSettings& row = *findEntry(lc.entry);
  // The end date and time come from what the platform answered, so the expectation also holds for
  // a call whose hook does not turn the date.
  const std::string expected =
      expectedRecord(fields, row.logId, lc.operation, dates[0] + times[0], dates[1] + times[1]);
  ASSERT_EQ(expected.size(), kLogSize);
  auto completion = platform.programCalls("Sconr974");
  auto writer = platform.programCalls("Smena04");
  ASSERT_EQ(completion.size(), 1u);
  ASSERT_EQ(writer.size(), 1u);
  EXPECT_EQ(completion[0].argPointers.at(0), context.data());
  // The arguments are captured before the stub runs, which is why DONE is not expected here yet.
  const std::string got = text(completion[0].args.at(1));
  for (size_t i = 0; i < kLogSize; ++i)
    if (got[i] != expected[i]) ADD_FAILURE() << "log byte " << i << ": '" << got[i] << "' expected '" << expected[i] << "'";
  std::string completed = expected;
  completed.replace(299, 4, "DONE");
  EXPECT_EQ(text(writer[0].args.at(2)), completed) << "the writer gets what the completion service left";
  // Equal pointers show that both programs work on one buffer, not on a copy made in between.
  EXPECT_EQ(writer[0].argPointers.at(2), completion[0].argPointers.at(1));
}

// The operations reach each branch of expectedRecord: one counter each for 00002, 00003 and 00004,
// the blank log id for 00006, and no counter for the rest. The further entry points check that the
// log id comes from their own table row.
INSTANTIATE_TEST_SUITE_P(
    Calls, LogRecord,
    ::testing::Values(LogCase{"OAHOA47", "00002", "000"}, LogCase{"OAHOA47", "00003", "000"},
                      LogCase{"OAHOA47", "00004", "000"}, LogCase{"OAHOA47", "00005", "00r"},
                      LogCase{"OAHOA47", "00006", "000"}, LogCase{"OAHOA47", "00102", "000"},
                      LogCase{"OAHOA47", "00203", "000"}, LogCase{"OAHOA47", "00001", "000"},
                      LogCase{"OAHOA18", "00002", "000"}, LogCase{"OAHOA102", "00004", "000"},
                      LogCase{"OAHOA90A", "00005", "000"}, LogCase{"OAHOA113", "00003", "000"}));

// The first call is an insert, so it leaves a 1 in the insert counter; the read that follows must
// show zero there, along with the new source fields. Date and time are set to fixed values, which
// makes start and end equal.
TEST_F(UsageLog, NothingCarriesOverFromTheCallBefore) {
  call("OAHOA47", "00002");
  fields.sourceKey = "ANOTHER-SOURCE-KEY";
  fields.sourceCode = "XY99";
  fields.runMode = " ";
  writeFields();
  platform.setDate("20270101");
  platform.setTime("07000000");
  platform.clearEvents();
  call("OAHOA47", "00005");
  auto completion = platform.programCalls("Sconr974");
  ASSERT_EQ(completion.size(), 1u);
  EXPECT_EQ(text(completion[0].args.at(1)),
            expectedRecord(fields, "OAHOA47", "00005", "2027010107000000", "2027010107000000"));
}

// The four pushed statuses make the read repeat, so the end time has to come after several manager
// calls and not just after the first.
TEST_F(UsageLog, EndTimeIsTakenAfterEveryRepetitionAndTheUnlock) {
  platform.setTimeAdvancing("09000000", 1);
  platform.pushStatuses(5, {84, 84, 3006, 0});
  call("OAHOA47", "00005", "0000", "00r");
  const auto& ev = platform.events();
  // The minima start at ev.size(), past the last index, so a call without a time reading fails the
  // comparison with firstManager.
  size_t lastManager = 0, lastTime = 0, firstTime = ev.size(), firstManager = ev.size();
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].kind == Event::manager) {
      lastManager = i;
      firstManager = std::min(firstManager, i);
    }
    if (ev[i].kind == Event::time) {
      lastTime = i;
      firstTime = std::min(firstTime, i);
    }
  }
  EXPECT_EQ(ev[lastManager].operation, kUnlock);
  EXPECT_GT(lastTime, lastManager);
  EXPECT_LT(firstTime, firstManager);
  EXPECT_LT(lastTime, static_cast<size_t>(std::find_if(ev.begin(), ev.end(), [](const Event& e) {
                                            return e.kind == Event::program && e.name == "Sconr974";
                                          }) - ev.begin()));
}

// ---------------------------------------------------------------- hand-over

struct Road {
  // One way a call can run, whether it succeeds, closes or fails early. Each has to end in the
  // same hand-over to the log writer. Since 0 is itself a status, -1 marks that nothing is pushed.
  const char* name;
  const char* operation;
  const char* openMode;
  int catalogStatus;  // -1: none pushed
  int openStatus;     // -1: none pushed
};
// GoogleTest finds this overload by argument lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const Road& v, std::ostream* os) { *os << v.name; }

class HandOver : public UsageLog, public ::testing::WithParamInterface<Road> {};

// SCONR31 and Sconr974 are given results 99 and 98, so a return code taken from either of them
// would differ from the writer's 4242.
TEST_P(HandOver, LogWriterGetsTheResetParametersAndItsAnswerGoesToTheCaller) {
  const Road& road = GetParam();
  if (road.catalogStatus >= 0) platform.pushCatalogStatus(static_cast<unsigned>(road.catalogStatus));
  if (road.openStatus >= 0) platform.pushStatus(0, static_cast<uint16_t>(road.openStatus));
  platform.pushProgramResult("SCONR31", 99);
  platform.pushProgramResult("Sconr974", 98);
  // The stub writes through the pointers it is handed. As these are the caller's own buffers, its
  // values must be found there after the call.
  platform.setProgram("Smena04", [](int, void** argv) {
    std::memcpy(argv[1], "12345", 5);
    std::memcpy(argv[4], "7654321", 7);
    std::memcpy(argv[5], "4321", 4);
    std::memcpy(argv[6], "00q", 3);
    return 4242;
  });
  Caller& c = caller("OAHOA47");
  const int32_t rc = call("OAHOA47", road.operation, "0007", road.openMode);

  auto completion = platform.programCalls("Sconr974");
  auto writer = platform.programCalls("Smena04");
  ASSERT_EQ(completion.size(), 1u);
  ASSERT_EQ(writer.size(), 1u);
  const Event& w = writer[0];
  ASSERT_EQ(w.argPointers.size(), 7u);
  EXPECT_EQ(w.argPointers[0], context.data());
  EXPECT_EQ(w.argPointers[1], c.buffers.operation.data());
  EXPECT_EQ(w.argPointers[4], c.buffers.status.data());
  EXPECT_EQ(w.argPointers[5], c.buffers.keyNumber.data());
  EXPECT_EQ(w.argPointers[6], c.buffers.openMode.data());
  // These are the values at the moment of the call. The operation reads 00002 whatever the road
  // asked for, key number 0007 has become 0000, and open mode 00r has become 000.
  EXPECT_EQ(text(w.args[1]), "00002");
  EXPECT_EQ(text(w.args[5]), "0000");
  EXPECT_EQ(text(w.args[6]), "000");
  EXPECT_EQ(text(w.args[3]), std::string(60, ' ')) << "the work block starts blank";

  // Completion first, then the writer, both kept loaded, and nothing after.
  const auto names = platform.eventNames({Event::program, Event::release, Event::manager});
  // Without this guard, names.size() - 2 would wrap around to a huge index when fewer than two
  // events were recorded.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "program:Sconr974");
  EXPECT_EQ(names.back(), "program:Smena04");
  EXPECT_EQ(platform.count(Event::release, "Sconr974"), 0u);
  EXPECT_EQ(platform.count(Event::release, "Smena04"), 0u);

  EXPECT_EQ(rc, 4242);
  EXPECT_EQ(c.operation(), "12345");
  EXPECT_EQ(c.status(), "7654321");
  EXPECT_EQ(c.keyNumber(), "4321");
  EXPECT_EQ(c.openMode(), "00q");
}

INSTANTIATE_TEST_SUITE_P(Roads, HandOver,
                         ::testing::Values(Road{"Read", "00005", "000", -1, -1},
                                           Road{"ReadOnlyRead", "00005", "00r", -1, -1},
                                           Road{"CloseRequest", "00001", "00r", -1, -1},
                                           Road{"MissingDefinition", "00004", "000", 4, -1},
                                           Road{"LockedCatalog", "00003", "000", 84, -1},
                                           Road{"FailedOpen", "00002", "000", -1, 20}),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// The default writer changes nothing, so the reset values stay in the caller's buffers. A caller
// that wants to repeat its request has to fill in operation, key number and open mode again.
TEST_F(UsageLog, ParametersReadResetWhenTheWriterLeavesThemAlone) {
  Caller& c = caller("OAHOA47");
  for (const char* op : {"00005", "00001", "00003"}) {
    SCOPED_TRACE(op);
    call("OAHOA47", op, "0009", "00r");
    EXPECT_EQ(c.operation(), "00002");
    EXPECT_EQ(c.keyNumber(), "0000");
    EXPECT_EQ(c.openMode(), "000");
  }
}

// The block outlives the call and belongs to the entry point. The stub copies what it finds and
// then fills the block with the next letter: A and B for the first two calls of OAHOA47, C for
// OAHOA18. The last call of OAHOA47 therefore finds B, not C.
TEST_F(UsageLog, WorkBlockIsTheEnginesOwnAndKeepsWhatTheWriterLeft) {
  std::vector<std::string> blocks;
  std::vector<const void*> pointers;
  int n = 0;
  platform.setProgram("Smena04", [&](int, void** argv) {
    blocks.emplace_back(static_cast<const char*>(argv[3]), 60);
    pointers.push_back(argv[3]);
    std::memset(argv[3], 'A' + n++, 60);
    return 0;
  });
  call("OAHOA47", "00005");
  call("OAHOA47", "00001");
  call("OAHOA18", "00005");
  call("OAHOA47", "00005");
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[0], std::string(60, ' '));
  EXPECT_EQ(blocks[1], std::string(60, 'A'));
  EXPECT_EQ(blocks[2], std::string(60, ' ')) << "each entry point has its own block";
  EXPECT_EQ(blocks[3], std::string(60, 'B'));
  EXPECT_EQ(pointers[0], pointers[1]);
  EXPECT_NE(pointers[0], pointers[2]);
  const char* ctx = context.data();
  auto p = static_cast<const char*>(pointers[0]);
  // The block must lie outside the context, and the next check keeps it apart from the caller's
  // record too.
  EXPECT_TRUE(p < ctx || p >= ctx + GuardedCall::kContextSize);
  EXPECT_NE(pointers[0], caller("OAHOA47").record());
}

// The writer's 0 has to win over status 22 and the results -5 and 17. The count of SCONR31
// confirms that this program did run in the call.
TEST_F(UsageLog, ReturnCodeIsTheWritersEvenAfterOtherResults) {
  platform.pushStatus(5, 22);
  platform.pushProgramResult("SCONR31", -5);
  platform.pushProgramResult("Sconr974", 17);
  platform.pushProgramResult("Smena04", 0);
  EXPECT_EQ(call("OAHOA47", "00005"), 0);
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 1u);
}

// ---------------------------------------------------------------- record image

TEST_F(UsageLog, RecordImageAndPreparationRunOnlyForInsertAndUpdateValues) {
  // 00102 and 00203 end in the same digits as an insert and an update but must not run QUITA, so a
  // test on the last digits alone would fail here. Events are cleared for each row because the
  // count would otherwise include earlier rows.
  struct Case {
    const char* operation;
    bool prepared;
  };
  for (const Case& k : {Case{"00002", true}, Case{"00003", true}, Case{"00102", false}, Case{"00203", false},
                        Case{"00004", false}, Case{"00005", false}}) {
    SCOPED_TRACE(k.operation);
    platform.clearEvents();
    call("OAHOA06", k.operation);
    EXPECT_EQ(platform.count(Event::program, "QUITA") != 0, k.prepared);
  }
}

TEST_F(UsageLog, InsertWithoutPreparationLeavesTheRecordAsPassed) {
  Caller& c = caller("OAHOA47");
  std::string record(174, '\0');
  // As 13 is odd, the 174 bytes all differ modulo 256, and a moved or changed byte is noticed.
  // Byte 59 is 13 * 59 + 1 = 768, which is zero, so the copies and comparisons have to use the
  // length and can't stop at a terminator.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(i * 13 + 1);
  std::memcpy(c.record(), record.data(), record.size());
  // The capture limit has to cover the full 174 bytes, as the comparison below needs the whole
  // record.
  platform.setDataCaptureLimit(2, 174);
  call("OAHOA47", "00002");
  auto inserts = platform.managerCalls(2);
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(text(inserts[0].dataBytes), record);
  EXPECT_EQ(std::string(c.record(), 174), record);
}

}  // namespace
}  // namespace oahoa::testing
