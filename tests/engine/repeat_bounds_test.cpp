// How far the engine's repetitions go: the wait for a locked record (growing
// sleeps, one notice after 10 s, the OAHOA_LOCK_WAIT bound), the single reopen
// after a lost file, and update conflicts (a notice for every change written
// over, or the 80 for the caller under OAHOA_CONFLICT=report). The waits run
// on a clock of the test's own: no real time passes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/lock_wait.h"
#include "entry_fixture.h"

namespace oahoa::testing {
namespace {

constexpr const char* kFile = "C:\\DATA\\OAHOA47.DAT";

class RepeatBounds : public EntryPointTest {
 protected:
  void SetUp() override {
    EntryPointTest::SetUp();
    ::unsetenv("OAHOA_LOCK_WAIT");
    ::unsetenv("OAHOA_CONFLICT");
    const engine::WaitClock clock{&RepeatBounds::nowMs, &RepeatBounds::sleepMs, this};
    engine::setWaitClock(&clock);
  }
  void TearDown() override {
    engine::setWaitClock(nullptr);
    ::unsetenv("OAHOA_LOCK_WAIT");
    ::unsetenv("OAHOA_CONFLICT");
    EntryPointTest::TearDown();
  }
  static int64_t nowMs(void* self) { return static_cast<RepeatBounds*>(self)->now; }
  static void sleepMs(void* self, uint32_t ms) {
    auto* t = static_cast<RepeatBounds*>(self);
    t->sleeps.push_back(ms);
    t->now += ms;
  }
  int64_t slept() const {
    int64_t total = 0;
    for (uint32_t s : sleeps) total += s;
    return total;
  }
  std::vector<Event> reports() const { return platform.programCalls("SCONR31"); }

  int64_t now = 5'000'000;  // any start
  std::vector<uint32_t> sleeps;
};

// ---------------------------------------------------------------- locked record

// A CommonArea of spaces names no caller.
constexpr const char* kNoCaller = " | caller code=\"\" first=\"\" second=\"\" key=\"\" text=\"\"";

TEST_F(RepeatBounds, LockWaitSleepsGrowingToACeilingAndNotesOnceAfterTenSeconds) {
  const size_t locks = 400;  // about 25 s of waiting
  for (size_t i = 0; i < locks; ++i) platform.pushStatus(kUpdate, 84);
  call("OAHOA47", "00003");

  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
  EXPECT_EQ(platform.managerCalls(kUpdate).size(), locks + 1);
  ASSERT_EQ(sleeps.size(), locks) << "one sleep before every repeat";
  EXPECT_EQ(sleeps.front(), 1u);
  for (size_t i = 1; i < sleeps.size(); ++i) {
    EXPECT_GE(sleeps[i], sleeps[i - 1]);
    EXPECT_LE(sleeps[i], sleeps[i - 1] * 2);
  }
  EXPECT_GE(sleeps.back(), 50u);
  EXPECT_LE(sleeps.back(), 100u);
  EXPECT_EQ(platform.notes(),
            std::vector<std::string>{std::string("OAHOA47: waiting 10 s for a locked record of ") + kFile +
                                     ", operation 3" + kNoCaller});
  EXPECT_TRUE(reports().empty());
}

TEST_F(RepeatBounds, AShortWaitWritesNoNoticeAndEachCallWaitsAfresh) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    sleeps.clear();
    for (int i = 0; i < 100; ++i) platform.pushStatus(kGetEqual, 84);  // about 6 s
    call("OAHOA47", "00005");
    EXPECT_EQ(caller("OAHOA47").status(), "0000000");
    ASSERT_EQ(sleeps.size(), 100u);
    EXPECT_EQ(sleeps.front(), 1u) << "a new wait starts with the shortest sleep";
    EXPECT_LT(slept(), engine::kLockNoticeMs);
  }
  EXPECT_TRUE(platform.notes().empty());
}

struct Bound {
  const char* setting;
  int64_t waitedMs;
};
void PrintTo(const Bound& b, std::ostream* os) { *os << "OAHOA_LOCK_WAIT=" << b.setting; }

class LockWaitBound : public RepeatBounds, public ::testing::WithParamInterface<Bound> {};

TEST_P(LockWaitBound, TheCallerGetsTheLockStatusReportedOnceTheBoundHasPassed) {
  ::setenv("OAHOA_LOCK_WAIT", GetParam().setting, 1);
  platform.setDefaultStatus(kUpdate, 84);
  // The setting is read once per wait: a change during the wait does not count.
  platform.setManagerHook([](ManagerCallView& v) {
    if (v.callNumber == 5) ::setenv("OAHOA_LOCK_WAIT", "0", 1);
  });
  call("OAHOA47", "00003");

  EXPECT_EQ(caller("OAHOA47").status(), "0000084");
  EXPECT_EQ(slept(), GetParam().waitedMs);
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(i16(r[0].args.at(2)), kUpdate);
  EXPECT_EQ(i16(r[0].args.at(3)), 84);
  EXPECT_EQ(platform.count(Event::program, "Smena04"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Settings, LockWaitBound,
                         ::testing::Values(Bound{"0", 0}, Bound{"2", 2000}, Bound{"0.25", 250},
                                           Bound{"30", 30000}));

TEST_F(RepeatBounds, AnUnusableBoundIsNotedAndTheWaitHasNoBound) {
  ::setenv("OAHOA_LOCK_WAIT", "ten", 1);
  for (int i = 0; i < 50; ++i) platform.pushStatus(kGetEqual, 84);
  call("OAHOA47", "00005");
  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
  EXPECT_EQ(platform.notes(), std::vector<std::string>{"OAHOA47: OAHOA_LOCK_WAIT=ten is not a number of seconds; "
                                                       "waiting without bound"});
}

TEST_F(RepeatBounds, ALockedCatalogIsWaitedForTheSameWay) {
  for (int i = 0; i < 3; ++i) platform.pushCatalogStatus(84);
  call("OAHOA47", "00005");
  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{1, 2, 4}));
  EXPECT_EQ(platform.count(Event::program, "SCONA02"), 4u);

  oahoa_release_all();
  platform.clearEvents();
  ::setenv("OAHOA_LOCK_WAIT", "1", 1);
  for (int i = 0; i < 100; ++i) platform.pushCatalogStatus(84);
  call("OAHOA47", "00005");
  EXPECT_EQ(caller("OAHOA47").status(), "0000084");
  EXPECT_TRUE(platform.managerCalls().empty()) << "no open without a definition";
  EXPECT_FALSE(platform.stopped()) << "a lock is no reason to stop the run";
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(i16(reports()[0].args.at(3)), 84);
}

// ---------------------------------------------------------------- lost file

TEST_F(RepeatBounds, ASecondLostFileInOneCallIsReportedAndLeavesTheFileClosed) {
  platform.pushStatuses(kGetEqual, {3006, 3006});
  call("OAHOA47", "00005");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kGetEqual, kOpen, kGetEqual}));
  EXPECT_EQ(caller("OAHOA47").status(), "0003006");
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(i16(r[0].args.at(2)), kGetEqual);
  EXPECT_EQ(static_cast<uint16_t>(i16(r[0].args.at(3))), 3006);

  platform.clearEvents();
  call("OAHOA47", "00005");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kGetEqual})) << "the next call opens afresh";
  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
}

TEST_F(RepeatBounds, ALostFileIsReopenedOnlyOncePerCallWhateverCameBetween) {
  platform.pushStatuses(kUpdate, {3006, 84, 3006});
  call("OAHOA47", "00003");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kUpdate, kOpen, kUpdate, kUpdate}));
  EXPECT_EQ(caller("OAHOA47").status(), "0003006");
}

// ---------------------------------------------------------------- update conflicts

TEST_F(RepeatBounds, EveryUpdateWrittenOverAnotherChangeLeavesANotice) {
  Caller& c = caller("OAHOA47");
  c.setRecord("SECRETKEY1 balance 1234567");
  platform.pushStatuses(kUpdate, {80, 80, 0});
  call("OAHOA47", "00003");

  EXPECT_EQ(c.status(), "0000000");
  EXPECT_EQ(managerOperations(),
            (std::vector<uint16_t>{kOpen, kUpdate, kGetEqual, kUpdate, kGetEqual, kUpdate}));
  const auto notes = platform.notes();
  ASSERT_EQ(notes.size(), 2u);
  for (const std::string& n : notes) {
    EXPECT_EQ(n.rfind("OAHOA47: update conflict on C:\\DATA\\OAHOA47.DAT, operation 3:", 0), 0u) << n;
    EXPECT_EQ(n.find("SECRET"), std::string::npos) << "never the record's bytes";
    EXPECT_EQ(n.find("1234567"), std::string::npos);
  }
  EXPECT_TRUE(reports().empty());
}

struct ConflictSetting {
  const char* value;  // nullptr: unset
  bool reported;
};
void PrintTo(const ConflictSetting& c, std::ostream* os) { *os << "OAHOA_CONFLICT=" << (c.value ? c.value : "(unset)"); }

class ConflictReport : public RepeatBounds, public ::testing::WithParamInterface<ConflictSetting> {};

TEST_P(ConflictReport, OnlyTheReportSettingHandsTheConflictToTheCaller) {
  if (GetParam().value) ::setenv("OAHOA_CONFLICT", GetParam().value, 1);
  platform.pushStatus(kUpdate, 80);
  call("OAHOA47", "00003");
  if (!GetParam().reported) {
    EXPECT_EQ(caller("OAHOA47").status(), "0000000");
    EXPECT_EQ(platform.notes().size(), 1u);
    return;
  }
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kUpdate})) << "no re-read, no repeat";
  EXPECT_EQ(caller("OAHOA47").status(), "0000080");
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(i16(r[0].args.at(2)), kUpdate);
  EXPECT_EQ(i16(r[0].args.at(3)), 80);
  EXPECT_TRUE(platform.notes().empty()) << "nothing was written over";
}

INSTANTIATE_TEST_SUITE_P(Settings, ConflictReport,
                         ::testing::Values(ConflictSetting{nullptr, false}, ConflictSetting{"", false},
                                           ConflictSetting{"repeat", false}, ConflictSetting{"report", true}));

}  // namespace
}  // namespace oahoa::testing
