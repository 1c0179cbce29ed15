// Opening, creating and closing the data file: the arguments of the open and
// close calls, the existence check and creation in a zero open mode, the
// handling of "not found" and other open failures, the two open switches,
// close requests, and the close made when the application releases an entry
// point that still has its file open.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "oahoa/common_area.h"
#include "entry_fixture.h"
#include "oahoa/platform.h"

namespace oahoa::testing {
namespace {

namespace ca = oahoa::common_area;

// The helpers take an entry point's name and dereference what findEntry returns, so they work only
// for names the entry table knows. fileOf pads the file name to 44 characters, the width in which
// the key buffer and the arguments of EXIST and OAHOR01 are compared.
class OpenClose : public EntryPointTest {
 protected:
  std::string fileOf(std::string_view entry) const { return padded(fileNameFor(*findEntry(entry)), 44); }
  // Library loads are left out of this trace, so the expected lists start with the catalog lookup
  // SCONA02 although a load precedes it. Manager calls appear by operation number: "manager:0" is
  // the open, "manager:1" the close and "manager:5" the get-equal.
  std::vector<std::string> trace() const {
    return platform.eventNames({Event::program, Event::release, Event::manager});
  }
  void makeMissing(std::string_view entry) { platform.removeFile(fileNameFor(*findEntry(entry))); }
};

// Two calls give the four operations: the first opens the file and reads, the second is the close
// request. The unlock at the end comes from the "00r" mode of that second call.
TEST_F(OpenClose, OpenAndCloseCallsCarryTheOwnerNameTheFileNameAndTheContextArguments) {
  platform.addCatalogEntry("OAHOA47 ", fileNameFor(*findEntry("OAHOA47")), 120, 2048);
  call("OAHOA47", "00005", "0002");
  call("OAHOA47", "00001", "0000", "00r");
  auto calls = platform.managerCalls();
  ASSERT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kGetEqual, kClose, kUnlock}));
  const Event& open = calls[0];
  EXPECT_EQ(open.data, context.data() + ca::kOwnerName);
  EXPECT_EQ(open.dataLength, 120) << "the catalog's record length";
  EXPECT_EQ(text(open.keyBytes), fileOf("OAHOA47"));
  EXPECT_EQ(open.keyNumber, 0);
  const Event& close = calls[2];
  EXPECT_EQ(close.data, context.data() + ca::kOwnerName);
  EXPECT_EQ(text(close.keyBytes), fileOf("OAHOA47"));
  EXPECT_EQ(close.key, open.key) << "the open's key buffer";
  // The 2 comes from the "0002" of the first call. The close request itself passed "0000", so this
  // shows that a close does not take over the caller's key number.
  EXPECT_EQ(close.keyNumber, 2) << "the key number left by the last call";
  for (const Event& e : calls) {
    EXPECT_EQ(e.positionBlock, open.positionBlock);
    EXPECT_EQ(e.textArg, context.data() + ca::kManagerTextArg);
    EXPECT_EQ(e.wordArg, context.data() + ca::kManagerWordArg);
  }
}

// The mode is three digits whose last character may also carry a minus sign: 'p' to 'y' stand for
// 0 to 9 with the sign. "12y" is therefore -129 and "00r" is -2, while "00p" is a negative zero,
// equals 0 and still gets the existence check.
struct ModeCase {
  const char* openMode;
  int16_t keyNumber;
  bool existenceCheck;
};

class OpenMode : public OpenClose, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OpenMode, SignedModeIsTheOpenKeyNumberAndOnlyAZeroModeChecksExistence) {
  const ModeCase& m = GetParam();
  // Key number 1 is not the value of any mode in the table, so a mix-up between the open mode and
  // the caller's key number would show in the read below.
  call("OAHOA47", "00005", "0001", m.openMode);
  auto opens = platform.managerCalls(kOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].keyNumber, m.keyNumber);
  EXPECT_EQ(platform.count(Event::program, "EXIST"), m.existenceCheck ? 1u : 0u);
  auto reads = platform.managerCalls(kGetEqual);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].keyNumber, 1) << "the caller's key number, not the open mode";
}

INSTANTIATE_TEST_SUITE_P(Modes, OpenMode,
                         ::testing::Values(ModeCase{"000", 0, true}, ModeCase{"00p", 0, true},
                                           ModeCase{"00r", -2, false}, ModeCase{"00q", -1, false},
                                           ModeCase{"002", 2, false}, ModeCase{"010", 10, false},
                                           ModeCase{"12y", -129, false}, ModeCase{"999", 999, false}));

// With the file present, EXIST is the only service the open step needs. Unlike OAHOR01 after a
// successful creation, it is not released afterwards.
TEST_F(OpenClose, ExistingFileIsOpenedWithoutCreation) {
  call("OAHOA47", "00005");
  auto exist = platform.programCalls("EXIST");
  ASSERT_EQ(exist.size(), 1u);
  EXPECT_EQ(exist[0].name, "EXIST");
  EXPECT_EQ(text(exist[0].args[0]), fileOf("OAHOA47"));
  EXPECT_EQ(exist[0].argPointers[0], platform.managerCalls(kOpen)[0].key) << "the open key buffer itself";
  EXPECT_EQ(platform.count(Event::program, "OAHOR01"), 0u);
  EXPECT_EQ(platform.count(Event::release, "EXIST"), 0u);
}

TEST_F(OpenClose, MissingFileIsCreatedReleasedAfterSuccessAndThenOpened) {
  makeMissing("OAHOA111");
  // A record length of 91 and a second size of 2048 are entered here so that both can be followed
  // into arguments 4 and 5 of the creation service.
  platform.addCatalogEntry("OAHOA111", fileNameFor(*findEntry("OAHOA111")), 91, 2048);
  call("OAHOA111", "00005");
  // The order matters: the existence check decides on the creation, and the creation service is
  // released before the manager opens the new file. A first call also has to do the lookup before
  // any of this, since the lookup supplies the sizes.
  const std::vector<std::string> expected = {
      "program:SCONA02", "program:Sconr995", "release:sconr995", "program:EXIST", "program:OAHOR01",
      "release:OAHOR01", "manager:0",        "manager:5",        "program:Sconr974", "program:Smena04"};
  EXPECT_EQ(trace(), expected);
  auto create = platform.programCalls("OAHOR01");
  ASSERT_EQ(create.size(), 1u);
  ASSERT_EQ(create[0].args.size(), 7u);
  EXPECT_EQ(create[0].name, "OAHOR01");
  EXPECT_EQ(create[0].argPointers[0], context.data());
  EXPECT_EQ(text(create[0].args[1]), "Oahoa111") << "the requesting program as written";
  EXPECT_EQ(text(create[0].args[2]), "OAHOA111") << "the report name, upper-cased by the lookup";
  EXPECT_EQ(text(create[0].args[3]), fileOf("OAHOA111"));
  EXPECT_EQ(i16(create[0].args[4]), 91);
  EXPECT_EQ(i16(create[0].args[5]), 2048);
  EXPECT_EQ(platform.managerCalls(kOpen)[0].keyNumber, 0);
  EXPECT_EQ(caller("OAHOA111").status(), "0000000");
}

TEST_F(OpenClose, FailedCreationEndsTheCallUnreleasedAndTheNextCallStartsOver) {
  makeMissing("OAHOA47");
  // The service gives its result as two characters in its seventh argument. Both handlers in this
  // test return 0, so it is "30" against "00" in that argument that makes the difference between
  // refusal and success.
  platform.setProgram("OAHOR01", [](int, void** argv) {
    std::memcpy(argv[6], "30", 2);
    return 0;
  });
  call("OAHOA47", "00005");
  EXPECT_EQ(platform.count(Event::release, "OAHOR01"), 0u);
  EXPECT_TRUE(platform.managerCalls().empty());
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
  EXPECT_EQ(caller("OAHOA47").status(), "0000012") << "a file that could not be created is not found";
  EXPECT_EQ(platform.count(Event::program, "Smena04"), 1u);

  platform.clearEvents();
  // This handler replaces the scripted one for the second call and adds the file itself, so that
  // the platform has it when the open follows. The trace then has to match a first call step by
  // step, lookup included, which shows that the failed attempt left nothing behind.
  platform.setProgram("OAHOR01", [&](int, void** argv) {
    platform.addFile(fileNameFor(*findEntry("OAHOA47")));
    std::memcpy(argv[6], "00", 2);
    return 0;
  });
  call("OAHOA47", "00005");
  const std::vector<std::string> expected = {
      "program:SCONA02", "program:Sconr995", "release:sconr995", "program:EXIST", "program:OAHOR01",
      "release:OAHOR01", "manager:0",        "manager:5",        "program:Sconr974", "program:Smena04"};
  EXPECT_EQ(trace(), expected);
}

// Status 12 from the open is tolerated in this mode: the get-equal is still sent, and its own
// status 3 is what the caller sees at the end. SCONR31, the error report, is not called for either
// status.
TEST_F(OpenClose, ReadOnlyOpenOfAMissingFileGoesOnToTheOperationWithoutReport) {
  makeMissing("OAHOA47");
  // With this switch on, the manager answers 12 when asked to open a file the platform does not
  // have.
  platform.filesMustExist = true;
  platform.pushStatus(kGetEqual, 3);
  call("OAHOA47", "00005", "0000", "00r");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kGetEqual, kUnlock}));
  EXPECT_EQ(platform.managerCalls(kOpen)[0].statusOut, 12);
  EXPECT_EQ(platform.managerCalls(kOpen)[0].keyNumber, -2);
  EXPECT_EQ(platform.count(Event::program, "EXIST"), 0u);
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
  EXPECT_EQ(caller("OAHOA47").status(), "0000003");

  // Not open: the next call opens again.
  platform.clearEvents();
  call("OAHOA47", "00005", "0000", "00r");
  EXPECT_EQ(platform.count(Event::program, "SCONA02"), 1u);
  EXPECT_EQ(platform.managerCalls(kOpen).size(), 1u);
}

TEST_F(OpenClose, OtherOpenFailureIsReportedOnceAndTheNextCallRetriesTheWholeOpen) {
  // The pushed status serves one open only, so the second call below succeeds without further
  // setup.
  platform.pushStatus(kOpen, 20);
  call("OAHOA111", "00005");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen}));
  auto reports = platform.programCalls("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(text(reports[0].args[1]), "Oahoa111");
  // The report carries the failing operation and its status: 0 for the open, then the 20 pushed
  // above.
  EXPECT_EQ(i16(reports[0].args[2]), 0);
  EXPECT_EQ(i16(reports[0].args[3]), 20);
  EXPECT_EQ(platform.count(Event::release, "SCONR31"), 1u);
  EXPECT_EQ(caller("OAHOA111").status(), "0000020") << "the caller learns the open failed";

  platform.clearEvents();
  call("OAHOA111", "00005");
  // The retry repeats the catalog lookup and the existence check, not just the manager's open, and
  // leaves no second report.
  const std::vector<std::string> expected = {"program:SCONA02", "program:Sconr995", "release:sconr995",
                                             "program:EXIST",   "manager:0",        "manager:5",
                                             "program:Sconr974", "program:Smena04"};
  EXPECT_EQ(trace(), expected);
}

// The operation is skipped after the failure, but the unlock that goes with "00r" is still made.
// Its key number is 0, neither the caller's 3 nor the open mode -2. OAHOA19 differs here, as a
// later test shows.
TEST_F(OpenClose, FailedReadOnlyOpenEndsWithAnUnlockUnderKeyNumberZero) {
  platform.pushStatus(kOpen, 46);
  call("OAHOA47", "00005", "0003", "00r");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kUnlock}));
  EXPECT_EQ(platform.managerCalls(kUnlock)[0].keyNumber, 0);
}

// For OAHOA87 the manager is given key number 0 whatever the mode says, while the other decisions
// still read the caller's mode: "00r" is not zero, so there is no existence check, and it still
// brings the unlock.
TEST_F(OpenClose, ForcedNormalOpenIgnoresReadOnlyYetStillUnlocks) {
  call("OAHOA87", "00005", "0001", "00r");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kGetEqual, kUnlock}));
  EXPECT_EQ(platform.managerCalls(kOpen)[0].keyNumber, 0);
  EXPECT_EQ(platform.count(Event::program, "EXIST"), 0u) << "the existence check follows the caller's mode";

  // An open file would not be opened again, so everything is released to make the next call start
  // with an open. With "00q" that open also gets 0 instead of -1, and no unlock follows.
  oahoa_release_all();
  platform.clearEvents();
  call("OAHOA87", "00005", "0001", "00q");
  EXPECT_EQ(platform.managerCalls(kOpen)[0].keyNumber, 0);
  EXPECT_TRUE(platform.managerCalls(kUnlock).empty());
}

TEST_F(OpenClose, ReportedOpenStatusShowsUntilTheOperationOverwritesIt) {
  makeMissing("OAHOA19");
  platform.filesMustExist = true;
  std::string statusAtOperation;
  // The hook runs while the manager call is in progress, which is the only moment when the open's
  // status can be seen before the read replaces it: first "0000012", then "0000003" after the
  // call.
  platform.setManagerHook([&](ManagerCallView& v) {
    if (v.operation == kGetEqual) statusAtOperation = caller("OAHOA19").status();
  });
  platform.pushStatus(kGetEqual, 3);
  call("OAHOA19", "00005", "0002", "00r");
  EXPECT_EQ(statusAtOperation, "0000012");
  EXPECT_EQ(caller("OAHOA19").status(), "0000003");
  EXPECT_EQ(platform.managerCalls(kGetEqual)[0].keyNumber, 2);
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
}

// When the open fails with something other than 12, no operation follows to overwrite the status,
// so the 20 stays for the caller. The unlock then goes out with -2, where OAHOA47 uses 0.
TEST_F(OpenClose, ReportedOpenStatusOfAFailedOpenReachesTheCaller) {
  platform.pushStatus(kOpen, 20);
  call("OAHOA19", "00005", "0000", "00r");
  EXPECT_EQ(caller("OAHOA19").status(), "0000020");
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 1u);
  auto unlocks = platform.managerCalls(kUnlock);
  ASSERT_EQ(unlocks.size(), 1u);
  EXPECT_EQ(unlocks[0].keyNumber, -2) << "the open mode is left in the key number";
}

// The status is sampled during the read, after the open has succeeded. It still holds the zeros
// set by the lookup.
TEST_F(OpenClose, SuccessfulOpenReportsNoStatusOfItsOwn) {
  std::string statusAtOperation;
  platform.setManagerHook([&](ManagerCallView& v) {
    if (v.operation == kGetEqual) statusAtOperation = caller("OAHOA47").status();
  });
  call("OAHOA47", "00005");
  EXPECT_EQ(statusAtOperation, "0000000") << "the catalog's answer";
}

TEST_F(OpenClose, CloseRequestClosesAnOpenFileAndLeavesTheStatusAlone) {
  call("OAHOA47", "00005");
  platform.clearEvents();
  // A value that no step would produce is put in the status field, so that any write to it during
  // the close request would be noticed.
  caller("OAHOA47").buffers.status.set("ABCDEFG");
  call("OAHOA47", "00001");
  EXPECT_EQ(trace(), (std::vector<std::string>{"manager:1", "program:Sconr974", "program:Smena04"}));
  EXPECT_EQ(caller("OAHOA47").status(), "ABCDEFG");

  // A second close request finds nothing to close.
  platform.clearEvents();
  call("OAHOA47", "00001");
  EXPECT_EQ(trace(), (std::vector<std::string>{"program:Sconr974", "program:Smena04"}));
  EXPECT_EQ(caller("OAHOA47").status(), "ABCDEFG");

  // The next access opens again, lookup included.
  platform.clearEvents();
  call("OAHOA47", "00005");
  EXPECT_EQ(platform.count(Event::program, "SCONA02"), 1u);
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kGetEqual}));
}

// No lookup, open or close is made for the request; the two logging programs run all the same.
TEST_F(OpenClose, CloseRequestOnAFileNeverOpenedOnlyLogs) {
  call("OAHOA47", "00001");
  EXPECT_EQ(trace(), (std::vector<std::string>{"program:Sconr974", "program:Smena04"}));
  EXPECT_EQ(caller("OAHOA47").status(), "#######");
}

// Status 7 goes to the report with operation number 1, but not into the caller's status field. The
// second close request makes no manager call, which proves that the file is marked closed even
// though the manager refused.
TEST_F(OpenClose, FailedCloseIsReportedAndTheFileCountsAsClosed) {
  call("OAHOA47", "00005");
  platform.clearEvents();
  platform.pushStatus(kClose, 7);
  caller("OAHOA47").buffers.status.set("#######");
  call("OAHOA47", "00001");
  auto reports = platform.programCalls("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(text(reports[0].args[1]), "OAHOA47 ");
  EXPECT_EQ(i16(reports[0].args[2]), 1);
  EXPECT_EQ(i16(reports[0].args[3]), 7);
  EXPECT_EQ(trace(), (std::vector<std::string>{"manager:1", "program:SCONR31", "release:SCONR31",
                                               "program:Sconr974", "program:Smena04"}));
  EXPECT_EQ(caller("OAHOA47").status(), "#######");

  platform.clearEvents();
  call("OAHOA47", "00001");
  EXPECT_TRUE(platform.managerCalls().empty());
}

TEST_F(OpenClose, ReleasingAnEntryPointClosesItsOpenFileQuietly) {
  call("OAHOA47", "00005");
  // The position block identifies the open file to the manager, so the later close has to come
  // with the same one.
  const void* block = platform.managerCalls(kOpen)[0].positionBlock;
  platform.clearEvents();
  platform.setDataCaptureLimit(kClose, 9);
  std::string textArg;
  // The text is copied while the close is running, because the test has only a pointer to it and
  // cannot rely on the buffer afterwards.
  platform.setManagerHook([&](ManagerCallView& v) {
    if (v.operation == kClose && v.textArg != nullptr) textArg.assign(static_cast<const char*>(v.textArg), 15);
  });
  EXPECT_EQ(oahoa_release_entry("oahoa47"), 0);
  auto calls = platform.managerCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, kClose);
  EXPECT_EQ(calls[0].positionBlock, block);
  EXPECT_EQ(text(calls[0].keyBytes), fileOf("OAHOA47"));
  const char* ctx = context.data();
  // True for a pointer outside the caller's context area. A release comes without a caller's
  // context, so the close has to use buffers of the engine's own, which are blank.
  auto outsideContext = [&](const void* p) {
    auto c = static_cast<const char*>(p);
    return c < ctx || c >= ctx + GuardedCall::kContextSize;
  };
  EXPECT_TRUE(outsideContext(calls[0].data));
  EXPECT_TRUE(outsideContext(calls[0].textArg));
  EXPECT_TRUE(outsideContext(calls[0].wordArg));
  EXPECT_EQ(text(calls[0].dataBytes), std::string(9, ' '));
  EXPECT_EQ(textArg, std::string(15, ' '));
  EXPECT_EQ(platform.count(Event::program), 0u) << "no report, no usage log";
  // The hook writes into a local string on each close, so it is removed once that string has been
  // checked.
  platform.setManagerHook(nullptr);

  // The next call starts from the beginning.
  platform.clearEvents();
  call("OAHOA47", "00005");
  EXPECT_EQ(platform.count(Event::program, "SCONA02"), 1u);
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kGetEqual}));
}

// The close request makes the entry point known to the engine without opening its file, so the
// release succeeds and has nothing to do.
TEST_F(OpenClose, ReleasingMakesNoCloseForAFileNotOpenAndRejectsUnknownNames) {
  call("OAHOA47", "00001");
  platform.clearEvents();
  EXPECT_EQ(oahoa_release_entry("OAHOA47"), 0);
  EXPECT_EQ(oahoa_release_entry("OAHOA999"), -1);
  // "OAHOA4" is only the beginning of a valid name; names have to match in full.
  EXPECT_EQ(oahoa_release_entry("OAHOA4"), -1);
  EXPECT_TRUE(platform.events().empty());
}

// Three files are opened and one is closed by request, which leaves two closes for the release.
// OAHOA90 and OAHOA90A differ only in the suffix, so closing one must not affect the other.
TEST_F(OpenClose, ReleasingEverythingClosesEveryOpenFileOnce) {
  call("OAHOA47", "00005");
  call("OAHOA90", "00005");
  call("OAHOA90A", "00005");
  call("OAHOA90A", "00001");
  platform.clearEvents();
  oahoa_release_all();
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kClose, kClose}));
  platform.clearEvents();
  oahoa_release_all();
  EXPECT_TRUE(platform.events().empty());
}

}  // namespace
}  // namespace oahoa::testing
