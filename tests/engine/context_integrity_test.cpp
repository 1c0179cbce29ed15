// What the engine may touch: of the shared context only its own few fields,
// on every road through a call; of the record, never a byte past its width,
// whatever record length the catalog claims; and of the caller's buffers
// nothing at all when no platform is bound.
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "oahoa/common_area.h"
#include "entry_fixture.h"
#include "oahoa/platform.h"
#include "services/services.h"

namespace oahoa::testing {
namespace {

namespace ca = oahoa::common_area;

// Covers the bytes from offset up to, but not including, offset + width.
struct Span {
  size_t offset, width;
};

// The fields the engine itself may write in every entry point.
const std::vector<Span> kEngineFields = {
    {ca::kRequestOperation, 6}, {ca::kCaseLength, 2},        {ca::kCaseResult, 1},
    {ca::kFatalReportFlag, 1},  {ca::kSavedParameters, 12}, {ca::kServiceNote, ca::kServiceNoteWidth},
};

// Because 31 is odd, 256 neighbouring offsets get 256 different values: 0 gives 7, 1 gives 38 and
// 9 gives 30, after wrapping. A block written to the wrong place therefore shows up as a change.
char patternAt(size_t i) { return static_cast<char>((i * 31 + 7) & 0xff); }

// One way through the engine, run by the single parameterised test. The name also becomes the
// test's name, so it must be unique and consist of letters and digits.
struct Road {
  const char* name;
  const char* entry;
  // Prepares the platform and the context, then makes the calls of the road.
  std::function<void(EntryPointTest&, ScriptedPlatform&)> run;
  // A work-file slot the road may fill, because the road left it blank.
  std::vector<Span> slots;
};
// GoogleTest finds this overload by argument type and prints the road's name instead of the raw
// bytes of the struct.
void PrintTo(const Road& v, std::ostream* os) { *os << v.name; }

// The road functions are lambdas outside the class, so the fixture offers public forwarding
// methods for them.
class ContextIntegrity : public EntryPointTest, public ::testing::WithParamInterface<Road> {
 public:
  int32_t go(std::string_view entry, std::string_view operation, std::string_view key = "0000",
             std::string_view mode = "000") {
    return call(entry, operation, key, mode);
  }
  void put(size_t offset, std::string_view text) { setContext(offset, text); }
  // The result of findEntry is dereferenced unchecked, so the name must be in the entry table.
  static std::string fileOf(std::string_view entry) { return fileNameFor(*findEntry(entry)); }
};

TEST_P(ContextIntegrity, EngineChangesNoByteOutsideItsOwnFields) {
  const Road& road = GetParam();
  for (size_t i = 0; i < GuardedCall::kContextSize; ++i) context.data()[i] = patternAt(i);
  // The pattern would leave an arbitrary run mode, so a blank replaces it. The snapshot is taken
  // afterwards, which means that a road that changes the run mode must put the blank back before
  // it returns.
  setContext(ca::kRunMode, " ");
  const std::string before = contextText(0, GuardedCall::kContextSize);
  road.run(*this, platform);

  std::vector<bool> mayChange(GuardedCall::kContextSize, false);
  auto allow = [&](const Span& s) {
    for (size_t i = s.offset; i < s.offset + s.width; ++i) mayChange[i] = true;
  };
  for (const Span& s : kEngineFields) allow(s);
  for (const Span& s : road.slots) allow(s);
  // Offsets are collected rather than checked one by one, so a stray block write gives one message
  // with its size and first position.
  std::vector<size_t> changed;
  for (size_t i = 0; i < GuardedCall::kContextSize; ++i)
    if (!mayChange[i] && context.data()[i] != before[i]) changed.push_back(i);
  EXPECT_TRUE(changed.empty()) << changed.size() << " bytes changed, the first at offset "
                               << (changed.empty() ? 0 : changed.front());
  EXPECT_TRUE(context.canaryIntact());
  // The context is not the only memory at stake: the buffers of the entry point named in the road
  // are checked for writes past their ends too.
  EXPECT_TRUE(caller(road.entry).buffers.allCanariesIntact());
}

const Span kSlotA{ca::kWorkFileSlotA, ca::kWorkFileSlotWidth};
const Span kSlotB{ca::kWorkFileSlotB, ca::kWorkFileSlotWidth};

using T = EntryPointTest;
using P = ScriptedPlatform;
// The cast holds only because the roads are run by the ContextIntegrity test; passing another
// fixture would be undefined behaviour.
ContextIntegrity& self(T& t) { return static_cast<ContextIntegrity&>(t); }

INSTANTIATE_TEST_SUITE_P(
    Roads, ContextIntegrity,
    ::testing::Values(
        Road{"GetEqual", "OAHOA47", [](T& t, P&) { self(t).go("OAHOA47", "00005"); }, {}},
        Road{"LockedInsert", "OAHOA47",
             [](T& t, P& p) {
               // Two refusals followed by success take the insert through its repetition.
               p.pushStatuses(kInsert, {84, 84, 0});
               self(t).go("OAHOA47", "00002");
             },
             {}},
        Road{"UpdateConflict", "OAHOA47",
             [](T& t, P& p) {
               p.pushStatuses(kUpdate, {80, 0});
               self(t).go("OAHOA47", "00003");
             },
             {}},
        Road{"LostFile", "OAHOA47",
             [](T& t, P& p) {
               p.pushStatuses(kGetEqual, {3006, 0});
               self(t).go("OAHOA47", "00005");
             },
             {}},
        Road{"ReportedOperation", "OAHOA47",
             [](T& t, P& p) {
               p.pushStatus(kGetEqual, 22);
               self(t).go("OAHOA47", "00005");
             },
             {}},
        Road{"LockedAndMissingDefinition", "OAHOA47",
             [](T& t, P& p) {
               // The queued answers are used in order: the first catalog read meets 84, and the
               // repeated one meets 4.
               p.pushCatalogStatus(84);
               p.pushCatalogStatus(4);
               self(t).go("OAHOA47", "00005");
             },
             {}},
        Road{"BlankNameInRunMode1", "OAHOA47",
             [](T& t, P& p) {
               p.addCatalogEntry("OAHOA47 ", "", 174, 1024);
               self(t).put(ca::kRunMode, "1");
               self(t).go("OAHOA47", "00005");
               // The snapshot holds a blank run mode, so leaving "1" here would be counted as a
               // change made by the engine.
               self(t).put(ca::kRunMode, " ");
             },
             {}},
        Road{"Creation", "OAHOA47",
             [](T& t, P& p) {
               // The call uses the default mode "000", in which this entry point checks for the
               // file before the open.
               p.removeFile(ContextIntegrity::fileOf("OAHOA47"));
               self(t).go("OAHOA47", "00005");
             },
             {}},
        Road{"FailedOpen", "OAHOA47",
             [](T& t, P& p) {
               p.pushStatus(kOpen, 20);
               self(t).go("OAHOA47", "00005", "0000", "00r");
             },
             {}},
        Road{"CloseRequests", "OAHOA47",
             [](T& t, P& p) {
               self(t).go("OAHOA47", "00005", "0001", "00r");
               // The failing close belongs to the second call; the third repeats the request in
               // another open mode.
               p.pushStatus(kClose, 7);
               self(t).go("OAHOA47", "00001", "0000", "00r");
               self(t).go("OAHOA47", "00001");
             },
             {}},
        Road{"FatalCatalogFailure", "OAHOA47",
             [](T& t, P& p) {
               p.pushCatalogStatus(9);
               self(t).go("OAHOA47", "00005");
             },
             {}},
        Road{"Release", "OAHOA47",
             [](T& t, P&) {
               self(t).go("OAHOA47", "00005");
               oahoa_release_all();
             },
             {}},
        Road{"CleanedInsert", "OAHOA06", [](T& t, P&) { self(t).go("OAHOA06", "00002"); }, {}},
        Road{"CaseFoldedUpdate", "OAHOA02", [](T& t, P&) { self(t).go("OAHOA02", "00003", "0002"); }, {}},
        Road{"WorkFileFilledSlot", "OAHOA99",
             [](T& t, P&) {
               // The slots hold the non-blank pattern here and the road lists none, so a write to
               // either one fails the test.
               self(t).go("OAHOA99", "00005");
               self(t).go("OAHOA99", "00001", "9999");
             },
             {}},
        Road{"WorkFileBlankSlotA", "OAHOA99",
             [](T& t, P&) {
               // This write comes after the snapshot, so the slot differs from it even if the
               // engine does nothing. That, and the name the engine may put there, is why the road
               // lists the slot.
               self(t).put(ca::kWorkFileSlotA, std::string(ca::kWorkFileSlotWidth, ' '));
               self(t).go("OAHOA99", "00002");
             },
             {kSlotA}},
        Road{"WorkFileBlankSlotB", "OAHOA105",
             [](T& t, P&) {
               self(t).put(ca::kWorkFileSlotB, std::string(ca::kWorkFileSlotWidth, ' '));
               self(t).go("OAHOA105", "00005");
             },
             {kSlotB}}),
    [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- record bounds

class RecordBounds : public EntryPointTest {};

TEST_F(RecordBounds, CatalogLengthBeyondTheRecordNeverLetsTheManagerWritePastIt) {
  // The catalog claims 4000 bytes for a record of 174, so a length passed on unchecked would
  // overrun the caller's buffer.
  platform.addCatalogEntry("OAHOA47 ", fileNameFor(*findEntry("OAHOA47")), 4000, 1024);
  Caller& c = caller("OAHOA47");
  struct Seen {
    uint16_t operation;
    bool intoRecord;
    uint16_t length;
  };
  std::vector<Seen> seen;
  // A record manager that fills the whole data length it is given, then
  // claims an even longer record in the data length.
  platform.setManagerHook([&](ManagerCallView& v) {
    // These three operations are left out because the test is about calls that carry record data;
    // the open is checked separately below.
    if (v.operation == kOpen || v.operation == kClose || v.operation == kCreate) return;
    // The length is noted before the hook overwrites it with 9000, so the list shows what the
    // engine offered.
    seen.push_back({v.operation, v.data == c.record(), *v.dataLength});
    // Filling the full offered length turns a wrong length into real damage, which the canaries
    // then reveal.
    std::memset(v.data, 'Z', *v.dataLength);
    *v.dataLength = 9000;
  });
  // Two conflicts make the update run three times with a re-read after each refusal, which
  // accounts for five of the ten calls counted below.
  platform.pushStatuses(kUpdate, {80, 80, 0});

  call("OAHOA47", "00005", "0000", "00r");
  EXPECT_EQ(std::string(c.record(), 174), std::string(174, 'Z'));
  call("OAHOA47", "00002");
  // The hook has filled the record with 'Z', so the update is given fresh text.
  c.setRecord("KEY0000001");
  call("OAHOA47", "00003");
  call("OAHOA47", "00006", "0000", "00r");

  auto opens = platform.managerCalls(kOpen);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].dataLength, 4000) << "the open is told the catalog's length";
  ASSERT_EQ(seen.size(), 10u);  // get, unlock, insert, update, re-read, update, re-read, update, get, unlock
  // The limit depends on the target: 174 bytes for the caller's record, and 4096 for the other
  // buffers the engine passes, such as the one for a re-read.
  for (const Seen& s : seen) {
    if (s.intoRecord)
      EXPECT_LE(s.length, 174) << "operation " << s.operation;
    else
      EXPECT_LE(s.length, 4096) << "operation " << s.operation;
  }
  EXPECT_TRUE(c.buffers.allCanariesIntact());
  EXPECT_TRUE(context.canaryIntact());
}

// ---------------------------------------------------------------- no platform

class NoPlatform : public EntryPointTest {};

TEST_F(NoPlatform, CallWithoutPlatformFailsLoudlyAndWritesNothing) {
  // The default and the bound platform are both set to null, so the scripted platform cannot step
  // in for the missing one.
  oahoa::services::setDefaultPlatform(nullptr);
  ASSERT_EQ(oahoa_bind_platform(nullptr), 0);

  for (size_t i = 0; i < GuardedCall::kContextSize; ++i) context.data()[i] = patternAt(i);
  for (const char* entry : {"OAHOA47", "OAHOA02"}) {
    SCOPED_TRACE(entry);
    Caller& c = caller(entry);
    // Shifting the pattern by 5 gives record and context different bytes at the same index, so a
    // copy from one to the other is noticed.
    for (size_t i = 0; i < c.settings.recordLength; ++i) c.record()[i] = patternAt(i + 5);
    for (auto& k : c.buffers.keys) k.fill('k');
    for (const char* op : {"00005", "00001", "00002"}) {
      SCOPED_TRACE(op);
      // Seven characters fill the status field with text that is no status number, so an answer of
      // "0000000" could not go unnoticed.
      c.buffers.status.set("#######");
      c.buffers.operation.set(op);
      c.buffers.keyNumber.set("0002");
      c.buffers.openMode.set("00r");
      ::testing::internal::CaptureStderr();
      const int32_t rc = callExported(c.settings, c.argv());
      const std::string err = ::testing::internal::GetCapturedStderr();
      EXPECT_NE(rc, 0);
      EXPECT_FALSE(err.empty());
      // Every input field is read back as well, because an entry point could normalise a field
      // before finding that no platform is bound.
      EXPECT_EQ(c.operation(), op);
      EXPECT_EQ(c.status(), "#######");
      EXPECT_EQ(c.keyNumber(), "0002");
      EXPECT_EQ(c.openMode(), "00r");
      for (size_t i = 0; i < c.settings.recordLength; ++i)
        if (c.record()[i] != patternAt(i + 5)) {
          ADD_FAILURE() << "record byte " << i << " written";
          // Stopping at the first difference keeps an overwritten record from producing one
          // failure per byte.
          break;
        }
      for (auto& k : c.buffers.keys) EXPECT_EQ(k.str(), std::string(k.size(), 'k'));
      EXPECT_TRUE(c.buffers.allCanariesIntact());
    }
  }
  size_t written = 0;
  // The comparison adds 1 for each differing byte, so the message shows how many bytes were
  // written.
  for (size_t i = 0; i < GuardedCall::kContextSize; ++i) written += context.data()[i] != patternAt(i);
  EXPECT_EQ(written, 0u);
  // The scripted platform still exists, and its empty log shows that it was not reached by another
  // route.
  EXPECT_TRUE(platform.events().empty());

  // Bound again, the entry point works from its initial state.
  oahoa_platform table = platform.table();
  ASSERT_EQ(oahoa_bind_platform(&table), 0);
  // The context still holds the pattern, so the run mode must be blanked before a normal call.
  setContext(ca::kRunMode, " ");
  call("OAHOA47", "00005");
  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
  // One catalog read shows that the six refused calls left no open file or found definition
  // behind.
  EXPECT_EQ(platform.count(Event::program, "SCONA02"), 1u);
  EXPECT_EQ(platform.count(Event::program, "Smena04"), 1u);
}

}  // namespace
}  // namespace oahoa::testing
