// Cleaning of text fields through QUITA before inserts and updates: which
// fields, in which order, with which buffer and length, how often, and what
// reaches the caller and the record manager afterwards.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "oahoa/common_area.h"
#include "entry_fixture.h"

namespace oahoa::testing {
namespace {

struct Field {
  size_t offset;
  size_t width;
};

struct CleanRow {
  const char* entry;
  std::vector<Field> fields;
};

std::vector<Field> groupFields() {
  std::vector<Field> list;
  for (size_t g = 0; g < 8; ++g) {
    const size_t start = 22 + 53 * g;
    list.insert(list.end(), {{start, 2}, {start + 2, 10}, {start + 12, 40}});
  }
  return list;
}

const std::vector<CleanRow>& cleanRows() {
  static const std::vector<CleanRow> rows = {
      {"OAHOA01", {{1823, 4}, {1827, 2}, {1829, 24}, {1853, 4}, {1857, 2}, {1859, 24}, {1883, 4},
                   {1887, 2}, {1889, 24}, {1913, 4}, {1917, 2}, {1919, 24}, {1943, 20}, {1963, 3},
                   {2048, 4}, {2052, 2}, {2054, 24}, {2090, 4}, {2094, 2}, {2096, 24}}},
      {"OAHOA02", {{21, 40}, {61, 40}, {102, 2}, {104, 18}, {164, 2}, {166, 18}, {184, 40}, {305, 25},
                   {330, 14}, {381, 10}, {391, 6}, {397, 5}}},
      {"OAHOA04", {{60, 20}, {80, 10}, {90, 15}, {129, 25}}},
      {"OAHOA05", {{82, 15}}},
      {"OAHOA06", {{58, 20}, {78, 10}}},
      {"OAHOA08", {{21, 77}, {98, 77}, {175, 77}, {252, 77}}},
      {"OAHOA27", groupFields()},
      {"OAHOA35", {{21, 40}, {61, 40}, {109, 20}, {135, 3}, {146, 30}}},
      {"OAHOA42", {{21, 52}}},
      {"OAHOA46", {{60, 20}, {80, 10}, {90, 15}, {129, 25}}},
      {"OAHOA50", {{7, 30}}},
      {"OAHOA81", {{21, 80}}},
      {"OAHOA85", {{80, 40}, {120, 40}, {160, 40}}},
      {"OAHOA86", {{60, 20}, {80, 10}, {90, 15}, {129, 25}}},
      {"OAHOA94", {{21, 40}, {61, 40}, {109, 20}, {135, 3}, {146, 30}}},
      {"OAHOA96", {{41, 40}, {81, 40}, {121, 40}, {161, 40}}},
      {"OAHOA99", {{89, 25}}},
      {"OAHOA105", {{21, 40}, {61, 40}, {109, 20}, {135, 3}, {146, 30}}},
  };
  return rows;
}

constexpr size_t kTextWidth = 4096;

int32_t i32(const std::vector<uint8_t>& b) {
  if (b.size() < 4) return -1;
  return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

std::string bytesText(const std::vector<uint8_t>& b, size_t from, size_t n) {
  if (b.size() < from + n) return "<" + std::to_string(b.size()) + " bytes>";
  return std::string(reinterpret_cast<const char*>(b.data()) + from, n);
}

// A record with no spaces and no two equal neighbours, so that every moved or
// lost byte shows.
std::string patternRecord(size_t width) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(width, ' ');
  for (size_t i = 0; i < width; ++i) s[i] = kChars[(i * 7 + i / 61) % 62];
  return s;
}

// The cleaning stand-in: overwrites the whole 4096-character text, so that
// only the first width characters may come back, with a mark per call:
// call n writes the letter 'A' + n % 26 over its length and '~' after it.
struct MarkingCleaner {
  int calls = 0;
  int32_t forcedLength = 0;  // non-zero: store this length back after the call
  int32_t operator()(int argc, void** argv) {
    if (argc < 3) return -1;
    char* textBuffer = static_cast<char*>(argv[1]);
    auto* length = static_cast<int32_t*>(argv[2]);
    const char mark = static_cast<char>('A' + calls % 26);
    ++calls;
    const size_t n = static_cast<size_t>(*length) <= kTextWidth ? static_cast<size_t>(*length) : kTextWidth;
    std::memset(textBuffer, mark, n);
    std::memset(textBuffer + n, '~', kTextWidth - n);
    if (forcedLength != 0) *length = forcedLength;
    return 7;
  }
  static char markOf(int call) { return static_cast<char>('A' + call % 26); }
};

size_t indexOf(const std::vector<std::string>& trace, const std::string& name) {
  return static_cast<size_t>(std::find(trace.begin(), trace.end(), name) - trace.begin());
}

class TextCleaning : public EntryPointTest {
 protected:
  void SetUp() override {
    EntryPointTest::SetUp();
    setContext(common_area::kTextCaseMode, "T");  // no case folding on the composite records
    platform.setProgram("QUITA", [this](int argc, void** argv) { return cleaner(argc, argv); });
    platform.setDataCaptureLimit(2, 4096);
    platform.setDataCaptureLimit(3, 4096);
  }

  // What a record looks like after call `firstCall` .. of the cleaner cleaned every field.
  static std::string cleaned(std::string record, const std::vector<Field>& fields, int firstCall) {
    for (size_t i = 0; i < fields.size(); ++i)
      std::memset(record.data() + fields[i].offset, MarkingCleaner::markOf(firstCall + static_cast<int>(i)),
                  fields[i].width);
    return record;
  }

  static std::string withoutStamp(std::string record, const std::string& entry) {
    if (entry == "OAHOA05") record.replace(140, 10, 10, '*');
    return record;
  }

  MarkingCleaner cleaner;
};

class CleaningWrites : public TextCleaning, public ::testing::WithParamInterface<const char*> {};

TEST_P(CleaningWrites, EveryListedFieldIsCleanedInOrderAndWrittenBack) {
  const std::string op = GetParam();
  for (const CleanRow& row : cleanRows()) {
    SCOPED_TRACE(row.entry);
    Caller& c = caller(row.entry);
    const std::string original = patternRecord(c.settings.recordLength);
    c.setRecord(original);
    cleaner.calls = 0;
    platform.clearEvents();
    callWith(c, op);

    const auto quita = platform.programCalls("QUITA");
    ASSERT_EQ(quita.size(), row.fields.size());
    for (size_t i = 0; i < row.fields.size(); ++i) {
      const Field& f = row.fields[i];
      SCOPED_TRACE("field " + std::to_string(i) + " at " + std::to_string(f.offset));
      ASSERT_EQ(quita[i].args.size(), 3u);
      EXPECT_EQ(quita[i].argPointers[0], context.data());
      EXPECT_EQ(bytesText(quita[i].args[1], 0, f.width), original.substr(f.offset, f.width));
      EXPECT_EQ(bytesText(quita[i].args[1], f.width, kTextWidth - f.width), std::string(kTextWidth - f.width, ' '));
      EXPECT_EQ(i32(quita[i].args[2]), static_cast<int32_t>(f.width));
    }
    const std::string expected = cleaned(original, row.fields, 0);
    EXPECT_EQ(withoutStamp(c.buffers.record.str(), row.entry), withoutStamp(expected, row.entry));
    const auto writes = platform.managerCalls(static_cast<uint16_t>(std::stoi(op)));
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(withoutStamp(bytesText(writes[0].dataBytes, 0, c.settings.recordLength), row.entry),
              withoutStamp(expected, row.entry));
    // The cleaning runs after the open and before the write.
    const auto trace = platform.eventNames({Event::manager, Event::program});
    const size_t open = indexOf(trace, "manager:0");
    const size_t write = indexOf(trace, "manager:" + std::to_string(std::stoi(op)));
    for (size_t i = 0; i < trace.size(); ++i)
      if (trace[i] == "program:QUITA") {
        EXPECT_TRUE(open < i && i < write) << "QUITA at " << i;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(InsertAndUpdate, CleaningWrites, ::testing::Values("00002", "00003"),
                         [](const auto& info) { return std::string(info.param) == "00002" ? "Insert" : "Update"; });

TEST_F(TextCleaning, NoCleaningOutsideInsertAndUpdate) {
  for (const CleanRow& row : cleanRows()) {
    Caller& c = caller(row.entry);
    const std::string original = patternRecord(c.settings.recordLength);
    for (const char* op : {"00005", "00004", "00006", "00012", "00102", "00103", "00001"}) {
      SCOPED_TRACE(std::string(row.entry) + " operation " + op);
      c.setRecord(original);
      platform.clearEvents();
      callWith(c, op);
      EXPECT_EQ(platform.count(Event::program, "QUITA"), 0u);
      EXPECT_EQ(c.buffers.record.str(), original);
    }
  }
}

// Each attempt of a write cleans every field again, on the record as the
// previous attempt left it.
TEST_F(TextCleaning, EveryAttemptCleansEveryFieldAgain) {
  struct Case {
    const char* name;
    const char* op;
    uint16_t code;
    std::vector<uint16_t> statuses;
    std::vector<std::string> managerTrace;  // after the open
    int rounds;
  };
  const std::vector<Case> cases = {
      {"locked insert", "00002", 2, {84, 84, 0}, {"manager:2", "manager:2", "manager:2"}, 3},
      {"update conflict", "00003", 3, {80, 0}, {"manager:3", "manager:5", "manager:3"}, 2},
      {"lost file", "00002", 2, {3006, 0}, {"manager:2", "manager:0", "manager:2"}, 2},
  };
  const std::vector<Field>& fields = cleanRows()[7].fields;  // OAHOA35
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Caller& c = caller("OAHOA35");
    callWith(c, "00005");  // opens the file
    const std::string original = patternRecord(c.settings.recordLength);
    c.setRecord(original);
    cleaner.calls = 0;
    platform.clearEvents();
    for (uint16_t s : k.statuses) platform.pushStatus(k.code, s);
    callWith(c, k.op);

    EXPECT_EQ(platform.eventNames({Event::manager}), k.managerTrace);
    const auto quita = platform.programCalls("QUITA");
    ASSERT_EQ(quita.size(), k.rounds * fields.size());
    // QUITA calls come in whole rounds, each before its write.
    std::vector<std::string> trace;
    for (const std::string& e : platform.eventNames({Event::manager, Event::program}))
      if (e == "program:QUITA" || e == "manager:" + std::to_string(k.code)) trace.push_back(e);
    std::vector<std::string> expectedTrace;
    for (int round = 0; round < k.rounds; ++round) {
      expectedTrace.insert(expectedTrace.end(), fields.size(), "program:QUITA");
      expectedTrace.push_back("manager:" + std::to_string(k.code));
    }
    EXPECT_EQ(trace, expectedTrace);
    // The second round starts from the first round's result.
    for (size_t i = 0; i < fields.size(); ++i)
      EXPECT_EQ(bytesText(quita[fields.size() + i].args[1], 0, fields[i].width),
                std::string(fields[i].width, MarkingCleaner::markOf(static_cast<int>(i))));
    const std::string expected = cleaned(original, fields, (k.rounds - 1) * static_cast<int>(fields.size()));
    EXPECT_EQ(c.buffers.record.str(), expected);
    const auto writes = platform.managerCalls(k.code);
    EXPECT_EQ(bytesText(writes.back().dataBytes, 0, c.settings.recordLength), expected);
  }
}

TEST_F(TextCleaning, ThreeLocksMeanFourRoundsOfCleaning) {
  Caller& c = caller("OAHOA96");
  platform.pushStatuses(2, {84, 84, 84, 0});
  callWith(c, "00002");
  EXPECT_EQ(platform.managerCalls(2).size(), 4u);
  EXPECT_EQ(platform.count(Event::program, "QUITA"), 16u);
  EXPECT_EQ(c.status(), "0000000");
}

// OAHOA08 sets QUITA's length once per round, so a length the service
// changes carries over to the next item; every other entry point sets the
// length per field.
TEST_F(TextCleaning, LengthIsSetOncePerRoundOnlyForTheItemList) {
  struct Case {
    const char* entry;
    std::vector<int32_t> lengths;
  };
  const std::vector<Case> cases = {
      {"OAHOA08", {77, 10, 10, 10, 77, 10, 10, 10}},
      {"OAHOA85", {40, 40, 40, 40, 40, 40}},
  };
  cleaner.forcedLength = 10;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.entry);
    Caller& c = caller(k.entry);
    c.setRecord(patternRecord(c.settings.recordLength));
    platform.clearEvents();
    platform.pushStatuses(2, {84, 0});
    callWith(c, "00002");
    std::vector<int32_t> lengths;
    for (const Event& e : platform.programCalls("QUITA")) lengths.push_back(i32(e.args[2]));
    EXPECT_EQ(lengths, k.lengths);
  }
}

// The fifth 77-character item of OAHOA08 goes to the file as the caller wrote it.
TEST_F(TextCleaning, FifthItemIsNeverCleaned) {
  Caller& c = caller("OAHOA08");
  std::string original = patternRecord(427);
  std::string fifth = "  fifth item, as written\t\x01 ";
  fifth.resize(77, '.');
  original.replace(329, 77, fifth);
  c.setRecord(original);
  callWith(c, "00003");
  const auto writes = platform.managerCalls(3);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(bytesText(writes[0].dataBytes, 329, 98), original.substr(329, 98));
  EXPECT_EQ(c.buffers.record.str().substr(329), original.substr(329));
  EXPECT_EQ(c.buffers.record.str().substr(0, 21), original.substr(0, 21));
}

// A shorter result keeps whatever the service left in the rest of the width.
TEST_F(TextCleaning, ShorterResultKeepsWhatTheServiceLeftInTheWidth) {
  platform.setProgram("QUITA", [](int, void** argv) {
    char* t = static_cast<char*>(argv[1]);
    std::memcpy(t, "ANA", 3);  // leaves the rest of the field's text as it came
    return 0;
  });
  Caller& c = caller("OAHOA42");
  std::string original = patternRecord(94);
  c.setRecord(original);
  callWith(c, "00002");
  original.replace(21, 3, "ANA");
  EXPECT_EQ(c.buffers.record.str(), original);
}

TEST_F(TextCleaning, FailedWriteStillReturnsTheCleanedRecord) {
  for (uint16_t status : {uint16_t{5}, uint16_t{22}}) {
    SCOPED_TRACE(status);
    Caller& c = caller("OAHOA81");
    const std::string original = patternRecord(123);
    c.setRecord(original);
    cleaner.calls = 0;
    platform.pushStatus(2, status);
    callWith(c, "00002");
    EXPECT_EQ(c.buffers.record.str(), cleaned(original, {{21, 80}}, 0));
    EXPECT_EQ(c.status(), status == 5 ? "0000005" : "0000022");
  }
}

// Entry points without a field list pass an insert on byte for byte.
TEST_F(TextCleaning, EntryPointsWithoutAListNeverCallTheService) {
  for (const char* entry : {"OAHOA47", "OAHOA03", "OAHOA110", "OAHOA63", "OAHOA90A"}) {
    SCOPED_TRACE(entry);
    Caller& c = caller(entry);
    const std::string original = patternRecord(c.settings.recordLength);
    c.setRecord(original);
    platform.clearEvents();
    callWith(c, "00002");
    EXPECT_EQ(platform.count(Event::program, "QUITA"), 0u);
    const auto writes = platform.managerCalls(2);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(bytesText(writes[0].dataBytes, 0, c.settings.recordLength), original);
  }
}

}  // namespace
}  // namespace oahoa::testing
