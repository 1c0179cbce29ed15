// Calls that the engine must not carry out as they came: an operation beyond
// 16 bits, a NULL parameter from a C caller, a file name read from a key
// buffer shorter than one; and the binding of a platform struct of version 1,
// whose notices then go to stderr.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "entry_fixture.h"
#include "oahoa/oahoa.h"

namespace oahoa::testing {
namespace {

class Refused : public EntryPointTest {};

// ---------------------------------------------------------------- operations beyond 16 bits

struct WideOperation {
  const char* operation;
  const char* openMode;
  bool openFirst;
};
void PrintTo(const WideOperation& w, std::ostream* os) { *os << w.operation << " mode " << w.openMode; }

class OperationTooWide : public Refused, public ::testing::WithParamInterface<WideOperation> {};

TEST_P(OperationTooWide, AnswersStatusOneReportedWithoutAnyRecordManagerCall) {
  const WideOperation& w = GetParam();
  if (w.openFirst) {
    call("OAHOA47", "00005", "0000", w.openMode);
    platform.clearEvents();
  }
  call("OAHOA47", w.operation, "0000", w.openMode);
  Caller& c = caller("OAHOA47");

  EXPECT_EQ(c.status(), "0000001");
  EXPECT_TRUE(platform.managerCalls().empty());
  EXPECT_EQ(platform.count(Event::program, "SCONA02"), 0u) << "no open for it either";
  auto reports = platform.programCalls("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(static_cast<uint16_t>(i16(reports[0].args.at(2))), 65535u);
  EXPECT_EQ(i16(reports[0].args.at(3)), 1);
  EXPECT_EQ(platform.notes(), std::vector<std::string>{std::string("OAHOA47: operation ") + w.operation +
                                                       " is beyond 65535 and was not made (status 1)"});
  auto log = platform.programCalls("Smena04");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(text(log[0].args.at(4)), "0000001");
}

INSTANTIATE_TEST_SUITE_P(Operations, OperationTooWide,
                         ::testing::Values(WideOperation{"65536", "000", false},
                                           WideOperation{"65541", "000", false},  // would wrap to 5
                                           WideOperation{"65538", "000", true},   // would wrap to insert
                                           WideOperation{"99999", "00r", true},
                                           WideOperation{"65536", "00r", false}));

// ---------------------------------------------------------------- file names from short key buffers

struct ShortKey {
  const char* entry;
  const char* operation;
  const char* keyNumber;
  unsigned keyParameter;  // 3: the record
  size_t width;           // of that buffer
};
void PrintTo(const ShortKey& k, std::ostream* os) { *os << k.entry << " op " << k.operation << " key " << k.keyNumber; }

class NameFromKeyBuffer : public Refused, public ::testing::WithParamInterface<ShortKey> {};

// The record manager reads a whole 44-byte file name for an open or a create;
// the scripted one does, from the guarded buffer: reading past it faults.
TEST_P(NameFromKeyBuffer, ABufferShorterThanAFileNameGoesAsABlankPaddedCopy) {
  const ShortKey& k = GetParam();
  Caller& c = caller(k.entry);
  call(k.entry, "00005");  // the entry point's own file open
  platform.clearEvents();
  char* buffer = k.keyParameter == 3 ? c.record() : c.key(k.keyParameter).data();
  const std::string name = std::string("1:\\2.3").substr(0, k.width);  // no letters to fold
  std::memcpy(buffer, name.data(), name.size());
  std::memset(buffer + name.size(), '~', k.width - name.size());
  const std::string theirs(buffer, k.width);

  call(k.entry, k.operation, k.keyNumber);

  auto calls = platform.managerCalls(static_cast<uint16_t>(std::stoi(k.operation)));
  ASSERT_EQ(calls.size(), 1u);
  if (k.width >= 44) {
    EXPECT_EQ(calls[0].key, buffer) << "a buffer long enough goes as it is";
  } else {
    EXPECT_NE(calls[0].key, buffer);
    EXPECT_EQ(text(calls[0].keyBytes), theirs + std::string(44 - k.width, ' '));
  }
  EXPECT_EQ(std::string(buffer, k.width), theirs) << "the caller's buffer is left as it was";
  EXPECT_TRUE(c.buffers.allCanariesIntact());
}

INSTANTIATE_TEST_SUITE_P(Buffers, NameFromKeyBuffer,
                         ::testing::Values(ShortKey{"OAHOA07", "00000", "0000", 3, 36},
                                           ShortKey{"OAHOA07", "00014", "0000", 3, 36},
                                           ShortKey{"OAHOA09", "00000", "0000", 3, 38},
                                           ShortKey{"OAHOA01", "00000", "0001", 4, 10},
                                           ShortKey{"OAHOA01", "00014", "0001", 4, 10},
                                           ShortKey{"OAHOA47", "00000", "0000", 3, 174},
                                           ShortKey{"OAHOA02", "00014", "0004", 6, 44}));

// ---------------------------------------------------------------- NULL parameters

TEST_F(Refused, ANullParameterAnswersMinusOneWithOneMessageAndTouchesNothing) {
  for (const char* entry : {"OAHOA47", "OAHOA02", "OAHOA04"}) {
    Caller& c = caller(entry);
    for (unsigned i = 0; i < c.settings.parameterCount; ++i) {
      SCOPED_TRACE(std::string(entry) + " parameter " + std::to_string(i + 1));
      platform.clearEvents();
      c.buffers.status.set("#######");
      c.buffers.operation.set("00005");
      c.buffers.keyNumber.set("0000");
      c.buffers.openMode.set("000");
      void** argv = c.argv();
      void* kept = argv[i];
      argv[i] = nullptr;
      ::testing::internal::CaptureStderr();
      const int32_t result = callExported(c.settings, argv);
      const std::string err = ::testing::internal::GetCapturedStderr();
      argv[i] = kept;

      EXPECT_EQ(result, -1);
      EXPECT_EQ(err, "") << "the library prints nothing itself";
      ASSERT_EQ(platform.events().size(), 1u) << "no platform call but the message";
      EXPECT_EQ(platform.events()[0].kind, Event::note);
      const std::string message = platform.events()[0].name;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
      EXPECT_NE(message.find(entry), std::string::npos) << message;
      EXPECT_NE(message.find("parameter " + std::to_string(i + 1)), std::string::npos) << message;
      EXPECT_EQ(c.status(), "#######");
      EXPECT_EQ(c.operation(), "00005");
    }
  }
  // Nothing was set up by them: the first real call opens the file.
  platform.clearEvents();
  call("OAHOA47", "00005");
  EXPECT_EQ(managerOperations(), (std::vector<uint16_t>{kOpen, kGetEqual}));
  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
}

TEST_F(Refused, WithoutANoteTheLibrarysMessagesGoToStderrWithItsPrefix) {
  oahoa_platform v1 = platform.table();
  v1.version = 1;  // has no note, whatever the field holds
  ASSERT_EQ(oahoa_bind_platform(&v1), 0);
  Caller& c = caller("OAHOA47");
  void** argv = c.argv();
  void* kept = argv[2];
  argv[2] = nullptr;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(callExported(c.settings, argv), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  argv[2] = kept;
  EXPECT_EQ(err, "liboahoa: OAHOA47 called with parameter 3 (record) NULL; nothing was done\n");
  EXPECT_TRUE(platform.notes().empty());
}

// ---------------------------------------------------------------- version-1 platforms

TEST_F(Refused, AVersionOnePlatformBindsAndItsNoticesGoToStderr) {
  // Only the fields of version 1, ending where the guard page starts.
  const size_t v1Size = offsetof(oahoa_platform, note);
  GuardedBuffer v1(v1Size);
  oahoa_platform full = platform.table();
  full.version = 1;
  std::memcpy(v1.data(), &full, v1Size);
  ASSERT_EQ(oahoa_bind_platform(reinterpret_cast<const oahoa_platform*>(v1.data())), 0);

  platform.pushStatuses(kUpdate, {80, 0});
  ::testing::internal::CaptureStderr();
  call("OAHOA47", "00003");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(caller("OAHOA47").status(), "0000000");
  EXPECT_TRUE(platform.notes().empty());
  EXPECT_NE(err.find("OAHOA47: update conflict on C:\\DATA\\OAHOA47.DAT, operation 3"), std::string::npos) << err;
}

TEST_F(Refused, BindingChecksTheVersionAndEveryFunctionButTheNote) {
  struct Row {
    uint32_t version;
    bool dropNote, dropManager;
    int expected;
  };
  for (const Row& r : {Row{3, false, false, 0}, Row{2, false, false, 0}, Row{2, true, false, 0}, Row{1, false, false, 0},
                       Row{0, false, false, -1}, Row{OAHOA_PLATFORM_VERSION + 1, false, false, -1}, Row{2, false, true, -1},
                       Row{1, false, true, -1}}) {
    SCOPED_TRACE(r.version);
    oahoa_platform t = platform.table();
    t.version = r.version;
    if (r.dropNote) t.note = nullptr;
    if (r.dropManager) t.record_manager = nullptr;
    EXPECT_EQ(oahoa_bind_platform(&t), r.expected);
  }
}

}  // namespace
}  // namespace oahoa::testing
