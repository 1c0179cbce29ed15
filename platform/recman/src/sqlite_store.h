// The storage engine of every data file: opening a store over a file, making
// a new file, and the side files that belong to one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "safe_path.h"
#include "store.h"

namespace oahoa::recman::detail {

// Opens an existing data file: 0, kFileNotFound, kNotADataFile, kLocked, kIoError.
// A connection kept idle for the same file (same inode, same durability, this
// process) is taken up again instead of opening a new one.
int openSqliteStore(const std::string& path, std::unique_ptr<Store>* out);
// The same, for a file safe::inspect has just passed with `st` and `access`.
int openInspectedSqliteStore(const std::string& path, const struct stat& st, const safe::Access& access,
                             std::unique_ptr<Store>* out);
// Writes a new, empty data file at `path` (which must not exist).
int createSqliteStore(const std::string& path, const Layout& layout);

// Side files kept next to a data file.
std::vector<std::string> sideFiles(const std::string& path);
// The log and its index, which belong to one data file only.
std::vector<std::string> sqliteOwnSideFiles(const std::string& path);
// Whether any connection, in any process, has the data file open.
bool sqliteConnected(const std::string& path);
// Folds a closed file's log into the file itself and removes the log: 0,
// kFileInUse when a reader keeps part of it, or kIoError.
int foldSqliteLog(const std::string& path);

}  // namespace oahoa::recman::detail
