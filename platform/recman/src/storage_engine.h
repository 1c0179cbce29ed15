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
