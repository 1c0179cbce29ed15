// The file-definition lookup: reads the entry point's catalog entry through
// SCONA02 with the caller's parameters borrowed and put back afterwards.
#include <cstring>

#include "layouts/display_number.h"
#include "oahoa/common_area.h"
#include "engine/call.h"
#include "engine/display_codes.h"
#include "engine/lock_wait.h"
#include "services/services.h"

namespace oahoa::engine {
namespace {

namespace definition = records::definition;

using record_manager::kLocked;
// The catalog is read by key: its entry for the caller's program.
constexpr auto kCatalogRead = record_manager::kGetEqual;
// How a wait's notice names the catalog: a file-name field.
constexpr char kCatalogNoticeName[kFileNameWidth + 1] = "the file catalog                            ";
static_assert(sizeof kCatalogNoticeName == kFileNameWidth + 1);

void storeCaseLength(char* context, uint16_t length) {
  context[common_area::kCaseLength] = static_cast<char>(length & 0xFF);
  context[common_area::kCaseLength + 1] = static_cast<char>(length >> 8);
}

void upperCaseInContext(Call& c, char* field, uint16_t length) {
  storeCaseLength(c.args.context, length);
  const uint8_t result = services::upperCase(c.platform, field, length);
  c.args.context[common_area::kCaseResult] = static_cast<char>(result);
}

bool allSpaces(const char* field, size_t width) {
  for (size_t i = 0; i < width; ++i)
    if (field[i] != ' ') return false;
  return true;
}

void registerMissingDefinition(Call& c) {
  char* note = c.args.context + common_area::kServiceNote;
  std::memcpy(note, c.args.context + common_area::kMissingDefinitionText, 35);
  std::memset(note + 35, ' ', 17);
  EngineState& st = c.state;
  st.returnCode = services::registerMissing(c.platform, c.args.context, st.reportName, st.dataFileName,
                                            &st.catalogRecordLength, &st.catalogPageSize, st.serviceResult);
  std::memset(note, ' ', common_area::kServiceNoteWidth);
}

}  // namespace

bool lookUpDefinition(Call& c) {
  EngineState& st = c.state;
  const CallArgs& a = c.args;
  char* ctx = a.context;
  char* saved = ctx + common_area::kSavedParameters;

  std::memcpy(saved, a.operation, 5);
  std::memcpy(saved + 5, a.keyNumber, 4);
  std::memcpy(saved + 9, a.openMode, 3);
  st.servicesLibrary = services::loadLibrary(c.platform, services::kServicesLibrary);
  upperCaseInContext(c, st.reportName, kNameWidth);
  std::memset(st.dataFileName, ' ', kFileNameWidth);
  st.catalogRecordLength = 0;
  st.catalogPageSize = 0;

  bool delivered = false;
  LockWait catalogWait;
  for (;;) {
    std::memcpy(st.catalogRecord + definition::kProgramName, st.reportName, kNameWidth);
    ctx[common_area::kRequestOperation] = '0';
    std::memcpy(ctx + common_area::kRequestOperation + 1, a.operation, 5);
    std::memcpy(a.operation, kOperationDigits<kCatalogRead>.data(), 5);
    std::memcpy(a.keyNumber, "0000", 4);
    std::memcpy(a.openMode, "00r", 3);
    st.returnCode = services::readCatalog(c.platform, ctx, a.operation, st.catalogRecord, a.status,
                                          a.keyNumber, a.openMode);
    std::memcpy(a.operation, ctx + common_area::kRequestOperation + 1, 5);

    // The status is compared as text: only these exact digits count, so a field
    // that holds anything else is a catalog that cannot be read and stops the run.
    if (statusTextIs<record_manager::kKeyNotFound>(a.status)) {
      registerMissingDefinition(c);
      break;
    }
    if (statusTextIs<kLocked>(a.status)) {
      if (catalogWait.beforeRepeat(c, kCatalogNoticeName, kCatalogRead)) continue;
      // Waited as long as the bound allows: the caller gets the 84.
      reportFailure(c, kCatalogRead, kLocked);
      break;
    }
    if (!statusTextIs<record_manager::kOk>(a.status)) {
      // A catalog that cannot be read stops the whole run.
      ctx[common_area::kFatalReportFlag] = 'S';
      std::memcpy(st.reportName, services::kCatalog, kNameWidth - 1);
      st.reportName[kNameWidth - 1] = ' ';
      const auto status = static_cast<int16_t>(display::displayValue(a.status, display::kStatusWidth));
      st.returnCode = services::reportError(c.platform, ctx, st.reportName, 5, status);
      ctx[common_area::kFatalReportFlag] = 'N';
      services::stopRun(c.platform, st.returnCode);
      c.stopped = true;
      return false;
    }

    char* fileName = st.catalogRecord + definition::kFileName;
    upperCaseInContext(c, fileName, 42);
    st.returnCode = services::adjustFileName(c.platform, ctx, st.reportName, fileName,
                                             st.catalogRecord + definition::kAlternateFileName);
    std::memcpy(st.catalogRecord + definition::kAlternateFileName, fileName, kFileNameWidth);
    if (ctx[common_area::kRunMode] == '1' && allSpaces(fileName, kFileNameWidth)) break;

    std::memcpy(st.dataFileName, fileName, kFileNameWidth);
    st.catalogRecordLength =
        static_cast<uint16_t>(display::displayValue(st.catalogRecord + definition::kRecordLength, 4));
    st.catalogPageSize = static_cast<uint16_t>(display::displayValue(st.catalogRecord + definition::kPageSize, 4));
    st.engineStatus = 0;
    delivered = true;
    break;
  }

  std::memcpy(a.operation, saved, 5);
  std::memcpy(a.keyNumber, saved + 5, 4);
  std::memcpy(a.openMode, saved + 9, 3);
  return delivered;
}

}  // namespace oahoa::engine
