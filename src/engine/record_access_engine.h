// The RecordAccessEngine: the one procedure every entry point runs, with the
// entry point's constant settings and its own state.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

namespace oahoa::engine {

// Sets a state to the initial values of a fresh entry point.
void initialState(EngineState& state);

// Runs one call: argv holds the entry point's parameterCount references in call
// order. Returns the return code of the last program called.
int32_t run(const EntryPointSettings& settings, EngineState& state, void* const* argv);

// The application's release of an entry point: closes a file left open
// (no report, no log) and resets the state.
void release(EngineState& state);

}  // namespace oahoa::engine
