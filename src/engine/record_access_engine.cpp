// The per-call flow: usage log, close request or access step with its
// repetitions on 84, 3006 and update conflicts, final unlock, log hand-over.
#include "engine/record_access_engine.h"

#include <cstdio>
#include <cstring>

#include "callif/display_number.h"
#include "engine/call.h"
#include "members/switches.h"
#include "services/services.h"

namespace oahoa::engine {
namespace {

constexpr uint16_t kClose = 1, kUpdate = 3, kGetEqual = 5, kUnlock = 27;
constexpr uint16_t kConflict = 80, kLocked = 84, kLostFile = 3006;

bool endsQuietly(uint16_t status) {
  return status == 0 || status == 3 || status == 4 || status == 5 || status == 9;
}

// The access step and its repetitions; returns when the call goes on to its end.
void access(Call& c) {
  EngineState& st = c.state;
  const CallArgs& a = c.args;
  for (;;) {
    if (st.openFlag == '0') {
      if (openFile(c) == OpenResult::endAccess || c.stopped) return;
    }
    members::prepareWrite(c.spec, c.platform, st, a);
    st.engineOperation = static_cast<uint16_t>(callif::displayValue(a.operation, callif::kOperationWidth));
    st.engineKeyNumber = static_cast<int16_t>(callif::displayValue(a.keyNumber, callif::kKeyNumberWidth));
    managerCall(c, st.engineOperation, a.record, c.spec.recordLength, c.keyBuffer, &st.engineKeyNumber);
    publishStatus(c);

    const uint16_t status = st.engineStatus;
    if (status == kLostFile) {
      st.openFlag = '0';
      continue;
    }
    if (status == kLocked) {
      st.engineStatus = 0;
      continue;
    }
    if (status == kConflict && st.engineOperation == kUpdate && c.recordPath) {
      managerCall(c, kGetEqual, st.rereadBuffer, kWorkBufferSize, a.record, &st.engineKeyNumber);
      st.engineStatus = 0;
      continue;
    }
    if (!endsQuietly(status)) reportFailure(c, st.engineOperation, status);
    return;
  }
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
  std::memcpy(st.reportName, c.spec.lookupName, std::strlen(c.spec.lookupName));
  st.returnCode = services::reportError(c.platform, c.args.context, st.reportName,
                                        static_cast<int16_t>(operation), static_cast<int16_t>(status));
}

void publishStatus(Call& c) { callif::writeDisplay(c.args.status, callif::kStatusWidth, c.state.engineStatus); }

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

int32_t run(const EntryPointSpec& spec, EngineState& state, void* const* argv) {
  const oahoa_platform* platform = services::current();
  if (platform == nullptr) {
    std::fprintf(stderr, "liboahoa: %s called with no platform bound; bind one with oahoa_bind_platform()\n",
                 spec.entryName);
    return -1;
  }
  if (!state.initialized) initialState(state);

  Call c{spec, state, CallArgs::from(spec, argv), *platform};
  const CallArgs& a = c.args;
  std::memset(state.creatorName, ' ', kNameWidth);
  std::memcpy(state.creatorName, spec.lookupName, std::strlen(spec.lookupName));

  startUsageLog(c);
  if (callif::textIs(a.operation, "00001", 5)) {
    closeFile(c);
  } else {
    members::stampWrite(spec, c.platform, a);
    members::foldCase(spec, c.platform, a);
    const members::KeyChoice key = members::chooseKeyBuffer(spec, a);
    if (!key.closed) {
      c.keyBuffer = key.buffer;
      c.recordPath = key.recordPath;
      access(c);
      if (c.stopped) return state.returnCode;
    }
  }

  if (callif::isReadOnlyMode(a.openMode))
    managerCall(c, kUnlock, a.record, spec.recordLength, a.record, &state.engineKeyNumber);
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
