// The storage engines a data file can be kept in: each one opens, makes and
// names the side files of its own files; which one serves a file or a root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "safe_path.h"
#include "store.h"

namespace oahoa::recman::detail {

// One engine. Fields are only ever appended.
struct StorageEngine {
  // The name a data root's settings give it ("backend = NAME").
  std::string_view name;
  // Opens an existing data file: 0, kFileNotFound, kNotADataFile, kDamaged,
  // kLocked, kIoError, kPermissionDenied.
  int (*open)(const std::string& path, std::unique_ptr<Store>* out);
  // Writes a new, empty data file at `path`, which must not exist.
  int (*create)(const std::string& path, const Layout& layout);
  // The files the engine keeps beside a data file, the lock file among them.
  std::vector<std::string> (*sideFiles)(const std::string& path);
  // True when the first bytes of a file (n of them, maybe fewer than a
  // header) are this engine's.
  bool (*recognises)(const uint8_t* head, std::size_t n);
  // Looks at a data file and the side files the engine opens by name, before
  // an open: 0 with the file's status, or the status the open answers.
  int (*inspect)(const std::string& path, struct stat* st, safe::Access* access);
  // The side files that belong to the data file alone (not the lock file):
  // removed when another file takes its name, or when they are found left
  // from an earlier file and no one is connected to it.
  std::vector<std::string> (*ownSideFiles)(const std::string& path);
  // Whether any process, this one included, has the data file open.
  bool (*connected)(const std::string& path);
  // Makes the data file alone hold every commit before it is moved to
  // another name (this process's idle connections to it closed): 0,
  // kFileInUse or kIoError.
  int (*foldLog)(const std::string& path);
  // Opens an existing data file that `inspect` has just passed, with what it
  // found, so that its names are not looked at twice; null where the engine
  // has no such open (`open` then looks again).
  int (*openInspected)(const std::string& path, const struct stat& st, const safe::Access& access,
                       std::unique_ptr<Store>* out);
};

// Every engine this build holds; the first is the default.
std::span<const StorageEngine* const> storageEngines();
const StorageEngine& defaultEngine();
// The engine of that name, or null.
const StorageEngine* engineNamed(std::string_view name);

// The engine of an existing data file, told by its first bytes; the default
// engine when none recognises them (it then answers why it is no data file).
const StorageEngine& engineOfFile(const std::string& path);

// The engine new files of the data root are made in: the root's setting
// "backend", else the default. 0, or kIoError when the setting cannot be
// read or names an engine this build lacks (said once on stderr).
int engineForNewFiles(const StorageEngine** out);

// Every side file any engine may keep beside `path`.
std::vector<std::string> anySideFiles(const std::string& path);

}  // namespace oahoa::recman::detail
