// The write stamp of OAHOA05: inserts and updates carry the date and time of
// the call in the last ten bytes of the record, as two unsigned packed
// decimal numbers of eight digits (five bytes each: a zero digit, the eight
// digits, sign nibble F), time at 140-144 and date at 145-149.
#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "entry_fixture.h"

namespace oahoa::testing {
namespace {

constexpr size_t kTimeAt = 140, kDateAt = 145, kRecordWidth = 150;

std::string packed(std::string_view digits) {
  std::string out(5, '\0');
  unsigned char nibbles[10] = {0};
  for (size_t i = 0; i < 8; ++i) nibbles[i + 1] = static_cast<unsigned char>(digits[i] - '0');
  nibbles[9] = 0x0F;
  for (size_t i = 0; i < 5; ++i) out[i] = static_cast<char>(nibbles[2 * i] << 4 | nibbles[2 * i + 1]);
  return out;
}

std::string original() {
  std::string s(kRecordWidth, ' ');
  for (size_t i = 0; i < kRecordWidth; ++i) s[i] = static_cast<char>('A' + i % 23);
  return s;
}

class TimeStamp : public EntryPointTest {
 protected:
  void SetUp() override {
    EntryPointTest::SetUp();
    platform.setTimeAdvancing("18301234", 1);
    for (uint16_t op : {2, 3, 4, 5}) platform.setDataCaptureLimit(op, kRecordWidth);
  }
  Caller& c() { return caller("OAHOA05"); }
  std::string record() { return c().buffers.record.str(); }
  // The digits the platform delivered, in order, for one kind of reading.
  std::vector<std::string> readings(Event::Kind kind) {
    std::vector<std::string> out;
    for (const Event& e : platform.events())
      if (e.kind == kind) out.push_back(e.name);
    return out;
  }
};

TEST_F(TimeStamp, PackedLayoutOfAKnownDateAndTime) {
  c().setRecord(original());
  call("OAHOA05", "00002");
  // The call's start reads 18301234, the stamp 18301235.
  const std::string r = record();
  EXPECT_EQ(r.substr(kTimeAt, 5), std::string("\x01\x83\x01\x23\x5F", 5));
  EXPECT_EQ(r.substr(kDateAt, 5), std::string("\x02\x02\x61\x22\x2F", 5));
  EXPECT_EQ(r.substr(0, kTimeAt), original().substr(0, kTimeAt));
}

class StampedWrites : public TimeStamp,
                      public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {};

TEST_P(StampedWrites, StampIsReadDateFirstAndReachesTheRecordManager) {
  const auto [op, key] = GetParam();
  c().setRecord(original());
  callWith(c(), op, key);

  const auto dates = readings(Event::date), times = readings(Event::time);
  ASSERT_EQ(dates.size(), 3u) << "start of call, stamp, end of call";
  ASSERT_EQ(times.size(), 3u);
  const std::vector<std::string> order = {"date", "time", "date", "time", "date", "time"};
  EXPECT_EQ(platform.eventNames({Event::date, Event::time}), order);
  const std::string stamp = packed(times[1]) + packed(dates[1]);
  EXPECT_EQ(record().substr(kTimeAt), stamp);
  EXPECT_EQ(record().substr(0, kTimeAt), original().substr(0, kTimeAt));

  const auto writes = platform.managerCalls(static_cast<uint16_t>(std::stoi(op)));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(std::string(writes[0].dataBytes.begin() + kTimeAt, writes[0].dataBytes.end()), stamp);

  // The stamp is taken before the file is looked up and opened.
  const auto trace = platform.eventNames();
  const auto secondTime = std::find(std::find(trace.begin(), trace.end(), "time") + 1, trace.end(), "time");
  EXPECT_LT(secondTime, std::find(trace.begin(), trace.end(), "program:SCONA02"));
  EXPECT_LT(secondTime, std::find(trace.begin(), trace.end(), "manager:0"));
}

INSTANTIATE_TEST_SUITE_P(InsertAndUpdateOnEveryKey, StampedWrites,
                         ::testing::Combine(::testing::Values("00002", "00003"),
                                            ::testing::Values("0000", "0001", "0002", "0003")));

TEST_F(TimeStamp, OtherOperationsLeaveBothFieldsAlone) {
  for (const char* op : {"00005", "00004", "00006", "00102", "00103", "00001"}) {
    SCOPED_TRACE(op);
    c().setRecord(original());
    platform.clearEvents();
    callWith(c(), op);
    EXPECT_EQ(record(), original());
    EXPECT_EQ(readings(Event::date).size(), 2u) << "only the usage log reads the date";
  }
}

// Repeated attempts keep the stamp of the call's start.
TEST_F(TimeStamp, StampIsTakenOncePerCall) {
  struct Case {
    const char* name;
    const char* op;
    uint16_t code;
    std::vector<uint16_t> statuses;
    size_t writes;
  };
  for (const Case& k : {Case{"locks", "00002", 2, {84, 84, 0}, 3}, Case{"conflict", "00003", 3, {80, 0}, 2},
                        Case{"lost file", "00003", 3, {3006, 0}, 2}}) {
    SCOPED_TRACE(k.name);
    c().setRecord(original());
    platform.clearEvents();
    for (uint16_t s : k.statuses) platform.pushStatus(k.code, s);
    callWith(c(), k.op);
    const auto dates = readings(Event::date), times = readings(Event::time);
    ASSERT_EQ(dates.size(), 3u);
    ASSERT_EQ(times.size(), 3u);
    const std::string stamp = packed(times[1]) + packed(dates[1]);
    const auto writes = platform.managerCalls(k.code);
    ASSERT_EQ(writes.size(), k.writes);
    for (const Event& w : writes)
      EXPECT_EQ(std::string(w.dataBytes.begin() + kTimeAt, w.dataBytes.end()), stamp);
    EXPECT_EQ(record().substr(kTimeAt), stamp);
  }
}

TEST_F(TimeStamp, FailedInsertStillReturnsTheStamp) {
  c().setRecord(original());
  platform.pushStatus(2, 5);
  callWith(c(), "00002");
  EXPECT_EQ(c().status(), "0000005");
  const auto times = readings(Event::time);
  ASSERT_EQ(times.size(), 3u);
  EXPECT_EQ(record().substr(kTimeAt), packed(times[1]) + packed(readings(Event::date)[1]));
}

// A call made on the stroke of midnight: the date read first keeps the old
// day, the time read right after is the new day's.
TEST_F(TimeStamp, MidnightStampPairsTheOldDateWithTheNewTime) {
  platform.setTimeAdvancing("23595999", 1);
  c().setRecord(original());
  callWith(c(), "00002");
  EXPECT_EQ(record().substr(kTimeAt, 5), packed("00000000"));
  EXPECT_EQ(record().substr(kDateAt, 5), packed("20261222"));
}

}  // namespace
}  // namespace oahoa::testing
