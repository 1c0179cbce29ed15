// Entry points with key-buffer parameters: which buffer each key number hands
// the record manager, the closed rule that makes no data call, and the calls
// that always use the record or the file name whatever the key number.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "entry_fixture.h"

namespace oahoa::testing {
namespace {

constexpr unsigned kRecord = 3;  // parameter number of the record
constexpr unsigned kNone = 0;    // no data call at all

struct Route {
  const char* keyNumber;
  unsigned parameter;
  size_t width;  // of the key-buffer parameter; 0 for the record
};

struct MapRow {
  const char* entry;
  std::vector<Route> routes;
  bool closed;  // key numbers outside the map make no data call
};

const std::vector<Route> kWideMap = {{"0002", 4, 29}, {"0003", 5, 12}, {"0004", 6, 44},
                                     {"0005", 7, 24}, {"0006", 8, 22}, {"0007", 9, 21}};

const std::vector<MapRow> kMaps = {
    {"OAHOA01", {{"0001", 4, 10}}, false},
    {"OAHOA03", {{"0001", 4, 18}}, false},
    {"OAHOA50", {{"0001", 4, 34}}, false},
    {"OAHOA05", {{"0001", 4, 47}, {"0002", 5, 23}}, false},
    {"OAHOA63", {{"0001", 4, 20}, {"0002", 5, 51}}, false},
    {"OAHOA86", {{"0000", kRecord, 0}, {"0001", 4, 48}, {"0003", 5, 42}}, true},
    {"OAHOA46", {{"0000", kRecord, 0}, {"0001", 4, 48}, {"0003", 5, 42}}, true},
    {"OAHOA04", {{"0000", kRecord, 0}, {"0001", 4, 48}, {"0003", 5, 42}, {"0004", 6, 42}}, true},
    {"OAHOA02", kWideMap, false},
    {"OAHOA110", kWideMap, false},
    {"OAHOA113", kWideMap, false},
};

// Key numbers tried on every map: all one-digit keys, a high one, and texts
// whose digits would match a route if they were read as a number.
const std::vector<std::string> kKeyNumbers = {"0000", "0001", "0002", "0003", "0004", "0005", "0006", "0007",
                                              "0008", "0009", "0010", "9999", " 001", "0 03", "000 ", "   4"};

unsigned expectedParameter(const MapRow& row, const std::string& key) {
  for (const Route& r : row.routes)
    if (key == r.keyNumber) return r.parameter;
  return row.closed ? kNone : kRecord;
}

// Each character counts by its low four bits, so a space counts as 0.
int16_t keyValue(const std::string& key) {
  int v = 0;
  for (char ch : key) v = v * 10 + (static_cast<unsigned char>(ch) & 0x0F);
  return static_cast<int16_t>(v);
}

class KeyBuffers : public EntryPointTest {
 protected:
  char* buffer(Caller& c, unsigned parameter) { return parameter == kRecord ? c.record() : c.key(parameter).data(); }
  // Every caller buffer of the call, record and key-buffer parameters.
  std::vector<const void*> callerBuffers(Caller& c) {
    std::vector<const void*> all = {c.record()};
    for (unsigned p = 4; p < 4 + c.settings.parameterCount - 6u; ++p) all.push_back(c.key(p).data());
    return all;
  }
};

TEST_F(KeyBuffers, EveryMapHasTheParametersAndWidthsOfItsRow) {
  for (const MapRow& row : kMaps) {
    SCOPED_TRACE(row.entry);
    Caller& c = caller(row.entry);
    unsigned highest = kRecord;
    for (const Route& r : row.routes) {
      if (r.parameter == kRecord) continue;
      highest = std::max(highest, r.parameter);
      EXPECT_EQ(c.key(r.parameter).size(), r.width) << "parameter " << r.parameter;
    }
    EXPECT_EQ(c.settings.parameterCount, highest + 3u);
  }
}

TEST_F(KeyBuffers, EveryKeyNumberReachesItsBuffer) {
  for (const MapRow& row : kMaps) {
    Caller& c = caller(row.entry);
    for (const std::string& key : kKeyNumbers) {
      SCOPED_TRACE(std::string(row.entry) + " key \"" + key + "\"");
      platform.clearEvents();
      c.buffers.status.set("#######");
      callWith(c, "00005", key);
      const unsigned parameter = expectedParameter(row, key);
      if (parameter == kNone) {
        // Closed: no catalog, no open, no data call, no status; still logged.
        EXPECT_TRUE(platform.managerCalls().empty());
        EXPECT_EQ(platform.count(Event::program, "SCONA02"), 0u);
        EXPECT_EQ(c.status(), "#######");
        EXPECT_EQ(platform.count(Event::program, "Sconr974"), 1u);
        EXPECT_EQ(platform.count(Event::program, "Smena04"), 1u);
        continue;
      }
      const auto reads = platform.managerCalls(5);
      ASSERT_EQ(reads.size(), 1u);
      EXPECT_EQ(reads[0].key, buffer(c, parameter)) << "expected parameter " << parameter;
      EXPECT_EQ(reads[0].data, c.record());
      EXPECT_EQ(reads[0].keyNumber, keyValue(key));
      EXPECT_EQ(c.status(), "0000000");
      EXPECT_EQ(platform.count(Event::program, "Smena04"), 1u);
    }
  }
}

// Reads, writes and deletes all go through the same choice.
TEST_F(KeyBuffers, TheChoiceHoldsForEveryOperation) {
  Caller& c = caller("OAHOA04");
  for (const char* op : {"00002", "00003", "00004", "00006", "00012", "00102"}) {
    SCOPED_TRACE(op);
    platform.clearEvents();
    callWith(c, op, "0004");
    auto calls = platform.managerCalls(static_cast<uint16_t>(std::stoi(op)));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key, c.key(6).data());
    EXPECT_EQ(calls[0].data, c.record());

    platform.clearEvents();
    c.buffers.status.set("#######");
    callWith(c, op, "0002");
    EXPECT_TRUE(platform.managerCalls().empty());
    EXPECT_EQ(c.status(), "#######");
  }
}

// A closed key number with a read-only caller still ends with the unlock,
// which uses the record; the file is not opened for it.
TEST_F(KeyBuffers, ClosedKeyNumberStillUnlocksReadOnlyCallers) {
  Caller& c = caller("OAHOA86");
  callWith(c, "00005", "0002", "00r");
  const std::vector<std::string> managerTrace = {"manager:27"};
  EXPECT_EQ(platform.eventNames({Event::manager}), managerTrace);
  const auto unlock = platform.managerCalls(27);
  ASSERT_EQ(unlock.size(), 1u);
  EXPECT_EQ(unlock[0].key, c.record());
  EXPECT_EQ(unlock[0].data, c.record());
  EXPECT_EQ(c.status(), "#######");
}

// A close request is answered before any key number is looked at.
TEST_F(KeyBuffers, CloseRequestWithAClosedKeyNumberStillCloses) {
  Caller& c = caller("OAHOA46");
  callWith(c, "00005", "0000");
  platform.clearEvents();
  callWith(c, "00001", "0002");
  ASSERT_EQ(platform.managerCalls(1).size(), 1u);
  platform.clearEvents();
  callWith(c, "00005", "0001");
  EXPECT_EQ(platform.managerCalls(0).size(), 1u) << "the file was closed, so it is opened again";
}

// Locks and lost files repeat the operation on the buffer chosen at the start.
TEST_F(KeyBuffers, RepetitionsStayOnTheChosenBuffer) {
  Caller& c = caller("OAHOA05");
  platform.pushStatuses(2, {84, 3006, 84, 0});
  callWith(c, "00002", "0002");
  const auto inserts = platform.managerCalls(2);
  ASSERT_EQ(inserts.size(), 4u);
  for (const Event& e : inserts) {
    EXPECT_EQ(e.key, c.key(5).data());
    EXPECT_EQ(e.data, c.record());
    EXPECT_EQ(e.keyNumber, 2);
  }
  EXPECT_EQ(platform.managerCalls(0).size(), 2u) << "opened, and opened again after 3006";
  EXPECT_EQ(c.status(), "0000000");
  EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
}

// On a key-buffer path an update conflict is an error like any other.
TEST_F(KeyBuffers, ConflictOnAKeyBufferPathIsReportedNotReread) {
  struct Case {
    const char* entry;
    const char* key;
  };
  for (const Case& k : {Case{"OAHOA50", "0001"}, Case{"OAHOA63", "0002"}, Case{"OAHOA04", "0003"},
                        Case{"OAHOA02", "0004"}, Case{"OAHOA113", "0007"}}) {
    SCOPED_TRACE(std::string(k.entry) + " key " + k.key);
    Caller& c = caller(k.entry);
    callWith(c, "00005", k.key);  // opens the file
    platform.clearEvents();
    platform.pushStatus(3, 80);
    callWith(c, "00003", k.key);
    const std::vector<std::string> trace = {"manager:3"};
    EXPECT_EQ(platform.eventNames({Event::manager}), trace);
    const auto reports = platform.programCalls("SCONR31");
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].args[2].size(), 2u);
    EXPECT_EQ(reports[0].args[2][0], 3);
    EXPECT_EQ(reports[0].args[3][0], 80);
    EXPECT_EQ(c.status(), "0000080");
  }
}

// On the record path the conflict re-reads with the record as key buffer and
// the caller's key number, into a buffer of the engine's own.
TEST_F(KeyBuffers, ConflictOnTheRecordPathRereadsThroughTheRecord) {
  struct Case {
    const char* entry;
    const char* key;
  };
  for (const Case& k : {Case{"OAHOA05", "0000"}, Case{"OAHOA05", "0003"}, Case{"OAHOA86", "0000"},
                        Case{"OAHOA04", "0000"}, Case{"OAHOA02", "0001"}, Case{"OAHOA110", "0008"}}) {
    SCOPED_TRACE(std::string(k.entry) + " key " + k.key);
    Caller& c = caller(k.entry);
    callWith(c, "00005", k.key);
    platform.clearEvents();
    platform.pushStatuses(3, {80, 0});
    callWith(c, "00003", k.key);
    const std::vector<std::string> trace = {"manager:3", "manager:5", "manager:3"};
    ASSERT_EQ(platform.eventNames({Event::manager}), trace);
    const auto calls = platform.managerCalls();
    EXPECT_EQ(calls[1].key, c.record());
    EXPECT_NE(calls[1].data, c.record());
    EXPECT_EQ(calls[1].keyNumber, keyValue(k.key));
    EXPECT_EQ(calls[2].key, c.record());
    EXPECT_EQ(platform.count(Event::program, "SCONR31"), 0u);
    EXPECT_EQ(c.status(), "0000000");
  }
}

// Open, close and unlock use the file name or the record, never a key buffer.
TEST_F(KeyBuffers, OpenCloseAndUnlockNeverUseAKeyBuffer) {
  for (const char* entry : {"OAHOA04", "OAHOA02", "OAHOA05", "OAHOA01"}) {
    SCOPED_TRACE(entry);
    Caller& c = caller(entry);
    const char* key = std::string(entry) == "OAHOA05" || std::string(entry) == "OAHOA01" ? "0001" : "0004";
    platform.clearEvents();
    callWith(c, "00005", key, "00r");
    callWith(c, "00001", key, "00r");
    const std::vector<std::string> trace = {"manager:0", "manager:5", "manager:27", "manager:1", "manager:27"};
    ASSERT_EQ(platform.eventNames({Event::manager}), trace);
    const auto calls = platform.managerCalls();
    const auto buffers = callerBuffers(c);
    for (size_t i : {size_t{0}, size_t{3}}) {
      EXPECT_EQ(std::find(buffers.begin(), buffers.end(), calls[i].key), buffers.end()) << "call " << i;
      EXPECT_EQ(std::string(calls[i].keyBytes.begin(), calls[i].keyBytes.end()),
                padded(fileNameFor(c.settings), 44));
    }
    EXPECT_NE(calls[1].key, c.record()) << "the read itself uses the key buffer";
    EXPECT_EQ(calls[2].key, c.record());
    EXPECT_EQ(calls[4].key, c.record());
  }
}

}  // namespace
}  // namespace oahoa::testing
