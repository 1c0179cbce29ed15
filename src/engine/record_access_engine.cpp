// The per-call flow: usage log, close request or access step with its
// repetitions on 84, 3006 and update conflicts, final unlock, log hand-over.
#include "engine/record_access_engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "layouts/display_number.h"
#include "engine/call.h"
#include "engine/display_codes.h"
#include "engine/lock_wait.h"
#include "engine/switches.h"
#include "services/services.h"

namespace oahoa::engine {
namespace {

using record_manager::kClose, record_manager::kCreate, record_manager::kGetEqual, record_manager::kOpen,
    record_manager::kUnlock, record_manager::kUpdate;
using record_manager::kBadOperation, record_manager::kConflict, record_manager::kDuplicateKey,
    record_manager::kEndOfFile, record_manager::kKeyNotFound, record_manager::kLocked, record_manager::kLostFile,
    record_manager::kNotOpen, record_manager::kOk;

// Statuses a caller expects in the normal course of its reads and writes: no report.
bool endsQuietly(uint16_t status) {
  return status == kOk || status == kNotOpen || status == kKeyNotFound || status == kDuplicateKey ||
         status == kEndOfFile;
}

// Operation digits beyond this do not fit the record manager's 16-bit code.
constexpr uint32_t kLargestOperation = 0xFFFF;

// OAHOA_CONFLICT=report: an update conflict goes to the caller instead of
// being written over the other change. Read at each conflict, which is rare.
bool conflictsReported() {
  const char* setting = std::getenv("OAHOA_CONFLICT");
  return setting != nullptr && std::strcmp(setting, "report") == 0;
}

// The operation call. Open and create read a whole file name from the key
// buffer: a caller's buffer shorter than that goes as a blank-padded copy,
// so that the record manager never reads past the caller's bytes.
void operationCall(Call& c) {
  EngineState& st = c.state;
  char* key = c.keyBuffer;
  if ((st.engineOperation == kOpen || st.engineOperation == kCreate) && c.keyWidth < kFileNameWidth) {
    std::memset(st.paddedKey, ' ', kFileNameWidth);
    std::memcpy(st.paddedKey, key, c.keyWidth);
    key = st.paddedKey;
  }
  managerCall(c, st.engineOperation, c.args.record, c.settings.recordLength, key, &st.engineKeyNumber);
}

// The access step and its repetitions; returns when the call goes on to its end.
// A lost file is opened again once per call: a second 3006 is the caller's.
void access(Call& c) {
  EngineState& st = c.state;
  const CallArgs& a = c.args;
  LockWait lockWait;
  bool reopened = false;
  for (;;) {
    if (st.openFlag == '0') {
      if (openFile(c) == OpenResult::endAccess || c.stopped) return;
    }
    engine::prepareWrite(c.settings, c.platform, st, a);
    st.engineOperation = static_cast<uint16_t>(display::displayValue(a.operation, display::kOperationWidth));
    st.engineKeyNumber = static_cast<int16_t>(display::displayValue(a.keyNumber, display::kKeyNumberWidth));
    operationCall(c);
    publishStatus(c);

    const uint16_t status = st.engineStatus;
    if (status == kLostFile) {
      st.openFlag = '0';
      if (!reopened) {
        reopened = true;
        continue;
      }
    } else if (status == kLocked) {
      if (lockWait.beforeRepeat(c, st.dataFileName, st.engineOperation)) {
        st.engineStatus = 0;
        continue;
      }
    } else if (status == kConflict && st.engineOperation == kUpdate && c.recordPath && !conflictsReported()) {
      managerCall(c, kGetEqual, st.rereadBuffer, kWorkBufferSize, a.record, &st.engineKeyNumber);
      noteOverwrittenUpdate(c, st.engineOperation);
      st.engineStatus = 0;
      continue;
    }
    if (!endsQuietly(status)) reportFailure(c, st.engineOperation, status);
    return;
  }
}

// Whether the operation's digits exceed 16 bits; only a first digit of 6 or
// more can, which keeps the common case to one byte test.
bool tooWide(const char* operation) {
  return (static_cast<uint8_t>(operation[0]) & 0x0F) >= 6 &&
         display::displayValue(operation, display::kOperationWidth) > kLargestOperation;
}

// An operation that does not fit 16 bits is not made: status 1, reported.
// The report can carry only 16 bits, so a notice gives the operation as sent.
void refuseOperation(Call& c) {
  display::writeDisplay(c.args.status, display::kStatusWidth, kBadOperation);
  char line[120];
  std::snprintf(line, sizeof line, "%s: operation %u is beyond 65535 and was not made (status 1)",
                c.settings.entryName, static_cast<unsigned>(display::displayValue(c.args.operation, display::kOperationWidth)));
  services::note(c.platform, line);
  reportFailure(c, static_cast<uint16_t>(kLargestOperation), kBadOperation);
}

}  // namespace

void managerCall(Call& c, uint16_t operation, void* data, uint16_t dataLimit, void* key, int16_t* keyNumber) {
  EngineState& st = c.state;
  // The record manager is handed no more than the buffer can take.
  if (dataLimit != 0 && st.dataLength > dataLimit) st.dataLength = dataLimit;
  services::ManagerCall call{&st.engineStatus, st.positionBlock, data, &st.dataLength, key, keyNumber,
                             c.args.context};
  st.returnCode = services::recordManager(c.platform, operation, call);
}

void reportFailure(Call& c, uint16_t operation, uint16_t status) {
  EngineState& st = c.state;
  std::memset(st.reportName, ' ', kNameWidth);
  std::memcpy(st.reportName, c.settings.lookupName, std::strlen(c.settings.lookupName));
  st.returnCode = services::reportError(c.platform, c.args.context, st.reportName,
                                        static_cast<int16_t>(operation), static_cast<int16_t>(status));
  noteFileFailure(c, operation, status);
}

void publishStatus(Call& c) { display::writeDisplay(c.args.status, display::kStatusWidth, c.state.engineStatus); }

void initialState(EngineState& state) {
  std::memset(&state, ' ', sizeof state);
  state.initialized = true;
  state.openFlag = '0';
  state.engineOperation = 0;
  state.engineKeyNumber = 0;
  state.dataLength = 0;
  state.engineStatus = kNoStatusYet;
  state.catalogRecordLength = 0;
  state.catalogPageSize = 0;
  state.servicesLibrary = nullptr;
  state.cleaningLength = 0;
  state.creationLength = 0;
  state.returnCode = 0;
}

int32_t run(const EntryPointSettings& settings, EngineState& state, void* const* argv) {
  const oahoa_platform* platform = services::current();
  if (platform == nullptr) {
    services::message("%s called with no platform bound; bind one with oahoa_bind_platform()", settings.entryName);
    return -1;
  }
  if (!state.initialized) initialState(state);

  Call c{settings, state, CallArgs::from(settings, argv), *platform};
  const CallArgs& a = c.args;
  std::memset(state.creatorName, ' ', kNameWidth);
  std::memcpy(state.creatorName, settings.lookupName, std::strlen(settings.lookupName));

  startUsageLog(c);
  bool refused = false;
  // Compared as text: only the plain digits take the close path; another spelling
  // of 1 goes to the record manager like any operation.
  if (operationTextIs<kClose>(a.operation)) {
    closeFile(c);
  } else if (tooWide(a.operation)) {
    refuseOperation(c);
    refused = true;
  } else {
    engine::stampWrite(settings, c.platform, a);
    engine::foldCase(settings, c.platform, a);
    const engine::KeyChoice key = engine::chooseKeyBuffer(settings, a);
    if (!key.closed) {
      c.keyBuffer = key.buffer;
      c.keyWidth = key.width;
      c.recordPath = key.recordPath;
      access(c);
      if (c.stopped) return state.returnCode;
    }
  }

  // A refused operation makes no record-manager call at all.
  if (display::isReadOnlyMode(a.openMode) && !refused)
    managerCall(c, kUnlock, a.record, settings.recordLength, a.record, &state.engineKeyNumber);
  finishUsageLog(c);
  return state.returnCode;
}

void release(EngineState& state) {
  if (state.initialized && state.openFlag == '1') {
    if (const oahoa_platform* platform = services::current()) {
      // No CommonArea is at hand: the owner name is blank, from a buffer as
      // long as any data length the close may carry.
      std::memset(state.rereadBuffer, ' ', kWorkBufferSize);
      if (state.dataLength > kWorkBufferSize) state.dataLength = kWorkBufferSize;
      services::ManagerCall call{&state.engineStatus, state.positionBlock, state.rereadBuffer, &state.dataLength,
                                 state.openKeyBuffer, &state.engineKeyNumber, nullptr};
      services::recordManagerWithoutContext(*platform, kClose, call);
    }
  }
  state.initialized = false;
}

}  // namespace oahoa::engine
