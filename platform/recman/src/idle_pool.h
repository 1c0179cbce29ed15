// Stores kept open after their last handle closed, for the next open of the
// same file, and the count of each file's stores in use in this process.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "store.h"

namespace oahoa::recman::detail {

// An idle store that serves a new open of `path`, whose status is `st`, with
// the access asked for (`writable`); counted in use. Null when there is none
// (a store of `path` that no longer serves is closed).
std::unique_ptr<Store> takeIdle(const std::string& path, const struct stat& st, bool writable);
// Counts a newly opened store among those in use.
void countOpened(Store& store);
// Called when a store counted in use is destroyed.
void countClosed(const std::string& path);
// Whether this process has a connection to the data file at `path`, in use or idle.
bool connectedHere(const std::string& path);

// Hands back a store whose file is still in place, to be kept idle for the
// next open of that file (or closed when the pool is full).
void keepIdle(std::unique_ptr<Store> store);
// Closes the idle connections of `path`: called when the file is removed or replaced.
void forgetIdle(const std::string& path);
// Folds the logs of this process's idle connections into their data files
// and cuts them where nobody else is in them;
// never waits (skipped when the pool is busy): safe at process exit.
void checkpointIdle();
// In a forked child: lets go of a store, or of every idle connection, that
// the parent opened, dropping what the child inherited of its lock state
// without touching the parent's files.
void releaseInherited(std::unique_ptr<Store> store);
void releaseInheritedIdle();

}  // namespace oahoa::recman::detail
