// OAHOR01, EXIST and REMOVE: creation, existence check and removal of data
// files, all through the record manager's own name rules.
#include <cstdio>
#include <cstring>

#include "oahoa/entry_point_settings.h"
#include "oahoa/ascii_case.h"
#include "oahoa/recman.h"
#include "programs.h"

namespace oahoa::programs {
namespace {

// Key length of each entry point, by the lookup name it names itself with to
// the creation service and by its exported name.
struct KeyLength {
  const char* entryName;
  const char* lookupName;
  uint16_t keyFieldLength;
};

constexpr KeyLength kKeyLengths[] = {
#define OAHOA_ENTRY(name, count, ...)                                                      \
  [] {                                                                                     \
    constexpr oahoa::EntryPointSettings entry{.entryName = #name, .parameterCount = count, __VA_ARGS__}; \
    return KeyLength{entry.entryName, entry.lookupName, entry.keyFieldLength};                \
  }(),
#include "oahoa/entry_points.def"
#undef OAHOA_ENTRY
};

uint16_t keyLengthOf(const std::string& requester) {
  for (const KeyLength& k : kKeyLengths)
    if (ascii::equalsIgnoreCase(k.lookupName, requester)) return k.keyFieldLength;
  for (const KeyLength& k : kKeyLengths)
    if (ascii::equalsIgnoreCase(k.entryName, requester)) return k.keyFieldLength;
  return 0;
}

void answer(char* result, const char* code) { std::memcpy(result, code, 2); }

constexpr uint16_t kModifiableKey = 2;  // one segment, no duplicates, modifiable

// Arguments: CommonArea; requesting entry point 8; lookup name 8; file name 44;
// record length i16; page size i16; result 2.
class Creation final : public Program {
 public:
  int32_t call(void** argv) override {
    const std::string requester = trimmed(static_cast<const char*>(argv[1]), kProgramNameLength);
    const std::string name = trimmed(static_cast<const char*>(argv[3]), kFileNameLength);
    const int16_t recordLength = readInt16(argv[4]);
    const int16_t pageSize = readInt16(argv[5]);
    auto* result = static_cast<char*>(argv[6]);
    const uint16_t keyLength = keyLengthOf(requester);

    const char* problem = nullptr;
    int status = 0;
    if (keyLength == 0) {
      problem = "the requesting program is not an entry point of this library";
    } else if (name.empty()) {
      problem = "the file has no name";
    } else if (recordLength <= 0 || keyLength > recordLength) {
      problem = "the record length cannot hold the key";
    } else if (recman::fileExists(name)) {
      answer(result, "00");  // never replaced: a file that is already there keeps its records
      return 0;
    } else {
      recman::FileDescription layout{};
      layout.recordLength = static_cast<uint16_t>(recordLength);
      layout.pageSize = static_cast<uint16_t>(pageSize);
      layout.keys = {{recman::KeySegment{1, keyLength, kModifiableKey}}};
      status = recman::createFile(name, layout, false);
      // 59: another job created it between the check and here; it is there.
      if (status == 0 || status == recman::kFileExists) {
        answer(result, "00");
        return 0;
      }
      problem = "the record manager refused to create it";
    }
    // The record manager's status as the two-character answer, "99" when it has none.
    char code[2];
    putDigits(code, 2, status > 0 && status < 100 ? static_cast<unsigned>(status) : 99u);
    answer(result, code);
    std::string detail = problem;
    if (status != 0) detail += ", status " + std::to_string(status);
    std::fprintf(stderr, "oahoa: cannot create file \"%s\" for %s (record length %d, page size %d): %s\n",
                 printable(name.data(), name.size()).c_str(),
                 printable(requester.data(), requester.size()).c_str(), recordLength, pageSize,
                 detail.c_str());
    return 0;
  }
};

// Arguments: file name 44; result 2. "00" when the file is there, else "35".
class Existence final : public Program {
 public:
  int32_t call(void** argv) override {
    const std::string name = trimmed(static_cast<const char*>(argv[0]), kFileNameLength);
    answer(static_cast<char*>(argv[1]), !name.empty() && recman::fileExists(name) ? "00" : "35");
    return 0;
  }
};

// Arguments: file name 44; result 2. "00" when the file was removed, else "35".
class Removal final : public Program {
 public:
  int32_t call(void** argv) override {
    const std::string name = trimmed(static_cast<const char*>(argv[0]), kFileNameLength);
    answer(static_cast<char*>(argv[1]), !name.empty() && recman::removeFile(name) == 0 ? "00" : "35");
    return 0;
  }
};

}  // namespace

std::unique_ptr<Program> makeCreation() { return std::make_unique<Creation>(); }
std::unique_ptr<Program> makeExistence() { return std::make_unique<Existence>(); }
std::unique_ptr<Program> makeRemoval() { return std::make_unique<Removal>(); }

}  // namespace oahoa::programs
