// Opening a file on first use (lookup, work-file name, creation policy, OPEN)
// and closing it on request.
#include <cstring>

#include "layouts/display_number.h"
#include "oahoa/common_area.h"
#include "engine/call.h"
#include "engine/work_files.h"
#include "services/services.h"

namespace oahoa::engine {
namespace {

using record_manager::kClose, record_manager::kCreate, record_manager::kOpen;
using record_manager::kFileNotFound;

char* ownerName(Call& c) { return c.args.context + common_area::kOwnerName; }

bool incentiveNote(const char* context) {
  static constexpr char kNote[] =
      "Incentivos                                          ";
  static_assert(sizeof kNote - 1 == common_area::kServiceNoteWidth);
  return std::memcmp(context + common_area::kServiceNote, kNote, common_area::kServiceNoteWidth) == 0;
}

// The direct creation through the record manager; a failure is reported and
// the open goes on either way.
void createDirectly(Call& c) {
  EngineState& st = c.state;
  engine::fillCreationBlock(c.settings, st, st.creationBlock);
  st.engineKeyNumber = 0;
  st.creationLength = kCreationBlockSize;
  services::ManagerCall call{&st.engineStatus, st.positionBlock, st.creationBlock, &st.creationLength,
                             st.dataFileName,  &st.engineKeyNumber, c.args.context};
  st.returnCode = services::recordManager(c.platform, kCreate, call);
  if (st.engineStatus != 0) reportFailure(c, kCreate, st.engineStatus);
}

// Creates the file: the direct creation, or the preload list and OAHOR01.
// False when the creation service refused, which ends the access.
bool createFile(Call& c) {
  EngineState& st = c.state;
  if (c.settings.creation == Creation::checkOnModeZeroDirect) {
    createDirectly(c);
    return true;
  }
  static_assert(static_cast<int>(Preload::fullList) == OAHOA_PRELOAD_FULL_LIST &&
                static_cast<int>(Preload::modulePair) == OAHOA_PRELOAD_MODULE_PAIR);
  if (c.settings.preload != Preload::none)
    for (const char* library : services::preloadList(c.platform, static_cast<int>(c.settings.preload)))
      services::loadLibrary(c.platform, library);
  st.returnCode = services::createFile(c.platform, c.args.context, st.creatorName, st.reportName,
                                       st.dataFileName, &st.catalogRecordLength, &st.catalogPageSize,
                                       st.serviceResult);
  if (!display::textIs(st.serviceResult, "00", 2)) return false;
  services::release(c.platform, services::kCreation);
  return true;
}

// The existence check, and a creation when the file is not there.
bool ensureExists(Call& c) {
  EngineState& st = c.state;
  st.returnCode = services::fileExists(c.platform, c.settings.existName, st.openKeyBuffer, st.serviceResult);
  if (display::textIs(st.serviceResult, "00", 2)) return true;
  return createFile(c);
}

// What the entry point's policy does before the OPEN. False ends the access.
bool beforeOpen(Call& c) {
  const char* mode = c.args.openMode;
  const bool zero = display::isZeroOpenMode(mode);
  switch (c.settings.creation) {
    case Creation::checkOnModeZero:
      return !zero || ensureExists(c);
    case Creation::onModeMinusOne:
      return !display::textIs(mode, "00q", 3) || createFile(c);
    case Creation::onModeZero:
      return !zero || createFile(c);
    case Creation::always:
      return createFile(c);
    case Creation::whenNotFound:
      return true;
    case Creation::checkUnlessModePlusTwo:
      return display::textIs(mode, "002", 3) || ensureExists(c);
    case Creation::checkAlways:
      return ensureExists(c);
    case Creation::checkOnModeZeroDirect:
      return !zero || incentiveNote(c.args.context) || ensureExists(c);
  }
  return true;
}

// What the policy does when the OPEN answers 12: true to open once more.
bool retryAfterNotFound(Call& c, bool* endAccess) {
  switch (c.settings.creation) {
    case Creation::onModeZero:
    case Creation::whenNotFound:
      *endAccess = !createFile(c);
      return !*endAccess;
    case Creation::checkOnModeZeroDirect:
      *endAccess = !ensureExists(c);
      return !*endAccess;
    default:
      return false;
  }
}

// A file that could not be created is not there: the caller gets "not
// found" rather than the catalog's "0000000", which would read as success.
OpenResult creationFailed(Call& c) {
  display::writeDisplay(c.args.status, display::kStatusWidth, kFileNotFound);
  return OpenResult::endAccess;
}

}  // namespace

OpenResult openFile(Call& c) {
  EngineState& st = c.state;
  const EntryPointSettings& settings = c.settings;
  std::memset(st.reportName, ' ', kNameWidth);
  std::memcpy(st.reportName, settings.lookupName, std::strlen(settings.lookupName));

  if (!lookUpDefinition(c)) return OpenResult::endAccess;

  if (settings.nameRule != NameRule::catalogName) {
    char time[8];
    if (engine::nameRuleUsesTime(settings.nameRule)) services::currentTime(c.platform, time);
    engine::buildWorkFileName(settings, c.args.context, time, st.dataFileName);
  }
  std::memcpy(st.openKeyBuffer, st.dataFileName, kFileNameWidth);
  st.dataLength = st.catalogRecordLength;

  if (!beforeOpen(c)) return creationFailed(c);

  // The OPEN, repeated once after a creation that a "not found" triggered.
  for (bool repeated = false;; repeated = true) {
    st.engineKeyNumber = settings.forceNormalOpen
                             ? int16_t{0}
                             : static_cast<int16_t>(display::signedDisplayValue(c.args.openMode, 3));
    char* data = settings.openDataBufferIsRecord ? c.args.record : ownerName(c);
    managerCall(c, kOpen, data, settings.openDataBufferIsRecord ? settings.recordLength : 0, st.openKeyBuffer,
                &st.engineKeyNumber);
    if (settings.reportOpenStatus)
      publishStatus(c);
    else
      st.engineKeyNumber = 0;

    if (st.engineStatus == kFileNotFound) {
      bool endAccess = false;
      if (!repeated && retryAfterNotFound(c, &endAccess)) continue;
      return endAccess ? creationFailed(c) : OpenResult::notFound;
    }
    if (st.engineStatus != 0) {
      // The caller learns that its operation was not made: the open's status.
      reportFailure(c, kOpen, st.engineStatus);
      publishStatus(c);
      return OpenResult::endAccess;
    }
    st.openFlag = '1';
    return OpenResult::open;
  }
}

void closeFile(Call& c) {
  EngineState& st = c.state;
  const EntryPointSettings& settings = c.settings;
  if (settings.clearStatusAtClose) st.engineStatus = 0;
  if (st.openFlag == '1') {
    char* data = settings.closeDataBufferIsRecord ? c.args.record : ownerName(c);
    managerCall(c, kClose, data, settings.closeDataBufferIsRecord ? settings.recordLength : 0, st.openKeyBuffer,
                &st.engineKeyNumber);
    if (st.engineStatus != 0) reportFailure(c, kClose, st.engineStatus);
  }
  st.openFlag = '0';
  engine::removeAfterClose(settings, c.platform, st, c.args);
}

}  // namespace oahoa::engine
