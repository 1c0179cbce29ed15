// Fuzzes the work-file name rules, the direct-creation block and the record
// manager's name resolution: nothing written out of place, no name leaves the root.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "oahoa/common_area.h"
#include "engine/work_files.h"
#include "oahoa/recman.h"

namespace {

using namespace oahoa;

constexpr size_t kContextSize = OAHOA_COMMON_AREA_SIZE;
constexpr char kRoot[] = "/tmp/oahoa-fuzz-names/root";

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_names: %s: [%s]\n", what, detail.c_str());
  std::abort();
}

// The entry points with a name rule of their own, and one with the catalog's.
std::vector<const EntryPointSettings*> ruleEntries() {
  std::vector<const EntryPointSettings*> out;
  for (const EntryPointSettings& settings : kEntryTable)
    if (settings.nameRule != NameRule::catalogName || settings.directCreationKeyLength != 0 || out.empty()) out.push_back(&settings);
  return out;
}

// A resolved path is the root itself followed by plain components.
void checkResolved(const std::string& name, int status, const std::string& path) {
  if (status != recman::kOk) {
    if (status != recman::kBadFileName) fail("unexpected resolution status", name);
    return;
  }
  const std::string root = kRoot;
  if (path.compare(0, root.size() + 1, root + "/") != 0 || path.size() == root.size() + 1)
    fail("name resolved outside the data root", name + "] -> [" + path);
  for (size_t at = root.size(); at < path.size();) {
    const size_t end = std::min(path.find('/', at + 1), path.size());
    const std::string part = path.substr(at + 1, end - at - 1);
    if (part.empty() || part == "." || part == "..") fail("resolved path keeps a dot or empty part", path);
    at = end;
  }
}

void resolve(const std::string& name) {
  std::string path;
  const int status = recman::resolvePath(name, &path);
  checkResolved(name, status, path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Names resolve only under a root that exists.
  std::error_code ignored;
  std::filesystem::create_directories(kRoot, ignored);
  setenv("OAHOA_DATA", kRoot, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<const EntryPointSettings*> entries = ruleEntries();
  FuzzedDataProvider in(data, size);
  const EntryPointSettings& settings = *entries[in.ConsumeIntegralInRange<size_t>(0, entries.size() - 1)];

  // The CommonArea fields the rules read, from the input; every other byte a marker.
  static std::vector<char> context(kContextSize);
  std::memset(context.data(), '~', kContextSize);
  auto put = [&](size_t offset, size_t width) {
    const std::string bytes = in.ConsumeBytesAsString(width);
    std::memcpy(context.data() + offset, bytes.data(), bytes.size());
  };
  put(common_area::kTempDriveLetter, 1);
  put(common_area::kLogSourceFirst, 8);
  put(common_area::kAssignedFileName, 44);
  const bool blankSlots = in.ConsumeBool();
  for (size_t slot : {common_area::kWorkFileSlotA, common_area::kWorkFileSlotB}) {
    if (blankSlots) std::memset(context.data() + slot, ' ', common_area::kWorkFileSlotWidth);
    else put(slot, common_area::kWorkFileSlotWidth);
  }
  const std::vector<char> before = context;
  char time[8];
  std::memset(time, '0', sizeof time);
  const std::string t = in.ConsumeBytesAsString(8);
  std::memcpy(time, t.data(), t.size());

  // The name goes into a 44-byte field inside a larger marked buffer.
  char out[16 + kFileNameWidth + 16];
  std::memset(out, '#', sizeof out);
  engine::buildWorkFileName(settings, context.data(), time, out + 16);
  for (size_t i = 0; i < 16; ++i)
    if (out[i] != '#' || out[16 + kFileNameWidth + i] != '#') fail("name written outside its 44 bytes", settings.entryName);

  // Only a blank slot of the entry point's own may change (blank by the
  // input's choice or because the input filled it with spaces).
  const size_t own = settings.workFileSlot == WorkFileSlot::first ? common_area::kWorkFileSlotA
                   : settings.workFileSlot == WorkFileSlot::second ? common_area::kWorkFileSlotB : 0;
  bool ownBlank = own != 0;
  for (size_t i = 0; ownBlank && i < common_area::kWorkFileSlotWidth; ++i) ownBlank = before[own + i] == ' ';
  for (size_t i = 0; i < kContextSize; ++i) {
    if (context[i] == before[i]) continue;
    if (!ownBlank || i < own || i >= own + common_area::kWorkFileSlotWidth)
      fail("CommonArea changed outside a blank work-file slot", settings.entryName);
  }
  if (settings.nameRule != NameRule::catalogName) resolve(std::string(out + 16, kFileNameWidth));

  // The creation block: its 32 bytes and nothing else; the record manager reads
  // back what was filled in.
  EngineState state{};
  state.catalogRecordLength = in.ConsumeIntegral<uint16_t>();
  state.catalogPageSize = in.ConsumeIntegral<uint16_t>();
  unsigned char block[8 + kCreationBlockSize + 8];
  std::memset(block, 0xA5, sizeof block);
  engine::fillCreationBlock(settings, state, block + 8);
  for (size_t i = 0; i < 8; ++i)
    if (block[i] != 0xA5 || block[8 + kCreationBlockSize + i] != 0xA5) fail("creation block overran", settings.entryName);
  auto u16 = [&](size_t at) { return uint16_t(block[8 + at] | block[8 + at + 1] << 8); };
  if (u16(0) != state.catalogRecordLength || u16(2) != state.catalogPageSize || u16(4) != 1 || u16(16) != 1 ||
      u16(18) != settings.directCreationKeyLength || u16(20) != recman::kKeyModifiable)
    fail("creation block does not describe one modifiable key at position 1", settings.entryName);

  // Any other name, as the catalog, a caller or a slot may hand it over.
  resolve(in.ConsumeRemainingBytesAsString());
  return 0;
}
