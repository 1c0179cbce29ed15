// SCONA02, the file catalog: reads the FileDefinition of a program name from
// CATALOG.DAT under the data root through the record manager. Also the one
// definition read of the creation service, and the memory of which file each
// lookup name led to, for the error report.
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "oahoa/catalog_record.h"
#include "oahoa/recman.h"
#include "programs.h"

namespace oahoa::programs {
namespace {

using recman::kClose, recman::kGetEqual, recman::kOpen;
using recman::kFileNotFound, recman::kLostFile, recman::kNotOpen;

namespace record = catalog_record;
// The widths the other programs use for the record are the catalog codec's.
static_assert(kFileDefinitionLength == record::kSize && kCatalogKeyLength == record::kKeyLength &&
              std::string_view(kCatalogFile) == record::kCatalogFile);

// Without a data root or a catalog no call can find its file: the operator is
// told what is missing and how a data root is made, and the status (12) makes
// the caller stop the run.
uint16_t noCatalog(const std::string& problem) {
  std::fprintf(stderr,
               "oahoa: the file catalog cannot be read: %s.\n"
               "  Make a data root with `oahoa init DIR` and run with OAHOA_DATA=DIR.\n",
               problem.c_str());
  return kFileNotFound;
}

// Arguments: CommonArea; operation 5; FileDefinition 174; status 7; key number 4;
// open mode 3. Only the definition and the status are written. The catalog is
// only ever read: it is opened read-only, so a data root the job may not write
// still answers.
class Catalog final : public Program {
 public:
  ~Catalog() override {
    common_ = nullptr;  // the caller's CommonArea is not ours to keep
    if (open_) manager(kClose, nullptr, nullptr, nullptr, nullptr);
  }

  int32_t call(void** argv) override {
    auto* definition = static_cast<char*>(argv[2]);
    auto* status = static_cast<char*>(argv[3]);
    common_ = static_cast<char*>(argv[0]);
    const unsigned answer = lookUp(definition);
    putDigits(status, 7, answer);
    return 0;
  }

 private:
  unsigned lookUp(char* definition) {
    // A host that moves the data root gets the catalog of the new root.
    if (open_ && root_ != recman::dataRoot()) {
      manager(kClose, nullptr, nullptr, nullptr, nullptr);
      open_ = false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!open_) {
        if (const std::string problem = dataRootProblem(); !problem.empty()) return noCatalog(problem);
        const uint16_t status = openCatalog();
        if (status == kFileNotFound) {
          std::string path;
          if (recman::resolvePath(record::kCatalogFile, &path) != 0) path = dataRootFile(record::kCatalogFile);
          return noCatalog("the data root " + recman::dataRoot() + " has no catalog (" + path + ")");
        }
        if (status != 0) return status;
      }
      std::array<char, record::kKeyLength> key;
      std::memcpy(key.data(), definition + record::kProgramName.offset, key.size());
      record_.fill(' ');
      uint16_t length = static_cast<uint16_t>(record_.size());
      int16_t keyNumber = 0;
      const uint16_t status = manager(kGetEqual, record_.data(), &length, key.data(), &keyNumber);
      if (status == kNotOpen || status == kLostFile) {  // the file went away: open it again once
        open_ = false;
        continue;
      }
      if (status == 0) {
        std::memcpy(definition, record_.data(), record::kSize);
        const record::FileDefinition d = record::decode(std::string_view(record_.data(), record::kSize));
        if (namedByCatalog(d.programName)) rememberFile(d.programName, d.fileName, d.recordLength);
      }
      return status;
    }
    return kLostFile;
  }

  uint16_t openCatalog() {
    std::array<char, kFileNameLength> name;
    name.fill(' ');
    std::memcpy(name.data(), record::kCatalogFile, std::strlen(record::kCatalogFile));
    std::array<char, 9> owner;
    owner.fill(' ');
    uint16_t length = 0;
    int16_t mode = recman::kModeReadOnly;
    const uint16_t status = manager(kOpen, owner.data(), &length, name.data(), &mode);
    rememberFile("SCONA02", record::kCatalogFile, record::kSize);  // the name its failures are reported under
    open_ = status == 0;
    root_ = recman::dataRoot();
    return status;
  }

  uint16_t manager(uint16_t operation, void* data, uint16_t* length, void* key, int16_t* keyNumber) {
    uint16_t status = 0;
    std::array<char, 4096> scratch{};
    uint16_t scratchLength = 0;
    int16_t scratchKeyNumber = 0;
    char text[15];
    char word[2];
    std::memset(text, ' ', sizeof text);
    std::memset(word, 0, sizeof word);
    // The two CommonArea fields of every record-manager call, when a caller gave one.
    void* textArg = common_ ? common_ + kManagerTextOffset : text;
    void* wordArg = common_ ? common_ + kManagerWordOffset : word;
    _BTRV(&operation, &status, position_.data(), data ? data : scratch.data(),
          length ? length : &scratchLength, key ? key : scratch.data(),
          keyNumber ? keyNumber : &scratchKeyNumber, textArg, wordArg);
    return status;
  }

  bool open_ = false;
  std::string root_;
  char* common_ = nullptr;
  std::array<char, 128> position_{};
  std::array<char, 4096> record_{};
};

std::mutex knownMutex;
std::map<std::string, KnownFile, std::less<>>& knownFiles() {
  static auto* files = new std::map<std::string, KnownFile, std::less<>>;  // never freed: used up to exit
  return *files;
}

}  // namespace

void rememberFile(std::string_view lookupName, std::string_view fileName, unsigned recordLength) {
  const std::lock_guard lock(knownMutex);
  knownFiles()[std::string(lookupName)] = KnownFile{std::string(fileName), recordLength};
}

bool knownFile(std::string_view lookupName, KnownFile* out) {
  const std::lock_guard lock(knownMutex);
  const auto it = knownFiles().find(lookupName);
  if (it == knownFiles().end()) return false;
  *out = it->second;
  return true;
}

uint16_t readDefinition(std::string_view lookupName, record::FileDefinition* out) {
  if (!dataRootProblem().empty()) return kFileNotFound;
  std::array<char, kFileNameLength> name;
  name.fill(' ');
  std::memcpy(name.data(), record::kCatalogFile, std::strlen(record::kCatalogFile));
  std::array<char, 9> owner;
  owner.fill(' ');
  std::array<char, 128> position{};
  char text[15];
  char word[2] = {};
  std::memset(text, ' ', sizeof text);
  uint16_t operation = kOpen, status = 0, length = 0;
  int16_t keyNumber = recman::kModeReadOnly;
  _BTRV(&operation, &status, position.data(), owner.data(), &length, name.data(), &keyNumber, text, word);
  if (status != 0) return status;
  std::array<char, record::kKeyLength> key;
  key.fill(' ');
  std::memcpy(key.data(), lookupName.data(), std::min(lookupName.size(), key.size()));
  std::array<char, 4096> data;
  data.fill(' ');
  operation = kGetEqual;
  length = static_cast<uint16_t>(data.size());
  keyNumber = 0;
  _BTRV(&operation, &status, position.data(), data.data(), &length, key.data(), &keyNumber, text, word);
  const uint16_t found = status;
  if (found == 0) *out = record::decode(std::string_view(data.data(), record::kSize));
  operation = kClose;
  _BTRV(&operation, &status, position.data(), owner.data(), &length, name.data(), &keyNumber, text, word);
  return found;
}

std::unique_ptr<Program> makeCatalog() { return std::make_unique<Catalog>(); }

}  // namespace oahoa::programs
