// Work files of the engine: the file-name rules, removal on close and the
// creation block of a direct creation.
#pragma once

#include "engine/engine_state.h"
#include "oahoa/platform.h"

namespace oahoa::engine {

// Whether the rule needs the time of day.
bool nameRuleUsesTime(NameRule rule);

// Builds the 44-character, space-padded work-file name of the entry point's
// rule into dataFileName from the CommonArea and the time (HHMMSScc). The
// catalog-name rule leaves the catalog's name. The time-stamped-in-slot rule
// stores its name in the entry point's CommonArea slot when the slot is blank
// and always takes the slot's first 44 characters.
void buildWorkFileName(const EntryPointSettings& settings, char* context, const char time[8],
                       char dataFileName[kFileNameWidth]);

// Fills the 32-byte creation block for the direct creation; the bytes it
// does not set keep what the block held (spaces from the initial state).
void fillCreationBlock(const EntryPointSettings& settings, const EngineState& state,
                       unsigned char block[kCreationBlockSize]);

// Removal after a close when the caller's key number is "9999".
void removeAfterClose(const EntryPointSettings& settings, const oahoa_platform& p, EngineState& state,
                      const CallArgs& args);

}  // namespace oahoa::engine
