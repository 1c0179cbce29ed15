// SCONR01, SCONR31 and Smena04: the registration of missing definitions, the
// error report and the usage-log store, each writing a log under the data root.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "oahoa/ascii_case.h"
#include "oahoa/common_area.h"
#include "oahoa/recman.h"
#include "programs.h"

namespace oahoa::programs {
namespace {

// Arguments: CommonArea; lookup name 8; file name 44; record length i16;
// page size i16; result 2. Logs every miss, warns once per name.
class MissingDefinition final : public Program {
 public:
  int32_t call(void** argv) override {
    const std::string name = printable(static_cast<const char*>(argv[1]), kProgramNameLength);
    const bool logged = appendToDataRootFile(kMissingLog, timeStamp() + " " + name + "\n");
    if (warned_.insert(name).second) {
      std::fprintf(stderr,
                   "oahoa: no file definition for \"%s\" in %s.\n"
                   "  Add a %zu-byte record keyed \"%-8s\": program name (8), file name (44),\n"
                   "  alternate file name (44), other attributes (70), record length (4 digits),\n"
                   "  page size (4 digits).\n",
                   name.c_str(), dataRootFile(kCatalogFile).c_str(), kFileDefinitionLength, name.c_str());
    }
    std::memcpy(argv[5], logged ? "00" : "99", 2);
    return 0;
  }

 private:
  std::set<std::string> warned_;
};

// ` | caller code="..." first="..." ...`: who called, from the CommonArea.
std::string callerPart(const char* common) {
  if (common == nullptr) return "";
  char text[common_area::kCallerTextSize];
  return std::string(text, common_area::formatCaller(common, text, sizeof text));
}

// ` | file NAME`, and for a record-length mismatch both lengths, when this
// process knows which file the reporting program's name led to.
std::string filePart(const std::string& program, uint16_t status) {
  KnownFile file;
  if (!knownFile(ascii::upper(program), &file)) return "";  // reported under its mixed-case name too
  std::string part = " | file " + printable(file.name.data(), file.name.size());
  if (status == recman::kBadDataLength) {
    part += " | record length " + std::to_string(file.recordLength) + " in the catalog";
    recman::FileDescription description;
    uint64_t records = 0;
    if (recman::statFile(file.name, &description, &records) == 0)
      part += ", " + std::to_string(description.recordLength) + " in the file";
  }
  return part;
}

// Arguments: CommonArea; reporting program 8; operation i16; status i16.
// Names the program, the operation, the status, the file when known, who
// called and the process: never an owner name, never record contents.
// Returns the status (at most 255) as the run's code.
class ErrorReport final : public Program {
 public:
  int32_t call(void** argv) override {
    const std::string program = printable(static_cast<const char*>(argv[1]), kProgramNameLength);
    const auto operation = static_cast<uint16_t>(readInt16(argv[2]));
    const auto status = static_cast<uint16_t>(readInt16(argv[3]));
    std::string text = program + ": operation " + std::to_string(operation);
    if (const auto op = operationName(operation); !op.empty()) text += " (" + std::string(op) + ")";
    text += ", status " + std::to_string(status) + " (" + std::string(statusMeaning(status)) + ")";
    text += filePart(program, status);
    std::fprintf(stderr, "oahoa: error report from %s\n", text.c_str());
    const std::string line = timeStamp() + " " + text + callerPart(static_cast<const char*>(argv[0])) + " | pid " +
                             std::to_string(getpid()) + "\n";
    appendToDataRootFile(kErrorLog, line);  // a failure is said once
    return status > 255 ? 255 : status;
  }
};

// Arguments: CommonArea; operation 5; UsageLogRecord 325; LogWorkBlock 60;
// status 7; key number 4; open mode 3. Keeps the record and a newline for the
// log, leaving every parameter as it came. Returns 1 when the store failed.
class UsageStore final : public Program {
 public:
  int32_t call(void** argv) override {
    char line[kUsageRecordLength + 1];
    std::memcpy(line, argv[2], kUsageRecordLength);
    line[kUsageRecordLength] = '\n';
    return log_.append(std::string_view(line, sizeof line)) ? 0 : 1;  // a failure is said once
  }

 private:
  AppendLog log_{kUsageLog, AppendLog::kKept};
};

}  // namespace

std::unique_ptr<Program> makeMissingDefinition() { return std::make_unique<MissingDefinition>(); }
std::unique_ptr<Program> makeErrorReport() { return std::make_unique<ErrorReport>(); }
std::unique_ptr<Program> makeUsageStore() { return std::make_unique<UsageStore>(); }

}  // namespace oahoa::programs
