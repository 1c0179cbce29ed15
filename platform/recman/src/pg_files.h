// Data files kept on a PostgreSQL server: the record manager's file-level
// calls for a data root whose settings say "backend = postgresql".
#pragma once

#ifdef OAHOA_WITH_POSTGRESQL

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "handle_locks.h"
#include "oahoa/recman.h"
#include "store.h"

namespace oahoa::recman::detail::pg {

// Whether the current data root keeps its files on the server.
bool servesRoot();

// The calls of recman.h for such a root, with the same answers (a file's
// resolved name names it in the root's files table); `path` is resolved.
int openFile(const std::string& path, std::unique_ptr<Store>* store, HandleLocks* locks);
int createFile(std::string_view name, const FileDescription& description, bool replace);
int removeFile(std::string_view name);
bool fileExists(std::string_view name);
bool integrityCheck(std::string_view name, std::string* message);
int checkLockFile(std::string_view name, std::string* message);
int createStagedFile(std::string_view name, const FileDescription& description, std::string* staging);
int publishStagedFile(std::string_view staging, std::string_view name, bool replace);

// The storage engine's entry points (files of this engine are never on disk).
int openStore(const std::string& path, std::unique_ptr<Store>* out);
int createStore(const std::string& path, const Layout& layout);

}  // namespace oahoa::recman::detail::pg

#endif
