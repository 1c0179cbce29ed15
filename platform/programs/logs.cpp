// SCONR01, SCONR31 and Smena04: the registration of missing definitions, the
// error report and the usage-log store, each writing a log under the data root.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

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

// Arguments: CommonArea; reporting program 8; operation i16; status i16.
// Names the program, the operation and the status only: never an owner name,
// never record contents. Returns the status (at most 255) as the run's code.
class ErrorReport final : public Program {
 public:
  int32_t call(void** argv) override {
    const std::string program = printable(static_cast<const char*>(argv[1]), kProgramNameLength);
    const auto operation = static_cast<uint16_t>(readInt16(argv[2]));
    const auto status = static_cast<uint16_t>(readInt16(argv[3]));
    std::string text = program + ": operation " + std::to_string(operation);
    if (const auto op = operationName(operation); !op.empty()) text += " (" + std::string(op) + ")";
    text += ", status " + std::to_string(status) + " (" + std::string(statusMeaning(status)) + ")";
    std::fprintf(stderr, "oahoa: error report from %s\n", text.c_str());
    appendToDataRootFile(kErrorLog, timeStamp() + " " + text + "\n");  // a failure is said once
    return status > 255 ? 255 : status;
  }
};

// Arguments: CommonArea; operation 5; UsageLogRecord 325; LogWorkBlock 60;
// status 7; key number 4; open mode 3. Stores the record and a newline with one
// write, leaving every parameter as it came. Returns 1 when the store failed.
class UsageStore final : public Program {
 public:
  int32_t call(void** argv) override {
    char line[kUsageRecordLength + 1];
    std::memcpy(line, argv[2], kUsageRecordLength);
    line[kUsageRecordLength] = '\n';
    return log_.append(std::string_view(line, sizeof line)) ? 0 : 1;  // a failure is said once
  }

 private:
  AppendLog log_{kUsageLog};
};

}  // namespace

std::unique_ptr<Program> makeMissingDefinition() { return std::make_unique<MissingDefinition>(); }
std::unique_ptr<Program> makeErrorReport() { return std::make_unique<ErrorReport>(); }
std::unique_ptr<Program> makeUsageStore() { return std::make_unique<UsageStore>(); }

}  // namespace oahoa::programs
