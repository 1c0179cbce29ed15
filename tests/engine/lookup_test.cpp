// The file-definition lookup that precedes every open: the catalog read under
// the upper-cased lookup name with the caller's parameters borrowed and put
// back, the file-name adjustment, the repetition on a locked catalog, the
// registration of a missing definition, and the fatal catalog failure that
// stops the run.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "oahoa/common_area.h"
#include "entry_fixture.h"

namespace oahoa::testing {
namespace {

namespace ca = oahoa::common_area;

// Writes value right-aligned with leading zeros and no terminator, filling from the last digit
// backwards: 84 in width 7 becomes "0000084". Digits that do not fit the width are dropped from
// the left.
void writeDigits(char* dst, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) dst[i] = static_cast<char>('0' + value % 10);
}

class Lookup : public EntryPointTest {
 protected:
  // Upper-case conversions and clock or date reads are left out, so a comparison against this list
  // covers programs, releases, library loads, record-manager calls and the stop.
  std::vector<std::string> trace() const {
    return platform.eventNames({Event::program, Event::release, Event::load, Event::manager, Event::stop});
  }
  // A catalog of our own: answers the statuses given first, then the entry.
  void scriptCatalog(std::vector<unsigned> statuses, std::string fileName, unsigned recordLength,
                     unsigned pageSize) {
    // The handler runs long after this function has returned, so it shares ownership of the queue.
    // Holding a pointer also lets the non-mutable lambda remove entries.
    auto queue = std::make_shared<std::vector<unsigned>>(std::move(statuses));
    platform.setProgram("SCONA02", [this, queue, fileName, recordLength, pageSize](int, void** argv) {
      // Recorded before the answer is given, so the list shows what the common area held during
      // each attempt, including those that fail.
      requestOperations.emplace_back(context.data() + ca::kRequestOperation, 6);
      char* def = static_cast<char*>(argv[2]);
      char* status = static_cast<char*>(argv[3]);
      // A scripted status is used up by one read and leaves the definition record untouched. With
      // {84, 84, 84} the first three reads fail and the fourth falls through to the full entry.
      if (!queue->empty()) {
        writeDigits(status, queue->front(), 7);
        queue->erase(queue->begin());
        return 0;
      }
      // The name field is 44 bytes at offset 8 and is blanked first, so a short name ends up
      // padded. fileName must not exceed 44 characters, since the copy has no bound of its own.
      // The two lengths follow as four digits each at offsets 166 and 170, so 174 is stored as
      // "0174".
      std::memset(def + 8, ' ', 44);
      std::memcpy(def + 8, fileName.data(), fileName.size());
      writeDigits(def + 166, recordLength, 4);
      writeDigits(def + 170, pageSize, 4);
      writeDigits(status, 0, 7);
      return 0;
    });
  }
  // Filled only by the handler that scriptCatalog installs, one entry per catalog read. It stays
  // empty in tests that use the fixture's own catalog.
  std::vector<std::string> requestOperations;
};

// The caller asks for operation 6, key 3 and mode 00q, values that all differ from what the
// catalog read needs, so a parameter that was not exchanged or not restored shows up.
TEST_F(Lookup, ReadsTheCatalogWithBorrowedParametersAndPutsThemBack) {
  Caller& c = caller("OAHOA47");
  call("OAHOA47", "00006", "0003", "00q");

  auto reads = platform.programCalls("SCONA02");
  ASSERT_EQ(reads.size(), 1u);
  const Event& read = reads[0];
  ASSERT_EQ(read.argPointers.size(), 6u);
  // Comparing addresses shows that the catalog program gets the caller's own operation, status,
  // key-number and mode buffers. The contents checked below are those at the time of the call.
  EXPECT_EQ(read.argPointers[0], context.data());
  EXPECT_EQ(read.argPointers[1], c.buffers.operation.data());
  EXPECT_EQ(read.argPointers[3], c.buffers.status.data());
  EXPECT_EQ(read.argPointers[4], c.buffers.keyNumber.data());
  EXPECT_EQ(read.argPointers[5], c.buffers.openMode.data());
  EXPECT_EQ(text(read.args[1]), "00005");
  EXPECT_EQ(text(read.args[2], 0, 8), "OAHOA47 ");
  EXPECT_EQ(text(read.args[4]), "0000");
  EXPECT_EQ(text(read.args[5]), "00r");

  EXPECT_EQ(contextText(ca::kRequestOperation, 6), "000006");
  // The saved values stand back to back without separators: operation "00006", key number "0003"
  // and mode "00q", 5 + 4 + 3 = 12 bytes.
  EXPECT_EQ(contextText(ca::kSavedParameters, 12), "00006000300q");
  // The caller's values are back in force for the open and the operation.
  auto calls = platform.managerCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, kOpen);
  // In the open call the key-number parameter carries the open mode, so -1 here has nothing to do
  // with the caller's key 3, which appears only in the operation after it.
  EXPECT_EQ(calls[0].keyNumber, -1);
  EXPECT_EQ(calls[1].operation, 6);
  EXPECT_EQ(calls[1].keyNumber, 3);
  EXPECT_EQ(platform.count(Event::program, "EXIST"), 0u) << "mode -1 is not a zero open mode";
}

TEST_F(Lookup, RunsInTheOrderLoadUpperCaseReadAdjust) {
  call("OAHOA47", "00005");
  const std::vector<std::string> expected = {"load:corebase-01.dll", "upper", "program:SCONA02", "upper",
                                             "program:Sconr995",     "release:sconr995"};
  auto names = platform.eventNames({Event::program, Event::release, Event::load, Event::upper});
  // The copy below takes the first six events through iterators, so a shorter list has to end the
  // test here. Events after the sixth belong to the rest of the access and are not compared.
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6), expected);
  auto ev = platform.events();
  std::vector<Event> uppers;
  for (const Event& e : ev)
    if (e.kind == Event::upper) uppers.push_back(e);
  ASSERT_EQ(uppers.size(), 2u);
  // The first conversion covers the 8-byte lookup name, the second the file name without its last
  // two characters, 44 - 2 = 42.
  EXPECT_EQ(uppers[0].dataLength, 8);
  EXPECT_EQ(uppers[1].dataLength, 42);
  // The naming service is released after use, while the catalog program stays loaded for later
  // lookups.
  EXPECT_EQ(platform.count(Event::release, "SCONA02"), 0u);
}

TEST_F(Lookup, MixedCaseLookupNameIsReadUpperCasedAndReportedAsWritten) {
  // A failing get equal is what brings up the error report, and the report is where the name as
  // written in the entry's settings can be seen.
  platform.pushStatus(kGetEqual, 22);
  call("OAHOA111", "00005");
  auto reads = platform.programCalls("SCONA02");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(text(reads[0].args[2], 0, 8), "OAHOA111");
  auto adjust = platform.programCalls("Sconr995");
  ASSERT_EQ(adjust.size(), 1u);
  EXPECT_EQ(text(adjust[0].args[1]), "OAHOA111") << "the lookup upper-cases its name in place";
  auto reports = platform.programCalls("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(text(reports[0].args[1]), "Oahoa111");
}

TEST_F(Lookup, SecondEntryPointOnTheSameCatalogEntryOpensTheSameFileWithItsOwnBlock) {
  call("OAHOA90", "00005");
  call("OAHOA90A", "00005");
  auto reads = platform.programCalls("SCONA02");
  ASSERT_EQ(reads.size(), 2u);
  // The entry point is OAHOA90A, yet the catalog is asked for OAHOA90: the lookup name is separate
  // from the entry name.
  EXPECT_EQ(text(reads[1].args[2], 0, 8), "OAHOA90 ");
  auto opens = platform.managerCalls(kOpen);
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(text(opens[0].keyBytes), text(opens[1].keyBytes));
  // Each entry point needs a position block of its own; with a shared one, closing the first file
  // would also end the other's access.
  EXPECT_NE(opens[0].positionBlock, opens[1].positionBlock);
  // Closing one leaves the other open.
  platform.clearEvents();
  call("OAHOA90A", "00001");
  // Exactly two manager calls in total, the close and this operation, show that OAHOA90 did not
  // have to open its file again.
  call("OAHOA90", "00006");
  auto calls = platform.managerCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, 1);
  EXPECT_EQ(calls[1].operation, 6);
  EXPECT_EQ(calls[1].positionBlock, opens[0].positionBlock);
}

TEST_F(Lookup, FileNameIsUpperCasedExceptItsLastTwoCharactersAndAdjustedByTheNamingService) {
  std::string name = "c:\\data\\mixed.dat";
  // The 17-character name is padded with 25 blanks to 42, which puts "xy" exactly in positions 43
  // and 44, the two the conversion leaves out.
  name.resize(42, ' ');
  name += "xy";
  platform.addCatalogEntry("OAHOA47 ", name, 174, 512);
  call("OAHOA47", "00005");
  auto adjust = platform.programCalls("Sconr995");
  ASSERT_EQ(adjust.size(), 1u);
  std::string upper = "C:\\DATA\\MIXED.DAT";
  upper.resize(42, ' ');
  EXPECT_EQ(text(adjust[0].args[2]), upper + "xy");
  // The length 42 is stored as a 16-bit number with the low byte first, 2A then 00. The explicit
  // size 2 keeps the zero byte in the expected string.
  EXPECT_EQ(contextText(ca::kCaseLength, 2), std::string("\x2a\x00", 2));
  auto opens = platform.managerCalls(kOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(text(opens[0].keyBytes), upper + "xy");
  EXPECT_EQ(opens[0].dataLength, 174);
}

TEST_F(Lookup, NamingServiceDecidesThePhysicalNameAndTheRecordKeepsItForTheNextRead) {
  const std::string adjusted = padded("D:\\ELSEWHERE\\OAHOA47.DAT", 44);
  platform.setProgram("Sconr995", [&](int, void** argv) {
    std::memcpy(argv[2], adjusted.data(), 44);
    return 0;
  });
  call("OAHOA47", "00005");
  auto opens = platform.managerCalls(kOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(text(opens[0].keyBytes), adjusted);
  auto exist = platform.programCalls("EXIST");
  ASSERT_EQ(exist.size(), 1u);
  EXPECT_EQ(text(exist[0].args[0]), adjusted);

  // The catalog record is never cleared: the next read finds the alternate
  // name overwritten with the adjusted file name of the previous lookup.
  call("OAHOA47", "00001");
  platform.clearEvents();
  call("OAHOA47", "00005");
  auto reads = platform.programCalls("SCONA02");
  ASSERT_EQ(reads.size(), 1u);
  // Offset 8 is the file name and offset 52, which is 8 + 44, the alternate name. Both still hold
  // the previous lookup's result when the second read begins.
  EXPECT_EQ(text(reads[0].args[2], 8, 44), adjusted);
  EXPECT_EQ(text(reads[0].args[2], 52, 44), adjusted);
}

TEST_F(Lookup, CaseResultKeepsTheLowByteOfTheConversion) {
  // Sits between the engine and the scripted platform. It notes the length found in the common
  // area at the moment of each conversion, then lets the real conversion run and replaces only its
  // result.
  struct Upper : ForwardingPlatform {
    Upper(Platform& target, const char* ctx) : ForwardingPlatform(target), context(ctx) {}
    uint8_t upperCase(char* field, uint16_t length) override {
      uint16_t stored;
      std::memcpy(&stored, context + ca::kCaseLength, 2);
      storedLengths.push_back(stored);
      ForwardingPlatform::upperCase(field, length);
      // The two conversions get different results, so the 0xa5 found at the end must come from the
      // second one, the file name's.
      return length == 8 ? 0x5a : 0xa5;
    }
    const char* context;
    std::vector<uint16_t> storedLengths;
  } upper(platform, context.data());
  oahoa_platform table = upper.table();
  ASSERT_EQ(oahoa_bind_platform(&table), 0);
  call("OAHOA47", "00005");
  EXPECT_EQ(upper.storedLengths, (std::vector<uint16_t>{8, 42})) << "the length is stored before each conversion";
  EXPECT_EQ(static_cast<uint8_t>(contextText(ca::kCaseResult, 1)[0]), 0xa5);
  EXPECT_EQ(contextText(ca::kCaseLength, 2), std::string("\x2a\x00", 2));
  // The forwarder dies with this test; the release at tear-down needs a live platform.
  oahoa_platform own = platform.table();
  ASSERT_EQ(oahoa_bind_platform(&own), 0);
}

TEST_F(Lookup, LockedCatalogIsAskedAgainUntilItAnswers) {
  // Three locked answers and then a good one make four reads in all. The repetition has no limit
  // that three failures would reach.
  scriptCatalog({84, 84, 84}, "C:\\DATA\\OAHOA47.DAT", 174, 1024);
  call("OAHOA47", "00004", "0001");
  auto reads = platform.programCalls("SCONA02");
  ASSERT_EQ(reads.size(), 4u);
  for (const Event& r : reads) {
    EXPECT_EQ(text(r.args[1]), "00005") << "every attempt asks for a get equal";
    EXPECT_EQ(text(r.args[2], 0, 8), "OAHOA47 ");
  }
  // The common area keeps the caller's own operation, 4, throughout the attempts, although the
  // borrowed operation buffer says 5.
  EXPECT_EQ(requestOperations, std::vector<std::string>(4, "000004"));
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
  // Only the catalog read is repeated. The library load before it and the name adjustment after it
  // happen once.
  EXPECT_EQ(platform.count(Event::load), 1u);
  EXPECT_EQ(platform.count(Event::program, "Sconr995"), 1u);
  auto deletes = platform.managerCalls(4);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].keyNumber, 1);
}

TEST_F(Lookup, MissingDefinitionIsRegisteredAndEndsTheAccess) {
  // The text is 35 bytes and the service note 52, so 17 blanks must follow it and "left over" must
  // be gone entirely.
  const std::string note = padded("NO DEFINITION FOR THIS FILE", 35);
  setContext(ca::kMissingDefinitionText, note);
  setContext(ca::kServiceNote, padded("left over", 52));
  std::string noteDuringCall;
  platform.setProgram("SCONR01", [&](int, void**) {
    // The note has to be captured while the registration program runs, because it is blanked again
    // once the program returns.
    noteDuringCall = contextText(ca::kServiceNote, 52);
    return 0;
  });
  platform.pushCatalogStatus(4);
  call("OAHOA47", "00005");

  auto regs = platform.programCalls("SCONR01");
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].argPointers[0], context.data());
  EXPECT_EQ(text(regs[0].args[1]), "OAHOA47 ");
  // Registration starts from a blank name and two zero lengths, so nothing from an earlier record
  // is handed on.
  EXPECT_EQ(text(regs[0].args[2]), std::string(44, ' '));
  EXPECT_EQ(i16(regs[0].args[3]), 0);
  EXPECT_EQ(i16(regs[0].args[4]), 0);
  EXPECT_EQ(noteDuringCall, note + std::string(17, ' '));
  EXPECT_EQ(contextText(ca::kServiceNote, 52), std::string(52, ' '));
  EXPECT_EQ(platform.count(Event::release, "SCONR01"), 0u);
  EXPECT_EQ(platform.count(Event::program, "Sconr995"), 0u);
  EXPECT_TRUE(platform.managerCalls().empty());
  // The caller sees the catalog's status 4, since no record-manager call follows to replace it.
  // The access is still logged.
  EXPECT_EQ(caller("OAHOA47").status(), "0000004");
  EXPECT_EQ(platform.count(Event::program, "Smena04"), 1u);
}

TEST_F(Lookup, MissingDefinitionEndsTheAccessAlsoAfterAnEarlierSuccess) {
  // Open and close successfully, so the last record-manager status is 0.
  call("OAHOA47", "00005");
  call("OAHOA47", "00001");
  platform.clearEvents();
  // The registration leaves a name and lengths behind; they must not be opened.
  platform.setProgram("SCONR01", [](int, void** argv) {
    std::memcpy(argv[2], "C:\\DATA\\STALE.DAT", 17);
    const int16_t len = 174;
    // Copied as two raw bytes because the argument pointers are untyped and their alignment is not
    // known here.
    std::memcpy(argv[3], &len, 2);
    std::memcpy(argv[4], &len, 2);
    return 0;
  });
  platform.pushCatalogStatus(4);
  call("OAHOA47", "00005");
  EXPECT_TRUE(platform.managerCalls().empty());
  EXPECT_EQ(platform.count(Event::program, "EXIST"), 0u);
  EXPECT_EQ(caller("OAHOA47").status(), "0000004");
}

TEST_F(Lookup, BlankFileNameInRunMode1EndsTheAccessAlsoAfterAnEarlierSuccess) {
  setContext(ca::kRunMode, "1");
  for (bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "after an earlier success" : "first open");
    // Each round starts with no file open and nothing remembered from the round before. The named
    // entry is put back as well, because the previous round left a blank one.
    oahoa_release_all();
    platform.addCatalogEntry("OAHOA47 ", fileNameFor(*findEntry("OAHOA47")), 174, 1024);
    if (opened) {
      call("OAHOA47", "00005");
      call("OAHOA47", "00001");
    }
    platform.addCatalogEntry("OAHOA47 ", "", 174, 1024);
    platform.clearEvents();
    call("OAHOA47", "00005");
    // The naming service still runs for a blank name; the access ends after it, before any open,
    // and the caller's status stays at the catalog's success.
    EXPECT_EQ(platform.count(Event::program, "Sconr995"), 1u);
    EXPECT_TRUE(platform.managerCalls().empty());
    EXPECT_EQ(caller("OAHOA47").status(), "0000000");
    EXPECT_EQ(platform.count(Event::program, "Smena04"), 1u);
  }
}

TEST_F(Lookup, FatalCatalogFailureReportsOnceAndStopsTheRunWithNothingAfter) {
  std::string flagDuringReport;
  platform.setProgram("SCONR31", [&](int, void**) {
    flagDuringReport = contextText(ca::kFatalReportFlag, 1);
    // This return value is what the run stops with, and call returns the same 77, so the code can
    // be followed from the reporter to the stop.
    return 77;
  });
  // Status 84 only causes another read; 7 is the fatal one. That accounts for the two SCONA02
  // calls in the expected trace and for the single report with status 7.
  platform.pushCatalogStatus(84);
  platform.pushCatalogStatus(7);
  const int32_t rc = call("OAHOA47", "00005");

  EXPECT_TRUE(platform.stopped());
  EXPECT_EQ(platform.stopCode(), 77);
  EXPECT_EQ(rc, 77);
  EXPECT_EQ(platform.eventsAfterStop(), 0u);
  EXPECT_EQ(flagDuringReport, "S");
  // The flag reads S only while the reporter is running and is back to N before the stop.
  EXPECT_EQ(contextText(ca::kFatalReportFlag, 1), "N");
  auto reports = platform.programCalls("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].argPointers[0], context.data());
  EXPECT_EQ(text(reports[0].args[1]), "SCONA02 ");
  EXPECT_EQ(i16(reports[0].args[2]), 5);
  EXPECT_EQ(i16(reports[0].args[3]), 7);
  const std::vector<std::string> expected = {"load:corebase-01.dll", "program:SCONA02", "program:SCONA02",
                                             "program:SCONR31", "stop:77"};
  // The reporter may be released before the stop, as after every report; the
  // stop is the last thing the call does.
  std::vector<std::string> seen = trace();
  std::erase(seen, "release:SCONR31");
  EXPECT_EQ(seen, expected) << "no naming service, no open, no log";
  ASSERT_FALSE(platform.events().empty());
  EXPECT_EQ(platform.events().back().kind, Event::stop);
  EXPECT_EQ(platform.count(Event::program, "Sconr974"), 0u);
  EXPECT_EQ(platform.count(Event::program, "Smena04"), 0u);
  EXPECT_EQ(caller("OAHOA47").status(), "0000007");
}

// Nothing from the first lookup is reused after a close: load, catalog read, name adjustment and
// release each happen a second time.
TEST_F(Lookup, EveryOpenRunsTheWholeLookupAgain) {
  call("OAHOA47", "00005");
  call("OAHOA47", "00001");
  call("OAHOA47", "00005");
  EXPECT_EQ(platform.count(Event::load, "corebase-01.dll"), 2u);
  EXPECT_EQ(platform.count(Event::program, "SCONA02"), 2u);
  EXPECT_EQ(platform.count(Event::program, "Sconr995"), 2u);
  EXPECT_EQ(platform.count(Event::release, "sconr995"), 2u);
  // The filter compares upper-cased names, so a release under any spelling gets here and must then
  // be exactly the lower-case one, unlike the mixed case used for the call.
  for (const Event& e : platform.events())
    if (e.kind == Event::release && ScriptedPlatform::upperName(e.name) == "SCONR995") {
      EXPECT_EQ(e.name, "sconr995");
    }
}

TEST_F(Lookup, FailedLibraryLoadGoesUnnoticed) {
  // The load of this library fails, but its outcome has no influence on the access: the open and
  // the get equal go ahead as usual.
  platform.missingLibraries.insert("corebase-01.dll");
  call("OAHOA47", "00005");
  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
  EXPECT_EQ(platform.managerCalls(kGetEqual).size(), 1u);
}

}  // namespace
}  // namespace oahoa::testing
