// Fuzzes the exported entry points: random operations, key numbers, open modes,
// records, catalog answers and record-manager statuses, all in guarded buffers.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/lock_wait.h"
#include "entry_fixture.h"
#include "oahoa/oahoa.h"

namespace {

using oahoa::EntryPointSettings;
using oahoa::kEntryCount;
using oahoa::kEntryTable;
using namespace oahoa::testing;

const char* const kOperations[] = {"00001", "00002", "00003", "00004", "00005", "00006", "00007", "00008",
                                   "00012", "00013", "00024", "00102", "00103", "00105", "00106", "00205",
                                   "00027", "99999", "0000 ", "ABCDE"};
const char* const kKeyNumbers[] = {"0000", "0001", "0002", "0003", "0004", "0007", "9999", " 001", "000A", "0-01"};
const char* const kOpenModes[] = {"000", "00r", "00q", "00p", "002", "00s", "-01", "   ", "99y"};
const uint16_t kStatuses[] = {0, 0, 0, 2, 3, 4, 5, 8, 9, 12, 18, 20, 22, 46, 59, 80, 84, 85, 3006, 65535};
const unsigned kCatalogStatuses[] = {0, 0, 0, 4, 84, 2, 9, 12};

// Operation codes after which the record manager fills the data buffer.
bool fillsData(uint16_t op) {
  const uint16_t base = op >= 100 && op < 500 ? op % 100 : op;
  return (base >= 5 && base <= 13) || base == 23 || base == 24 || (base >= 33 && base <= 35) ||
         base == 15 || base == 22;
}

std::string takeText(FuzzedDataProvider& in, const char* const* choices, size_t count, size_t width) {
  std::string text;
  if (in.ConsumeIntegralInRange<int>(0, 7) == 0)
    text = in.ConsumeBytesAsString(width);
  else
    text = choices[in.ConsumeIntegralInRange<size_t>(0, count - 1)];
  text.resize(width, ' ');
  return text;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_entry_points: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const EntryPointSettings& settings = kEntryTable[in.ConsumeIntegralInRange<size_t>(0, kEntryCount - 1)];

  // Lock waits run on a clock of the fuzzer's own: a scripted 84 sleeps no real time.
  static int64_t waitMs = 0;
  static const oahoa::engine::WaitClock waitClock{[](void*) { return waitMs; },
                                                  [](void*, uint32_t ms) { waitMs += ms; }, nullptr};
  oahoa::engine::setWaitClock(&waitClock);

  ScriptedPlatform platform;
  oahoa_platform table = platform.table();
  check(oahoa_bind_platform(&table) == 0, "the scripted platform was refused");
  oahoa_release_all();

  // The catalog's answer: any name (blank, odd bytes, hostile paths), any lengths.
  std::string lookup = ScriptedPlatform::upperName(settings.lookupName);
  lookup.resize(8, ' ');
  std::string fileName;
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0: fileName = "C:\\DATA\\" + lookup + ".DAT"; break;
    case 1: fileName = ""; break;
    case 2: fileName = "..\\..\\..\\ETC\\PASSWD"; break;
    default: fileName = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 44)); break;
  }
  const unsigned recordLength = in.ConsumeBool() ? settings.recordLength : in.ConsumeIntegralInRange<unsigned>(0, 9999);
  platform.addCatalogEntry(lookup, fileName, recordLength, in.ConsumeIntegralInRange<unsigned>(0, 9999));
  for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
    platform.pushCatalogStatus(kCatalogStatuses[in.ConsumeIntegralInRange<size_t>(0, std::size(kCatalogStatuses) - 1)]);
  platform.filesMustExist = in.ConsumeBool();
  if (in.ConsumeBool()) platform.addFile(fileName);
  platform.setDate("20261222");
  platform.setTimeAdvancing("23595990", in.ConsumeIntegralInRange<unsigned>(0, 7));

  // Scripted statuses for the engine's own operations and a few of the caller's.
  for (uint16_t op : {0, 1, 2, 3, 4, 5, 6, 12, 14, 27, 102, 105}) {
    platform.setDataCaptureLimit(op, 0);
    if (op != 0 && op != 1 && op != 14) platform.setKeyCaptureWidth(op, 0);
    for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
      platform.pushStatus(op, kStatuses[in.ConsumeIntegralInRange<size_t>(0, std::size(kStatuses) - 1)]);
  }
  // A record manager that fills as much of the data buffer as it is told it may,
  // and sometimes answers with another data length.
  const uint8_t fill = in.ConsumeIntegral<uint8_t>();
  const bool changesLength = in.ConsumeBool();
  const uint16_t otherLength = in.ConsumeIntegral<uint16_t>();
  platform.setManagerHook([&](ManagerCallView& v) {
    if (v.status != 0 || v.data == nullptr || v.dataLength == nullptr || !fillsData(v.operation)) return;
    std::memset(v.data, fill, *v.dataLength);
    if (changesLength) *v.dataLength = otherLength;
  });
  // Service programs that write everything they may: QUITA its whole text, the
  // log writer odd values into the four parameters it gets back.
  const std::string cleaned = in.ConsumeBytesAsString(64);
  platform.setProgram("QUITA", [&](int argc, void** argv) {
    if (argc >= 2 && argv[1] != nullptr) {
      for (size_t i = 0; i < 4096; ++i) static_cast<char*>(argv[1])[i] = cleaned.empty() ? 'q' : cleaned[i % cleaned.size()];
    }
    return 7;
  });
  const bool oddLogWriter = in.ConsumeBool();
  platform.setProgram("Smena04", [&](int argc, void** argv) {
    if (oddLogWriter && argc == 7) {
      std::memcpy(argv[1], "0000q", 5);
      std::memcpy(argv[4], "12345 7", 7);
      std::memcpy(argv[5], "99 9", 4);
      std::memcpy(argv[6], "x0r", 3);
    }
    return 3;
  });

  {
    GuardedBuffer context(GuardedCall::kContextSize);
    if (in.ConsumeBool()) {
      const std::string head = in.ConsumeBytesAsString(128);
      std::memcpy(context.data() + 99736, head.data(), head.size());  // assignedFileName and beyond
      std::memcpy(context.data() + 102768, head.data(), std::min<size_t>(head.size(), 80));  // work-file slot A
    }
    context.data()[2774] = in.ConsumeBool() ? 'N' : 'T';  // text case mode
    Caller caller(settings, context);
    for (int calls = in.ConsumeIntegralInRange<int>(1, 6); calls > 0 && !platform.stopped(); --calls) {
      const std::string record = in.ConsumeBytesAsString(settings.recordLength);
      std::memcpy(caller.record(), record.data(), record.size());
      for (GuardedBuffer& key : caller.buffers.keys) {
        const std::string k = in.ConsumeBytesAsString(key.size());
        std::memcpy(key.data(), k.data(), k.size());
      }
      std::string operation = takeText(in, kOperations, std::size(kOperations), 5);
      // Open and create take a 44-byte file name as key buffer: a caller asking for
      // them as data operations is outside the call contract.
      const unsigned long asked = std::strtoul(operation.c_str(), nullptr, 10);
      if (asked == 0 || asked == 14) operation = "00005";
      const uint16_t op = static_cast<uint16_t>(std::strtoul(operation.c_str(), nullptr, 10));
      platform.setDataCaptureLimit(op, 0);
      platform.setKeyCaptureWidth(op, 0);
      caller.buffers.operation.set(operation);
      caller.buffers.keyNumber.set(takeText(in, kKeyNumbers, std::size(kKeyNumbers), 4));
      caller.buffers.openMode.set(takeText(in, kOpenModes, std::size(kOpenModes), 3));
      caller.buffers.status.set(in.ConsumeBytesAsString(7));
      callExported(settings, caller.argv());
      check(caller.buffers.allCanariesIntact() && context.canaryIntact(),
            "a write landed just before a caller's buffer");
      check(platform.eventsAfterStop() == 0, "the engine went on after stopping the run");
    }
    oahoa_release_all();
  }
  oahoa_bind_platform(nullptr);
  return 0;
}
