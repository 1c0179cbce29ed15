// The per-call flow of the engine: how each status of the operation call is
// handled, the repetitions on 84, 80 and 3006, the final unlock of read-only
// callers, the conversions of the call parameters, and what the caller's
// status holds when the log writer receives it on every road through a call.
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "entry_fixture.h"
#include "oahoa/common_area.h"

namespace oahoa::testing {
namespace {

// Scripts the statuses a simulated platform will answer, sends a call through an entry point and
// then reads three things: the recorded platform events, the caller's buffers and the status text.
// Statuses queued for an operation are used up in order, one for each record-manager call, so the
// queue decides how often the engine has to repeat. Scripting therefore comes before the call, and
// tests that make a second call clear the events in between, so that counts and positions belong
// to the later call alone. The parameterized fixtures share the lookup helpers of CallFlow and
// take their cases from tables, where a setup function brings the platform into the wanted state.
constexpr size_t kRunModeOffset = 122;

class CallFlow : public EntryPointTest {
 protected:
  // Index of the first event of a kind and name, or events().size().
  size_t indexOf(Event::Kind kind, std::string_view name = {}) const {
    const auto& ev = platform.events();
    // An empty name matches the first event of that kind. Returning the size for a missing event
    // keeps the result comparable: a test that expects release == report + 1 fails when both are
    // missing, since both are then the same number.
    for (size_t i = 0; i < ev.size(); ++i)
      if (ev[i].kind == kind && (name.empty() || ev[i].name == name)) return i;
    return ev.size();
  }
  // The status the log writer found in the caller's status parameter.
  std::string statusAtLogWriter() const {
    auto calls = platform.programCalls("Smena04");
    // Also checks that the log was written exactly once: with no log write the result is "<0 log
    // writes>", which can equal no expected status, so a comparison fails with a readable reason
    // instead of an index error.
    return calls.size() == 1 ? text(calls[0].args.at(4)) : "<" + std::to_string(calls.size()) + " log writes>";
  }
};

// ---------------------------------------------------------------- status reactions

struct Reaction {
  const char* operation;
  uint16_t status;
  // True when the status must be passed to SCONR31 exactly once; false when the caller alone gets
  // to know it.
  bool reported;
  // Seven characters, zero-padded on the left: status 80 becomes "0000080" and 65535 becomes
  // "0065535".
  const char* expectedStatus;
};

class StatusReaction : public CallFlow, public ::testing::WithParamInterface<Reaction> {};

TEST_P(StatusReaction, ReturnsTheStatusAndReportsOnlyTheUnexpectedOnes) {
  const Reaction& r = GetParam();
  // std::stoi reads base 10 here, so the leading zeros do not make the text octal: "00103" becomes
  // 103.
  const uint16_t op = static_cast<uint16_t>(std::stoi(r.operation));
  platform.pushStatus(op, r.status);
  // The function result stays 0 even for a reported status; the outcome of the operation travels
  // in the status parameter.
  EXPECT_EQ(call("OAHOA47", r.operation), 0);
  Caller& c = caller("OAHOA47");

  EXPECT_EQ(c.status(), r.expectedStatus);
  EXPECT_EQ(statusAtLogWriter(), r.expectedStatus);
  EXPECT_EQ(platform.managerCalls(op).size(), 1u) << "no repetition";
  EXPECT_EQ(platform.managerCalls(kOpen).size(), 1u);
  // The re-read after an update conflict is itself a get equal, so a get equal under test accounts
  // for one such call and any other operation must show none.
  EXPECT_EQ(platform.managerCalls(kGetEqual).size(), op == kGetEqual ? 1u : 0u) << "no re-read";

  auto reports = platform.programCalls("SCONR31");
  if (!r.reported) {
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(platform.count(Event::release, "SCONR31"), 0u);
    return;
  }
  ASSERT_EQ(reports.size(), 1u);
  // Compares addresses, not contents: the report has to receive the caller's own CommonArea rather
  // than a copy.
  EXPECT_EQ(reports[0].argPointers.at(0), context.data());
  // The name is passed in eight characters, so the seven of OAHOA47 are followed by one space.
  EXPECT_EQ(text(reports[0].args.at(1)), "OAHOA47 ");
  EXPECT_EQ(i16(reports[0].args.at(2)), static_cast<int16_t>(op));
  // The status travels as a signed 16-bit value. 65535 arrives as -1, and the cast back to
  // unsigned restores 65535 before the comparison.
  EXPECT_EQ(static_cast<uint16_t>(i16(reports[0].args.at(3))), r.status);
  // Released at once, under its own name, before the end of the call.
  const size_t report = indexOf(Event::program, "SCONR31");
  const size_t release = indexOf(Event::release, "SCONR31");
  // Requires the release to be the very next event, so nothing else may run between the report and
  // its release.
  EXPECT_EQ(release, report + 1);
  EXPECT_LT(release, indexOf(Event::program, "Sconr974"));
  EXPECT_EQ(platform.count(Event::release, "SCONR31"), 1u);
}

// Status 80 appears with get equal, insert and operation 103 because it leads to a repetition for
// an update (operation 3) alone; elsewhere it is final and reported. 103 shows that ending in the
// digit 3 does not make an operation an update. Statuses 3, 4, 5 and 9 are ordinary answers that
// produce no report.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusReaction,
    ::testing::Values(Reaction{"00005", 0, false, "0000000"}, Reaction{"00005", 3, false, "0000003"},
                      Reaction{"00005", 4, false, "0000004"}, Reaction{"00002", 5, false, "0000005"},
                      Reaction{"00006", 9, false, "0000009"}, Reaction{"00005", 80, true, "0000080"},
                      Reaction{"00002", 80, true, "0000080"},
                      Reaction{"00103", 80, true, "0000080"}, Reaction{"00005", 12, true, "0000012"},
                      Reaction{"00005", 7, true, "0000007"}, Reaction{"00004", 2, true, "0000002"},
                      Reaction{"00104", 22, true, "0000022"}, Reaction{"00005", 65535, true, "0065535"},
                      Reaction{"00005", 1000, true, "0001000"}));

// ---------------------------------------------------------------- repetitions

TEST_F(CallFlow, LockedTwiceThenSuccessMakesThreeOperationCalls) {
  // One status is consumed per call: the first two get equals meet 84 and are repeated, the third
  // gets 0 and ends the loop.
  platform.pushStatuses(kGetEqual, {84, 84, 0});
  call("OAHOA47", "00005", "0001");
  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kGetEqual, kGetEqual, kGetEqual}));
  // A repetition must keep the key number converted from "0001"; a lost or reset value would
  // search by another key.
  for (const Event& e : platform.managerCalls(kGetEqual)) EXPECT_EQ(e.keyNumber, 1);
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
  EXPECT_EQ(platform.count(Event::program, "SCONA02"), 1u) << "a lock does not reopen the file";
}

TEST_F(CallFlow, LockedInsertIsRepeatedUntilItEndsWithAnotherStatus) {
  // The loop ends on the first status that asks for no repetition, not on success. Three locks and
  // then 5 make four inserts, and 5 goes back to the caller without a report.
  platform.pushStatuses(kInsert, {84, 84, 84, 5});
  call("OAHOA47", "00002");
  EXPECT_EQ(caller("OAHOA47").status(), "0000005");
  EXPECT_EQ(platform.managerCalls(kInsert).size(), 4u);
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
}

TEST_F(CallFlow, UpdateConflictRereadsIntoAPrivateBufferAndWritesTheCallersRecord) {
  Caller& c = caller("OAHOA47");
  const std::string mine = padded("KEY0000001 the caller's version", 174);
  c.setRecord(mine);
  const std::string theirs = padded("KEY0000001 someone else's newer version", 174);
  // Has the written data recorded over the full 174 bytes of the record, since the comparison
  // below covers the whole record and not just its start.
  platform.setDataCaptureLimit(kUpdate, 174);
  // Ten bytes are exactly "KEY0000001", the part that both versions of the record share.
  platform.setKeyCaptureWidth(kGetEqual, 10);
  platform.pushStatuses(kUpdate, {80, 0});
  platform.pushStatus(kGetEqual, 4);  // the re-read's own status is not looked at
  const void* rereadBuffer = nullptr;
  platform.setManagerHook([&](ManagerCallView& v) {
    if (v.operation == kGetEqual) {
      rereadBuffer = v.data;
      // Plays the record manager delivering the newer version. The copy is bounded by the length
      // the engine announced, so it cannot run past the engine's buffer, and had the engine passed
      // the caller's record, this copy would overwrite it and the later checks would fail.
      std::memcpy(v.data, theirs.data(), std::min<size_t>(*v.dataLength, theirs.size()));
    }
  });

  call("OAHOA47", "00003", "0000");

  // The update meets 80, the get equal meets 4, and the update is still sent a second time.
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kUpdate, kGetEqual, kUpdate}));
  auto rereads = platform.managerCalls(kGetEqual);
  ASSERT_EQ(rereads.size(), 1u);
  EXPECT_NE(rereads[0].data, c.record()) << "the re-read must not land in the caller's record";
  // The key does come from the caller's record even though the data goes elsewhere, so the re-read
  // finds the record that is being updated.
  EXPECT_EQ(rereads[0].key, c.record());
  EXPECT_EQ(text(rereads[0].keyBytes), mine.substr(0, 10));
  // The same position block as the open ties the re-read to the file that the repeated update will
  // use.
  EXPECT_EQ(rereads[0].positionBlock, platform.managerCalls(kOpen)[0].positionBlock);
  auto updates = platform.managerCalls(kUpdate);
  ASSERT_EQ(updates.size(), 2u);
  for (const Event& u : updates) {
    EXPECT_EQ(u.data, c.record());
    EXPECT_EQ(u.key, c.record());
    EXPECT_EQ(text(u.dataBytes), mine) << "the caller's record is the one written";
  }
  // Proves that the hook really ran and delivered a buffer; otherwise the unchanged record checked
  // next would mean nothing.
  EXPECT_NE(rereadBuffer, nullptr);
  EXPECT_EQ(std::string(c.record(), 174), mine) << "the re-read record never reaches the caller";
  EXPECT_EQ(c.status(), "0000000");
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
}

TEST_F(CallFlow, RepetitionsMixAndKeepGoingUntilAFinalStatus) {
  // After 84 the update is simply sent again; after 80 a get equal comes first. The five statuses
  // thus give five updates, with a re-read after the second and the fourth.
  platform.pushStatuses(kUpdate, {84, 80, 84, 80, 0});
  call("OAHOA47", "00003");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kUpdate, kUpdate, kGetEqual, kUpdate, kUpdate,
                                                        kGetEqual, kUpdate}));
  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
}

TEST_F(CallFlow, Status3006LooksTheFileUpAndOpensItAgainBeforeRepeating) {
  platform.pushStatuses(kGetEqual, {3006, 0});
  call("OAHOA47", "00005", "0002");
  // The whole road to an open file, from the library load to the manager's open (operation 0),
  // appears twice, each time followed by the get equal (operation 5). The closing steps Sconr974
  // and Smena04 appear once, because the repetition stays inside a single call.
  const std::vector<std::string> expected = {
      "load:corebase-01.dll", "program:SCONA02", "program:Sconr995", "release:sconr995", "program:EXIST",
      "manager:0",            "manager:5",       "load:corebase-01.dll", "program:SCONA02", "program:Sconr995",
      "release:sconr995",     "program:EXIST",   "manager:0",        "manager:5",        "program:Sconr974",
      "program:Smena04",
  };
  EXPECT_EQ(platform.eventNames({Event::program, Event::release, Event::load, Event::manager}), expected);
  auto opens = platform.managerCalls(kOpen);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].positionBlock, opens[1].positionBlock) << "the old position block is reused";
  for (const Event& e : platform.managerCalls(kGetEqual)) EXPECT_EQ(e.keyNumber, 2);
  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);

  // The file is open again: the next call goes straight to the operation.
  platform.clearEvents();
  // A different operation makes the check clear: a lone 6 in the list means that no open preceded
  // it.
  call("OAHOA47", "00006");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{6}));
}

TEST_F(CallFlow, Status3006WhoseReopenFailsEndsTheCallAsAFailedOpen) {
  platform.pushStatus(kGetEqual, 3006);
  // Counts manager calls across all operations, so the third one is the reopen; a status queued
  // for the open would already have hit the first.
  platform.failManagerCall(3, 20);  // open, get equal, the second open
  call("OAHOA47", "00005");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kGetEqual, kOpen}));
  auto reports = platform.programCalls("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  // Operation 0 is the open: the report names the step that failed, not the get equal the caller
  // asked for.
  EXPECT_EQ(i16(reports[0].args.at(2)), 0);
  EXPECT_EQ(i16(reports[0].args.at(3)), 20);
  EXPECT_EQ(caller("OAHOA47").status(), "0000020") << "the failed reopen's status, not a success";
  EXPECT_EQ(platform.count(Event::program, "Smena04"), 1u);

  // Still closed: the next call starts with the whole open again.
  platform.clearEvents();
  call("OAHOA47", "00005");
  // The failed reopen must leave the file marked as closed. If it counted as open, this call would
  // skip the lookup and send its get equal on a file that is not open.
  EXPECT_EQ(platform.count(Event::program, "SCONA02"), 1u);
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kGetEqual}));
}

// ---------------------------------------------------------------- conversions

struct Conversion {
  const char* operation;
  const char* keyNumber;
  // Unsigned, because the table goes up to 65535, beyond the range of a signed 16-bit value.
  uint16_t op;
  int16_t key;
};

class OperationConversion : public CallFlow, public ::testing::WithParamInterface<Conversion> {};

TEST_P(OperationConversion, DisplayDigitsBecomeTheNativeOperationAndKeyNumber) {
  const Conversion& cv = GetParam();
  call("OAHOA47", cv.operation, cv.keyNumber);
  auto calls = platform.managerCalls();
  // The file is closed at the start, so call 0 is the open and call 1 is the converted operation.
  // The open mode in use asks for no unlock, which would be a third call.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].operation, cv.op);
  EXPECT_EQ(calls[1].keyNumber, cv.key);
  // The caller's record serves as both data buffer and key buffer, passed by address without an
  // intermediate copy.
  EXPECT_EQ(calls[1].data, caller("OAHOA47").record());
  EXPECT_EQ(calls[1].key, caller("OAHOA47").record());
  EXPECT_EQ(calls[1].dataLength, 174);
}

// The leading zeros are chosen to expose an octal reading: "0012" has to give 12 and "0100" has to
// give 100. "65535" and "9999" are the largest values in the table for the two fields.
INSTANTIATE_TEST_SUITE_P(Parameters, OperationConversion,
                         ::testing::Values(Conversion{"00005", "0000", 5, 0}, Conversion{"00006", "0003", 6, 3},
                                           Conversion{"00105", "0012", 105, 12},
                                           Conversion{"00055", "0999", 55, 999},
                                           Conversion{"65535", "9999", 65535, 9999},
                                           Conversion{"01000", "0100", 1000, 100}));

TEST_F(CallFlow, CloseOperationCodeNeverReachesTheRecordManagerAsAnOperation) {
  call("OAHOA47", "00001");
  // Holds for a file that is not open: then not even a close is sent. On an open file the same
  // request does send one, as the unlock cases show.
  EXPECT_TRUE(platform.managerCalls().empty());
  EXPECT_EQ(platform.count(Event::program, "SCONA02"), 0u) << "a close request does not open the file";
}

TEST_F(CallFlow, InsertHandsTheCallersRecordOverByteForByte) {
  Caller& c = caller("OAHOA47");
  std::string record(174, ' ');
  // Spreads the bytes over 0x20 to 0x7e: (i * 37) % 95 starts 0, 37, 74, 16, giving a space, 'E',
  // 'j' and '0'. As 37 and 95 share no factor, the first 95 bytes are all different, so a shifted,
  // trimmed or case-folded byte would show up.
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<char>(0x20 + (i * 37) % 0x5f);
  c.setRecord(record);
  platform.setDataCaptureLimit(kInsert, 174);
  call("OAHOA47", "00002");
  auto inserts = platform.managerCalls(kInsert);
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(text(inserts[0].dataBytes), record);
  EXPECT_EQ(std::string(c.record(), 174), record);
}

// ---------------------------------------------------------------- final unlock

struct UnlockCase {
  const char* name;
  // Takes the base fixture because FinalUnlock is declared further down; the cases that need
  // openFirst cast back to it, which holds since these cases are run by FinalUnlock tests alone.
  std::function<void(CallFlow&, ScriptedPlatform&)> before;  // runs before the call under test
  const char* operation;
  const char* expectedStatus;
  std::vector<uint16_t> expectedOperations;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in
// place of the bytes of the struct.
void PrintTo(const UnlockCase& v, std::ostream* os) { *os << v.name; }

class FinalUnlock : public CallFlow, public ::testing::WithParamInterface<UnlockCase> {
 public:
  // Leaves the file open for the call under test. This call is read-only too and ends with its own
  // unlock, so its events are dropped; the status goes back to "#######" so that a call which
  // never writes it can be recognized.
  void openFirst() {
    call("OAHOA47", "00005", "0000", "00r");
    platform.clearEvents();
    caller("OAHOA47").buffers.status.set("#######");
  }
};

TEST_P(FinalUnlock, ReadOnlyCallsEndWithAnUnlockWhoseStatusGoesNowhere) {
  const UnlockCase& u = GetParam();
  // Set as a default rather than queued, so it also covers the unlock made by openFirst and is not
  // used up there. No case expects 7, so a 7 in the status or in a report could only come from the
  // unlock.
  platform.setDefaultStatus(kUnlock, 7);  // neither reported nor returned
  u.before(*this, platform);
  call("OAHOA47", u.operation, "0004", "00r");
  Caller& c = caller("OAHOA47");

  EXPECT_EQ(managerOperations(), u.expectedOperations);
  auto unlocks = platform.managerCalls(kUnlock);
  // One unlock on each road, including those where the file was never opened.
  ASSERT_EQ(unlocks.size(), 1u);
  EXPECT_EQ(unlocks[0].data, c.record());
  EXPECT_EQ(unlocks[0].key, c.record());
  EXPECT_EQ(c.status(), u.expectedStatus);
  EXPECT_EQ(statusAtLogWriter(), u.expectedStatus);
  for (const Event& r : platform.programCalls("SCONR31")) EXPECT_NE(i16(r.args.at(3)), 7);
  // Made before the log is completed.
  size_t unlock = 0, complete = 0;
  // Both positions start at 0, so a missing Sconr974 leaves complete at 0 and the comparison below
  // fails.
  const auto& ev = platform.events();
  for (size_t i = 0; i < ev.size(); ++i) {
    if (ev[i].kind == Event::manager && ev[i].operation == kUnlock) unlock = i;
    if (ev[i].kind == Event::program && ev[i].name == "Sconr974") complete = i;
  }
  EXPECT_LT(unlock, complete);
}

// Covers the ways a call can end: normal operation, close request, missing definition, failed open
// and reported status. After a close request the status stays "#######", since neither the close
// nor the unlock writes it. A definition that is not found or a close on an unopened file leaves
// the unlock as the sole manager call.
INSTANTIATE_TEST_SUITE_P(
    Roads, FinalUnlock,
    ::testing::Values(
        UnlockCase{"FirstGetEqual", [](CallFlow&, ScriptedPlatform&) {}, "00005", "0000000",
                   {kOpen, kGetEqual, kUnlock}},
        UnlockCase{"GetEqualOnOpenFile", [](CallFlow& t, ScriptedPlatform&) { static_cast<FinalUnlock&>(t).openFirst(); },
                   "00005", "0000000", {kGetEqual, kUnlock}},
        UnlockCase{"CloseRequestOnOpenFile",
                   [](CallFlow& t, ScriptedPlatform&) { static_cast<FinalUnlock&>(t).openFirst(); }, "00001",
                   "#######", {kClose, kUnlock}},
        UnlockCase{"CloseRequestFileNotOpen", [](CallFlow&, ScriptedPlatform&) {}, "00001", "#######", {kUnlock}},
        UnlockCase{"MissingDefinition", [](CallFlow&, ScriptedPlatform& p) { p.pushCatalogStatus(4); }, "00005",
                   "0000004", {kUnlock}},
        UnlockCase{"FailedOpen", [](CallFlow&, ScriptedPlatform& p) { p.pushStatus(kOpen, 20); }, "00005",
                   "0000020", {kOpen, kUnlock}},
        UnlockCase{"ReportedOperation", [](CallFlow&, ScriptedPlatform& p) { p.pushStatus(kGetEqual, 22); },
                   "00005", "0000022", {kOpen, kGetEqual, kUnlock}}),
    [](const ::testing::TestParamInfo<UnlockCase>& info) { return std::string(info.param.name); });

TEST_F(CallFlow, UnlockCarriesTheKeyNumberOfTheLastCall) {
  call("OAHOA47", "00005", "0004", "00r");
  auto unlocks = platform.managerCalls(kUnlock);
  ASSERT_EQ(unlocks.size(), 1u);
  // The 4 comes from the caller's "0004"; the unlock does not fall back to key number 0.
  EXPECT_EQ(unlocks[0].keyNumber, 4);
  EXPECT_EQ(unlocks[0].positionBlock, platform.managerCalls(kOpen)[0].positionBlock);
}

TEST_F(CallFlow, OnlyTheExactReadOnlyModeEndsWithAnUnlock) {
  // "00q" differs from "00r" in the last character alone, and "r00" has the letter in the wrong
  // place, so neither a partial comparison nor a search for 'r' would pass.
  for (const char* mode : {"000", "00q", "00p", "002", "r00"}) {
    SCOPED_TRACE(mode);
    // Closes what the previous mode left open, so each mode starts from the same state. The events
    // are cleared afterwards, which keeps those of the release itself out of the counts.
    oahoa_release_all();
    platform.clearEvents();
    call("OAHOA47", "00005", "0000", mode);
    EXPECT_TRUE(platform.managerCalls(kUnlock).empty());
    EXPECT_EQ(platform.count(Event::program, "Smena04"), 1u);
  }
}

// ---------------------------------------------------------------- status at the log writer

struct StatusRow {
  const char* name;
  const char* entry;
  const char* operation;
  const char* openMode;
  std::function<void(EntryPointTest&, ScriptedPlatform&)> setup;
  const char* expectedStatus;
  // Tells the roads that stop before the operation (0) from those that reach it; three means two
  // repetitions.
  size_t operationCalls;  // record-manager calls other than open, close and unlock
};
void PrintTo(const StatusRow& v, std::ostream* os) { *os << v.name; }

class StatusHeld : public CallFlow, public ::testing::WithParamInterface<StatusRow> {
 public:
  static void blankFileName(EntryPointTest& t, ScriptedPlatform& p) {
    // A definition that exists but carries an empty file name, unlike the missing definition of
    // another row. Together with run mode "1" the call ends with status 0 and without any
    // operation.
    p.addCatalogEntry("OAHOA47 ", "", 174, 1024);
    static_cast<StatusHeld&>(t).setContext(kRunModeOffset, "1");
  }
  static void creationFails(EntryPointTest&, ScriptedPlatform& p) {
    p.removeFile(fileNameFor(*findEntry("OAHOA47")));
    p.setProgram("OAHOR01", [](int, void** argv) {
      std::memcpy(argv[6], "99", 2);
      return 0;
    });
  }
  static void fileMissing(EntryPointTest&, ScriptedPlatform& p) {
    p.removeFile(fileNameFor(*findEntry("OAHOA47")));
    p.filesMustExist = true;
  }
};

TEST_P(StatusHeld, StatusHandedToTheLogWriter) {
  const StatusRow& row = GetParam();
  // The setup has to come first: it changes the catalog, the files or the queued statuses that
  // this one call will meet.
  row.setup(*this, platform);
  call(row.entry, row.operation, "0000", row.openMode);
  EXPECT_EQ(statusAtLogWriter(), row.expectedStatus);
  // Comparing the same text after the call shows that the status was already final when the log
  // writer saw it and was not changed afterwards.
  EXPECT_EQ(caller(row.entry).status(), row.expectedStatus);
  size_t operations = 0;
  for (const Event& e : platform.managerCalls())
    if (e.operation != kOpen && e.operation != kClose && e.operation != kUnlock) ++operations;
  // Opens, closes and unlocks are left out of the count, so a read-only row is not charged for its
  // final unlock.
  EXPECT_EQ(operations, row.operationCalls);
}

// With 20 on the open, both OAHOA47 and OAHOA19 return "0000020" and send no operation. A file
// that is missing in read-only mode takes another road: the get equal is still sent, and its
// status 3 is what the caller receives.
INSTANTIATE_TEST_SUITE_P(
    Roads, StatusHeld,
    ::testing::Values(
        StatusRow{"OperationAfterRepetitions", "OAHOA47", "00005", "000",
                  [](EntryPointTest&, ScriptedPlatform& p) { p.pushStatuses(kGetEqual, {84, 84, 4}); }, "0000004", 3},
        StatusRow{"CloseRequest", "OAHOA47", "00001", "000", [](EntryPointTest&, ScriptedPlatform&) {}, "#######",
                  0},
        StatusRow{"MissingDefinition", "OAHOA47", "00005", "000",
                  [](EntryPointTest&, ScriptedPlatform& p) { p.pushCatalogStatus(4); }, "0000004", 0},
        StatusRow{"NoFileNameInRunMode1", "OAHOA47", "00005", "000", StatusHeld::blankFileName, "0000000", 0},
        // A failed creation or open never reads as success: the file is not
        // found, or the open's own status comes back.
        StatusRow{"CreationFailed", "OAHOA47", "00005", "000",
                  StatusHeld::creationFails, "0000012", 0},
        StatusRow{"OpenFailed", "OAHOA47", "00005", "000",
                  [](EntryPointTest&, ScriptedPlatform& p) { p.pushStatus(kOpen, 20); }, "0000020", 0},
        StatusRow{"OpenFailedReportingItsStatus", "OAHOA19", "00005", "000",
                  [](EntryPointTest&, ScriptedPlatform& p) { p.pushStatus(kOpen, 20); }, "0000020", 0},
        StatusRow{"OpenNotFound", "OAHOA47", "00005", "00r",
                  [](EntryPointTest& t, ScriptedPlatform& p) {
                    StatusHeld::fileMissing(t, p);
                    // Queued for the get equal and not for the open, so "0000003" in the result
                    // shows that the operation ran after the open.
                    p.pushStatus(kGetEqual, 3);
                  },
                  "0000003", 1}),
    [](const ::testing::TestParamInfo<StatusRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- file named in failures

// A report names the entry point, the operation and the status: for the
// statuses that mean the file itself cannot be reached or is damaged, one
// notice also names the file, so that the operator knows which one.
struct FileFailure {
  uint16_t status;
  const char* notice;  // nullptr: no notice
};

void PrintTo(const FileFailure& f, std::ostream* os) { *os << "status " << f.status; }

class FileFailures : public CallFlow, public ::testing::WithParamInterface<FileFailure> {};

TEST_P(FileFailures, TheNoticeNamesTheFileAndWhoCalled) {
  setContext(common_area::kLogSourceCode, "T001");
  setContext(common_area::kLogSourceFirst, "TELLER01");
  setContext(common_area::kLogSourceText, "branch \"north\"\x01");
  platform.pushStatus(kInsert, GetParam().status);
  call("OAHOA47", "00002");
  // The notice comes in addition to the report and does not replace it; status 22, which has no
  // notice, is reported as well.
  EXPECT_EQ(platform.programCalls("SCONR31").size(), 1u);
  if (GetParam().notice == nullptr) {
    EXPECT_TRUE(platform.notes().empty());
    return;
  }
  // A quote or a control byte of a field is shown as '?'.
  EXPECT_EQ(platform.notes(), std::vector<std::string>{std::string(GetParam().notice) +
                                                       " | caller code=\"T001\" first=\"TELLER01\" second=\"\" "
                                                       "key=\"\" text=\"branch ?north??\""});
}

// The operation in the notice is the number 2 of the insert, without the leading zeros of the
// caller's "00002". Status 22 is the counterexample: reported, but with nothing said about the
// file.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FileFailures,
    ::testing::Values(
        FileFailure{94, "OAHOA47: C:\\DATA\\OAHOA47.DAT: permission denied (status 94, operation 2)"},
        FileFailure{31, "OAHOA47: C:\\DATA\\OAHOA47.DAT: the data file is damaged (status 31, operation 2)"},
        FileFailure{2, "OAHOA47: C:\\DATA\\OAHOA47.DAT: input/output error (a record may fail its checksum) "
                       "(status 2, operation 2)"},
        FileFailure{22, nullptr}),
    [](const ::testing::TestParamInfo<FileFailure>& info) { return "Status" + std::to_string(info.param.status); });

}  // namespace
}  // namespace oahoa::testing
