// What the steps of one engine call share: the entry point's settings, its state, the caller's
// references, the platform, and the key buffer chosen for the data calls.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "oahoa/platform.h"
#include "oahoa/record_manager.h"

namespace oahoa::engine {

struct Call {
  const EntryPointSettings& settings;
  EngineState& state;
  CallArgs args;
  const oahoa_platform& platform;
  char* keyBuffer = nullptr;
  uint16_t keyWidth = 0;  // bytes of the caller's key buffer
  bool recordPath = true;
  bool stopped = false;  // the run was stopped; return at once
};

enum class OpenResult { open, notFound, endAccess };

// One record-manager call with the state's status, position block, data
// length and the caller's two CommonArea arguments. A data buffer of
// dataLimit bytes (0: not the caller's buffer) never receives more.
void managerCall(Call& c, uint16_t operation, void* data, uint16_t dataLimit, void* key, int16_t* keyNumber);

// Reports a failed record-manager call to the error service (SCONR31) under the
// entry point's lookup name, with the call's operation and status, and notes it.
void reportFailure(Call& c, uint16_t operation, uint16_t status);

// Copies the status into the caller's seven digits.
void publishStatus(Call& c);

bool lookUpDefinition(Call& c);  // true when a definition with a file name was delivered
OpenResult openFile(Call& c);
void closeFile(Call& c);

// Notices of the engine's own (never record bytes).
void noteLockWait(Call& c, const char* fileName, uint16_t operation, int64_t seconds);
void noteOverwrittenUpdate(Call& c, uint16_t operation);
// Statuses whose report alone would not say which file (2, 31, 94): the notice names it.
void noteFileFailure(Call& c, uint16_t operation, uint16_t status);

void startUsageLog(Call& c);
void finishUsageLog(Call& c);

}  // namespace oahoa::engine
