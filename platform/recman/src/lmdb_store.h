// The memory-mapped storage engine: a data file that is one LMDB map, with
// LMDB's lock file beside it; opening, making and naming its files.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "safe_path.h"
#include "store.h"

namespace oahoa::recman::detail {

int openLmdbStore(const std::string& path, std::unique_ptr<Store>* out);
int createLmdbStore(const std::string& path, const Layout& layout);
// LMDB's lock file and ours.
std::vector<std::string> lmdbSideFiles(const std::string& path);
// LMDB's lock file, which belongs to one data file only.
std::vector<std::string> lmdbOwnSideFiles(const std::string& path);
bool lmdbRecognises(const uint8_t* head, std::size_t n);
int lmdbInspect(const std::string& path, struct stat* st, safe::Access* access);
bool lmdbConnected(const std::string& path);
int lmdbFoldLog(const std::string& path);
// In a forked child, before anything else: lets go of the descriptors of
// the parent's environments that carry its writer's lock.
void lmdbDropInheritedLocks();

}  // namespace oahoa::recman::detail
