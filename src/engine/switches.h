// The write-side and key switches of an entry point: key-buffer choice, write
// time stamp, case folding, blank-coded groups and text cleaning.
#pragma once

#include "engine/engine_state.h"
#include "oahoa/platform.h"

namespace oahoa::engine {

struct KeyChoice {
  char* buffer;     // key buffer of the data calls
  uint16_t width;   // bytes the caller gave for it
  bool recordPath;  // the record itself is the key buffer
  bool closed;      // no route for this key number: no access at all
};

// Chooses the key buffer for the caller's key number (compared as text).
KeyChoice chooseKeyBuffer(const EntryPointSettings& settings, const CallArgs& args);

// Stamps an insert or update ("00002"/"00003") with date, then time, as
// unsigned packed decimal: time at 140-144, date at 145-149.
void stampWrite(const EntryPointSettings& settings, const oahoa_platform& p, const CallArgs& args);

// Brings the case-fold fields to the case that textCaseMode asks for.
void foldCase(const EntryPointSettings& settings, const oahoa_platform& p, const CallArgs& args);

// Record image, blank-coded groups and QUITA cleaning before one attempt of
// an insert or update (numeric operation 2 or 3). Updates returnCode with
// QUITA's results.
void prepareWrite(const EntryPointSettings& settings, const oahoa_platform& p, EngineState& state,
                  const CallArgs& args);

// Packs eight digits as PIC 9(8) COMP-3: a zero digit, the digits, sign F.
void packDigits(const char digits[8], unsigned char out[5]);

}  // namespace oahoa::engine
