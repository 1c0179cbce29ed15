// OAHOR01, EXIST and REMOVE: creation, existence check and removal of data
// files, all through the record manager's own name rules. A file is created
// with the keys its catalog entry gives, else with one key: the requester's
// key field at the start of the record, unique and not modifiable.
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
  NameRule nameRule;
};

constexpr KeyLength kKeyLengths[] = {
#define OAHOA_ENTRY(name, count, ...)                                                      \
  [] {                                                                                     \
    constexpr oahoa::EntryPointSettings entry{.entryName = #name, .parameterCount = count, __VA_ARGS__}; \
    return KeyLength{entry.entryName, entry.lookupName, entry.keyFieldLength, entry.nameRule}; \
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

namespace record = catalog_record;
static_assert(uint16_t{record::kDuplicates} == uint16_t{recman::kKeyDuplicates} &&
              uint16_t{record::kModifiable} == uint16_t{recman::kKeyModifiable} &&
              uint16_t{record::kDescending} == uint16_t{recman::kKeyDescending});

// The keys of the catalog entry of a lookup name, empty when it gives none or
// when there is no such entry or no catalog. Any other failure to read it is
// its status in *status: the file is then not created, rather than created
// with keys that are not the entry's.
std::vector<std::vector<recman::KeySegment>> catalogKeys(const std::string& lookupName, int* status) {
  record::FileDefinition d;
  const uint16_t read = lookupName.empty() ? uint16_t{recman::kKeyNotFound} : readDefinition(ascii::upper(lookupName), &d);
  if (read == recman::kKeyNotFound || read == recman::kFileNotFound) return {};
  if (read != 0) {
    *status = read;
    return {};
  }
  std::vector<std::vector<recman::KeySegment>> keys;
  for (const auto& key : record::splitAttributes(d.otherAttributes).keys) {
    keys.emplace_back();
    for (const record::KeySegment& s : key) keys.back().push_back(recman::KeySegment{s.position, s.length, s.flags});
  }
  return keys;
}

// Arguments: CommonArea; requesting entry point 8; lookup name 8; file name 44;
// record length i16; page size i16; result 2.
class Creation final : public Program {
 public:
  int32_t call(void** argv) override {
    const std::string requester = trimmed(static_cast<const char*>(argv[1]), kProgramNameLength);
    const std::string lookupName = trimmed(static_cast<const char*>(argv[2]), kProgramNameLength);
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
    } else if (recordLength <= 0) {
      problem = "the record length is not a positive number";
    } else if (recman::fileExists(name)) {
      rememberFile(ascii::upper(lookupName), name, static_cast<unsigned>(recordLength));
      answer(result, "00");  // never replaced: a file that is already there keeps its records
      return 0;
    } else {
      int catalogStatus = 0;
      const auto keys = catalogKeys(lookupName, &catalogStatus);
      if (catalogStatus != 0) {
        status = catalogStatus;
        problem = "its keys could not be read from the catalog";
      } else if (keys.empty() && keyLength > recordLength) {
        problem = "the record length cannot hold the key";
      } else {
        recman::FileDescription layout{};
        layout.recordLength = static_cast<uint16_t>(recordLength);
        layout.pageSize = static_cast<uint16_t>(pageSize);
        // Without keys in the catalog: the key field, unique, and an update may
        // not change it (a changed key would silently move the record).
        layout.keys = keys.empty() ? decltype(layout.keys){{recman::KeySegment{1, keyLength, 0}}} : keys;
        status = recman::createFile(name, layout, false);
        // 59: another job created it between the check and here; it is there.
        if (status == 0 || status == recman::kFileExists) {
          rememberFile(ascii::upper(lookupName), name, static_cast<unsigned>(recordLength));
          answer(result, "00");
          return 0;
        }
        problem = status == recman::kBadDataLength && !keys.empty()
                      ? "the record manager refused the catalog's keys for this record length"
                      : "the record manager refused to create it";
      }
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

bool namedByCatalog(std::string_view lookupName) {
  bool any = false;
  for (const KeyLength& k : kKeyLengths) {
    if (!ascii::equalsIgnoreCase(k.lookupName, lookupName)) continue;
    if (k.nameRule != NameRule::catalogName) return false;
    any = true;
  }
  return any;
}

std::unique_ptr<Program> makeCreation() { return std::make_unique<Creation>(); }
std::unique_ptr<Program> makeExistence() { return std::make_unique<Existence>(); }
std::unique_ptr<Program> makeRemoval() { return std::make_unique<Removal>(); }

}  // namespace oahoa::programs
