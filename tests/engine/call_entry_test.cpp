// oahoa_call_entry against the typed exported functions: the same answers,
// buffers, CommonArea and platform calls for the same call; an index out of
// range touches nothing.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "entry_fixture.h"
#include "oahoa/oahoa.h"

namespace oahoa::testing {
namespace {

using Typed = int32_t (*)(void** a);
#define OAHOA_HEAD a[0], static_cast<char*>(a[1]), a[2]
#define OAHOA_TAIL(n) static_cast<char*>(a[n - 3]), static_cast<char*>(a[n - 2]), static_cast<char*>(a[n - 1])

// One entry point of each parameter count, called through its own prototype.
struct Case {
  const char* entry;
  Typed typed;
  const char* operation;
  const char* keyNumber;
  const char* record;
};
const Case kCases[] = {
    {"OAHOA47", [](void** a) { return OAHOA47(OAHOA_HEAD, OAHOA_TAIL(6)); }, "00005", "0000", "K1"},
    {"OAHOA01", [](void** a) { return OAHOA01(OAHOA_HEAD, a[3], OAHOA_TAIL(7)); }, "00002", "0000", "ACCOUNT\x01X"},
    {"OAHOA05", [](void** a) { return OAHOA05(OAHOA_HEAD, a[3], a[4], OAHOA_TAIL(8)); }, "00002", "0002", "R"},
    {"OAHOA04", [](void** a) { return OAHOA04(OAHOA_HEAD, a[3], a[4], a[5], OAHOA_TAIL(9)); }, "00005", "0003", "R"},
    {"OAHOA02", [](void** a) { return OAHOA02(OAHOA_HEAD, a[3], a[4], a[5], a[6], a[7], a[8], OAHOA_TAIL(12)); },
     "00002", "0000", "Name"},
};

// Everything a call leaves behind, for comparing two calls.
struct Outcome {
  int32_t result;
  std::vector<std::string> parameters;  // every parameter but the CommonArea, as it came back
  std::string context;
  std::vector<std::string> events;
  std::vector<std::string> notes;
  bool operator==(const Outcome&) const = default;
};

class CallEntry : public EntryPointTest {
 protected:
  // One call on a fresh engine state and a CommonArea of spaces; the parameter
  // `nullAt` (1-based, 0 for none) is passed as NULL.
  Outcome run(const Case& c, bool typed, unsigned nullAt = 0) {
    oahoa_release_all();
    context.fill(' ');
    setWorkFileContext();
    size_t index = 0;
    const EntryPointSettings& settings = *findEntry(c.entry, &index);
    Caller caller(settings, context);
    caller.buffers.status.set("#######");
    caller.buffers.operation.set(c.operation);
    caller.buffers.keyNumber.set(c.keyNumber);
    caller.buffers.openMode.set("000");
    caller.setRecord(c.record);
    platform.clearEvents();
    void** argv = caller.argv();
    if (nullAt != 0) argv[nullAt - 1] = nullptr;
    Outcome out;
    out.result = typed ? c.typed(argv) : oahoa_call_entry(static_cast<int>(index), argv);
    for (const GuardedBuffer* b : {&caller.buffers.operation, &caller.buffers.record, &caller.buffers.status,
                                   &caller.buffers.keyNumber, &caller.buffers.openMode})
      out.parameters.push_back(b->str());
    for (const GuardedBuffer& key : caller.buffers.keys) out.parameters.push_back(key.str());
    out.context = contextText(0, GuardedCall::kContextSize);
    out.events = platform.eventNames();
    out.notes = platform.notes();
    return out;
  }
};

TEST_F(CallEntry, AnswersAsTheTypedExportDoes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entry);
    const Outcome typed = run(c, true);
    EXPECT_FALSE(typed.events.empty()) << "the call reached the platform";
    EXPECT_EQ(run(c, false), typed);
  }
}

TEST_F(CallEntry, RefusesANullParameterAsTheTypedExportDoes) {
  for (const Case& c : kCases) {
    const unsigned count = findEntry(c.entry)->parameterCount;
    for (unsigned at = 1; at <= count; ++at) {
      SCOPED_TRACE(std::string(c.entry) + " parameter " + std::to_string(at));
      const Outcome typed = run(c, true, at);
      EXPECT_EQ(typed.result, -1);
      ASSERT_EQ(typed.notes.size(), 1u);
      EXPECT_NE(typed.notes[0].find("parameter " + std::to_string(at) + " "), std::string::npos) << typed.notes[0];
      EXPECT_EQ(run(c, false, at), typed);
    }
  }
}

TEST_F(CallEntry, AnIndexOutOfRangeAnswersMinusOneAndTouchesNothing) {
  Caller& c = caller("OAHOA02");  // the widest argument list
  c.buffers.operation.set("00005");
  const std::string before = contextText(0, GuardedCall::kContextSize);
  for (int index : {-1, 63, 64, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(oahoa_call_entry(index, c.argv()), -1);
    EXPECT_EQ(c.status(), "#######");
    EXPECT_EQ(c.operation(), "00005");
  }
  EXPECT_EQ(oahoa_call_entry(0, nullptr), -1);
  EXPECT_TRUE(platform.events().empty());
  EXPECT_EQ(contextText(0, GuardedCall::kContextSize), before);
}

}  // namespace
}  // namespace oahoa::testing
