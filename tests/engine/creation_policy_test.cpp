// Creation policies at open: what each policy does before the OPEN and when
// the OPEN answers "not found", for every open mode and a missing or present
// file; the exact open-mode tests; the existence service's spellings; the
// direct creation through the record manager; the "Incentivos" note; the
// bounded repetition of the OPEN; the record as data buffer of OPEN and
// CLOSE; and the open switches (normal open forced, open status reported,
// status cleared at close).
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "oahoa/common_area.h"
#include "entry_fixture.h"

namespace oahoa::testing {
namespace {

// Notes are padded to this width and compared over all of it, trailing blanks included.
constexpr size_t kNoteWidth = 52;

// The order fixes the columns of the policy table: position m here belongs to missing[m] and
// present[m].
const char* const kModes[] = {"000", "00p", "00q", "00r", "002"};

// One policy: its entry points, then the outcome for each open mode above,
// with the file missing and with it present. An outcome lists, in order, E
// for an existence check, C for a creation (creation service or direct), O
// for an OPEN, and ends with + when the file is open afterwards, - if not.
struct PolicyRow {
  // Mostly a label for messages, but the text "engine" is also compared to tell the default policy
  // from the exceptions, so renaming that row changes a test.
  const char* policy;
  std::vector<const char*> entries;
  // The size must follow kModes. A shorter row would leave null pointers, which the comparison
  // with a string cannot take.
  const char* missing[5];
  const char* present[5];
};

// To read a cell, take "OECO+" in the last row: the first OPEN finds no file, the existence check
// confirms it, the file is created, and the second OPEN succeeds. "EO+" is a check that finds the
// file, followed by one OPEN.
const std::vector<PolicyRow> kPolicies = {
    //                                              000     00p     00q      00r      002
    {"engine", {"OAHOA47", "OAHOA110", "OAHOA32", "OAHOA19", "OAHOA87", "OAHOA42"},
     {"ECO+", "ECO+", "O-", "O-", "O-"},
     {"EO+", "EO+", "O+", "O+", "O+"}},
    {"create on mode -1", {"OAHOA24", "OAHOA35", "OAHOA44", "OAHOA89", "OAHOA23", "OAHOA40"},
     {"O-", "O-", "CO+", "O-", "O-"},
     {"O+", "O+", "CO+", "O+", "O+"}},
    {"create on mode zero", {"OAHOA103"},
     {"CO+", "CO+", "OCO+", "OCO+", "OCO+"},
     {"CO+", "CO+", "O+", "O+", "O+"}},
    {"create always", {"OAHOA60"},
     {"CO+", "CO+", "CO+", "CO+", "CO+"},
     {"CO+", "CO+", "CO+", "CO+", "CO+"}},
    {"create when not found", {"OAHOA102", "OAHOA109"},
     {"OCO+", "OCO+", "OCO+", "OCO+", "OCO+"},
     {"O+", "O+", "O+", "O+", "O+"}},
    {"check unless mode +2", {"OAHOA80"},
     {"ECO+", "ECO+", "ECO+", "ECO+", "O-"},
     {"EO+", "EO+", "EO+", "EO+", "O+"}},
    {"check always", {"OAHOA79"},
     {"ECO+", "ECO+", "ECO+", "ECO+", "ECO+"},
     {"EO+", "EO+", "EO+", "EO+", "EO+"}},
    {"check on mode zero, direct creation", {"OAHOA105", "OAHOA99"},
     {"ECO+", "ECO+", "OECO+", "OECO+", "OECO+"},
     {"EO+", "EO+", "O+", "O+", "O+"}},
};

// Most tests reduce a call to a short step string. They clear the event log, make the call, read
// the steps and close the file, so that the next case has to open it again.
class CreationPolicy : public EntryPointTest {
 protected:
  void SetUp() override {
    EntryPointTest::SetUp();
    // This has to follow the base SetUp, which prepares the fixture that the context is written
    // through.
    setWorkFileContext("C:\\WORK\\ASSIGNED.TMP");
  }

  // Existence checks, creations and OPENs of the events so far.
  std::string openSteps() const {
    // Reads the whole log since the last clear, so clear it before the call of interest. The names
    // are upper-cased first because entry points spell the existence service differently, and both
    // ways of creating a file give the same 'C'.
    std::string out;
    for (const Event& e : platform.events()) {
      const std::string upper = ScriptedPlatform::upperName(e.name);
      if (e.kind == Event::program && upper == "EXIST") out += 'E';
      if (e.kind == Event::program && upper == "OAHOR01") out += 'C';
      if (e.kind == Event::manager && e.operation == kCreate) out += 'C';
      if (e.kind == Event::manager && e.operation == kOpen) out += 'O';
    }
    return out;
  }
  // A get equal in the mode, then a close request: the outcome string.
  std::string outcome(const char* entry, const char* mode) {
    // The steps are read before the log is cleared for the close request. That request reaches the
    // record manager only when a file is open, which is how the final sign is found without
    // looking into the engine.
    platform.clearEvents();
    call(entry, "00005", "0000", mode);
    std::string out = openSteps();
    platform.clearEvents();
    call(entry, "00001", "0000", "000");
    out += platform.managerCalls(kClose).empty() ? '-' : '+';
    return out;
  }
  // The name the entry point opens, found with every file present.
  std::string nameOf(const char* entry) {
    // The caller's setting is saved and put back, so the lookup does not change what the test
    // arranged. The call may still create the file, so tests that need it missing remove it after
    // asking for the name.
    const bool must = platform.filesMustExist;
    platform.filesMustExist = false;
    platform.clearEvents();
    call(entry, "00005", "0000", "00r");
    const auto opens = platform.managerCalls(kOpen);
    call(entry, "00001", "0000", "000");
    platform.filesMustExist = must;
    // The last OPEN is used because a policy may repeat it. With no OPEN at all the result is
    // empty, which the table test rejects.
    return opens.empty() ? std::string() : text(opens.back().keyBytes);
  }
  // Padding to the full width wipes the rest of a longer earlier note; an empty text therefore
  // clears the field.
  void setNote(const std::string& note) { setContext(common_area::kServiceNote, padded(note, kNoteWidth)); }
};

TEST_F(CreationPolicy, EveryPolicyAgainstEveryOpenModeWithTheFileMissingOrPresent) {
  platform.filesMustExist = true;
  for (const PolicyRow& row : kPolicies) {
    for (const char* entry : row.entries) {
      const std::string name = nameOf(entry);
      // An empty name would make the removals and additions below act on no real file, and the
      // rows would be judged wrongly.
      ASSERT_FALSE(ScriptedPlatform::trimName(name).empty()) << entry;
      for (size_t m = 0; m < std::size(kModes); ++m) {
        SCOPED_TRACE(std::string(row.policy) + ", " + entry + ", mode " + kModes[m]);
        // The file is removed again for every mode, because the outcome of the previous one may
        // have created it.
        platform.removeFile(name);
        EXPECT_EQ(outcome(entry, kModes[m]), row.missing[m]) << "file missing";
        platform.addFile(name);
        EXPECT_EQ(outcome(entry, kModes[m]), row.present[m]) << "file present";
      }
    }
  }
}

TEST_F(CreationPolicy, EveryEntryPointHasTheRowsPolicy) {
  // The rows above name every entry point whose policy is not the engine's.
  std::set<std::string> listed;
  for (const PolicyRow& row : kPolicies)
    if (std::string(row.policy) != "engine") listed.insert(row.entries.begin(), row.entries.end());
  platform.filesMustExist = true;
  // The remaining entry points are taken from the engine's own table, so a newly added one must
  // follow the default policy or get a row above.
  for (const EntryPointSettings& settings : kEntryTable) {
    if (listed.count(settings.entryName)) continue;
    SCOPED_TRACE(settings.entryName);
    platform.removeFile(fileNameFor(settings));
    EXPECT_EQ(outcome(settings.entryName, "000"), "ECO+");
    // The outcome just checked included a creation, so the file has to be removed again before the
    // second mode.
    platform.removeFile(fileNameFor(settings));
    EXPECT_EQ(outcome(settings.entryName, "00q"), "O-");
  }
}

struct ModeCase {
  const char* entry;
  const char* mode;
  const char* before;  // what happens before the first OPEN
};

TEST_F(CreationPolicy, OpenModeTestsAreExact) {
  // The third characters '0', 'p', blank and '@' are 0x30, 0x70, 0x20 and 0x40, with low bits 0;
  // 'y' is 0x79, with low bits 9, and so is not zero. The first two characters must be real zeros,
  // as "0 0" and " 00" show.
  const std::vector<ModeCase> cases = {
      // zero: "00" and a third character whose low four bits are 0
      {"OAHOA47", "000", "E"}, {"OAHOA47", "00p", "E"}, {"OAHOA47", "00 ", "E"}, {"OAHOA47", "00@", "E"},
      {"OAHOA47", "0 0", ""},  {"OAHOA47", " 00", ""},  {"OAHOA47", "100", ""},  {"OAHOA47", "001", ""},
      {"OAHOA47", "00y", ""},
      // -1: exactly "00q"
      {"OAHOA44", "00q", "C"}, {"OAHOA44", " 0q", ""}, {"OAHOA44", "0 q", ""}, {"OAHOA44", "00Q", ""},
      {"OAHOA44", "001", ""},  {"OAHOA44", "00a", ""}, {"OAHOA44", "01q", ""},
      // +2: exactly "002"; a negative sign never matches
      {"OAHOA80", "002", ""},  {"OAHOA80", "00r", "E"}, {"OAHOA80", " 02", "E"}, {"OAHOA80", "0 2", "E"},
      {"OAHOA80", "00B", "E"}, {"OAHOA80", "00b", "E"}, {"OAHOA80", "012", "E"}, {"OAHOA80", "000", "E"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " mode '" + c.mode + "'");
    platform.clearEvents();
    call(c.entry, "00005", "0000", c.mode);
    const std::string steps = openSteps();
    // Keeps what precedes the first OPEN: "ECO" gives "EC", "EO" gives "E" and "O" gives an empty
    // text. Without an OPEN, find returns npos and the whole string remains.
    EXPECT_EQ(steps.substr(0, steps.find('O')), c.before);
    call(c.entry, "00001", "0000", "000");
  }
}

TEST_F(CreationPolicy, ExistenceServiceIsCalledUnderTheEntryPointsSpelling) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"OAHOA47", "EXIST"}, {"OAHOA32", "EXIST"}, {"OAHOA80", "exist"},
      {"OAHOA79", "exist"}, {"OAHOA105", "Exist"}, {"OAHOA99", "Exist"},
  };
  for (const auto& [entry, spelling] : cases) {
    SCOPED_TRACE(entry);
    platform.clearEvents();
    call(entry, "00005", "0000", "000");
    const auto opens = platform.managerCalls(kOpen);
    ASSERT_EQ(opens.size(), 1u);
    std::vector<std::string> checks;
    for (const Event& e : platform.events())
      if (e.kind == Event::program && ScriptedPlatform::upperName(e.name) == "EXIST") {
        // The name is stored as called, and only the search for it ignores case, so the comparison
        // below tells "Exist" from "exist".
        checks.push_back(e.name);
        // The check must ask about the very file that is opened afterwards.
        EXPECT_EQ(text(e.args.at(0)), text(opens[0].keyBytes));
      }
    EXPECT_EQ(checks, std::vector<std::string>{spelling});
    // The existence service is not released after use, unlike the creation service, which other
    // tests expect to be released after a successful creation.
    EXPECT_EQ(platform.count(Event::release, "EXIST"), 0u);
    call(entry, "00001", "0000", "000");
  }
}

struct BlockCase {
  const char* entry;
  unsigned recordLength, pageSize;
  std::vector<uint8_t> block;
};

// Builds 6 + 10 + 6 + 10 = 32 bytes, with the numbers low byte first: a record length of 300 is
// 0x012C and gives 2C 01, and a page size of 512 gives 00 02. The key length takes one byte
// followed by a zero.
std::vector<uint8_t> creationBlock(uint16_t recordLength, uint16_t pageSize, uint8_t keyLength) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(recordLength & 0xFF), static_cast<uint8_t>(recordLength >> 8),
                            static_cast<uint8_t>(pageSize & 0xFF), static_cast<uint8_t>(pageSize >> 8), 1, 0};
  b.insert(b.end(), 10, ' ');
  // The cast makes all elements of the braced list int, which the loop needs to deduce a single
  // element type.
  for (uint8_t v : {1, 0, static_cast<int>(keyLength), 0, 2, 0}) b.push_back(v);
  b.insert(b.end(), 10, ' ');
  return b;
}

TEST_F(CreationPolicy, DirectCreationBlockByteForByte) {
  const std::vector<BlockCase> cases = {
      {"OAHOA99", 300, 512, creationBlock(300, 512, 73)},
      {"OAHOA105", 190, 4096, creationBlock(190, 4096, 6)},
  };
  // Written out by hand so that a mistake in creationBlock() cannot hide by appearing in both the
  // expectation and its check.
  const std::vector<uint8_t> spelledOut99 = {0x2C, 0x01, 0x00, 0x02, 0x01, 0x00, ' ', ' ', ' ', ' ', ' ',
                                             ' ',  ' ',  ' ',  ' ',  ' ',  0x01, 0x00, 73, 0x00, 0x02, 0x00,
                                             ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ',  ' ', ' ',  ' '};
  ASSERT_EQ(cases[0].block, spelledOut99);
  platform.filesMustExist = true;
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.entry);
    const EntryPointSettings& settings = *findEntry(c.entry);
    // The sizes in the block come from the catalog, so the entry is replaced with the numbers of
    // the case.
    platform.addCatalogEntry(settings.lookupName, fileNameFor(settings), c.recordLength, c.pageSize);
    for (int round = 0; round < 2; ++round) {  // the block is the same at a second creation
      SCOPED_TRACE(round);
      platform.clearEvents();
      call(c.entry, "00005", "0000", "000");
      const auto creations = platform.managerCalls(kCreate);
      ASSERT_EQ(creations.size(), 1u);
      const Event& create = creations[0];
      EXPECT_EQ(create.dataBytes, c.block);
      EXPECT_EQ(create.dataLength, 32);
      EXPECT_EQ(create.keyNumber, 0);
      // The text and word arguments are compared by address: they must be the fields in the shared
      // context and not copies of them.
      EXPECT_EQ(create.textArg, context.data() + common_area::kManagerTextArg);
      EXPECT_EQ(create.wordArg, context.data() + common_area::kManagerWordArg);
      EXPECT_EQ(platform.count(Event::program, "OAHOR01"), 0u);
      const auto opens = platform.managerCalls(kOpen);
      ASSERT_EQ(opens.size(), 1u);
      EXPECT_EQ(text(create.keyBytes), text(opens[0].keyBytes));
      // Creation and OPEN have to use the same position block as well as the same file name.
      EXPECT_EQ(create.positionBlock, opens[0].positionBlock);
      // The OPEN keeps the record length; the 32 is the creation's own.
      EXPECT_EQ(opens[0].dataLength, c.recordLength);
      EXPECT_EQ(opens[0].statusOut, 0);
      // The second round expects a creation again, so after this close with key number 9999 the
      // existence check must once more find no file.
      call(c.entry, "00001", "9999", "000");
    }
  }
}

TEST_F(CreationPolicy, FailedDirectCreationIsReportedAndTheOpenGoesOn) {
  platform.filesMustExist = true;
  // One failing status is queued, so the first creation is refused and the second one goes
  // through.
  platform.pushStatus(kCreate, 18);
  call("OAHOA99", "00005", "0000", "000");
  // The numbers are operations: 14 creates, 0 opens and 5 reads. The refused creation is reported,
  // the OPEN then finds no file, and the second check and creation lead to an OPEN that succeeds
  // before the read.
  const std::vector<std::string> expected = {
      "program:Exist", "manager:14", "program:SCONR31", "release:SCONR31", "manager:0",
      "program:Exist", "manager:14", "manager:0",       "manager:5"};
  std::vector<std::string> steps;
  bool started = false;
  for (const std::string& s : platform.eventNames({Event::manager, Event::program, Event::release})) {
    // Everything before the first existence check belongs to the lookup and is dropped. Two
    // further service calls are filtered by name, which leaves the creation and open steps.
    started = started || s == "program:Exist";
    if (started && s != "program:Sconr974" && s != "program:Smena04") steps.push_back(s);
  }
  EXPECT_EQ(steps, expected);
  const auto reports = platform.programCalls("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(text(reports[0].args.at(1)), "OAHOA99 ");
  // The report names the creation and its own status, 14 and 18, not the OPEN that followed.
  EXPECT_EQ(i16(reports[0].args.at(2)), 14);
  EXPECT_EQ(i16(reports[0].args.at(3)), 18);
  // The failed creation leaves no trace in the caller's status, because the read that came later
  // succeeded.
  EXPECT_EQ(caller("OAHOA99").status(), "0000000");
}

TEST_F(CreationPolicy, IncentivosNoteSkipsTheCheckBeforeTheOpenButNotAfterNotFound) {
  platform.filesMustExist = true;
  const std::string note = padded("Incentivos", kNoteWidth);
  for (const char* entry : {"OAHOA105", "OAHOA99"}) {
    SCOPED_TRACE(entry);
    const std::string name = nameOf(entry);
    setNote("Incentivos");
    for (const char* mode : {"000", "00p"}) {
      SCOPED_TRACE(mode);
      platform.removeFile(name);
      // Without the note this would be "ECO+". The note moves the first check behind a failed OPEN
      // but does not prevent the creation.
      EXPECT_EQ(outcome(entry, mode), "OECO+");
      // The previous outcome has created the file, so a single OPEN is enough, where the table
      // lists "EO+" for a present file.
      EXPECT_EQ(outcome(entry, mode), "O+");
    }
    EXPECT_EQ(contextText(common_area::kServiceNote, kNoteWidth), note);
    // The note stays in the context after use, so it is blanked before the next entry point is
    // tried.
    setNote("");
  }
}

TEST_F(CreationPolicy, NotesThatAreNotExactlyIncentivosDoNotCount) {
  platform.filesMustExist = true;
  std::string trailing = padded("Incentivos", kNoteWidth);
  // A character in the last of the 52 positions shows that the whole field is compared and not
  // just its beginning.
  trailing[kNoteWidth - 1] = 'x';
  const std::vector<std::string> notes = {padded("INCENTIVOS", kNoteWidth), padded("incentivos", kNoteWidth),
                                          padded("IncentivoS", kNoteWidth), padded("Incentivos.", kNoteWidth),
                                          padded(" Incentivos", kNoteWidth), padded("Incentivos 2026", kNoteWidth),
                                          trailing, padded("Incentivo", kNoteWidth)};
  for (const char* entry : {"OAHOA105", "OAHOA99"}) {
    const std::string name = nameOf(entry);
    for (const std::string& note : notes) {
      SCOPED_TRACE(std::string(entry) + " note '" + note + "'");
      // The notes already have the full width and go in directly, which keeps the odd last
      // character in place.
      setContext(common_area::kServiceNote, note);
      platform.removeFile(name);
      EXPECT_EQ(outcome(entry, "000"), "ECO+");
      EXPECT_EQ(contextText(common_area::kServiceNote, kNoteWidth), note);
    }
  }
}

// Every OPEN answers "not found", whatever the creation did.
class NeverFound : public CreationPolicy {
 protected:
  void SetUp() override {
    CreationPolicy::SetUp();
    platform.filesMustExist = true;
    // The hook overrides the answer of every OPEN, even after a creation that really added the
    // file. The existence service still sees that file, so the two disagree on purpose.
    platform.setManagerHook([](ManagerCallView& v) {
      if (v.operation == kOpen) v.status = 12;
    });
    platform.setDefaultStatus(kGetEqual, 3);  // what a file that is not open answers
  }
};

struct LoopCase {
  const char* entry;
  const char* mode;
  const char* steps;
};

TEST_F(NeverFound, OpenIsRepeatedOnceAfterACreationThenTheFileStaysClosed) {
  // "COCO" creates before both OPENs. In "ECOEO" the second check finds the file just created, so
  // no second creation follows. No case has a third OPEN.
  const std::vector<LoopCase> cases = {
      {"OAHOA102", "000", "OCO"}, {"OAHOA102", "00r", "OCO"}, {"OAHOA109", "00q", "OCO"},
      {"OAHOA103", "000", "COCO"}, {"OAHOA103", "00r", "OCO"}, {"OAHOA105", "000", "ECOEO"},
      {"OAHOA105", "00r", "OECO"}, {"OAHOA99", "002", "OECO"},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " mode " + c.mode);
    for (int attempt = 0; attempt < 2; ++attempt) {  // the next call tries again from the start
      SCOPED_TRACE(attempt);
      // The creation in the previous attempt has added the file, and the expected steps begin with
      // it missing.
      platform.removeFile(nameOf(c.entry));
      platform.clearEvents();
      call(c.entry, "00005", "0000", c.mode);
      std::string steps = openSteps();
      EXPECT_EQ(steps, c.steps);
      // The caller's operation meets the file that is not open.
      EXPECT_EQ(platform.managerCalls(kGetEqual).size(), 1u);
      EXPECT_EQ(caller(c.entry).status(), "0000003");
      // Not finding the file is an expected answer here, so it is not reported as an error.
      EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
      platform.clearEvents();
      call(c.entry, "00001", "0000", "000");
      // The close request stays inside the engine, because no OPEN succeeded.
      EXPECT_EQ(platform.managerCalls(kClose).size(), 0u);
    }
  }
}

TEST_F(NeverFound, CreatorThatAlwaysSaysDoneWithoutAFileDoesNotHang) {
  // With the hook gone, the OPEN answers by the files that exist. Since the replaced services
  // below add none, it still finds nothing.
  platform.setManagerHook(nullptr);
  platform.setProgram("OAHOR01", [](int, void** argv) {
    // "00" in this argument is the service's answer for done, given here without creating a file.
    std::memcpy(argv[6], "00", 2);
    return 0;
  });
  platform.setProgram("Exist", [](int, void** argv) {
    std::memcpy(argv[1], "00", 2);
    return 0;
  });
  // The last two cases contain no 'C' because the replaced existence service claims that the file
  // is there. In the others the creation is claimed instead, and one repetition of the OPEN ends
  // the loop.
  const std::vector<LoopCase> cases = {
      {"OAHOA102", "000", "OCO"}, {"OAHOA109", "00r", "OCO"}, {"OAHOA103", "000", "COCO"},
      {"OAHOA105", "00r", "OEO"}, {"OAHOA99", "000", "EOEO"},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " mode " + c.mode);
    platform.removeFile(nameOf(c.entry));
    platform.clearEvents();
    call(c.entry, "00005", "0000", c.mode);
    EXPECT_EQ(openSteps(), c.steps);
    EXPECT_EQ(caller(c.entry).status(), "0000003");
    // A creation service that answers done is released after each call, even when the file then
    // turns out to be missing.
    EXPECT_EQ(platform.count(Event::release, "OAHOR01"), platform.count(Event::program, "OAHOR01"));
  }
}

TEST_F(CreationPolicy, RefusedCreationEndsTheAccessWithTheFileClosed) {
  platform.filesMustExist = true;
  platform.setProgram("OAHOR01", [](int, void** argv) {
    std::memcpy(argv[6], "99", 2);
    return 0;
  });
  // Each string ends in C: after a refusal there is no further OPEN, unlike the failed direct
  // creation, where the OPEN goes on.
  const std::vector<LoopCase> cases = {
      {"OAHOA102", "000", "OC"}, {"OAHOA109", "00r", "OC"}, {"OAHOA103", "000", "C"},
      {"OAHOA103", "00r", "OC"}, {"OAHOA44", "00q", "C"},   {"OAHOA60", "00r", "C"},
      {"OAHOA80", "00r", "EC"},  {"OAHOA79", "002", "EC"},  {"OAHOA47", "000", "EC"},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " mode " + c.mode);
    platform.removeFile(nameOf(c.entry));
    platform.clearEvents();
    call(c.entry, "00005", "0000", c.mode);
    EXPECT_EQ(openSteps(), c.steps);
    // The caller's read is not attempted, so the status below comes from the open phase and not
    // from the operation.
    EXPECT_EQ(platform.managerCalls(kGetEqual).size(), 0u);
    EXPECT_EQ(caller(c.entry).status(), "0000012") << "a file that could not be created is not found";
    // The refused service is not released, in contrast to one that answered done.
    EXPECT_EQ(platform.count(Event::release, "OAHOR01"), 0u);
    platform.clearEvents();
    call(c.entry, "00001", "0000", "000");
    EXPECT_EQ(platform.managerCalls(kClose).size(), 0u);
  }
}

TEST_F(CreationPolicy, CreationServiceGetsTheEntryPointsNamesAndTheBuiltFile) {
  platform.filesMustExist = true;
  struct Case {
    const char* entry;
    const char* mode;
    // The name goes to the service twice, once in each spelling. Trailing blanks belong to it:
    // "Oahoa60 " fills eight characters, as "Oahoa109" does.
    const char* creator;  // the lookup name as written
    const char* report;   // the lookup name upper-cased by the lookup
  };
  for (const Case& c : {Case{"OAHOA109", "000", "Oahoa109", "OAHOA109"}, Case{"OAHOA60", "00r", "Oahoa60 ", "OAHOA60 "},
                        Case{"OAHOA40", "00q", "OAHOA40 ", "OAHOA40 "}}) {
    SCOPED_TRACE(c.entry);
    const std::string name = nameOf(c.entry);
    platform.removeFile(name);
    platform.clearEvents();
    call(c.entry, "00005", "0000", c.mode);
    const auto created = platform.programCalls("OAHOR01");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(text(created[0].args.at(1)), c.creator);
    EXPECT_EQ(text(created[0].args.at(2)), c.report);
    // The service must be given the name that the entry point itself opens, which nameOf()
    // observed beforehand.
    EXPECT_EQ(text(created[0].args.at(3)), name);
    EXPECT_EQ(i16(created[0].args.at(4)), findEntry(c.entry)->recordLength);
    EXPECT_EQ(i16(created[0].args.at(5)), 1024);
    EXPECT_EQ(platform.count(Event::release, "OAHOR01"), 1u);
    EXPECT_TRUE(platform.hasFile(name));
    call(c.entry, "00001", "0000", "000");
  }
}

TEST_F(CreationPolicy, RecordIsTheDataBufferOfOpenAndCloseWhereListed) {
  // Entry points outside these sets pass the owner name in the context as data buffer. The two
  // sets differ: OAHOA102, for one, passes the record at close but not at open.
  const std::set<std::string> openWithRecord = {"OAHOA105", "OAHOA60"};
  const std::set<std::string> closeWithRecord = {"OAHOA102", "OAHOA103", "OAHOA80", "OAHOA79",
                                                 "OAHOA105", "OAHOA99",  "OAHOA60"};
  const char* owner = context.data() + common_area::kOwnerName;
  for (const EntryPointSettings& settings : kEntryTable) {
    SCOPED_TRACE(settings.entryName);
    Caller& c = caller(settings.entryName);
    platform.clearEvents();
    call(settings.entryName, "00005", "0000", "000");
    call(settings.entryName, "00001", "0000", "000");
    const auto opens = platform.managerCalls(kOpen);
    const auto closes = platform.managerCalls(kClose);
    ASSERT_EQ(opens.size(), 1u);
    ASSERT_EQ(closes.size(), 1u);
    // Buffers are compared by address, since equal contents would not show which one was passed.
    EXPECT_EQ(opens[0].data, openWithRecord.count(settings.entryName) ? c.record() : owner);
    EXPECT_EQ(closes[0].data, closeWithRecord.count(settings.entryName) ? c.record() : owner);
    EXPECT_EQ(opens[0].dataLength, settings.recordLength);
  }
}

TEST_F(CreationPolicy, RecordAsOpenOrCloseBufferIsNeverHandedMoreThanItsWidth) {
  // The catalog's record length exceeds the record: the record manager gets
  // at most the record's width with the record as data buffer.
  for (const char* entry : {"OAHOA60", "OAHOA105", "OAHOA102"}) {
    SCOPED_TRACE(entry);
    const EntryPointSettings& settings = *findEntry(entry);
    // The catalog claims 200 bytes more than the record holds, so passing its length along with
    // the record would reach beyond the buffer.
    platform.addCatalogEntry(settings.lookupName, fileNameFor(settings), settings.recordLength + 200, 1024);
    platform.clearEvents();
    call(entry, "00005", "0000", "000");
    call(entry, "00001", "0000", "000");
    const auto opens = platform.managerCalls(kOpen);
    const auto closes = platform.managerCalls(kClose);
    ASSERT_EQ(opens.size(), 1u);
    ASSERT_EQ(closes.size(), 1u);
    // OAHOA102 opens with another buffer, so the limit does not apply to its OPEN. All three entry
    // points close with the record, which is why the close is checked without a condition.
    if (settings.openDataBufferIsRecord) {
      EXPECT_LE(opens[0].dataLength, settings.recordLength);
    }
    EXPECT_LE(closes[0].dataLength, settings.recordLength);
    EXPECT_TRUE(caller(entry).buffers.allCanariesIntact());
  }
}

struct SwitchCase {
  const char* entry;
  const char* mode;
  // The key number given to the OPEN normally carries the mode: "00r" gives -2, "00q" gives -1 and
  // "002" gives 2.
  int16_t openKey;
  bool check;
  bool unlock;
};

TEST_F(CreationPolicy, ForcedNormalOpenOpensWithKeyZeroAndKeepsTheModesOtherEffects) {
  // OAHOA87 passes 0 in each mode, yet the existence check still follows "000" and "00p", and the
  // unlock still follows "00r". The OAHOA47 rows show the normal key numbers for comparison.
  const std::vector<SwitchCase> cases = {
      {"OAHOA87", "00r", 0, false, true},  {"OAHOA87", "00q", 0, false, false},
      {"OAHOA87", "000", 0, true, false},  {"OAHOA87", "00p", 0, true, false},
      {"OAHOA87", "002", 0, false, false}, {"OAHOA47", "00r", -2, false, true},
      {"OAHOA47", "00q", -1, false, false}, {"OAHOA47", "002", 2, false, false},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(std::string(c.entry) + " mode " + c.mode);
    platform.clearEvents();
    call(c.entry, "00005", "0000", c.mode);
    const auto opens = platform.managerCalls(kOpen);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].keyNumber, c.openKey);
    EXPECT_EQ(platform.count(Event::program, "EXIST"), c.check ? 1u : 0u);
    EXPECT_EQ(platform.managerCalls(kUnlock).size(), c.unlock ? 1u : 0u);
    // Closing makes the next case open again; with the file still open there would be no OPEN to
    // inspect.
    call(c.entry, "00001", "0000", "000");
  }
}

TEST_F(CreationPolicy, ForcedNormalOpenStillCreatesAMissingFileOnAZeroMode) {
  platform.filesMustExist = true;
  platform.removeFile(fileNameFor(*findEntry("OAHOA87")));
  platform.clearEvents();
  call("OAHOA87", "00005", "0000", "000");
  // The steps come straight from the log here, so they have no closing sign.
  EXPECT_EQ(openSteps(), "ECO");
  ASSERT_EQ(platform.managerCalls(kOpen).size(), 1u);
  EXPECT_EQ(platform.managerCalls(kOpen)[0].keyNumber, 0);
  EXPECT_EQ(platform.managerCalls(kOpen)[0].statusOut, 0);
}

TEST_F(CreationPolicy, ReportedOpenStatusReachesTheCallerUntilTheOperationOverwritesIt) {
  platform.filesMustExist = true;
  // Mode "00r" does not create a missing file on this entry point, so the OPEN answers 12 and the
  // file stays closed.
  platform.removeFile(fileNameFor(*findEntry("OAHOA19")));
  platform.setDefaultStatus(kGetEqual, 3);
  std::string statusAtOperation;
  Caller& c = caller("OAHOA19");
  // The status is read while the operation is running, because afterwards its own answer has
  // replaced the one from the OPEN.
  platform.setManagerHook([&](ManagerCallView& v) {
    if (v.operation == kGetEqual) statusAtOperation = c.status();
  });
  call("OAHOA19", "00005", "0001", "00r");
  EXPECT_EQ(statusAtOperation, "0000012");
  EXPECT_EQ(c.status(), "0000003");
  const auto data = platform.managerCalls(kGetEqual);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].keyNumber, 1);  // the caller's key number, not the open mode

  // The same open on an entry point without the switch leaves the catalog's answer.
  platform.removeFile(fileNameFor(*findEntry("OAHOA47")));
  Caller& plain = caller("OAHOA47");
  // This replaces the first hook. The variable still holds "0000012" from before, so the test also
  // fails if the operation never reaches the new hook.
  platform.setManagerHook([&](ManagerCallView& v) {
    if (v.operation == kGetEqual) statusAtOperation = plain.status();
  });
  call("OAHOA47", "00005", "0001", "00r");
  EXPECT_EQ(statusAtOperation, "0000000");
}

TEST_F(CreationPolicy, ReportedOpenStatusOfAFailedOpenStaysInTheStatus) {
  // Status 20 is a real failure, unlike the 12 for a missing file: the operation is skipped and
  // the OPEN is reported as operation 0.
  platform.pushStatus(kOpen, 20);
  call("OAHOA19", "00005", "0000", "000");
  EXPECT_EQ(caller("OAHOA19").status(), "0000020");
  EXPECT_EQ(platform.managerCalls(kGetEqual).size(), 0u);
  ASSERT_EQ(platform.programCalls("SCONR31").size(), 1u);
  EXPECT_EQ(i16(platform.programCalls("SCONR31")[0].args.at(2)), 0);

  // Every entry point's caller learns of a failed open through its status.
  platform.pushStatus(kOpen, 20);
  // OAHOA47 lacks the switch, yet a failed open still has to reach its caller.
  call("OAHOA47", "00005", "0000", "000");
  EXPECT_EQ(caller("OAHOA47").status(), "0000020");

  // A successful open shows its 0 until the operation answers.
  platform.setDefaultStatus(kGetEqual, 4);
  call("OAHOA19", "00005", "0000", "000");
  // The 4 comes from the read, which runs after the successful open and overwrites its 0.
  EXPECT_EQ(caller("OAHOA19").status(), "0000004");
}

TEST_F(CreationPolicy, StatusClearedAtCloseDoesNotLetAMissingDefinitionOpen) {
  for (const char* entry : {"OAHOA42", "OAHOA81"}) {
    SCOPED_TRACE(entry);
    // A close request as the first call clears the status; the open that
    // follows still ends when the catalog has no definition.
    call(entry, "00001", "0000", "000");
    platform.clearEvents();
    // Queues "no definition" for the next catalog read, so the open has to stop on that answer and
    // not on the status cleared by the close request.
    platform.pushCatalogStatus(4);
    call(entry, "00005", "0000", "000");
    EXPECT_EQ(caller(entry).status(), "0000004");
    // With no definition there is no file to open, so neither an OPEN nor the caller's read may be
    // sent.
    EXPECT_EQ(platform.managerCalls().size(), 0u);
    EXPECT_EQ(platform.count(Event::program, "SCONR01"), 1u);

    // An open file still closes, and a failing close is still reported.
    call(entry, "00005", "0000", "000");
    // The earlier call has opened the file, so this queued status meets a real close. Clearing the
    // events afterwards does not remove it.
    platform.pushStatus(kClose, 20);
    platform.clearEvents();
    call(entry, "00001", "0000", "000");
    ASSERT_EQ(platform.managerCalls(kClose).size(), 1u);
    const auto reports = platform.programCalls("SCONR31");
    ASSERT_EQ(reports.size(), 1u);
    // The report carries the operation and its status: 1 for the close and 20 for the answer.
    EXPECT_EQ(i16(reports[0].args.at(2)), 1);
    EXPECT_EQ(i16(reports[0].args.at(3)), 20);
    // And a lookup without definition after a successful close ends the call too.
    call(entry, "00005", "0000", "000");
    // This close succeeds, so the next open has to look up the catalog again, where the queued 4
    // is waiting.
    call(entry, "00001", "0000", "000");
    platform.clearEvents();
    platform.pushCatalogStatus(4);
    call(entry, "00005", "0000", "000");
    EXPECT_EQ(platform.managerCalls().size(), 0u);
    EXPECT_EQ(caller(entry).status(), "0000004");
  }
}

}  // namespace
}  // namespace oahoa::testing
