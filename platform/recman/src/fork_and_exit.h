// What fork and process exit do to the record manager: the process id kept
// current, the parent's handles dropped in a child, open files folded at exit.
#pragma once

#include <sys/types.h>

#include "handles.h"

namespace oahoa::recman::detail {

// The process id, kept up to date across fork: position blocks are only
// valid in the process that opened them.
pid_t currentPid();
// Registered with atexit when the handle table is made.
void checkpointAtExit();
// The first call in a forked child drops what the child inherited.
void adoptAfterFork(Manager& m, pid_t pid);

}  // namespace oahoa::recman::detail
